#include "definitions/DefinitionFile.h"

#include "base/FileRead.h"
#include "base/NumberRule.h"

namespace {

bool IsTrimmed(unsigned char c) { return c <= 32; }

std::string Trim(const std::string& line) {
    size_t first = 0;
    size_t last = line.size();
    while (first < last && IsTrimmed(static_cast<unsigned char>(line[first]))) ++first;
    while (last > first && IsTrimmed(static_cast<unsigned char>(line[last - 1]))) --last;
    return line.substr(first, last - first);
}

// The file's lines; a line ends at CR, LF or CR LF.
std::vector<std::string> SplitLines(const std::string& content) {
    std::vector<std::string> lines;
    size_t start = 0;
    size_t i = 0;
    while (i < content.size()) {
        char c = content[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(content.substr(start, i - start));
            if (c == '\r' && i + 1 < content.size() && content[i + 1] == '\n') ++i;
            start = ++i;
        } else {
            ++i;
        }
    }
    if (start < content.size()) lines.push_back(content.substr(start));
    return lines;
}

// A definition file is some kilobytes; far beyond that it is no definition file.
constexpr uint64_t MaxDefinitionFileBytes = 16u * 1024 * 1024;

// The file's bytes; a missing file, a folder, one over the limit or a read fault cannot be opened.
std::string ReadWholeFile(const std::string& fileName) {
    try {
        return ReadBoundedFile(fileName, MaxDefinitionFileBytes, "Cannot open file");
    } catch (const EFOpenError& e) {
        // A folder is a file that cannot be opened, and says no more than that.
        if (e.Reason() == FolderReason) throw EFOpenError(fileName);
        throw;
    }
}

const std::string& Need(const std::vector<std::string>& items, size_t index) {
    if (index >= items.size()) throw EListError::Index(static_cast<long long>(index));
    return items[index];
}

void ApplyDirectiveLine(const std::string& line, TDebugMemo& memo, TDefinitionTables& tables,
                        TDefinitionSink* sink) {
    std::vector<std::string> items = SplitItems(line);
    if (items.empty()) return;
    const std::string& name = items[0];
    if (name == "#baudrate") {
        const std::string& text = Need(items, 1);
        if (sink) sink->SetBaudRateText(text);
    } else if (name == "#ECUaddress") {
        const std::string& text = Need(items, 1);
        if (sink) sink->SetEcuAddressText(text);
    } else if (name == "#cplpause") {
        const std::string& text = Need(items, 1);
        if (sink) sink->SetComplementPauseText(text);
    } else if (name == "#list") {
        // Everything is read before the list is touched: a skipped line leaves no list behind.
        const std::string& listName = Need(items, 1);
        const int32_t id = FileStrToInt(Need(items, 2));
        TTextList& list = tables.TextLists.FindOrAdd(listName);
        TTextListEntry entry;
        entry.Key = std::to_string(id);
        if (items.size() > 3) entry.Texts.assign(items.begin() + 3, items.end());
        else entry.Texts.push_back("no text");
        list.Entries.push_back(std::move(entry));
        memo.Append("list: " + tables.TextLists.NameAsKept(listName) + ", id: " +
                    HexText(static_cast<uint32_t>(id), 4));
    } else if (name == "#actuator") {
        const int32_t number = FileStrToInt(Need(items, 1));
        if (number < 0 || number > 255)
            throw EOrlavexError("actuator number " + std::to_string(number) + " is outside 0 to 255");
        // The name may be written without quotes: its items are joined again.
        std::string text;
        for (size_t k = 2; k < items.size(); ++k) text += (k > 2 ? " " : "") + items[k];
        if (text.empty()) text = "actuator " + std::to_string(number);
        tables.Actuators.push_back({number, text});
        if (sink) sink->AddActuator(number, text);
        memo.Append("actuator: " + text + ", id: " + HexText(static_cast<uint32_t>(number)));
    }
    // "#include" and every other directive line change nothing.
}

// Files d by its kind; returns what is wrong with a kept but faulty entry (empty when sound).
std::string File(std::unique_ptr<TDataDescription> owned, TDebugMemo& memo, TDefinitionTables& tables,
                 TDefinitionSink* sink) {
    TDataDescription* d = owned.get();
    const std::string& heading = d->EntryHeading();
    const int32_t kind = d->EntryKind();
    switch (kind) {
        case 0:
            tables.Owned.push_back(std::move(owned));
            tables.IdDescriptions.push_back(d);
            memo.Append("ID_71 : " + heading);
            break;
        case 1:
            tables.Owned.push_back(std::move(owned));
            tables.RamDescriptions.push_back(d);
            if (sink) sink->AddRamItem(heading, d);
            memo.Append("RAM_71 : " + heading);
            break;
        case 7:
            if (d->EntryId() < 0 || d->EntryId() > 255)
                return "fault-code slot " + std::to_string(d->EntryId()) + " is outside 0 to 255; entry skipped";
            tables.Owned.push_back(std::move(owned));
            tables.DtcDescriptions[static_cast<size_t>(d->EntryId())] = d;
            memo.Append("DTC5b_71 : " + heading);
            break;
        case 8:
            tables.Owned.push_back(std::move(owned));
            tables.AdcDescriptions.push_back(d);
            if (sink) sink->AddAdcItem(heading, d);
            memo.Append("ADC_71 : " + heading);
            break;
        default:
            // Not kept: nothing can refer to it.
            memo.Append("Not recognized : " + heading);
            if (!d->Sound() && d->RowCount() == 0) return "fewer than four items (name, kind, id, heading); entry not kept";
            return "kind " + std::to_string(kind) + " is not 0, 1, 7 or 8; entry not kept";
    }
    if (!d->Sound()) return "its rows run short of items; entry kept with an error row";
    return "";
}

// The heading an operator knows the entry by, even when the entry is too broken to build.
std::string HeadingOf(const std::string& entryText) {
    const std::vector<std::string> items = SplitItems(entryText);
    if (items.size() > 3) return items[3];
    return items.empty() ? std::string() : items[0];
}

// A problem line stays readable when the file holds a huge heading or item.
std::string Shortened(const std::string& text, size_t most) {
    return text.size() <= most ? text : text.substr(0, most) + "...";
}

std::string LineText(int first, int last) {
    return first == last ? std::to_string(first) : std::to_string(first) + "-" + std::to_string(last);
}

}  // namespace

