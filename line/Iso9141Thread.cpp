// The worker: its gate, its loop and the failure path, the counter and the log.
#include "line/Iso9141Thread.h"
#include "line/LogFiles.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <ctime>
#include <filesystem>

#include "line/Sequence.h"
#include "line/Threadlist.h"

namespace {

constexpr auto kGateSlice = std::chrono::milliseconds(20);
// How long the window thread waits for the worker to reach its gate when it halts it.
constexpr auto kParkWait = std::chrono::milliseconds(2000);

std::string TimeOfDay() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

std::string DefaultLogFileName() {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::current_path(ec);
    if (ec) return "Iso9141.log";
    return (dir / "Iso9141.log").string();
}

}  // namespace

TIso9141Thread::TIso9141Thread(TCommPort* port, TDebugMemo* memo, TWindowLink* link,
                               const std::string& logFileName)
    : DebugMemo(memo), Link(link), Port(port), Alive(std::make_shared<std::atomic<bool>>(true)) {
    LogFileName = logFileName.empty() ? DefaultLogFileName() : logFileName;
    // The log of an earlier attempt is the one needed after a failure: keep it.
    if (!KeepPreviousLog(LogFileName)) Memo("Cannot keep the previous log " + LogFileName);
    LogFile = std::fopen(LogFileName.c_str(), "wb");
    // Without a log the tester still works; the operator learns why the file is missing.
    if (!LogFile) Memo("Cannot create file " + LogFileName);
    WriteLog(LogHeader());
    LogStartCount = QueryCounter();
    CounterFrequency = CounterFrequencyHz();
    LastReceiveCount = LogStartCount;
    CommHandle = Port ? Port->Handle() : nullptr;
}

TIso9141Thread::~TIso9141Thread() {
    // Every wait of the worker gives up once Terminated is set, so the join is short.
    Terminated = true;
    {
        std::lock_guard<std::mutex> lock(GateMutex);
        SuspendRequested = false;
    }
    GateCond.notify_all();
    RunEvent.Set();
    RequestEvent.Set();
    DoneEvent.Set();
    IdleEvent.Set();
    if (Worker.joinable()) Worker.join();
    *Alive = false;
    std::lock_guard<std::mutex> lock(LogMutex);
    if (LogFile) std::fclose(LogFile);
    LogFile = nullptr;
}

// ---------------------------------------------------------------- counter and log

int64_t TIso9141Thread::QueryCounter() { return TSteadyClock::now().time_since_epoch().count(); }

int64_t TIso9141Thread::CounterFrequencyHz() {
    return static_cast<int64_t>(TSteadyClock::period::den) / static_cast<int64_t>(TSteadyClock::period::num);
}

std::string TIso9141Thread::FormatTimeStamp(int64_t counter) const {
    return std::to_string((counter - LogStartCount) * 1000 / CounterFrequency);
}

std::string TIso9141Thread::LogHeader() {
    // The date after the time, so the time stays where readers of the log look for it.
    return "Log file Iso9141Thread  " + TimeOfDay() + " " + LogDateTime().substr(0, 10) + "\n";
}

void TIso9141Thread::WriteLog(const std::string& line) {
    std::lock_guard<std::mutex> lock(LogMutex);
    if (!LogFile) return;
    if (LogBytes > 0 && LogBytes + line.size() > LogSizeLimit) {
        // A full log is kept like a previous one; time stamps go on from the same start.
        std::fclose(LogFile);
        KeepPreviousLog(LogFileName);
        LogFile = std::fopen(LogFileName.c_str(), "wb");
        LogBytes = 0;
        if (!LogFile) return;
        const std::string header = LogHeader();
        std::fwrite(header.data(), 1, header.size(), LogFile);
        LogBytes += header.size();
    }
    std::fwrite(line.data(), 1, line.size(), LogFile);
    std::fflush(LogFile);
    LogBytes += line.size();
}

void TIso9141Thread::LogNote(const std::string& text) {
    WriteLog(FormatTimeStamp(QueryCounter()) + " " + text + "\n");
}

void TIso9141Thread::Memo(const std::string& line) {
    if (DebugMemo) DebugMemo->Append(line);
}

void TIso9141Thread::WorkerMemo(const std::string& line) {
    if (Terminated) return;
    if (!Link) {
        Memo(line);
        return;
    }
    Link->Post([alive = Alive, memo = DebugMemo, line] {
        if (*alive && memo) memo->Append(line);
    });
}

void TIso9141Thread::Notify() {
    if (Terminated) return;
    if (!Link) {
        if (OnNewData) OnNewData(this);
        return;
    }
    Link->Post([alive = Alive, this] {
        if (*alive && OnNewData) OnNewData(this);
    });
}

// ---------------------------------------------------------------- gate

bool TIso9141Thread::OnWorker() const { return WorkerId.load() == std::this_thread::get_id(); }

bool TIso9141Thread::Interrupted() const { return OnWorker() && (SuspendRequested || Terminated); }

bool TIso9141Thread::IsSuspended() const {
    std::lock_guard<std::mutex> lock(GateMutex);
    return Parked;
}

