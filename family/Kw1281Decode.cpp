#include "family/Kw1281Decode.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/Common.h"

namespace {

// A number with a fixed count of decimals and "." whatever the locale; never "-0.0".
std::string Fixed(double value, int decimals) {
    const double scale = std::pow(10.0, decimals);
    double rounded = std::round(value * scale) / scale;
    if (rounded == 0.0) rounded = 0.0;
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, rounded, std::chars_format::fixed, decimals);
    return std::string(text, result.ptr);
}

struct TRow {
    TKw1281Formula Formula;
    int Decimals;
    // The value; for a text type the text itself (Decimals unused).
    std::string (*Value)(int a, int b, int decimals);
    // The unit where it depends on the bytes (the crank angle's side of top dead centre).
    const char* (*UnitOf)(int a, int b);
};

std::string Product(double factor, int a, int b, int d) { return Fixed(factor * a * b, d); }

const char* AfterWhenBAbove127(int, int b) { return b > 127 ? "\xB0" "ATDC" : "\xB0" "BTDC"; }
const char* AfterWhenBBelow128(int, int b) { return b < 128 ? "\xB0" "ATDC" : "\xB0" "BTDC"; }

// Bits of b from 7 to 0; a bit a does not mark as used shows as "-".
std::string Bits(int a, int b, int) {
    std::string text;
    for (int bit = 7; bit >= 0; --bit) {
        if (((a >> bit) & 1) == 0) text += '-';
        else text += ((b >> bit) & 1) != 0 ? '1' : '0';
    }
    return text;
}

// Two Latin-1 characters; a control character would garble a line, so it shows as ".".
std::string Characters(int a, int b, int) {
    auto shown = [](int c) { return (c < 0x20 || (c >= 0x7F && c < 0xA0)) ? '.' : static_cast<char>(c); };
    return std::string{shown(a), shown(b)};
}

const TRow kRows[] = {
    {{1, "0.2*a*b", "rpm"}, 1, [](int a, int b, int d) { return Product(0.2, a, b, d); }, nullptr},
    {{2, "0.002*a*b", "%"}, 3, [](int a, int b, int d) { return Product(0.002, a, b, d); }, nullptr},
    {{3, "0.002*a*b", "\xB0"}, 3, [](int a, int b, int d) { return Product(0.002, a, b, d); }, nullptr},
    {{4, "abs(b-127)*0.01*a", "\xB0" "ATDC / \xB0" "BTDC"}, 2,
     [](int a, int b, int d) { return Fixed(std::abs(b - 127) * 0.01 * a, d); }, AfterWhenBAbove127},
    {{5, "0.1*a*b-10*a", "\xB0" "C"}, 1, [](int a, int b, int d) { return Fixed(0.1 * a * b - 10.0 * a, d); },
     nullptr},
    {{6, "0.001*a*b", "V"}, 3, [](int a, int b, int d) { return Product(0.001, a, b, d); }, nullptr},
    {{7, "0.01*a*b", "km/h"}, 2, [](int a, int b, int d) { return Product(0.01, a, b, d); }, nullptr},
    {{8, "0.1*a*b", ""}, 1, [](int a, int b, int d) { return Product(0.1, a, b, d); }, nullptr},
    {{9, "(b-127)*0.02*a", "\xB0"}, 2, [](int a, int b, int d) { return Fixed((b - 127) * 0.02 * a, d); },
     nullptr},
    {{10, "b=0: COLD, else WARM", ""}, 0, [](int, int b, int) { return std::string(b == 0 ? "COLD" : "WARM"); },
     nullptr},
    {{11, "0.0001*a*(b-128)+1", ""}, 4, [](int a, int b, int d) { return Fixed(0.0001 * a * (b - 128) + 1.0, d); },
     nullptr},
    {{12, "0.001*a*b", "Ohm"}, 3, [](int a, int b, int d) { return Product(0.001, a, b, d); }, nullptr},
    {{13, "(b-127)*0.001*a", "mm"}, 3, [](int a, int b, int d) { return Fixed((b - 127) * 0.001 * a, d); },
     nullptr},
    {{14, "0.005*a*b", "bar"}, 3, [](int a, int b, int d) { return Product(0.005, a, b, d); }, nullptr},
    {{15, "0.01*a*b", "ms"}, 2, [](int a, int b, int d) { return Product(0.01, a, b, d); }, nullptr},
    {{16, "bits of b, a marks the bits used", ""}, 0, Bits, nullptr},
    {{17, "characters a, b", ""}, 0, Characters, nullptr},
    {{18, "0.04*a*b", "mbar"}, 2, [](int a, int b, int d) { return Product(0.04, a, b, d); }, nullptr},
    {{19, "0.01*a*b", "l"}, 2, [](int a, int b, int d) { return Product(0.01, a, b, d); }, nullptr},
    {{20, "a*(b-128)/128", "%"}, 2, [](int a, int b, int d) { return Fixed(a * (b - 128) / 128.0, d); }, nullptr},
    {{21, "0.001*a*b", "V"}, 3, [](int a, int b, int d) { return Product(0.001, a, b, d); }, nullptr},
    {{22, "0.001*a*b", "ms"}, 3, [](int a, int b, int d) { return Product(0.001, a, b, d); }, nullptr},
    {{23, "b/256*a", "%"}, 2, [](int a, int b, int d) { return Fixed(b / 256.0 * a, d); }, nullptr},
    {{24, "0.001*a*b", "A"}, 3, [](int a, int b, int d) { return Product(0.001, a, b, d); }, nullptr},
    {{25, "b*1.421+a/182", "g/s"}, 2, [](int a, int b, int d) { return Fixed(b * 1.421 + a / 182.0, d); },
     nullptr},
    {{26, "b-a", "\xB0" "C"}, 0, [](int a, int b, int d) { return Fixed(b - a, d); }, nullptr},
    {{27, "abs(b-128)*0.01*a", "\xB0" "ATDC / \xB0" "BTDC"}, 2,
     [](int a, int b, int d) { return Fixed(std::abs(b - 128) * 0.01 * a, d); }, AfterWhenBBelow128},
    {{28, "b-a", ""}, 0, [](int a, int b, int d) { return Fixed(b - a, d); }, nullptr},
    {{29, "b<a: map 1, else map 2", ""}, 0, [](int a, int b, int) { return std::string(b < a ? "map 1" : "map 2"); },
     nullptr},
};

