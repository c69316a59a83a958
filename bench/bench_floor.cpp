// What the machine itself allows, without any Orlavex code: how late a real-time thread
// wakes from a timed wait, how long a pseudo-terminal takes to hand a written byte to a
// real-time reader, and how much of a second a spinning real-time thread really gets.
// The timing goals cannot be better than these floors.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "bench/BenchSupport.h"

using namespace bench;

namespace {

bool RealTime() {
    sched_param param{};
    param.sched_priority = sched_get_priority_max(SCHED_FIFO);
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void TimedWake() {
    std::vector<double> late;
    bool rt = false;
    std::thread t([&] {
        rt = RealTime();
        std::mutex m;
        std::condition_variable c;
        for (int i = 0; i < 3000; ++i) {
            const auto due = Clock::now() + std::chrono::microseconds(900);
            std::unique_lock<std::mutex> lock(m);
            c.wait_until(lock, due);
            late.push_back(Ms(Clock::now() - due));
        }
    });
    t.join();
    const TDistribution d = Distribute(late);
    Info(std::string("0 floor: timed wake of a ") + (rt ? "real-time" : "normal") + " thread, lateness",
         Describe(d, "ms", 4));
}

void PtyDelivery() {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (slave < 0) return;
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    std::atomic<int64_t> written{0};
    std::vector<double> latency;
    std::atomic<bool> ready{false};
    std::thread reader([&] {
        RealTime();
        ready = true;
        for (int i = 0; i < 3000; ++i) {
            pollfd fd{slave, POLLIN, 0};
            if (poll(&fd, 1, 1000) <= 0) break;
            uint8_t b;
            if (read(slave, &b, 1) != 1) break;
            latency.push_back(Ms(Clock::now().time_since_epoch() - std::chrono::nanoseconds(written.load())));
        }
    });
    while (!ready) std::this_thread::yield();
    for (int i = 0; i < 3000; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(1000));
        const uint8_t b = static_cast<uint8_t>(i);
        written = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
        if (write(master, &b, 1) != 1) break;
    }
    reader.join();
    close(slave);
    close(master);
    Info("0 floor: pseudo-terminal, byte written to read by a real-time reader", Describe(Distribute(latency), "ms", 4));
}

void Spin() {
    double lost = 0, worst = 0;
    std::thread t([&] {
        RealTime();
        const auto end = Clock::now() + std::chrono::seconds(1);
        auto previous = Clock::now();
        while (previous < end) {
            const auto now = Clock::now();
            const double gap = Ms(now - previous);
            if (gap > 0.02) {
                lost += gap;
                worst = std::max(worst, gap);
            }
            previous = now;
        }
    });
    t.join();
    Info("0 floor: a spinning real-time thread, time taken from it in 1 s",
         Fixed(lost, 1) + " ms, longest " + Fixed(worst, 3) + " ms");
}

}  // namespace

int main() {
    TimedWake();
    PtyDelivery();
    Spin();
    return 0;
}
