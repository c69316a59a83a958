// Test doubles for the serial line: a pseudo-terminal whose master end plays the
// K-line and the ECU; the scriptable device and the memo are in tests/support.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/Common.h"
#include "port/Serialcomm.h"
#include "tests/support/DeviceSupport.h"
#include "tests/support/FileSupport.h"
#include "tests/support/MemoSupport.h"

class TPtyPeer {
public:
    TPtyPeer();
    ~TPtyPeer();
    TPtyPeer(const TPtyPeer&) = delete;
    TPtyPeer& operator=(const TPtyPeer&) = delete;

    const std::string& SlaveName() const { return Slave; }
    void Write(const std::vector<uint8_t>& bytes);
    // Bytes the port sent, until max bytes came or timeoutMs passed.
    std::vector<uint8_t> Read(size_t max, int timeoutMs);
    // Plays the line in a background thread: every byte the port sends is passed
    // to respond, whose result goes back to the port (echo and answers).
    void Serve(std::function<std::vector<uint8_t>(uint8_t)> respond);
    void StopServing();
    // Everything the served line has seen from the port.
    std::vector<uint8_t> Seen();

private:
    int Master = -1;
    std::string Slave;
    std::thread Server;
    std::atomic<bool> Serving{false};
    std::mutex SeenMutex;
    std::vector<uint8_t> SeenBytes;
};

// Line settings of a tty as another descriptor sees them (root may reopen an
// exclusive tty). False when the tty cannot be opened a second time.
struct TTtyState {
    uint32_t OutputSpeed = 0;
    bool Raw = false;       // no canonical mode, echo or output processing
    bool Canonical = false;
};
bool ReadTtyState(const std::string& path, TTtyState& state);
// Puts a tty into cooked mode at 9600 baud, as a port might be found.
bool MakeTtyCooked(const std::string& path);

// A fresh file name in the test program's scratch folder (removed at exit).
std::string TempPath(const std::string& name);
