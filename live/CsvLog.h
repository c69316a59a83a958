// The live-data log file: a header of columns with their units, then one line per polling
// cycle, time in seconds first and the local date and time of the line last. Comma-separated
// with quoting where a cell needs it, "." as decimal separator, UTF-8 text, each line flushed
// as soon as it is written.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/Common.h"

// One cell of a line: a number (written in full) or a text; neither leaves the cell empty.
struct TCsvCell {
    std::optional<double> Number;
    std::string Text;  // Latin-1
    // The decimals the row's scaling gives its values (x * 0.01: 2), -1 when it has no
    // such bound (a division): the number is written at that precision.
    int Decimals = -1;
};

// The heading of the last column: each line's local date and time.
inline constexpr char kCsvClockColumn[] = "date_time";

// The column heading "<name> [<unit>]" (no brackets without a unit), in Latin-1.
std::string CsvColumnName(const std::string& name, const std::string& unit);
// One field, quoted when it holds a comma, a quote, a line break or edge blanks.
std::string CsvQuote(const std::string& utf8);
// A number in full: the shortest text that reads back as the same 32-bit float value.
// With decimals (0 to 9), a value within single-precision noise of a number of that many
// decimals is that number: 0.08 computed in single precision times 174 is 13.92, not
// 13.920001.
std::string CsvNumber(double value, int decimals = -1);
// Seconds with three decimals.
std::string CsvTime(double seconds);
// Local date and time with milliseconds: "2024-05-01 14:03:07.250".
std::string CsvClock(std::chrono::system_clock::time_point at);

class TCsvWriter {
public:
    using TWallClock = std::chrono::system_clock;
    // Creates (or empties) the file and writes the header; throws EOrlavexError naming
    // the file when it cannot. columns: the names after time_s, Latin-1.
    TCsvWriter(const std::string& path, const std::vector<std::string>& columns);
    ~TCsvWriter();
    TCsvWriter(const TCsvWriter&) = delete;
    TCsvWriter& operator=(const TCsvWriter&) = delete;
    // Writes to an open stream (stdout) instead of a file; the stream is not closed.
    TCsvWriter(std::FILE* stream, const std::string& name, const std::vector<std::string>& columns);

    // The wall-clock time of the caller's time 0. The first one is the recording's start
    // (time_s 0); a later one (polling started again into the same file) makes the
    // caller's times count on from the recording's start, so time_s never goes back.
    void SetTimeZero(TWallClock::time_point zero);
    // One line; throws EOrlavexError when the line could not be written whole.
    void WriteLine(double seconds, const std::vector<TCsvCell>& cells);
    const std::string& Path() const { return PathName; }
    const std::vector<std::string>& Columns() const { return ColumnList; }
    int64_t Lines() const { return LineCount; }  // data lines, the header not counted

private:
    void Header();
    void Put(const std::string& line);
    std::string PathName;
    std::vector<std::string> ColumnList;
    std::FILE* File = nullptr;
    bool Owned = false;
    int64_t LineCount = 0;
    std::optional<TWallClock::time_point> RecordStart;
    double Offset = 0;    // added to the caller's seconds
    double LastTime = 0;  // of the last line written
};
