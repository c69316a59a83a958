// Framing of blocks in both framings, parsing of answers, and the protocol's settings.
// No line here: the protocol is built without a thread.
#include <gtest/gtest.h>

#include <cstdio>

#include "base/Events.h"
#include "protocol/Kwp71Protocol.h"
#include "tests/support/MemoSupport.h"

namespace {

TSmallIntArray Bytes(std::initializer_list<int> values) { return TSmallIntArray(values.begin(), values.end()); }

std::unique_ptr<TSequenceObject> OneItem(int32_t title, TSmallIntArray data) {
    auto array = data.empty() ? nullptr : std::make_unique<TSmallIntArray>(data);
    return std::make_unique<TSequenceObject>(title, std::move(array), rkExecute);
}

struct BuildCase {
    const char* name;
    uint8_t subType;
    uint8_t counter;
    int32_t title;
    TSmallIntArray data;
    TSmallIntArray wire;
};

TEST(BlockLayer, BuildBlockFramesBothWays) {
    const BuildCase cases[] = {
        {"kwp71 read", stKwp71, 5, 0x01, Bytes({0x10, 0x12, 0x34}), Bytes({0x06, 0x06, 0x01, 0x10, 0x12, 0x34, 0x03})},
        {"auto frames like kwp71", stAuto, 5, 0x01, Bytes({0x10, 0x12, 0x34}),
         Bytes({0x06, 0x06, 0x01, 0x10, 0x12, 0x34, 0x03})},
        {"kwp81 read", stKwp81, 5, 0x01, Bytes({0x10, 0x12, 0x34}), Bytes({0x05, 0x01, 0x10, 0x12, 0x34, 0x5C})},
        {"keep-alive after counter 07", stKwp71, 0x07, 0x09, {}, Bytes({0x03, 0x08, 0x09, 0x03})},
        {"counter wraps", stKwp71, 0xFF, 0x09, {}, Bytes({0x03, 0x00, 0x09, 0x03})},
        {"kwp81 no data", stKwp81, 0xFF, 0x09, {}, Bytes({0x02, 0x09, 0x0B})},
        {"kwp81 checksum keeps low 8 bits", stKwp81, 0, 0xFF, Bytes({0xFF, 0xFF}),
         Bytes({0x04, 0xFF, 0xFF, 0xFF, 0x01})},
        {"sub-type 7 frames like kwp71", 7, 0, 0x00, {}, Bytes({0x03, 0x01, 0x00, 0x03})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TKwp71Protocol p(nullptr, nullptr);
        p.SetSubType(c.subType);
        p.SetBlockCounter(c.counter);
        auto request = OneItem(c.title, c.data);
        TSmallIntArray buffer = Bytes({0x77});  // cleared first
        EXPECT_TRUE(p.BuildBlock(request.get(), buffer, 0));
        EXPECT_EQ(buffer, c.wire);
        EXPECT_EQ(p.GetBlockCounter(), c.counter);  // building does not move the counter
    }
}

TEST(BlockLayer, BuildBlockLeavesBufferEmptyWhenNothingToSend) {
    TKwp71Protocol p(nullptr, nullptr);
    TSmallIntArray buffer = Bytes({1, 2});
    TSequenceObject noList(rkExecute);
    EXPECT_TRUE(p.BuildBlock(&noList, buffer, 0));
    EXPECT_TRUE(buffer.empty());

    TSequenceObject nullItem(std::unique_ptr<TSequence>(), rkExecute);
    buffer = Bytes({1});
    EXPECT_TRUE(p.BuildBlock(&nullItem, buffer, 0));
    EXPECT_TRUE(buffer.empty());
}

// Items that cannot be framed faithfully are refused, never sent with a wrapped length.
TEST(BlockLayer, BuildBlockRefusesWhatALengthByteCannotCarry) {
    const struct {
        const char* name;
        uint8_t subType;
        size_t dataCount;
        bool ok;
        int wireLength;  // expected first byte when ok
        size_t wireSize;
    } cases[] = {
        {"kwp71 252 data bytes", stKwp71, 252, true, 255, 256},
        {"kwp71 253 data bytes", stKwp71, 253, false, 0, 0},
        {"kwp81 253 data bytes", stKwp81, 253, true, 255, 256},
        {"kwp81 254 data bytes", stKwp81, 254, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TKwp71Protocol p(nullptr, nullptr);
        p.SetSubType(c.subType);
        auto request = OneItem(0x01, TSmallIntArray(c.dataCount, 0x11));
        TSmallIntArray buffer;
        EXPECT_EQ(p.BuildBlock(request.get(), buffer, 0), c.ok);
        if (c.ok) {
            ASSERT_FALSE(buffer.empty());
            EXPECT_EQ(buffer[0], c.wireLength);
            EXPECT_EQ(buffer.size(), c.wireSize);
        } else {
            EXPECT_TRUE(buffer.empty());
        }
    }

    TKwp71Protocol p(nullptr, nullptr);
    TSmallIntArray buffer;
    auto badCell = OneItem(0x21, Bytes({0x5B, 0x100, 0}));
    EXPECT_FALSE(p.BuildBlock(badCell.get(), buffer, 0));
    auto negativeCell = OneItem(0x21, Bytes({-2}));
    EXPECT_FALSE(p.BuildBlock(negativeCell.get(), buffer, 0));

    TSequenceObject invalidTitle(rkExecute);
    invalidTitle.AddRequest(std::make_unique<TSequence>(300, 1, -1, -1, -1));
    EXPECT_FALSE(p.BuildBlock(&invalidTitle, buffer, 0));
    EXPECT_TRUE(buffer.empty());
}

struct ParseCase {
    const char* name;
    uint8_t subType;
    TSmallIntArray block;
    int32_t title;
    TSmallIntArray data;
    uint8_t counter;  // BlockCounter afterwards (starts at 0x42)
    bool acknowledged;
};

TEST(BlockLayer, ParseBlockAddsResponseAndAcknowledge) {
    const ParseCase cases[] = {
        {"acknowledge", stKwp71, Bytes({0x03, 0x0A, 0x09, 0x03}), 0x09, {}, 0x0A, false},
        {"ram content", stKwp71, Bytes({0x05, 0x02, 0xFE, 0x12, 0x34, 0x03}), 0xFE, Bytes({0x12, 0x34}), 0x02, false},
        {"identification goes on", stKwp71, Bytes({0x04, 0x01, 0xF6, 0x41, 0x03}), 0xF6, Bytes({0x41}), 0x01, true},
        {"more to follow", stKwp71, Bytes({0x03, 0x11, 0xF4, 0x03}), 0xF4, {}, 0x11, true},
        {"fault codes", stKwp71, Bytes({0x04, 0xFF, 0xFC, 0x00, 0x03}), 0xFC, Bytes({0x00}), 0xFF, true},
        {"error answer ends", stKwp71, Bytes({0x03, 0x05, 0x0A, 0x03}), 0x0A, {}, 0x05, false},
        {"block end not looked at", stKwp71, Bytes({0x03, 0x05, 0xFB, 0x99}), 0xFB, {}, 0x05, false},
        {"kwp81 value", stKwp81, Bytes({0x04, 0xFB, 0x01, 0x02, 0x02}), 0xFB, Bytes({0x01, 0x02}), 0x42, false},
        {"kwp81 wrong checksum accepted", stKwp81, Bytes({0x04, 0xFB, 0x01, 0x02, 0x77}), 0xFB, Bytes({0x01, 0x02}),
         0x42, false},
        {"kwp81 short body", stKwp81, Bytes({0x06, 0xFE, 0x0A, 0x0B}), 0xFE, Bytes({0x0A, 0x0B}), 0x42, false},
        {"kwp81 checksum missing", stKwp81, Bytes({0x03, 0xEF, 0x55}), 0xEF, Bytes({0x55}), 0x42, false},
        {"kwp81 identification", stKwp81, Bytes({0x02, 0xF6, 0xF8}), 0xF6, {}, 0x42, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TKwp71Protocol p(nullptr, nullptr);
        p.SetSubType(c.subType);
        p.SetBlockCounter(0x42);
        auto request = OneItem(0x00, {});
        ASSERT_TRUE(p.ParseBlock(request.get(), c.block));
        ASSERT_EQ(request->ResponseCount(), 1);
        EXPECT_EQ(request->ResponseTitle(0), c.title);
        const TSmallIntArray* data = request->ResponseData(0);
        EXPECT_EQ(data ? *data : TSmallIntArray{}, c.data);
        if (c.data.empty()) {
            EXPECT_EQ(data, nullptr);
        }
        EXPECT_EQ(p.GetBlockCounter(), c.counter);
        EXPECT_EQ(request->RequestCount(), c.acknowledged ? 2 : 1);
        if (c.acknowledged) {
            EXPECT_EQ(request->RequestTitle(1), 0x09);
            EXPECT_EQ(request->RequestDataCount(1), 0);
        }
    }
}

TEST(BlockLayer, ParseBlockRefusesBlocksWithoutTitle) {
    const struct {
        const char* name;
        uint8_t subType;
        TSmallIntArray block;
    } cases[] = {
        {"kwp71 length 0", stKwp71, Bytes({0x00, 0x03})},
        {"kwp71 length 2", stKwp71, Bytes({0x02, 0x07, 0x03})},
        {"kwp81 length 1", stKwp81, Bytes({0x01, 0x01})},
        {"kwp81 nothing after length", stKwp81, Bytes({0x05})},
        {"empty buffer", stKwp71, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TKwp71Protocol p(nullptr, nullptr);
        p.SetSubType(c.subType);
        p.SetBlockCounter(0x42);
        auto request = OneItem(0x00, {});
        EXPECT_FALSE(p.ParseBlock(request.get(), c.block));
        EXPECT_EQ(request->ResponseCount(), 0);
        EXPECT_EQ(request->RequestCount(), 1);
        EXPECT_EQ(p.GetBlockCounter(), 0x42);
    }
}

// The check a received block passes before it is parsed: the KWP71 block end, the KWP81
// checksum and body. An empty reason is a sound block.
TEST(BlockLayer, BlockFaultNamesWhatCameInstead) {
    const struct {
        const char* name;
        uint8_t subType;
        TSmallIntArray block;
        std::string fault;
    } cases[] = {
        {"kwp71 sound", stKwp71, Bytes({0x05, 0x02, 0xFE, 0x12, 0x34, 0x03}), ""},
        {"kwp71 end 30", stKwp71, Bytes({0x05, 0x02, 0xFE, 0x12, 0x34, 0x30}), "block end 30 instead of 03"},
        {"kwp71 end 00", stKwp71, Bytes({0x03, 0x0A, 0x09, 0x00}), "block end 00 instead of 03"},
        {"auto checks like kwp71", stAuto, Bytes({0x03, 0x0A, 0x09, 0xFF}), "block end FF instead of 03"},
        {"kwp71 length byte alone", stKwp71, Bytes({0x03}), "block end missing instead of 03"},
        {"kwp81 sound", stKwp81, Bytes({0x04, 0xFB, 0x01, 0x02, 0x02}), ""},
        {"kwp81 acknowledge", stKwp81, Bytes({0x02, 0x09, 0x0B}), ""},
        {"kwp81 checksum keeps low 8 bits", stKwp81, Bytes({0x04, 0xFF, 0xFF, 0xFF, 0x01}), ""},
        {"kwp81 wrong checksum", stKwp81, Bytes({0x04, 0xFB, 0x01, 0x02, 0x77}), "checksum 77 instead of 02"},
        // A stray byte taken for the length frames part of the real block.
        {"kwp81 stray byte before a value", stKwp81, Bytes({0x04, 0x04, 0xFB, 0xAE, 0x40}),
         "checksum 40 instead of B1"},
        {"kwp81 short body", stKwp81, Bytes({0x06, 0xFE, 0x0A, 0x0B}), "block incomplete: 3 of 6 bytes"},
        {"kwp81 checksum missing", stKwp81, Bytes({0x03, 0xEF, 0x55}), "block incomplete: 2 of 3 bytes"},
        {"kwp81 length 00", stKwp81, Bytes({0x00}), "block length 00"},
        {"kwp81 length 01", stKwp81, Bytes({0x01, 0x01}), "block length 01"},
        {"empty buffer", stKwp71, {}, "block missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TKwp71Protocol p(nullptr, nullptr);
        p.SetSubType(c.subType);
        EXPECT_EQ(p.BlockFault(c.block), c.fault);
    }
}

// Build after parse: the tester's counter follows the ECU's.
TEST(BlockLayer, CounterFollowsTheEcu) {
    TKwp71Protocol p(nullptr, nullptr);
    auto request = OneItem(0x09, {});
    ASSERT_TRUE(p.ParseBlock(request.get(), Bytes({0x03, 0x07, 0x09, 0x03})));
    TSmallIntArray buffer;
    ASSERT_TRUE(p.BuildBlock(request.get(), buffer, 0));
    EXPECT_EQ(buffer, Bytes({0x03, 0x08, 0x09, 0x03}));
}

TEST(BlockLayer, Defaults) {
    TKwp71Protocol p(nullptr, nullptr);
    EXPECT_EQ(p.GetBlockCounter(), 0);
    EXPECT_EQ(p.GetSubType(), 0);
    EXPECT_EQ(p.GetMaxKeyBytes(), 5);
    EXPECT_EQ(p.GetSyncTimeout(), 1500);
    EXPECT_EQ(p.GetKeyBytesTimeout(), 1000);
    EXPECT_EQ(p.GetKB2ComplementDelay(), 30);
    EXPECT_EQ(p.GetMinTester2EcuTime(), 2);
    EXPECT_EQ(p.GetMaxTester2EcuTime(), 500);
    EXPECT_EQ(p.GetMinEcu2TesterTime(), 2);
    EXPECT_EQ(p.GetMaxEcu2TesterTime(), 400);
    EXPECT_EQ(p.GetMinInterByteTime(), 2);
    EXPECT_EQ(p.GetMaxEcuInterByteTime(), 150);
}

TEST(BlockLayer, InitParametersCapKeyBytesAtTen) {
    const struct {
        int32_t given, kept;
    } cases[] = {{20, 10}, {10, 10}, {9, 9}, {2, 2}, {0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        TKwp71Protocol p(nullptr, nullptr);
        p.SetInitParameters(c.given, 1600, 900, 40);
        EXPECT_EQ(p.GetMaxKeyBytes(), c.kept);
        EXPECT_EQ(p.GetSyncTimeout(), 1600);
        EXPECT_EQ(p.GetKeyBytesTimeout(), 900);
        EXPECT_EQ(p.GetKB2ComplementDelay(), 40);
    }
}

TEST(BlockLayer, TimingNamesExactLaterOverrides) {
    TKwp71Protocol p(nullptr, nullptr);
    p.SetTimingParameters({
        {"MinTester2EcuTime", 11},
        {"MaxTester2EcuTime", 12},
        {"MinEcu2TesterTime", 13},
        {"MaxEcu2TesterTime", 14},
        {"MinInterByteTime", 15},
        {"MaxEcuInterByteTime", 16},
        {"maxtester2ecutime", 99},   // case matters
        {"MaxTester2EcuTime ", 99},  // so does every character
        {"Unknown", 99},
        {"MaxEcu2TesterTime", 141},  // later entry wins
    });
    EXPECT_EQ(p.GetMinTester2EcuTime(), 11);
    EXPECT_EQ(p.GetMaxTester2EcuTime(), 12);
    EXPECT_EQ(p.GetMinEcu2TesterTime(), 13);
    EXPECT_EQ(p.GetMaxEcu2TesterTime(), 141);
    EXPECT_EQ(p.GetMinInterByteTime(), 15);
    EXPECT_EQ(p.GetMaxEcuInterByteTime(), 16);
}

// Creating the protocol gives the thread the protocol's own defaults; later lists are
// passed on whole, the thread taking the names it knows.
TEST(BlockLayer, HandsTimingToThread) {
    TRecordingMemo memo;
    TCommPort port;
    TQueueWindowLink link;
    const std::string log = testing::TempDir() + "proto-timing.log";
    TIso9141Thread thread(&port, &memo, &link, log);
    EXPECT_EQ(thread.GetMinEcu2TesterTime(), 25);
    TKwp71Protocol p(&thread, &memo);
    EXPECT_EQ(thread.GetMinEcu2TesterTime(), 2);
    EXPECT_EQ(thread.GetMaxEcu2TesterTime(), 400);
    EXPECT_EQ(thread.GetMinInterByteTime(), 2);
    EXPECT_EQ(thread.GetMaxEcuInterByteTime(), 150);

    p.SetTimingParameters({{"MaxEcu2TesterTime", 151}, {"MaxEcuInterByteTime", 80}, {"MaxTester2EcuTime", 7}});
    EXPECT_EQ(thread.GetMaxEcu2TesterTime(), 151);
    EXPECT_EQ(thread.GetMaxEcuInterByteTime(), 80);
    EXPECT_EQ(thread.GetMinEcu2TesterTime(), 2);
    EXPECT_EQ(p.GetMaxTester2EcuTime(), 7);
    std::remove(log.c_str());
}

}  // namespace
