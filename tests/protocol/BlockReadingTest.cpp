// Reading a block whose bytes the ECU may send again: every case is the raw bytes after
// the length byte, each with the time it came after the tester's complement.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/BlockReading.h"

namespace {

constexpr int32_t kNew = 2;      // ms: an ECU's next byte
constexpr int32_t kAgain = 18;   // ms: a byte sent again after a complement not taken
constexpr int32_t kFloor = 12;

struct TRaw {
    uint8_t Byte;
    int32_t Gap;
};

struct TCase {
    const char* Name;
    uint8_t Length;
    int CounterDue;
    std::vector<TRaw> Raw;              // after the length byte, the block end included
    TBlockReading::TStep Ends;          // at the last raw byte
    std::vector<uint8_t> Block;         // when it ends well
    std::vector<std::pair<int, int>> Repeats;  // offset, count
    std::string Fault;                  // when it fails
    std::vector<bool> NotAnswered = {};  // bytes not to complement (empty: only the last)
};

using S = TBlockReading::TStep;

const TCase kCases[] = {
    // The byte the ECU sent again, at each offset of 05 07 FB 12 34 | 03.
    {"length repeated", 0x05, 0x07, {{0x05, kAgain}, {0x07, kNew}, {0xFB, kNew}, {0x12, kNew}, {0x34, kNew}, {0x03, kNew}},
     S::End, {0x05, 0x07, 0xFB, 0x12, 0x34, 0x03}, {{0, 1}}, ""},
    {"counter repeated", 0x05, 0x07, {{0x07, kNew}, {0x07, kAgain}, {0xFB, kNew}, {0x12, kNew}, {0x34, kNew}, {0x03, kNew}},
     S::End, {0x05, 0x07, 0xFB, 0x12, 0x34, 0x03}, {{1, 1}}, ""},
    {"title repeated twice", 0x05, 0x07,
     {{0x07, kNew}, {0xFB, kNew}, {0xFB, kAgain}, {0xFB, kAgain}, {0x12, kNew}, {0x34, kNew}, {0x03, kNew}},
     S::End, {0x05, 0x07, 0xFB, 0x12, 0x34, 0x03}, {{2, 1}, {2, 2}}, ""},
    {"first data byte repeated", 0x05, 0x07, {{0x07, kNew}, {0xFB, kNew}, {0x12, kNew}, {0x12, kAgain}, {0x34, kNew}, {0x03, kNew}},
     S::End, {0x05, 0x07, 0xFB, 0x12, 0x34, 0x03}, {{3, 1}}, ""},
    {"last data byte repeated", 0x05, 0x07, {{0x07, kNew}, {0xFB, kNew}, {0x12, kNew}, {0x34, kNew}, {0x34, kAgain}, {0x03, kNew}},
     S::End, {0x05, 0x07, 0xFB, 0x12, 0x34, 0x03}, {{4, 1}}, ""},
    // Genuine equal neighbours come as soon as any byte: no repeat.
    {"equal data bytes", 0x05, 0x07, {{0x07, kNew}, {0xFB, kNew}, {0x00, kNew}, {0x00, kNew}, {0x03, kNew}},
     S::End, {0x05, 0x07, 0xFB, 0x00, 0x00, 0x03}, {}, ""},
    // An equal byte as late as a repeat: the block end might be a data byte 03.
    {"a late equal byte leaves the block end in doubt", 0x06, 0x07,
     {{0x07, kNew}, {0xFB, kNew}, {0x00, kNew}, {0x00, kAgain}, {0x12, kNew}, {0x03, kNew}},
     S::Fail, {}, {}, "error byte 03 may be data or the block end after a repeated byte; block not taken"},
    {"equal bytes and a repeat among them", 0x06, 0x07,
     {{0x07, kNew}, {0xFB, kNew}, {0x00, kNew}, {0x00, kNew}, {0x00, kAgain}, {0x12, kNew}, {0x03, kNew}},
     S::End, {0x06, 0x07, 0xFB, 0x00, 0x00, 0x12, 0x03}, {{4, 1}}, ""},
    // Last data byte 03: a repeat before it must not turn it into the block end, and
    // where the bytes fit either reading the block is not taken.
    {"last data byte 03 after a repeat elsewhere", 0x06, 0x07,
     {{0x07, kNew}, {0xFB, kNew}, {0x12, kNew}, {0x12, kAgain}, {0x34, kNew}, {0x03, kNew}},
     S::Fail, {}, {}, "error byte 03 may be data or the block end after a repeated byte; block not taken"},
    {"last data byte 03 repeated", 0x05, 0x07, {{0x07, kNew}, {0xFB, kNew}, {0x12, kNew}, {0x03, kNew}, {0x03, kAgain}},
     S::Fail, {}, {}, "error byte 03 may be data or the block end after a repeated byte; block not taken"},
    {"last data byte 03 with equal bytes that came as new", 0x06, 0x07,
     {{0x07, kNew}, {0xFB, kNew}, {0x12, kNew}, {0x12, kNew}, {0x03, kNew}, {0x03, kNew}},
     S::End, {0x06, 0x07, 0xFB, 0x12, 0x12, 0x03, 0x03}, {}, ""},
    // 12 03 with the 12 sent again: 12 12 03 or 12 03 03? The bytes cannot tell.
    {"repeat before a data byte 03 is ambiguous", 0x05, 0x07, {{0x07, kNew}, {0xFB, kNew}, {0x12, kNew}, {0x12, kAgain}, {0x03, kNew}},
     S::Fail, {}, {}, "error byte 03 may be data or the block end after a repeated byte; block not taken"},
    // A length equal to the counter due: 09 09 FE ... with the length sent again.
    {"length equal to the counter due, repeated", 0x09, 0x09,
     {{0x09, kAgain}, {0x09, kNew}, {0xFE, kNew}, {1, kNew}, {2, kNew}, {3, kNew}, {4, kNew}, {5, kNew}, {6, kNew}, {0x03, kNew}},
     S::End, {0x09, 0x09, 0xFE, 1, 2, 3, 4, 5, 6, 0x03}, {{0, 1}}, ""},
    {"length equal to the counter due, not repeated", 0x09, 0x09,
     {{0x09, kNew}, {0xFE, kNew}, {1, kNew}, {2, kNew}, {3, kNew}, {4, kNew}, {5, kNew}, {6, kNew}, {0x03, kNew}},
     S::End, {0x09, 0x09, 0xFE, 1, 2, 3, 4, 5, 6, 0x03}, {}, ""},
    // A counter as late as a repeat: 09 FE ... 06 03 could be a block whose last byte is 03.
    {"length equal to the counter due, slow counter", 0x09, 0x09,
     {{0x09, kAgain}, {0xFE, kNew}, {1, kNew}, {2, kNew}, {3, kNew}, {4, kNew}, {5, kNew}, {6, kNew}, {0x03, kNew}},
     S::Fail, {}, {}, "error byte 03 may be data or the block end after a repeated byte; block not taken"},
    // No counter due (first block): the length decides.
    {"first block, length repeated", 0x04, -1, {{0x04, kAgain}, {0x01, kNew}, {0xF6, kNew}, {0x41, kNew}, {0x03, kNew}},
     S::End, {0x04, 0x01, 0xF6, 0x41, 0x03}, {{0, 1}}, ""},
    {"first block, counter equal to the length", 0x04, -1, {{0x04, kNew}, {0xF6, kNew}, {0x41, kNew}, {0x03, kNew}},
     S::End, {0x04, 0x04, 0xF6, 0x41, 0x03}, {}, ""},
    {"first block, late counter equal to the length", 0x04, -1, {{0x04, kAgain}, {0xF6, kNew}, {0x41, kNew}, {0x03, kNew}},
     S::Fail, {}, {}, "error byte 03 may be data or the block end after a repeated byte; block not taken"},
    // Limits and faults.
    {"length repeated four times", 0x05, 0x07, {{0x05, kAgain}, {0x05, kAgain}, {0x05, kAgain}, {0x05, kAgain}},
     S::Fail, {}, {}, "Length byte 05 repeated more than 3 times"},
    {"data byte repeated four times", 0x05, 0x07,
     {{0x07, kNew}, {0xFB, kNew}, {0x12, kNew}, {0x12, kAgain}, {0x12, kAgain}, {0x12, kAgain}, {0x12, kAgain}, {0x34, kNew}},
     S::Fail, {}, {}, "Byte 12 at offset 3 repeated more than 3 times"},
    {"wrong block end", 0x05, 0x07, {{0x07, kNew}, {0xFB, kNew}, {0x12, kNew}, {0x34, kNew}, {0x30, kNew}},
     S::Fail, {}, {}, "error block end 30 instead of 03"},
};

}  // namespace

