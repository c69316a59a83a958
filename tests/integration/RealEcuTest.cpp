// The tester against ECUs met in cars: length bytes sent again, an ECU that needs a
// pause before each complement, a refused first request.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "DialogueSupport.h"

using namespace dialogue;
using namespace std::chrono;

namespace {

// One identification block 09 01 F6 "ID-ONE": the length byte is 09.
TEcuModel OneTextModel() {
    TEcuModel m = QuietModel();
    m.Identification = {"ID-ONE"};
    return m;
}

int Count(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), text));
}

bool IdentificationCame(Session& s, size_t from = 0) {
    if (!s.Until([&] { return s.Delivered(-1, from) != nullptr; }, 8000)) return false;
    const TSequenceObject* o = s.Delivered(-1, from);
    return ResponseTitles(*o) == std::vector<int>{0xF6, 0x09} && ResponseBytes(*o, 0) == TextBytes("ID-ONE");
}

}  // namespace

TEST(RealEcu, RepeatedLengthBytesAreTakenUpToThreeTimes) {
    const struct {
        int repeats;
        bool passes;
        std::vector<std::string> memo;  // pause lines in order
    } cases[] = {
        {1, true, {"Complement pause raised to 10 ms"}},
        {3, true, {"Complement pause raised to 10 ms", "Complement pause raised to 20 ms",
                   "Complement pause raised to 30 ms"}},
        {4, false, {"Complement pause raised to 10 ms", "Complement pause raised to 20 ms",
                    "Complement pause raised to 30 ms", "Length byte 09 repeated more than 3 times",
                    "Error in Communication"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.repeats);
        TEcuModel model = OneTextModel();
        model.FirstLengthByteRepeats = c.repeats;
        Session s(model, false);
        ASSERT_TRUE(s.Start());
        if (c.passes) {
            EXPECT_TRUE(IdentificationCame(s));
            EXPECT_TRUE(s.Thread->IsRunning());
        } else {
            ASSERT_TRUE(s.Until([&] { return s.MemoIndex("Error in Communication") >= 0; }, 8000));
            EXPECT_EQ(s.Delivered(-1)->ResponseCount(), 0);
        }
        int at = 0;
        for (const std::string& line : c.memo) {
            const int found = s.MemoIndex(line, at);
            EXPECT_GE(found, 0) << "memo line \"" << line << "\" missing or out of order";
            if (found >= 0) at = found + 1;
        }
        EXPECT_EQ(s.Memo.Count("Complement pause raised to 20 ms"), c.repeats > 1 ? 1 : 0);
        // A block that is taken logs each repeat; one that fails has none to log.
        const std::vector<std::string> log = s.LogBodies();
        for (int k = 1; k <= 3; ++k) {
            EXPECT_EQ(Count(log, " byte 09 repeated at offset 0 (" + std::to_string(k) + " of 3)"),
                      c.passes && k <= c.repeats ? 1 : 0)
                << k;
        }
        EXPECT_EQ(Count(log, " byte 09 repeated at offset 0 (4 of 3)"), 0);
        EXPECT_EQ(Count(log, " complement pause raised to 10 ms"), 1);
        if (!c.passes) {
            // No counter is due in the first block, so 09 09 09 09 09 might still be a block
            // whose counter and title are 09: the fifth is answered, and the block end decides.
            const std::vector<TLineByte> line = s.Sim->LineRecord();
            const auto complements = std::count_if(line.begin(), line.end(), [](const TLineByte& b) {
                return b.Source == TLineSource::Tester && b.Value == 0xF6;
            });
            EXPECT_EQ(complements, 5);
        }
    }
}

TEST(RealEcu, ALengthEqualToTheCounterDueIsTheCounter) {
    // First block counter 1: after the tester's acknowledge (counter 2) the ECU answers
    // 03 03 09 03, whose second byte is both the length again and the counter due.
    TEcuModel model = OneTextModel();
    model.FirstBlockCounter = 1;
    Session s(model, false);
    ASSERT_TRUE(s.Start());
    EXPECT_TRUE(IdentificationCame(s));
    for (const std::string& b : s.LogBodies()) EXPECT_EQ(b.find("repeated"), std::string::npos) << b;
}

// Behind an adapter whose latency timer is 1 ms (as Orlavex sets it) the complements go
// out as soon as without one, so the pause must come from the tester itself.
TEST(RealEcu, AutomaticPauseAdaptsToAnEcuThatNeedsThreeMilliseconds) {
    for (int32_t latency : {0, 1}) {
        SCOPED_TRACE("adapter latency " + std::to_string(latency) + " ms");
        TEcuModel model = OneTextModel();
        model.Timing.LeastComplementTime = 3;
        model.AdapterLatency = latency;
        Session s(model, false);
        ASSERT_EQ(s.Thread->GetComplementPauseSetting(), TIso9141Thread::kPauseAuto);
        ASSERT_TRUE(s.Start());
        ASSERT_TRUE(IdentificationCame(s));
        EXPECT_EQ(s.Thread->GetComplementPause(), 10);
        EXPECT_EQ(s.Memo.Count("Complement pause raised to 10 ms"), 1);
        // From then on every complement is taken.
        const int repeats = s.Sim->Status().Repeats;
        EXPECT_EQ(repeats, 1);
        const size_t from = s.Results.size();
        TSequenceObject* ident = s.Run(Kwp71Services::Identification());
        ASSERT_NE(ident, nullptr);
        EXPECT_EQ(ResponseTitles(*ident), (std::vector<int>{0xF6, 0x09}));
        EXPECT_EQ(s.Sim->Status().Repeats, repeats);
        EXPECT_EQ(s.Sim->Status().Dropped, 0);
        EXPECT_TRUE(s.Results.size() > from);
        EXPECT_TRUE(s.Stop());
    }
}

TEST(RealEcu, AFixedPauseIsHeldBeforeEveryComplementAndEveryByteAfterOne) {
    TEcuModel model = OneTextModel();
    model.Timing.LeastComplementTime = 3;
    Session s(model, false);
    s.Thread->SetComplementPauseSetting(5);
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(IdentificationCame(s));
    ASSERT_NE(s.Run(Kwp71Services::ReadRam(4, 0x40)), nullptr);
    EXPECT_EQ(s.Thread->GetComplementPause(), 5);
    EXPECT_EQ(s.Sim->Status().Repeats, 0);
    EXPECT_EQ(s.Sim->Status().EarlyComplements, 0);
    EXPECT_EQ(s.MemoIndex("Complement pause raised to 10 ms"), -1);
    // Measured on the line: from the end of an ECU byte to the start of the tester's next.
    const std::vector<TLineByte> line = s.Sim->LineRecord();
    int gaps = 0;
    for (size_t i = 1; i < line.size(); ++i) {
        if (line[i - 1].Source != TLineSource::Ecu || line[i].Source != TLineSource::Tester) continue;
        ++gaps;
        EXPECT_GE(line[i].Start - line[i - 1].End, microseconds(4900)) << "byte " << i;
    }
    EXPECT_GT(gaps, 20);
    EXPECT_TRUE(s.Stop());
}

// The pause a session learned holds until the port closes: a failed session and a
// stopped one both hand it on to the next start; after the port closed the next starts at 0.
TEST(RealEcu, ARaisedPauseHoldsUntilThePortCloses) {
    TEcuModel model = OneTextModel();
    model.FirstLengthByteRepeats = 1;         // raises the pause in every session
    model.Faults.StopAfterChainBlocks = 1;    // and the first session fails after it
    Session s(model, false);
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Until([&] { return s.MemoIndex("Error in Communication") >= 0; }, 8000));
    const int failed = s.MemoIndex("Error in Communication");
    EXPECT_GE(s.MemoIndex("Complement pause raised to 10 ms"), 0);
    ASSERT_TRUE(s.Until([&] { return s.Thread->IsSuspended(); }, 8000));

    // Starts at 10 ms, so the repeat takes it to 20.
    s.Sim->SetFaults(TEcuFaults{});
    size_t from = s.Results.size();
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(IdentificationCame(s, from));
    EXPECT_GT(s.MemoIndex("Complement pause raised to 20 ms", failed), failed);
    EXPECT_EQ(s.MemoIndex("Complement pause raised to 10 ms", failed), -1);
    EXPECT_EQ(s.Thread->GetComplementPause(), 20);
    EXPECT_TRUE(s.Stop());
    const int stopped = static_cast<int>(s.Memo.Size());

    // A stop hands it on as well: the next session starts at 20, its repeat takes it to 30.
    from = s.Results.size();
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(IdentificationCame(s, from));
    EXPECT_GE(s.MemoIndex("Complement pause raised to 30 ms", stopped), stopped);
    EXPECT_EQ(s.MemoIndex("Complement pause raised to 10 ms", stopped), -1);
    EXPECT_EQ(s.Thread->GetComplementPause(), 30);
    EXPECT_TRUE(s.Stop());

    // The port closed: another ECU may be behind it, so the next session starts at 0.
    s.Thread->CloseComPort();
    s.Model.Faults = TEcuFaults{};  // the device made at the open is built from the model
    s.Thread->OpenComPort();
    s.Port.SetDTR();
    s.Thread->SetEchoAfterSend(s.Model.Echo);
    const int reopened = static_cast<int>(s.Memo.Size());
    from = s.Results.size();
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(IdentificationCame(s, from));
    EXPECT_GE(s.MemoIndex("Complement pause raised to 10 ms", reopened), reopened);
    EXPECT_EQ(s.Thread->GetComplementPause(), 10);
    EXPECT_TRUE(s.Stop());
}

