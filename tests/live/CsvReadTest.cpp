#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "live/CsvLog.h"
#include "live/CsvRead.h"
#include "tests/support/FileSupport.h"

namespace {

// What the writer writes, the reader gives back: names, units, quoted and empty fields.
TEST(CsvRead, ReadsBackWhatTheWriterWrote) {
    TScratchFolder folder("orlavex-csvread");
    const std::string path = folder.File("drive.csv");
    {
        TCsvWriter w(path, {CsvColumnName("Engine speed", "rpm"), CsvColumnName("Coolant", "\xB0" "C"),
                            "Gear, lamps", " edge"});
        w.WriteLine(0.0, {{4000.0, ""}, {52.5, ""}, {std::nullopt, "first gear, \"on\""}, {std::nullopt, "two\nlines"}});
        w.WriteLine(0.25, {{std::nullopt, ""}, {-1.0, ""}, {std::nullopt, ""}, {std::nullopt, ""}});
        w.WriteLine(0.5, {{4100.5, ""}, {53.0, ""}, {std::nullopt, "neutral"}, {std::nullopt, "x"}});
    }
    const TCsvLogData log = ReadCsvLog(path);
    EXPECT_EQ(log.Times, (std::vector<double>{0.0, 0.25, 0.5}));
    ASSERT_EQ(log.Columns.size(), 4u);
    const struct {
        std::string name, unit;
        bool numeric;
        std::vector<std::string> texts;
    } want[] = {
        {"Engine speed", "rpm", true, {"4000", "", "4100.5"}},
        {"Coolant", "\xC2\xB0" "C", true, {"52.5", "-1", "53"}},
        {"Gear, lamps", "", false, {"first gear, \"on\"", "", "neutral"}},
        {" edge", "", false, {"two\nlines", "", "x"}},
    };
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(log.Columns[i].Name, want[i].name);
        EXPECT_EQ(log.Columns[i].Unit, want[i].unit);
        EXPECT_EQ(log.Columns[i].Numeric, want[i].numeric);
        EXPECT_EQ(log.Columns[i].Texts, want[i].texts);
    }
    EXPECT_FALSE(log.Columns[0].Numbers[1].has_value());  // an empty field is no zero
    EXPECT_EQ(log.Columns[0].Numbers[2], 4100.5);

    // The line shown at a time is the last at or before it.
    const struct {
        double t;
        std::optional<size_t> line;
    } at[] = {{-0.1, std::nullopt}, {0.0, 0u}, {0.24, 0u}, {0.25, 1u}, {0.3, 1u}, {9.0, 2u}};
    for (const auto& c : at) EXPECT_EQ(log.LineAt(c.t), c.line) << c.t;
    // Each line's date and time is no column of values; the recording's start is kept.
    ASSERT_EQ(log.Clock.size(), 3u);
    EXPECT_EQ(log.StartClock, log.Clock[0]);
}

// The recording's start: the date and time of time_s 0, also when the first line came
// later (a recording begun while polling), and none in a log written without them.
TEST(CsvRead, TheRecordingsStartFromItsDateAndTime) {
    setenv("TZ", "UTC", 1);
    tzset();
    const TCsvLogData later = ParseCsvLog(
        "time_s,Engine speed [rpm],date_time\r\n"
        "35.250,800,2024-05-01 14:03:42.250\r\n"
        "35.500,,2024-05-01 14:03:42.500\r\n",
        "x.csv");
    ASSERT_EQ(later.Columns.size(), 1u);
    EXPECT_EQ(later.Columns[0].Texts, (std::vector<std::string>{"800", ""}));
    EXPECT_EQ(later.StartClock, "2024-05-01 14:03:07.000");
    const TCsvLogData old = ParseCsvLog("time_s,Engine speed [rpm]\r\n0.000,800\r\n", "x.csv");
    EXPECT_EQ(old.Columns.size(), 1u);
    EXPECT_TRUE(old.Clock.empty());
    EXPECT_EQ(old.StartClock, "");
    EXPECT_THROW(ParseCsvLog("time_s,a,date_time\r\n0.000,1\r\n", "x.csv"), EOrlavexError);
}

