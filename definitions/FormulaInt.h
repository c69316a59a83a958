// Evaluates a formula in x with + - * / ^, parentheses, decimal numbers, x and PI.
#pragma once

#include <string>
#include <string_view>

class TFormulaInt {
public:
    explicit TFormulaInt(std::string formulaText);
    // True when no empty operand was met; result is written in either case.
    // Throws EConvertError "'%s' is not a valid floating point value" on a bad operand.
    bool Evaluate(double x, double& result);
    const std::string& Text() const { return FormulaText; }

private:
    double ValueOf(std::string_view s, int depth);

    std::string FormulaText;
    double X = 0;
    bool Failed = false;
};
