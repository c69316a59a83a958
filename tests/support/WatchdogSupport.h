// The one watchdog of the test programs: a test that hangs must fail, not stop the run.
//
// A TWatchdog guards a stretch of a test. When the stretch overruns its limit the dog
// marks the hang, then runs the test's rescue (usually "Kill Thread", posted to the
// thread that owns the worker) so that the test can end and fail on Fired(). When even
// the rescue does not end the stretch within the grace, the program ends at once with a
// failure status.
//
// A hang is marked on stderr and, when ORLAVEX_HANG_DIR names a folder, by a file there:
// ./test.sh and .ci/sanitize repeat real-time tests that fail, and fail the run on any
// such file, so a test that hung once cannot pass on its second try.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include <unistd.h>

class TWatchdog {
public:
    using TMs = std::chrono::milliseconds;

    TWatchdog(std::string what, TMs limit, std::function<void()> rescue = {}, TMs grace = TMs(20000))
        : What(std::move(what)), Rescue(std::move(rescue)), Dog([this, limit, grace] { Watch(limit, grace); }) {}
    ~TWatchdog() {
        {
            std::lock_guard<std::mutex> lock(Mutex);
            Done = true;
        }
        Cond.notify_all();
        Dog.join();
    }
    TWatchdog(const TWatchdog&) = delete;
    TWatchdog& operator=(const TWatchdog&) = delete;

    // The limit passed before the stretch ended.
    bool Fired() const {
        std::lock_guard<std::mutex> lock(Mutex);
        return FiredFlag;
    }

    // Records a hang where the runner looks for one.
    static void MarkHang(const std::string& what, const std::string& how) {
        std::fprintf(stderr, "watchdog: %s %s\n", what.c_str(), how.c_str());
        std::fflush(stderr);
        const char* dir = std::getenv("ORLAVEX_HANG_DIR");
        if (!dir || !*dir) return;
        std::ofstream(std::string(dir) + "/hang." + std::to_string(::getpid()), std::ios::app)
            << what << " " << how << "\n";
    }

private:
    void Watch(TMs limit, TMs grace) {
        std::unique_lock<std::mutex> lock(Mutex);
        if (Cond.wait_for(lock, limit, [this] { return Done; })) return;
        FiredFlag = true;
        lock.unlock();
        MarkHang(What, "overran " + std::to_string(limit.count()) + " ms");
        if (Rescue) Rescue();
        lock.lock();
        if (Cond.wait_for(lock, grace, [this] { return Done; })) return;
        MarkHang(What, Rescue ? "still hangs after the rescue; ending the program" : "ending the program");
        std::_Exit(3);
    }

    std::string What;
    std::function<void()> Rescue;
    mutable std::mutex Mutex;
    std::condition_variable Cond;
    bool Done = false;
    bool FiredFlag = false;
    std::thread Dog;  // last: starts once the rest is built
};
