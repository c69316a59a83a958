#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "line/Iso9141Thread.h"
#include "tests/line/LineTestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// The address goes out as ten line states 200 ms apart, each made of an RTS and a break change.
TEST(FiveBaudInit, SendsTheAddressAsTenTimedLineStates) {
    struct Case {
        uint8_t address;
        const char* states;  // L low, H high: start bit, bit 0 .. bit 7, stop bit
    };
    const Case cases[] = {
        {0x10, "LLLLLHLLLH"},
        {0x33, "LHHLLHHLLH"},
        {0x80, "LLLLLLLLHH"},  // bit 7 is sent as it stands, no parity
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(HexText(c.address));
        auto journal = std::make_shared<TFakeDevice::TJournal>();
        TCommPort port;
        port.SetDeviceFactory(FakeFactory(journal));
        TRecordingMemo memo;
        TQueueWindowLink link;
        TIso9141Thread thread(&port, &memo, &link, TempPath("fivebaud" + HexText(c.address) + ".log"));
        thread.OpenComPort();
        journal->Calls.clear();

        auto before = Clock::now();
        EXPECT_TRUE(thread.FiveBaudInit(c.address));
        const double took = MsBetween(before, Clock::now());
        EXPECT_GE(took, 1945.0);
        EXPECT_LT(took, 2600.0);

        const auto& escapes = journal->Escapes;
        ASSERT_EQ(escapes.size(), 20u);
        const Clock::time_point t0 = escapes[1].second;
        for (int i = 0; i < 10; ++i) {
            SCOPED_TRACE(i);
            const bool low = c.states[i] == 'L';
            EXPECT_EQ(escapes[2 * i].first, low ? escSetRTS : escClrRTS);
            EXPECT_EQ(escapes[2 * i + 1].first, low ? escSetBreak : escClrBreak);
            // Edges are measured from the start bit; generous room for a busy machine.
            const double at = MsBetween(t0, escapes[2 * i + 1].second);
            EXPECT_GE(at, 200.0 * i - 0.5);
            EXPECT_LT(at, 200.0 * i + 60.0);
        }
        // Idle high at the end, then the buffers are purged.
        EXPECT_EQ(journal->Calls.back(), "Purge");
        EXPECT_FALSE(port.Settings().Rts);

        auto lines = FileLines(thread.GetLogFileName());
        ASSERT_EQ(lines.size(), 3u);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[2], m, std::regex(R"((\d+) 5 baud init send ([0-9A-F]{2}))"))) << lines[2];
        EXPECT_EQ(m[2].str(), HexText(c.address));
        // The stamp is the start of the stop bit.
        const long stamp = std::stol(m[1].str());
        const long stopBit = std::stol(thread.FormatTimeStamp(escapes[18].second.time_since_epoch().count()));
        EXPECT_NEAR(stamp, stopBit, 2);
        EXPECT_TRUE(memo.Lines().empty());
    }
}

}  // namespace
