// Evaluates a formula in x with + - * / ^, parentheses, decimal numbers, x and PI.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TFormulaInt {
public:
    explicit TFormulaInt(std::string formulaText);
    // True when no empty operand was met; result is written in either case.
    // Throws EConvertError "'%s' is not a valid floating point value" on a bad operand.
    bool Evaluate(double x, double& result);
    const std::string& Text() const { return FormulaText; }

private:
    double ValueOf(size_t begin, size_t end, int depth);

    std::string FormulaText;
    std::vector<int64_t> Closing;  // for each "(", where the count from it returns to zero; -1 if never
    bool Prepared = false;
    int64_t StepsLeft = 0;         // bounds the work a hostile formula can cause
    double X = 0;
    bool Failed = false;
};
