// Shared pieces of the benchmark programs: statistics, goal lines, a device that
// records what the line layer does with it, and a tester session on a port.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "line/Iso9141Thread.h"
#include "protocol/Kwp71Protocol.h"
#include "session/MemoryJob.h"
#include "session/TesterSession.h"
#include "sim/SimDevice.h"

namespace bench {

using Clock = std::chrono::steady_clock;

// "." decimal text whatever the locale.
std::string Fixed(double value, int decimals);

// Nearest-rank percentiles of a sample (p in 0..100); the sample is sorted in place.
struct TDistribution {
    double P50 = 0, P99 = 0, Max = 0, Min = 0, Mean = 0;
    size_t Count = 0;
};
TDistribution Distribute(std::vector<double> values);
std::string Describe(const TDistribution& d, const std::string& unit, int decimals);

// A memory image as a ROM, EEPROM or RAM holds it: long runs of FF (erased flash) and of
// 00, stretches of code-like bytes with 03 and equal neighbours among them.
std::vector<uint8_t> RunsImage(size_t size);

// A second program loading the machine: a child process spinning on a core until the
// object goes (nothing when off).
class TBusyLoad {
public:
    explicit TBusyLoad(bool on);
    ~TBusyLoad();
    TBusyLoad(const TBusyLoad&) = delete;
    TBusyLoad& operator=(const TBusyLoad&) = delete;

private:
    int Child = -1;
};

// One line per goal, collected by bench/run into its table:
// GOAL <tab> what <tab> figure <tab> goal <tab> met|missed
void Goal(const std::string& what, const std::string& figure, const std::string& goal, bool met);
// A figure without a goal (context for the table).
void Info(const std::string& what, const std::string& figure);

// The machine's own floor, without Orlavex code. The calling thread's scheduling class
// made real-time (highest priority); false when not allowed.
bool RealTimeThread();
// Lateness of a real-time thread's timed wake (900 us waits), n samples, in ms.
TDistribution FloorTimedWake(int n, bool* realTime = nullptr);
// A pseudo-terminal's delivery of one written byte to a real-time reader, n samples, in ms.
TDistribution FloorPtyDelivery(int n);

// CPU seconds of the calling thread and of the whole process.
double ThreadCpuSeconds();
double ProcessCpuSeconds();

// A device that passes everything to the one it wraps and records, with times, what
// went through it: the bytes written and read and the line-control calls.
struct TTapEvent {
    enum TKind : uint8_t { Write, Read, Escape, Purge } Kind = Write;
    uint8_t Byte = 0;
    int32_t Code = 0;   // Escape: the escape code
    Clock::time_point Time;  // Write, Escape: just before the call; Read: just after
    double ThreadCpu = 0;    // Escape, Purge: CPU seconds of the calling thread then
};

class TTapDevice : public TSerialDevice {
public:
    explicit TTapDevice(std::unique_ptr<TSerialDevice> inner) : Inner(std::move(inner)) {}
    int Open(const std::string& name) override { return Inner->Open(name); }
    int SaveSettings() override { return Inner->SaveSettings(); }
    int ApplySettings(const TLineSettings& s) override { return Inner->ApplySettings(s); }
    int RestoreSettings() override { return Inner->RestoreSettings(); }
    int Close() override { return Inner->Close(); }
    int Purge() override;
    int Flush() override { return Inner->Flush(); }
    int Escape(int32_t code) override;
    long ReadSome(uint8_t* dest, size_t max) override;
    long WriteSome(const uint8_t* src, size_t n) override;
    int WaitReadable(Clock::time_point deadline) override { return Inner->WaitReadable(deadline); }
    int WaitWritable(Clock::time_point deadline) override { return Inner->WaitWritable(deadline); }
    int Fd() const override { return Inner->Fd(); }

