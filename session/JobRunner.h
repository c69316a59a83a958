// Runs one job (session/MemoryJob.h) on a queue of request lists: the one way the window's
// dialogs, its hidden dumps and the command line drive a job. The runner gives the job's
// lists to the queue, keeping at most a stated number of them queued and not yet answered;
// the front end forwards every presented object to OnPresented and calls Tick from its
// loop; a finished job is handed back once. Qt-free and never blocks.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "session/MemoryJob.h"

class TSequenceList;
class TSequenceObject;

// Where the lists go: the tester session, or a fake in the tests.
class TJobQueue {
public:
    virtual ~TJobQueue() = default;
    // Takes over the list in every case; false (with its memo line) when it was refused.
    virtual bool Queue(std::unique_ptr<TSequenceList> list) = 0;
    // The communication runs, so a queued list will be answered or fail.
    virtual bool Running() const = 0;
    // Finished objects wait to be presented.
    virtual bool ResultsWaiting() = 0;
};

// How many lists a job keeps queued and not yet answered.
namespace JobLimit {
// Every list handed to the queue at once; when the communication is not running, the
// queue refuses each with its line.
constexpr size_t kAllAtOnce = std::numeric_limits<size_t>::max();
// The Memory dialog: one block at a time, so that a cancel stops after the block on the line.
constexpr size_t kMemoryDialog = 1;
// The Actuators / Raw dialog: one request at a time; each step of a write needs the
// answer to the one before.
constexpr size_t kActuators = 1;
// The window's hidden dumps: all blocks at once, as they always went out.
constexpr size_t kHiddenDump = kAllAtOnce;
// The command line: enough that the worker never idles between blocks, few enough that
// Ctrl-C does not wait for the rest of a dump.
constexpr size_t kCommandLine = 8;
}  // namespace JobLimit

class TJobRunner {
public:
    using TClock = std::chrono::steady_clock;

    explicit TJobRunner(TJobQueue& queue) : Lists(queue) {}
    TJobRunner(const TJobRunner&) = delete;
    TJobRunner& operator=(const TJobRunner&) = delete;

    // Starts job with at most inFlight of its lists queued at once (at least 1). False,
    // and the job dropped, while another job runs or waits to be taken. A limited job is
    // topped up only while the communication runs: a list is never offered to be refused.
    // A refused list ends the job (the communication ended); with kAllAtOnce the lists
    // drawn up to its closing one are still offered, each refused with its line.
    bool Start(std::unique_ptr<TSessionJob> job, size_t inFlight);
    // No more lists are given out, but the one that closes what was read; the job ends
    // once its lists came back, as cancelled.
    void Cancel();
    // The job's go-ahead after it held (TSessionJob::Held).
    void GoAhead();
    // Forgets the job at once, handed back to no one: nothing more is given out, and what
    // is still queued is answered and ignored.
    void Drop();
    // Every presented object; true when it was the job's.
    bool OnPresented(const TSequenceObject& object);
    // The communication ended: the job's lists still queued will never come back, and the
    // job, finished or not, ends with that fault unless it has one.
    void Abandon();
    // Notices a communication that ended under the job: once the failed exchange has been
    // presented, the lists still queued will never come back and the job ends with a fault.
    void Tick();

    // A job runs (not yet finished).
    bool Busy() const { return Job != nullptr && !Ended; }
    // The job, running or finished and not yet taken; null when none.
    TSessionJob* Current() const { return Job.get(); }
    // A finished job waits to be taken.
    bool HasFinished() const { return Job != nullptr && Ended; }
    // The finished job, once; null while it runs or when none.
    std::unique_ptr<TSessionJob> TakeFinished();
    // Lists queued and not yet answered, and the most the job may have.
    size_t InFlight() const { return Job ? Job->InFlight() : 0; }
    size_t Limit() const { return InFlightLimit; }
    // Seconds since Start, up to the end of the job.
    double Seconds() const;
    // "4096 of 65536 bytes, 1150 bytes/s, 0:53 left" for a job counted in bytes; empty otherwise.
    std::string ProgressLine() const;

    // Called once when the job ends (before it is taken), and each time it holds.
    std::function<void()> OnFinished;
    std::function<void()> OnHeld;

private:
    void TopUp();
    void CheckEnd();

    TJobQueue& Lists;
    std::unique_ptr<TSessionJob> Job;
    size_t InFlightLimit = 1;
    bool Ended = false;
    bool HeldTold = false;
    TClock::time_point Begun;
    TClock::time_point EndedAt;
};
