// The decoder of one row of a definition entry: its data type, formula, constants, unit
// and text list, and the text it makes of the row's bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TFormulaInt;
class TDataDescription;

// The decoder of one row.
class TScalingBytes {
public:
    // scaling: integer row items (low 8 bits count); directives: "#..." row items (may be null).
    TScalingBytes(const std::vector<int32_t>& scaling, const std::vector<std::string>* directives,
                  TDataDescription* owner);
    ~TScalingBytes();
    std::string Render(const std::vector<uint8_t>& bytes) const { return Render(bytes, nullptr); }
    // The same; number receives the value of a numeric row (unsigned or signed, finite),
    // and stays empty for every other row, so that no caller parses the text back.
    std::string Render(const std::vector<uint8_t>& bytes, std::optional<double>* number) const;
    // Unsigned and signed rows are numbers; lists, bit masks, hex and text are not.
    bool IsNumeric() const { return DataTypeValue == 0 || DataTypeValue == 1; }
    int32_t ByteCount() const { return ByteCountValue; }
    const std::string& UnitText() const { return UnitTextValue; }
    int32_t DataType() const { return DataTypeValue; }
    int32_t FormulaId() const { return FormulaIdValue; }
    float Constant(int i) const { return Constants[i]; }
    const std::string& ListName() const { return ListNameValue; }
    // Empty when the row is sound; else what is wrong with it: scaling bytes that end
    // inside a code, a negative byte count, or a text formula that does not evaluate.
    // So a row that would show a wrong value is found when the file loads, not at a read.
    std::string Fault() const;

private:
    std::vector<uint8_t> ScalingData;
    std::vector<std::string> Directives;
    std::string ListNameValue;
    int32_t DataTypeValue = -1;
    int32_t ByteCountValue = 0;
    int32_t FormulaIdValue = -1;
    float Constants[3] = {0, 0, 0};
    std::unique_ptr<TFormulaInt> Formula;
    std::string ScalingFault;  // the first fault of the scaling bytes or the byte count
    std::string UnitTextValue;
    TDataDescription* Owner;
};
