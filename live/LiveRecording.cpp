#include "live/LiveRecording.h"

#include <algorithm>
#include <ctime>

#include "line/Sequence.h"

std::string SuggestedCsvName(const std::string& identification, std::chrono::system_clock::time_point at) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[32];
    const size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &local);
    std::string id;
    bool gap = false;
    for (char c : identification) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!keep) {
            gap = !id.empty();
            continue;
        }
        if (gap) id += '_';
        gap = false;
        id += c;
        if (id.size() >= 40) break;
    }
    while (!id.empty() && id.back() == '.') id.pop_back();  // no "..csv"
    return std::string(stamp, n) + (id.empty() ? std::string() : "_" + id) + ".csv";
}

std::string WithCsvSuffix(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) return path;
    if (name.size() > 4) {
        std::string end = name.substr(name.size() - 4);
        for (char& c : end)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (end == ".csv") return path;
    }
    return path + ".csv";
}
