#include "base/NumberRule.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/Common.h"

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads digits in base 10 or 16 up to the end of text; false on anything else or
// a magnitude beyond 2^31 (the largest a negative 32-bit value needs).
bool ReadMagnitude(std::string_view digits, int base, int64_t& magnitude) {
    if (digits.empty()) return false;
    magnitude = 0;
    for (char c : digits) {
        int d = HexDigit(c);
        if (d < 0 || d >= base) return false;
        magnitude = magnitude * base + d;
        if (magnitude > (int64_t{1} << 31)) return false;
    }
    return true;
}

// Splits off a hex prefix; true when there is one.
bool StripHexPrefix(std::string_view& s) {
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        return true;
    }
    if (!s.empty() && (s[0] == '$' || s[0] == 'x' || s[0] == 'X')) {
        s.remove_prefix(1);
        return true;
    }
    return false;
}

bool Finish(bool negative, int64_t magnitude, int32_t& value) {
    int64_t v = negative ? -magnitude : magnitude;
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return false;
    value = static_cast<int32_t>(v);
    return true;
}

}  // namespace

bool TryFileStrToInt(std::string_view text, int32_t& value) {
    std::string_view s = text;
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    int base = StripHexPrefix(s) ? 16 : 10;
    int64_t magnitude = 0;
    if (!ReadMagnitude(s, base, magnitude)) return false;
    return Finish(negative, magnitude, value);
}

int32_t FileStrToInt(std::string_view text) {
    int32_t value = 0;
    if (!TryFileStrToInt(text, value)) throw EConvertError::Integer(std::string(text));
    return value;
}

int32_t ControlStrToInt(std::string_view text) {
    std::string_view s = text;
    while (!s.empty() && (s[0] == ' ' || s[0] == '\t')) s.remove_prefix(1);
    bool negative = false;
    int base = 10;
    if (StripHexPrefix(s)) {
        base = 16;
    } else if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    int64_t magnitude = 0;
    int32_t value = 0;
    if (!ReadMagnitude(s, base, magnitude) || !Finish(negative, magnitude, value))
        throw EConvertError::Integer(std::string(text));
    return value;
}

uint8_t ByteStrToInt(std::string_view text) {
    std::string_view s = text;
    const bool prefixed = StripHexPrefix(s);
    int64_t magnitude = 0;
    if ((s.size() == 1 || s.size() == 2) && ReadMagnitude(s, 16, magnitude)) return static_cast<uint8_t>(magnitude);
    std::string message = "'" + std::string(text) + "' is not a byte: two hexadecimal digits expected";
    // The command line once read bare numbers as decimal: name what that reading meant.
    int64_t decimal = 0;
    if (!prefixed && s.size() == 3 && ReadMagnitude(s, 10, decimal) && decimal <= 0xFF)
        message += " (decimal " + std::to_string(decimal) + " is " + HexText(static_cast<uint32_t>(decimal)) + ")";
    throw EConvertError(message);
}

std::vector<uint8_t> ByteListStrToInts(std::string_view text) {
    std::vector<uint8_t> bytes;
    auto apart = [](char c) { return c == ',' || static_cast<unsigned char>(c) <= ' '; };
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && apart(text[i])) ++i;
        const size_t start = i;
        while (i < text.size() && !apart(text[i])) ++i;
        if (i > start) bytes.push_back(ByteStrToInt(text.substr(start, i - start)));
    }
    return bytes;
}

int32_t PauseStrToInt(std::string_view text) {
    std::string_view s = text;
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
    if (s.size() == 4) {
        std::string lower(s);
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == "auto") return -1;
    }
    int32_t value = -1;
    try {
        value = ControlStrToInt(s);
    } catch (const EConvertError&) {
    }
    if (value < 0 || value > 99999)
        throw EConvertError("'" + std::string(text) + "' is not a valid complement pause (auto or 0 to 99999 ms)");
    return value;
}

std::string FormatFloat4(double y) {
    if (std::isnan(y)) return "NAN";
    if (std::isinf(y)) return y < 0 ? "-INF" : "INF";
    if (y == 0) return "0";

    // 20 significant digits settle the rounding unless the tail after the fourth digit
    // looks like a half (5000... or 4999...); then the exact expansion, which has fewer
    // than 800 significant digits for any double, tells a true half from a near one.
    char buf[1024];
    auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(y), std::chars_format::scientific, 19);
    std::string_view tail(buf + 5, 16);
    if (tail == "5000000000000000" || tail == "4999999999999999")
        res = std::to_chars(buf, buf + sizeof buf, std::fabs(y), std::chars_format::scientific, 800);
    std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
    size_t ePos = text.find('e');
    int exp10 = 0;
    std::from_chars(text.data() + ePos + 1 + (text[ePos + 1] == '+' ? 1 : 0), text.data() + text.size(), exp10);

    // Significant digits: text[0], then text[2..] up to the exponent.
    int digits[4];
    digits[0] = text[0] - '0';
    for (int i = 1; i < 4; ++i) digits[i] = text[1 + i] - '0';
    if (text[5] >= '5') {
        int i = 3;
        while (i >= 0 && digits[i] == 9) digits[i--] = 0;
        if (i >= 0) {
            ++digits[i];
        } else {
            digits[0] = 1;
            ++exp10;
        }
    }
    int count = 4;
    while (count > 1 && digits[count - 1] == 0) --count;

    std::string out = y < 0 ? "-" : "";
    int e = exp10 + 1;  // the point stands before the first digit
    if (e > 4 || e < -3) {
        out += static_cast<char>('0' + digits[0]);
        if (count > 1) {
            out += '.';
            for (int i = 1; i < count; ++i) out += static_cast<char>('0' + digits[i]);
        }
        out += 'E';
        out += std::to_string(e - 1);
    } else if (e <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-e), '0');
        for (int i = 0; i < count; ++i) out += static_cast<char>('0' + digits[i]);
    } else {
        for (int i = 0; i < e; ++i) out += static_cast<char>('0' + (i < count ? digits[i] : 0));
        if (count > e) {
            out += '.';
            for (int i = e; i < count; ++i) out += static_cast<char>('0' + digits[i]);
        }
    }
    return out;
}
