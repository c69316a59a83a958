#include "port/LatencyTimer.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "base/Common.h"
#include "base/FileRead.h"

namespace {

std::string KernelName(const std::string& devicePath) {
    char buffer[PATH_MAX];
    const std::string real = ::realpath(devicePath.c_str(), buffer) != nullptr ? std::string(buffer) : devicePath;
    const size_t slash = real.find_last_of('/');
    return slash == std::string::npos ? real : real.substr(slash + 1);
}

// The number a kernel file starts with, -1 when it holds none (or is larger than a page).
int NumberInFile(const std::string& file) {
    std::string text;
    try {
        text = ReadBoundedFile(file, 4096, "cannot read");
    } catch (const EOrlavexError&) {
        return -1;
    }
    const char* at = text.data();
    const char* end = at + text.size();
    while (at < end && (*at == ' ' || *at == '\n' || *at == '\t')) ++at;
    int value = -1;
    if (std::from_chars(at, end, value).ec != std::errc()) return -1;
    return value;
}

}  // namespace

TLatencyTimer LowerLatencyTimer(const std::string& devicePath, const std::string& sysRoot) {
    TLatencyTimer result;
    const std::string name = KernelName(devicePath);
    if (name.empty()) return result;
    const std::string file = sysRoot + "/class/tty/" + name + "/device/latency_timer";
    const int ms = NumberInFile(file);
    if (ms < 0) return result;
    result.BeforeMs = ms;
    const std::string of = "Latency timer of " + name;
    if (ms <= 1) {
        result.State = TLatencyTimer::AlreadyLow;
        result.Text = of + ": " + std::to_string(ms) + " ms";
        return result;
    }
    std::ofstream out(file);
    out << "1\n";
    out.flush();
    const int err = errno;
    const int now = NumberInFile(file);
    if (out && now >= 0 && now <= 1) {
        result.State = TLatencyTimer::Lowered;
        result.Text = of + " set from " + std::to_string(ms) + " ms to 1 ms";
        return result;
    }
    result.State = TLatencyTimer::NotWritable;
    result.Text = of + " is " + std::to_string(ms) + " ms and cannot be changed" +
                  (err != 0 && !out ? std::string(" (") + std::strerror(err) + ")" : std::string()) +
                  ": the ECU's bytes arrive up to " + std::to_string(ms) +
                  " ms late; install the udev rule 60-orlavex.rules, or run: echo 1 | sudo tee " + file;
    return result;
}
