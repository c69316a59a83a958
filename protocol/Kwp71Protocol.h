// The KWP71 block layer (and the checksum framing of the "KWP81 ??" sub-type),
// and the service requests the front ends queue.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "line/Iso9141Thread.h"
#include "line/Sequence.h"
#include "protocol/TimingParameters.h"

class TBlockReading;

enum : uint8_t { stAuto = 0, stKwp71 = 1, stKwp81 = 2 };

class TKwp71Protocol : public TKwpProtocol {
public:
    TKwp71Protocol(TIso9141Thread* thread, TDebugMemo* memo);
    ~TKwp71Protocol() override;

    void SetSubType(uint8_t value) { SubType = value; }
    void SetInitParameters(int32_t maxKeyBytes, int32_t syncTimeout, int32_t keyBytesTimeout,
                           int32_t kb2ComplementDelay);
    void SetWakeUp(const TKwpWakeUp& w) {
        SetInitParameters(w.MaxKeyBytes, w.SyncTimeout, w.KeyBytesTimeout, w.KB2ComplementDelay);
    }
    void SetTimingParameters(const TTimingParameters& list);
    // All six values at once; the thread takes its part as SetTimingParameters gives it.
    void SetTiming(const TKwpTiming& timing);

    bool Connect(TSequenceObject* request) override;
    bool ExecuteRequest(TSequenceObject* request) override;
    bool Disconnect(TSequenceObject* request) override;
    void IdleElapsed() override;

    // Frames request item i into the buffer. Leaves it empty when there is nothing
    // to send (no list, a null item) or the item cannot be framed (no valid title, a
    // data cell outside 0..255, more data than a length byte can announce); false
    // only in the latter case.
    bool BuildBlock(TSequenceObject* request, TSmallIntArray& buffer, int i);
    // Adds the received block as a response (and an acknowledge item after 0xF4, 0xF6,
    // 0xFC). False, adding nothing, when the block is too short to hold a title.
    bool ParseBlock(TSequenceObject* request, const TSmallIntArray& buffer);
    // Why a received block (length byte first, as ReceiveBlock collects it) cannot be
    // trusted: a KWP71 block that does not end in 0x03, a KWP81 block cut short or with a
    // wrong checksum. Empty when the block is sound.
    std::string BlockFault(const TSmallIntArray& buffer) const;

    // Read-only views for tests and front ends.
    uint8_t GetBlockCounter() const { return BlockCounter; }
    void SetBlockCounter(uint8_t value) { BlockCounter = value; }
    uint8_t GetSubType() const { return SubType; }
    int32_t GetMaxKeyBytes() const { return MaxKeyBytes; }
    int32_t GetSyncTimeout() const { return SyncTimeout; }
    int32_t GetKeyBytesTimeout() const { return KeyBytesTimeout; }
    int32_t GetKB2ComplementDelay() const { return KB2ComplementDelay; }
    int32_t GetMinTester2EcuTime() const { return Timing.MinTester2EcuTime; }
    int32_t GetMaxTester2EcuTime() const { return Timing.MaxTester2EcuTime; }
    int32_t GetMinEcu2TesterTime() const { return Timing.MinEcu2TesterTime; }
    int32_t GetMaxEcu2TesterTime() const { return Timing.MaxEcu2TesterTime; }
    int32_t GetMinInterByteTime() const { return Timing.MinInterByteTime; }
    int32_t GetMaxEcuInterByteTime() const { return Timing.MaxEcuInterByteTime; }
    bool UsesChecksumFraming() const { return SubType == stKwp81; }

    // How often the ECU may send one byte of a block again before the exchange fails.
    static constexpr int MaxLengthRepeats = 3;
    // An equal byte that comes sooner than this after the tester's complement looks new,
    // before the ECU's own timing is known: ECUs send a byte again only some 16 ms after
    // the complement they did not take. It orders the readings, it decides none.
    static constexpr int32_t RepeatFloorDefaultMs = 12;
    // An equal byte this much later than the block's new bytes came looks like a repeat.
    static constexpr int32_t RepeatGapSlackMs = 3;
    // How long the tester, holding back the complement of a byte 03 that may be data or
    // the block end, waits for the ECU to send it again; as long as a block end is awaited.
    static constexpr int32_t UnansweredWaitMs = 500;

    // The most data bytes one block can carry in each framing.
    static constexpr int MaxDataKwp71 = 252;
    static constexpr int MaxDataKwp81 = 253;

private:
    bool SendBlock(TSequenceObject* request, int i);
    bool ReceiveBlock(TSequenceObject* request, int i);
    // The bytes of a KWP71 block after its length byte, any of which the ECU may send
    // again; leaves the block in BlockBuffer. False when it cannot be read for sure.
    bool ReceiveKwp71Body(uint8_t length, std::vector<uint8_t> titles);
    void LogRepeat(uint8_t value, int offset, int count);
    // Logs why the block cannot be read; false. The memo line waits when the ECU's block
    // ended with a known counter (EndedUnread), as the read may be asked again.
    bool ReadingFailed(const TBlockReading& reading);
    // A request that only reads, and so may be sent twice.
    static bool IsRead(const TSequence* item);
    // The session's first request after the identification is a read that the ECU
    // refused (0x0A): it is asked once more. Marks the first request as done.
    bool RefusedFirstRead(const TSequenceObject* request);

