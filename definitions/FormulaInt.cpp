#include "definitions/FormulaInt.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "base/Common.h"

namespace {

// Deeper nesting than any real formula has; beyond it the text counts as a bad operand,
// so a hostile file cannot exhaust the stack.
constexpr int MaxDepth = 1000;
// Characters looked at in one evaluation; a real formula needs a few hundred.
constexpr int64_t MaxSteps = 50'000'000;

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
    if (!Prepared) {
        Closing.assign(FormulaText.size(), -1);
        std::vector<size_t> open;
        for (size_t i = 0; i < FormulaText.size(); ++i) {
            if (FormulaText[i] == '(') {
                open.push_back(i);
            } else if (FormulaText[i] == ')' && !open.empty()) {
                Closing[open.back()] = static_cast<int64_t>(i);
                open.pop_back();
            }
        }
        Prepared = true;
    }
    X = x;
    Failed = false;
    StepsLeft = MaxSteps;
    result = 0;
    result = ValueOf(0, FormulaText.size(), 0);
    return !Failed;
}

double TFormulaInt::ValueOf(size_t begin, size_t end, int depth) {
    const std::string_view s(FormulaText.data() + begin, end - begin);
    if (depth > MaxDepth) throw EConvertError::Float(std::string(s));
    if (s.empty()) {
        Failed = true;
        return 0;
    }
    // The parenthesis that the first one opens closes at the end: the value inside.
    if (s.front() == '(' && Closing[begin] == static_cast<int64_t>(end - 1))
        return ValueOf(begin + 1, end - 1, depth + 1);
    if (s == "PI") return 3.14159265;
    if (s == "x" || s == "X") return X;

    // The split operator: lowest rank at depth 0, rightmost of that rank.
    long level = 0;
    int bestRank = 5;
    size_t at = std::string_view::npos;
    int64_t scanned = 1;
    for (size_t i = s.size(); i-- > 0; ++scanned) {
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
    StepsLeft -= scanned;
    if (StepsLeft < 0) throw EConvertError::Float(std::string(s));
    if (at == std::string_view::npos) {
        double value = 0;
        if (!ParseNumber(s, value)) throw EConvertError::Float(std::string(s));
        return value;
    }
    double left = at == 0 ? 0.0 : ValueOf(begin, begin + at, depth + 1);
    double right = ValueOf(begin + at + 1, end, depth + 1);
    switch (s[at]) {
        case '+': return left + right;
        case '-': return left - right;
        case '*': return left * right;
        case '/': return left / right;
        default: return std::pow(left, right);
    }
}
