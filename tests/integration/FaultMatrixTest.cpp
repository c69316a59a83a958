// Every fault of the ECU and the adapter, one wake-up each, followed through to the
// end: the communication ends cleanly, the log holds what the line carried, and the
// next start works. The detail of each fault's memo and log lines is in the dialogue
// tests; this matrix adds the adapter that vanishes and what every fault leaves behind.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "DialogueSupport.h"

namespace {

using namespace dialogue;
using Texts = std::vector<std::string>;

// A byte on the line as the log and the simulator's record see it: 'T' from the
// tester, 'E' from the ECU's side (the ECU or noise).
struct TSeen {
    char From;
    int Value;
    bool operator==(const TSeen&) const = default;
};

std::vector<int> HexBytes(const std::string& text) {
    std::vector<int> bytes;
    std::istringstream in(text);
    std::string token;
    while (in >> token) {
        if (token.size() == 2 && std::isxdigit(static_cast<unsigned char>(token[0])) &&
            std::isxdigit(static_cast<unsigned char>(token[1])))
            bytes.push_back(std::stoi(token, nullptr, 16));
    }
    return bytes;
}

// The bytes of the send and receive lines, in log order, from log line first on.
std::vector<TSeen> LoggedBytes(const Texts& bodies, size_t first = 0) {
    std::vector<TSeen> seen;
    for (size_t i = first; i < bodies.size(); ++i) {
        const std::string& b = bodies[i];
        const size_t send = b.find(" send: ");
        const size_t rcvd = b.find(" rcvd:       ");
        if (send == 0) {
            for (int v : HexBytes(b.substr(7))) seen.push_back({'T', v});
        } else if (rcvd != std::string::npos) {
            for (int v : HexBytes(b.substr(rcvd + 13))) seen.push_back({'E', v});
        }
    }
    return seen;
}

std::vector<TSeen> RecordedBytes(const TSimDevice& sim) {
    std::vector<TSeen> seen;
    for (const TLineByte& b : sim.LineRecord())
        seen.push_back({b.Source == TLineSource::Tester ? 'T' : 'E', b.Value});
    return seen;
}

std::vector<TSeen> Only(const std::vector<TSeen>& all, char from) {
    std::vector<TSeen> out;
    for (const TSeen& s : all)
        if (s.From == from) out.push_back(s);
    return out;
}

// True when every element of part occurs in whole in the same order.
bool InOrderWithin(const std::vector<TSeen>& part, const std::vector<TSeen>& whole) {
    size_t k = 0;
    for (const TSeen& s : whole)
        if (k < part.size() && part[k] == s) ++k;
    return k == part.size();
}

std::string Show(const std::vector<TSeen>& seen) {
    std::string s;
    for (const TSeen& b : seen) s += std::string(1, b.From) + HexText(static_cast<uint32_t>(b.Value)) + " ";
    return s;
}

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string MemoText(Session& s) {
    std::string text;
    for (const std::string& l : s.Memo.Lines()) text += "  " + l + "\n";
    return text;
}

const Texts kStartFailed{"Init started", "Init Ready", "No KeyBytes; Init not OK"};
const Texts kExchangeFailed{"Init started", "Init Ready", "Error in Communication"};
const Texts kTimedOut{"Init started", "Init Ready", "error rcv wait timeout", "Error in Communication"};

struct TMatrixCase {
    const char* name;
    std::function<void(TEcuFaults&)> inject;
    bool started;            // the start's result
    Texts memo;              // in this order, others may lie between
    Texts log;               // log lines (without time stamps) present
    bool adapterGone = false;  // the device failed with an I/O error
    bool echoError = false;    // an echo line ends in an error
    // An ECU that behaves unlike the built-in one, and the tester's complement pause.
    std::function<void(TEcuModel&)> behave = nullptr;
    int32_t pause = TIso9141Thread::kPauseAuto;
};

void PrintTo(const TMatrixCase& c, std::ostream* os) { *os << c.name; }

TEcuFaults Complement(TByteFault fault, int block, int byte) {
    TEcuFaults f;
    f.Complement = fault;
    f.ComplementBlock = block;
    f.ComplementByte = byte;
    return f;
}

std::vector<TMatrixCase> Cases() {
    return {
        {"silent ECU", [](TEcuFaults& f) { f.Silent = true; }, false,
         {"Init started", "error rcv wait timeout", "Init Ready", "No KeyBytes; Init not OK"},
         {" errTimeout  rcvd:       nothing/error"}},
        {"wrong sync byte", [](TEcuFaults& f) { f.SyncByte = 0x54; }, false, kStartFailed, {" rcvd:        54"}},
        {"a single key byte", [](TEcuFaults& f) { f.KeyByteCount = 1; }, false, kStartFailed,
         {" rcvd:        55", " rcvd:        01"}},
        {"missing complement, block 1 byte 1",
         [](TEcuFaults& f) { f = Complement(TByteFault::Missing, 1, 1); }, true, kTimedOut,
         {" errTimeout  rcvd:       nothing/error"}},
        {"missing complement, block 2 byte 3",
         [](TEcuFaults& f) { f = Complement(TByteFault::Missing, 2, 3); }, true, kTimedOut,
         {" errTimeout  rcvd:       nothing/error"}},
        {"missing complement, block 3 byte 2",
         [](TEcuFaults& f) { f = Complement(TByteFault::Missing, 3, 2); }, true, kTimedOut,
         {" errTimeout  rcvd:       nothing/error"}},
        {"wrong complement", [](TEcuFaults& f) { f = Complement(TByteFault::Wrong, 1, 1); }, true, kExchangeFailed,
         {" send:  03"}},
        {"missing echo", [](TEcuFaults& f) {
             f.Echo = TByteFault::Missing;
             f.EchoByte = 2;
         }, true, kExchangeFailed, {}, false, true},
        {"wrong echo", [](TEcuFaults& f) {
             f.Echo = TByteFault::Wrong;
             f.EchoByte = 2;
         }, true, kExchangeFailed, {}, false, true},
        {"a noise byte", [](TEcuFaults& f) {
             f.NoiseBeforeBlock = 2;
             f.NoiseByte = 0x3C;
         }, true, kExchangeFailed, {" rcvd:        3C"}},
        {"a wrong block end", [](TEcuFaults& f) { f.CorruptTitle = 0xF6; }, true,
         {"Init started", "Init Ready", "error block end 30 instead of 03", "Error in Communication"},
         {" rcvd:        30", " error block end 30 instead of 03"}},
        {"ECU stops in the middle of a chain", [](TEcuFaults& f) { f.StopAfterChainBlocks = 2; }, true, kTimedOut,
         {" errTimeout  rcvd:       nothing/error"}},
        {"adapter pulled out at the key byte complement", [](TEcuFaults& f) { f.VanishAfterBytes = 0; }, false,
         kStartFailed, {}, true},
        {"adapter pulled out during an exchange", [](TEcuFaults& f) { f.VanishAfterBytes = 6; }, true,
         kExchangeFailed, {}, true},
        {"length byte repeated four times", [](TEcuFaults&) {}, true,
         {"Init started", "Init Ready", "Complement pause raised to 10 ms", "Complement pause raised to 20 ms",
          "Complement pause raised to 30 ms", "Length byte 0D repeated more than 3 times", "Error in Communication"},
         {" byte 0D came again: a repeat or an equal byte"}, false, false,
         [](TEcuModel& m) { m.FirstLengthByteRepeats = 4; }},
        {"ECU needs 3 ms, pause fixed at 0", [](TEcuFaults&) {}, true,
         {"Init started", "Init Ready",
          "The ECU repeats bytes: its complements come too early; raise Cpl pause above 0 ms or set it to auto",
          "error rcv wait timeout",
          "the ECU repeated bytes and then stopped answering: complements need more than 0 ms; set Cpl pause",
          "Error in Communication"},
         {" byte 0D came again: a repeat or an equal byte", " errTimeout  rcvd:       nothing/error"}, false, false,
         [](TEcuModel& m) { m.Timing.LeastComplementTime = 3; }, 0},
        // Beyond the automatic pause's reach: the ECU gives up after its third repeat.
        {"ECU needs 40 ms", [](TEcuFaults&) {}, true,
         {"Init started", "Init Ready", "Complement pause raised to 30 ms", "error rcv wait timeout",
          "the ECU repeated bytes and then stopped answering: complements need more than 30 ms; set Cpl pause",
          "Error in Communication"},
         {" complement pause raised to 30 ms", " errTimeout  rcvd:       nothing/error"}, false, false,
         [](TEcuModel& m) { m.Timing.LeastComplementTime = 40; }},
        // Byte 5 of the first block ("ORX0520001": the X) four times again.
        {"a data byte repeated four times", [](TEcuFaults& f) {
             f.RepeatBlock = 1;
             f.RepeatByte = 5;
             f.RepeatTimes = 4;
         }, true,
         {"Init started", "Init Ready", "Byte 58 at offset 5 repeated more than 3 times", "Error in Communication"},
         {" byte 58 came again: a repeat or an equal byte"}},
        // 06 01 F6 41 42 03 | 03 with the 41 sent again: 41 41 42 | 03 fits as well. The
        // ECU drops the dialogue rather than send the 03 again, so the block is not taken.
        {"a repeat before a last data byte 03", [](TEcuFaults& f) {
             f.RepeatBlock = 1;
             f.RepeatByte = 3;
             f.RepeatTimes = 1;
         }, true,
         {"Init started", "Init Ready",
          "error byte 03 may have been data: the ECU did not answer in step after it; block not taken",
          "Error in Communication"},
         {" error byte 03 may have been data: the ECU did not answer in step after it; block not taken"}, false, false,
         [](TEcuModel& m) { m.Identification = {std::string("AB\x03")}; }},
    };
}

class FaultMatrix : public testing::TestWithParam<TMatrixCase> {};

TEST_P(FaultMatrix, EndsCleanlyLogsTheLineAndRestarts) {
    const TMatrixCase& c = GetParam();
    TEcuModel model = QuietModel();
    c.inject(model.Faults);
    if (c.behave) c.behave(model);
    Session s(model, false);
    s.Thread->SetComplementPauseSetting(c.pause);

    // The fault.
    EXPECT_EQ(s.Start(), c.started);
    if (c.started) {
        ASSERT_TRUE(s.Until([&] { return s.MemoIndex("Error in Communication") >= 0; }, 15000));
    }
    int at = 0;
    for (const std::string& line : c.memo) {
        const int found = s.MemoIndex(line, at);
        EXPECT_GE(found, 0) << "memo line \"" << line << "\" missing or out of order; the memo:\n" << MemoText(s);
        if (found >= 0) at = found + 1;
    }
    Texts bodies = s.LogBodies();
    for (const std::string& line : c.log) EXPECT_TRUE(s.LogHas(line)) << "log line \"" << line << "\"";
    if (c.echoError) {
        bool echoFailed = false;
        for (const std::string& b : bodies) echoFailed = echoFailed || (b.rfind(" echo: ", 0) == 0 && EndsWith(b, "error"));
        EXPECT_TRUE(echoFailed) << "no failed echo in the log";
    }
    if (c.adapterGone) {
        bool failedIo = false;
        for (const std::string& b : bodies) failedIo = failedIo || EndsWith(b, "nothing/error");
        EXPECT_TRUE(failedIo) << "no failed read or write in the log";
    }

    // The communication ended cleanly: halted, nothing running, nothing waiting.
    EXPECT_FALSE(s.Thread->IsRunning());
    EXPECT_FALSE(s.Thread->IsStarting());
    EXPECT_TRUE(s.Until([&] { return s.Thread->IsSuspended(); }, 10000));
    s.Until([] { return false; }, 200);  // let late notifications through
    EXPECT_EQ(s.Thread->ResultCount(), 0);
    const size_t memoBefore = s.Memo.Size();
    EXPECT_FALSE(s.Queue(Kwp71Services::Identification()));
    ASSERT_EQ(s.Memo.Size(), memoBefore + 1);
    EXPECT_EQ(s.Memo.Lines().back(), "Communication not running");

    // The log holds every byte the tester sent, and what it sent and received in the
    // order the line carried it. Bytes the ECU sent after the tester gave up are not read.
    const std::vector<TSeen> logged = LoggedBytes(bodies);
    const std::vector<TSeen> recorded = RecordedBytes(*s.Sim);
    EXPECT_EQ(Show(Only(logged, 'T')), Show(Only(recorded, 'T')));
    EXPECT_TRUE(InOrderWithin(logged, recorded)) << "log:  " << Show(logged) << "\nline: " << Show(recorded);

    // The next start works: without the fault, with the adapter plugged in again, or
    // with an ECU that takes any timing.
    if (c.adapterGone || c.behave) {
        try {
            s.Thread->CloseComPort();
        } catch (const ECommError&) {
            // The vanished device may report its close; the port is closed all the same.
        }
        ASSERT_FALSE(s.Port.IsOpen());
        s.Model = QuietModel();
        s.Thread->SetComplementPauseSetting(TIso9141Thread::kPauseAuto);
        s.Thread->OpenComPort();
        s.Port.SetDTR();
    } else {
        s.Sim->SetFaults(TEcuFaults{});
    }
    s.Sim->ClearLineRecord();
    const size_t logFrom = s.LogBodies().size();
    const size_t results = s.Results.size();
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Until([&] { return s.Delivered(-1, results) != nullptr; }, 10000));
    TSequenceObject* ident = s.Run(Kwp71Services::Identification());
    ASSERT_NE(ident, nullptr);
    EXPECT_GT(ident->ResponseCount(), 0);
    EXPECT_TRUE(s.Stop());
    EXPECT_TRUE(s.Until([&] { return s.Thread->IsSuspended(); }, 10000));
    // A sound dialogue: the log and the line agree byte for byte.
    s.Until([] { return false; }, 300);  // the ECU's last byte, if any, settles
    EXPECT_EQ(Show(LoggedBytes(s.LogBodies(), logFrom)), Show(RecordedBytes(*s.Sim)));
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrix, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<TMatrixCase>& info) {
                             std::string name;
                             for (char ch : std::string(info.param.name))
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

}  // namespace
