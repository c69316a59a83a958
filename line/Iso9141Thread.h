// The communication thread: the single worker that owns the K-line, its byte
// exchange and log, the 5-baud wake-up, and the queues to and from the window.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "line/LogFiles.h"
#include "base/Common.h"
#include "base/Events.h"
#include "port/Serialcomm.h"

class TSequenceObject;
class TSequenceList;
class TIso9141Thread;

// Request kinds the worker dispatches on.
using TRequestKind = uint8_t;
enum : TRequestKind {
    rkStart = 1,
    rkExecute = 2,
    rkStop = 3,
    rkWaited = 4,
    rkReported = 5,
    rkHalting = 6,
};

// A list of request objects guarded by one lock; used only through the
// locked-list operations of protocol/Threadlist.h. Owns what it holds.
class TCommThreadList {
public:
    std::mutex Lock;
    std::list<std::unique_ptr<TSequenceObject>> Items;
    ~TCommThreadList();
};

// The timing values the worker keeps to on the line, in milliseconds. The protocol
// reads them from its parameter list (protocol/TimingParameters.h).
struct TLineTiming {
    int32_t MinEcu2TesterTime = 25;
    int32_t MaxEcu2TesterTime = 400;
    int32_t MinInterByteTime = 5;
    int32_t MaxEcuInterByteTime = 50;
};

// The protocol interface the worker calls; every operation runs on the worker.
class TKwpProtocol {
public:
    explicit TKwpProtocol(TIso9141Thread* thread) : Thread(thread) {}
    virtual ~TKwpProtocol() = default;
    virtual bool Connect(TSequenceObject* request) { (void)request; return true; }
    virtual bool ExecuteRequest(TSequenceObject* request) { (void)request; return true; }
    virtual bool Disconnect(TSequenceObject* request) { (void)request; return true; }
    virtual void WaitedOperation(TSequenceObject* request) { (void)request; }
    virtual void ReportedOperation(TSequenceObject* request) { (void)request; }
    virtual void HaltingOperation(TSequenceObject* request) { (void)request; }
    virtual void IdleElapsed() {}

protected:
    TIso9141Thread* Thread;
};

class TIso9141Thread {
public:
    // Creates Iso9141.log in the current folder (or logFileName when given) with its
    // header line; the worker starts halted. link carries the worker's memo lines and
    // notifications to the window thread and provides WaitPumping.
    TIso9141Thread(TCommPort* port, TDebugMemo* memo, TWindowLink* link,
                   const std::string& logFileName = "");
    ~TIso9141Thread();
    TIso9141Thread(const TIso9141Thread&) = delete;
    TIso9141Thread& operator=(const TIso9141Thread&) = delete;

    // --- window thread ---
    void OpenComPort();
    void CloseComPort();
    void SetEchoAfterSend(bool value);
    void SetProtocol(TKwpProtocol* protocol);
    void SetOnNewData(std::function<void(TIso9141Thread*)> handler);
    void SetLineTiming(const TLineTiming& timing);
    TLineTiming GetLineTiming() const;
    bool StartCommunication(uint8_t ecuAddress, TSmallIntArray& keyBytes);
    bool QueueRequest(TSequenceList* list);  // takes over the list in every case
    bool StopCommunication();
    void AbortWorker();
    bool IsRunning() const { return Running; }
    bool IsStarting() const { return Starting; }
    // StopCommunication is waiting for the worker.
    bool IsStopping() const { return Stopping; }
    // How many exchanges have failed ("Error in Communication") since the thread was made,
    // those under a stop included; a front end compares it to tell a failed session.
    int32_t FailedExchanges() const { return FailedExchangeCount; }
    // The worker is halted (never started, stopped, failed, aborted) and not
    // touching the port; the window closes the port only then.
    bool IsSuspended() const;
    // Gives a worker that was told to halt time to reach its gate; true once it is there.
    // Whatever the worker may still touch (the protocol) is released only after this.
    bool WaitSuspended();

    // --- results (window thread) and follow-up requests (worker) ---
    int32_t ResultCount();
    std::unique_ptr<TSequenceObject> TakeResult();
    void PutRequest(std::unique_ptr<TSequenceObject> request);
    uint8_t EcuAddress() const { return EcuAddressValue; }
    TSmallIntArray& KeyBytes() { return KeyBytesStore; }

