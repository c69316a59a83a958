#include "live/CsvLog.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>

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

std::string CsvNumber(double value, int decimals) {
    char buffer[64];
    if (decimals >= 0 && decimals <= 9 && std::isfinite(value)) {
        const double scale = std::pow(10.0, decimals);
        double rounded = std::round(value * scale) / scale;
        // Single-precision constants and products are off by a few units in the float's
        // last place; more than that is no noise, and the value stays as it is.
        const double noise = 8 * std::fabs(value) * std::numeric_limits<float>::epsilon();
        if (std::isfinite(rounded) && std::fabs(rounded - value) <= noise) {
            if (rounded == 0) rounded = 0;  // no "-0"
            auto result = std::to_chars(buffer, buffer + sizeof buffer, rounded, std::chars_format::fixed);
            return std::string(buffer, result.ptr);
        }
    }
    const float f = static_cast<float>(value);
    if (static_cast<double>(f) != value) {
        auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
        return std::string(buffer, result.ptr);
    }
    // The values are 32-bit floats widened; the float's shortest form is its full value,
    // unless the value is a short binary fraction (x / 256 of 257 is 1.00390625, whose
    // float text 1.0039062 would read back as another number), which is written exactly.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, f);
    const std::string shortest(buffer, result.ptr);
    double back = 0;
    std::from_chars(shortest.data(), shortest.data() + shortest.size(), back);
    if (back == value) return shortest;
    result = std::to_chars(buffer, buffer + sizeof buffer, value);
    const std::string exact(buffer, result.ptr);
    int digits = 0;
    bool leading = true;
    for (char c : exact) {
        if (c == 'e') break;
        if (c < '0' || c > '9') continue;
        if (c != '0') leading = false;
        if (!leading) ++digits;
    }
    return digits <= 12 ? exact : shortest;
}

std::string CsvTime(double seconds) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed, 3);
    return std::string(buffer, result.ptr);
}

std::string CsvClock(std::chrono::system_clock::time_point at) {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(at.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    const int milli = static_cast<int>(ms - static_cast<int64_t>(seconds) * 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[40];
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    char tail[8];
    std::snprintf(tail, sizeof tail, ".%03d", milli);
    return std::string(text, n) + tail;
}

TCsvWriter::TCsvWriter(const std::string& path, const std::vector<std::string>& columns)
    : PathName(path), ColumnList(columns) {
    File = std::fopen(path.c_str(), "wb");
    if (File == nullptr) throw EOrlavexError("cannot write " + path + ": " + std::strerror(errno));
    Owned = true;
    Header();
}

TCsvWriter::TCsvWriter(std::FILE* stream, const std::string& name, const std::vector<std::string>& columns)
    : PathName(name), ColumnList(columns), File(stream) {
    Header();
}

TCsvWriter::~TCsvWriter() {
    if (Owned && File != nullptr) std::fclose(File);
}

void TCsvWriter::Header() {
    std::string header = "time_s";
    for (const std::string& c : ColumnList) header += "," + CsvQuote(Latin1ToUtf8(c));
    header += ",";
    header += kCsvClockColumn;
    Put(header);
}

void TCsvWriter::Put(const std::string& line) {
    const std::string text = line + "\r\n";
    // Each line reaches the file at once: nothing shown is lost if the program is killed.
    if (std::fwrite(text.data(), 1, text.size(), File) != text.size() || std::fflush(File) != 0) {
        throw EOrlavexError("cannot write " + PathName + ": " + std::strerror(errno));
    }
}

void TCsvWriter::SetTimeZero(TWallClock::time_point zero) {
    if (!RecordStart) {
        RecordStart = zero;
        Offset = 0;
        return;
    }
    Offset = std::chrono::duration<double>(zero - *RecordStart).count();
}

void TCsvWriter::WriteLine(double seconds, const std::vector<TCsvCell>& cells) {
    if (!RecordStart) SetTimeZero(TWallClock::now() - std::chrono::duration_cast<TWallClock::duration>(
                                                          std::chrono::duration<double>(seconds)));
    // A clock set back between two runs must not make the time go back in the file.
    const double t = std::max(seconds + Offset, LastTime);
    std::string line = CsvTime(t);
    for (const TCsvCell& cell : cells) {
        line += ',';
        if (cell.Number) line += CsvNumber(*cell.Number, cell.Decimals);
        else line += CsvQuote(Latin1ToUtf8(cell.Text));
    }
    line += ',';
    line += CsvClock(*RecordStart + std::chrono::duration_cast<TWallClock::duration>(std::chrono::duration<double>(t)));
    Put(line);
    LastTime = t;
    ++LineCount;
}
