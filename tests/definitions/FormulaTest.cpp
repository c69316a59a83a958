#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "definitions/FormulaInt.h"
#include "base/Common.h"

namespace {

struct FormulaCase {
    const char* formula;
    double x;
    double result;
    bool ok;
};

TEST(FormulaInt, EvaluatesFormulasByItsSplitRules) {
    const FormulaCase cases[] = {
        {"x*0.75-48", 160, 72, true},
        {"(x-40)/2", 100, 30, true},
        {"x^2/100", 50, 25, true},
        {"2*3^2", 0, 18, true},
        {"2^3^2", 0, 64, true},
        {"-x+1", 5, -4, true},
        {"10-x-1", 3, 6, true},
        {"x/2/2", 8, 2, true},
        {"-x^2", 3, -9, true},
        {"PI*x", 2, 6.2831853, true},
        {"1E3*x", 2, 2000, true},
        {"x*", 5, 0, false},
        {"2*-3", 0, -3, false},
        {"1E-3*x", 2, -5, true},  // 1E minus 3*x: the exponent has no sign
        {"X", 7, 7, true},
        {"(x)", 7, 7, true},
        {"((x))", 7, 7, true},
        {"(x+1)*(x-1)", 3, 8, true},
        {"3", 9, 3, true},
        {"0.5*x", 3, 1.5, true},
        {"x+*2", 4, 4, true},
        {"", 4, 0, false},
        {"()", 4, 0, false},
        {" 2 *x", 4, 8, true},  // blanks around a number are allowed
        {"1e2", 0, 100, true},
        {"1E", 0, 1, true},
        {"1E+3", 0, 4, true},  // 1E plus 3
        {".5*x", 4, 2, true},
        {"5.", 0, 5, true},
        {"(x+128)/256", 128, 1, true},
        {"x*4.34", 100, 434, true},
        {"x/3600", 14400, 4, true},
    };
    for (const FormulaCase& c : cases) {
        SCOPED_TRACE(c.formula);
        TFormulaInt f(c.formula);
        double result = 123;
        EXPECT_EQ(f.Evaluate(c.x, result), c.ok);
        EXPECT_NEAR(result, c.result, 1e-6);
    }
}

TEST(FormulaInt, BadOperandsRaiseTheFloatError) {
    const struct {
        const char* formula;
        const char* operand;
    } cases[] = {
        {"pi*x", "pi"},
        {"x *2", "x "},
        {"(x+1", "(x"},
        {"x+1)", "x+1)"},  // the unmatched ")" hides the "+"
        {"abc", "abc"},
        {"2x", "2x"},
        {"1,5", "1,5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.formula);
        TFormulaInt f(c.formula);
        double result = 0;
        try {
            f.Evaluate(1, result);
            ADD_FAILURE() << "no error";
        } catch (const EConvertError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("'") + c.operand + "' is not a valid floating point value");
        }
    }
}

TEST(FormulaInt, NonFiniteResultsComeBackAsIeeeValues) {
    double r = 0;
    EXPECT_TRUE(TFormulaInt("x/0").Evaluate(1, r));
    EXPECT_TRUE(std::isinf(r));
    EXPECT_TRUE(TFormulaInt("0^(0-1)").Evaluate(0, r));
    EXPECT_TRUE(std::isinf(r));
    EXPECT_TRUE(TFormulaInt("(0-8)^0.5").Evaluate(0, r));
    EXPECT_TRUE(std::isnan(r));
    EXPECT_TRUE(TFormulaInt("1E999999999").Evaluate(0, r));
    EXPECT_TRUE(std::isinf(r));
    EXPECT_TRUE(TFormulaInt("1/1E999999999").Evaluate(0, r));
    EXPECT_EQ(r, 0);
}

TEST(FormulaInt, TheEvaluatorCanBeReusedAfterAFailure) {
    TFormulaInt f("x*");
    double r = 0;
    EXPECT_FALSE(f.Evaluate(1, r));
    EXPECT_FALSE(f.Evaluate(2, r));
    TFormulaInt g("x+1");
    EXPECT_TRUE(g.Evaluate(1, r));
    EXPECT_EQ(r, 2);
    EXPECT_TRUE(g.Evaluate(5, r));
    EXPECT_EQ(r, 6);
}

TEST(FormulaInt, HostileNestingIsABadOperandNotACrash) {
    const int depth = 300000;
    const std::string nested = std::string(depth, '(') + "x" + std::string(depth, ')');
    const std::string chain = [&] {
        std::string s = "x";
        for (int i = 0; i < depth; ++i) s += "+x";
        return s;
    }();
    const std::string product = [&] {
        std::string s = "x";
        for (int i = 0; i < depth; ++i) s += "*x";
        return s;
    }();
    for (const std::string& formula : {nested, chain, product}) {
        double r = 0;
        EXPECT_THROW(TFormulaInt(formula).Evaluate(1, r), EConvertError);
    }
    // Moderate nesting still works.
    double r = 0;
    EXPECT_TRUE(TFormulaInt(std::string(500, '(') + "x+1" + std::string(500, ')')).Evaluate(1, r));
    EXPECT_EQ(r, 2);
}

}  // namespace
