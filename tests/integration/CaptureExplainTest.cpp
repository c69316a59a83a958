// A session against the simulator with one fault of the fault matrix, its log read back
// and explained: the fault is marked in the explanation, and a sound session explains
// without any fault, block for block as the tester saw it.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "DialogueSupport.h"
#include "capture/Capture.h"
#include "protocol/Kwp71Protocol.h"
#include "explain/CaptureExplain.h"

namespace {

using namespace dialogue;

std::string ReadLog(const Session& s) {
    std::ifstream in(s.Thread->GetLogFileName(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
}

struct TExplainCase {
    const char* Name;
    std::function<void(TEcuFaults&)> Inject;
    bool Started;
    std::string Fault;  // text of a fault line the explanation must hold
};

class CaptureExplainFaults : public testing::TestWithParam<TExplainCase> {};

TEST_P(CaptureExplainFaults, TheExplanationMarksTheFault) {
    const TExplainCase& c = GetParam();
    TEcuModel model = QuietModel();
    c.Inject(model.Faults);
    Session s(model, false);
    EXPECT_EQ(c.Started, s.Start());
    if (c.Started) {
        ASSERT_TRUE(s.Until([&] { return s.MemoIndex("Error in Communication") >= 0; }, 15000));
    }
    ASSERT_TRUE(s.Until([&] { return s.Thread->IsSuspended(); }, 10000));
    const Capture::TDialogue d = Capture::ReadDialogue(ReadLog(s));
    TExplainCount count;
    const std::string text = Joined(ExplainText(d, nullptr, &count));
    EXPECT_NE(std::string::npos, text.find("! line ")) << text;
    EXPECT_NE(std::string::npos, text.find(c.Fault)) << text;
    EXPECT_GT(count.Faults, 0);
    EXPECT_TRUE(d.Warnings.empty()) << d.Warnings.front().Text;
    const std::string json = Joined(ExplainJsonLines(d, nullptr));
    EXPECT_NE(std::string::npos, json.find(c.Fault)) << json;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CaptureExplainFaults,
    testing::Values(
        TExplainCase{"WrongSync", [](TEcuFaults& f) { f.SyncByte = 0x54; }, false, "sync byte 54 instead of 55"},
        TExplainCase{"OneKeyByte", [](TEcuFaults& f) { f.KeyByteCount = 1; }, false,
                     "1 key byte(s); at least 2 expected"},
        TExplainCase{"MissingComplement",
                     [](TEcuFaults& f) {
                         f.Complement = TByteFault::Missing;
                         f.ComplementBlock = 2;
                         f.ComplementByte = 3;
                     },
                     true, "from the ECU (time-out)"},
        TExplainCase{"WrongComplement",
                     [](TEcuFaults& f) {
                         f.Complement = TByteFault::Wrong;
                         f.ComplementBlock = 1;
                         f.ComplementByte = 1;
                     },
                     true, ", expected "},
        TExplainCase{"MissingEcho",
                     [](TEcuFaults& f) {
                         f.Echo = TByteFault::Missing;
                         f.EchoByte = 2;
                     },
                     // The echo read takes the ECU's next byte, so the log shows a wrong echo.
                     true, "echo "},
        TExplainCase{"WrongEcho",
                     [](TEcuFaults& f) {
                         f.Echo = TByteFault::Wrong;
                         f.EchoByte = 2;
                     },
                     true, "wrong echo "},
        TExplainCase{"WrongBlockEnd", [](TEcuFaults& f) { f.CorruptTitle = 0xF6; }, true, "block end 30 instead of 03"},
        TExplainCase{"ChainStops", [](TEcuFaults& f) { f.StopAfterChainBlocks = 2; }, true,
                     "from the ECU (time-out)"}),
    [](const testing::TestParamInfo<TExplainCase>& i) { return std::string(i.param.Name); });

// A sound session: every block the tester exchanged is in the explanation, without faults.
TEST(CaptureExplain, ASoundSessionExplainsWithoutFaults) {
    Session s(ServiceModel(), false);
    ASSERT_TRUE(s.Start());
    TSequenceObject* faults = s.Run(Kwp71Services::ReadFaultCodes());
    ASSERT_NE(faults, nullptr);
    TSequenceObject* ram = s.Run(Kwp71Services::ReadRam(2, 0x0040));
    ASSERT_NE(ram, nullptr);
    ASSERT_TRUE(s.Stop());
    ASSERT_TRUE(s.Until([&] { return s.Thread->IsSuspended(); }, 10000));
    const Capture::TDialogue d = Capture::ReadDialogue(ReadLog(s));
    TExplainCount count;
    const std::string text = Joined(ExplainText(d, nullptr, &count));
    EXPECT_EQ(0, count.Faults) << text;
    EXPECT_FALSE(d.CutOff);
    // The RAM answer as the tester took it, with the request it answers.
    std::vector<const Capture::TBlock*> blocks;
    for (const Capture::TItem& it : d.Items)
        if (it.Kind == Capture::TItemKind::Block) blocks.push_back(&it.Block);
    ASSERT_GE(blocks.size(), 4u);
    const Capture::TBlock& end = *blocks.back();
    EXPECT_EQ(0x06, end.Title);
    const Capture::TBlock& answer = *blocks[blocks.size() - 2];
    const Capture::TBlock& request = *blocks[blocks.size() - 3];
    EXPECT_EQ(0x01, request.Title);
    EXPECT_EQ((std::vector<uint8_t>{0x02, 0x00, 0x40}), request.Data);
    EXPECT_EQ(0xFE, answer.Title);
    const TSmallIntArray got = ResponseBytes(*ram, 0);
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.end()), answer.Data);
    EXPECT_NE(std::string::npos, text.find("tester > #")) << text;
}

}  // namespace
