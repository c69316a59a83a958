// Live data when the port's device goes away under it (an adapter pulled out; here the
// simulator on a pseudo-terminal ends) and comes back under the same name (here a link
// to the pseudo-terminal, as udev's /dev/serial/by-id link is to an adapter).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "DialogueSupport.h"
#include "definitions/DataDescription.h"
#include "live/CsvRead.h"
#include "live/LivePoller.h"
#include "session/DeviceFactory.h"
#include "session/Presentation.h"
#include "sim/PtyEcu.h"

namespace {

TEcuModel BatteryModel() {
    TEcuModel m = dialogue::QuietModel();
    TEcuAdcChannel battery;
    battery.Channel = 0;
    battery.Signal.Value = 0xAE40;
    m.Adc = {battery};
    return m;
}

// Whether this process holds a descriptor on path (a device that may be gone by now).
bool HoldsOpen(const std::string& path) {
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code ignored;
        const std::string target = std::filesystem::read_symlink(fd.path(), ignored).string();
        if (target == path || target == path + " (deleted)") return true;
    }
    return false;
}

class LivePort : public ::testing::Test {
protected:
    void SetUp() override {
        Plug();
        Tester = std::make_unique<TTesterSession>(PortDeviceFactory(), &Memo, &Link, Folder.File("Iso9141.log"));
        Tester->Open(Name, false);
        Tester->Port().SetBaudRate(Model.BaudRate);
        Tester->Thread().SetEchoAfterSend(Model.Echo);
        Tester->Thread().SetOnNewData([this](TIso9141Thread* thread) {
            PresentResults(*thread, Memo, [this](const TSequenceObject& o) {
                if (Poller) Poller->OnPresented(o);
            });
        });
        ASSERT_TRUE(Start());
        Battery = std::make_unique<TDataDescription>("a0,8,0,\"Battery voltage\",1,Voltage,7,0x01,0x90,0x06,0xA0,0x08,0xA0,0x0E",
                                                     &Lists);
        Poller = std::make_unique<TLivePoller>(*Tester, Memo);
        Poller->SetEntries({Battery.get()});
        Poller->SetReconnect(true, [this] { return Start(); }, 300);
        Poller->SetCsv(std::make_unique<TCsvWriter>(CsvPath, Poller->ColumnNames()));
    }
    void TearDown() override {
        if (Poller) Poller->Stop();
        if (Tester && Tester->Thread().IsRunning()) Tester->Stop();
        Poller.reset();
        Tester.reset();
        Ecu.reset();
    }
    // The adapter pulled out: udev takes its stable name away with it (a name left behind
    // could lead to another program's pseudo-terminal that took the number).
    void Pull() {
        Ecu.reset();
        ::unlink(Name.c_str());
    }
    // The adapter plugged in: a new pseudo-terminal, the stable name pointing at it.
    void Plug() {
        Ecu = std::make_unique<TPtyEcu>(Model);
        const std::string slave = Ecu->Start();
        ::unlink(Name.c_str());
        ASSERT_EQ(0, ::symlink(slave.c_str(), Name.c_str()));
    }
    // The window's "Start Comm".
    bool Start() {
        TKwp71Protocol* protocol = Tester->NewProtocol();
        if (!protocol) return false;
        protocol->SetInitParameters(5, 1500, 1000, 30);
        protocol->SetTimingParameters({{"MaxEcu2TesterTime", 400}, {"MaxEcuInterByteTime", 150}});
        TSmallIntArray keyBytes;
        return Tester->Start(Model.Address, keyBytes);
    }
    // The front end's loop: results presented, the poller's clock run; never throws.
    bool Pump(const std::function<bool()>& pred, int timeoutMs) {
        const auto deadline = TSteadyClock::now() + std::chrono::milliseconds(timeoutMs);
        while (!pred()) {
            if (TSteadyClock::now() > deadline) return false;
            Link.RunUntil(pred, std::clamp(Poller->MsUntilDue(), 1, 20));
            Poller->Tick();
        }
        return true;
    }
    int MemoLinesStartingWith(const std::string& prefix) const {
        int n = 0;
        for (const std::string& l : Memo.Lines()) n += l.rfind(prefix, 0) == 0;
        return n;
    }

