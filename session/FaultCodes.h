// The fault codes of a KWP71 fault-code answer (0xFC blocks of five bytes each), one row per
// code with the name the definition file gives it. The memo lines, the window's fault table,
// the report and explain-log are all made from these rows. Qt-free.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/Common.h"

class TDataDescription;
class TSequenceObject;

// Fault-code entries of a definition file by code (256 slots, null where none); borrowed.
using TFaultCodeNames = std::vector<TDataDescription*>;

// The definition entry of a code, or null when names is null or has none for it.
TDataDescription* FaultCodeEntry(const TFaultCodeNames* names, uint32_t code);
// The entry's heading (Latin-1), empty when there is none.
std::string FaultCodeName(const TFaultCodeNames* names, uint32_t code);

struct TFaultCodeRow {
    uint8_t Code = 0;
    std::string Name;  // Latin-1; empty when the definition file does not name the code
    uint8_t Status = 0;  // the second byte: state in bits 5 to 7, type in bits 0 to 4
    uint8_t Condition1 = 0, Condition2 = 0, Counter = 0;
    // The entry's rows decoded from the four bytes after the code ("State : 2"), or the
    // entry's decoding error; empty without an entry.
    std::vector<std::string> Details;
    int State() const { return Status >> 5; }
    int Type() const { return Status & 0x1F; }
};

// One answer block's data: its complete five-byte groups in order (a shorter remainder is
// left out); NoneStored when the data are the single byte 0x00.
struct TFaultCodeBlock {
    bool NoneStored = false;
    std::vector<TFaultCodeRow> Rows;
};
TFaultCodeBlock DecodeFaultCodes(const TSmallIntArray* data, const TFaultCodeNames* names = nullptr);

// A finished "read fault codes" request as a whole: the rows of all its 0xFC blocks.
struct TFaultCodeRead {
    bool Answered = false;  // at least one 0xFC block came
    bool Complete = false;  // the chain ended with the ECU's acknowledge, nothing missing
    bool NoneStored = false;
    std::vector<TFaultCodeRow> Rows;
    std::string Note;  // why there are no rows or why they may not be all: empty when complete
};
// Whether the object is a fault-code read (its first request has title 0x07).
bool IsFaultCodeRead(const TSequenceObject& object);
TFaultCodeRead FaultCodesOf(const TSequenceObject& object, const TFaultCodeNames* names = nullptr);

// The fault table's columns and one row's cells (Latin-1), for the window, the CSV and the report.
const std::vector<std::string>& FaultTableHeader();
std::vector<std::string> FaultTableCells(const TFaultCodeRow& row);
