#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "line/Sequence.h"
#include "live/LiveRecording.h"

namespace {

TEST(LiveRecording, TheSuggestedNameHasDateTimeAndIdentification) {
    setenv("TZ", "UTC", 1);
    tzset();
    const auto at = std::chrono::system_clock::from_time_t(1714572187);  // 2024-05-01 14:03:07 UTC
    const struct {
        std::string id, name;
    } cases[] = {
        {"ORX0520001", "2024-05-01_14-03-07_ORX0520001.csv"},
        {"", "2024-05-01_14-03-07.csv"},
        {"ORLA ECU 7.1", "2024-05-01_14-03-07_ORLA_ECU_7.1.csv"},
        {"  /../x\\y  ", "2024-05-01_14-03-07_.._x_y.csv"},  // no folder in the name
        {"SW 1.", "2024-05-01_14-03-07_SW_1.csv"},
        {"\xE9\xE8", "2024-05-01_14-03-07.csv"},
        {std::string(80, 'A'), "2024-05-01_14-03-07_" + std::string(40, 'A') + ".csv"},
    };
    for (const auto& c : cases) EXPECT_EQ(SuggestedCsvName(c.id, at), c.name) << c.id;
}

TEST(LiveRecording, CsvIsAddedWhenTheNameLacksIt) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"/home/u/drive1", "/home/u/drive1.csv"},
        {"/home/u/drive1.csv", "/home/u/drive1.csv"},
        {"/home/u/DRIVE.CSV", "/home/u/DRIVE.CSV"},
        {"/home/u/run.2024", "/home/u/run.2024.csv"},
        {"/home/u.csv/drive", "/home/u.csv/drive.csv"},
        {"drive", "drive.csv"},
        {".csv", ".csv.csv"},
    };
    for (const auto& c : cases) EXPECT_EQ(WithCsvSuffix(c.in), c.out) << c.in;
}

}  // namespace
