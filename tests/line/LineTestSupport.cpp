#include "tests/line/LineTestSupport.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

TPtyPeer::TPtyPeer() {
    Master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (Master < 0 || ::grantpt(Master) != 0 || ::unlockpt(Master) != 0) throw std::runtime_error("no pty");
    char name[128];
    if (::ptsname_r(Master, name, sizeof name) != 0) throw std::runtime_error("no pty name");
    Slave = name;
    ::fcntl(Master, F_SETFL, ::fcntl(Master, F_GETFL) | O_NONBLOCK);
}

TPtyPeer::~TPtyPeer() {
    StopServing();
    ::close(Master);
}

void TPtyPeer::Write(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(Master, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return;
        } else {
            pollfd p{Master, POLLOUT, 0};
            ::poll(&p, 1, 10);
        }
    }
}

std::vector<uint8_t> TPtyPeer::Read(size_t max, int timeoutMs) {
    std::vector<uint8_t> got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.size() < max) {
        uint8_t buffer[256];
        ssize_t n = ::read(Master, buffer, std::min(sizeof buffer, max - got.size()));
        if (n > 0) {
            got.insert(got.end(), buffer, buffer + n);
            continue;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{Master, POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 10)));
    }
    return got;
}

void TPtyPeer::Serve(std::function<std::vector<uint8_t>(uint8_t)> respond) {
    StopServing();
    Serving = true;
    Server = std::thread([this, respond] {
        while (Serving) {
            pollfd p{Master, POLLIN, 0};
            if (::poll(&p, 1, 5) <= 0) continue;
            uint8_t buffer[256];
            ssize_t n = ::read(Master, buffer, sizeof buffer);
            for (ssize_t i = 0; i < n; ++i) {
                {
                    std::lock_guard<std::mutex> lock(SeenMutex);
                    SeenBytes.push_back(buffer[i]);
                }
                std::vector<uint8_t> answer = respond(buffer[i]);
                if (!answer.empty()) Write(answer);
            }
        }
    });
}

void TPtyPeer::StopServing() {
    Serving = false;
    if (Server.joinable()) Server.join();
}

std::vector<uint8_t> TPtyPeer::Seen() {
    std::lock_guard<std::mutex> lock(SeenMutex);
    return SeenBytes;
}

bool ReadTtyState(const std::string& path, TTtyState& state) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    termios2 t{};
    bool ok = ::ioctl(fd, TCGETS2, &t) == 0;
    ::close(fd);
    if (!ok) return false;
    state.OutputSpeed = t.c_ospeed;
    state.Canonical = (t.c_lflag & ICANON) != 0;
    state.Raw = !(t.c_lflag & (ICANON | ECHO | ISIG)) && !(t.c_oflag & OPOST) && (t.c_cflag & CSIZE) == CS8;
    return true;
}

bool MakeTtyCooked(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    termios2 t{};
    bool ok = ::ioctl(fd, TCGETS2, &t) == 0;
    if (ok) {
        t.c_lflag |= ICANON | ECHO | ISIG;
        t.c_oflag |= OPOST;
        t.c_cflag &= ~static_cast<tcflag_t>(CBAUD);
        t.c_cflag |= BOTHER;
        t.c_ispeed = t.c_ospeed = 9600;
        ok = ::ioctl(fd, TCSETS2, &t) == 0;
    }
    ::close(fd);
    return ok;
}

std::string TempPath(const std::string& name) {
    static const TScratchFolder folder("orlavex-line");
    return folder.File(name);
}
