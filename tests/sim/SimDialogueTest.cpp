// Whole dialogues with the simulated ECU over the virtual line: the identification
// chain, every service answered from the model, the block counter, KWP81 framing.
#include <gtest/gtest.h>

#include "SimTesterSupport.h"
#include "sim/SimDevice.h"

using namespace std::chrono;

namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// One step of a dialogue: the request and the answer blocks it must bring.
struct TStep {
    const char* What;
    uint8_t Title;
    std::vector<uint8_t> Data;
    std::vector<int> Titles;            // answer titles in order
    std::vector<int> FirstData = {-2};  // data of the first answer; -1 any byte; {-2} not checked
};

void RunSteps(TSimTester& t, const std::vector<TStep>& steps) {
    for (const TStep& s : steps) {
        SCOPED_TRACE(s.What);
        std::vector<TSimBlock> answers;
        const uint8_t before = t.Counter;
        ASSERT_TRUE(t.Exchange(s.Title, s.Data, answers)) << t.Error;
        std::vector<int> titles;
        for (const TSimBlock& b : answers) titles.push_back(b.Title);
        EXPECT_EQ(s.Titles, titles);
        if (s.FirstData != std::vector<int>{-2} && !answers.empty()) {
            ASSERT_EQ(s.FirstData.size(), answers[0].Data.size());
            for (size_t i = 0; i < s.FirstData.size(); ++i)
                if (s.FirstData[i] >= 0) {
                    EXPECT_EQ(s.FirstData[i], answers[0].Data[i]) << "byte " << i;
                }
        }
        // Each block carries the counter of the one before it plus one, both ways.
        if (!t.Kwp81) {
            EXPECT_EQ(static_cast<uint8_t>(before + 2 * answers.size()), t.Counter);
        }
    }
}

std::vector<int> Of(const std::vector<uint8_t>& b) { return std::vector<int>(b.begin(), b.end()); }

}  // namespace

// An ECU that takes at most 16 bytes a block refuses a larger read or write.
TEST(SimDialogue, LargerBlocksThanTheEcuTakesAreRefused) {
    TEcuModel model = TolerantModel();
    model.MaxBlockCount = 16;
    TSimDevice dev(model);
    ASSERT_EQ(0, OpenAt4800(dev, "sim"));
    TSimTester t(dev);
    ASSERT_TRUE(t.WakeUp(0x10)) << t.Error;
    std::vector<TSimBlock> chain;
    ASSERT_TRUE(t.Collect(chain)) << t.Error;
    std::vector<uint8_t> write17{17, 0x01, 0x00};
    write17.resize(20, 0x55);
    RunSteps(t, {{"16 bytes", 0x03, {16, 0x00, 0x00}, {0xFD}, {-2}},
                 {"17 bytes", 0x03, {17, 0x00, 0x00}, {0x0A}, {}},
                 {"EEPROM 17 bytes", 0x19, {17, 0x00, 0x00}, {0x0A}, {}},
                 {"write of 17 bytes", 0x02, write17, {0x0A}, {}}});
}