    // --- line operations (worker) ---
    bool SendBytes(const uint8_t* bytes, int32_t n, int64_t* endCount = nullptr);
    bool ReceiveBytes(uint8_t* dest, int32_t n, int32_t& received, int32_t timeoutMs,
                      int32_t* receptionTime = nullptr);
    bool SendPaced(const uint8_t* bytes, int32_t n);
    bool SendByte(uint8_t b);
    bool ReceiveByte(uint8_t& b, int32_t timeoutMs, int32_t* receptionTime = nullptr);
    bool SendByteExpectComplement(uint8_t b);
    bool ReceiveByteAndComplement(uint8_t& b, int32_t timeoutMs, int32_t* receptionTime = nullptr);
    // The complement of the byte received last, sent no sooner than the complement pause
    // after that byte came in.
    bool SendComplement(uint8_t received);
    // Holds the complement pause, counted from the arrival of the last byte received;
    // false when a halt ended the wait.
    bool WaitComplementPause();
    bool FiveBaudInit(uint8_t address);
    // A line of its own in the log, stamped now.
    void LogNote(const std::string& text);

    // --- complement pause ---
    // The least pause from an ECU byte to its complement and from the ECU's complement
    // to the tester's next byte: kPauseAuto or a fixed number of ms. Window thread;
    // takes effect at the next start.
    static constexpr int32_t kPauseAuto = -1;
    // How "auto" raises the pause, one step per repeat: an ECU that needs up to 30 ms is
    // reached within three repeats, the ECU's usual patience.
    static constexpr int32_t kPauseSteps[] = {10, 20, 30, 50};
    // While a stop is under way a pause is held up to this long: twice the longest
    // automatic step, more than an ECU can need, less than an ECU keeps waiting.
    static constexpr int32_t kStopPauseLimitMs = 100;
    void SetComplementPauseSetting(int32_t value) { ComplementPauseSetting = value; }
    int32_t GetComplementPauseSetting() const { return ComplementPauseSetting; }
    int32_t GetComplementPause() const { return ComplementPause; }
    // Worker: the ECU repeated a byte, so it did not take the complement. In "auto" the
    // pause goes one step up (memo and log say so) and holds until the port closes: the
    // rest of the session, its stop, and the next starts on the same port. False when
    // nothing changed.
    bool RaiseComplementPause();
    // Worker: the raises since the pause was `value` were for bytes that the block showed
    // to be data (a late equal byte, a hiccup of the machine): the pause goes back.
    void RestoreComplementPause(int32_t value);
    // Worker: ms from the end of the tester's last write to the end of the last receive;
    // -1 when nothing was received since that send. Counted from the write, not from its
    // echo, so that a late echo read cannot make a late byte look early.
    int32_t LastReplyGapMs() const;
    // Worker: the last byte received was already waiting when its read began (the
    // tester was held up), so it came at some time before LastReplyGapMs says.
    bool LastByteWasWaiting() const { return LastReadAtOnce; }
    // Worker: one byte that may not come. Logged like any received byte; silence for
    // timeoutMs is no error and writes no memo line.
    enum class TAwait { Byte, Quiet, Failed };
    TAwait AwaitByte(uint8_t& b, int32_t timeoutMs);
    // A pause that a halt or the end cuts short; false when cut short.
    bool SleepGated(int32_t ms);

    // --- performance counter ---
    static int64_t QueryCounter();     // steady_clock ticks
    static int64_t CounterFrequencyHz();  // ticks per second
    std::string FormatTimeStamp(int64_t counter) const;
    int64_t MsToTicks(int64_t ms) const { return ms * CounterFrequency / 1000; }
    int64_t TicksToMs(int64_t ticks) const { return ticks * 1000 / CounterFrequency; }

    // Timing values in force (read by tests and the protocol).
    int32_t GetMinEcu2TesterTime() const { return MinEcu2TesterTime; }
    int32_t GetMaxEcu2TesterTime() const { return MaxEcu2TesterTime; }
    int32_t GetMinInterByteTime() const { return MinInterByteTime; }
    int32_t GetMaxEcuInterByteTime() const { return MaxEcuInterByteTime; }
    int32_t GetIdleTimeout() const { return IdleTimeout; }
    bool GetEchoAfterSend() const { return EchoAfterSend; }
    TCommPort* GetPort() const { return Port; }
    const std::string& GetLogFileName() const { return LogFileName; }
    // A log that would grow past this many bytes is kept and a new one begun.
    void SetLogSizeLimit(uint64_t bytes) {
        std::lock_guard<std::mutex> lock(LogMutex);
        LogSizeLimit = bytes;
    }
    uint64_t GetLogSizeLimit() {
        std::lock_guard<std::mutex> lock(LogMutex);
        return LogSizeLimit;
    }
    int64_t GetLogStartCount() const { return LogStartCount; }
    int64_t GetCounterFrequency() const { return CounterFrequency; }

