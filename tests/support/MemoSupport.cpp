/*
 * Searches the recorded lines under the mutex. Index returns the first exact match at or after
 * from, treating a negative from as 0, and -1 if there is none.
 */
#include "tests/support/MemoSupport.h"

#include <algorithm>

int TRecordingMemo::Index(const std::string& text, int from) const {
    std::lock_guard<std::mutex> lock(Mutex);
    for (size_t k = static_cast<size_t>(std::max(from, 0)); k < Recorded.size(); ++k) {
        if (Recorded[k] == text) return static_cast<int>(k);
    }
    return -1;
}

int TRecordingMemo::Count(const std::string& text) const {
    std::lock_guard<std::mutex> lock(Mutex);
    return static_cast<int>(std::count(Recorded.begin(), Recorded.end(), text));
}