void TIso9141Thread::Suspend() {
    if (OnWorker()) {
        SuspendRequested = true;  // parks at the top of its loop
        return;
    }
    std::unique_lock<std::mutex> lock(GateMutex);
    SuspendRequested = true;
    if (!Worker.joinable()) return;
    // The worker gives up its line waits at once and parks at a safe point.
    GateCond.wait_for(lock, kParkWait, [this] { return Parked; });
}

bool TIso9141Thread::WaitSuspended() {
    std::unique_lock<std::mutex> lock(GateMutex);
    return GateCond.wait_for(lock, kParkWait, [this] { return Parked; });
}

void TIso9141Thread::Resume() {
    std::lock_guard<std::mutex> lock(GateMutex);
    SuspendRequested = false;
    Parked = false;
    if (!Worker.joinable()) Worker = std::thread([this] { Execute(); });
    GateCond.notify_all();
}

void TIso9141Thread::HaltPoint() {
    std::unique_lock<std::mutex> lock(GateMutex);
    if (!SuspendRequested || Terminated) return;
    Parked = true;
    GateCond.notify_all();
    GateCond.wait(lock, [this] { return !SuspendRequested || Terminated; });
}

TIso9141Thread::TWaitEnd TIso9141Thread::WaitGated(TEvent& event, int32_t timeoutMs) {
    auto deadline = timeoutMs < 0 ? TSteadyClock::time_point::max()
                                  : TSteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (Interrupted()) return TWaitEnd::Interrupted;
        auto now = TSteadyClock::now();
        auto slice = deadline - now > kGateSlice ? now + kGateSlice : deadline;
        if (event.WaitUntil(slice)) return TWaitEnd::Set;
        if (TSteadyClock::now() >= deadline) return TWaitEnd::Timeout;
    }
}

// ---------------------------------------------------------------- worker

void TIso9141Thread::Execute() {
    WorkerId = std::this_thread::get_id();
    // Line timing wants a real-time class; without the right to it we run as we are.
    sched_param param{};
    param.sched_priority = sched_get_priority_max(SCHED_FIFO);
    (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);

    while (!Terminated) {
        HaltPoint();
        if (Terminated) break;
        if (WaitGated(RunEvent, -1) != TWaitEnd::Set) continue;
        RequestEvent.Reset();
        if (ThreadListCount(RequestQueue) == 0) {
            int32_t idle = IdleTimeout;
            if (idle == -1) IdleEvent.Set();
            TWaitEnd end = WaitGated(RequestEvent, idle);
            // A halt during the idle wait starts a fresh pass when resumed.
            if (end == TWaitEnd::Interrupted) continue;
            if (end == TWaitEnd::Timeout) {
                if (TKwpProtocol* protocol = Protocol) {
                    try {
                        protocol->IdleElapsed();
                    } catch (const std::exception& e) {
                        WorkerMemo(e.what());
                    } catch (...) {
                        WorkerMemo("Unknown error");
                    }
                }
            }
            RequestEvent.Reset();
        }
        std::unique_ptr<TSequenceObject> request = ThreadListPopFirst(RequestQueue);
        if (!request) continue;
        Dispatch(std::move(request));
    }
    std::lock_guard<std::mutex> lock(GateMutex);
    Parked = true;
    GateCond.notify_all();
}

void TIso9141Thread::Dispatch(std::unique_ptr<TSequenceObject> request) {
    TSequenceObject* object = request.get();
    const TRequestKind kind = object->GetKind();
    if (kind < rkStart || kind > rkHalting) return;  // destroyed here

    TKwpProtocol* protocol = Protocol;
    bool ok = true;
    if (protocol) {
        // A port error or any other exception fails the operation; it must not end the worker.
        try {
            switch (kind) {
            case rkStart: protocol->Connect(object); break;
            case rkExecute: ok = protocol->ExecuteRequest(object); break;
            case rkStop: protocol->Disconnect(object); break;
            case rkWaited: protocol->WaitedOperation(object); break;
            case rkReported: protocol->ReportedOperation(object); break;
            case rkHalting: protocol->HaltingOperation(object); break;
            default: break;
            }
        } catch (const std::exception& e) {
            WorkerMemo(e.what());
            ok = false;
        } catch (...) {
            WorkerMemo("Unknown error");
            ok = false;
        }
    }
    ThreadListAdd(ResultQueue, std::move(request));

    switch (kind) {
    case rkStart: {
        int32_t max = MaxEcu2TesterTime;
        IdleTimeout = max <= 150 ? 50 : max - 100;
        RunEvent.Reset();
        DoneEvent.Set();
        break;
    }
    case rkExecute:
        Notify();
        // An exchange cut short by a halt or the end is not a line failure.
        if (!ok && !SuspendRequested && !Terminated) FailurePath();
        break;
    case rkStop:
    case rkHalting:
        IdleTimeout = -1;
        RunEvent.Reset();
        DoneEvent.Set();
        break;
    case rkWaited:
        RunEvent.Reset();
        DoneEvent.Set();
        break;
    case rkReported:
        Notify();
        break;
    default: break;
    }
}

void TIso9141Thread::FailurePath() {
    IdleTimeout = -1;
    RunEvent.Reset();
    ThreadListClear(RequestQueue);
    Running = false;
    ++FailedExchangeCount;
    WorkerMemo("Error in Communication");
    KeyBytesStore.clear();
    Suspend();
    // A stop that read Running just before it was cleared waits for this.
    DoneEvent.Set();
}