    TEcuModel Model = BatteryModel();
    TScratchFolder Folder{"orlavex-liveport"};
    std::string Name = Folder.File("adapter");
    std::string CsvPath = Folder.File("live.csv");
    std::unique_ptr<TPtyEcu> Ecu;
    TRecordingMemo Memo;
    TQueueWindowLink Link;
    std::unique_ptr<TTesterSession> Tester;
    TTextLists Lists;
    std::unique_ptr<TDataDescription> Battery;
    std::unique_ptr<TLivePoller> Poller;
};

// Unplugged while polling: one notice, the dead device let go, rows marked stale, one CSV
// line with empty fields; plugged in again: reopened with its settings, the ECU woken, and
// the same CSV goes on.
TEST_F(LivePort, AnUnpluggedAdapterIsWaitedForReopenedAndPollingGoesOn) {
    ASSERT_TRUE(Poller->Start());
    ASSERT_TRUE(Pump([&] { return Poller->Cycles() >= 5; }, 20000)) << testing::PrintToString(Memo.Lines());
    const std::string slave = Ecu->SlavePath();
    ASSERT_TRUE(HoldsOpen(slave));

    Pull();
    ASSERT_TRUE(Pump([&] { return Poller->State() == TLiveState::WaitingForPort && !Tester->Port().IsOpen(); }, 20000))
        << testing::PrintToString(Memo.Lines());
    const int64_t before = Poller->Cycles();
    EXPECT_GE(Memo.Index("Live data: " + Name + " is gone after " + std::to_string(before) +
                         " cycles; waiting for it to come back"),
              0)
        << testing::PrintToString(Memo.Lines());
    EXPECT_FALSE(HoldsOpen(slave));  // a device plugged in again is free to open
    EXPECT_NE(Poller->Notice().find(Name + " is gone"), std::string::npos) << Poller->Notice();
    ASSERT_TRUE(Poller->Rows()[0].Stale);
    EXPECT_GT(Poller->Rows()[0].LastTime, 0);
    EXPECT_EQ(Poller->Rows()[0].Text, "13.92");  // the last good value, marked

    // Waiting costs nothing and says nothing more, however long it takes.
    const size_t lines = Memo.Lines().size();
    Pump([] { return false; }, 1500);
    EXPECT_EQ(Poller->State(), TLiveState::WaitingForPort);
    EXPECT_EQ(Memo.Lines().size(), lines) << testing::PrintToString(Memo.Lines());

    Plug();
    ASSERT_TRUE(Pump([&] { return Poller->State() == TLiveState::Polling && Poller->Cycles() >= before + 5; }, 30000))
        << testing::PrintToString(Memo.Lines());
    EXPECT_GE(Memo.Index("Live data: " + Name + " is back; waking the ECU"), 0);
    EXPECT_EQ(MemoLinesStartingWith("Live data: reconnected after "), 1);
    EXPECT_FALSE(Poller->Rows()[0].Stale);
    EXPECT_TRUE(Poller->Notice().empty()) << Poller->Notice();
    EXPECT_EQ(Tester->Port().Settings().BaudRate, Model.BaudRate);
    Poller->Stop();

    // One line marks the outage: its time, empty fields; good lines on both sides of it.
    const TCsvLogData log = ReadCsvLog(CsvPath);
    ASSERT_EQ(log.Times.size(), static_cast<size_t>(Poller->Cycles()) + 1);
    std::vector<size_t> empty;
    for (size_t i = 0; i < log.Times.size(); ++i)
        if (log.Columns[0].Texts[i].empty()) empty.push_back(i);
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty[0], static_cast<size_t>(before));
    EXPECT_GE(log.Times[empty[0]], log.Times[empty[0] - 1]);
    EXPECT_GT(log.Times[empty[0] + 1] - log.Times[empty[0]], 0.3);
    EXPECT_TRUE(log.Columns[0].Numeric);
}

// Stopped while it waits: at once, with the port left closed; no reopen behind the
// operator's back afterwards.
TEST_F(LivePort, StopEndsTheWaitAtOnce) {
    ASSERT_TRUE(Poller->Start());
    ASSERT_TRUE(Pump([&] { return Poller->Cycles() >= 2; }, 20000));
    Pull();
    ASSERT_TRUE(Pump([&] { return Poller->State() == TLiveState::WaitingForPort; }, 20000));
    Poller->Stop();
    EXPECT_EQ(Poller->State(), TLiveState::Idle);
    EXPECT_FALSE(Tester->Port().IsOpen());
    Plug();
    Pump([] { return false; }, 800);
    EXPECT_EQ(Poller->State(), TLiveState::Idle);
    EXPECT_TRUE(Poller->Notice().empty());
}

}  // namespace
