#include "live/CsvLog.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/Latin1.h"

std::string CsvColumnName(const std::string& name, const std::string& unit) {
    return unit.empty() ? name : name + " [" + unit + "]";
}

std::string CsvQuote(const std::string& utf8) {
    const bool needs = utf8.find_first_of(",\"\r\n") != std::string::npos ||
                       (!utf8.empty() && (utf8.front() == ' ' || utf8.back() == ' '));
    if (!needs) return utf8;
    std::string out = "\"";
    for (char c : utf8) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string CsvNumber(double value) {
    char buffer[64];
    // The values are 32-bit floats widened; the float's shortest form is its full value.
    const float f = static_cast<float>(value);
    auto result = static_cast<double>(f) == value ? std::to_chars(buffer, buffer + sizeof buffer, f)
                                                  : std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string CsvTime(double seconds) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed, 3);
    return std::string(buffer, result.ptr);
}

TCsvWriter::TCsvWriter(const std::string& path, const std::vector<std::string>& columns) : PathName(path) {
    File = std::fopen(path.c_str(), "wb");
    if (File == nullptr) throw EOrlavexError("cannot write " + path + ": " + std::strerror(errno));
    Owned = true;
    std::string header = "time_s";
    for (const std::string& c : columns) header += "," + CsvQuote(Latin1ToUtf8(c));
    Put(header);
}

TCsvWriter::TCsvWriter(std::FILE* stream, const std::string& name, const std::vector<std::string>& columns)
    : PathName(name), File(stream) {
    std::string header = "time_s";
    for (const std::string& c : columns) header += "," + CsvQuote(Latin1ToUtf8(c));
    Put(header);
}

TCsvWriter::~TCsvWriter() {
    if (Owned && File != nullptr) std::fclose(File);
}

void TCsvWriter::Put(const std::string& line) {
    const std::string text = line + "\r\n";
    // Each line reaches the file at once: nothing shown is lost if the program is killed.
    if (std::fwrite(text.data(), 1, text.size(), File) != text.size() || std::fflush(File) != 0) {
        throw EOrlavexError("cannot write " + PathName + ": " + std::strerror(errno));
    }
}

void TCsvWriter::WriteLine(double seconds, const std::vector<TCsvCell>& cells) {
    std::string line = CsvTime(seconds);
    for (const TCsvCell& cell : cells) {
        line += ',';
        if (cell.Number) line += CsvNumber(*cell.Number);
        else line += CsvQuote(Latin1ToUtf8(cell.Text));
    }
    Put(line);
    ++LineCount;
}
