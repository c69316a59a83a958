// Kept apart from <termios.h>: termios2 gives the slave's exact rate.
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <thread>

#include "base/Common.h"
#include "sim/Ecu.h"
#include "sim/PtyEcu.h"

namespace {

using namespace std::chrono;

int PollTimeoutMs(TSteadyClock::time_point deadline) {
    if (deadline == TSteadyClock::time_point::max()) return -1;
    auto left = deadline - TSteadyClock::now();
    if (left <= TSteadyClock::duration::zero()) return 0;
    auto ms = ceil<milliseconds>(left).count();
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

std::string SystemError(const std::string& what) {
    return "ECU simulator: " + what + ": " + std::strerror(errno);
}

}  // namespace

struct TPtyEcu::TImpl : public TEcuLink {
    explicit TImpl(TEcuModel model) : Model(std::move(model)), FaultState(Model.Faults) {}

    TEcuModel Model;
    int Master = -1;
    int Slave = -1;
    int StopPipe[2] = {-1, -1};
    std::string Path;
    mutable std::mutex FaultMutex;
    TEcuFaults FaultState;
    std::unique_ptr<TEcu> Ecu;
    std::thread Thread;
    std::deque<TEvent> Events;
    TSteadyClock::time_point LastEnd;
    int64_t TesterSeq = 0;
    bool Stopped = false;

    TEcuFaults Faults() const {
        std::lock_guard<std::mutex> lock(FaultMutex);
        return FaultState;
    }

