#include "line/LogFiles.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

std::string KeptLogName(const std::string& path, int n) {
    const fs::path p(path);
    fs::path kept = p.parent_path() / p.stem();
    kept += "." + std::to_string(n);
    kept += p.extension();
    return kept.string();
}

bool KeepPreviousLog(const std::string& path, int kept) {
    std::error_code ec;
    if (!fs::exists(path, ec) || fs::file_size(path, ec) == 0 || ec) return true;
    bool ok = true;
    fs::remove(KeptLogName(path, kept), ec);
    for (int n = kept - 1; n >= 1; --n) {
        const std::string from = KeptLogName(path, n);
        if (!fs::exists(from, ec)) continue;
        fs::rename(from, KeptLogName(path, n + 1), ec);
        if (ec) ok = false;
    }
    fs::rename(path, KeptLogName(path, 1), ec);
    return ok && !ec;
}

std::string LogDateTime() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}
