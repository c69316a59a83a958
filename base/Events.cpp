#include "base/Events.h"

#include <algorithm>

void TEvent::Set() {
    std::function<void()> watcher;
    {
        std::lock_guard<std::mutex> lock(Mutex);
        State = true;
        watcher = Watcher;
    }
    Cond.notify_all();
    if (watcher) watcher();
}

void TEvent::Reset() {
    std::lock_guard<std::mutex> lock(Mutex);
    State = false;
}

bool TEvent::IsSet() const {
    std::lock_guard<std::mutex> lock(Mutex);
    return State;
}

bool TEvent::Wait(int timeoutMs) {
    std::unique_lock<std::mutex> lock(Mutex);
    if (timeoutMs < 0) {
        Cond.wait(lock, [this] { return State; });
        return true;
    }
    return Cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return State; });
}

bool TEvent::WaitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(Mutex);
    return Cond.wait_until(lock, deadline, [this] { return State; });
}

void TEvent::SetWatcher(std::function<void()> watcher) {
    std::lock_guard<std::mutex> lock(Mutex);
    Watcher = std::move(watcher);
}

void TQueueWindowLink::Post(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> lock(Mutex);
        Queue.push_back(std::move(fn));
    }
    Cond.notify_all();
}

int TQueueWindowLink::RunPending() {
    std::vector<std::function<void()>> batch;
    {
        std::lock_guard<std::mutex> lock(Mutex);
        batch.swap(Queue);
    }
    for (auto& fn : batch) fn();
    return static_cast<int>(batch.size());
}

void TQueueWindowLink::WaitPumping(TEvent& event) {
    event.SetWatcher([this] {
        {
            std::lock_guard<std::mutex> lock(Mutex);
            Woken = true;
        }
        Cond.notify_all();
    });
    for (;;) {
        // Whatever was posted before the event was set runs before we return.
        if (event.IsSet()) {
            RunPending();
            break;
        }
        RunPending();
        std::unique_lock<std::mutex> lock(Mutex);
        Cond.wait(lock, [this] { return Woken || !Queue.empty(); });
        Woken = false;
    }
    event.SetWatcher(nullptr);
}

bool TQueueWindowLink::RunUntil(const std::function<bool()>& pred, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        RunPending();
        if (pred()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // pred may hang on things that post nothing: look again at least every 5 ms.
        auto until = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(5));
        std::unique_lock<std::mutex> lock(Mutex);
        Cond.wait_until(lock, until, [this] { return !Queue.empty(); });
    }
}
