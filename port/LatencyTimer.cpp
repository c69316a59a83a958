#include "port/LatencyTimer.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <cerrno>

namespace {

std::string KernelName(const std::string& devicePath) {
    char buffer[PATH_MAX];
    const std::string real = ::realpath(devicePath.c_str(), buffer) != nullptr ? std::string(buffer) : devicePath;
    const size_t slash = real.find_last_of('/');
    return slash == std::string::npos ? real : real.substr(slash + 1);
}

}  // namespace

TLatencyTimer LowerLatencyTimer(const std::string& devicePath, const std::string& sysRoot) {
    TLatencyTimer result;
    const std::string name = KernelName(devicePath);
    if (name.empty()) return result;
    const std::string file = sysRoot + "/class/tty/" + name + "/device/latency_timer";
    std::ifstream in(file);
    int ms = -1;
    if (!(in >> ms) || ms < 0) return result;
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
    int now = -1;
    std::ifstream again(file);
    if (out && again >> now && now <= 1) {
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
