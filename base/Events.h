// Manual-reset events, the halt gate that stands in for suspend/resume,
// and the link through which the worker reaches the window thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

// A manual-reset event: stays set until reset.
class TEvent {
public:
    void Set();
    void Reset();
    bool IsSet() const;
    // Waits until set; timeoutMs < 0 waits without limit. True when set.
    bool Wait(int timeoutMs = -1);
    // Waits until set or the deadline passes. True when set.
    bool WaitUntil(std::chrono::steady_clock::time_point deadline);
    // Called (outside the event's lock) each time the event is set; WaitPumping uses
    // it to wake a front end's message loop. An empty function removes it.
    void SetWatcher(std::function<void()> watcher);

private:
    mutable std::mutex Mutex;
    std::condition_variable Cond;
    bool State = false;
    std::function<void()> Watcher;
};

// What a front end provides to the communication thread.
class TWindowLink {
public:
    virtual ~TWindowLink() = default;
    // Runs fn on the window thread, later, in the order of the calls.
    // Called from the worker for its memo lines and its notifications.
    virtual void Post(std::function<void()> fn) = 0;
    // On the window thread: waits for the event while still running what Post
    // queued (and, in the window, every other message), so the front end stays live.
    virtual void WaitPumping(TEvent& event) = 0;
};

// A TWindowLink without a screen: Post queues, WaitPumping and RunPending drain the
// queue on the calling thread. Used by the command line and the tests.
class TQueueWindowLink : public TWindowLink {
public:
    void Post(std::function<void()> fn) override;
    void WaitPumping(TEvent& event) override;
    // Runs everything queued so far; returns how many were run.
    int RunPending();
    // Runs queued work as it comes until pred() holds or timeoutMs passes; true when pred() held.
    bool RunUntil(const std::function<bool()>& pred, int timeoutMs);

private:
    std::mutex Mutex;
    std::condition_variable Cond;
    std::vector<std::function<void()>> Queue;
    bool Woken = false;
};
