#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "live/CsvLog.h"
#include "tests/support/FileSupport.h"

namespace {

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

    EXPECT_EQ(CsvTime(0), "0.000");
    EXPECT_EQ(CsvTime(1.2346), "1.235");
    EXPECT_EQ(CsvTime(3600.5), "3600.500");
    EXPECT_EQ(CsvColumnName("Engine speed", "rpm"), "Engine speed [rpm]");
    EXPECT_EQ(CsvColumnName("Gear", ""), "Gear");
}

TEST(CsvLog, HeaderAndLinesAsWritten) {
    TScratchFolder folder("orlavex-csv");
    const std::string path = folder.File("drive.csv");
    {
        TCsvWriter w(path, {"Engine speed [rpm]", "Coolant [\xB0" "C]", "Gear, lamps"});
        EXPECT_EQ(w.Lines(), 0);
        w.WriteLine(0.0, {{4000.0, "4000"}, {52.5, "52.5"}, {std::nullopt, "first gear, \"on\""}});
        // Nothing known this cycle: empty cells keep the columns in place.
        w.WriteLine(0.25, {{std::nullopt, ""}, {-1.0, "-1"}, {std::nullopt, ""}});
        EXPECT_EQ(w.Lines(), 2);
        // Each line is in the file before the writer goes.
        EXPECT_EQ(ReadFileText(path),
                  "time_s,Engine speed [rpm],Coolant [\xC2\xB0" "C],\"Gear, lamps\"\r\n"
                  "0.000,4000,52.5,\"first gear, \"\"on\"\"\"\r\n"
                  "0.250,,-1,\r\n");
    }
    EXPECT_THROW(TCsvWriter(folder.File("no/such/folder/x.csv"), {"a"}), EOrlavexError);
}

}  // namespace
