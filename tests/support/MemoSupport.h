// The operator's memo as the tests see it: every line kept, safe to read while the
// worker's lines arrive.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/Common.h"

class TRecordingMemo : public TDebugMemo {
public:
    void Append(const std::string& line) override {
        std::lock_guard<std::mutex> lock(Mutex);
        Recorded.push_back(line);
    }
    // A copy of the lines so far.
    std::vector<std::string> Lines() const {
        std::lock_guard<std::mutex> lock(Mutex);
        return Recorded;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(Mutex);
        Recorded.clear();
    }
    size_t Size() const {
        std::lock_guard<std::mutex> lock(Mutex);
        return Recorded.size();
    }
    // The index of the first line equal to text at or after from; -1 when absent.
    int Index(const std::string& text, int from = 0) const;
    bool Has(const std::string& text) const { return Index(text) >= 0; }
    int Count(const std::string& text) const;

private:
    mutable std::mutex Mutex;
    std::vector<std::string> Recorded;
};
