#include "live/LiveSelection.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>

#include "base/FileRead.h"
#include "live/CsvLog.h"
#include "live/CsvRead.h"

namespace {

constexpr char kFirstLine[] = "orlavex live-data selection";

}  // namespace

std::string SelectionText(const TLiveSelection& selection) {
    std::string text = std::string(kFirstLine) + "\n";
    text += "interval_ms," + std::to_string(selection.IntervalMs) + "\n";
    text += "window_s," + std::to_string(selection.WindowS) + "\n";
    for (const TLiveSelection::TEntry& e : selection.Entries)
        text += std::string(e.Adc ? "adc," : "ram,") + CsvQuote(e.Heading) + "\n";
    return text;
}

TLiveSelection ParseSelection(const std::string& text, const std::string& name) {
    TLiveSelection selection;
    size_t pos = 0;
    size_t line = 0;
    std::vector<std::string> fields;
    auto fail = [&](const std::string& what) {
        throw EOrlavexError(name + ": line " + std::to_string(line) + ": " + what);
    };
    while (pos < text.size()) {
        ++line;
        if (!SplitCsvRecord(text, pos, fields)) fail("a quote is not closed");
        if (line == 1) {
            if (fields.size() != 1 || fields[0] != kFirstLine) fail("no live-data selection");
            continue;
        }
        if (fields.size() == 1 && fields[0].empty()) continue;
        if (fields.size() != 2) fail("two fields expected");
        const std::string& key = fields[0];
        if (key == "adc" || key == "ram") {
            selection.Entries.push_back({key == "adc", fields[1]});
        } else if (key == "interval_ms" || key == "window_s") {
            int32_t v = 0;
            const std::string& s = fields[1];
            auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
            if (ec != std::errc() || ptr != s.data() + s.size() || v < 0) fail("\"" + s + "\" is no number of " + key.substr(key.find('_') + 1));
            (key == "interval_ms" ? selection.IntervalMs : selection.WindowS) = v;
        } else {
            fail("unknown \"" + key + "\"");
        }
    }
    if (line == 0) throw EOrlavexError(name + ": the file is empty");
    return selection;
}

void WriteSelectionFile(const std::string& path, const TLiveSelection& selection) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string text = SelectionText(selection);
    if (out) out << text;
    if (!out || !out.flush()) throw EOrlavexError("cannot write " + path + ": " + std::strerror(errno));
}

TLiveSelection ReadSelectionFile(const std::string& path) {
    // A selection names some rows; far beyond a megabyte it is no selection file.
    return ParseSelection(ReadBoundedFile(path, 1024 * 1024, "cannot read"), path);
}
