// One definition-file entry with its rows and row decoders, and the named text lists.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/Common.h"

class TFormulaInt;
class TDataDescription;

// One entry of a text list: its key (the id in decimal) and its texts.
struct TTextListEntry {
    std::string Key;
    std::vector<std::string> Texts;
};
struct TTextList {
    std::vector<TTextListEntry> Entries;
};

// Named text lists; names compared without regard to letter case; owns its lists.
class TTextLists {
public:
    TTextList* Find(const std::string& name);  // null when absent
    // The list of that name, added (under the name as written) when absent.
    TTextList& FindOrAdd(const std::string& name);
    const std::string& NameAsKept(const std::string& name);  // the name of the first occurrence
    void Clear();
    size_t Count() const;

private:
    struct Named {
        std::string Name;
        std::string Key;  // the name upper-cased
        std::unique_ptr<TTextList> List;
    };
    std::vector<Named> Lists;  // kept sorted by upper-cased name
};

// The decoder of one row.
class TScalingBytes {
public:
    // scaling: integer row items (low 8 bits count); directives: "#..." row items (may be null).
    TScalingBytes(const std::vector<int32_t>& scaling, const std::vector<std::string>* directives,
                  TDataDescription* owner);
    ~TScalingBytes();
    std::string Render(const std::vector<uint8_t>& bytes) const;
    int32_t ByteCount() const { return ByteCountValue; }
    const std::string& UnitText() const { return UnitTextValue; }
    int32_t DataType() const { return DataTypeValue; }
    int32_t FormulaId() const { return FormulaIdValue; }
    float Constant(int i) const { return Constants[i]; }
    const std::string& ListName() const { return ListNameValue; }

private:
    std::vector<uint8_t> ScalingData;
    std::vector<std::string> Directives;
    std::string ListNameValue;
    int32_t DataTypeValue = -1;
    int32_t ByteCountValue = 0;
    int32_t FormulaIdValue = -1;
    float Constants[3] = {0, 0, 0};
    std::unique_ptr<TFormulaInt> Formula;
    std::string UnitTextValue;
    TDataDescription* Owner;
};

class TDataDescription {
public:
    // entryText: the entry without its final ";". Throws on the fatal faults.
    TDataDescription(const std::string& entryText, TTextLists* textLists);
    ~TDataDescription();

    // Decodes the bytes (behind the kept ones when append) and returns RowValues.
    const std::vector<std::string>& Decode(const TSmallIntArray& data, bool append);
    const std::vector<std::string>& RowNames() const { return RowNamesList; }
    const std::vector<std::string>& RowValues() const { return RowValuesList; }
    const std::vector<std::string>& RowUnits() const { return RowUnitsList; }
    int32_t EntryKind() const { return EntryKindValue; }
    int32_t EntryId() const { return EntryIdValue; }
    const std::string& EntryHeading() const { return EntryHeadingValue; }
    const std::string& EntryName() const { return EntryNameValue; }
    int32_t TotalBytes() const { return TotalBytesValue; }
    int32_t HeaderLength() const { return HeaderLengthValue; }
    int32_t RecordLength() const { return RecordLengthValue; }
    TTextLists* TextLists() const { return TextListsRef; }
    int RowCount() const { return static_cast<int>(Rows.size()); }

private:
    struct Row {
        std::string Name;
        std::unique_ptr<TScalingBytes> Decoder;  // null for a faulty row
    };
    std::string EntryNameValue;
    int32_t EntryKindValue = -1;
    int32_t EntryIdValue = -1;
    std::string EntryHeadingValue;
    int32_t HeaderLengthValue = 0;
    int32_t RecordLengthValue = 0;
    int32_t TotalBytesValue = 0;
    TSmallIntArray ReceivedData;
    std::vector<Row> Rows;
    std::vector<std::string> RowNamesList, RowValuesList, RowUnitsList;
    TTextLists* TextListsRef;
};

// The item rule of the definition file: splits a text into items.
std::vector<std::string> SplitItems(const std::string& text);
