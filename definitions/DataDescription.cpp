#include "definitions/DataDescription.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "definitions/FormulaInt.h"
#include "base/NumberRule.h"

// ---------------------------------------------------------------------------
// Item rule

std::vector<std::string> SplitItems(const std::string& text) {
    std::vector<std::string> items;
    // A NUL ends the text, as it does for the rest of the file handling.
    const size_t end = std::min(text.size(), text.find('\0'));
    auto isBlank = [&](size_t i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        return c >= 1 && c <= 32;
    };
    size_t p = 0;
    while (p < end && isBlank(p)) ++p;
    while (p < end) {
        std::string item;
        if (text[p] == '"') {
            ++p;
            while (p < end) {
                if (text[p] == '"') {
                    if (p + 1 < end && text[p + 1] == '"') {
                        item += '"';
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                item += text[p++];
            }
        } else {
            size_t start = p;
            while (p < end && static_cast<unsigned char>(text[p]) > 32 && text[p] != ',') ++p;
            item.assign(text, start, p - start);
        }
        items.push_back(std::move(item));
        while (p < end && isBlank(p)) ++p;
        if (p < end && text[p] == ',') {
            ++p;
            while (p < end && isBlank(p)) ++p;
        }
    }
    return items;
}

// ---------------------------------------------------------------------------
// Data description

namespace {

const char* const ShortDataText = "Definition not correct, data received shorter than description";

int32_t Saturate(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// The first character of an item, where an empty item is a range fault.
char FirstChar(const std::string& item) {
    if (item.empty()) throw ERangeError();
    return item[0];
}

}  // namespace

TDataDescription::TDataDescription(const std::string& entryText, TTextLists* textLists)
    : TextListsRef(textLists) {
    bool sound = true;
    std::vector<std::string> items = SplitItems(entryText);
    const size_t count = items.size();
    if (count < 4) {
        EntryNameValue = "0";
        EntryKindValue = -1;
        EntryIdValue = -1;
        EntryHeadingValue = "ERROR Description not valid";
        sound = false;
    } else {
        EntryNameValue = items[0];
        EntryKindValue = FileStrToInt(items[1]);
        EntryIdValue = FileStrToInt(items[2]);
        EntryHeadingValue = items[3];
        size_t p = 4;

        if (p < count && FirstChar(items[p]) == '#') {
            do {
                std::vector<std::string> dir = SplitItems(items[p]);
                if (!dir.empty() && (dir[0] == "#list" || dir[0] == "#countlist")) {
                    if (dir.size() < 2) throw EListError::Index(1);
                    HeaderLengthValue = FileStrToInt(dir[1]);
                    if (dir.size() < 3) throw EListError::Index(2);
                    RecordLengthValue = FileStrToInt(dir[2]);
                    // A negative length would turn list mode off or read the header as a record.
                    if (EntryFault.empty() && HeaderLengthValue < 0)
                        EntryFault = "\"" + items[p] + "\": header length " + std::to_string(HeaderLengthValue) +
                                     " is negative";
                    if (EntryFault.empty() && RecordLengthValue < 0)
                        EntryFault = "\"" + items[p] + "\": record length " + std::to_string(RecordLengthValue) +
                                     " is negative";
                }
                ++p;
                if (p >= count) throw EListError::Index(static_cast<long long>(count));
            } while (FirstChar(items[p]) == '#');
        }

        if (p < count) {
            const int32_t n = FileStrToInt(items[p]);
            if (n < 0 && EntryFault.empty()) EntryFault = "row count " + std::to_string(n) + " is negative";
            ++p;
            for (int32_t j = 0; j < n && sound; ++j) {
                Rows.push_back(Row{"Description not valid", nullptr});
                Row& row = Rows.back();
                if (p + 1 >= count) {
                    row.Name = "No name + scalingbytecount";
                    EntryHeadingValue = "ERROR " + EntryHeadingValue;
                    sound = false;
                    break;
                }
                const int32_t c = FileStrToInt(items[p + 1]);
                if (c > 0 && count - (p + 2) < static_cast<size_t>(c)) {
                    row.Name = "Not enough scalingbytes";
                    EntryHeadingValue = "ERROR " + EntryHeadingValue;
                    sound = false;
                    break;
                }
                row.Name = items[p];
                if (c < 0 && EntryFault.empty())
                    EntryFault = "row \"" + row.Name + "\": item count " + std::to_string(c) + " is negative";
                p += 2;
                std::vector<int32_t> scaling;
                std::vector<std::string> directives;
                for (int32_t k = 0; k < c; ++k, ++p) {
                    if (FirstChar(items[p]) == '#') directives.push_back(items[p]);
                    else scaling.push_back(FileStrToInt(items[p]));
                }
                row.Decoder = std::make_unique<TScalingBytes>(scaling, &directives, this);
            }
        }
    }

    SoundValue = sound;
    int64_t total = 0;
    for (const Row& row : Rows) {
        RowNamesList.push_back(row.Name);
        RowValuesList.push_back("No data");
        RowNumbersList.emplace_back();
        RowUnitsList.push_back(sound && row.Decoder ? row.Decoder->UnitText() : "not valid");
        if (row.Decoder) total += row.Decoder->ByteCount();
    }
    TotalBytesValue = Saturate(total);
}

TDataDescription::~TDataDescription() = default;

std::string TDataDescription::Fault() const {
    if (!EntryFault.empty()) return EntryFault;
    for (const Row& row : Rows) {
        if (!row.Decoder) continue;
        std::string fault = row.Decoder->Fault();
        if (!fault.empty()) return "row \"" + row.Name + "\": " + fault;
    }
    return "";
}

bool TDataDescription::RowIsNumeric(int i) const {
    if (i < 0 || i >= RowCount()) return false;
    const Row& row = Rows[static_cast<size_t>(i)];
    return row.Decoder != nullptr && row.Decoder->IsNumeric();
}

const std::vector<std::string>& TDataDescription::Decode(const TSmallIntArray& data, bool append) {
    if (!append) ReceivedData.clear();
    ReceivedData.insert(ReceivedData.end(), data.begin(), data.end());
    const int64_t length = static_cast<int64_t>(ReceivedData.size());

    int64_t records = 1;
    int64_t offset = 0;
    const bool listMode = RecordLengthValue > 0;
    if (listMode) {
        if (HeaderLengthValue > 0) {
            records = length < HeaderLengthValue ? 0 : (length - HeaderLengthValue) / RecordLengthValue;
            offset = HeaderLengthValue;
        } else {
            records = length / RecordLengthValue;
        }
    }

    RowNamesList.clear();
    RowValuesList.clear();
    RowUnitsList.clear();
    RowNumbersList.clear();
    if (listMode) {
        RowNamesList.push_back("Number of items");
        RowValuesList.push_back(std::to_string(records));
        RowNumbersList.emplace_back(static_cast<double>(records));
        RowUnitsList.push_back("");
    }

    int64_t total = HeaderLengthValue;
    std::vector<uint8_t> bytes;
    for (int64_t r = 1; r <= records; ++r) {
        for (size_t i = 0; i < Rows.size(); ++i) {
            const Row& row = Rows[i];
            std::string name = row.Name;
            if (listMode && RecordLengthValue > 1 && i == 0) name = std::to_string(r) + ". " + name;
            if (!row.Decoder) {
                // The error row of a faulty entry: no decoder, so it takes no bytes.
                RowNamesList.push_back(name);
                RowValuesList.push_back("Description not valid");
                RowNumbersList.emplace_back();
                RowUnitsList.push_back("not valid");
                continue;
            }
            const int64_t b = row.Decoder->ByteCount();
            std::string value;
            std::optional<double> number;
            if (offset + b > length) {
                value = ShortDataText;
            } else {
                bytes.clear();
                for (int64_t k = 0; k < b; ++k) bytes.push_back(static_cast<uint8_t>(ReceivedData[offset + k] & 0xFF));
                value = row.Decoder->Render(bytes, &number);
                offset += b;
            }
            RowNamesList.push_back(std::move(name));
            RowValuesList.push_back(std::move(value));
            RowNumbersList.push_back(number);
            RowUnitsList.push_back(row.Decoder->UnitText());
            total += b;
        }
    }
    TotalBytesValue = Saturate(total);
    return RowValuesList;
}
