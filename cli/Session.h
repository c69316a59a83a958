// One command-line session on a tester session: the window's steps, in order.
#pragma once

#include <signal.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/Events.h"
#include "cli/Commands.h"
#include "cli/Options.h"
#include "cli/Output.h"
#include "definitions/DefinitionFile.h"
#include "live/LivePoller.h"
#include "report/SessionReport.h"
#include "session/JobRunner.h"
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
    // Runs the lists as one job and waits until each has been presented.
    void QueueAndWait(std::vector<std::unique_ptr<TSequenceList>> lists, const TCommand& c);
    // Starts a job on the runner, in place of any job left there.
    void StartJob(std::unique_ptr<TSessionJob> job);
    // Waits until the runner's job ends or holds; false when the communication failed
    // under it (its failure presented, the job ended) or Ctrl-C came (the job dropped).
    bool RunJob(const TCommand& c);
    void Dump(const TCommand& c);
    void Write(const TCommand& c);
    // One line per answer block of a raw block, an actuator or parametric data.
    void ShowAnswers(const TSequenceObject& object);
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
    // Owns port, thread and protocol: the one way to the line.
    std::unique_ptr<TTesterSession> Tester;
    // Runs the job of the current command on Tester, JobLimit::kCommandLine lists at a time.
    std::unique_ptr<TJobRunner> Runner;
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
