// Whatever byte the ECU sends again, however late, whatever its data: a read ends with
// the exact answer or a clean refusal, never with a wrong one. One table of every block
// kind, every offset of its block, 1 to 3 repeats, repeat delays and ECU byte gaps of 0 to
// 20 ms, against the simulator in process and, smaller, against the ECU on a
// pseudo-terminal. Repeat delays and gaps are sampled per offset (deterministic), so
// that the ordinary suite stays short.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "DialogueSupport.h"
#include "sim/PtyEcu.h"

using namespace dialogue;

namespace {

struct TAnswer {
    int Title;
    TSmallIntArray Data;
};

// A request, the answers it must bring, and which of the ECU's answer blocks gets the repeat.
struct TKind {
    const char* Name;
    std::function<std::unique_ptr<TSequenceList>()> Request;
    std::vector<TAnswer> Truth;
    int RepeatedBlock;  // 1: the first block of the answer
};

TSmallIntArray Bytes(std::initializer_list<int> b) { return TSmallIntArray(b.begin(), b.end()); }

// Data with bytes 03 and runs of equal bytes in every block.
TEcuModel PropertyModel() {
    TEcuModel m = QuietModel();
    m.BaudRate = 10400;
    m.Identification = {std::string("OR\x03\x03" "33\x03", 7), "ZZ9"};
    m.Adc = {};
    TEcuAdcChannel ch;
    ch.Channel = 5;
    ch.Signal.Value = 0x1203;
    m.Adc.push_back(ch);
    const uint8_t ram[] = {0x22, 0x22, 0x03, 0x03, 0x44};
    for (int k = 0; k < 5; ++k) m.Ram[0x40 + k] = ram[k];
    m.Rom.assign(0x200, 0xFF);
    const uint8_t rom[] = {0xFF, 0xFF, 0xFF, 0x03, 0x00, 0x00, 0x03, 0xFF};
    for (int k = 0; k < 8; ++k) m.Rom[0x100 + k] = rom[k];
    m.FaultCodes = {{0x03, 0x03, 0x12, 0x12, 0x00}, {0x00, 0x00, 0xFF, 0xFF, 0x03}};
    m.FaultCodesPerBlock = 2;
    return m;
}

std::vector<TKind> Kinds() {
    return {
        {"identification", [] { return Kwp71Services::Identification(); },
         {{0xF6, TextBytes(std::string("OR\x03\x03" "33\x03", 7))}, {0xF6, TextBytes("ZZ9")}, {0x09, {}}}, 1},
        {"ADC", [] { return Kwp71Services::Raw(0x08, {5}); }, {{0xFB, Bytes({0x12, 0x03})}}, 1},
        {"RAM", [] { return Kwp71Services::ReadRam(5, 0x40); }, {{0xFE, Bytes({0x22, 0x22, 0x03, 0x03, 0x44})}}, 1},
        {"ROM dump block", [] { return Kwp71Services::ReadMemory(0x03, 8, 0x100); },
         {{0xFD, Bytes({0xFF, 0xFF, 0xFF, 0x03, 0x00, 0x00, 0x03, 0xFF})}}, 1},
        {"fault codes", [] { return Kwp71Services::ReadFaultCodes(); },
         {{0xFC, Bytes({0x03, 0x03, 0x12, 0x12, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x03})}, {0x09, {}}}, 1},
    };
}

// The length byte of the block that carries the repeat: the offsets it has.
int BlockLength(const TKind& k) {
    return static_cast<int>(k.Truth[static_cast<size_t>(k.RepeatedBlock - 1)].Data.size()) + 3;
}

struct TCase {
    size_t Kind;
    int Offset;
    int Times;
    int RepeatDelay;
    int Gap;
};

// Every offset of every kind; repeats, delays and gaps spread over the offsets.
std::vector<TCase> Cases(const std::vector<TKind>& kinds, int stride) {
    const int delays[] = {0, 2, 5, 8, 11, 14, 17, 20};
    const int gaps[] = {0, 3, 7, 12, 16, 20};
    std::vector<TCase> cases;
    for (size_t k = 0; k < kinds.size(); ++k) {
        const int kk = static_cast<int>(k);
        for (int o = 0; o < BlockLength(kinds[k]); o += stride) {
            cases.push_back({k, o, 1 + (o + kk) % 3, delays[(o * 3 + kk) % 8], gaps[(o * 5 + kk * 2) % 6]});
        }
    }
    return cases;
}

struct TCounts {
    int Exact = 0;
    int Refused = 0;
    int Wrong = 0;
};

// Drives one tester through the cases against an ECU reached by faults and status.
class TPropertyRun {
public:
    TPropertyRun(Session& s, std::function<void(const TEcuFaults&)> setFaults, std::function<TEcuStatus()> status)
        : S(s), SetFaults(std::move(setFaults)), Status(std::move(status)) {}

    bool Wake() {
        for (int attempt = 0; attempt < 3; ++attempt) {
            SetFaults(TEcuFaults{});
            S.Until([&] { return S.Thread->IsSuspended(); }, 8000);
            const size_t from = S.Results.size();
            const int sentBefore = Status().BlocksSent;
            if (!S.Start()) continue;
            if (!S.Until([&] { return S.Delivered(-1, from) != nullptr; }, 8000)) continue;
            if (!S.Thread->IsRunning()) continue;
            SentInSession = Status().BlocksSent - sentBefore;
            return true;
        }
        return false;
    }