std::string TDefinitionProblem::Text() const {
    const std::string heading = Shortened(Heading, 80);
    const std::string where = Directive ? heading : "entry \"" + heading + "\"";
    return FileName + ":" + LineText(FirstLine, LastLine) + ": " + where + ": " + Message;
}

TDefinitionLoadResult LoadDefinitionFile(const std::string& fileName, TDebugMemo& memo,
                                         TDefinitionTables& tables, TDefinitionSink* sink) {
    // Earlier descriptions stay in tables.Owned: a queued request may still use one.
    tables.IdDescriptions.assign(16, nullptr);
    tables.RamDescriptions.assign(256, nullptr);
    tables.DtcDescriptions.assign(256, nullptr);
    tables.AdcDescriptions.assign(16, nullptr);
    if (sink) sink->ClearSelectors();
    tables.TextLists.Clear();
    tables.Actuators.clear();

    const std::string content = ReadWholeFile(fileName);
    memo.Append("File read: " + fileName);

    TDefinitionLoadResult result;
    auto report = [&](int first, int last, const std::string& heading, bool directive, const std::string& message) {
        TDefinitionProblem problem{fileName, first, last, heading, directive, Shortened(message, 300)};
        memo.Append(problem.Text());
        result.Problems.push_back(std::move(problem));
    };

    std::string pending;
    int pendingFirst = 0;
    int pendingLast = 0;
    int number = 0;
    for (const std::string& raw : SplitLines(content)) {
        ++number;
        std::string line = Trim(raw);
        if (line.empty()) continue;
        if (line[0] == '#') {
            try {
                ApplyDirectiveLine(line, memo, tables, sink);
            } catch (const EOrlavexError& e) {
                const std::vector<std::string> items = SplitItems(line);
                report(number, number, items.empty() ? line : items[0], true, std::string(e.what()) + "; line skipped");
            }
            continue;
        }
        if (line[0] == '%') continue;
        if (pending.empty()) pendingFirst = number;
        pendingLast = number;
        pending += line;
        if (pending.back() == ';') {
            pending.pop_back();
            std::string entry;
            entry.swap(pending);
            std::unique_ptr<TDataDescription> d;
            std::string fault;
            try {
                d = std::make_unique<TDataDescription>(entry, &tables.TextLists);
                fault = d->Fault();
                if (!fault.empty()) fault += "; entry skipped";
                else fault = File(std::move(d), memo, tables, sink);
            } catch (const EOrlavexError& e) {
                fault = std::string(e.what()) + "; entry skipped";
            }
            if (!fault.empty()) report(pendingFirst, pendingLast, HeadingOf(entry), false, fault);
        }
    }
    if (!pending.empty())
        report(pendingFirst, pendingLast, HeadingOf(pending), false,
               "no \";\" ends the entry before the end of the file; entry skipped");
    if (sink) sink->SelectFirstItems();
    return result;
}
