// Reading a communication log back: lines, wake-up, blocks in both framings, the faults
// a dialogue can show, and input that is no log at all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/Capture.h"
#include "tests/capture/CaptureLogSupport.h"

using namespace Capture;
using namespace CaptureTest;

namespace {

std::vector<const TItem*> Blocks(const TDialogue& d) {
    std::vector<const TItem*> out;
    for (const TItem& it : d.Items)
        if (it.Kind == TItemKind::Block) out.push_back(&it);
    return out;
}

std::string AllFaults(const TDialogue& d) {
    std::string s;
    for (const TItem& it : d.Items)
        for (const TFault& f : it.Faults) s += f.Text + "\n";
    return s;
}

}  // namespace

TEST(CaptureRead, ASoundKwp71DialogueGivesWakeUpAndBlocks) {
    TLog log;
    log.WakeUp().Ecu71({0x05, 0x01, 0xF6, 0x41, 0x42, 0x03}).Tester71({0x03, 0x02, 0x09, 0x03});
    log.Ecu71({0x03, 0x03, 0x09, 0x03}).Tester71({0x06, 0x04, 0x01, 0x02, 0x00, 0x41, 0x03});
    log.Ecu71({0x05, 0x05, 0xFE, 0x12, 0x34, 0x03}).Tester71({0x03, 0x06, 0x06, 0x03});
    const TDialogue d = ReadDialogue(log.Text);
    EXPECT_TRUE(d.Warnings.empty()) << d.Warnings.front().Text;
    EXPECT_EQ("", AllFaults(d));
    EXPECT_FALSE(d.Kwp81);
    EXPECT_FALSE(d.CutOff);
    ASSERT_EQ(TItemKind::Port, d.Items[0].Kind);
    ASSERT_EQ(TItemKind::WakeUp, d.Items[1].Kind);
    EXPECT_EQ(0x10, d.Items[1].Wake.Address);
    EXPECT_EQ(0x55, d.Items[1].Wake.Sync);
    EXPECT_EQ((std::vector<uint8_t>{0x01, 0x8A, 0x00, 0x00, 0x00}), d.Items[1].Wake.KeyBytes);
    EXPECT_EQ(0x75, d.Items[1].Wake.Complement);
    EXPECT_TRUE(d.Items[1].Wake.Complete);
    const auto b = Blocks(d);
    ASSERT_EQ(6u, b.size());
    EXPECT_EQ(TDir::Ecu, b[0]->Block.Dir);
    EXPECT_EQ(0xF6, b[0]->Block.Title);
    EXPECT_EQ(1, b[0]->Block.Counter);
    EXPECT_EQ((std::vector<uint8_t>{0x41, 0x42}), b[0]->Block.Data);
    EXPECT_EQ(TDir::Tester, b[3]->Block.Dir);
    EXPECT_EQ(0x01, b[3]->Block.Title);
    EXPECT_EQ((std::vector<uint8_t>{0x02, 0x00, 0x41}), b[3]->Block.Data);
    EXPECT_EQ(0xFE, b[4]->Block.Title);
    for (const TItem* it : b) EXPECT_TRUE(it->Block.Complete);
    EXPECT_EQ("read RAM", RequestName(0x01));
    EXPECT_EQ("RAM content", AnswerName(0xFE));
}

TEST(CaptureRead, Kwp81BlocksAreFramedByLengthAndChecksum) {
    TLog log;
    log.WakeUp();
    // The ECU's block: length byte alone, then the body in one read.
    log.Rcvd({0x03}).Rcvd({0xF6, 0x41, 0x3A});
    // The tester's block goes out paced, byte by byte, without complements.
    for (int b : {0x02, 0x09, 0x0B}) log.Send(b);
    log.Rcvd({0x03}).Rcvd({0xF6, 0x42, 0x99});  // wrong checksum
    const TDialogue d = ReadDialogue(log.Text);
    EXPECT_TRUE(d.Kwp81);
    const auto b = Blocks(d);
    ASSERT_EQ(3u, b.size());
    EXPECT_TRUE(b[0]->Block.Kwp81);
    EXPECT_EQ(0xF6, b[0]->Block.Title);
    EXPECT_EQ((std::vector<uint8_t>{0x41}), b[0]->Block.Data);
    EXPECT_TRUE(b[0]->Faults.empty());
    EXPECT_EQ(0x09, b[1]->Block.Title);
    EXPECT_TRUE(b[1]->Block.Complete);
    ASSERT_FALSE(b[2]->Faults.empty());
    EXPECT_EQ("checksum 99, expected 3B", b[2]->Faults[0].Text);
}

