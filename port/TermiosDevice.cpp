// A tty behind termios2, so that any rate (10400 among them) is set exactly.
// Kept apart: <asm/termbits.h> clashes with <termios.h>.
#include <asm/termbits.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "port/Serialcomm.h"

namespace {

constexpr int kNoIoctlCmd = 515;  // ENOIOCTLCMD, may leak out of some drivers
constexpr unsigned kPtySlaveMajor = 136;  // /dev/pts/N take the majors 136 to 143

bool IsUnsupported(int err) { return err == ENOTTY || err == EINVAL || err == kNoIoctlCmd; }

int PollTimeoutMs(TSteadyClock::time_point deadline) {
    if (deadline == TSteadyClock::time_point::max()) return -1;
    auto left = deadline - TSteadyClock::now();
    if (left <= TSteadyClock::duration::zero()) return 0;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

class TTermiosDevice : public TSerialDevice {
public:
    ~TTermiosDevice() override {
        if (FileDescriptor >= 0) ::close(FileDescriptor);
    }

    int Open(const std::string& name) override {
        int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return errno;
        FileDescriptor = fd;
        // Nobody else may open the port while we hold it.
        (void)::ioctl(fd, TIOCEXCL);
        // A pseudo-terminal has no modem lines: it refuses the modem ioctls.
        int lines = 0;
        if (::ioctl(fd, TIOCMGET, &lines) != 0 && IsUnsupported(errno)) HasModemLines = false;
        struct stat st{};
        if (::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode)) {
            const unsigned m = major(st.st_rdev);
            Pty = m >= kPtySlaveMajor && m < kPtySlaveMajor + 8;
        }
        // USB adapters hold received bytes for milliseconds unless asked not to.
        serial_struct serial{};
        if (::ioctl(fd, TIOCGSERIAL, &serial) == 0 && !(serial.flags & ASYNC_LOW_LATENCY)) {
            serial.flags |= ASYNC_LOW_LATENCY;
            (void)::ioctl(fd, TIOCSSERIAL, &serial);
        }
        return 0;
    }

    int SaveSettings() override {
        if (::ioctl(FileDescriptor, TCGETS2, &Saved) != 0) return errno;
        if (HasModemLines && ::ioctl(FileDescriptor, TIOCMGET, &SavedLines) == 0) HaveSavedLines = true;
        return 0;
    }

    int ApplySettings(const TLineSettings& settings) override {
        if (settings.BaudRate <= 0) return EINVAL;
        termios2 t{};
        if (::ioctl(FileDescriptor, TCGETS2, &t) != 0) return errno;
        // Raw 8N1, no flow control, receiver on, modem status ignored.
        // Breaks (our own 5-baud wake-up among them) are dropped, not read as zero bytes.
        t.c_iflag &= ~static_cast<tcflag_t>(BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                            IXON | IXOFF | IXANY | INPCK | IUCLC | IMAXBEL);
        t.c_iflag |= IGNBRK;
        t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | CBAUD | CIBAUD);
        t.c_cflag |= CS8 | CREAD | CLOCAL | BOTHER;
        t.c_ispeed = static_cast<speed_t>(settings.BaudRate);
        t.c_ospeed = static_cast<speed_t>(settings.BaudRate);
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        if (::ioctl(FileDescriptor, TCSETS2, &t) != 0) return errno;
        if (int err = SetLine(TIOCM_DTR, settings.Dtr)) return err;
        return SetLine(TIOCM_RTS, settings.Rts);
    }

    int RestoreSettings() override {
        if (::ioctl(FileDescriptor, TCSETS2, &Saved) != 0) return errno;
        if (HaveSavedLines) {
            (void)SetLine(TIOCM_DTR, (SavedLines & TIOCM_DTR) != 0);
            (void)SetLine(TIOCM_RTS, (SavedLines & TIOCM_RTS) != 0);
        }
        return 0;
    }

    int Close() override {
        int fd = FileDescriptor;
        FileDescriptor = -1;
        // The descriptor is gone even when close reports an error.
        return ::close(fd) == 0 ? 0 : errno;
    }

    int Purge() override { return ::ioctl(FileDescriptor, TCFLSH, TCIOFLUSH) == 0 ? 0 : errno; }

    int Flush() override {
        // TCSBRK with a nonzero argument is tcdrain.
        while (::ioctl(FileDescriptor, TCSBRK, 1) != 0) {
            if (errno != EINTR) return errno;
        }
        return 0;
    }

