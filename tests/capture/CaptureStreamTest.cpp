// A log read as it comes, piece by piece as a file is read: the same dialogue as the
// whole text, and never more than a batch of its lines held.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "capture/Capture.h"
#include "tests/capture/CaptureLogSupport.h"

using namespace Capture;
using namespace CaptureTest;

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

// With a sink, the items go out as they are settled, in the order and with the faults the
// whole reading gives, and only the items of a batch of lines and the session under way are
// held, however long the log.
TEST(CaptureRead, ItemsGoOutAsTheyAreSettled) {
    const std::string text = VariedLog(1500, false);
    TDialogue whole = ReadDialogue(ReadLogLines(text));
    ASSERT_GT(whole.Items.size(), 3 * TDialogueReader::BatchLines);
    TDialogue streamed;
    TDialogueReader reader([&](TItem&& it) { streamed.Items.push_back(std::move(it)); });
    for (size_t at = 0; at < text.size(); at += 65536) reader.Feed(std::string_view(text).substr(at, 65536));
    const TDialogue rest = reader.Finish();
    EXPECT_TRUE(rest.Items.empty());
    streamed.Warnings = rest.Warnings;
    streamed.Kwp81 = rest.Kwp81;
    streamed.CutOff = rest.CutOff;
    streamed.LogLines = rest.LogLines;
    EXPECT_EQ(Told(whole), Told(streamed));
    // At most the items of one batch of lines and of the session under way.
    EXPECT_LE(reader.MostItemsHeld(), TDialogueReader::BatchLines);
}