TEST(SimDialogue, IdentificationChainThenEveryServiceAnsweredFromTheModel) {
    TEcuModel model = TolerantModel();
    model.FirstBlockCounter = 0xFB;  // the counter wraps during the identification chain
    TSimDevice dev(model);
    ASSERT_EQ(0, OpenAt4800(dev, "sim"));
    TSimTester t(dev);
    ASSERT_TRUE(t.WakeUp(0x10)) << t.Error;

    std::vector<TSimBlock> chain;
    ASSERT_TRUE(t.Collect(chain)) << t.Error;
    ASSERT_EQ(5u, chain.size());
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(0xF6, chain[i].Title);
        EXPECT_EQ(Bytes(model.Identification[i]), chain[i].Data);
        EXPECT_EQ(static_cast<uint8_t>(0xFB + 2 * i), chain[i].Counter);
    }
    EXPECT_EQ(0x09, chain[4].Title);
    EXPECT_EQ(0x03, chain[4].Counter);

    std::vector<uint8_t> rom16(model.Rom.begin() + 0xF0, model.Rom.begin() + 0x100);
    const std::vector<TStep> steps = {
        {"keep-alive", 0x09, {}, {0x09}, {}},
        {"RAM cells of the definition file", 0x01, {0x02, 0x00, 0x41}, {0xFE}, {0x00, 0x01}},
        {"RAM across cells", 0x01, {0x04, 0x00, 0x4D}, {0xFE}, {0x0D, 0xC0, 0x00, 0x5A}},
        {"RAM last byte", 0x01, {0x01, 0x3F, 0xFF}, {0xFE}, {0x00}},
        {"RAM past the end", 0x01, {0x02, 0x3F, 0xFF}, {0x0A}, {}},
        {"RAM count 0", 0x01, {0x00, 0x00, 0x40}, {0x0A}, {}},
        {"RAM without data", 0x01, {}, {0x0A}, {}},
        {"ROM", 0x03, {0x10, 0x00, 0xF0}, {0xFD}, Of(rom16)},
        {"EEPROM", 0x19, {0x04, 0x00, 0x20}, {0xEF}, {0x00, 0x2A, 0x00, 0x80}},
        {"EEPROM last block", 0x19, {0x10, 0x01, 0xF0}, {0xEF}, std::vector<int>(16, 0xFF)},
        {"ADC with noise in the low byte", 0x08, {0x05}, {0xFB}, {0xF0, -1}},
        {"ADC unknown channel", 0x08, {0x09}, {0x0A}, {}},
        {"fault codes over two blocks", 0x07, {}, {0xFC, 0xFC, 0x09},
         {0x0C, 0x23, 0x40, 0x35, 0x03, 0x03, 0x41, 0x12, 0x00, 0x01}},
        {"snapshot in blocks", 0x12, {0x01}, {0xF4, 0xF4, 0x09}, {0x16, 0x82, 0x08, 0x14, 0x80, 0xAE, 0xB5, 0x32}},
        {"unknown snapshot", 0x12, {0x07}, {0x0A}, {}},
        {"identification again", 0x00, {}, {0xF6, 0xF6, 0xF6, 0xF6, 0x09}, Of(Bytes("ORX0520001"))},
        {"unknown title", 0x33, {}, {0x0A}, {}},
        {"login with a wrong code", 0x2B, {0x12, 0x35, 0x00, 0x00, 0x01}, {0x0A}, {}},
        {"adaptation save without login", 0x2A, {0x5B, 0x00, 0x99, 0x00, 0x00, 0x01}, {0x0A}, {}},
        {"adaptation read", 0x21, {0x5B, 0x00, 0x00, 0x00, 0x00, 0x01}, {0xE7}, {0x5B, 0x00, 0x80}},
        {"adaptation test", 0x22, {0x5B, 0x01, 0x23, 0x00, 0x00, 0x01}, {0xE7}, {0x5B, 0x01, 0x23}},
        {"adaptation test stores nothing", 0x21, {0x5B, 0x00, 0x00, 0x00, 0x00, 0x01}, {0xE7}, {0x5B, 0x00, 0x80}},
        {"login", 0x2B, {0x12, 0x34, 0x00, 0x00, 0x01}, {0x09}, {}},
        {"adaptation save", 0x2A, {0x5B, 0x00, 0x99, 0x00, 0x00, 0x01}, {0xE7}, {0x5B, 0x00, 0x99}},
        {"adaptation read after save", 0x21, {0x5B, 0x00, 0x00, 0x00, 0x00, 0x01}, {0xE7}, {0x5B, 0x00, 0x99}},
        {"adaptation unknown channel", 0x21, {0x77, 0x00, 0x00, 0x00, 0x00, 0x01}, {0x0A}, {}},
        {"clear fault codes", 0x05, {}, {0x09}, {}},
        {"no fault codes stored", 0x07, {}, {0xFC, 0x09}, {0x00}},
        {"ROM, last block of 64 KiB", 0x03, {0x08, 0xFF, 0xF8}, {0xFD}, {0x80, 0x00, 0x80, 0x10, 0x80, 0x20, 0x80, 0x00}},
        {"ROM, the largest count", 0x03, {252, 0x7F, 0x00}, {0xFD}, std::vector<int>(252, 0xFF)},
        {"write RAM", 0x02, {0x02, 0x01, 0x00, 0xAB, 0xCD}, {0x09}, {}},
        {"RAM write read back", 0x01, {0x02, 0x01, 0x00}, {0xFE}, {0xAB, 0xCD}},
        {"write RAM, count not the bytes", 0x02, {0x03, 0x01, 0x00, 0xAB}, {0x0A}, {}},
        {"write EEPROM", 0x1A, {0x01, 0x01, 0xFF, 0x42}, {0x09}, {}},
        {"EEPROM write read back", 0x19, {0x01, 0x01, 0xFF}, {0xEF}, {0x42}},
        {"write EEPROM past the end", 0x1A, {0x02, 0x01, 0xFF, 0x01, 0x02}, {0x0A}, {}},
        {"actuator accepted", 0x04, {0x03, 0x01}, {0x09}, {}},
        {"actuator unknown", 0x04, {0x09}, {0x0A}, {}},
        {"parametric data read", 0x10, {0x01}, {0xEC}, {0x01, 0x16, 0x82, 0x08}},
        {"parametric data record", 0x11, {}, {0xEB}, {0x01}},
    };
    RunSteps(t, steps);
    EXPECT_EQ(0, dev.Status().FaultCodesStored);

    // A chain left half-way: the next request is answered, the rest of the chain dropped.
    ASSERT_TRUE(t.SendBlock(0x00, {}));
    TSimBlock first;
    ASSERT_TRUE(t.ReceiveBlock(first)) << t.Error;
    EXPECT_EQ(0xF6, first.Title);
    RunSteps(t, {{"request amid a chain", 0x01, {0x01, 0x00, 0x41}, {0xFE}, {0x00}},
                 {"acknowledge after the dropped chain", 0x09, {}, {0x09}, {}}});

    // A block with an unexpected counter is still answered, and counted.
    std::vector<TSimBlock> answers;
    ASSERT_TRUE(t.SendBlock(0x09, {}, t.Counter + 5));
    ASSERT_TRUE(t.Collect(answers));
    EXPECT_EQ(1, dev.Status().CounterErrors);

    // End of communication: no answer, and the ECU sleeps until the next wake-up.
    ASSERT_TRUE(t.SendBlock(0x06, {}));
    EXPECT_TRUE(dev.WaitForState(TEcuState::Asleep, 1000));
    EXPECT_TRUE(t.Read(1, 200).empty());
    EXPECT_FALSE(t.SendBlock(0x09, {}));
    const TEcuStatus st = dev.Status();
    EXPECT_EQ(1, st.Ended);
    EXPECT_EQ(1, st.Dialogues);
    EXPECT_EQ(0x06, st.LastTitle);
}

