// Reading a block whose bytes the ECU may send again: every case is the raw bytes after
// the length byte, each with what its timing suggested (a new byte or one sent again).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/BlockReading.h"

namespace {

constexpr int32_t kNew = 0;      // came as soon as the ECU's new bytes come
constexpr int32_t kAgain = 1;    // came as late as a byte sent again after a complement not taken
// An ECU whose every byte comes late: its timing tells a repeat from a new byte no better
// than a fast one's does, so the tester sees its bytes as timely.
constexpr int32_t kSlow = kNew;
// Not a byte: nothing came while the tester held a complement back.
constexpr int32_t kQuiet = -100;
// Not a byte: the timing favours the block end, and the tester takes it without waiting.
constexpr int32_t kTaken = -200;

struct TRaw {
    uint8_t Byte;
    int32_t Gap;
};

struct TRep {
    int Offset;
    int Count;
    bool Unanswered = false;  // sent again because the tester held the complement back
    bool operator==(const TRep&) const = default;
};

struct TCase {
    const char* Name;
    uint8_t Length;
    int CounterDue;
    std::vector<TRaw> Raw;              // after the length byte, the block end included;
                                        // after a byte in doubt, kQuiet or the byte again
    TBlockReading::TStep Ends;          // at the last raw byte
    std::vector<uint8_t> Block;         // when it ends well
    std::vector<TRep> Repeats;
    std::string Fault;                  // when it fails
    int Doubts = 0;                     // bytes 03 that may be data or the block end
    std::vector<uint8_t> Titles = {};   // the titles the request expects (empty: any)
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
    // Genuine equal neighbours come as soon as any byte: the timing favours them as data,
    // but 00 00 03 may still be 00 sent again and a data byte 03. The tester takes the end
    // without waiting; the next answer must confirm it.
    {"equal data bytes", 0x05, 0x07, {{0x07, kNew}, {0xFB, kNew}, {0x00, kNew}, {0x00, kNew}, {0x03, kNew}, {0, kTaken}},
     S::End, {0x05, 0x07, 0xFB, 0x00, 0x00, 0x03}, {}, "", 1},
    // An equal byte as late as a repeat: the block end might be a data byte 03. The ECU
    // tells: it sends data again when no complement comes, and nothing after its end.
    {"a late equal byte leaves the block end in doubt; nothing came again", 0x06, 0x07,
     {{0x07, kNew}, {0xFB, kNew}, {0x00, kNew}, {0x00, kAgain}, {0x12, kNew}, {0x03, kNew}, {0, kQuiet}},
     S::End, {0x06, 0x07, 0xFB, 0x00, 0x00, 0x12, 0x03}, {}, "", 1},
    {"a late equal byte leaves the block end in doubt; the 03 came again", 0x06, 0x07,
     {{0x07, kNew}, {0xFB, kNew}, {0x00, kNew}, {0x00, kAgain}, {0x12, kNew}, {0x03, kNew}, {0x03, kAgain},
      {0x03, kNew}, {0, kTaken}},
     S::End, {0x06, 0x07, 0xFB, 0x00, 0x12, 0x03, 0x03}, {{3, 1}, {5, 1, true}}, "", 2},
    {"equal bytes and a repeat among them", 0x06, 0x07,
     {{0x07, kNew}, {0xFB, kNew}, {0x00, kNew}, {0x00, kNew}, {0x00, kAgain}, {0x12, kNew}, {0x03, kNew}, {0, kTaken}},
     S::End, {0x06, 0x07, 0xFB, 0x00, 0x00, 0x12, 0x03}, {{4, 1}}, "", 1},
    // Last data byte 03: a repeat before it must not turn it into the block end, and
    // where the bytes fit either reading the block is not taken.
    {"last data byte 03 after a repeat elsewhere", 0x06, 0x07,
     {{0x07, kNew}, {0xFB, kNew}, {0x12, kNew}, {0x12, kAgain}, {0x34, kNew}, {0x03, kNew}, {0x03, kAgain},
      {0x03, kNew}, {0, kTaken}},
     S::End, {0x06, 0x07, 0xFB, 0x12, 0x34, 0x03, 0x03}, {{3, 1}, {5, 1, true}}, "", 2},
    {"last data byte 03 repeated", 0x05, 0x07,
     {{0x07, kNew}, {0xFB, kNew}, {0x12, kNew}, {0x03, kNew}, {0x03, kAgain}, {0x03, kAgain}, {0x03, kAgain},
      {0, kQuiet}},
     S::End, {0x05, 0x07, 0xFB, 0x12, 0x03, 0x03}, {{4, 1}, {4, 2, true}}, "", 2},
    {"a slow block end after a data byte 03", 0x05, 0x07,
     {{0x07, kNew}, {0xFB, kNew}, {0x12, kNew}, {0x03, kNew}, {0x03, kAgain}, {0, kQuiet}},
     S::End, {0x05, 0x07, 0xFB, 0x12, 0x03, 0x03}, {}, "", 1},
    {"a byte other than the one held back", 0x05, 0x07,
     {{0x07, kNew}, {0xFB, kNew}, {0x12, kNew}, {0x03, kNew}, {0x03, kAgain}, {0x34, kAgain}},
     S::Fail, {}, {}, "error byte 34 came after byte 03 went unanswered; block not taken", 1},
    {"last data byte 03 with equal bytes that came as new", 0x06, 0x07,
     {{0x07, kNew}, {0xFB, kNew}, {0x12, kNew}, {0x12, kNew}, {0x03, kNew}, {0x03, kNew}, {0, kTaken}},
     S::End, {0x06, 0x07, 0xFB, 0x12, 0x12, 0x03, 0x03}, {}, "", 1},
    // 12 03 with the 12 sent again, or 12 12: the bytes cannot tell, the ECU can.
    {"repeat before a data byte 03", 0x05, 0x07,
     {{0x07, kNew}, {0xFB, kNew}, {0x12, kNew}, {0x12, kAgain}, {0x03, kNew}, {0x03, kAgain}, {0x03, kNew},
      {0, kTaken}},
     S::End, {0x05, 0x07, 0xFB, 0x12, 0x03, 0x03}, {{3, 1}, {4, 1, true}}, "", 2},
    {"late equal bytes before the block end", 0x05, 0x07,
     {{0x07, kNew}, {0xFB, kNew}, {0x12, kNew}, {0x12, kAgain}, {0x03, kNew}, {0, kQuiet}},
     S::End, {0x05, 0x07, 0xFB, 0x12, 0x12, 0x03}, {}, "", 1},
    // A length equal to the counter due: 09 09 FE ... with the length sent again.
    {"length equal to the counter due, repeated", 0x09, 0x09,
     {{0x09, kAgain}, {0x09, kNew}, {0xFE, kNew}, {1, kNew}, {2, kNew}, {3, kNew}, {4, kNew}, {5, kNew}, {6, kNew}, {0x03, kNew}},
     S::End, {0x09, 0x09, 0xFE, 1, 2, 3, 4, 5, 6, 0x03}, {{0, 1}}, ""},
    {"length equal to the counter due, not repeated", 0x09, 0x09,
     {{0x09, kNew}, {0xFE, kNew}, {1, kNew}, {2, kNew}, {3, kNew}, {4, kNew}, {5, kNew}, {6, kNew}, {0x03, kNew}},
     S::End, {0x09, 0x09, 0xFE, 1, 2, 3, 4, 5, 6, 0x03}, {}, ""},
    // A counter as late as a repeat: 09 FE ... would have FE for its counter, not the 09 due.
    {"length equal to the counter due, slow counter", 0x09, 0x09,
     {{0x09, kAgain}, {0xFE, kNew}, {1, kNew}, {2, kNew}, {3, kNew}, {4, kNew}, {5, kNew}, {6, kNew}, {0x03, kNew}},
     S::End, {0x09, 0x09, 0xFE, 1, 2, 3, 4, 5, 6, 0x03}, {}, ""},
    // No counter due (first block): the length decides.
    {"first block, length repeated", 0x04, -1, {{0x04, kAgain}, {0x01, kNew}, {0xF6, kNew}, {0x41, kNew}, {0x03, kNew}},
     S::End, {0x04, 0x01, 0xF6, 0x41, 0x03}, {{0, 1}}, ""},
    {"first block, counter equal to the length", 0x04, -1,
     {{0x04, kNew}, {0xF6, kNew}, {0x41, kNew}, {0x03, kNew}, {0, kTaken}},
     S::End, {0x04, 0x04, 0xF6, 0x41, 0x03}, {}, "", 1},
    {"first block, late counter equal to the length", 0x04, -1,
     {{0x04, kAgain}, {0xF6, kNew}, {0x41, kNew}, {0x03, kNew}, {0, kQuiet}},
     S::End, {0x04, 0x04, 0xF6, 0x41, 0x03}, {}, "", 1},
    // An ECU whose every byte comes as late as a repeat: equal bytes in a row look like
    // data, as they come no later than its other bytes; the next answer confirms them.
    {"slow ECU, 30 30 30 31", 0x07, 0x01,
     {{0x01, kSlow}, {0xF6, kSlow}, {0x30, kSlow}, {0x30, kSlow}, {0x30, kSlow}, {0x31, kSlow}, {0x03, kSlow},
      {0, kTaken}},
     S::End, {0x07, 0x01, 0xF6, 0x30, 0x30, 0x30, 0x31, 0x03}, {}, "", 1},
    {"slow ECU, a run of FF", 0x08, 0x05,
     {{0x05, kSlow}, {0xFE, kSlow}, {0xFF, kSlow}, {0xFF, kSlow}, {0xFF, kSlow}, {0xFF, kSlow}, {0xFF, kSlow},
      {0x03, kSlow}, {0, kTaken}},
     S::End, {0x08, 0x05, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x03}, {}, "", 1},
    {"slow ECU, data bytes 03 03 at the end", 0x06, 0x07,
     {{0x07, kSlow}, {0xFE, kSlow}, {0x12, kSlow}, {0x03, kSlow}, {0x03, kSlow}, {0x03, kSlow}, {0, kTaken}},
     S::End, {0x06, 0x07, 0xFE, 0x12, 0x03, 0x03, 0x03}, {}, "", 1},
    {"slow ECU, a repeated byte among distinct ones", 0x06, 0x07,
     {{0x07, kSlow}, {0xFE, kSlow}, {0x30, kSlow}, {0x31, kSlow}, {0x31, kAgain}, {0x32, kSlow}, {0x03, kSlow}},
     S::End, {0x06, 0x07, 0xFE, 0x30, 0x31, 0x32, 0x03}, {{4, 1}}, ""},
    // A tester held up reads a byte long after it came: its gap says nothing (the protocol
    // gives no hint for it).
    {"a stalled read among equal bytes", 0x08, 0x05,
     {{0x05, kNew}, {0xFE, kNew}, {0xFF, kNew}, {0xFF, kNew}, {0xFF, 100}, {0xFF, kNew}, {0xFF, kNew},
      {0x03, kNew}, {0, kTaken}},
     S::End, {0x08, 0x05, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x03}, {}, "", 1},
    // Equal neighbours and a repeat among them, all as late: which byte came twice?
    {"slow ECU, a repeat next to equal bytes", 0x06, 0x07,
     {{0x07, kSlow}, {0xFE, kSlow}, {0x30, kSlow}, {0x30, kSlow}, {0x31, kSlow}, {0x31, kAgain}, {0x03, kSlow},
      {0, kQuiet}},
     S::Fail, {}, {}, "error repeated bytes allow more than one reading of the block; block not taken", 1},
    // The title the request expects: FE FE 11 ... is the title and a data byte, or the
    // title sent again; FB is not a title a RAM read is answered with.
    {"title repeated, title rule", 0x06, 0x07,
     {{0x07, kNew}, {0xFE, kNew}, {0xFE, kAgain}, {0x11, kNew}, {0x22, kNew}, {0x33, kNew}, {0x03, kNew}},
     S::End, {0x06, 0x07, 0xFE, 0x11, 0x22, 0x33, 0x03}, {{2, 1}}, "", 0, {0xFE, 0x0A}},
    // ADC 12 03 with the 12 sent again as soon as new bytes come: 12 12 and 12 03 both fit;
    // the timing favours the end, and only the next answer can tell.
    {"ADC 12 03, a fast repeat of the 12", 0x05, 0x07,
     {{0x07, kNew}, {0xFB, kNew}, {0x12, kNew}, {0x12, kNew}, {0x03, kNew}, {0, kTaken}},
     S::End, {0x05, 0x07, 0xFB, 0x12, 0x12, 0x03}, {}, "", 1, {0xFB, 0x0A}},
    {"ADC 12 03, a late repeat of the 12: the ECU sends the 03 again", 0x05, 0x07,
     {{0x07, kNew}, {0xFB, kNew}, {0x12, kNew}, {0x12, kAgain}, {0x03, kNew}, {0x03, kAgain}, {0x03, kNew}, {0, kTaken}},
     S::End, {0x05, 0x07, 0xFB, 0x12, 0x03, 0x03}, {{3, 1}, {4, 1, true}}, "", 2, {0xFB, 0x0A}},
    // Limits and faults.
    {"length repeated four times", 0x05, 0x07, {{0x05, kAgain}, {0x05, kAgain}, {0x05, kAgain}, {0x05, kAgain}},
     S::Fail, {}, {}, "Length byte 05 repeated more than 3 times"},
    {"data byte repeated four times", 0x05, 0x07,
     {{0x07, kNew}, {0xFB, kNew}, {0x12, kNew}, {0x12, kAgain}, {0x12, kAgain}, {0x12, kAgain}, {0x12, kAgain}, {0x34, kNew}},
     S::Fail, {}, {}, "Byte 12 at offset 3 repeated more than 3 times"},
    {"wrong block end", 0x05, 0x07, {{0x07, kNew}, {0xFB, kNew}, {0x12, kNew}, {0x34, kNew}, {0x30, kNew}},
     S::Fail, {}, {}, "error block end 30 instead of 03"},
    // Every reading fails: the fault named is the one of the reading the timing favoured.
    // Here the equal bytes came as new ones, so the 30 in the end's place is a wrong end,
    // though readings that take some of them as repeats go on to a repeat limit later (the
    // ECU sends the 30 again while the tester answers it).
    {"wrong block end after equal data bytes", 0x07, 0x01,
     {{0x01, kNew}, {0xF6, kNew}, {0x30, kNew}, {0x30, kNew}, {0x30, kNew}, {0x31, kNew}, {0x30, kNew},
      {0x30, kNew}, {0x30, kNew}, {0x30, kNew}, {0x30, kNew}, {0x30, kAgain}, {0x30, kAgain}, {0x30, kAgain},
      {0x30, kAgain}},
     S::Fail, {}, {}, "error block end 30 instead of 03"},
    // The 12 came four more times, each as late as a repeat: readings that take some of
    // them as data end where the length says, in more than one way, but the ECU most
    // likely repeated the byte more than it may.
    {"data byte repeated four times, other readings ambiguous", 0x08, 0x07,
     {{0x07, kNew}, {0xFB, kNew}, {0x12, kNew}, {0x12, kAgain}, {0x12, kAgain}, {0x12, kAgain}, {0x12, kAgain},
      {0x30, kNew}, {0x30, kNew}, {0x30, kNew}, {0x31, kNew}, {0x03, kNew}, {0, kQuiet}},
     S::Fail, {}, {}, "Byte 12 at offset 3 repeated more than 3 times", 1},
};

}  // namespace

