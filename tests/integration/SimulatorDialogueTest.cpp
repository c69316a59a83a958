// The thread with the real protocol against the built-in ECU: the layers below the
// window working together, as the window drives them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "line/Iso9141Thread.h"
#include "protocol/Kwp71Protocol.h"
#include "session/DeviceFactory.h"
#include "tests/support/FileSupport.h"
#include "tests/support/MemoSupport.h"

namespace {

TEST(SimulatorDialogue, StartsExchangesAndStops) {
    TScratchFolder folder("orlavex-simdialogue");
    TCommPort port(PortDeviceFactory());
    TRecordingMemo memo;
    TQueueWindowLink link;
    TIso9141Thread thread(&port, &memo, &link, folder.File("simulator.log"));
    std::vector<std::string> results;
    thread.SetOnNewData([&](TIso9141Thread* t) {
        while (t->ResultCount() > 0) {
            auto r = t->TakeResult();
            results.push_back(std::to_string(r->GetKind()) + ":" + std::to_string(r->ResponseCount()));
        }
    });
    port.SetPortName("sim");
    thread.OpenComPort();
    port.ClearRTS();
    port.ClearDTR();
    port.SetBaudRate(4800);
    thread.SetEchoAfterSend(true);

    TKwp71Protocol protocol(&thread, &memo);
    protocol.SetInitParameters(5, 1500, 1000, 30);
    protocol.SetTimingParameters({{"MaxEcu2TesterTime", 400}, {"MaxEcuInterByteTime", 150}});
    thread.SetProtocol(&protocol);
    TSmallIntArray keyBytes;
    ASSERT_TRUE(thread.StartCommunication(0x10, keyBytes));
    EXPECT_GE(keyBytes.size(), 2u);

    // The identification blocks the ECU sends after waking, then one request.
    ASSERT_TRUE(link.RunUntil([&] { return results.size() >= 2; }, 15000));
    ASSERT_TRUE(thread.QueueRequest(Kwp71Services::Identification().release()));
    ASSERT_TRUE(link.RunUntil([&] { return results.size() >= 3; }, 15000));
    ASSERT_TRUE(thread.StopCommunication());
    link.RunPending();
    EXPECT_FALSE(memo.Has("Error in Communication"));
    EXPECT_FALSE(memo.Has("error rcv wait timeout"));
    EXPECT_TRUE(thread.IsSuspended());
    thread.CloseComPort();

    auto lines = FileLines(thread.GetLogFileName());
    ASSERT_GT(lines.size(), 10u);
    EXPECT_NE(lines[2].find(" 5 baud init send 10"), std::string::npos) << lines[2];
    EXPECT_EQ(lines.back().substr(lines.back().find(' ')), " COM port closed");
}

}  // namespace
