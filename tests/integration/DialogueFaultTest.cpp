// Faults of the ECU and the line, one wake-up each: what the memo and the log show.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "DialogueSupport.h"

using namespace dialogue;

namespace {

struct FaultCase {
    const char* name;
    std::function<void(TEcuFaults&)> inject;
    bool started;                        // StartCommunication's result
    std::vector<int> requests;           // of the identification after wake-up, when started
    std::vector<int> responses;
    std::vector<std::string> memo;       // lines in this order (others may lie between)
    std::vector<std::string> logLines;   // log lines (time stamps removed) present
    int32_t complementDelay = 30;
    int32_t minStartMs = 0;              // a failed start still takes the pause
    uint8_t subType = stKwp71;           // the framing of the tester and the ECU
};

std::ostream& operator<<(std::ostream& os, const FaultCase& c) { return os << c.name; }

class FaultTest : public testing::TestWithParam<FaultCase> {};

TEST_P(FaultTest, ShowsInMemoAndLog) {
    const FaultCase& c = GetParam();
    TEcuModel model = ServiceModel();
    c.inject(model.Faults);
    if (c.subType == stKwp81) model.Framing = TEcuFraming::Kwp81;
    Session s(model, false, c.subType);
    s.ComplementDelay = c.complementDelay;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(s.Start(), c.started);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(c.minStartMs));
    if (c.started) {
        ASSERT_TRUE(s.Until([&] { return s.MemoIndex("Error in Communication") >= 0; }, 8000));
        const TSequenceObject* failed = s.Delivered(-1);
        ASSERT_NE(failed, nullptr);
        EXPECT_EQ(RequestTitles(*failed), c.requests);
        EXPECT_EQ(ResponseTitles(*failed), c.responses);
        EXPECT_EQ(s.MemoIndex("delivered -1", s.MemoIndex("delivered -1") + 1), -1);  // nothing else ran
        EXPECT_FALSE(s.Thread->IsRunning());
    } else {
        EXPECT_TRUE(s.KeyBytes.empty());
        EXPECT_EQ(s.Delivered(-1), nullptr);
    }
    int at = 0;
    for (const std::string& line : c.memo) {
        const int found = s.MemoIndex(line, at);
        EXPECT_GE(found, 0) << "memo line \"" << line << "\" missing or out of order";
        if (found >= 0) at = found + 1;
    }
    for (const std::string& line : c.logLines) EXPECT_TRUE(s.LogHas(line)) << "log line \"" << line << "\"";
}

TEcuFaults& Complement(TEcuFaults& f, TByteFault fault, int block, int byte) {
    f.Complement = fault;
    f.ComplementBlock = block;
    f.ComplementByte = byte;
    return f;
}

void Echo(TEcuFaults& f, TByteFault fault, int byte) {
    f.Echo = fault;
    f.EchoByte = byte;
}

const std::vector<std::string> kStartFailed{"Init started", "Init Ready", "No KeyBytes; Init not OK"};

