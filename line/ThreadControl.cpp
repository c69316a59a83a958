// What the window thread does with the worker: the port, start, queue, stop and abort,
// and the result queue.
#include <atomic>
#include <functional>
#include <memory>

#include "line/Iso9141Thread.h"
#include "line/Sequence.h"
#include "line/Threadlist.h"

// ---------------------------------------------------------------- window thread

void TIso9141Thread::OpenComPort() {
    Port->Open();
    CommHandle = Port->Handle();
    ReadIntervalTimeout = MaxEcuInterByteTime.load();
    WriteLog(FormatTimeStamp(QueryCounter()) + " COM port: " + Port->PortName() + " opened\n");
}

void TIso9141Thread::CloseComPort() {
    CommHandle = nullptr;
    // A pause learned from this ECU goes with the port: another one may be plugged in next.
    CarriedPause = 0;
    Port->Close();
    ReadIntervalTimeout = kReadAtOnce;
    WriteLog(FormatTimeStamp(QueryCounter()) + " COM port closed\n");
}

void TIso9141Thread::SetEchoAfterSend(bool value) { EchoAfterSend = value; }

void TIso9141Thread::SetProtocol(TKwpProtocol* protocol) { Protocol = protocol; }

void TIso9141Thread::SetOnNewData(std::function<void(TIso9141Thread*)> handler) { OnNewData = std::move(handler); }

void TIso9141Thread::SetLineTiming(const TLineTiming& timing) {
    MinEcu2TesterTime = timing.MinEcu2TesterTime;
    MaxEcu2TesterTime = timing.MaxEcu2TesterTime;
    MinInterByteTime = timing.MinInterByteTime;
    MaxEcuInterByteTime = timing.MaxEcuInterByteTime;
    if (CommHandle) ReadIntervalTimeout = timing.MaxEcuInterByteTime;  // a closed port takes it at its next open
}

TLineTiming TIso9141Thread::GetLineTiming() const {
    return {MinEcu2TesterTime, MaxEcu2TesterTime, MinInterByteTime, MaxEcuInterByteTime};
}

bool TIso9141Thread::StartCommunication(uint8_t ecuAddress, TSmallIntArray& keyBytes) {
    if (!Port || !Port->IsOpen()) {
        Memo("COM port not opened");
        return false;
    }
    if (Running || Starting) {
        Memo("Communication already running / starting");
        return false;
    }
    // A worker that has just failed clears Running before it halts itself; its late
    // halt would swallow this start, so let it get there first. One that never gets
    // there is still inside the protocol: nothing may be restarted under it.
    if (!WaitSuspended()) {
        Memo("Thread still running");
        return false;
    }
    Aborted = false;
    StopRequested = false;
    Starting = true;
    IdleTimeout = -1;
    {
        const int32_t setting = ComplementPauseSetting;
        ComplementPause = setting == kPauseAuto ? CarriedPause.load() : setting;
    }
    FixedPauseTold = false;
    EcuAddressValue = ecuAddress;
    KeyBytesStore.clear();
    ThreadListClear(RequestQueue);
    try {
        Port->Purge();
        Port->Flush();
    } catch (...) {
        Starting = false;  // nothing was started; the next start must not be refused
        throw;
    }
    RequestEvent.Reset();
    DoneEvent.Reset();
    IdleEvent.Reset();
    RunEvent.Set();
    Resume();
    if (Link) Link->WaitPumping(IdleEvent);
    else IdleEvent.Wait();

    ThreadListAdd(RequestQueue, std::make_unique<TSequenceObject>(rkStart));
    RequestEvent.Set();
    Memo("Init started");
    if (Link) Link->WaitPumping(DoneEvent);
    else DoneEvent.Wait();
    DoneEvent.Reset();
    Memo("Init Ready");

    bool ok;
    if (KeyBytesStore.size() < 2) {
        ThreadListPopFirst(ResultQueue);  // destroyed
        Memo("No KeyBytes; Init not OK");
        ok = false;
    } else {
        keyBytes.insert(keyBytes.end(), KeyBytesStore.begin(), KeyBytesStore.end());
        if (ThreadListCount(ResultQueue) > 0 && OnNewData) OnNewData(this);
        // Running first: the worker, once released, may fail an exchange and clear it.
        Running = true;
        RunEvent.Set();
        ok = true;
    }
    if (!ok) {
        ThreadListClear(RequestQueue);
        Suspend();
        IdleTimeout = -1;
        KeyBytesStore.clear();
        if (Aborted) Memo("Thread was killed during the start: nothing runs; press Start Comm to connect again");
    } else if (Aborted) {
        // The key bytes came before the kill: the session counts as running, on a halted worker.
        Memo("Thread was killed during the start: the worker is halted; press Stop Comm, then Start Comm");
    }
    Starting = false;
    return ok;
}

bool TIso9141Thread::QueueRequest(TSequenceList* list) {
    std::unique_ptr<TSequenceList> owned(list);
    if (!Running) {
        Memo("Communication not running");
        return false;
    }
    ThreadListAdd(RequestQueue, std::make_unique<TSequenceObject>(std::move(owned), rkExecute));
    RequestEvent.Set();
    return true;
}

bool TIso9141Thread::StopCommunication() {
    // Running is read again once DoneEvent is cleared: a failed exchange that clears
    // Running after that second look sets DoneEvent after the clear, so the wait below
    // cannot miss it. DoneEvent is left alone when nothing runs: a start may wait on it.
    bool running = Running;
    if (running) {
        DoneEvent.Reset();
        running = Running;
    }
    if (!running) {
        Memo("Communication not running");
        return false;
    }
    if (Aborted) {
        // Halted by "Kill Thread": no worker would take a stop request, so end here.
        if (!WaitSuspended()) {
            Memo("Thread did not halt; press Kill Thread again");
            return false;
        }
        Running = false;
        ThreadListClear(RequestQueue);
        IdleTimeout = -1;
        KeyBytesStore.clear();
        // What the worker finished before the kill is shown first; the memo ends with the state.
        if (OnNewData) OnNewData(this);
        Memo("Thread was killed: no stop block sent");
        Memo("Communication ended; press Start Comm to connect again");
        return true;
    }
    Stopping = true;
    struct TStopped {
        std::atomic<bool>& Flag;
        ~TStopped() { Flag = false; }
    } stopped{Stopping};
    Running = false;
    // What is queued goes on with its pauses, none longer than kStopPauseLimitMs.
    StopRequested = true;
    ThreadListAdd(RequestQueue, std::make_unique<TSequenceObject>(rkStop));
    RequestEvent.Set();
    if (Link) Link->WaitPumping(DoneEvent);
    else DoneEvent.Wait();
    DoneEvent.Reset();
    ThreadListClear(RequestQueue);
    Suspend();
    KeyBytesStore.clear();
    if (OnNewData) OnNewData(this);
    return true;
}

void TIso9141Thread::AbortWorker() {
    Aborted = true;
    DoneEvent.Set();
    RequestEvent.Set();
    IdleEvent.Set();
    RunEvent.Reset();
    Suspend();
}

// ---------------------------------------------------------------- queues

int32_t TIso9141Thread::ResultCount() { return ThreadListCount(ResultQueue); }

std::unique_ptr<TSequenceObject> TIso9141Thread::TakeResult() { return ThreadListPopFirst(ResultQueue); }

void TIso9141Thread::PutRequest(std::unique_ptr<TSequenceObject> request) {
    ThreadListAdd(RequestQueue, std::move(request));
}
