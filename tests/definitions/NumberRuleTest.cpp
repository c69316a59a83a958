#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/NumberRule.h"
#include "base/Common.h"

namespace {

struct IntCase {
    const char* text;
    bool ok;
    int32_t value;
};

TEST(FileStrToInt, ReadsTheIntegersOfTheFile) {
    const IntCase cases[] = {
        {"0", true, 0},
        {"42", true, 42},
        {"+42", true, 42},
        {"-42", true, -42},
        {"0010", true, 10},  // a leading zero keeps base 10
        {"0x10", true, 16},
        {"0X1f", true, 31},
        {"$FF", true, 255},
        {"x10", true, 16},
        {"X10", true, 16},
        {"-0x10", true, -16},
        {"+$10", true, 16},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, std::numeric_limits<int32_t>::min()},
        {"0x7FFFFFFF", true, 2147483647},
        {"-0x80000000", true, std::numeric_limits<int32_t>::min()},
        {"2147483648", false, 0},
        {"0xFFFFFFFF", false, 0},
        {"99999999999999999999", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {"0x", false, 0},
        {"$", false, 0},
        {"12a", false, 0},
        {"1 ", false, 0},
        {" 1", false, 0},
        {"1.5", false, 0},
        {"0xG1", false, 0},
        {"--1", false, 0},
        {"0x-1", false, 0},
    };
    for (const IntCase& c : cases) {
        SCOPED_TRACE(c.text);
        int32_t value = -77;
        EXPECT_EQ(TryFileStrToInt(c.text, value), c.ok);
        if (c.ok) {
            EXPECT_EQ(value, c.value);
            EXPECT_EQ(FileStrToInt(c.text), c.value);
        } else {
            try {
                FileStrToInt(c.text);
                ADD_FAILURE() << "no error";
            } catch (const EConvertError& e) {
                EXPECT_EQ(std::string(e.what()), std::string("'") + c.text + "' is not a valid integer value");
            }
        }
    }
}

TEST(ControlStrToInt, ReadsNumbersTypedIntoControls) {
    const IntCase cases[] = {
        {"4800", true, 4800},
        {"  4800", true, 4800},
        {"\t7", true, 7},
        {"-5", true, -5},
        {"+5", true, 5},
        {"0x10", true, 16},
        {"0XfF", true, 255},
        {"$10", true, 16},
        {"x10", true, 16},
        {" 0x10", true, 16},
        {"-0x10", false, 0},  // no sign before a hex prefix
        {"+$10", false, 0},
        {"4800 ", false, 0},
        {"", false, 0},
        {"   ", false, 0},
        {"0x", false, 0},
        {"2147483648", false, 0},
        {"48 00", false, 0},
    };
    for (const IntCase& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.ok) {
            EXPECT_EQ(ControlStrToInt(c.text), c.value);
        } else {
            try {
                ControlStrToInt(c.text);
                ADD_FAILURE() << "no error";
            } catch (const EConvertError& e) {
                EXPECT_EQ(std::string(e.what()), std::string("'") + c.text + "' is not a valid integer value");
            }
        }
    }
}

namespace {

// What the pause field, option or preset gives: the value, or the error message.
std::string PauseRead(const std::string& text) {
    try {
        return std::to_string(PauseStrToInt(text));
    } catch (const EConvertError& e) {
        return e.what();
    }
}

}  // namespace

TEST(PauseStrToInt, ReadsAutoOrMilliseconds) {
    for (const char* text : {"auto", " AUTO ", "Auto"}) EXPECT_EQ(PauseRead(text), "-1") << text;
    const std::pair<const char*, const char*> numbers[] = {
        {"0", "0"}, {"10", "10"}, {" 20  ", "20"}, {"0x0A", "10"}, {"99999", "99999"}};
    for (const auto& [text, value] : numbers) EXPECT_EQ(PauseRead(text), value) << text;
    for (const char* text : {"100000", "-1", "", "autom", "10ms"})
        EXPECT_EQ(PauseRead(text), std::string("'") + text + "' is not a valid complement pause (auto or 0 to 99999 ms)");
}

