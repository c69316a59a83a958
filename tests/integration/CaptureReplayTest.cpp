// A session against the simulator, its log turned into a model, and the same session
// against that model: the same memo lines. The model holds what the log recorded.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "DialogueSupport.h"
#include "protocol/Kwp71Protocol.h"
#include "session/Presentation.h"
#include "sim/EcuModel.h"

namespace {

using namespace dialogue;
using TSteps = std::vector<std::function<std::unique_ptr<TSequenceList>()>>;

const TSteps kSteps{
    [] { return Kwp71Services::Identification(); },
    [] { return Kwp71Services::ReadFaultCodes(); },
    [] { return Kwp71Services::ReadRam(2, 0x0040); },
    [] { return Kwp71Services::ReadSnapshot(2); },
    [] { return Kwp71Services::Login(0x1234); },
    [] { return Kwp71Services::Adaptation(0x21, 0x5B, 0); },
    [] { return Kwp71Services::ReadRam(2, 0x0040); },
};

// The memo lines of every step's answer, and the log of the session.
struct TRun {
    std::vector<std::string> Memo;
    std::string Log;
    TEcuStatus Status;
};

TRun RunSession(const TEcuModel& model, const TSteps& steps) {
    TRun run;
    Session s(model, false);
    EXPECT_TRUE(s.Start());
    EXPECT_TRUE(s.Until([&] { return s.Delivered(-1) != nullptr; }, 10000));
    TRecordingMemo memo;
    PresentObject(*s.Delivered(-1), memo);
    for (const auto& step : steps) {
        TSequenceObject* o = s.Run(step());
        EXPECT_NE(o, nullptr);
        if (o) PresentObject(*o, memo);
    }
    run.Status = s.Sim->Status();
    EXPECT_TRUE(s.Stop());
    EXPECT_TRUE(s.Until([&] { return s.Thread->IsSuspended(); }, 10000));
    run.Memo = memo.Lines();
    std::ifstream in(s.Thread->GetLogFileName(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    run.Log = text.str();
    return run;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
}

}  // namespace

TEST(CaptureReplay, TheReplayedLogAnswersTheSameSessionAlike) {
    const TEcuModel original = ServiceModel();
    const TRun first = RunSession(original, kSteps);
    std::vector<std::string> warnings;
    const TEcuModel replay = ModelFromCapture(first.Log, QuietModel(), warnings);
    EXPECT_EQ("", Joined(warnings));

    // What the converter took from the log is the original ECU.
    EXPECT_EQ(original.Address, replay.Address);
    EXPECT_EQ(original.KeyBytes, replay.KeyBytes);
    EXPECT_EQ(original.Identification, replay.Identification);
    EXPECT_TRUE(replay.CapturedOnly);
    // Every request once, the RAM read asked twice with both answers kept.
    ASSERT_EQ(kSteps.size() - 1, replay.CapturedAnswers.size());
    for (const TEcuCapturedAnswer& c : replay.CapturedAnswers) {
        const bool twice = c.Request == std::vector<uint8_t>{0x01, 0x02, 0x00, 0x40};
        EXPECT_EQ(twice ? 2u : 1u, c.Answers.size()) << int(c.Request[0]);
    }
    // The model file keeps it all.
    EXPECT_EQ(replay, ParseEcuModel(EcuModelToJson(replay)));

    const TRun second = RunSession(replay, kSteps);
    EXPECT_EQ(Joined(first.Memo), Joined(second.Memo));
    EXPECT_TRUE(second.Status.UnknownRequests.empty());
}

TEST(CaptureReplay, RepeatedRequestsTakeTheirAnswersInTurnAndUnknownOnesAreRefused) {
    TEcuModel m = QuietModel();
    m.CapturedOnly = true;
    m.CapturedAnswers = {{{0x08, 0x05}, {{{0xFB, 0x00, 0x01}}, {{0xFB, 0x00, 0x02}}}}};
    TSteps adc;
    for (int i = 0; i < 3; ++i)
        adc.push_back([] {
            auto list = std::make_unique<TSequenceList>();
            list->Add(std::make_unique<TSequence>(0x08, std::make_unique<TSmallIntArray>(TSmallIntArray{0x05})));
            return list;
        });
    adc.push_back([] { return Kwp71Services::ReadRam(1, 0x0010); });
    const TRun run = RunSession(m, adc);
    const std::string memo = Joined(run.Memo);
    const size_t one = memo.find("Value : 0x01");
    const size_t two = memo.find("Value : 0x02");
    ASSERT_NE(std::string::npos, one) << memo;
    ASSERT_NE(std::string::npos, two) << memo;
    EXPECT_LT(one, two);
    EXPECT_NE(std::string::npos, memo.find("Value : 0x02", two + 1)) << "the last answer again";
    EXPECT_NE(std::string::npos, memo.find("ERROR")) << memo;
    EXPECT_EQ((std::vector<std::string>{"01 01 00 10"}), run.Status.UnknownRequests);
}

TEST(CaptureReplay, AModelFileCanPointAtACapture) {
    const TRun first = RunSession(ServiceModel(), {kSteps[2]});
    TScratchFolder folder{"orlavex-capture"};
    folder.Write("Iso9141-my-ecu.log", first.Log);
    const std::string model = folder.Write("replay.json", "{\"capture\": \"Iso9141-my-ecu.log\", \"baudRate\": 9600}");
    const TEcuModel m = LoadEcuModelFile(model);
    EXPECT_EQ(9600, m.BaudRate);
    EXPECT_TRUE(m.CapturedOnly);
    ASSERT_EQ(1u, m.CapturedAnswers.size());
    EXPECT_EQ((std::vector<uint8_t>{0x01, 0x02, 0x00, 0x40}), m.CapturedAnswers[0].Request);
    const std::string bad = folder.Write("bad.json", "{\"capture\": \"replay.json\"}");
    try {
        LoadEcuModelFile(bad);
        ADD_FAILURE() << "a model file is no capture";
    } catch (const EOrlavexError& e) {
        EXPECT_NE(std::string::npos, std::string(e.what()).find("capture: ")) << e.what();
        EXPECT_NE(std::string::npos, std::string(e.what()).find("not a communication log")) << e.what();
    }
}
