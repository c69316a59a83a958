// Small types shared by every layer of the core.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// Growable array of 16-bit cells, each holding one byte value (0 to 255).
using TSmallIntArray = std::vector<int16_t>;

// The operator's log: whole lines appended at the end. Front ends implement it.
class TDebugMemo {
public:
    virtual ~TDebugMemo() = default;
    virtual void Append(const std::string& line) = 0;
};

// Errors whose message the operator sees as it stands (the error box, stderr).
class EOrlavexError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "'%s' is not a valid integer value", "'%s' is not a valid floating point value"
class EConvertError : public EOrlavexError {
public:
    using EOrlavexError::EOrlavexError;
    static EConvertError Integer(const std::string& text) {
        return EConvertError("'" + text + "' is not a valid integer value");
    }
    static EConvertError Float(const std::string& text) {
        return EConvertError("'" + text + "' is not a valid floating point value");
    }
};

// "List index out of bounds (%d)"
class EListError : public EOrlavexError {
public:
    using EOrlavexError::EOrlavexError;
    static EListError Index(long long index) {
        return EListError("List index out of bounds (" + std::to_string(index) + ")");
    }
};

// "Range check error"
class ERangeError : public EOrlavexError {
public:
    ERangeError() : EOrlavexError("Range check error") {}
};

// "Cannot open file %s"; a file that opens but may not be read whole (a folder, one over
// its size limit) says why after the name: "Cannot open file big.def: it is larger than 16 MiB".
// `opening` is the reader's own start of the message ("Cannot open ECU model file").
class EFOpenError : public EOrlavexError {
public:
    explicit EFOpenError(const std::string& fileName)
        : EOrlavexError("Cannot open file " + fileName) {}
    EFOpenError(const std::string& opening, const std::string& fileName, const std::string& reason)
        : EOrlavexError(opening + " " + fileName + (reason.empty() ? "" : ": " + reason)), Why(reason) {}
    // What follows the name; empty when the file could not be opened at all.
    const std::string& Reason() const { return Why; }

private:
    std::string Why;
};

// Upper-case hexadecimal with at least `digits` digits, no prefix.
std::string HexText(uint32_t value, int digits = 2);
// Bytes as two-digit hexadecimal separated by blanks, "12 34 AB" (no trailing blank).
std::string HexBytes(const std::vector<uint8_t>& bytes);