// The one rule for data bytes and raw titles, in the window and on the command line: the
// byte, or the refusal with its hint. Cases where the window (bare hex) and the command
// line (bare decimal) once read the same text as two bytes are marked.
TEST(ByteStrToInt, DataBytesAreHexadecimalEverywhere) {
    const std::string notAByte = "' is not a byte: two hexadecimal digits expected";
    const struct {
        const char* text;
        int byte;            // -1: refused
        const char* hint;    // behind the refusal
    } cases[] = {
        {"12", 0x12, ""},    // once 0x0C on the command line, 0x12 in the window
        {"10", 0x10, ""},    // raw title "10": once 0x0A on the command line
        {"AA", 0xAA, ""},    // once refused on the command line
        {"fe", 0xFE, ""},
        {"00", 0x00, ""},
        {"0x12", 0x12, ""},
        {"0X0c", 0x0C, ""},
        {"0xC", 0x0C, ""},
        {"$3A", 0x3A, ""},
        {"x7", 0x07, ""},
        {"7", 0x07, ""},     // one digit reads the same in both bases
        {"A", 0x0A, ""},
        {"100", -1, " (decimal 100 is 64)"},  // once 0x64 on the command line, 0x100 in the window
        {"255", -1, " (decimal 255 is FF)"},
        {"012", -1, " (decimal 12 is 0C)"},
        {"256", -1, ""},
        {"1AB", -1, ""},
        {"0x100", -1, ""},
        {"0x012", -1, ""},
        {"-1", -1, ""},
        {"+12", -1, ""},
        {"0x", -1, ""},
        {"$", -1, ""},
        {"x", -1, ""},
        {"G0", -1, ""},
        {"", -1, ""},
        {" 12", -1, ""},
        {"1 2", -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.byte >= 0) {
            EXPECT_EQ(ByteStrToInt(c.text), c.byte);
            continue;
        }
        try {
            ByteStrToInt(c.text);
            ADD_FAILURE() << "no error";
        } catch (const EConvertError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("'") + c.text + notAByte + c.hint);
        }
    }
}

TEST(ByteStrToInt, AListOfBytesIsApartByBlanksOrCommas) {
    EXPECT_EQ(ByteListStrToInts("12 0x34,AB , 7\t0c"), (std::vector<uint8_t>{0x12, 0x34, 0xAB, 0x07, 0x0C}));
    EXPECT_EQ(ByteListStrToInts("  , "), std::vector<uint8_t>{});
    try {
        ByteListStrToInts("01 100 02");
        ADD_FAILURE() << "no error";
    } catch (const EConvertError& e) {
        EXPECT_EQ(std::string(e.what()), "'100' is not a byte: two hexadecimal digits expected (decimal 100 is 64)");
    }
}

TEST(FormatFloat4, WritesFourSignificantDigits) {
    const struct {
        double y;
        const char* text;
    } cases[] = {
        {0, "0"},
        {-0.0, "0"},
        {4000, "4000"},
        {72, "72"},
        {0.75, "0.75"},
        {0.075, "0.075"},
        {0.0001234, "0.0001234"},
        {1234.5, "1235"},  // halves away from zero
        {-1234.5, "-1235"},
        {0.12345, "0.1235"},  // 0.12345 as a double lies just above the half
        {1.0005, "1"},        // and 1.0005 just below it
        {1.00051, "1.001"},
        {0.00015, "0.00015"},
        {12345, "1.235E4"},
        {0.00001234, "1.234E-5"},
        {100000, "1E5"},
        {99995, "1E5"},  // rounding carries into a new digit
        {9999.5, "1E4"},
        {9999.4, "9999"},
        {4294967295.0, "4.295E9"},
        {-200, "-200"},
        {-0.5, "-0.5"},
        {1, "1"},
        {10, "10"},
        {1.5, "1.5"},
        {0.001, "0.001"},
        {0.0009999, "0.0009999"},
        {0.00099996, "0.001"},
        {1e-5, "1E-5"},
        {-1.5e-7, "-1.5E-7"},
        {1e300, "1E300"},
        {5e-324, "4.941E-324"},
        {static_cast<double>(6.2831853f), "6.283"},
        {static_cast<double>(51.2f), "51.2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FormatFloat4(c.y), c.text);
    }
}

TEST(FormatFloat4, NonFiniteValuesStillGiveAText) {
    EXPECT_EQ(FormatFloat4(std::numeric_limits<double>::infinity()), "INF");
    EXPECT_EQ(FormatFloat4(-std::numeric_limits<double>::infinity()), "-INF");
    EXPECT_EQ(FormatFloat4(std::nan("")), "NAN");
}

}  // namespace