// An ECU that takes complements only 25 ms after its byte: the automatic pause learns 30
// ms, and a stop that comes while an exchange is under way keeps it, so that exchange and
// the stop block end well and the next start begins with it.
TEST(RealEcu, AStopKeepsTheLearnedPause) {
    TEcuModel model = ServiceModel();
    model.Timing.LeastComplementTime = 25;
    Session s(model, false);
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Until([&] { return s.Delivered(-1) != nullptr; }, 15000));
    ASSERT_EQ(s.Thread->GetComplementPause(), 30);
    const int before = static_cast<int>(s.Memo.Size());
    const size_t from = s.Results.size();
    ASSERT_TRUE(s.Queue(Kwp71Services::Identification()));
    EXPECT_TRUE(s.Stop());
    const TSequenceObject* ident = s.Delivered(0x00, from);
    ASSERT_NE(ident, nullptr);
    EXPECT_FALSE(ident->Failed);
    EXPECT_EQ(ResponseTitles(*ident).back(), 0x09);
    EXPECT_EQ(s.MemoIndex("Error in Communication", before), -1);
    EXPECT_EQ(s.Thread->FailedExchanges(), 0);
    EXPECT_EQ(s.Sim->Status().Ended, 1) << "the ECU got the stop block";
    const int restarted = static_cast<int>(s.Memo.Size());
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Until([&] { return s.Delivered(-1, from + 1) != nullptr; }, 15000));
    EXPECT_EQ(s.Thread->GetComplementPause(), 30);
    const std::vector<std::string> lines = s.Memo.Lines();
    for (size_t i = static_cast<size_t>(restarted); i < lines.size(); ++i)
        EXPECT_NE(lines[i].rfind("Complement pause raised", 0), 0u) << lines[i];
    EXPECT_TRUE(s.Stop());
}

