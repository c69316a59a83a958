// One tester on one port: the session owns the port, the worker thread and the KWP71
// protocol, and frees or replaces the protocol only while the worker is parked, so no
// caller can free it under the worker. The window, the command line, the test support
// and the benchmarks all drive the line through it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/Common.h"
#include "base/Events.h"
#include "line/Iso9141Thread.h"
#include "port/Serialcomm.h"
#include "protocol/Kwp71Protocol.h"
#include "session/JobRunner.h"
#include "session/SessionState.h"

class TTesterSession : public TJobQueue {
public:
    // memo and link are borrowed and must outlive the session; logFileName as TIso9141Thread.
    TTesterSession(TSerialDeviceFactory factory, TDebugMemo* memo, TWindowLink* link,
                   const std::string& logFileName = "");
    ~TTesterSession() override;
    TTesterSession(const TTesterSession&) = delete;
    TTesterSession& operator=(const TTesterSession&) = delete;

    TCommPort& Port() const { return *CommPort; }
    TIso9141Thread& Thread() const { return *CommThread; }
    // The protocol of the current (or last failed-to-release) start, or null.
    TKwp71Protocol* Protocol() const { return KwpProtocol.get(); }
    TDebugMemo* DebugMemo() const { return Memo; }

    // Where the session stands, for the front ends to offer only what can act.
    TSessionState State() const;
    // While a start or stop below waits for the worker: writes why and returns true.
    bool RefusedDuringWait();
    // Opens the named port with RTS clear and DTR as given ("COM Port opened"). The caller
    // then sets the rate and the echo, so that a bad rate finds the port already open.
    void Open(const std::string& portName, bool dtr);
    // Closes the port once the worker is parked; otherwise "Thread still running" and false.
    bool Close();
    // A fresh protocol for the next Start, replacing the last one. Null, with the memo line
    // saying why, while communication runs or the worker still holds the old protocol.
    TKwp71Protocol* NewProtocol();
    // Starts communication with the protocol from NewProtocol; a failed start releases it.
    bool Start(uint8_t ecuAddress, TSmallIntArray& keyBytes);
    // Stops communication; the protocol goes once the worker is parked.
    void Stop();
    // Takes over the list in every case.
    bool Queue(std::unique_ptr<TSequenceList> list) override;
    // Communication runs.
    bool Running() const override { return CommThread->IsRunning(); }
    // A start waits for the wake-up; Running may already be true.
    bool Starting() const { return CommThread->IsStarting(); }
    // Finished request objects wait to be presented.
    bool ResultsWaiting() override { return CommThread->ResultCount() > 0; }
    // The worker is at its gate (or was never started).
    bool Parked() const { return CommThread->IsSuspended(); }
    // Exchanges that failed since the thread was made.
    int32_t FailedExchanges() const { return CommThread->FailedExchanges(); }
    // Called on the window thread when finished objects wait to be presented.
    void SetOnNewData(std::function<void()> handler);
    // Aborts the worker's wait and says what to press next.
    void Kill();
    // Aborts the worker's wait without a word, so that a start or stop waiting on it ends.
    void AbortWait() { CommThread->AbortWorker(); }
    // Whether the worker drops the echo of each byte it sends; set while the port is open.
    void SetEcho(bool echo) { CommThread->SetEchoAfterSend(echo); }
    // The worker's log file (as given, or the default name).
    const std::string& LogFileName() const { return CommThread->GetLogFileName(); }
    // Frees the protocol once the worker has halted; otherwise keeps it and says so.
    void ReleaseProtocol();

private:
    TDebugMemo* Memo;  // borrowed
    std::unique_ptr<TCommPort> CommPort;
    std::unique_ptr<TIso9141Thread> CommThread;
    std::unique_ptr<TKwp71Protocol> KwpProtocol;
};
