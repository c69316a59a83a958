// One definition entry and the bytes it decodes. The input is the entry text, a
// line feed, then the data bytes; the entry may use the text lists "gears" and "lamps".
#include <cstddef>
#include <cstdint>
#include <string>

#include "definitions/DataDescription.h"
#include "base/Common.h"

namespace {

void AddEntry(TTextLists& lists, const std::string& name, int id, std::vector<std::string> texts) {
    lists.FindOrAdd(name).Entries.push_back(TTextListEntry{std::to_string(id), std::move(texts)});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\n');
    const std::string entry = input.substr(0, split);
    TSmallIntArray bytes;
    if (split != std::string::npos) {
        for (size_t i = split + 1; i < input.size(); ++i) bytes.push_back(static_cast<uint8_t>(input[i]));
    }

    TTextLists lists;
    AddEntry(lists, "gears", 0, {"neutral"});
    AddEntry(lists, "gears", 1, {"first gear"});
    AddEntry(lists, "lamps", 1, {"0x01", "lamp on"});
    AddEntry(lists, "lamps", 2, {"0x02", "lamp blinking"});
    AddEntry(lists, "lamps", 3, {"bad mask"});
    try {
        TDataDescription d(entry, &lists);
        d.Decode(bytes, false);
        // Appending decodes the kept bytes again, as a memory dump does.
        d.Decode(bytes, true);
        if (d.RowNames().size() != d.RowValues().size() || d.RowValues().size() != d.RowUnits().size())
            __builtin_trap();
    } catch (const EOrlavexError&) {
        // A fatal entry fault is reported to the operator.
    }
    return 0;
}
