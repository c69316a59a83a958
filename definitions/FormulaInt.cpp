#include "definitions/FormulaInt.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "line/Common.h"

namespace {

// Deeper nesting than any real formula has; beyond it the text counts as a bad operand,
// so a hostile file cannot exhaust the stack.
constexpr int MaxDepth = 10000;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number with optional blanks around it; false when s is anything else.
bool ParseNumber(std::string_view s, double& value) {
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    std::string clean;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) clean += s[i++];
    size_t mantissaDigits = 0;
    int integerDigits = 0;
    while (i < s.size() && IsDigit(s[i])) {
        clean += s[i++];
        ++mantissaDigits;
        ++integerDigits;
    }
    if (i < s.size() && s[i] == '.') {
        clean += s[i++];
        while (i < s.size() && IsDigit(s[i])) {
            clean += s[i++];
            ++mantissaDigits;
        }
    }
    if (mantissaDigits == 0) return false;
    long long exponent = 0;
    if (i < s.size() && (s[i] == 'E' || s[i] == 'e')) {
        ++i;
        bool negative = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
        std::string expDigits;
        while (i < s.size() && IsDigit(s[i])) expDigits += s[i++];
        if (!expDigits.empty()) {
            // Saturate: anything this large is out of range of a double anyway.
            if (expDigits.size() > 6) expDigits = "999999";
            exponent = std::stoll(expDigits);
            if (negative) exponent = -exponent;
        }
    }
    while (i < s.size() && s[i] == ' ') ++i;
    if (i != s.size()) return false;
    if (exponent != 0) clean += "e" + std::to_string(exponent);

    const char* first = clean.data();
    if (*first == '+') ++first;
    auto res = std::from_chars(first, clean.data() + clean.size(), value, std::chars_format::general);
    if (res.ec == std::errc::result_out_of_range) {
        bool negative = clean[0] == '-';
        bool overflow = integerDigits + exponent > 0;
        value = overflow ? std::numeric_limits<double>::infinity() : 0.0;
        if (negative) value = -value;
    } else if (res.ec != std::errc() || res.ptr != clean.data() + clean.size()) {
        return false;
    }
    return true;
}

int Rank(char c) {
    switch (c) {
        case '+': return 0;
        case '-': return 1;
        case '*': return 2;
        case '/': return 3;
        case '^': return 4;
        default: return -1;
    }
}

}  // namespace

TFormulaInt::TFormulaInt(std::string formulaText) : FormulaText(std::move(formulaText)) {}

bool TFormulaInt::Evaluate(double x, double& result) {
    X = x;
    Failed = false;
    result = 0;
    result = ValueOf(FormulaText, 0);
    return !Failed;
}

double TFormulaInt::ValueOf(std::string_view s, int depth) {
    if (depth > MaxDepth) throw EConvertError::Float(std::string(s));
    if (s.empty()) {
        Failed = true;
        return 0;
    }
    if (s.front() == '(') {
        long level = 0;
        size_t close = std::string_view::npos;
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '(') ++level;
            else if (s[i] == ')') --level;
            if (level == 0) {
                close = i;
                break;
            }
        }
        if (close == s.size() - 1) return ValueOf(s.substr(1, s.size() - 2), depth + 1);
    }
    if (s == "PI") return 3.14159265;
    if (s == "x" || s == "X") return X;

    // The split operator: lowest rank at depth 0, rightmost of that rank.
    long level = 0;
    int bestRank = 5;
    size_t at = std::string_view::npos;
    for (size_t i = s.size(); i-- > 0;) {
        char c = s[i];
        if (c == ')') {
            ++level;
        } else if (c == '(') {
            --level;
        } else if (level == 0) {
            int r = Rank(c);
            if (r >= 0 && r < bestRank) {
                bestRank = r;
                at = i;
                if (r == 0) break;
            }
        }
    }
    if (at == std::string_view::npos) {
        double value = 0;
        if (!ParseNumber(s, value)) throw EConvertError::Float(std::string(s));
        return value;
    }
    double left = at == 0 ? 0.0 : ValueOf(s.substr(0, at), depth + 1);
    double right = ValueOf(s.substr(at + 1), depth + 1);
    switch (s[at]) {
        case '+': return left + right;
        case '-': return left - right;
        case '*': return left * right;
        case '/': return left / right;
        default: return std::pow(left, right);
    }
}