INSTANTIATE_TEST_SUITE_P(
    Dialogue, FaultTest,
    testing::Values(
        FaultCase{"SilentEcu", [](TEcuFaults& f) { f.Silent = true; }, false, {}, {},
                  {"Init started", "error rcv wait timeout", "Init Ready", "No KeyBytes; Init not OK"},
                  {" errTimeout  rcvd:       nothing/error"}},
        // The wake-up and sync byte take about 2 s; a 1500 ms pause makes it 3.5 s at least.
        FaultCase{"WrongSyncByteStillPauses", [](TEcuFaults& f) { f.SyncByte = 0x54; }, false, {}, {}, kStartFailed,
                  {" rcvd:        54"}, 1500, 3400},
        FaultCase{"SingleKeyByte", [](TEcuFaults& f) { f.KeyByteCount = 1; }, false, {}, {}, kStartFailed,
                  {" rcvd:        55", " rcvd:        01"}},
        // Block 2 is the acknowledge of the second identification block: 03 cc 09 03.
        FaultCase{"MissingComplementOfCounter",
                  [](TEcuFaults& f) { Complement(f, TByteFault::Missing, 2, 2); }, true, {-1, 9, 9}, {0xF6, 0xF6},
                  {"error rcv wait timeout", "delivered -1", "Error in Communication"},
                  {" errTimeout  rcvd:       nothing/error"}},
        FaultCase{"WrongComplementOfLength", [](TEcuFaults& f) { Complement(f, TByteFault::Wrong, 1, 1); }, true,
                  {-1, 9}, {0xF6}, {"delivered -1", "Error in Communication"},
                  {" send:  03", " rcvd:        03"}},
        // Tester byte 1 is the complement of key byte 2; byte 2 answers the first block's
        // length 09 with F6.
        FaultCase{"MissingEcho", [](TEcuFaults& f) { Echo(f, TByteFault::Missing, 2); }, true, {-1}, {},
                  {"delivered -1", "Error in Communication"}, {" send:  F6", " echo:  01 error"}},  // the ECU's next byte taken for the echo
        FaultCase{"WrongEcho", [](TEcuFaults& f) { Echo(f, TByteFault::Wrong, 2); }, true, {-1}, {},
                  {"delivered -1", "Error in Communication"}, {" send:  F6", " echo:  D6 error"}},
        FaultCase{"MissingEchoOfKeyByteComplement", [](TEcuFaults& f) { Echo(f, TByteFault::Missing, 1); },
                  false, {}, {}, kStartFailed, {" send:  75", " echo:  09 error"}},
        FaultCase{"NoiseBeforeSecondBlock",
                  [](TEcuFaults& f) {
                      f.NoiseBeforeBlock = 2;
                      f.NoiseByte = 0x3C;
                  },
                  true, {-1, 9}, {0xF6}, {"delivered -1", "Error in Communication"}, {" rcvd:        3C", " send:  C3"}},
        FaultCase{"EcuStopsMidChain", [](TEcuFaults& f) { f.StopAfterChainBlocks = 2; }, true, {-1, 9, 9},
                  {0xF6, 0xF6}, {"error rcv wait timeout", "delivered -1", "Error in Communication"},
                  {" errTimeout  rcvd:       nothing/error"}},
        // A block that does not end in 03 fails the exchange and adds no response: here the
        // acknowledge that closes the identification.
        FaultCase{"WrongBlockEnd",
                  [](TEcuFaults& f) {
                      f.CorruptTitle = 0x09;
                      f.CorruptEndByte = 0x30;
                  },
                  // "ID-THREE" 03 might be "ID-THRE" and a data 03 with the E sent again:
                  // the broken answer after it leaves that block unproven, so it goes too.
                  true, {-1, 9, 9, 9}, {0xF6, 0xF6},
                  {"error block end 30 instead of 03",
                   "error byte 03 may have been data: the ECU did not answer in step after it; block not taken",
                   "delivered -1", "Error in Communication"},
                  {" rcvd:        30", " error block end 30 instead of 03"}},
        // The closing acknowledge 02 09 0B comes with the checksum 0C.
        FaultCase{"Kwp81WrongChecksum", [](TEcuFaults& f) { f.CorruptTitle = 0x09; }, true, {-1, 9, 9, 9},
                  {0xF6, 0xF6, 0xF6}, {"error checksum 0C instead of 0B", "delivered -1", "Error in Communication"},
                  {" rcvd:        09 0C", " error checksum 0C instead of 0B"}, 30, 0, stKwp81},
        // A stray 04 is taken for the length: 04 08 F6 49 with 44 where the checksum 4B belongs.
        FaultCase{"Kwp81StrayByteBeforeBlock",
                  [](TEcuFaults& f) {
                      f.NoiseBeforeBlock = 2;
                      f.NoiseByte = 0x04;
                  },
                  true, {-1, 9}, {0xF6},
                  {"error checksum 44 instead of 4B", "delivered -1", "Error in Communication"},
                  {" error checksum 44 instead of 4B"}, 30, 0, stKwp81}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

}  // namespace
