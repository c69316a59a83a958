#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "definitions/ScalingBytes.h"
#include "live/CsvLog.h"
#include "tests/support/FileSupport.h"

namespace {

using TWall = std::chrono::system_clock;

// Local time is UTC here, so that the date and time texts are known.
void UseUtc() {
    setenv("TZ", "UTC", 1);
    tzset();
}

// 2024-05-01 14:03:07 UTC.
TWall::time_point May1() { return TWall::from_time_t(1714572187); }

// n / 10^decimals written out, as a user reads it: no trailing zeros, no "-0".
std::string Decimal(long long n, int decimals) {
    const bool negative = n < 0;
    std::string digits = std::to_string(negative ? -n : n);
    if (decimals > 0) {
        if (digits.size() <= static_cast<size_t>(decimals)) digits.insert(0, decimals + 1 - digits.size(), '0');
        digits.insert(digits.size() - decimals, ".");
        while (digits.back() == '0') digits.pop_back();
        if (digits.back() == '.') digits.pop_back();
    }
    return (negative && digits != "0" ? "-" : "") + digits;
}

TEST(CsvLog, FieldsNumbersAndTimes) {
    const struct {
        std::string in, out;
    } quoted[] = {
        {"plain", "plain"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\r", "\"cr\r\""},
        {" edge", "\" edge\""},
        {"edge ", "\"edge \""},
        {"in side", "in side"},
    };
    for (const auto& c : quoted) EXPECT_EQ(CsvQuote(c.in), c.out) << c.in;

    const struct {
        double value;
        std::string text;
    } numbers[] = {
        {4000, "4000"},
        {-200, "-200"},
        {double(0.4f * 3), "1.2"},          // a float's full value, not 4 digits of it
        {double(float(12345.678)), "12345.678"},
        {double(4294967295.0f), "4294967296"},  // 2^32 exactly
        {0.1, "0.1"},                        // a double that is no float keeps its own digits
        {1e-7, "1e-07"},
    };
    for (const auto& c : numbers) EXPECT_EQ(CsvNumber(c.value), c.text) << c.value;

    // With the row's decimals: single-precision noise goes, anything larger stays.
    const struct {
        double value;
        int decimals;
        std::string text;
    } rounded[] = {
        {double(174 * (0.1f * 0.1f * 8.0f)), 2, "13.92"},
        {double(174 * (0.1f * 0.1f * 8.0f)), -1, "13.920001"},  // no bound: the float in full
        {double(0.4f * 3), 1, "1.2"},
        {-0.0, 2, "0"},                         // no "-0"
        {double(0.1f * 0.1f * 0.1f * 0.1f), 4, "0.0001"},
        {1.00390625, -1, "1.00390625"},         // a short binary fraction: exactly
        {double(1 / 60.0f), -1, "0.016666668"},  // a long one: the float's digits
        {13.93, 1, "13.93"},                    // more than noise: kept
        {double(float(12345.678)), 3, "12345.678"},
        {4000, 0, "4000"},
    };
    for (const auto& c : rounded) EXPECT_EQ(CsvNumber(c.value, c.decimals), c.text) << c.value << " " << c.decimals;

    EXPECT_EQ(CsvTime(0), "0.000");
    EXPECT_EQ(CsvTime(1.2346), "1.235");
    EXPECT_EQ(CsvTime(3600.5), "3600.500");
    EXPECT_EQ(CsvColumnName("Engine speed", "rpm"), "Engine speed [rpm]");
    EXPECT_EQ(CsvColumnName("Gear", ""), "Gear");
}

TEST(CsvLog, HeaderAndLinesAsWritten) {
    UseUtc();
    TScratchFolder folder("orlavex-csv");
    const std::string path = folder.File("drive.csv");
    {
        TCsvWriter w(path, {"Engine speed [rpm]", "Coolant [\xB0" "C]", "Gear, lamps"});
        w.SetTimeZero(May1());
        EXPECT_EQ(w.Lines(), 0);
        w.WriteLine(0.0, {{4000.0, "4000"}, {52.5, "52.5"}, {std::nullopt, "first gear, \"on\""}});
        // Nothing known this cycle: empty cells keep the columns in place.
        w.WriteLine(0.25, {{std::nullopt, ""}, {-1.0, "-1"}, {std::nullopt, ""}});
        EXPECT_EQ(w.Lines(), 2);
        // Each line is in the file before the writer goes.
        EXPECT_EQ(ReadFileText(path),
                  "time_s,Engine speed [rpm],Coolant [\xC2\xB0" "C],\"Gear, lamps\",date_time\r\n"
                  "0.000,4000,52.5,\"first gear, \"\"on\"\"\",2024-05-01 14:03:07.000\r\n"
                  "0.250,,-1,,2024-05-01 14:03:07.250\r\n");
    }
    EXPECT_THROW(TCsvWriter(folder.File("no/such/folder/x.csv"), {"a"}), EOrlavexError);
}

// Polling stopped and started again into the same file: the time goes on from the
// recording's start, by the wall clock; a clock set back never makes it go back.
TEST(CsvLog, AStartAgainGoesOnInTheSameTime) {
    UseUtc();
    TScratchFolder folder("orlavex-csv");
    const std::string path = folder.File("drive.csv");
    TCsvWriter w(path, {"Engine speed [rpm]"});
    EXPECT_EQ(w.Columns(), std::vector<std::string>{"Engine speed [rpm]"});
    w.SetTimeZero(May1());
    w.WriteLine(0.5, {{800.0, "800"}});
    w.SetTimeZero(May1() + std::chrono::seconds(60));  // the next run's time 0
    w.WriteLine(0.25, {{900.0, "900"}});
    w.SetTimeZero(May1() - std::chrono::seconds(3600));  // the clock went back an hour
    w.WriteLine(0, {{1000.0, "1000"}});
    EXPECT_EQ(FileLines(path), (std::vector<std::string>{"time_s,Engine speed [rpm],date_time\r",
                                                         "0.500,800,2024-05-01 14:03:07.500\r",
                                                         "60.250,900,2024-05-01 14:04:07.250\r",
                                                         "60.250,1000,2024-05-01 14:04:07.250\r"}));
}

// Decoded values as a user expects them in the file: every raw value of one and two bytes
// through the usual scalings, each written as the exact decimal of its formula.
TEST(CsvLog, ScaledValuesAreWrittenAsTheirDecimals) {
    struct TCase {
        const char* what;
        std::vector<int32_t> scaling;      // scaling bytes, or
        std::vector<std::string> directive;  // a directive with a text formula
        int bytes;
        std::function<std::string(long long x)> exact;
    };
    const TCase cases[] = {
        {"x * 0.01 (0xA001)", {0x02, 0x90, 0x06, 0xA0, 0x01}, {}, 2, [](long long x) { return Decimal(x, 2); }},
        {"x * 0.08 (0xA008)", {0x01, 0x90, 0x06, 0xA0, 0x08}, {}, 1, [](long long x) { return Decimal(8 * x, 2); }},
        {"x * 0.4 (0x9004)", {0x01, 0x90, 0x06, 0x90, 0x04}, {}, 1, [](long long x) { return Decimal(4 * x, 1); }},
        {"x * 0.004 (0xB004)", {0x02, 0x90, 0x06, 0xB0, 0x04}, {}, 2, [](long long x) { return Decimal(4 * x, 3); }},
        {"x * 0.0001 (0xC001)", {0x02, 0x90, 0x06, 0xC0, 0x01}, {}, 2, [](long long x) { return Decimal(x, 4); }},
        {"0.5 * x - 48", {0x01, 0x90, 0x00, 0x90, 0x05, 0x08, 0x30}, {}, 1, [](long long x) { return Decimal(5 * x - 480, 1); }},
        {"0.1 * (x + 0.5)", {0x01, 0x90, 0x01, 0x90, 0x01, 0x90, 0x05}, {}, 1,
         [](long long x) { return Decimal(10 * x + 5, 2); }},
        {"x + 0.3", {0x01, 0x90, 0x08, 0x90, 0x03}, {}, 1, [](long long x) { return Decimal(10 * x + 3, 1); }},
        {"x * 40", {0x01, 0x90, 0x06, 0x00, 0x28}, {}, 1, [](long long x) { return Decimal(40 * x, 0); }},
        {"signed x * 0.5", {0x11, 0x90, 0x06, 0x90, 0x05}, {}, 1,
         [](long long x) { return Decimal(5 * (x >= 128 ? x - 256 : x), 1); }},
        {"(x - 80) / 2", {0x01, 0x90, 0x04, 0x08, 0x50, 0x00, 0x02}, {}, 1, [](long long x) { return Decimal(5 * (x - 80), 1); }},
        {"no formula", {0x02}, {}, 2, [](long long x) { return Decimal(x, 0); }},
        {"text x*0.01", {}, {"#scaling,unsigned,2,x*0.01"}, 2, [](long long x) { return Decimal(x, 2); }},
        {"text x*0.1", {}, {"#scaling,unsigned,2,x*0.1"}, 2, [](long long x) { return Decimal(x, 1); }},
        {"text x*0.08", {}, {"#scaling,unsigned,1,x*0.08"}, 1, [](long long x) { return Decimal(8 * x, 2); }},
        {"text x*0.75-48", {}, {"#scaling,unsigned,1,x*0.75-48"}, 1, [](long long x) { return Decimal(75 * x - 4800, 2); }},
        {"text x*4.34", {}, {"#scaling,unsigned,1,x*4.34"}, 1, [](long long x) { return Decimal(434 * x, 2); }},
        {"text (x+128)/256", {}, {"#scaling,unsigned,1,(x+128)/256"}, 1,
         [](long long x) { return Decimal((x + 128) * 390625, 8); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TScalingBytes row(c.scaling, c.directive.empty() ? nullptr : &c.directive, nullptr);
        ASSERT_TRUE(row.IsNumeric());
        int wrong = 0;
        for (long long x = 0; x < (1LL << (8 * c.bytes)) && wrong < 3; ++x) {
            std::vector<uint8_t> bytes;
            for (int k = c.bytes - 1; k >= 0; --k) bytes.push_back(static_cast<uint8_t>(x >> (8 * k)));
            std::optional<double> number;
            row.Render(bytes, &number);
            ASSERT_TRUE(number.has_value());
            const std::string text = CsvNumber(*number, row.Decimals());
            if (text != c.exact(x)) {
                ++wrong;
                ADD_FAILURE() << "x = " << x << ": " << text << ", expected " << c.exact(x);
            }
        }
    }
}

}  // namespace