    std::vector<TTapEvent> Events() const;
    void Clear();
    TSerialDevice* InnerDevice() const { return Inner.get(); }

private:
    void Add(const TTapEvent& e);
    std::unique_ptr<TSerialDevice> Inner;
    mutable std::mutex Mutex;
    std::vector<TTapEvent> Recorded;
};

// Memo lines kept in order.
class TListMemo : public TDebugMemo {
public:
    void Append(const std::string& line) override;
    std::vector<std::string> Lines() const;

private:
    mutable std::mutex Mutex;
    std::vector<std::string> Kept;
};

// The tester on one port, as the window sets it up: a TTesterSession (which owns port,
// thread and KWP71 protocol) with a recording memo and a window link pumped here.
// device is what the port opens (a tap around the simulator or a tty).
class TBenchSession {
public:
    TBenchSession(const std::string& portName, int32_t baudRate, std::unique_ptr<TSerialDevice> device,
                  const std::string& logFile);
    ~TBenchSession();
    TBenchSession(const TBenchSession&) = delete;
    TBenchSession& operator=(const TBenchSession&) = delete;

    // Opens the port (the first time) and wakes the ECU with a fresh protocol; false when
    // no key bytes came. The parameters after the address as TKwp71Protocol::SetInitParameters.
    bool Start(uint8_t address = 0x10);
    bool Start(uint8_t address, int32_t maxKeyBytes, int32_t syncTimeout, int32_t keyBytesTimeout,
               int32_t kb2ComplementDelay);
    void Stop();
    // Queues the lists and waits until as many results came back; returns the time the
    // last one reached the window side, or nullopt-like Clock::time_point{} on time-out.
    Clock::time_point RunRequests(std::vector<std::unique_ptr<TSequenceList>> lists, int timeoutMs);
    // Waits until the next result (a keep-alive when idle) reaches the window side.
    bool WaitNextResult(int timeoutMs);
    int64_t Results() const { return ResultsTaken; }
    int64_t FailedResults() const { return ResultsFailed; }

    TTapDevice* Tap() const { return TapRef; }
    TTesterSession& Session() { return *Tester; }
    // Called with every result taken, before it goes (live data's poller reads them).
    std::function<void(const TSequenceObject&)> OnResult;
    TIso9141Thread& Thread() { return Tester->Thread(); }
    TListMemo& Memo() { return MemoObj; }
    TQueueWindowLink& Link() { return LinkObj; }

private:
    void TakeResults();
    // Made before the session and freed after it: the worker posts to both.
    TListMemo MemoObj;
    TQueueWindowLink LinkObj;
    std::unique_ptr<TSerialDevice> Pending;  // handed to the port at its open
    TTapDevice* TapRef = nullptr;
    std::unique_ptr<TTesterSession> Tester;
    std::string PortName;
    int64_t ResultsTaken = 0;
    int64_t ResultsFailed = 0;
    int32_t Baud;
};

// A byte of the KWP71 dialogue: who sent it and when it counts (ECU byte: when it could
// be read; tester byte: when it was written).
struct TDialogueByte {
    bool FromEcu = false;
    uint8_t Value = 0;
    Clock::time_point Time;
};
// Walks the dialogue block by block and returns, for every ECU byte the tester answers
// with its complement, the time from the ECU byte to the complement in ms. Parsing
// starts at the first tester block after skip bytes; a byte that breaks the pattern
// resynchronises at the next block start.
std::vector<double> ComplementTurnarounds(const std::vector<TDialogueByte>& bytes, size_t* mismatches = nullptr);

// The simulator's model with every ECU delay set to 0 at the given rate.
TEcuModel FastModel(int32_t baudRate);

// Reads the range in one go of queued lists, started right after a keep-alive so that none
// runs into it: the elapsed seconds and the line-limited ones (every byte of the line
// record in that time at 10 bit times). False when the read failed or took too long.
// ecuIdleSeconds, when given, gets the time the line stood idle before the simulated ECU's
// bytes: its own lateness, which an ECU answering at once would not have.
bool TimedMemoryRead(TBenchSession& session, TSimDevice& sim, const TMemoryRange& range, int timeoutMs,
                     double& seconds, double& wireSeconds, double* ecuIdleSeconds = nullptr);

// Where the build put things (set by CMake).
std::string BinaryDir();
std::string SourceDir();
// A scratch folder for logs and generated files.
std::string ScratchDir();
// The value of "--repeats N" on the command line, else fallback.
int RepeatsArgument(int argc, char** argv, int fallback);

}  // namespace bench
