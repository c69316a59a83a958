#include "session/TesterSession.h"

#include "port/LatencyTimer.h"

TTesterSession::TTesterSession(TSerialDeviceFactory factory, TDebugMemo* memo, TWindowLink* link,
                               const std::string& logFileName)
    : Memo(memo),
      CommPort(std::make_unique<TCommPort>(std::move(factory))),
      CommThread(std::make_unique<TIso9141Thread>(CommPort.get(), memo, link, logFileName)) {}

TTesterSession::~TTesterSession() {
    // The worker ends first; only then may the port and the protocol it uses go.
    CommThread.reset();
    CommPort.reset();
    KwpProtocol.reset();
}

TSessionState TTesterSession::State() const {
    if (CommThread->IsStopping()) return TSessionState::Stopping;
    if (CommThread->IsStarting()) return TSessionState::Starting;
    if (CommThread->IsRunning()) return TSessionState::Running;
    return CommPort->IsOpen() ? TSessionState::Open : TSessionState::Closed;
}

bool TTesterSession::RefusedDuringWait() {
    // A start or stop below us is still waiting for the worker: the port, the protocol and
    // the definitions it uses stay as they are until that wait is over.
    if (CommThread->IsStarting()) {
        Memo->Append("Wait: communication is starting");
        return true;
    }
    if (CommThread->IsStopping()) {
        Memo->Append("Wait: communication is stopping");
        return true;
    }
    return false;
}

void TTesterSession::Open(const std::string& portName, bool dtr) {
    CommPort->SetPortName(portName);
    CommThread->OpenComPort();
    Memo->Append("COM Port opened");
    // A USB adapter's latency timer holds the ECU's bytes back; lower it to 1 ms.
    const std::string path = DevicePathForPortName(portName);
    if (!path.empty() && path[0] == '/') {
        const TLatencyTimer timer = LowerLatencyTimer(path);
        if (!timer.Text.empty()) {
            Memo->Append(timer.Text);
            CommThread->LogNote(timer.Text);
        }
    }
    CommPort->ClearRTS();
    if (dtr)
        CommPort->SetDTR();
    else
        CommPort->ClearDTR();
}

bool TTesterSession::Close() {
    if (!CommThread->IsSuspended()) {
        Memo->Append("Thread still running");
        return false;
    }
    CommThread->CloseComPort();
    if (!CommPort->IsOpen()) Memo->Append("COM not connected anymore");
    Memo->Append("COM Port closed");
    return true;
}

void TTesterSession::ReleaseProtocol() {
    if (!KwpProtocol) return;
    // The worker may still be inside the protocol until it has halted.
    if (!CommThread->WaitSuspended()) {
        Memo->Append("Thread did not halt; protocol kept, press Kill Thread");
        return;
    }
    CommThread->SetProtocol(nullptr);
    KwpProtocol.reset();
}

TKwp71Protocol* TTesterSession::NewProtocol() {
    if (CommThread->IsRunning() || CommThread->IsStarting()) {
        Memo->Append("Communication already running / starting");
        return nullptr;
    }
    ReleaseProtocol();
    if (KwpProtocol) return nullptr;  // still in the worker's hands
    KwpProtocol = std::make_unique<TKwp71Protocol>(CommThread.get(), Memo);
    return KwpProtocol.get();
}

bool TTesterSession::Start(uint8_t ecuAddress, TSmallIntArray& keyBytes) {
    CommThread->SetProtocol(KwpProtocol.get());
    if (CommThread->StartCommunication(ecuAddress, keyBytes)) return true;
    ReleaseProtocol();
    return false;
}

void TTesterSession::Stop() {
    CommThread->StopCommunication();
    if (!CommThread->IsRunning() && !CommThread->IsStarting()) ReleaseProtocol();
}

void TTesterSession::SetOnNewData(std::function<void()> handler) {
    CommThread->SetOnNewData([handler = std::move(handler)](TIso9141Thread*) {
        if (handler) handler();
    });
}

bool TTesterSession::Queue(std::unique_ptr<TSequenceList> list) { return CommThread->QueueRequest(list.release()); }

void TTesterSession::Kill() {
    Memo->Append("Abort request");
    CommThread->AbortWorker();
    if (!CommThread->IsSuspended()) {
        Memo->Append("Thread did not halt; press Kill Thread again");
    } else if (CommThread->IsRunning() && !CommThread->IsStopping()) {
        Memo->Append("Communication halted; press Stop Comm to end it");
    }
}
