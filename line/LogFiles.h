// Keeping earlier logs: the current log is renamed to NAME.1.log, the one before that to
// NAME.2.log and so on, and the oldest beyond the kept count is removed.
#pragma once

#include <cstdint>
#include <string>

// How many earlier logs stay beside the current one.
inline constexpr int kKeptLogs = 10;
// The size at which a log is closed and a new one begun, so hours of polling never fill a disk.
inline constexpr uint64_t kLogSizeLimit = 16u * 1024u * 1024u;

// "dir/Iso9141.log", 3 -> "dir/Iso9141.3.log"; a name without extension gets ".3".
std::string KeptLogName(const std::string& path, int n);
// Moves path to KeptLogName(path, 1) and each older one a place up; an empty or missing
// current log is left as it is. Returns false when a rename failed.
bool KeepPreviousLog(const std::string& path, int kept = kKeptLogs);
// Date and time of day for a log's first line: "2026-12-17 01:23:45".
std::string LogDateTime();
