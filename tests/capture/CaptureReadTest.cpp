// Reading a communication log back: lines, wake-up, blocks in both framings, the faults
// a dialogue can show, and input that is no log at all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/Capture.h"

using namespace Capture;

namespace {

std::string H(int b) {
    const char* d = "0123456789ABCDEF";
    return std::string{d[(b >> 4) & 15], d[b & 15]};
}

// Writes a log the way the tester's line code does, one millisecond per step.
class TLog {
public:
    std::string Text = "Log file Iso9141Thread  10:11:12\n0 COM port: sim opened\n";
    int T = 100;

    TLog& Line(const std::string& body) {
        Text += std::to_string(T++) + body + "\n";
        return *this;
    }
    TLog& Send(int b, const std::string& echo = "") {
        Line(" send:  " + H(b));
        return Line(" echo:  " + (echo.empty() ? H(b) + " OK" : echo));
    }
    TLog& Rcvd(std::vector<int> bytes) {
        std::string s = " rcvd:       ";
        for (int b : bytes) s += " " + H(b);
        return Line(s);
    }
    TLog& Timeout() { return Line(" errTimeout  rcvd:       nothing/error"); }
    TLog& WakeUp(std::vector<int> keys = {0x01, 0x8A, 0x00, 0x00, 0x00}) {
        Line(" 5 baud init send 10");
        Rcvd({0x55});
        Rcvd(keys);
        return Send(0xFF - keys[1]);
    }
    // A KWP71 block from the tester: every byte but the end answered by the ECU.
    TLog& Tester71(std::vector<int> block) {
        for (size_t i = 0; i + 1 < block.size(); ++i) {
            Send(block[i]);
            Rcvd({0xFF - block[i]});
        }
        return Send(block.back());
    }
    TLog& Ecu71(std::vector<int> block) {
        for (size_t i = 0; i + 1 < block.size(); ++i) {
            Rcvd({block[i]});
            Send(0xFF - block[i]);
        }
        return Rcvd({block.back()});
    }
};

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

// Everything a dialogue holds, as text, to compare two readings of one log.
std::string Told(const TDialogue& d) {
    std::string s = "kwp81 " + std::to_string(d.Kwp81) + " cut " + std::to_string(d.CutOff) + " lines " +
                    std::to_string(d.LogLines) + "\n";
    for (const TWarning& w : d.Warnings) s += "warning " + std::to_string(w.Line) + " " + w.Text + "\n";
    for (const TItem& it : d.Items) {
        s += std::to_string(static_cast<int>(it.Kind)) + " " + std::to_string(it.Line) + " " +
             std::to_string(it.TimeMs) + " " + it.Text + " wake " + std::to_string(it.Wake.Address) + " " +
             std::to_string(it.Wake.Sync) + " " + std::to_string(it.Wake.KeyBytes.size()) + " " +
             std::to_string(it.Wake.Complement) + " block " + std::to_string(static_cast<int>(it.Block.Dir)) + " " +
             std::to_string(it.Block.Kwp81) + " " + std::to_string(it.Block.Complete) + " " +
             std::to_string(it.Block.Counter) + " " + std::to_string(it.Block.Title) + ":";
        for (uint8_t b : it.Block.Bytes) s += " " + H(b);
        s += " gaps";
        for (int32_t g : it.Block.GapsMs) s += " " + std::to_string(g);
        s += "\n";
        for (const TFault& f : it.Faults) s += "  fault " + std::to_string(f.Line) + " " + f.Text + "\n";
    }
    return s;
}

// A log with a little of everything, its exchange written `times` over, so that its lines
// run over several batches of the reader.
std::string VariedLog(int times, bool extraLine) {
    TLog log;
    if (extraLine) log.Line(" a note first");
    for (int i = 0; i < times; ++i) {
        log.WakeUp().Ecu71({0x05, 0x01, 0xF6, 0x41, 0x42, 0x03}).Tester71({0x03, 0x02, 0x09, 0x03});
        log.Rcvd({4}).Send(0xFB).Rcvd({4}).Send(0xFB).Rcvd({3}).Send(0xFC).Rcvd({0xF6}).Send(0x09).Rcvd({0x41});
        log.Send(0x03, " 23 error").Timeout();
        log.Text += "garbage that is no line\r\n" + std::string(MaxLineLength + 3, 'A') + "\n";
        log.Line(" complement pause raised to 10 ms\r");
        log.Line(" 5 baud init send 10").Rcvd({0x55}).Rcvd({0x01, 0x8A}).Send(0x75);
        log.Rcvd({0x03}).Rcvd({0xF6, 0x41, 0x3A});
        for (int b : {0x02, 0x09, 0x0B}) log.Send(b);
    }
    // Cut in a block, without a last line break.
    log.Rcvd({5}).Send(0xFA);
    log.Text += "200 rcvd:        01";
    return log.Text;
}

TDialogue ReadInPieces(const std::string& text, size_t piece, size_t* mostHeld = nullptr) {
    TDialogueReader reader;
    for (size_t at = 0; at < text.size(); at += piece) reader.Feed(std::string_view(text).substr(at, piece));
    TDialogue d = reader.Finish();
    if (mostHeld) *mostHeld = reader.MostLinesHeld();
    return d;
}

}  // namespace

// A log read as it comes (a file piece by piece) tells what the whole text tells, however
// the pieces and the reader's batches of lines cut it: between a send line and its echo, in
// an overlong line, between CR and LF.
TEST(CaptureRead, ALogReadInPiecesGivesWhatTheWholeTextGives) {
    for (bool extraLine : {false, true}) {
        const std::string text = VariedLog(250, extraLine);
        const std::string whole = Told(ReadDialogue(ReadLogLines(text)));
        ASSERT_NE(std::string::npos, whole.find("wrong echo 23 of 03"));
        ASSERT_NE(std::string::npos, whole.find("line too long"));
        for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{100}, size_t{8195}, size_t{65536},
                             text.size()}) {
            SCOPED_TRACE(std::to_string(piece) + (extraLine ? " with a first note" : ""));
            EXPECT_EQ(whole, Told(ReadInPieces(text, piece)));
        }
    }
}

// However long the log, the reader holds no more than one batch of its lines; a device
// that gives bytes without a line break (/dev/zero) is one overlong line, kept short.
TEST(CaptureRead, ALongLogIsNeverHeldWhole) {
    const std::string text = VariedLog(1500, false);
    size_t held = 0;
    const TDialogue d = ReadInPieces(text, 65536, &held);
    EXPECT_GT(d.LogLines, 20 * static_cast<int>(TDialogueReader::BatchLines));
    EXPECT_LE(held, TDialogueReader::BatchLines);

    TDialogueReader zeros;
    const std::string piece(65536, '\0');
    for (int i = 0; i < 160; ++i) zeros.Feed(piece);
    const TDialogue z = zeros.Finish();
    EXPECT_FALSE(zeros.LooksLikeLog());
    ASSERT_EQ(2u, z.Warnings.size());
    EXPECT_EQ(1, z.Warnings[0].Line);
    EXPECT_EQ(0u, z.Warnings[0].Text.rfind("line too long for a log line")) << z.Warnings[0].Text;
}
