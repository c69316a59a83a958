// Test doubles for the serial line: a pseudo-terminal whose master end plays the
// K-line and the ECU, and a scriptable device that records what the port asks of it.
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

// A device whose every step can be told to fail; it records the calls.
class TFakeDevice : public TSerialDevice {
public:
    struct TJournal {
        std::mutex Mutex;
        std::vector<std::string> Calls;
        std::vector<TLineSettings> Applied;
        std::vector<std::pair<int32_t, TSteadyClock::time_point>> Escapes;
        std::map<std::string, int> FailWith;  // step name -> errno
        std::string OpenedName;
        int Closes = 0;
    };
    explicit TFakeDevice(std::shared_ptr<TJournal> journal) : J(std::move(journal)) {}

    int Open(const std::string& name) override {
        std::lock_guard<std::mutex> lock(J->Mutex);
        J->OpenedName = name;
        return Step("Open");
    }
    int SaveSettings() override { std::lock_guard<std::mutex> l(J->Mutex); return Step("SaveSettings"); }
    int ApplySettings(const TLineSettings& s) override {
        std::lock_guard<std::mutex> lock(J->Mutex);
        int err = Step("ApplySettings");
        if (!err) J->Applied.push_back(s);
        return err;
    }
    int RestoreSettings() override { std::lock_guard<std::mutex> l(J->Mutex); return Step("RestoreSettings"); }
    int Close() override {
        std::lock_guard<std::mutex> lock(J->Mutex);
        ++J->Closes;
        return Step("Close");
    }
    int Purge() override { std::lock_guard<std::mutex> l(J->Mutex); return Step("Purge"); }
    int Flush() override { std::lock_guard<std::mutex> l(J->Mutex); return Step("Flush"); }
    int Escape(int32_t code) override {
        std::lock_guard<std::mutex> lock(J->Mutex);
        int err = Step("Escape");
        if (!err) J->Escapes.emplace_back(code, TSteadyClock::now());
        return err;
    }
    long ReadSome(uint8_t*, size_t) override { return 0; }
    long WriteSome(const uint8_t*, size_t n) override { return static_cast<long>(n); }
    int WaitReadable(TSteadyClock::time_point deadline) override {
        // Nothing ever arrives.
        std::this_thread::sleep_until(std::min(deadline, TSteadyClock::now() + std::chrono::milliseconds(20)));
        return 0;
    }
    int WaitWritable(TSteadyClock::time_point) override { return 1; }

private:
    int Step(const std::string& name) {
        J->Calls.push_back(name);
        auto it = J->FailWith.find(name);
        return it == J->FailWith.end() ? 0 : it->second;
    }
    std::shared_ptr<TJournal> J;
};

inline TSerialDeviceFactory FakeFactory(std::shared_ptr<TFakeDevice::TJournal> journal) {
    return [journal](const std::string&) { return std::make_unique<TFakeDevice>(journal); };
}

// Reads a whole text file.
std::string ReadFileText(const std::string& path);
// A fresh file name in the test's temporary folder.
std::string TempPath(const std::string& name);

// The operator's memo as the tests see it.
class TRecordingMemo : public TDebugMemo {
public:
    void Append(const std::string& line) override {
        std::lock_guard<std::mutex> lock(Mutex);
        Lines.push_back(line);
    }
    std::vector<std::string> Snapshot() {
        std::lock_guard<std::mutex> lock(Mutex);
        return Lines;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(Mutex);
        Lines.clear();
    }
    bool Has(const std::string& line) {
        auto lines = Snapshot();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

private:
    std::mutex Mutex;
    std::vector<std::string> Lines;
};

// The lines of a text file, without their line feeds.
std::vector<std::string> FileLines(const std::string& path);
