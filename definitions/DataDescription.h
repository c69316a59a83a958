// One definition-file entry: its rows and their decoders, and the item rule of the file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Common.h"
#include "definitions/ScalingBytes.h"
#include "definitions/TextLists.h"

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
    // Beside RowValues: the value of each row that is a number (a 32-bit float widened),
    // empty for text rows and rows without a value.
    const std::vector<std::optional<double>>& RowNumbers() const { return RowNumbersList; }
    // Whether row i (of the entry, not of a decode) is a number.
    bool RowIsNumeric(int i) const;
    int32_t EntryKind() const { return EntryKindValue; }
    int32_t EntryId() const { return EntryIdValue; }
    const std::string& EntryHeading() const { return EntryHeadingValue; }
    const std::string& EntryName() const { return EntryNameValue; }
    int32_t TotalBytes() const { return TotalBytesValue; }
    int32_t HeaderLength() const { return HeaderLengthValue; }
    int32_t RecordLength() const { return RecordLengthValue; }
    TTextLists* TextLists() const { return TextListsRef; }
    int RowCount() const { return static_cast<int>(Rows.size()); }
    // False when the entry had too few items or its rows ran short (heading "ERROR ...").
    bool Sound() const { return SoundValue; }
    // Empty when nothing makes the entry show a wrong value; else the first fault: a
    // negative row count, item count or list-mode length, or a row's fault (its scaling
    // bytes end inside a code, a negative byte count, a formula that does not evaluate).
    // The entry is still built, as the file rules say; the loader skips it.
    std::string Fault() const;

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
    bool SoundValue = true;
    std::string EntryFault;
    TSmallIntArray ReceivedData;
    std::vector<Row> Rows;
    std::vector<std::string> RowNamesList, RowValuesList, RowUnitsList;
    std::vector<std::optional<double>> RowNumbersList;
    TTextLists* TextListsRef;
};

// The item rule of the definition file: splits a text into items.
std::vector<std::string> SplitItems(const std::string& text);
