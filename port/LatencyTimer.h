// The latency timer of USB serial adapters: how long the adapter holds received bytes
// before it sends them to the computer (16 ms by default on many chips). At 1 ms the
// tester sees the ECU's bytes when they arrive, which the handshake's timing needs.
#pragma once

#include <string>

struct TLatencyTimer {
    enum TState { None, AlreadyLow, Lowered, NotWritable } State = None;
    int BeforeMs = -1;  // the value found; -1 when there is none
    std::string Text;   // the memo line; empty when the device has no timer
};

// Reads the timer of the tty behind devicePath (a /dev name or a link to one) under
// sysRoot; above 1 ms, sets it to 1 ms when it may.
TLatencyTimer LowerLatencyTimer(const std::string& devicePath, const std::string& sysRoot = "/sys");
