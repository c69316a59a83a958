// The formula evaluator fed arbitrary formula text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "definitions/FormulaInt.h"
#include "base/Common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TFormulaInt formula(std::string(reinterpret_cast<const char*>(data), size));
    static const double xs[] = {0.0, 1.0, -1.5, 255.0, 1e300};
    for (double x : xs) {
        double result = 0;
        try {
            formula.Evaluate(x, result);
        } catch (const EOrlavexError&) {
            // A bad operand is a message for the operator, not a fault.
        }
    }
    return 0;
}