    TSteadyClock::duration FrameTime() const {
        return nanoseconds((10LL * 1'000'000'000 + Model.BaudRate - 1) / Model.BaudRate);
    }

    // The tester's rate matches the ECU's (within the tolerance of a UART).
    bool RateMatches() const {
        termios2 t{};
        if (::ioctl(Master, TCGETS2, &t) != 0) return true;
        const double ratio = static_cast<double>(t.c_ospeed) / Model.BaudRate;
        return ratio > 0.97 && ratio < 1.03;
    }

    void WriteByte(uint8_t b) {
        while (::write(Master, &b, 1) < 0 && errno == EINTR) {
        }
    }

    // Takes in what the master has until the deadline, or until something came.
    void Pump(TSteadyClock::time_point until) {
        pollfd fds[2] = {{Master, POLLIN, 0}, {StopPipe[0], POLLIN, 0}};
        int r = ::poll(fds, 2, PollTimeoutMs(until));
        if (r < 0) return;
        if (fds[1].revents) {
            Stopped = true;
            return;
        }
        if (!(fds[0].revents & POLLIN)) {
            // The slave end is always held open here, so a hang-up is not expected;
            // do not spin on it.
            if (fds[0].revents) std::this_thread::sleep_for(milliseconds(5));
            return;
        }
        uint8_t buf[512];
        const ssize_t n = ::read(Master, buf, sizeof buf);
        if (n <= 0) return;
        const TSteadyClock::time_point now = TSteadyClock::now();
        if (buf[0] != TIOCPKT_DATA) {
            if (buf[0] & (TIOCPKT_FLUSHREAD | TIOCPKT_FLUSHWRITE)) {
                TEvent ev;
                ev.Kind = TKind::WakeUp;
                ev.Address = Model.Address;
                ev.Time = now;
                Events.clear();
                Events.push_back(ev);
                TesterSeq = 0;
            }
            return;
        }
        const TEcuFaults faults = Faults();
        const bool valid = RateMatches();
        for (ssize_t i = 1; i < n; ++i) {
            const uint8_t b = buf[i];
            ++TesterSeq;
            bool echo = Model.Echo;
            uint8_t echoed = b;
            if (faults.EchoByte == TesterSeq && faults.Echo == TByteFault::Missing) echo = false;
            if (faults.EchoByte == TesterSeq && faults.Echo == TByteFault::Wrong) echoed ^= 0x20;
            if (echo) WriteByte(echoed);
            TEvent ev;
            ev.Kind = TKind::Byte;
            ev.Byte = b;
            ev.Valid = valid;
            ev.Time = now;
            Events.push_back(ev);
        }
    }

    // Keeps taking in what comes until the time, without handing it out.
    void PumpUntil(TSteadyClock::time_point t) {
        while (!Stopped && TSteadyClock::now() < t) Pump(t);
    }

    TEvent Wait(TSteadyClock::time_point deadline) override {
        for (;;) {
            TEvent ev;
            if (Stopped) {
                ev.Kind = TKind::Stop;
                return ev;
            }
            if (!Events.empty()) {
                ev = Events.front();
                Events.pop_front();
                return ev;
            }
            if (TSteadyClock::now() >= deadline) return ev;
            Pump(deadline);
        }
    }

    TSteadyClock::time_point Send(uint8_t b, TSteadyClock::time_point at) override {
        // The byte reaches the tester when its frame has ended.
        TSteadyClock::time_point start = std::max({at, LastEnd, TSteadyClock::now()});
        LastEnd = start + FrameTime();
        PumpUntil(LastEnd);
        if (!Stopped && RateMatches()) WriteByte(b);
        return LastEnd;
    }

    void Noise(uint8_t b, TSteadyClock::time_point at) override {
        PumpUntil(at);
        if (!Stopped) WriteByte(b);
    }

    void Close() {
        for (int* fd : {&Master, &Slave, &StopPipe[0], &StopPipe[1]}) {
            if (*fd >= 0) ::close(*fd);
            *fd = -1;
        }
    }
};

TPtyEcu::TPtyEcu(TEcuModel model) : Impl(std::make_unique<TImpl>(std::move(model))) {}

TPtyEcu::~TPtyEcu() { Stop(); }

std::string TPtyEcu::Start() {
    Stop();
    TImpl& p = *Impl;
    p.Master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (p.Master < 0) throw EOrlavexError(SystemError("cannot open a pseudo-terminal"));
    if (::grantpt(p.Master) != 0 || ::unlockpt(p.Master) != 0) {
        p.Close();
        throw EOrlavexError(SystemError("cannot unlock the pseudo-terminal"));
    }
    char name[128] = {};
    if (::ptsname_r(p.Master, name, sizeof name) != 0) {
        p.Close();
        throw EOrlavexError(SystemError("cannot name the pseudo-terminal"));
    }
    p.Path = name;
    // Holding the slave open keeps the master readable across the tester's opens and closes.
    p.Slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    int on = 1;
    if (p.Slave < 0 || ::ioctl(p.Master, TIOCPKT, &on) != 0 || ::pipe2(p.StopPipe, O_CLOEXEC) != 0) {
        const std::string message = SystemError("cannot set up the pseudo-terminal");
        p.Close();
        throw EOrlavexError(message);
    }
    // Raw, at the ECU's rate, until the tester sets its own.
    termios2 t{};
    if (::ioctl(p.Slave, TCGETS2, &t) == 0) {
        t.c_iflag = 0;
        t.c_oflag = 0;
        t.c_lflag = 0;
        t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CBAUD | CSIZE | PARENB | CSTOPB)) | CS8 | CREAD | CLOCAL | BOTHER;
        t.c_ispeed = static_cast<speed_t>(p.Model.BaudRate);
        t.c_ospeed = static_cast<speed_t>(p.Model.BaudRate);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        (void)::ioctl(p.Slave, TCSETS2, &t);
    }
    // Setting the slave up may have left a flush report behind: not a wake-up.
    pollfd fd{p.Master, POLLIN, 0};
    uint8_t buf[64];
    while (::poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN) && ::read(p.Master, buf, sizeof buf) > 0) {
    }
    p.Stopped = false;
    p.Events.clear();
    p.Ecu = std::make_unique<TEcu>(p.Model, p, [&p] { return p.Faults(); });
    p.Thread = std::thread([&p] { p.Ecu->Run(); });
    return p.Path;
}

void TPtyEcu::Stop() {
    TImpl& p = *Impl;
    if (p.Thread.joinable()) {
        const char c = 0;
        (void)!::write(p.StopPipe[1], &c, 1);
        p.Thread.join();
    }
    p.Close();
}

std::string TPtyEcu::SlavePath() const { return Impl->Path; }

void TPtyEcu::SetFaults(const TEcuFaults& faults) {
    std::lock_guard<std::mutex> lock(Impl->FaultMutex);
    Impl->FaultState = faults;
}

TEcuStatus TPtyEcu::Status() const { return Impl->Ecu ? Impl->Ecu->Status() : TEcuStatus{}; }

bool TPtyEcu::WaitForState(TEcuState state, int timeoutMs) const {
    if (!Impl->Ecu) return state == TEcuState::Asleep;
    return Impl->Ecu->WaitForState(state, timeoutMs);
}