TEST(SimDialogue, RefusedTitlesAndTheEcusOwnIdleTimeout) {
    TEcuModel model = TolerantModel();
    model.RefusedTitles = {0x01, 0x07};
    model.Identification = {};
    model.Timing.IdleTimeout = 300;
    model.Timing = TEcuTiming{0, 0, 0, 1000, 0, 0, 0, 500, 500, 300, 60};
    TSimDevice dev(model);
    ASSERT_EQ(0, OpenAt4800(dev, "sim"));
    TSimTester t(dev);
    ASSERT_TRUE(t.WakeUp(0x10)) << t.Error;
    std::vector<TSimBlock> first;
    ASSERT_TRUE(t.Collect(first)) << t.Error;
    ASSERT_EQ(1u, first.size());
    EXPECT_EQ(0x09, first[0].Title);  // nothing to identify: a plain acknowledge
    RunSteps(t, {{"refused RAM read", 0x01, {0x01, 0x00, 0x40}, {0x0A}, {}},
                 {"refused fault codes", 0x07, {}, {0x0A}, {}},
                 {"ADC still answered", 0x08, {0x00}, {0xFB}, {0xAE, -1}}});
    // The tester falls silent longer than the ECU waits: the dialogue is over.
    EXPECT_TRUE(dev.WaitForState(TEcuState::Asleep, 2000));
    EXPECT_EQ(1, dev.Status().Dropped);
    EXPECT_FALSE(t.SendBlock(0x09, {}));
}

TEST(SimDialogue, Kwp81FramingWithChecksumAndNoHandshake) {
    TEcuModel model = TolerantModel();
    model.Framing = TEcuFraming::Kwp81;
    model.Identification = {"ORX0520001", "M81"};
    TSimDevice dev(model);
    ASSERT_EQ(0, OpenAt4800(dev, "sim"));
    TSimTester t(dev);
    t.Kwp81 = true;
    ASSERT_TRUE(t.WakeUp(0x10)) << t.Error;
    std::vector<TSimBlock> chain;
    ASSERT_TRUE(t.Collect(chain)) << t.Error;
    ASSERT_EQ(3u, chain.size());
    EXPECT_EQ(Bytes("ORX0520001"), chain[0].Data);
    EXPECT_EQ(Bytes("M81"), chain[1].Data);
    EXPECT_EQ(0x09, chain[2].Title);
    // On the wire: length, title, data, checksum; the tester's acknowledge is 02 09 0B.
    std::vector<uint8_t> ecu, tester;
    bool keyComplementSeen = false;
    for (const TLineByte& b : dev.LineRecord()) {
        if (b.Source == TLineSource::Tester && !keyComplementSeen) {
            keyComplementSeen = true;  // 0x75, the complement of key byte 2
            continue;
        }
        if (keyComplementSeen) (b.Source == TLineSource::Ecu ? ecu : tester).push_back(b.Value);
    }
    EXPECT_EQ((std::vector<uint8_t>{0x0C, 0xF6, 'O', 'R', 'X', '0', '5', '2', '0', '0', '0', '1', 0x53}),
              std::vector<uint8_t>(ecu.begin(), ecu.begin() + 13));
    EXPECT_EQ((std::vector<uint8_t>{0x02, 0x09, 0x0B, 0x02, 0x09, 0x0B}), tester);

    RunSteps(t, {{"RAM", 0x01, {0x02, 0x00, 0x41}, {0xFE}, {0x00, 0x01}}});
    // A block with a wrong checksum is ignored; the next good one is answered.
    ASSERT_TRUE(t.WriteAll({0x02, 0x09, 0x0C}));
    EXPECT_EQ(3u, t.Read(3, 500).size());  // the echo
    TSimBlock none;
    EXPECT_FALSE(t.ReceiveBlock(none, 300));
    EXPECT_EQ(1, dev.Status().ChecksumErrors);
    RunSteps(t, {{"after a bad checksum", 0x09, {}, {0x09}, {}}});
}
