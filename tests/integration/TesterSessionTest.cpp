// A new start must not replace the protocol while communication runs or while the
// worker, halted or not, may still be inside it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "DialogueSupport.h"
#include "session/TesterSession.h"
#include "sim/SimDevice.h"
#include "tests/support/FileSupport.h"
#include "tests/support/MemoSupport.h"

namespace {

const std::string kKept = "Thread did not halt; protocol kept, press Kill Thread";

// The simulator, except that a wait for the line can be made to hang where no halt
// reaches it, until the test lets it go (or half a minute has passed).
class TStallingDevice : public TSimDevice {
public:
    using TSimDevice::TSimDevice;
    int WaitReadable(TSteadyClock::time_point deadline) override {
        {
            std::unique_lock<std::mutex> lock(Mutex);
            if (Stall) {
                Stuck = true;
                Cond.notify_all();
                Cond.wait_for(lock, std::chrono::seconds(30), [this] { return !Stall; });
                Stuck = false;
            }
        }
        return TSimDevice::WaitReadable(deadline);
    }
    void SetStall(bool on) {
        std::lock_guard<std::mutex> lock(Mutex);
        Stall = on;
        Cond.notify_all();
    }
    bool WaitStuck(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(Mutex);
        return Cond.wait_for(lock, limit, [this] { return Stuck; });
    }

private:
    std::mutex Mutex;
    std::condition_variable Cond;
    bool Stall = false;
    bool Stuck = false;
};

TEST(TesterSession, NoNewProtocolWhileTheWorkerMayStillUseTheOldOne) {
    const TEcuModel model = dialogue::QuietModel();
    TScratchFolder folder("orlavex-tester");
    TRecordingMemo memo;
    TQueueWindowLink link;
    TStallingDevice* device = nullptr;
    TTesterSession tester(
        [&](const std::string&) {
            auto d = std::make_unique<TStallingDevice>(model);
            device = d.get();
            return std::unique_ptr<TSerialDevice>(std::move(d));
        },
        &memo, &link, folder.File("Iso9141.log"));
    tester.Open("sim", true);
    tester.Port().SetBaudRate(model.BaudRate);
    tester.Thread().SetEchoAfterSend(model.Echo);
    ASSERT_NE(device, nullptr);

    TKwp71Protocol* protocol = tester.NewProtocol();
    ASSERT_NE(protocol, nullptr);
    protocol->SetInitParameters(5, 1500, 1000, 30);
    protocol->SetTimingParameters({{"MaxEcu2TesterTime", 60000}, {"MaxEcuInterByteTime", 150}});
    TSmallIntArray keyBytes;
    ASSERT_TRUE(tester.Start(model.Address, keyBytes)) << testing::PrintToString(memo.Lines());

    // Running: refused, the running protocol stays.
    EXPECT_EQ(tester.NewProtocol(), nullptr);
    EXPECT_EQ(memo.Lines().back(), "Communication already running / starting");
    EXPECT_EQ(tester.Protocol(), protocol);

    // The worker hangs inside an exchange; a kill pressed while the stop waits ends the
    // communication, but the worker never reaches its gate.
    device->SetStall(true);
    ASSERT_TRUE(tester.Queue(Kwp71Services::Identification()));
    ASSERT_TRUE(device->WaitStuck(std::chrono::milliseconds(10000)));
    link.Post([&] { tester.Kill(); });
    tester.Stop();
    EXPECT_FALSE(tester.Thread().IsRunning());
    EXPECT_FALSE(tester.Thread().IsSuspended());
    EXPECT_TRUE(memo.Has(kKept));
    EXPECT_EQ(tester.Protocol(), protocol);

    // Not running, but still in the worker's hands: refused, nothing replaced.
    memo.Clear();
    EXPECT_EQ(tester.NewProtocol(), nullptr);
    EXPECT_EQ(memo.Lines(), std::vector<std::string>{kKept});
    EXPECT_EQ(tester.Protocol(), protocol);

    // Once the worker has halted the next start gets its protocol.
    device->SetStall(false);
    ASSERT_TRUE(link.RunUntil([&] { return tester.Thread().IsSuspended(); }, 15000));
    EXPECT_NE(tester.NewProtocol(), nullptr);
}

// The dialogue tests' start goes through the same rule: a second start while the first
// runs is refused and keeps the running protocol.
TEST(TesterSession, DialogueStartKeepsTheRunningProtocol) {
    dialogue::Session s(dialogue::QuietModel(), false);
    ASSERT_TRUE(s.Start()) << testing::PrintToString(s.Memo.Lines());
    TKwp71Protocol* running = s.Tester->Protocol();
    ASSERT_NE(running, nullptr);
    EXPECT_FALSE(s.Start());
    EXPECT_EQ(s.Memo.Lines().back(), "Communication already running / starting");
    EXPECT_EQ(s.Tester->Protocol(), running);
    EXPECT_TRUE(s.Thread->IsRunning());
}

}  // namespace