// Each case: a log after the wake-up, and the fault text that must be marked.
struct TFaultCase {
    const char* Name;
    std::function<void(TLog&)> Write;
    std::string Fault;
    bool CutOff = false;
};

class CaptureFaults : public testing::TestWithParam<TFaultCase> {};

TEST_P(CaptureFaults, TheFaultIsMarkedWhereItHappened) {
    const TFaultCase& c = GetParam();
    TLog log;
    c.Write(log);
    const TDialogue d = ReadDialogue(log.Text);
    EXPECT_NE(std::string::npos, AllFaults(d).find(c.Fault)) << "faults:\n" << AllFaults(d);
    EXPECT_EQ(c.CutOff, d.CutOff);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CaptureFaults,
    testing::Values(
        TFaultCase{"NoSync", [](TLog& l) { l.Line(" 5 baud init send 10").Timeout(); }, "no sync byte (time-out)"},
        TFaultCase{"WrongSync", [](TLog& l) { l.Line(" 5 baud init send 10").Rcvd({0x54}).Rcvd({1, 0x8A}).Send(0x75); },
                   "sync byte 54 instead of 55"},
        TFaultCase{"OneKeyByte", [](TLog& l) { l.Line(" 5 baud init send 10").Rcvd({0x55}).Rcvd({0x01}); },
                   "1 key byte(s); at least 2 expected"},
        TFaultCase{"WrongKeyComplement", [](TLog& l) { l.Line(" 5 baud init send 10").Rcvd({0x55}).Rcvd({1, 0x8A}).Send(0x74); },
                   "complement 74 of key byte 2, expected 75"},
        TFaultCase{"MissingComplementFromEcu",
                   [](TLog& l) { l.WakeUp().Ecu71({3, 1, 9, 3}).Send(0x03).Timeout(); },
                   "no complement of 03 from the ECU (time-out)"},
        TFaultCase{"WrongComplementFromEcu",
                   [](TLog& l) { l.WakeUp().Ecu71({3, 1, 9, 3}).Send(0x03).Rcvd({0xFD}); },
                   "complement FD of 03, expected FC"},
        TFaultCase{"MissingEcho",
                   [](TLog& l) { l.WakeUp().Ecu71({3, 1, 9, 3}).Send(0x03, "nothing/error"); }, "no echo of 03"},
        TFaultCase{"WrongEcho",
                   [](TLog& l) { l.WakeUp().Ecu71({3, 1, 9, 3}).Send(0x03, " 23 error"); }, "wrong echo 23 of 03"},
        TFaultCase{"EcuStopsInBlock",
                   [](TLog& l) { l.WakeUp().Rcvd({5}).Send(0xFA).Rcvd({1}).Send(0xFE).Timeout(); },
                   "time-out after 2 of 6 bytes"},
        TFaultCase{"WrongBlockEnd", [](TLog& l) { l.WakeUp().Ecu71({3, 1, 9, 0x30}); }, "block end 30 instead of 03"},
        TFaultCase{"ChainBroken",
                   [](TLog& l) { l.WakeUp().Ecu71({4, 1, 0xF6, 0x41, 3}).Tester71({3, 2, 7, 3}); },
                   "chain broken: title 07 instead of the acknowledge"},
        TFaultCase{"NoAnswer",
                   [](TLog& l) { l.WakeUp().Ecu71({3, 1, 9, 3}).Tester71({3, 2, 7, 3}).Timeout(); },
                   "no answer from the ECU"},
        TFaultCase{"WrongCounter",
                   [](TLog& l) { l.WakeUp().Ecu71({3, 1, 9, 3}).Tester71({3, 5, 9, 3}).Ecu71({3, 6, 9, 3}); },
                   "counter 05, expected 02"},
        TFaultCase{"CutInBlock", [](TLog& l) { l.WakeUp().Rcvd({5}).Send(0xFA).Rcvd({1}).Send(0xFE); },
                   "the log ends after 2 of 6 bytes", true},
        TFaultCase{"CutAfterSync", [](TLog& l) { l.Line(" 5 baud init send 10").Rcvd({0x55}); },
                   "0 key byte(s); at least 2 expected", true},
        TFaultCase{"CutBeforeAnswer", [](TLog& l) { l.WakeUp().Ecu71({3, 1, 9, 3}).Tester71({3, 2, 7, 3}); },
                   "the log ends: no answer from the ECU"}),
    [](const testing::TestParamInfo<TFaultCase>& i) { return std::string(i.param.Name); });

