#include "bench/BenchSupport.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <thread>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numeric>

#include "line/Sequence.h"
#include "session/MemoryJob.h"
#include "session/StartSettings.h"

namespace bench {

namespace {
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
}  // namespace

bool RealTimeThread() {
    sched_param param{};
    param.sched_priority = sched_get_priority_max(SCHED_FIFO);
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

TDistribution FloorTimedWake(int n, bool* realTime) {
    std::vector<double> late;
    bool rt = false;
    std::thread t([&] {
        rt = RealTimeThread();
        std::mutex m;
        std::condition_variable c;
        for (int i = 0; i < n; ++i) {
            const auto due = Clock::now() + std::chrono::microseconds(900);
            std::unique_lock<std::mutex> lock(m);
            c.wait_until(lock, due);
            late.push_back(Ms(Clock::now() - due));
        }
    });
    t.join();
    if (realTime) *realTime = rt;
    return Distribute(late);
}

TDistribution FloorPtyDelivery(int n) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return {};
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (slave < 0) {
        close(master);
        return {};
    }
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    std::atomic<int64_t> written{0};
    std::vector<double> latency;
    std::atomic<bool> ready{false};
    std::thread reader([&] {
        RealTimeThread();
        ready = true;
        for (int i = 0; i < n; ++i) {
            pollfd fd{slave, POLLIN, 0};
            if (poll(&fd, 1, 1000) <= 0) break;
            uint8_t b;
            if (read(slave, &b, 1) != 1) break;
            latency.push_back(Ms(Clock::now().time_since_epoch() - std::chrono::nanoseconds(written.load())));
        }
    });
    while (!ready) std::this_thread::yield();
    for (int i = 0; i < n; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(1000));
        const uint8_t b = static_cast<uint8_t>(i);
        written = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
        if (write(master, &b, 1) != 1) break;
    }
    reader.join();
    close(slave);
    close(master);
    return Distribute(latency);
}

std::string Fixed(double value, int decimals) {
    char text[64];
    auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    return std::string(text, r.ptr);
}

TDistribution Distribute(std::vector<double> values) {
    TDistribution d;
    d.Count = values.size();
    if (values.empty()) return d;
    std::sort(values.begin(), values.end());
    auto rank = [&](double p) {
        size_t k = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(values.size())));
        return values[std::min(values.size() - 1, k == 0 ? 0 : k - 1)];
    };
    d.P50 = rank(50);
    d.P99 = rank(99);
    d.Max = values.back();
    d.Min = values.front();
    d.Mean = std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
    return d;
}

std::string Describe(const TDistribution& d, const std::string& unit, int decimals) {
    return "p50 " + Fixed(d.P50, decimals) + " / p99 " + Fixed(d.P99, decimals) + " / max " +
           Fixed(d.Max, decimals) + " " + unit + " (n=" + std::to_string(d.Count) + ")";
}

void Goal(const std::string& what, const std::string& figure, const std::string& goal, bool met) {
    std::printf("GOAL\t%s\t%s\t%s\t%s\n", what.c_str(), figure.c_str(), goal.c_str(), met ? "met" : "missed");
    std::fflush(stdout);
}

void Info(const std::string& what, const std::string& figure) {
    std::printf("INFO\t%s\t%s\n", what.c_str(), figure.c_str());
    std::fflush(stdout);
}

namespace {
double Seconds(const timespec& ts) { return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9; }
}  // namespace

double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return Seconds(ts);
}

double ProcessCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return Seconds(ts);
}

// ---------------------------------------------------------------- tap

void TTapDevice::Add(const TTapEvent& e) {
    std::lock_guard<std::mutex> lock(Mutex);
    Recorded.push_back(e);
}

int TTapDevice::Purge() {
    TTapEvent e;
    e.Kind = TTapEvent::Purge;
    e.Time = Clock::now();
    e.ThreadCpu = ThreadCpuSeconds();
    Add(e);
    return Inner->Purge();
}

int TTapDevice::Escape(int32_t code) {
    TTapEvent e;
    e.Kind = TTapEvent::Escape;
    e.Code = code;
    e.Time = Clock::now();
    e.ThreadCpu = ThreadCpuSeconds();
    Add(e);
    return Inner->Escape(code);
}

long TTapDevice::ReadSome(uint8_t* dest, size_t max) {
    const long n = Inner->ReadSome(dest, max);
    if (n > 0) {
        const auto now = Clock::now();
        std::lock_guard<std::mutex> lock(Mutex);
        for (long i = 0; i < n; ++i) Recorded.push_back({TTapEvent::Read, dest[i], 0, now});
    }
    return n;
}

