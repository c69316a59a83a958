// A port whose device went away while it was open (an adapter pulled out, a simulator on a
// pseudo-terminal ended): the session lets go of the dead device, so that the same device
// plugged in again is free to open, waits until it is there again under the same name
// (its /dev/serial/by-id name when it has one, which udev makes once the device is set
// up; else its path), and opens it again with the rate, DTR and echo it had. Never blocks:
// the front end's loop asks again and again. Qt-free.
#pragma once

#include <cstdint>
#include <string>

class TTesterSession;

class TPortReturn {
public:
    explicit TPortReturn(TTesterSession& session);

    // Notes the open port's name, the name to wait for and its settings; call while it works.
    void Remember();
    // A device path was remembered: it can go and come back (not so for sim).
    bool Watched() const { return !DevicePath.empty(); }
    // The remembered device is gone now: its open descriptor no longer answers, its name
    // leads to another device, or nothing is under its name.
    bool Gone() const;
    // The name waited for: the by-id name, else the device path.
    const std::string& WaitName() const { return ById.empty() ? DevicePath : ById; }

    // Closes the port on the dead device once the worker is parked; true when it is closed.
    bool Release();
    // Opens the port again when the device is back with the remembered settings; true when
    // the port is open (also when the operator opened it). failure: why an open failed.
    bool TryReopen(std::string& failure);

private:
    TTesterSession& Session;
    std::string DevicePath;  // empty: nothing to watch
    std::string ById;
    std::string OpenedNode;  // the node the wait name led to when the port was opened
    int32_t BaudRate = 0;
    bool Dtr = false;
    bool Echo = true;
};

// The /dev/serial/by-id name of a device path, or empty (none, or udev not reachable).
std::string StableNameOf(const std::string& devicePath);
