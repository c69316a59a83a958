// Reading back a live-data log written by TCsvWriter: its columns, each line's time and
// fields, the value of every column at a time, and a thinned copy of a column for a plot.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/Common.h"

// One column of a log: its heading split into name and unit, and one field per line.
struct TCsvColumn {
    std::string Heading;  // UTF-8, as in the file
    std::string Name;     // the heading without " [unit]"
    std::string Unit;
    std::vector<std::string> Texts;              // per line, as written
    std::vector<std::optional<double>> Numbers;  // per line; empty or not a number: none
    bool Numeric = false;  // every non-empty field is a number, and there is at least one
};

struct TCsvLogData {
    std::vector<double> Times;  // seconds, per line, never decreasing
    std::vector<TCsvColumn> Columns;
    // Each line's local date and time (the last column, date_time), when the log has them.
    std::vector<std::string> Clock;
    // The recording's start: the date and time of time_s 0 ("" in a log without them).
    std::string StartClock;
    // Times of the lines whose every field is empty: where an outage began (a plot breaks there).
    std::vector<double> Outages;

    // The line shown at time t: the last at or before t; none before the first line.
    std::optional<size_t> LineAt(double t) const;
    double Start() const { return Times.empty() ? 0 : Times.front(); }
    double End() const { return Times.empty() ? 0 : Times.back(); }
};

// The fields of one record; a quoted field may hold commas, quotes ("") and line breaks.
// Returns false when the text ends inside a quote.
bool SplitCsvRecord(const std::string& text, size_t& pos, std::vector<std::string>& fields);

// A log grows about 100 bytes a cycle; a day of polling at 10 cycles a second stays under this.
inline constexpr uint64_t MaxCsvLogBytes = 256ull * 1024 * 1024;

// Reads a log; throws EOrlavexError naming the file and the line when it is no such log,
// and naming the file when it is missing, a folder or larger than MaxCsvLogBytes.
TCsvLogData ReadCsvLog(const std::string& path);
// The same from text already read (name: for the messages).
TCsvLogData ParseCsvLog(const std::string& text, const std::string& name);

// Points of a column between t0 and t1 for a plot of at most about 2 x buckets points: in
// each of buckets equal slices of time its lowest and highest value, in time order, so
// peaks stay visible however long the log is. Lines without a number are left out; at
// each of breaks (rising times, the log's Outages) a point whose value is NaN breaks the line.
std::vector<std::pair<double, double>> DecimateColumn(const std::vector<double>& times,
                                                      const std::vector<std::optional<double>>& values, double t0,
                                                      double t1, size_t buckets,
                                                      const std::vector<double>& breaks = {});