TEST(CaptureRead, ARepeatedByteOfTheEcuIsLeftOutAndMarked) {
    TLog log;
    log.WakeUp();
    // The ECU sends its length byte again: the tester answered it twice.
    log.Rcvd({4}).Send(0xFB).Rcvd({4}).Send(0xFB).Rcvd({1}).Send(0xFE).Rcvd({0xF6}).Send(0x09).Rcvd({0x41}).Send(0xBE).Rcvd({3});
    const TDialogue d = ReadDialogue(log.Text);
    const auto b = Blocks(d);
    ASSERT_EQ(1u, b.size());
    EXPECT_EQ((std::vector<uint8_t>{4, 1, 0xF6, 0x41, 3}), b[0]->Block.Bytes);
    EXPECT_TRUE(b[0]->Block.Complete);
    EXPECT_NE(std::string::npos, AllFaults(d).find("byte 04 repeated at offset 0"));
}

TEST(CaptureRead, LinesOfOtherKindsAreKeptOrWarnedAbout) {
    TLog log;
    log.Text = "Log file Iso9141Thread  2026-12-17 10:11:12\n";
    log.WakeUp();
    log.Line(" complement pause raised to 10 ms");
    log.Text += "garbage that is no line\n\n12x rcvd: 01\n";
    log.Text += std::string(MaxLineLength + 5, 'A') + "\n";
    log.Text += "13 rcvd:        GG\n";
    log.Text += "------ echo: nothing/error\r\n";
    const TLogLines lines = ReadLogLines(log.Text);
    EXPECT_TRUE(LooksLikeLog(lines));
    std::string all;
    for (const TWarning& w : lines.Warnings) all += std::to_string(w.Line) + ": " + w.Text + "\n";
    EXPECT_EQ(4, lines.Unreadable) << all;
    const TDialogue d = ReadDialogue(lines);
    ASSERT_GE(d.Warnings.size(), 5u);
    EXPECT_EQ(8, d.Warnings[0].Line);
    EXPECT_NE(std::string::npos, d.Warnings[0].Text.find("garbage that is no line"));
    EXPECT_NE(std::string::npos, d.Warnings.back().Text.find("echo line without a send line"));
    bool note = false;
    for (const TItem& it : d.Items) note = note || (it.Kind == TItemKind::Note && it.Text == "complement pause raised to 10 ms");
    EXPECT_TRUE(note);
}

TEST(CaptureRead, TextThatIsNoLogSaysSo) {
    for (const std::string& text : {std::string(), std::string("hello\nworld\n"), std::string("\0\1\2\xFF", 4),
                                   std::string("12 just a note\n")}) {
        const TLogLines lines = ReadLogLines(text);
        EXPECT_FALSE(LooksLikeLog(lines));
        const TDialogue d = ReadDialogue(lines);
        EXPECT_TRUE(d.Items.empty());
        ASSERT_FALSE(d.Warnings.empty());
        EXPECT_NE(std::string::npos, d.Warnings.back().Text.find("not a communication log"));
    }
}

TEST(CaptureRead, WarningsStopAtTheirLimit) {
    std::string text = "1 send:  01\n";
    for (int i = 0; i < 1000; ++i) text += "bad\n";
    const TLogLines lines = ReadLogLines(text);
    ASSERT_EQ(MaxWarnings + 1, lines.Warnings.size());
    EXPECT_EQ("800 further warnings not shown", lines.Warnings.back().Text);
}

