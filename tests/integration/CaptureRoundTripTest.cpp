// The tool reads its own logs as it read the line: for each example model and each kind
// of repeat or fault the simulator has, a session, its log explained (no fault mark where
// the tester handled the line right, no value the tester did not take), the model of the
// log, and the same session against that model with the same identification and values.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "DialogueSupport.h"
#include "capture/Capture.h"
#include "protocol/Kwp71Protocol.h"
#include "explain/CaptureExplain.h"
#include "session/Presentation.h"
#include "sim/EcuModel.h"

namespace {

using namespace dialogue;

std::unique_ptr<TSequenceList> Block(int title, TSmallIntArray data) {
    auto list = std::make_unique<TSequenceList>();
    list->Add(std::make_unique<TSequence>(title, std::make_unique<TSmallIntArray>(std::move(data))));
    return list;
}

// After the identification chain (four blocks and the acknowledge) the ECU's blocks are
// the fault codes (two 0xFC, an acknowledge), then the ADC answer (the ninth block), then
// the RAM answer (the tenth).
const std::vector<std::function<std::unique_ptr<TSequenceList>()>> kSteps{
    [] { return Kwp71Services::ReadFaultCodes(); },
    [] { return Block(0x08, {0x00}); },
    [] { return Kwp71Services::ReadRam(2, 0x0040); },
};
constexpr int kAdcBlock = 9;
constexpr int kRamBlock = 10;

struct TRun {
    std::vector<std::vector<std::string>> Steps;  // memo lines per object, the wake-up's first
    std::vector<bool> Taken;                      // per object: it came back without failure
    std::string Log;
};

TRun RunSession(const TEcuModel& model) {
    TRun run;
    Session s(model, false);
    s.Start();
    s.Until([&] { return s.Delivered(-1) != nullptr || s.MemoIndex("Error in Communication") >= 0; }, 10000);
    auto keep = [&](const TSequenceObject* o) {
        TRecordingMemo memo;
        if (o) PresentObject(*o, memo);
        run.Steps.push_back(memo.Lines());
        run.Taken.push_back(o && !o->Failed);
    };
    keep(s.Delivered(-1));
    for (const auto& step : kSteps) {
        // After a failed exchange the communication has ended: nothing more is asked.
        if (s.MemoIndex("Error in Communication") >= 0) {
            keep(nullptr);
            continue;
        }
        keep(s.Run(step()));
    }
    s.Stop();
    s.Until([&] { return s.Thread->IsSuspended(); }, 10000);
    std::ifstream in(s.Thread->GetLogFileName(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    run.Log = text.str();
    return run;
}

// The lines that carry what the ECU holds and that an explanation shows too:
// identification, values, fault codes.
bool IsValueLine(const std::string& l) {
    for (const char* p : {"ID : ", "Value : ", "DTC: ", "Bytes received:"})
        if (l.rfind(p, 0) == 0) return true;
    return false;
}

std::multiset<std::string> ValueLines(const std::vector<std::vector<std::string>>& steps) {
    std::multiset<std::string> out;
    for (const auto& lines : steps)
        for (const std::string& l : lines)
            if (IsValueLine(l)) out.insert(l);
    return out;
}

std::multiset<std::string> ExplainedValues(const std::vector<std::string>& text) {
    std::multiset<std::string> out;
    for (const std::string& l : text) {
        const size_t start = l.find_first_not_of(' ');
        if (start != std::string::npos && IsValueLine(l.substr(start))) out.insert(l.substr(start));
    }
    return out;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
}

TEcuModel Example(const char* file) { return LoadEcuModelFile(std::string(ORLAVEX_SOURCE_DIR) + "/examples/" + file); }

void Repeat(TEcuModel& m, int block, int byte, int times) {
    m.Faults.RepeatBlock = block;
    m.Faults.RepeatByte = byte;
    m.Faults.RepeatTimes = times;
}

// ADC channel 0 answers 12 03: the 03 is data one byte before the block end.
void Adc1203(TEcuModel& m) {
    for (TEcuAdcChannel& ch : m.Adc)
        if (ch.Channel == 0) ch.Signal = TEcuSignal{0x1203};
}

// ADC 12 03 with the 12 sent again: the 03 after it is held back, comes again (the ECU
// sends a byte again 100 ms after it without a complement) and is data.
void HeldDataSentAgain(TEcuModel& m) {
    Adc1203(m);
    m.Timing.UnansweredRepeat = 100;
    Repeat(m, kAdcBlock, 3, 1);
}

struct TCase {
    const char* Name;
    const char* File;
    std::function<void(TEcuModel&)> Change;
    // The tester read every block right: the explanation marks no fault and the replay
    // gives every step's lines. Otherwise a fault broke an exchange: the explanation marks
    // it and the replay gives the lines of the steps that succeeded.
    bool Handled;
};

class CaptureRoundTrip : public testing::TestWithParam<TCase> {};

TEST_P(CaptureRoundTrip, TheLogExplainsAndReplaysAsTheTesterReadTheLine) {
    const TCase& c = GetParam();
    TEcuModel model = Example(c.File);
    // Values that stay put, so that a replay can show the same ones.
    model.RamValues.clear();
    for (TEcuAdcChannel& ch : model.Adc) ch.Signal.Amplitude = ch.Signal.Noise = 0;
    model.Timing.IdleTimeout = 30000;
    c.Change(model);
    const TRun live = RunSession(model);

    const Capture::TDialogue d = Capture::ReadDialogue(live.Log);
    TExplainCount count;
    const std::vector<std::string> text = ExplainText(d, nullptr, &count);
    EXPECT_TRUE(d.Warnings.empty()) << Joined(text);
    if (c.Handled) {
        EXPECT_EQ(0, count.Faults) << Joined(text);
        EXPECT_EQ(ValueLines(live.Steps), ExplainedValues(text)) << Joined(text);
    } else {
        EXPECT_GT(count.Faults, 0) << Joined(text);
    }
    // Nothing the tester did not take is shown as a value.
    for (const std::string& v : ExplainedValues(text))
        EXPECT_TRUE(ValueLines(live.Steps).count(v)) << v << "\n" << Joined(text);

    std::vector<std::string> warnings;
    const TEcuModel replay = ModelFromCapture(live.Log, TEcuModel::Default(), warnings);
    if (c.Handled) {
        EXPECT_EQ("", Joined(warnings));
    }
    EXPECT_EQ(replay, ParseEcuModel(EcuModelToJson(replay)));
    const TRun again = RunSession(replay);
    ASSERT_EQ(live.Steps.size(), again.Steps.size());
    for (size_t k = 0; k < live.Steps.size(); ++k) {
        if (!c.Handled && !live.Taken[k]) continue;
        EXPECT_EQ(Joined(live.Steps[k]), Joined(again.Steps[k])) << "step " << k;
    }
    if (c.Handled) {
        EXPECT_EQ(live.Taken, again.Taken);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CaptureRoundTrip,
    testing::Values(
        TCase{"Sound", "ecu-model.json", [](TEcuModel&) {}, true},
        // Repeats its first length byte, takes no complement sooner than 3 ms, refuses the
        // first request.
        TCase{"SlowEcu", "real-ecu-model.json", [](TEcuModel&) {}, true},
        TCase{"SlowEcuAdc1203Repeated", "real-ecu-model.json", HeldDataSentAgain, true},
        TCase{"LengthByteRepeated", "ecu-model.json", [](TEcuModel& m) { Repeat(m, kAdcBlock, 0, 2); }, true},
        TCase{"TitleRepeatedThrice", "ecu-model.json", [](TEcuModel& m) { Repeat(m, kRamBlock, 2, 3); }, true},
        TCase{"Adc1203RepeatedAndTheHeld03SentAgain", "ecu-model.json", HeldDataSentAgain, true},
        // The held 03 does not come again: the ECU drops the dialogue, the tester takes
        // the block back, and nothing of it may show.
        TCase{"Adc1203RepeatedAndTakenBack",
              "ecu-model.json",
              [](TEcuModel& m) {
                  Adc1203(m);
                  Repeat(m, kAdcBlock, 3, 1);
              },
              false},
        TCase{"StrayByteBeforeABlock", "ecu-model.json", [](TEcuModel& m) { m.Faults.NoiseBeforeBlock = kRamBlock; },
              false},
        // The identification block cut short by a wrong echo shows no text.
        TCase{"EchoWrong",
              "ecu-model.json",
              [](TEcuModel& m) {
                  m.Faults.Echo = TByteFault::Wrong;
                  m.Faults.EchoByte = 40;
              },
              false},
        TCase{"AdcBlockEndWrong", "ecu-model.json", [](TEcuModel& m) { m.Faults.CorruptTitle = 0xFB; }, false},
        TCase{"ChainStops", "ecu-model.json", [](TEcuModel& m) { m.Faults.StopAfterChainBlocks = 5; }, false},
        TCase{"EndNotTaken", "ecu-model.json", [](TEcuModel& m) { m.Faults.RefuseEnd = true; }, false}),
    [](const testing::TestParamInfo<TCase>& i) { return std::string(i.param.Name); });

}  // namespace
