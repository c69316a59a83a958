#include "session/FaultCodes.h"

#include "definitions/DataDescription.h"
#include "line/Sequence.h"
#include "session/Presentation.h"

namespace {

uint8_t ByteOf(int16_t cell) { return static_cast<uint8_t>(cell & 0xFF); }

std::vector<std::string> DecodedDetails(TDataDescription& entry, const TSmallIntArray& bytes) {
    std::vector<std::string> lines;
    try {
        const std::vector<std::string> values = entry.Decode(bytes, false);
        const std::vector<std::string>& rowNames = entry.RowNames();
        const std::vector<std::string>& units = entry.RowUnits();
        for (size_t r = 0; r < rowNames.size() && r < values.size(); ++r) {
            std::string line = rowNames[r] + " : " + values[r];
            if (r < units.size() && !units[r].empty()) line += " " + units[r];
            lines.push_back(line);
        }
    } catch (const std::exception& e) {
        // A faulty entry must not hide the codes after it.
        lines.push_back(e.what());
    }
    return lines;
}

}  // namespace

TDataDescription* FaultCodeEntry(const TFaultCodeNames* names, uint32_t code) {
    if (names == nullptr || code >= names->size()) return nullptr;
    return (*names)[code];
}

std::string FaultCodeName(const TFaultCodeNames* names, uint32_t code) {
    TDataDescription* entry = FaultCodeEntry(names, code);
    return entry != nullptr ? entry->EntryHeading() : std::string();
}

TFaultCodeBlock DecodeFaultCodes(const TSmallIntArray* data, const TFaultCodeNames* names) {
    TFaultCodeBlock block;
    if (data == nullptr) return block;
    block.NoneStored = data->size() == 1 && ByteOf((*data)[0]) == 0;
    for (size_t g = 0; g + 5 <= data->size(); g += 5) {
        TFaultCodeRow row;
        row.Code = ByteOf((*data)[g]);
        row.Status = ByteOf((*data)[g + 1]);
        row.Condition1 = ByteOf((*data)[g + 2]);
        row.Condition2 = ByteOf((*data)[g + 3]);
        row.Counter = ByteOf((*data)[g + 4]);
        if (TDataDescription* entry = FaultCodeEntry(names, row.Code)) {
            row.Name = entry->EntryHeading();
            row.Details = DecodedDetails(*entry, TSmallIntArray(data->begin() + static_cast<long>(g) + 1,
                                                                data->begin() + static_cast<long>(g) + 5));
        }
        block.Rows.push_back(std::move(row));
    }
    return block;
}

bool IsFaultCodeRead(const TSequenceObject& object) { return object.RequestCount() > 0 && object.RequestTitle(0) == 0x07; }

TFaultCodeRead FaultCodesOf(const TSequenceObject& object, const TFaultCodeNames* names) {
    TFaultCodeRead read;
    bool closed = false;
    for (int i = 0; i < object.ResponseCount(); ++i) {
        const int32_t title = object.ResponseTitle(i);
        if (title == 0xFC) {
            read.Answered = true;
            TFaultCodeBlock block = DecodeFaultCodes(object.ResponseData(i), names);
            read.NoneStored = read.NoneStored || block.NoneStored;
            for (TFaultCodeRow& row : block.Rows) read.Rows.push_back(std::move(row));
        } else if (title == 0x09 && read.Answered) {
            closed = true;
        }
    }
    read.Complete = read.Answered && closed && !object.Failed && object.ResponseCount() >= object.RequestCount();
    if (!read.Answered) {
        if (object.ResponseCount() == 0) read.Note = "no answer";
        else if (object.ResponseTitle(0) == 0x0A) read.Note = "the ECU refused the request";
        else read.Note = "no fault-code answer (title 0x" + HexText(static_cast<uint32_t>(object.ResponseTitle(0) & 0xFF)) + ")";
    } else if (!read.Complete) {
        read.Note = "the answer broke off: there may be more fault codes";
    }
    return read;
}

const std::vector<std::string>& FaultTableHeader() {
    static const std::vector<std::string> header{"Code", "Name", "State", "Type", "Counter", "Condition 1",
                                                 "Condition 2", "Decoded"};
    return header;
}

std::vector<std::string> FaultTableCells(const TFaultCodeRow& row) {
    std::string decoded;
    for (const std::string& d : row.Details) decoded += (decoded.empty() ? "" : "; ") + d;
    return {"0x" + HexText(row.Code) + " (" + std::to_string(row.Code) + ")",
            row.Name,
            std::to_string(row.State()),
            "0x" + HexText(static_cast<uint32_t>(row.Type())) + " " + FaultTypeText(row.Type()),
            std::to_string(row.Counter),
            "0x" + HexText(row.Condition1),
            "0x" + HexText(row.Condition2),
            decoded};
}
