// A serial device for tests that need no line: every step can be told to fail, and
// the calls are recorded.
#pragma once

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/Common.h"
#include "port/Serialcomm.h"

// A device whose every step can be told to fail; it records the calls.
class TFakeDevice : public TSerialDevice {
public:
    // Shared through shared_ptr by every device FakeFactory makes, so a test can read it after
    // those devices are gone. Every device method holds Mutex while it changes the journal.
    // FailWith maps a step name to the value that step returns.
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
    // Like every other step it is journalled by Step, under the lock.
    int SaveSettings() override { std::lock_guard<std::mutex> l(J->Mutex); return Step("SaveSettings"); }
    int ApplySettings(const TLineSettings& s) override {
        std::lock_guard<std::mutex> lock(J->Mutex);
        int err = Step("ApplySettings");
        // Only settings that were applied are kept, but the call is journalled in both cases.
        if (!err) J->Applied.push_back(s);
        return err;
    }
    int RestoreSettings() override { std::lock_guard<std::mutex> l(J->Mutex); return Step("RestoreSettings"); }
    int Close() override {
        std::lock_guard<std::mutex> lock(J->Mutex);
        // Counted even when Close is told to fail.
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
    // Reads never return data, and writes accept every byte offered.
    long ReadSome(uint8_t*, size_t) override { return 0; }
    long WriteSome(const uint8_t*, size_t n) override { return static_cast<long>(n); }
    int WaitReadable(TSteadyClock::time_point deadline) override {
        // Nothing ever arrives.
        std::this_thread::sleep_until(std::min(deadline, TSteadyClock::now() + std::chrono::milliseconds(20)));
        return 0;
    }
    int WaitWritable(TSteadyClock::time_point) override { return 1; }

private:
    // Callers hold the mutex. A step is recorded before its failure is looked up, so failed steps
    // appear in Calls.
    int Step(const std::string& name) {
        J->Calls.push_back(name);
        auto it = J->FailWith.find(name);
        return it == J->FailWith.end() ? 0 : it->second;
    }
    std::shared_ptr<TJournal> J;
};

inline TSerialDeviceFactory FakeFactory(std::shared_ptr<TFakeDevice::TJournal> journal) {
    // The name is ignored here; Open records the name it is given.
    return [journal](const std::string&) { return std::make_unique<TFakeDevice>(journal); };
}