TEST(BlockReading, RepeatsAnywhereLeaveTheBlockAsTheEcuMeantIt) {
    for (const TCase& c : kCases) {
        SCOPED_TRACE(c.Name);
        TBlockReading reading(c.Length, c.CounterDue, 3, c.Titles);
        TBlockReading::TVerdict v;
        int doubts = 0;
        for (size_t k = 0; k < c.Raw.size(); ++k) {
            const int32_t gap = c.Raw[k].Gap;
            v = gap == kQuiet   ? reading.Silence()
                : gap == kTaken ? reading.EndNow()
                                : reading.Take(c.Raw[k].Byte, gap == kAgain);
            if (v.Step == S::Doubt) {
                ++doubts;
                // The tester waits for the ECU unless the timing favours the block end.
                if (k + 1 < c.Raw.size()) {
                    EXPECT_EQ(reading.TimingFavoursEnd(), c.Raw[k + 1].Gap == kTaken) << "raw byte " << k;
                }
            }
            if (k + 1 < c.Raw.size() && (v.Step == S::End || v.Step == S::Fail)) {
                ADD_FAILURE() << "ended at raw byte " << k << ": " << reading.Fault();
                break;
            }
        }
        EXPECT_EQ(v.Step, c.Ends) << reading.Fault();
        if (v.Step != c.Ends) continue;
        EXPECT_EQ(doubts, c.Doubts);
        if (c.Ends == S::End) {
            EXPECT_EQ(reading.Block(), c.Block);
            std::vector<TRep> repeats;
            for (const auto& r : reading.Repeats()) repeats.push_back(TRep{r.Offset, r.Count, r.Unanswered});
            EXPECT_EQ(repeats, c.Repeats);
        } else {
            EXPECT_EQ(reading.Fault(), c.Fault);
        }
    }
}

