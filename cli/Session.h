// One command-line session on a tester session: the window's steps, in order.
#pragma once

#include <signal.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/Events.h"
#include "cli/Commands.h"
#include "cli/Options.h"
#include "cli/Output.h"
#include "definitions/DefinitionFile.h"
#include "line/Iso9141Thread.h"
#include "live/LivePoller.h"
#include "report/SessionReport.h"
#include "session/MemoryJob.h"
#include "session/TesterSession.h"

namespace Cli {

// Ctrl-C while it lives: the first sets the flag, a second ends the program at once.
class TInterruptWatch {
public:
    TInterruptWatch();
    ~TInterruptWatch();
    TInterruptWatch(const TInterruptWatch&) = delete;
    TInterruptWatch& operator=(const TInterruptWatch&) = delete;
    bool Interrupted() const;

private:
    struct sigaction Previous {};
};

// Drives one session; every step of the window's buttons, in order.
class TSession {
public:
    TSession(const TOptions& options, const TStartSettings& settings)
        : O(options), S(settings) {}

    int Run(std::vector<TCommand>& commands);

private:
    friend struct TCommandHandlers;

    void OpenPort();
    bool StartComm();
    void StopComm();
    void ClosePort();
    void RunCommand(TCommand& c);
    // Queues the lists and waits until each has been presented.
    void QueueAndWait(std::vector<std::unique_ptr<TSequenceList>> lists, const TCommand& c);
    // Runs a memory job to its end; false when the communication failed under it.
    bool RunJob(TSessionJob& job, const TCommand& c);
    void Dump(const TCommand& c);
    void Write(const TCommand& c);
    // One line per answer block of a raw block, an actuator or parametric data.
    void ShowAnswers(const TSequenceObject& object);
    void TopUp();
    void Idle(int32_t ms);
    void OnNewData();
    void OnPresented(const TSequenceObject& object);
    void FailureSeen();
    bool WaitFor(const std::function<bool()>& pred, int timeoutMs);
    void Progress(const std::string& name, size_t done, size_t total, bool end);
    void RunWatch(const TCommand& c);
    // Reads the fault codes and the named values and writes the report file.
    void Report(const TCommand& c);

    const TOptions& O;
    const TStartSettings& S;

public:
    TStdoutMemo Memo;
    TCliSink Sink;
    TDefinitionTables Tables;

private:
    TQueueWindowLink Link;
    TPrintGrid AdcGrid{Memo, "ADC"};
    TPrintGrid RamGrid{Memo, "RAM"};
    // Owns port, thread and protocol; Thread is borrowed from it.
    std::unique_ptr<TTesterSession> Tester;
    TIso9141Thread* Thread = nullptr;

    // Lists of the current command: those not yet queued, and those queued but not yet
    // presented. A dump keeps only a few blocks queued at a time, enough that the worker
    // never idles between them, so that Ctrl-C does not wait for the rest of the dump.
    static constexpr size_t kInFlight = 8;
    std::vector<std::unique_ptr<TSequenceList>> ToQueue;
    size_t NextToQueue = 0;
    bool Refused = false;
    std::map<const TSequenceList*, size_t> Pending;
    bool MissingResponse = false;
    // The memory job of the current command, or null; its lists are its own, not in Pending.
    TSessionJob* Job = nullptr;
    TMemoryReadJob* ReadJob = nullptr;  // Job, when it is a read
    bool ShowAnswerLines = false;
    bool ShowProgress = false;
    // The poller of a running watch; gets every presented result.
    TLivePoller* Live = nullptr;
    bool Failed = false;
    bool ErrorSeen = false;
    // Failed exchanges that a watch reconnected after; every other one fails the session.
    int32_t ForgivenFailures = 0;
    // The identification and fault codes of the session, for a report.
    TReportCollector Collector;
};

}  // namespace Cli
