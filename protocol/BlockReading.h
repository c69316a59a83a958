// Reads the bytes of one KWP71 block as they come, when the ECU may send any byte of it
// again (it does so when it did not take the tester's complement). A byte equal to the
// one before may be such a repeat or a genuine equal byte; every reading the bytes allow
// is kept until the block end decides, and a block is taken only when exactly one
// content remains. Where a byte 03 may be the block end or data, the tester sends no
// complement: an ECU sends a byte it got no complement for again, and sends nothing
// after its block end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TBlockReading {
public:
    // length: the block's first byte. counterDue: the counter the block must carry, or -1
    // when none is due yet (the first block of a dialogue). repeatFloorMs: a byte that came
    // sooner than this after the tester's complement is no repeat (the ECU repeats only
    // after its own repeat delay); 0 takes every equal byte as a possible repeat.
    TBlockReading(uint8_t length, int counterDue, int maxRepeats, int32_t repeatFloorMs);

    enum class TStep {
        Complement,  // a byte of the block: answer it with its complement
        End,         // the block end: the block is in Block()
        Fail,        // the exchange fails; Fault() says why
        Doubt,       // the block end or data: send no complement; Take() the byte that
                     // comes again within the ECU's repeat time, or Silence() when none does
    };
    // What one byte told.
    struct TVerdict {
        TStep Step = TStep::Complement;
        bool CertainRepeat = false;  // every reading takes the byte as a repeat
        bool MayRepeat = false;      // some readings do
        int Offset = 0;              // of the byte repeated (when CertainRepeat)
        int Count = 0;               // its repeats so far (when CertainRepeat)
        bool Unanswered = false;     // sent again because no complement went out
    };
    // The next byte after the length byte; gapMs: how long after the tester's last
    // complement it came (-1: unknown).
    TVerdict Take(uint8_t b, int32_t gapMs);
    // After Doubt: nothing came, so the byte in doubt was the block end.
    TVerdict Silence();

    // After End: the block from its length byte to its block end.
    const std::vector<uint8_t>& Block() const { return Result; }
    struct TRepeat {
        int Offset;
        uint8_t Value;
        int Count;  // 1 for the first repeat of that byte
        bool Unanswered = false;  // the tester held the complement back: not the ECU's doing
    };
    // After End: the bytes the ECU sent again, in the order they came.
    const std::vector<TRepeat>& Repeats() const { return ResultRepeats; }
    // After Fail: the memo text.
    const std::string& Fault() const { return FaultText; }
    // Every reading waits for the block end (the next byte has less time to come).
    bool ExpectsEnd() const;
    // How many readings the bytes so far allow.
    int Readings() const { return static_cast<int>(Live.size()); }

private:
    struct TReading {
        std::vector<uint8_t> Bytes;  // the block so far, length byte first
        int Run = 0;                 // repeats of the last byte so far
        std::vector<TRepeat> Repeats;
    };
    TVerdict Failed(const std::string& text);
    TVerdict RepeatLimitFailure();
    // The block ends as the readings that met their end say, if they agree.
    TVerdict Ended(const std::vector<TReading>& ends);
    TVerdict TakeUnanswered(uint8_t b);
    static std::vector<TReading> Distinct(std::vector<TReading>&& a, std::vector<TReading>&& b);

    uint8_t Length;
    int CounterDue;
    int MaxRepeats;
    int32_t RepeatFloorMs;
    uint8_t Last;
    int Raw = 1;  // bytes taken, the length byte included
    // A reading was dropped because one byte came more often than the ECU repeats it.
    int RepeatLimitOffset = -1;
    uint8_t RepeatLimitValue = 0;
    std::vector<TReading> Live;
    // In doubt: the readings that end with the byte in doubt (Live holds the others).
    std::vector<TReading> Ends;
    bool InDoubt = false;
    std::vector<uint8_t> Result;
    std::vector<TRepeat> ResultRepeats;
    std::string FaultText;
};