TEST(BlockReading, RepeatsAnywhereLeaveTheBlockAsTheEcuMeantIt) {
    for (const TCase& c : kCases) {
        SCOPED_TRACE(c.Name);
        TBlockReading reading(c.Length, c.CounterDue, 3, kFloor);
        TBlockReading::TVerdict v;
        for (size_t k = 0; k < c.Raw.size(); ++k) {
            v = reading.Take(c.Raw[k].Byte, c.Raw[k].Gap);
            if (k + 1 < c.Raw.size()) ASSERT_EQ(v.Step, S::Complement) << "raw byte " << k;
        }
        ASSERT_EQ(v.Step, c.Ends);
        if (c.Ends == S::End) {
            EXPECT_EQ(reading.Block(), c.Block);
            std::vector<std::pair<int, int>> repeats;
            for (const auto& r : reading.Repeats()) repeats.emplace_back(r.Offset, r.Count);
            EXPECT_EQ(repeats, c.Repeats);
        } else {
            EXPECT_EQ(reading.Fault(), c.Fault);
        }
    }
}

TEST(BlockReading, TellsWhenARepeatIsCertainAndWhenItMayBeOne) {
    // 05 07 ...: the length again is certain (07 is due), a slow 12 after 12 only may be.
    TBlockReading reading(0x05, 0x07, 3, kFloor);
    TBlockReading::TVerdict v = reading.Take(0x05, kAgain);
    EXPECT_TRUE(v.CertainRepeat);
    EXPECT_EQ(v.Offset, 0);
    EXPECT_EQ(v.Count, 1);
    reading.Take(0x07, kNew);
    reading.Take(0xFB, kNew);
    reading.Take(0x12, kNew);
    v = reading.Take(0x12, kAgain);
    EXPECT_FALSE(v.CertainRepeat);
    EXPECT_TRUE(v.MayRepeat);
    // Only the block end may follow in one reading: it waits for less.
    v = reading.Take(0x34, kNew);
    EXPECT_FALSE(v.MayRepeat);
    EXPECT_TRUE(reading.ExpectsEnd());
}
