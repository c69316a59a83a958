// Preloaded into orlavex-ecusim: notes when each byte written to the pseudo-terminal's
// master went out (CLOCK_MONOTONIC, the clock the tester's steady_clock reads), and
// writes the list at exit to the file named by ORLAVEX_PTY_TAP, one "ns byte" per line.
#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

struct TWrite {
    int64_t Ns;
    uint8_t Byte;
};

constexpr size_t Capacity = 1 << 21;
TWrite Writes[Capacity];
std::atomic<size_t> Used{0};
std::atomic<int> Master{-1};

using WriteFn = ssize_t (*)(int, const void*, size_t);
using OpenPtFn = int (*)(int);

WriteFn RealWrite() {
    static WriteFn fn = reinterpret_cast<WriteFn>(dlsym(RTLD_NEXT, "write"));
    return fn;
}

int64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

__attribute__((destructor)) void Dump() {
    const char* path = std::getenv("ORLAVEX_PTY_TAP");
    if (!path) return;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const size_t n = std::min(Used.load(), Capacity);
    char line[48];
    for (size_t i = 0; i < n; ++i) {
        char* p = std::to_chars(line, line + 32, Writes[i].Ns).ptr;
        *p++ = ' ';
        p = std::to_chars(p, p + 8, static_cast<int>(Writes[i].Byte)).ptr;
        *p++ = '\n';
        (void)!RealWrite()(fd, line, static_cast<size_t>(p - line));
    }
    ::close(fd);
}

}  // namespace

extern "C" int posix_openpt(int flags) {
    static OpenPtFn real = reinterpret_cast<OpenPtFn>(dlsym(RTLD_NEXT, "posix_openpt"));
    const int fd = real(flags);
    Master = fd;
    return fd;
}

extern "C" ssize_t write(int fd, const void* buf, size_t count) {
    const ssize_t r = RealWrite()(fd, buf, count);
    if (r > 0 && fd == Master.load()) {
        const int64_t now = NowNs();
        const auto* bytes = static_cast<const uint8_t*>(buf);
        for (ssize_t i = 0; i < r; ++i) {
            const size_t k = Used.fetch_add(1);
            if (k < Capacity) Writes[k] = {now, bytes[i]};
        }
    }
    return r;
}