    void Run(const TKind& kind, const TCase& c, TCounts& counts) {
        SCOPED_TRACE(std::string(kind.Name) + " offset " + std::to_string(c.Offset) + " x" + std::to_string(c.Times) +
                     " repeat delay " + std::to_string(c.RepeatDelay) + " gap " + std::to_string(c.Gap));
        if (!S.Thread->IsRunning()) ASSERT_TRUE(Wake());
        TEcuFaults f;
        f.RepeatBlock = SentInSession + kind.RepeatedBlock;
        f.RepeatByte = c.Offset;
        f.RepeatTimes = c.Times;
        f.RepeatDelay = c.RepeatDelay;
        f.InterByteDelay = c.Gap;
        SetFaults(f);
        const int sentBefore = Status().BlocksSent;
        MemoSeen = S.Memo.Size();
        TSequenceObject* o = S.Run(kind.Request(), 15000);
        ASSERT_NE(o, nullptr) << "no answer delivered";
        SentInSession += Status().BlocksSent - sentBefore;
        SetFaults(TEcuFaults{});
        bool wrong = false;
        for (int i = 0; i < o->ResponseCount(); ++i) {
            const bool known = static_cast<size_t>(i) < kind.Truth.size();
            if (!known || o->ResponseTitle(i) != kind.Truth[static_cast<size_t>(i)].Title ||
                ResponseBytes(*o, i) != kind.Truth[static_cast<size_t>(i)].Data) {
                wrong = true;
            }
        }
        EXPECT_FALSE(wrong) << "a wrong answer was taken";
        if (wrong) {
            ++counts.Wrong;
        } else if (o->Failed || static_cast<size_t>(o->ResponseCount()) != kind.Truth.size()) {
            ++counts.Refused;
            if (std::getenv("ORLAVEX_PROPERTY_VERBOSE")) {
                std::string why;
                const std::vector<std::string> lines = S.Memo.Lines();
                for (size_t k = MemoSeen; k < lines.size(); ++k) {
                    if (lines[k].rfind("error", 0) == 0 || lines[k].rfind("the ECU", 0) == 0) why += " | " + lines[k];
                }
                std::cout << "refused: " << kind.Name << " offset " << c.Offset << " x" << c.Times << " delay "
                          << c.RepeatDelay << " gap " << c.Gap << why << "\n";
            }
        } else {
            ++counts.Exact;
        }
        if (o->Failed || !S.Thread->IsRunning()) {
            S.Until([&] { return S.Thread->IsSuspended(); }, 8000);
        }
    }

private:
    Session& S;
    std::function<void(const TEcuFaults&)> SetFaults;
    std::function<TEcuStatus()> Status;
    int SentInSession = 0;
    size_t MemoSeen = 0;
};

void Report(const char* what, const TCounts& c) {
    std::cout << "[ counts   ] " << what << ": exact " << c.Exact << ", refused " << c.Refused << ", wrong " << c.Wrong
              << "\n";
}

}  // namespace

namespace {

// unanswered: ms after which the ECU sends a byte again when no complement comes, as
// cars do (0: it drops the dialogue instead). kinds: which kinds to run (empty: all).
void RunOnSim(int32_t unanswered, const std::vector<size_t>& only, const char* what) {
    const std::vector<TKind> kinds = Kinds();
    TEcuModel model = PropertyModel();
    model.Timing.UnansweredRepeat = unanswered;
    Session s(model, false);
    // The repeats are forced; a pause raised by them would change nothing but the time.
    s.Thread->SetComplementPauseSetting(0);
    TPropertyRun run(s, [&](const TEcuFaults& f) { s.Sim->SetFaults(f); }, [&] { return s.Sim->Status(); });
    ASSERT_TRUE(run.Wake());
    TCounts counts;
    for (const TCase& c : Cases(kinds, 1)) {
        if (!only.empty() && std::find(only.begin(), only.end(), c.Kind) == only.end()) continue;
        run.Run(kinds[c.Kind], c, counts);
    }
    Report(what, counts);
    EXPECT_EQ(counts.Wrong, 0);
    EXPECT_GT(counts.Exact, 0);
    s.Stop();
}

}  // namespace

TEST(ReadingProperty, EveryRepeatEndsInTheExactAnswerOrARefusal) { RunOnSim(40, {}, "sim, ECU sends again"); }

// An ECU that drops the dialogue when a complement does not come: a byte 03 held back
// is never sent again, so the tester learns nothing from waiting. ADC and RAM only.
TEST(ReadingPropertyDrops, EveryRepeatEndsInTheExactAnswerOrARefusal) { RunOnSim(0, {1, 2}, "sim, ECU drops"); }

// The same on a real pseudo-terminal through the termios device: the line's timing is
// the machine's. Every second offset.
TEST(ReadingPropertyPty, EveryRepeatEndsInTheExactAnswerOrARefusal) {
    const std::vector<TKind> kinds = Kinds();
    TEcuModel model = PropertyModel();
    model.Timing.UnansweredRepeat = 40;
    TPtyEcu ecu(model);
    const std::string path = ecu.Start();
    Session s(model, path, [](const std::string&) { return CreateTermiosDevice(); }, false);
    s.Thread->SetComplementPauseSetting(0);
    TPropertyRun run(s, [&](const TEcuFaults& f) { ecu.SetFaults(f); }, [&] { return ecu.Status(); });
    ASSERT_TRUE(run.Wake());
    TCounts counts;
    for (const TCase& c : Cases(kinds, 2)) run.Run(kinds[c.Kind], c, counts);
    Report("pty", counts);
    EXPECT_EQ(counts.Wrong, 0);
    s.Stop();
    ecu.Stop();
}
