// The live-data log file: a header of columns with their units, then one line per polling
// cycle, time in seconds first. Comma-separated with quoting where a cell needs it, "." as
// decimal separator, UTF-8 text, each line flushed as soon as it is written.
#pragma once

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
};

// The column heading "<name> [<unit>]" (no brackets without a unit), in Latin-1.
std::string CsvColumnName(const std::string& name, const std::string& unit);
// One field, quoted when it holds a comma, a quote, a line break or edge blanks.
std::string CsvQuote(const std::string& utf8);
// A number in full: the shortest text that reads back as the same 32-bit float value.
std::string CsvNumber(double value);
// Seconds with three decimals.
std::string CsvTime(double seconds);

class TCsvWriter {
public:
    // Creates (or empties) the file and writes the header; throws EOrlavexError naming
    // the file when it cannot. columns: the names after time_s, Latin-1.
    TCsvWriter(const std::string& path, const std::vector<std::string>& columns);
    ~TCsvWriter();
    TCsvWriter(const TCsvWriter&) = delete;
    TCsvWriter& operator=(const TCsvWriter&) = delete;
    // Writes to an open stream (stdout) instead of a file; the stream is not closed.
    TCsvWriter(std::FILE* stream, const std::string& name, const std::vector<std::string>& columns);

    // One line; throws EOrlavexError when the line could not be written whole.
    void WriteLine(double seconds, const std::vector<TCsvCell>& cells);
    const std::string& Path() const { return PathName; }
    int64_t Lines() const { return LineCount; }  // data lines, the header not counted

private:
    void Put(const std::string& line);
    std::string PathName;
    std::FILE* File = nullptr;
    bool Owned = false;
    int64_t LineCount = 0;
};