    uint8_t BlockCounter = 0;
    // The counter of the last KWP71 block on the line, either way; -1 before the first.
    int LastLineCounter = -1;
    bool FirstRequestDone = false;  // a request other than an acknowledge went out
    // The last block received ended, but its bytes allow more than one reading: the
    // counter it carried (-1: not so), and the memo line not yet written.
    int EndedUnread = -1;
    std::string EndedUnreadFault;
    // The latest this ECU's bytes that differ from the one before came after the
    // tester's complement (-1: none yet); an equal byte no later is likely new.
    int32_t NewByteGapMost = -1;
    // How the last block's end was taken when its bytes did not prove it: by the ECU's
    // silence after a byte 03 held back, or without waiting, as the timing suggested.
    enum class TUnproven { None, Silence, Guess };
    TUnproven Unproven = TUnproven::None;
    // The last block received carried the counter due (or none was due).
    bool BlockInStep = true;
    TSmallIntArray BlockBuffer;
    // Lowered when this ECU repeats sooner than the default assumes.
    int32_t RepeatFloorMs = RepeatFloorDefaultMs;
    TDebugMemo* Memo;
    int32_t MaxKeyBytes = TKwpWakeUp{}.MaxKeyBytes;
    int32_t SyncTimeout = TKwpWakeUp{}.SyncTimeout;
    int32_t KeyBytesTimeout = TKwpWakeUp{}.KeyBytesTimeout;
    int32_t KB2ComplementDelay = TKwpWakeUp{}.KB2ComplementDelay;
    TKwpTiming Timing;
    uint8_t SubType = 0;
};

// A service request with a value that does not fit the bytes it goes out in (a count,
// channel or snapshot number outside 0 to 255, an address outside 0 to 0xFFFF, a login
// code or adaptation value outside -0x8000 to 0xFFFF). The message names the value;
// nothing has been queued or sent.
class ERequestRefused : public EOrlavexError {
public:
    using EOrlavexError::EOrlavexError;
};

// Service requests: each returns the request lists to hand to QueueRequest, in order.
// Shared by the window's buttons and the command line. A value that does not fit its
// bytes throws ERequestRefused.
namespace Kwp71Services {
std::unique_ptr<TSequenceList> Identification();                 // 0x00
std::unique_ptr<TSequenceList> ReadFaultCodes();                 // 0x07
std::unique_ptr<TSequenceList> ClearFaultCodes();                // 0x05
// Marked "DataWithDestination" with the description and grid attached; null when
// there is no description (nothing to queue).
std::unique_ptr<TSequenceList> ReadAdc(TDataDescription* description, TValueGrid* grid);   // 0x08
std::unique_ptr<TSequenceList> ReadRamCells(TDataDescription* description, TValueGrid* grid);  // 0x01
std::unique_ptr<TSequenceList> ReadRam(int32_t length, int32_t address);   // 0x01, unmarked
std::unique_ptr<TSequenceList> ReadSnapshot(int32_t number);               // 0x12
std::unique_ptr<TSequenceList> Login(int32_t code);                        // 0x2B
// A negative value goes out as its 16-bit two's complement.
std::unique_ptr<TSequenceList> Adaptation(uint8_t title, int32_t channel, int32_t value);  // 0x21, 0x22, 0x2A
std::vector<std::unique_ptr<TSequenceList>> DumpRam();     // 1024 x 0x01
std::vector<std::unique_ptr<TSequenceList>> DumpRom();     // 16 x 0x03
std::vector<std::unique_ptr<TSequenceList>> DumpEeprom();  // 32 x 0x19

// Memory of any range and the services beyond the window's buttons. Every value is
// checked against the bytes it goes out in: ERequestRefused, nothing built.
constexpr uint8_t kReadRam = 0x01, kWriteRam = 0x02, kReadRom = 0x03, kActuator = 0x04, kParamRead = 0x10,
                  kParamRecord = 0x11, kReadEeprom = 0x19, kWriteEeprom = 0x1A;
// The most data bytes one KWP71 block carries.
constexpr int32_t kMaxBlockData = 252;
// title 0x01, 0x03 or 0x19: count (1 to 252), address high, low; the range ends at 0xFFFF at most.
std::unique_ptr<TSequenceList> ReadMemory(uint8_t title, int32_t count, int32_t address);
// title 0x02 or 0x1A: count, address high, low, the bytes (1 to 249).
std::unique_ptr<TSequenceList> WriteMemory(uint8_t title, int32_t address, const std::vector<int32_t>& bytes);
// 0x04: the actuator number, then its parameter bytes.
std::unique_ptr<TSequenceList> Actuator(int32_t number, const std::vector<int32_t>& bytes);
// Any title with up to 252 data bytes (parametric data 0x10 and 0x11 go out this way).
std::unique_ptr<TSequenceList> Raw(int32_t title, const std::vector<int32_t>& bytes);
// True for the titles that change the ECU's memory.
bool IsWriteTitle(int32_t title);
}  // namespace Kwp71Services