TEST(BlockReading, TellsWhenARepeatIsCertainAndWhenItMayBeOne) {
    // 05 07 ...: the length again is certain (07 is due), a slow 12 after 12 only may be.
    TBlockReading reading(0x05, 0x07, 3);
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

// A block that cannot be read tells whether the ECU's block is over (every reading met its
// end) and, if so, the counter all readings agree on: only then may a read be asked again.
TEST(BlockReading, ABlockLeftInDoubtTellsWhetherItEndedAndItsCounter) {
    const struct {
        const char* Name;
        uint8_t Length;
        int CounterDue;
        std::vector<TRaw> Raw;
        int EndedCounter;
    } cases[] = {
        {"a repeat next to equal bytes: over, counter 07", 0x06, 0x07,
         {{0x07, kSlow}, {0xFE, kSlow}, {0x30, kSlow}, {0x30, kSlow}, {0x31, kSlow}, {0x31, kAgain}, {0x03, kSlow},
          {0, kQuiet}},
         0x07},
        {"first block, readings with counters 04 and 01", 0x04, -1,
         {{0x04, kAgain}, {0x01, kNew}, {0xF6, kNew}, {0xF6, kAgain}, {0x03, kNew}, {0, kQuiet}}, -2},
        {"a byte repeated four times: the block goes on", 0x05, 0x07,
         {{0x07, kNew}, {0xFB, kNew}, {0x12, kNew}, {0x12, kAgain}, {0x12, kAgain}, {0x12, kAgain}, {0x12, kAgain}, {0x34, kNew}},
         -1},
        {"wrong block end", 0x05, 0x07, {{0x07, kNew}, {0xFB, kNew}, {0x12, kNew}, {0x34, kNew}, {0x30, kNew}}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TBlockReading reading(c.Length, c.CounterDue, 3);
        TBlockReading::TVerdict v;
        for (const TRaw& r : c.Raw) {
            v = r.Gap == kQuiet ? reading.Silence() : reading.Take(r.Byte, r.Gap == kAgain);
            if (v.Step == S::Fail) break;
        }
        ASSERT_EQ(v.Step, S::Fail);
        EXPECT_EQ(reading.EndedCounter(), c.EndedCounter);
    }
}
