// The tester session with the real thread and protocol against the built-in ECU: the
// layers below the window working together, as the window drives them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "line/Iso9141Thread.h"
#include "protocol/Kwp71Protocol.h"
#include "session/DeviceFactory.h"
#include "session/StartSettings.h"
#include "session/TesterSession.h"
#include "tests/support/FileSupport.h"
#include "tests/support/MemoSupport.h"

namespace {

TEST(SimulatorDialogue, StartsExchangesAndStops) {
    TScratchFolder folder("orlavex-simdialogue");
    TRecordingMemo memo;
    TQueueWindowLink link;
    TTesterSession tester(PortDeviceFactory(), &memo, &link, folder.File("simulator.log"));
    TIso9141Thread& thread = tester.Thread();
    std::vector<std::string> results;
    thread.SetOnNewData([&](TIso9141Thread* t) {
        while (t->ResultCount() > 0) {
            auto r = t->TakeResult();
            results.push_back(std::to_string(r->GetKind()) + ":" + std::to_string(r->ResponseCount()));
        }
    });
    TStartSettings settings;
    settings.Port = "sim";
    OpenPort(tester, settings);

    std::vector<uint8_t> keyBytes;
    TStartOptions options;
    options.KeyBytes = &keyBytes;
    ASSERT_TRUE(StartCommunication(tester, settings, options));
    EXPECT_GE(keyBytes.size(), 2u);

    // The identification blocks the ECU sends after waking, then one request.
    ASSERT_TRUE(link.RunUntil([&] { return results.size() >= 2; }, 15000));
    ASSERT_TRUE(tester.Queue(Kwp71Services::Identification()));
    ASSERT_TRUE(link.RunUntil([&] { return results.size() >= 3; }, 15000));
    tester.Stop();
    link.RunPending();
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_FALSE(memo.Has("Error in Communication"));
    EXPECT_FALSE(memo.Has("error rcv wait timeout"));
    EXPECT_TRUE(thread.IsSuspended());
    EXPECT_EQ(tester.Protocol(), nullptr) << "the stop lets the protocol go";
    EXPECT_TRUE(tester.Close());

    auto lines = FileLines(thread.GetLogFileName());
    ASSERT_GT(lines.size(), 10u);
    EXPECT_NE(lines[2].find(" 5 baud init send 10"), std::string::npos) << lines[2];
    EXPECT_EQ(lines.back().substr(lines.back().find(' ')), " COM port closed");
}

}  // namespace
