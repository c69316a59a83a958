#include "session/PortReturn.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>

#include "port/PortErrors.h"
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
    OpenedNode = RealPath(WaitName());
}

bool TPortReturn::Gone() const {
    if (!Watched()) return false;
    // The path alone cannot tell: a pulled device's node may stay a moment, and a new
    // pseudo-terminal may take its number; the open descriptor knows.
    if (Session.Port().DeviceGone()) return true;
    // The name leads to another device now (udev's link moved to the one plugged in).
    if (Session.Port().IsOpen() && !OpenedNode.empty() && RealPath(WaitName()) != OpenedNode) return true;
    return !Exists(DevicePath) && (ById.empty() || !Exists(ById));
}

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
        // The node of the device that went away may still be there: back only once the
        // device answers its settings.
        if (Session.Port().DeviceGone()) throw ECommError(ceGetState, EIO, WaitName());
        Session.Thread().SetEchoAfterSend(Echo);
        // The device may have come back under another path (ttyUSB1): watch that one now.
        DevicePath = DevicePathForPortName(Session.Port().PortName());
        OpenedNode = RealPath(WaitName());
        return true;
    } catch (const std::exception& e) {
        // Still gone: that is what is waited for, not a failure to report.
        const auto* port = dynamic_cast<const ECommError*>(&e);
        const int err = port ? static_cast<int>(port->SystemError) : 0;
        if (!port || !(IsDeviceGoneError(err) || err == ENOENT)) failure = e.what();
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
