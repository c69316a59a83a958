// What a recording's file is called: a name suggested from the date, the time and the
// ECU's identification, and the ".csv" a typed name is given when it lacks it.
#pragma once

#include <chrono>
#include <string>

// "2024-05-01_14-03-07_ORX0520001.csv" (local time); the identification (Latin-1) is
// cut to letters, digits, "-" and "." with "_" between words, and left out when empty.
std::string SuggestedCsvName(const std::string& identification, std::chrono::system_clock::time_point at);

// The path with ".csv" added unless it already ends in ".csv" (any case): a name typed
// without it is still found by a dialog that shows CSV files.
std::string WithCsvSuffix(const std::string& path);