    // The worker's own memo lines go through the link, in order.
    void WorkerMemo(const std::string& line);

private:
    // How a wait of the worker ended.
    enum class TWaitEnd { Set, Timeout, Interrupted };
    // How a read with the port's time-outs ended.
    enum class TReadEnd { Complete, Timeout, WaitFailed, ReadFailed };

    void Execute();
    void Dispatch(std::unique_ptr<TSequenceObject> request);
    void FailurePath();
    void Notify();                 // OnNewData, carried over to the window thread
    void Memo(const std::string& line);      // window thread: straight to the memo
    void WriteLog(const std::string& line);  // one write per complete line
    static std::string LogHeader();
    void Suspend();                // window thread or worker: halt at the next gate
    void Resume();
    void HaltPoint();              // worker: park here while a halt is requested
    bool OnWorker() const;
    // On the worker: a halt or the end was asked for, so line waits give up.
    bool Interrupted() const;
    TWaitEnd WaitGated(TEvent& event, int32_t timeoutMs);
    TReadEnd ReadWithTimeouts(uint8_t* dest, int32_t n, int32_t totalMs, int32_t& got);
    bool WriteAll(const uint8_t* bytes, int32_t n);
    bool SpinUntil(int64_t counter);  // sleeps, then spins the last stretch; false when interrupted
    void SetLineLow(bool low);

    TSerialDevice* CommHandle = nullptr;
    TDebugMemo* DebugMemo;
    TWindowLink* Link;
    TEvent RequestEvent, DoneEvent, RunEvent, IdleEvent;
    uint8_t EcuAddressValue = 0;
    TCommThreadList ResultQueue;
    TCommThreadList RequestQueue;
    std::atomic<int32_t> IdleTimeout{-1};
    std::atomic<bool> Running{false};
    std::atomic<bool> Starting{false};
    std::atomic<bool> Stopping{false};
    // "Kill Thread" halted the worker since the last start (window thread only).
    bool Aborted = false;
    // Stop Comm was pressed: no pause of the worker lasts longer than kStopPauseLimitMs
    // from then on (cleared at the next start).
    std::atomic<bool> StopRequested{false};
    std::atomic<TKwpProtocol*> Protocol{nullptr};
    std::atomic<bool> EchoAfterSend{true};
    std::atomic<int32_t> MinEcu2TesterTime{25};
    std::atomic<int32_t> MaxEcu2TesterTime{400};
    std::atomic<int32_t> MinInterByteTime{5};
    std::atomic<int32_t> MaxEcuInterByteTime{50};
    std::atomic<int32_t> ComplementPauseSetting{kPauseAuto};
    std::atomic<int32_t> ComplementPause{0};      // in force in this session
    // What "auto" starts the next session with: raised in a session, back to 0 when the
    // port closes. Lives here because every start gets a new protocol.
    std::atomic<int32_t> CarriedPause{0};
    // Exchanges that ended in the failure path since the thread was made.
    std::atomic<int32_t> FailedExchangeCount{0};
    // The port's read interval time-out in ms: 0 none, kReadAtOnce returns at once
    // with what is buffered (how a port is left by its open).
    static constexpr int32_t kReadAtOnce = -1;
    std::atomic<int32_t> ReadIntervalTimeout{kReadAtOnce};
    int64_t LogStartCount = 0;
    int64_t CounterFrequency = 1;
    int64_t LastReceiveCount = 0;
    int64_t LastSendCount = 0;   // end of the last send (its echo when echoes are read)
    int64_t LastWriteCount = 0;  // end of the last write, before its echo
    bool LastReadAtOnce = false; // the last read found its first byte already waiting
    // The memo said this session that a fixed pause is too short (worker).
    bool FixedPauseTold = false;
    // After an address cut short: the counter value before which no new start bit goes
    // out, since the ECU is still decoding the old frame (0 when none was cut short).
    int64_t FiveBaudQuietUntil = 0;
    std::string LogFileName;
    std::FILE* LogFile = nullptr;
    uint64_t LogBytes = 0;
    uint64_t LogSizeLimit = kLogSizeLimit;
    std::mutex LogMutex;
    TCommPort* Port;
    std::function<void(TIso9141Thread*)> OnNewData;
    TSmallIntArray KeyBytesStore;
    // Lets work posted to the window thread see whether this object still exists.
    std::shared_ptr<std::atomic<bool>> Alive;

    // Halt gate and thread.
    mutable std::mutex GateMutex;
    std::condition_variable GateCond;
    std::atomic<bool> SuspendRequested{true};  // created halted
    bool Parked = true;                        // worker is at the gate (or not yet started)
    std::atomic<bool> Terminated{false};
    std::thread Worker;
    std::atomic<std::thread::id> WorkerId{};
};