// An ECU that refuses the first request of a session: a read is asked once more, a
// write or a clear is reported as refused and never sent twice.
TEST(RealEcu, ARefusedFirstReadIsAskedOnceMoreAWriteIsNot) {
    const struct {
        const char* name;
        std::function<std::unique_ptr<TSequenceList>()> first;
        std::vector<int> titles;  // answers to the first request
        int sentTwice;            // how often the first request reached the ECU
    } cases[] = {
        {"RAM read", [] { return Kwp71Services::ReadRam(2, 0x40); }, {0xFE}, 2},
        {"identification", [] { return Kwp71Services::Identification(); }, {0xF6, 0x09}, 2},
        {"clear fault codes", [] { return Kwp71Services::ClearFaultCodes(); }, {0x0A}, 1},
        {"login", [] { return Kwp71Services::Login(0x1234); }, {0x0A}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TEcuModel model = OneTextModel();
        model.RefuseFirstRequest = true;
        Session s(model, false);
        ASSERT_TRUE(s.Start());
        ASSERT_TRUE(IdentificationCame(s));
        const int before = s.Sim->Status().BlocksReceived;
        TSequenceObject* first = s.Run(c.first());
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(ResponseTitles(*first), c.titles);
        if (c.titles == std::vector<int>{0x0A}) EXPECT_EQ(ResponseBytes(*first, 0), TSmallIntArray{0x06});
        EXPECT_EQ(s.Sim->Status().BlocksReceived - before, c.sentTwice + static_cast<int>(c.titles.size()) - 1);
        EXPECT_TRUE(s.Thread->IsRunning());
        EXPECT_EQ(s.MemoIndex("Error in Communication"), -1);
        TSequenceObject* read = s.Run(Kwp71Services::ReadRam(2, 0x40));
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(ResponseTitles(*read), std::vector<int>{0xFE});
        EXPECT_TRUE(s.Stop());
    }
}

// Stop Comm does not wait out a complement pause far beyond any ECU's patience: the pause
// is cut to the stop's limit, the exchange goes on and the stop block goes out.
TEST(RealEcu, AStopEndsALongComplementPauseAtOnce) {
    TEcuModel model = OneTextModel();
    Session s(model, false);
    s.Thread->SetComplementPauseSetting(30000);
    ASSERT_TRUE(s.Start());
    // The identification's first complement is held back by the pause.
    s.Until([] { return false; }, 500);
    const auto stopped = steady_clock::now();
    EXPECT_TRUE(s.Stop());
    EXPECT_LT(steady_clock::now() - stopped, seconds(10));
    EXPECT_EQ(s.MemoIndex("Error in Communication"), -1);
    EXPECT_EQ(s.Sim->Status().Ended, 1) << "the ECU got the stop block";
}

// A session ended by Kill Thread and then Stop Comm hands its raised pause on, as any stop.
TEST(RealEcu, AStopAfterAKillHandsTheRaisedPauseOn) {
    TEcuModel model = OneTextModel();
    model.FirstLengthByteRepeats = 1;
    Session s(model, false);
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(IdentificationCame(s));
    ASSERT_EQ(s.Thread->GetComplementPause(), 10);
    s.Thread->AbortWorker();
    EXPECT_TRUE(s.Stop());
    const size_t from = s.Results.size();
    const int restarted = static_cast<int>(s.Memo.Size());
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(IdentificationCame(s, from));
    EXPECT_EQ(s.MemoIndex("Complement pause raised to 10 ms", restarted), -1);
    EXPECT_GE(s.MemoIndex("Complement pause raised to 20 ms", restarted), restarted);
    EXPECT_EQ(s.Thread->GetComplementPause(), 20);
    EXPECT_TRUE(s.Stop());
}

// The ECU sends the length byte of its first block again, and its text has equal
// neighbours: 0D 0D 01 F6 ... might also be the counter 0D and the title 01 with one of
// the equal letters sent again. The ECU's first block after the wake-up is its
// identification (0xF6), which settles it.
TEST(RealEcu, TheFirstBlocksTitleSettlesALengthByteSentAgainBeforeEqualLetters) {
    for (int repeats : {1, 2}) {
        SCOPED_TRACE(repeats);
        TEcuModel model = QuietModel();
        model.Identification = {"ORX4410017"};
        model.FirstLengthByteRepeats = repeats;
        Session s(model, false);
        ASSERT_TRUE(s.Start());
        ASSERT_TRUE(s.Until([&] { return s.Delivered(-1) != nullptr; }, 8000));
        const TSequenceObject* o = s.Delivered(-1);
        EXPECT_EQ(ResponseTitles(*o), (std::vector<int>{0xF6, 0x09}));
        EXPECT_EQ(ResponseBytes(*o, 0), TextBytes("ORX4410017"));
        EXPECT_EQ(s.MemoIndex("Error in Communication"), -1);
        EXPECT_TRUE(s.LogHas(" byte 0D repeated at offset 0 (" + std::to_string(repeats) + " of 3)"));
        EXPECT_TRUE(s.Stop());
    }
}

// RAM 30 30 31 31 with the first 31 sent again: 30 31 31 31 and 30 30 31 31 both end where
// the length says. Nothing of that answer is taken; the read is asked once more and its
// second answer, without the repeat, is taken.
TEST(RealEcu, AnAnswerThatAllowsTwoReadingsIsAskedOnceMore) {
    TEcuModel model = OneTextModel();
    const uint8_t ram[] = {0x30, 0x30, 0x31, 0x31};
    for (int k = 0; k < 4; ++k) model.Ram[0x40 + k] = ram[k];
    Session s(model, false);
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(IdentificationCame(s));
    TEcuFaults f;
    f.RepeatBlock = s.Sim->Status().BlocksSent + 1;
    f.RepeatByte = 5;
    f.RepeatTimes = 1;
    s.Sim->SetFaults(f);
    TSequenceObject* read = s.Run(Kwp71Services::ReadRam(4, 0x40));
    ASSERT_NE(read, nullptr);
    EXPECT_FALSE(read->Failed);
    EXPECT_EQ(ResponseTitles(*read), std::vector<int>{0xFE});
    EXPECT_EQ(ResponseBytes(*read, 0), (TSmallIntArray{0x30, 0x30, 0x31, 0x31}));
    const std::vector<std::string> log = s.LogBodies();
    EXPECT_EQ(Count(log, " error repeated bytes allow more than one reading of the block; block not taken"), 1);
    EXPECT_EQ(Count(log, " the read is asked once more"), 1);
    for (const std::string& line : s.Memo.Lines()) EXPECT_NE(line.rfind("error", 0), 0u) << line;
    EXPECT_TRUE(s.Thread->IsRunning());
    EXPECT_TRUE(s.Stop());
}