TEST(CsvRead, BadFilesSayWhatAndWhere) {
    const struct {
        std::string text, error;
    } cases[] = {
        {"", "x.csv: the file is empty"},
        {"a,b\r\n1,2\r\n", "x.csv: line 1: no live-data log: the first column is not time_s"},
        {"time_s,a\r\n0.0,1\r\n0.5,1,2\r\n", "x.csv: line 3: 3 fields where the header has 2"},
        {"time_s,a\r\n0.0,1\r\nsoon,1\r\n", "x.csv: line 3: the time \"soon\" is not a number"},
        {"time_s,a\r\n1.0,1\r\n0.5,1\r\n", "x.csv: line 3: the time goes back"},
        {"time_s,a\r\n0.0,\"open\r\n1.0,2\r\n", "x.csv: line 2: a quote is not closed"},
        // A quoted line break counts: the bad record begins on line 4.
        {"time_s,a\r\n0.0,\"x\r\ny\"\r\n1.0\r\n", "x.csv: line 4: 1 fields where the header has 2"},
    };
    for (const auto& c : cases) {
        try {
            ParseCsvLog(c.text, "x.csv");
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const EOrlavexError& e) {
            EXPECT_EQ(std::string(e.what()), c.error) << c.text;
        }
    }
    // Blank lines and a last line without its line end are fine; a header alone is an empty log.
    EXPECT_EQ(ParseCsvLog("time_s,a\n0.0,1\n\n1.0,2", "x").Times.size(), 2u);
    EXPECT_TRUE(ParseCsvLog("time_s,a\r\n", "x").Times.empty());
    EXPECT_THROW(ReadCsvLog("/nonexistent/folder/x.csv"), EOrlavexError);
}

// A long column is thinned to the lowest and highest value per slice: a single spike
// stays, and the points stay in time order.
TEST(CsvRead, DecimatingKeepsPeaksAndOrder) {
    std::vector<double> times;
    std::vector<std::optional<double>> values;
    for (int i = 0; i < 100000; ++i) {
        times.push_back(i * 0.01);
        values.push_back(i == 51234 ? std::optional<double>(1000.0) : std::optional<double>(std::sin(i * 0.001)));
    }
    values[10] = std::nullopt;
    const auto points = DecimateColumn(times, values, 0, 1000, 500);
    EXPECT_LE(points.size(), 1002u);
    EXPECT_GE(points.size(), 900u);
    bool spike = false;
    for (size_t i = 0; i < points.size(); ++i) {
        spike = spike || points[i].second == 1000.0;
        if (i > 0) EXPECT_LE(points[i - 1].first, points[i].first);
    }
    EXPECT_TRUE(spike);
    // A short range keeps every point, plus one each side so the line reaches the edges.
    const auto few = DecimateColumn(times, values, 1.0, 1.05, 500);
    ASSERT_EQ(few.size(), 8u);
    EXPECT_DOUBLE_EQ(few.front().first, 0.99);
    EXPECT_DOUBLE_EQ(few.back().first, 1.06);
    EXPECT_TRUE(DecimateColumn({}, {}, 0, 1, 10).empty());
}

// An outage is one line with its time and every field empty: it reads back as a line
// with no values (the table at its time shows none, a column stays numeric), and a plot
// of any column breaks there, thinned or not, instead of drawing across it.
TEST(CsvRead, AnOutageLineReadsBackAsAGapInEveryView) {
    TScratchFolder folder("orlavex-csvread");
    for (const size_t columns : {size_t{1}, size_t{3}}) {
        SCOPED_TRACE(columns);
        const std::string path = folder.File("outage.csv");
        const double outage = 50.0;
        {
            TCsvWriter w(path, std::vector<std::string>(columns, "v"));
            for (int i = 0; i <= 100; ++i) {
                const double t = i < 50 ? i * 1.0 : i + 30.0;  // 30 s without values after 49 s
                w.WriteLine(t, std::vector<TCsvCell>(columns, TCsvCell{static_cast<double>(i), ""}));
                if (i == 49) w.WriteLine(outage, std::vector<TCsvCell>(columns));
            }
        }
        const TCsvLogData log = ReadCsvLog(path);
        ASSERT_EQ(log.Times.size(), 102u);
        EXPECT_EQ(log.Outages, std::vector<double>{outage});
        ASSERT_EQ(log.Columns.size(), columns);
        const TCsvColumn& c = log.Columns.back();
        EXPECT_TRUE(c.Numeric);
        const std::optional<size_t> at = log.LineAt(outage + 10);
        ASSERT_TRUE(at.has_value());
        EXPECT_EQ(*at, 50u);
        EXPECT_EQ(c.Texts[*at], "");
        EXPECT_FALSE(c.Numbers[*at].has_value());
        for (const size_t buckets : {size_t{500}, size_t{10}}) {
            SCOPED_TRACE(buckets);
            const auto points = DecimateColumn(log.Times, c.Numbers, 0, 200, buckets, log.Outages);
            size_t breaks = 0, at50 = 0;
            for (size_t i = 0; i < points.size(); ++i) {
                if (std::isnan(points[i].second)) {
                    ++breaks;
                    at50 = i;
                }
            }
            ASSERT_EQ(breaks, 1u);
            EXPECT_EQ(points[at50].first, outage);
            ASSERT_GT(at50, 0u);
            ASSERT_LT(at50 + 1, points.size());
            EXPECT_LE(points[at50 - 1].first, 49.0);  // the line stops before it
            EXPECT_GE(points[at50 + 1].first, 80.0);  // and starts again after it
        }
    }
}

}  // namespace
