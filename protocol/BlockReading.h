// Reads the bytes of one KWP71 block as they come, when the ECU may send any byte of it
// again (it does so when it did not take the tester's complement). A byte equal to the
// one before may be such a repeat or a genuine equal byte; every reading the bytes allow
// is kept until the block itself rules it out: its length byte, the counter due, the
// title the request expects, the place of its block end, and the ECU's answer where the
// tester held a complement back (an ECU sends a byte it got no complement for again, and
// sends nothing after its block end). Timing only says which reading to try first.
#pragma once

#include <climits>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class TBlockReading {
public:
    // length: the block's first byte. counterDue: the counter the block must carry, or -1
    // when none is due yet (the first block of a dialogue). titles: the titles the answer
    // may carry (empty: any). A reading that breaks the counter or title rule is dropped
    // while another keeps it; a block that keeps neither is read as it comes.
    TBlockReading(uint8_t length, int counterDue, int maxRepeats, std::vector<uint8_t> titles = {});

    enum class TStep {
        Complement,  // a byte of the block: answer it with its complement
        End,         // the block end: the block is in Block()
        Fail,        // the exchange fails; Fault() says why
        Doubt,       // the block end or data: send no complement; Take() the byte that comes
                     // again, Silence() when none does, or EndNow() to take it as the end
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
    // The next byte after the length byte. looksRepeat: the byte came as late as a repeat
    // comes; it only orders the readings (see TimingFavoursEnd), it never drops one.
    TVerdict Take(uint8_t b, bool looksRepeat);
    // After Doubt: nothing came, so the byte in doubt was the block end.
    TVerdict Silence();
    // After Doubt: the byte in doubt is taken as the block end without waiting; another
    // reading is still possible, so the next answer must confirm the block.
    TVerdict EndNow();
    // After Doubt: the readings that end here agree with the timing better than every
    // reading in which the byte is data, and no repeat was certain in this block.
    bool TimingFavoursEnd() const;

    // After End: the block from its length byte to its block end.
    const std::vector<uint8_t>& Block() const { return Result; }
    struct TRepeat {
        int Offset;
        uint8_t Value;
        int Count;  // 1 for the first repeat of that byte
        bool Unanswered = false;  // the tester held the complement back: not the ECU's doing
    };
    // After End: the bytes the ECU sent again, in the order of their offsets.
    const std::vector<TRepeat>& Repeats() const { return ResultRepeats; }
    // After Fail: the memo text.
    const std::string& Fault() const { return FaultText; }
    // After Fail: every reading left had met its block end, so the ECU's block is over
    // and the dialogue waits for the tester; -1 otherwise. Then the counter all those
    // readings agree on, or -2 when they do not.
    int EndedCounter() const { return EndCounter; }
    // Every reading waits for the block end (the next byte has less time to come).
    bool ExpectsEnd() const;
    // How many readings the bytes so far allow.
    int Readings() const { return static_cast<int>(Live.size()); }

private:
    struct TRemoval {
        int Run;    // index of the run of equal raw bytes
        int Count;  // its bytes that were repeats
        int From;   // offset of the first byte repeated (for the log only)
        bool operator==(const TRemoval& o) const { return Run == o.Run && Count == o.Count; }
    };
    struct TReading {
        int Pos = 1;   // bytes of the block so far, the length byte included
        int Run = 0;   // repeats of the last byte so far
        // Per run of equal raw bytes: how many of them were repeats. Since a repeat equals
        // the byte before, this alone fixes the block's content.
        std::vector<TRemoval> Removed;
        int Against = 0;       // bytes taken against the timing's hint
        bool OffRule = false;  // counter not the one due, or a title not expected
    };
    TVerdict Failed(const std::string& text);
    // A reading the bytes ruled out: its fault, kept when the timing favoured it most so far.
    void Drop(int against, std::string fault);
    std::string RepeatLimitText(int offset, uint8_t value) const;
    // Every reading failed: the fault of the one the timing favoured.
    TVerdict DroppedFailure();
    // The block ends as the readings that met their end say, if they agree.
    TVerdict Ended(const std::vector<TReading>& ends);
    TVerdict TakeUnanswered(uint8_t b);
    // Keeps one of each content (the one nearest the timing), at most two contents per
    // place in the block: more cannot make a difference, each is as ambiguous.
    std::vector<TReading> Distinct(std::vector<TReading>&& all) const;
    std::vector<uint8_t> Content(const TReading& r) const;
    std::vector<TRepeat> RepeatsOf(const TReading& r) const;
    static int MinAgainst(const std::vector<TReading>& readings);
    static int RemovedTotal(const std::vector<TRemoval>& removed);
    static void AddRemoved(TReading& r, int run);

    uint8_t Length;
    int CounterDue;
    int MaxRepeats;
    std::vector<uint8_t> Titles;
    // The raw bytes as runs of equal bytes: value, count; and held-back bytes sent again, per run.
    std::vector<std::pair<uint8_t, int>> Runs;
    std::vector<int> UnansweredIn;
    // Of the readings ruled out by a byte over the repeat limit or a wrong block end, the
    // one the timing favoured: it names the fault of a block refused.
    int DroppedAgainst = INT_MAX;
    std::string DroppedFault;
    bool RuleDropped = false;   // a reading was dropped for the counter or title rule
    bool RepeatCertain = false;  // a byte was a repeat in every reading
    std::vector<TReading> Live;
    // In doubt: the readings that end with the byte in doubt (Live holds the others).
    std::vector<TReading> Ends;
    bool InDoubt = false;
    std::vector<uint8_t> Result;
    std::vector<TRepeat> ResultRepeats;
    std::string FaultText;
    int EndCounter = -1;
};