long TTapDevice::WriteSome(const uint8_t* src, size_t n) {
    const auto now = Clock::now();
    const long w = Inner->WriteSome(src, n);
    if (w > 0) {
        std::lock_guard<std::mutex> lock(Mutex);
        for (long i = 0; i < w; ++i) Recorded.push_back({TTapEvent::Write, src[i], 0, now});
    }
    return w;
}

std::vector<TTapEvent> TTapDevice::Events() const {
    std::lock_guard<std::mutex> lock(Mutex);
    return Recorded;
}

void TTapDevice::Clear() {
    std::lock_guard<std::mutex> lock(Mutex);
    Recorded.clear();
}

// ---------------------------------------------------------------- memo

void TListMemo::Append(const std::string& line) {
    std::lock_guard<std::mutex> lock(Mutex);
    Kept.push_back(line);
}

std::vector<std::string> TListMemo::Lines() const {
    std::lock_guard<std::mutex> lock(Mutex);
    return Kept;
}

// ---------------------------------------------------------------- session

TBenchSession::TBenchSession(const std::string& portName, int32_t baudRate,
                             std::unique_ptr<TSerialDevice> device, const std::string& logFile)
    : PortName(portName), Baud(baudRate) {
    auto tap = std::make_unique<TTapDevice>(std::move(device));
    TapRef = tap.get();
    Pending = std::move(tap);
    Tester = std::make_unique<TTesterSession>([this](const std::string&) { return std::move(Pending); },
                                              &MemoObj, &LinkObj, logFile);
    Tester->Port().SetBaudRate(baudRate);
    Tester->Thread().SetOnNewData([this](TIso9141Thread*) { TakeResults(); });
}

TBenchSession::~TBenchSession() {
    Stop();
    try {
        if (Tester->Thread().IsSuspended() && Tester->Port().IsOpen()) Tester->Close();
    } catch (const std::exception&) {
        // A pseudo-terminal whose ECU has already gone cannot restore its settings.
    }
    Tester.reset();  // the worker ends before the port and the protocol go
    LinkObj.RunPending();
}

void TBenchSession::TakeResults() {
    while (auto r = Tester->Thread().TakeResult()) {
        ++ResultsTaken;
        // A request whose answers fell short of its items failed on the line.
        if (r->ResponseCount() < r->RequestCount()) ++ResultsFailed;
        if (OnResult) OnResult(*r);
    }
}

bool TBenchSession::Start(uint8_t address) {
    const TKwpWakeUp w;
    return Start(address, w.MaxKeyBytes, w.SyncTimeout, w.KeyBytesTimeout, w.KB2ComplementDelay);
}

bool TBenchSession::Start(uint8_t address, int32_t maxKeyBytes, int32_t syncTimeout, int32_t keyBytesTimeout,
                          int32_t kb2ComplementDelay) {
    if (!Tester->Port().IsOpen()) {
        Tester->Open(PortName, true);
        Tester->Port().SetBaudRate(Baud);
    }
    TStartSettings settings;
    settings.Port = PortName;
    settings.BaudRate = Baud;
    settings.EcuAddress = address;
    settings.WakeUp = {maxKeyBytes, syncTimeout, keyBytesTimeout, kb2ComplementDelay};
    // A pause a benchmark set on the thread stays.
    settings.ComplementPause = Tester->Thread().GetComplementPauseSetting();
    TStartOptions quiet;
    quiet.KeyByteLines = false;
    const int64_t before = ResultsTaken;
    if (!StartCommunication(*Tester, settings, quiet)) return false;
    // The identification blocks the ECU sends after waking up.
    LinkObj.RunUntil([&] { return ResultsTaken > before; }, 10000);
    return true;
}

void TBenchSession::Stop() {
    if (Tester->Thread().IsRunning()) Tester->Stop();
    LinkObj.RunPending();
}

Clock::time_point TBenchSession::RunRequests(std::vector<std::unique_ptr<TSequenceList>> lists, int timeoutMs) {
    const int64_t target = ResultsTaken + static_cast<int64_t>(lists.size());
    for (auto& l : lists) Tester->Queue(std::move(l));
    // Keep-alives may land in between; they only ever come after the queue ran empty.
    if (!LinkObj.RunUntil([&] { return ResultsTaken >= target; }, timeoutMs)) return Clock::time_point{};
    return Clock::now();
}

bool TBenchSession::WaitNextResult(int timeoutMs) {
    const int64_t target = ResultsTaken + 1;
    return LinkObj.RunUntil([&] { return ResultsTaken >= target; }, timeoutMs);
}

// ---------------------------------------------------------------- dialogue

