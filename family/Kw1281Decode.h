// KW1281's answers decoded: a group reading (title 0xE7: four cells of formula type, a,
// b) by the public formula table, and fault codes (title 0xFC: code high, low, status).
// Pure functions; a malformed answer gives a fault and no value. Texts are Latin-1.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

// One formula type of the table (docs/kw1281.md names its source).
struct TKw1281Formula {
    uint8_t Type;
    const char* Formula;  // as docs/kw1281.md writes it: "0.2*a*b"
    const char* Unit;     // Latin-1; empty for a plain number or a text
};
std::span<const TKw1281Formula> Kw1281Formulas();
const TKw1281Formula* FindKw1281Formula(uint8_t type);

struct TGroupCell {
    uint8_t Type = 0, A = 0, B = 0;
    bool Known = false;  // false: the type is not in the table, Value holds the raw bytes
    std::string Value;   // "800.0", "WARM", or for an unknown type "type 0x7F: 12 34"
    std::string Unit;
};
// One cell: the formula of its type, or its raw bytes with the type number.
TGroupCell DecodeGroupCell(uint8_t type, uint8_t a, uint8_t b);

struct TGroupReading {
    std::string Fault;  // why the answer cannot be decoded; empty when it is sound
    std::vector<TGroupCell> Cells;  // four, or none with a fault
};
// The data of an 0xE7 answer (after the title): exactly 12 bytes, each 0 to 255.
TGroupReading DecodeGroupReading(std::span<const int16_t> data);

struct TKw1281FaultCode {
    uint16_t Code = 0;
    std::string CodeText;  // five digits: "00532"
    uint8_t Status = 0;
    std::string StatusText;  // "status 0x23"
    std::string Name;        // Latin-1; empty when no name is known
};
struct TKw1281FaultCodes {
    std::string Fault;  // why the answer cannot be decoded; empty when it is sound
    bool NoneStored = false;  // the answer is the marker FF FF 88
    std::vector<TKw1281FaultCode> Codes;
};
// The name a definition file gives a code, empty when none.
using TFaultNameLookup = std::function<std::string(uint16_t code)>;
// The data of an 0xFC answer (after the title): whole codes of three bytes.
TKw1281FaultCodes DecodeKw1281FaultCodes(std::span<const int16_t> data, const TFaultNameLookup& nameOf = {});
