// The behaviours of ECUs met in cars: a length byte sent again when the ECU did not take
// its complement, a least time before a complement counts, a refused first request.
// Driven by hand on the simulator's wire, so that the tester's timing is the test's own.
#include <gtest/gtest.h>

#include "SimTesterSupport.h"
#include "sim/SimDevice.h"

using namespace std::chrono;

namespace {

// An ECU whose first identification block is 03 01 F6 'A' ... : length 0x04.
TEcuModel RealEcuModel() {
    TEcuModel m = TolerantModel();
    m.Identification = {"A"};
    m.Timing.IdleTimeout = 30000;
    return m;
}

struct TWire {
    explicit TWire(const TEcuModel& model) : Dev(model), T(Dev) {
        EXPECT_EQ(0, Dev.Open("sim"));
        TLineSettings s;
        s.BaudRate = model.BaudRate;
        EXPECT_EQ(0, Dev.ApplySettings(s));
    }
    // Reads the next ECU byte and complements it after pauseMs.
    bool Take(uint8_t& b, int pauseMs, int timeoutMs = 1500) {
        if (!T.ReadByte(b, timeoutMs)) return false;
        if (pauseMs > 0) std::this_thread::sleep_for(milliseconds(pauseMs));
        return T.Send(static_cast<uint8_t>(0xFF - b));
    }
    TSimDevice Dev;
    TSimTester T;
};

}  // namespace

TEST(SimRealEcu, TheFirstLengthByteComesAgainAsOftenAsTheModelSays) {
    for (int repeats : {0, 1, 3}) {
        SCOPED_TRACE(repeats);
        TEcuModel model = RealEcuModel();
        model.FirstLengthByteRepeats = repeats;
        TWire w(model);
        ASSERT_TRUE(w.T.WakeUp(0x10)) << w.T.Error;
        std::vector<uint8_t> seen;
        uint8_t b = 0;
        for (int i = 0; i < repeats + 2; ++i) {
            ASSERT_TRUE(w.Take(b, 0)) << "byte " << i;
            seen.push_back(b);
        }
        std::vector<uint8_t> expected(static_cast<size_t>(repeats) + 1, 0x04);
        expected.push_back(0x01);  // then the counter
        EXPECT_EQ(expected, seen);
        EXPECT_EQ(repeats, w.Dev.Status().Repeats);
        // Only the first block of a wake-up: the rest of the dialogue is plain.
        w.T.Counter = 0x01;
        ASSERT_TRUE(w.Take(b, 0));  // title
        ASSERT_TRUE(w.Take(b, 0));  // 'A'
        ASSERT_TRUE(w.T.ReadByte(b, 500));
        EXPECT_EQ(0x03, b);
        std::vector<TSimBlock> answers;
        ASSERT_TRUE(w.T.Exchange(0x09, {}, answers)) << w.T.Error;
        EXPECT_EQ(0x09, answers.at(0).Title);
        EXPECT_EQ(repeats, w.Dev.Status().Repeats);
    }
}

TEST(SimRealEcu, AComplementSoonerThanTheLeastTimeIsIgnoredAndTheByteRepeated) {
    TEcuModel model = RealEcuModel();
    model.Timing.LeastComplementTime = 3;
    model.Timing.RepeatDelay = 16;
    model.Timing.RepeatsBeforeGiveUp = 2;

    {   // Early complements bring the byte again, RepeatDelay after each; a later one is taken.
        TWire w(model);
        ASSERT_TRUE(w.T.WakeUp(0x10)) << w.T.Error;
        uint8_t b = 0;
        ASSERT_TRUE(w.Take(b, 0));
        EXPECT_EQ(0x04, b);
        const auto early = steady_clock::now();
        ASSERT_TRUE(w.Take(b, 0));
        EXPECT_EQ(0x04, b);
        EXPECT_GE(steady_clock::now() - early, milliseconds(14));
        ASSERT_TRUE(w.Take(b, 8));
        EXPECT_EQ(0x04, b);
        ASSERT_TRUE(w.Take(b, 8));
        EXPECT_EQ(0x01, b);  // the counter: the 8 ms complement was taken
        EXPECT_EQ(2, w.Dev.Status().Repeats);
        EXPECT_GE(w.Dev.Status().EarlyComplements, 2);
    }
    {   // One early complement more than RepeatsBeforeGiveUp and the ECU drops the dialogue.
        TWire w(model);
        ASSERT_TRUE(w.T.WakeUp(0x10)) << w.T.Error;
        uint8_t b = 0;
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(w.Take(b, 0)) << i;
            EXPECT_EQ(0x04, b);
        }
        EXPECT_FALSE(w.T.ReadByte(b, 300));
        EXPECT_TRUE(w.Dev.WaitForState(TEcuState::Asleep, 2000));
        EXPECT_EQ(1, w.Dev.Status().Dropped);
    }
}

TEST(SimRealEcu, TheFirstRequestAfterTheIdentificationIsRefusedAndTheDialogueGoesOn) {
    TEcuModel model = RealEcuModel();
    model.RefuseFirstRequest = true;
    TWire w(model);
    ASSERT_TRUE(w.T.WakeUp(0x10)) << w.T.Error;
    std::vector<TSimBlock> answers;
    ASSERT_TRUE(w.T.Collect(answers)) << w.T.Error;
    ASSERT_TRUE(w.T.Exchange(0x09, {}, answers)) << w.T.Error;  // acknowledges are not requests
    EXPECT_EQ(0x09, answers.at(0).Title);
    ASSERT_TRUE(w.T.Exchange(0x00, {}, answers)) << w.T.Error;
    ASSERT_EQ(1u, answers.size());
    EXPECT_EQ(0x0A, answers[0].Title);
    EXPECT_EQ(std::vector<uint8_t>{0x06}, answers[0].Data);
    ASSERT_TRUE(w.T.Exchange(0x00, {}, answers)) << w.T.Error;
    EXPECT_EQ(0xF6, answers.at(0).Title);
}