namespace {

// The tester's notes as it writes them, and what each tells the reader.
TEST(CaptureRead, TheTestersNotesAreToldByTheirWording) {
    const struct {
        const char* Text;
        TNoteKind Kind;
    } cases[] = {
        {"byte 12 repeated at offset 3 (1 of 3)", TNoteKind::Repeat},
        {"byte 12 came again: a repeat or an equal byte", TNoteKind::MayRepeat},
        {"byte 03 may be data or the block end: no complement, waiting for it to come again", TNoteKind::Held},
        {"byte 03 came again without a complement: it was data", TNoteKind::HeldWasData},
        {"byte 03 did not come again: it was the block end", TNoteKind::HeldWasEnd},
        {"block end told by silence: an acknowledge checks the dialogue", TNoteKind::SilenceCheck},
        {"error byte 03 may have been data: the ECU did not answer in step after it; block not taken",
         TNoteKind::TakenBack},
        {"error repeated bytes allow more than one reading of the block; block not taken", TNoteKind::Refused},
        {"error block end 30 instead of 03", TNoteKind::Refused},
        {"Length byte 0D repeated more than 3 times", TNoteKind::Refused},
        {"Byte 12 at offset 3 repeated more than 3 times", TNoteKind::Refused},
        {"first request refused: asked once more", TNoteKind::AskedAgain},
        {"complement pause raised to 10 ms", TNoteKind::PauseRaised},
        {"block taken provisionally", TNoteKind::Other},
        {"byte 12 repeated at offset x (1 of 3)", TNoteKind::Other},
        {"USB latency timer of ttyUSB0 lowered to 1 ms", TNoteKind::Other},
    };
    for (const auto& c : cases) EXPECT_EQ(static_cast<int>(c.Kind), static_cast<int>(ReadTesterNote(c.Text).Kind)) << c.Text;
    const TTesterNote n = ReadTesterNote("byte 0D repeated at offset 12 (2 of 3)");
    EXPECT_EQ(0x0D, n.Value);
    EXPECT_EQ(12, n.Offset);
    EXPECT_EQ(2, n.Count);
}

// A log with the tester's notes in it, and the ECU's first block as the reader takes it.
struct TNotedCase {
    const char* Name;
    std::function<void(TLog&)> Write;
    std::vector<uint8_t> Bytes;  // the block taken; empty: not taken
    std::string NotTaken = {};   // part of why not
    std::string Fault = {};      // a fault on the line, when there is one
};

class CaptureNotes : public testing::TestWithParam<TNotedCase> {};

// Each byte of an ECU block with the tester's complement.
void Take(TLog& l, std::vector<int> bytes) {
    for (int b : bytes) l.Rcvd({b}).Send(0xFF - b);
}
TLog& Note(TLog& l, const std::string& text) { return l.Line(" " + text); }

// 06 01 FE 12 12 03 03 03 on the line: either 12 was sent again (data 12 03 03) or the
// first 03 was (data 12 12 03); only a note tells.
void TwoReadings(TLog& l, const std::string& note) {
    l.WakeUp();
    Take(l, {6, 1, 0xFE, 0x12});
    l.Rcvd({0x12});
    Note(l, "byte 12 came again: a repeat or an equal byte");
    Note(l, "complement pause raised to 10 ms");
    l.Send(0xED);
    Take(l, {3, 3});
    l.Rcvd({3});
    if (!note.empty()) Note(l, note);
}

// ADC answer 12 03 whose last 03 the tester held back: it did not come again.
void HeldEnd(TLog& l) {
    l.WakeUp();
    Take(l, {5, 1, 0xFB, 0x12, 0x03});
    l.Rcvd({3});
    Note(l, "byte 03 may be data or the block end: no complement, waiting for it to come again");
    Note(l, "byte 03 did not come again: it was the block end");
    Note(l, "block end told by silence: an acknowledge checks the dialogue");
}

TEST_P(CaptureNotes, TheBlockIsAsTheTesterTookIt) {
    const TNotedCase& c = GetParam();
    TLog log;
    c.Write(log);
    const TDialogue d = ReadDialogue(log.Text);
    const TItem* ecu = nullptr;
    for (const TItem* it : Blocks(d))
        if (!ecu && it->Block.Dir == TDir::Ecu) ecu = it;
    ASSERT_NE(nullptr, ecu);
    if (c.Fault.empty()) {
        EXPECT_EQ("", AllFaults(d));
    } else {
        EXPECT_NE(std::string::npos, AllFaults(d).find(c.Fault)) << AllFaults(d);
    }
    if (c.Bytes.empty()) {
        EXPECT_NE(std::string::npos, ecu->Block.NotTaken.find(c.NotTaken)) << ecu->Block.NotTaken;
        EXPECT_TRUE(ecu->Block.Data.empty());
    } else {
        EXPECT_EQ("", ecu->Block.NotTaken);
        EXPECT_EQ(c.Bytes, ecu->Block.Bytes);
        EXPECT_TRUE(ecu->Block.Complete);
    }
    // No tester block made of the tester's complements: every one here starts with 03.
    for (const TItem* it : Blocks(d)) {
        if (it->Block.Dir == TDir::Tester) {
            EXPECT_EQ(3, it->Block.Bytes.front());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CaptureNotes,
    testing::Values(
        TNotedCase{"TheRepeatNoteNamesTheFirstReading",
                   [](TLog& l) { TwoReadings(l, "byte 12 repeated at offset 3 (1 of 3)"); },
                   {6, 1, 0xFE, 0x12, 3, 3, 3}, ""},
        TNotedCase{"TheRepeatNoteNamesTheOtherReading",
                   [](TLog& l) { TwoReadings(l, "byte 03 repeated at offset 5 (1 of 3)"); },
                   {6, 1, 0xFE, 0x12, 0x12, 3, 3}, ""},
        TNotedCase{"WithoutNotesTwoReadingsAreNoValue", [](TLog& l) { TwoReadings(l, ""); }, {},
                   "more than one reading", "more than the length byte announces"},
        TNotedCase{"NotesThatDoNotFitTheBytes",
                   [](TLog& l) { TwoReadings(l, "byte 55 repeated at offset 3 (1 of 3)"); }, {},
                   "do not fit", "more than the length byte announces"},
        TNotedCase{"TheHeld03CameAgainAsData",
                   [](TLog& l) {
                       l.WakeUp();
                       Take(l, {5, 1, 0xFB, 0x12});
                       l.Rcvd({0x12});
                       Note(l, "byte 12 came again: a repeat or an equal byte");
                       l.Send(0xED);
                       l.Rcvd({3});
                       Note(l, "byte 03 may be data or the block end: no complement, waiting for it to come again");
                       l.Rcvd({3});
                       Note(l, "byte 03 came again without a complement: it was data");
                       l.Send(0xFC);
                       l.Rcvd({3});
                       Note(l, "byte 12 repeated at offset 3 (1 of 3)");
                       l.Tester71({3, 2, 6, 3});
                   },
                   {5, 1, 0xFB, 0x12, 3, 3}, ""},
        TNotedCase{"TheHeld03WasTheEndAndTheNextAnswerConfirmedIt",
                   [](TLog& l) {
                       HeldEnd(l);
                       l.Tester71({3, 2, 9, 3}).Ecu71({3, 3, 9, 3});
                   },
                   {5, 1, 0xFB, 0x12, 3, 3}, ""},
        TNotedCase{"TheHeld03WasTheEndAndTheTesterTookItBack",
                   [](TLog& l) {
                       HeldEnd(l);
                       l.Send(3).Line(" errTimeout  rcvd:       nothing/error");
                       Note(l, "error byte 03 may have been data: the ECU did not answer in step after it; block not taken");
                   },
                   {}, "taken back by the tester", "no complement of 03 from the ECU (time-out)"},
        TNotedCase{"TheHeld03TakenAsTheEndWithoutWaitingAndTakenBack",
                   [](TLog& l) {
                       l.WakeUp();
                       Take(l, {5, 1, 0xFB, 0x12, 0x12});
                       l.Rcvd({3});
                       Note(l, "byte 03 may be data or the block end: taken as the block end; the next answer checks it");
                       l.Send(3).Line(" errTimeout  rcvd:       nothing/error");
                       Note(l, "error byte 03 may have been data: the ECU did not answer in step after it; block not taken");
                   },
                   {}, "taken back by the tester", "no complement of 03 from the ECU (time-out)"},
        TNotedCase{"TheHeld03WasTheEndAndTheLogEnds", [](TLog& l) { HeldEnd(l); }, {}, "no later answer confirmed"},
        TNotedCase{"RefusedInTheMiddle",
                   [](TLog& l) {
                       l.WakeUp();
                       Take(l, {5, 1, 0xFB, 0x12, 0x12, 0x12, 0x12});
                       l.Rcvd({0x12});
                       Note(l, "Byte 12 at offset 3 repeated more than 3 times");
                       l.Line(" COM port closed");
                   },
                   {}, "refused by the tester: Byte 12 at offset 3 repeated more than 3 times"},
        TNotedCase{"ANoteThisReaderDoesNotKnowLeavesTheBlockWhole",
                   [](TLog& l) {
                       l.WakeUp();
                       Take(l, {4, 1, 0xFB});
                       l.Rcvd({0x41});
                       Note(l, "block taken provisionally");
                       l.Send(0xBE).Rcvd({3});
                   },
                   {4, 1, 0xFB, 0x41, 3}, ""},
        TNotedCase{"ARefusedFirstRequestAskedAgain",
                   [](TLog& l) {
                       l.WakeUp().Ecu71({3, 1, 9, 3}).Tester71({3, 2, 0, 3}).Ecu71({4, 3, 0x0A, 6, 3});
                       Note(l, "first request refused: asked once more");
                       l.Tester71({3, 4, 0, 3}).Ecu71({3, 5, 9, 3});
                   },
                   {3, 1, 9, 3}, ""}),
    [](const testing::TestParamInfo<TNotedCase>& i) { return std::string(i.param.Name); });

}  // namespace
