#include "live/CsvRead.h"

#include "live/CsvLog.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "base/FileRead.h"

namespace {

std::optional<double> ParseNumber(const std::string& s) {
    if (s.empty()) return std::nullopt;
    double v = 0;
    const char* end = s.data() + s.size();
    auto [ptr, ec] = std::from_chars(s.data(), end, v);
    if (ec != std::errc() || ptr != end || !std::isfinite(v)) return std::nullopt;
    return v;
}

void SplitHeading(TCsvColumn& c) {
    const std::string& h = c.Heading;
    const size_t open = h.rfind(" [");
    if (open != std::string::npos && !h.empty() && h.back() == ']') {
        c.Name = h.substr(0, open);
        c.Unit = h.substr(open + 2, h.size() - open - 3);
    } else {
        c.Name = h;
    }
}

// The date and time text of time_s 0, from a line's date and time and its time_s: the
// line's text when it is the first (time_s 0), else that text moved back by t.
std::string StartOf(const std::string& clock, double t) {
    std::tm tm{};
    int milli = 0;
    if (t <= 0 || std::sscanf(clock.c_str(), "%d-%d-%d %d:%d:%d.%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                              &tm.tm_min, &tm.tm_sec, &milli) != 7)
        return clock;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    tm.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&tm);
    if (seconds == static_cast<std::time_t>(-1)) return clock;
    const auto at = std::chrono::system_clock::from_time_t(seconds) + std::chrono::milliseconds(milli) -
                    std::chrono::milliseconds(std::llround(t * 1000));
    return CsvClock(at);
}

}  // namespace

bool SplitCsvRecord(const std::string& text, size_t& pos, std::vector<std::string>& fields) {
    fields.assign(1, std::string());
    bool quoted = false;
    while (pos < text.size()) {
        const char c = text[pos++];
        if (quoted) {
            if (c != '"') {
                fields.back() += c;
            } else if (pos < text.size() && text[pos] == '"') {
                fields.back() += '"';
                ++pos;
            } else {
                quoted = false;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else if (c == '\n') {
            return true;
        } else if (c == '\r') {
            if (pos < text.size() && text[pos] == '\n') ++pos;
            return true;
        } else {
            fields.back() += c;
        }
    }
    return !quoted;
}

std::optional<size_t> TCsvLogData::LineAt(double t) const {
    auto it = std::upper_bound(Times.begin(), Times.end(), t);
    if (it == Times.begin()) return std::nullopt;
    return static_cast<size_t>(it - Times.begin()) - 1;
}

TCsvLogData ParseCsvLog(const std::string& text, const std::string& name) {
    auto fail = [&](size_t line, const std::string& what) {
        throw EOrlavexError(name + ": line " + std::to_string(line) + ": " + what);
    };
    TCsvLogData log;
    size_t pos = 0;
    size_t line = 1;  // where the record being read begins
    std::vector<std::string> fields;
    if (text.empty()) throw EOrlavexError(name + ": the file is empty");
    const size_t headerStart = line;
    if (!SplitCsvRecord(text, pos, fields)) fail(headerStart, "a quote is not closed");
    line += static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(pos), '\n'));
    if (fields.empty() || fields[0] != "time_s")
        fail(headerStart, "no live-data log: the first column is not time_s");
    // The date and time of each line is no value to show or plot.
    const bool clock = fields.size() > 1 && fields.back() == kCsvClockColumn;
    const size_t valueFields = clock ? fields.size() - 1 : fields.size();
    for (size_t i = 1; i < valueFields; ++i) {
        TCsvColumn c;
        c.Heading = fields[i];
        SplitHeading(c);
        log.Columns.push_back(std::move(c));
    }
    while (pos < text.size()) {
        const size_t start = pos;
        const size_t recordLine = line;
        if (!SplitCsvRecord(text, pos, fields)) fail(recordLine, "a quote is not closed");
        line += static_cast<size_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(start),
                                               text.begin() + static_cast<std::ptrdiff_t>(pos), '\n'));
        if (fields.size() == 1 && fields[0].empty()) continue;  // a blank line
        if (fields.size() != valueFields + (clock ? 1 : 0))
            fail(recordLine, std::to_string(fields.size()) + " fields where the header has " +
                                 std::to_string(valueFields + (clock ? 1 : 0)));
        const std::optional<double> t = ParseNumber(fields[0]);
        if (!t) fail(recordLine, "the time \"" + fields[0] + "\" is not a number");
        if (!log.Times.empty() && *t < log.Times.back()) fail(recordLine, "the time goes back");
        log.Times.push_back(*t);
        if (!log.Columns.empty() &&
            std::all_of(fields.begin() + 1, fields.begin() + 1 + static_cast<std::ptrdiff_t>(valueFields - 1),
                        [](const std::string& f) { return f.empty(); }))
            log.Outages.push_back(*t);
        for (size_t i = 0; i < log.Columns.size(); ++i) {
            TCsvColumn& c = log.Columns[i];
            c.Numbers.push_back(ParseNumber(fields[i + 1]));
            c.Texts.push_back(std::move(fields[i + 1]));
        }
        if (clock) log.Clock.push_back(std::move(fields.back()));
    }
    if (!log.Clock.empty()) log.StartClock = StartOf(log.Clock.front(), log.Times.front());
    for (TCsvColumn& c : log.Columns) {
        bool any = false, all = true;
        for (size_t i = 0; i < c.Texts.size(); ++i) {
            if (c.Texts[i].empty()) continue;
            any = true;
            all = all && c.Numbers[i].has_value();
        }
        c.Numeric = any && all;
    }
    return log;
}