    int Escape(int32_t code) override {
        if (FileDescriptor < 0) return EBADF;
        switch (code) {
        case escSetRTS: return SetLine(TIOCM_RTS, true);
        case escClrRTS: return SetLine(TIOCM_RTS, false);
        case escSetDTR: return SetLine(TIOCM_DTR, true);
        case escClrDTR: return SetLine(TIOCM_DTR, false);
        case escSetBreak: return Break(TIOCSBRK);
        case escClrBreak: return Break(TIOCCBRK);
        default: return EINVAL;
        }
    }

    long ReadSome(uint8_t* dest, size_t max) override {
        for (;;) {
            ssize_t n = ::read(FileDescriptor, dest, max);
            // With no bytes waiting a raw tty reads 0; so does one that was hung up (the
            // device went away), which poll tells apart.
            if (n == 0 && HungUp()) return -EIO;
            if (n >= 0) return static_cast<long>(n);
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
            return -errno;
        }
    }

    long WriteSome(const uint8_t* src, size_t n) override {
        for (;;) {
            ssize_t w = ::write(FileDescriptor, src, n);
            if (w >= 0) return static_cast<long>(w);
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
            return -errno;
        }
    }

    int WaitReadable(TSteadyClock::time_point deadline) override { return WaitFor(POLLIN, deadline); }
    int WaitWritable(TSteadyClock::time_point deadline) override { return WaitFor(POLLOUT, deadline); }
    int Fd() const override { return FileDescriptor; }

    int ReadBaudRate(int32_t& rate) override {
        termios2 t{};
        if (::ioctl(FileDescriptor, TCGETS2, &t) != 0) return errno;
        rate = static_cast<int32_t>(t.c_ospeed);
        return 0;
    }

    int ShowBreaks(bool on) override {
        termios2 t{};
        if (::ioctl(FileDescriptor, TCGETS2, &t) != 0) return errno;
        // Without IGNBRK, BRKINT and PARMRK a break reads as one zero byte; without
        // IGNPAR a byte with a framing error does too.
        t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | IGNPAR | BRKINT | PARMRK);
        if (!on) t.c_iflag |= IGNBRK;
        return ::ioctl(FileDescriptor, TCSETS2, &t) == 0 ? 0 : errno;
    }

    int LineErrorCounts(int64_t& breaks, int64_t& framing) override {
        serial_icounter_struct counts{};
        if (::ioctl(FileDescriptor, TIOCGICOUNT, &counts) != 0) return IsUnsupported(errno) ? ENOTSUP : errno;
        breaks = counts.brk;
        framing = counts.frame;
        return 0;
    }

    bool IsPseudoTerminal() const override { return Pty; }

    int CheckPresent() override {
        if (FileDescriptor < 0) return EBADF;
        termios2 t{};
        if (::ioctl(FileDescriptor, TCGETS2, &t) != 0) return errno;
        return HungUp() ? EIO : 0;
    }

private:
    int SetLine(int bit, bool on) {
        if (!HasModemLines) return 0;
        if (::ioctl(FileDescriptor, on ? TIOCMBIS : TIOCMBIC, &bit) == 0) return 0;
        int err = errno;
        if (IsUnsupported(err)) {
            HasModemLines = false;
            return 0;
        }
        return err;
    }

    int Break(unsigned long request) {
        if (::ioctl(FileDescriptor, request) == 0) return 0;
        int err = errno;
        // A pseudo-terminal ignores break.
        if (!HasModemLines || IsUnsupported(err)) return 0;
        return err;
    }

    bool HungUp() const {
        pollfd p{FileDescriptor, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    }

    int WaitFor(short events, TSteadyClock::time_point deadline) {
        if (FileDescriptor < 0) return -EBADF;
        for (;;) {
            pollfd p{FileDescriptor, events, 0};
            int r = ::poll(&p, 1, PollTimeoutMs(deadline));
            if (r < 0) {
                if (errno == EINTR) continue;
                return -errno;
            }
            if (r == 0) {
                if (TSteadyClock::now() < deadline) continue;
                return 0;
            }
            if (p.revents & events) return 1;
            return -EIO;  // hang-up or error without data
        }
    }

    int FileDescriptor = -1;
    bool HasModemLines = true;
    bool Pty = false;
    termios2 Saved{};
    int SavedLines = 0;
    bool HaveSavedLines = false;
};

}  // namespace

std::unique_ptr<TSerialDevice> CreateTermiosDevice() { return std::make_unique<TTermiosDevice>(); }
