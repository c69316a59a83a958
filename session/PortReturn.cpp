#include "session/PortReturn.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <exception>

#include "port/SerialPorts.h"
#include "session/TesterSession.h"

namespace {

const char kById[] = "/dev/serial/by-id/";

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;  // follows a link: a dangling one is gone
}

std::string RealPath(const std::string& path) {
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : std::string();
}

}  // namespace

std::string StableNameOf(const std::string& devicePath) {
    if (devicePath.rfind(kById, 0) == 0) return devicePath;
    const std::string real = RealPath(devicePath);
    if (real.empty()) return {};
    for (const TPortInfo& port : FindSerialPorts())
        if (!port.ById.empty() && RealPath(port.DevNode) == real) return port.ById;
    return {};
}

TPortReturn::TPortReturn(TTesterSession& session) : Session(session) {}

void TPortReturn::Remember() {
    DevicePath.clear();
    ById.clear();
    if (!Session.Port().IsOpen()) return;
    const std::string path = DevicePathForPortName(Session.Port().PortName());
    if (path.empty() || path[0] != '/') return;
    DevicePath = path;
    ById = StableNameOf(path);
    BaudRate = Session.Port().Settings().BaudRate;
    Dtr = Session.Port().Settings().Dtr;
    Echo = Session.Thread().GetEchoAfterSend();
}

bool TPortReturn::Gone() const { return Watched() && !Exists(DevicePath) && (ById.empty() || !Exists(ById)); }

bool TPortReturn::Release() {
    if (!Session.Port().IsOpen()) return true;
    if (!Session.Thread().IsSuspended()) return false;
    try {
        Session.Close();
    } catch (const std::exception&) {
        // A device that is gone cannot be restored; the port lets go of it all the same.
    }
    return !Session.Port().IsOpen();
}

bool TPortReturn::TryReopen(std::string& failure) {
    failure.clear();
    if (Session.Port().IsOpen()) return true;
    if (!Watched() || !Exists(WaitName())) return false;
    try {
        Session.Open(WaitName(), Dtr);
        Session.Port().SetBaudRate(BaudRate);
        Session.Thread().SetEchoAfterSend(Echo);
        // The device may have come back under another path (ttyUSB1): watch that one now.
        DevicePath = DevicePathForPortName(Session.Port().PortName());
        return true;
    } catch (const std::exception& e) {
        failure = e.what();
        // Half set up: closed again, so the next try starts clean.
        if (Session.Port().IsOpen() && Session.Thread().IsSuspended()) {
            try {
                Session.Close();
            } catch (const std::exception&) {
            }
        }
        return false;
    }
}