std::vector<double> ComplementTurnarounds(const std::vector<TDialogueByte>& bytes, size_t* mismatches) {
    enum class TState { BlockStart, Complement, NextByte, BlockEnd };
    std::vector<double> out;
    size_t bad = 0;
    TState state = TState::BlockStart;
    bool ecuBlock = false;
    int length = 0, sent = 0;
    const TDialogueByte* last = nullptr;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const TDialogueByte& b = bytes[i];
        switch (state) {
        case TState::BlockStart:
            if (b.Value >= 3) {
                ecuBlock = b.FromEcu;
                length = b.Value;
                sent = 1;
                last = &b;
                state = TState::Complement;
            }
            break;
        case TState::Complement:
            if (b.FromEcu != ecuBlock && b.Value == static_cast<uint8_t>(0xFF - last->Value)) {
                if (ecuBlock)
                    out.push_back(std::chrono::duration<double, std::milli>(b.Time - last->Time).count());
                state = sent == length ? TState::BlockEnd : TState::NextByte;
            } else {
                ++bad;
                state = TState::BlockStart;
                --i;  // perhaps the start of the next block
            }
            break;
        case TState::NextByte:
            if (b.FromEcu == ecuBlock) {
                ++sent;
                last = &b;
                state = TState::Complement;
            } else {
                ++bad;
                state = TState::BlockStart;
                --i;
            }
            break;
        case TState::BlockEnd:
            if (b.FromEcu == ecuBlock) {
                state = TState::BlockStart;
            } else {
                ++bad;
                state = TState::BlockStart;
                --i;
            }
            break;
        }
    }
    if (mismatches) *mismatches = bad;
    return out;
}

TEcuModel FastModel(int32_t baudRate) {
    TEcuModel m = TEcuModel::Default();
    m.BaudRate = baudRate;
    m.Timing.ComplementDelay = 0;
    m.Timing.InterByteDelay = 0;
    m.Timing.AnswerDelay = 0;
    return m;
}

bool TimedMemoryRead(TBenchSession& session, TSimDevice& sim, const TMemoryRange& range, int timeoutMs,
                     double& seconds, double& wireSeconds, double* ecuIdleSeconds) {
    TMemoryReadJob job(range);
    std::vector<std::unique_ptr<TSequenceList>> lists;
    while (auto list = job.Next()) lists.push_back(std::move(list));
    session.WaitNextResult(2000);
    sim.ClearLineRecord();
    const int64_t failedBefore = session.FailedResults();
    const auto start = Clock::now();
    const auto done = session.RunRequests(std::move(lists), timeoutMs);
    if (done == Clock::time_point{} || session.FailedResults() != failedBefore) return false;
    wireSeconds = 0;
    double ecuIdle = 0;
    const TLineByte* previous = nullptr;
    for (const TLineByte& b : sim.LineRecord()) {
        if (b.Start < start || b.End > done) continue;
        wireSeconds += 10.0 / b.BaudRate;
        if (previous && b.Source != TLineSource::Tester && b.Start > previous->End)
            ecuIdle += std::chrono::duration<double>(b.Start - previous->End).count();
        previous = &b;
    }
    if (ecuIdleSeconds) *ecuIdleSeconds = ecuIdle;
    seconds = std::chrono::duration<double>(done - start).count();
    sim.ClearLineRecord();
    return true;
}

std::string BinaryDir() { return ORLAVEX_BINARY_DIR; }
std::string SourceDir() { return ORLAVEX_SOURCE_DIR; }

std::vector<uint8_t> RunsImage(size_t size) {
    std::vector<uint8_t> image(size);
    for (size_t a = 0; a < size; ++a) {
        const size_t stretch = (a / 512) % 4;
        if (a >= size / 2 || stretch == 1) {
            image[a] = 0xFF;
        } else if (stretch == 3) {
            image[a] = 0x00;
        } else {
            // Code-like: 03 now and then, pairs of equal bytes.
            const uint8_t v = static_cast<uint8_t>((a / 2) * 37 + (a >> 8));
            image[a] = a % 11 == 0 ? 0x03 : v;
        }
    }
    return image;
}

TBusyLoad::TBusyLoad(bool on) {
    if (!on) return;
    const pid_t pid = fork();
    if (pid == 0) {
        volatile uint64_t n = 0;
        for (;;) n = n + 1;
    }
    Child = pid;
}

TBusyLoad::~TBusyLoad() {
    if (Child <= 0) return;
    kill(Child, SIGKILL);
    waitpid(Child, nullptr, 0);
}

int RepeatsArgument(int argc, char** argv, int fallback) {
    int repeats = fallback;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--repeats") == 0) repeats = std::atoi(argv[++i]);
    return repeats;
}

std::string ScratchDir() {
    std::string dir = BinaryDir() + "/bench-scratch";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return dir;
}

}  // namespace bench