const TRow* FindRow(uint8_t type) {
    for (const TRow& row : kRows) {
        if (row.Formula.Type == type) return &row;
    }
    return nullptr;
}

// A cell of the answer as a byte; false when the cell holds no byte.
bool ByteOf(int16_t cell, uint8_t& value) {
    if (cell < 0 || cell > 255) return false;
    value = static_cast<uint8_t>(cell);
    return true;
}

std::string CountText(size_t count) { return std::to_string(count) + (count == 1 ? " byte" : " bytes"); }

}  // namespace

std::span<const TKw1281Formula> Kw1281Formulas() {
    // One copy, so that a formula's address is the same from every call.
    static const std::vector<TKw1281Formula> formulas = [] {
        std::vector<TKw1281Formula> all;
        for (const TRow& row : kRows) all.push_back(row.Formula);
        return all;
    }();
    return formulas;
}

const TKw1281Formula* FindKw1281Formula(uint8_t type) {
    for (const TKw1281Formula& f : Kw1281Formulas()) {
        if (f.Type == type) return &f;
    }
    return nullptr;
}

TGroupCell DecodeGroupCell(uint8_t type, uint8_t a, uint8_t b) {
    TGroupCell cell;
    cell.Type = type;
    cell.A = a;
    cell.B = b;
    const TRow* row = FindRow(type);
    if (row == nullptr) {
        // Never a guessed value: what came, and the type that would say how to read it.
        cell.Value = "type " + std::to_string(type) + ": " + HexText(a) + " " + HexText(b);
        return cell;
    }
    cell.Known = true;
    cell.Value = row->Value(a, b, row->Decimals);
    cell.Unit = row->UnitOf != nullptr ? row->UnitOf(a, b) : row->Formula.Unit;
    return cell;
}

TGroupReading DecodeGroupReading(std::span<const int16_t> data) {
    constexpr size_t kCells = 4, kCellBytes = 3;
    TGroupReading reading;
    if (data.size() != kCells * kCellBytes) {
        reading.Fault = "group answer of " + CountText(data.size()) + " instead of 12 (four cells of three bytes)";
        if (data.size() % kCellBytes != 0) reading.Fault += ": a cell cut short";
        return reading;
    }
    std::vector<TGroupCell> cells;
    for (size_t k = 0; k < kCells; ++k) {
        uint8_t bytes[kCellBytes];
        for (size_t i = 0; i < kCellBytes; ++i) {
            if (!ByteOf(data[k * kCellBytes + i], bytes[i])) {
                reading.Fault = "group answer byte " + std::to_string(k * kCellBytes + i + 1) + " holds no byte";
                return reading;
            }
        }
        cells.push_back(DecodeGroupCell(bytes[0], bytes[1], bytes[2]));
    }
    reading.Cells = std::move(cells);
    return reading;
}

TKw1281FaultCodes DecodeKw1281FaultCodes(std::span<const int16_t> data, const TFaultNameLookup& nameOf) {
    constexpr size_t kCodeBytes = 3;
    TKw1281FaultCodes result;
    if (data.empty()) {
        result.Fault = "fault-code answer without data";
        return result;
    }
    if (data.size() % kCodeBytes != 0) {
        result.Fault = "fault-code answer of " + CountText(data.size()) + ": not whole codes of three bytes";
        return result;
    }
    std::vector<TKw1281FaultCode> codes;
    for (size_t g = 0; g < data.size(); g += kCodeBytes) {
        uint8_t high = 0, low = 0, status = 0;
        if (!ByteOf(data[g], high) || !ByteOf(data[g + 1], low) || !ByteOf(data[g + 2], status)) {
            result.Fault = "fault-code answer: code " + std::to_string(g / kCodeBytes + 1) + " holds no byte";
            return result;
        }
        TKw1281FaultCode code;
        code.Code = static_cast<uint16_t>(high << 8 | low);
        code.Status = status;
        codes.push_back(std::move(code));
    }
    // The marker stands alone; within a list it would be a code like any other.
    if (codes.size() == 1 && codes[0].Code == 0xFFFF && codes[0].Status == 0x88) {
        result.NoneStored = true;
        return result;
    }
    for (TKw1281FaultCode& code : codes) {
        char digits[8];
        std::snprintf(digits, sizeof digits, "%05u", static_cast<unsigned>(code.Code));
        code.CodeText = digits;
        code.StatusText = "status 0x" + HexText(code.Status);
        if (nameOf) code.Name = nameOf(code.Code);
    }
    result.Codes = std::move(codes);
    return result;
}