TCsvLogData ReadCsvLog(const std::string& path) {
    return ParseCsvLog(ReadBoundedFile(path, MaxCsvLogBytes, "cannot read"), path);
}

std::vector<std::pair<double, double>> DecimateColumn(const std::vector<double>& times,
                                                      const std::vector<std::optional<double>>& values, double t0,
                                                      double t1, size_t buckets, const std::vector<double>& breaks) {
    std::vector<std::pair<double, double>> out;
    const size_t n = std::min(times.size(), values.size());
    size_t i = static_cast<size_t>(std::lower_bound(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(n), t0) -
                                   times.begin());
    // One point before the range, so the line enters the plot from its left edge.
    if (i > 0) --i;
    size_t last = static_cast<size_t>(std::upper_bound(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(n), t1) -
                                      times.begin());
    if (last < n) ++last;
    if (i >= last) return out;
    auto gap = std::lower_bound(breaks.begin(), breaks.end(), times[i]);
    // The breaks up to t; a break needs a line before it.
    auto breaksBefore = [&](double t) {
        for (; gap != breaks.end() && *gap < t; ++gap)
            if (!out.empty() && !std::isnan(out.back().second) && *gap >= out.back().first)
                out.emplace_back(*gap, std::nan(""));
    };
    auto point = [&](size_t k) {
        breaksBefore(times[k]);
        out.emplace_back(times[k], *values[k]);
    };
    if (buckets == 0 || last - i <= 2 * buckets) {
        for (; i < last; ++i)
            if (values[i]) point(i);
        return out;
    }
    const double width = (t1 - t0) / static_cast<double>(buckets);
    while (i < last) {
        const double slice = width > 0 ? std::floor((times[i] - t0) / width) : 0;
        const double sliceEnd = t0 + (slice + 1) * width;
        std::optional<size_t> lo, hi;
        // At least one point per slice, so rounding at a slice's edge cannot stall the loop.
        do {
            if (values[i]) {
                if (!lo || *values[i] < *values[*lo]) lo = i;
                if (!hi || *values[i] > *values[*hi]) hi = i;
            }
            ++i;
        } while (i < last && (width <= 0 || times[i] < sliceEnd));
        if (!lo) continue;
        const size_t a = std::min(*lo, *hi), b = std::max(*lo, *hi);
        point(a);
        if (b != a) point(b);
    }
    return out;
}
