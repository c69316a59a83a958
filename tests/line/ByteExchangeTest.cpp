/*
 * Tests the ISO 9141 line thread's log file and its byte exchange over a pseudo-terminal. The
 * LogFile tests build threads without a fixture and check the log's header, its timestamps, and
 * how old or full logs are kept under numbered names. The ByteExchange fixture names the port
 * after the peer's slave side before it builds the thread and opens the port. Each of its tests
 * writes bytes from the peer, or has the peer answer what it is sent, calls one receive or send
 * method, and then compares the traffic lines in the log and the memo lines.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "line/Iso9141Thread.h"
#include "tests/line/LineTestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Whole elapsed milliseconds, truncated. The tests use it only as a lower or upper bound on how
// long a call blocked.
long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The port on a pseudo-terminal whose master plays the K-line.
class ByteExchange : public ::testing::Test {
protected:
    // Order matters here: the port name must be set before OpenComPort, and the log is named after
    // the test so that each test reads only its own traffic. An inter-byte limit of 50 ms lets a
    // receive end after 50 ms of silence. Echo is off because the peer echoes nothing unless it is
    // serving.
    void SetUp() override {
        port.SetPortName(peer.SlaveName());
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        thread = std::make_unique<TIso9141Thread>(&port, &memo, &link, TempPath(name + ".log"));
        { TLineTiming t = thread->GetLineTiming(); t.MaxEcuInterByteTime = 50; thread->SetLineTiming(t); }
        thread->OpenComPort();
        thread->SetEchoAfterSend(false);
    }

    // Log lines after the header and the port-opened line.
    std::vector<std::string> TrafficLines() {
        auto lines = FileLines(thread->GetLogFileName());
        if (lines.size() <= 2) return {};
        return {lines.begin() + 2, lines.end()};
    }

    std::vector<std::string> MemoAfterPumping() {
        // Memo lines that are posted through the window link appear only after the pending posts
        // run, so the link is pumped before reading.
        link.RunPending();
        return memo.Lines();
    }

    // Members are destroyed in reverse order, so the thread goes first, before the port, memo,
    // link and peer it points to.
    TPtyPeer peer;
    TCommPort port;
    TRecordingMemo memo;
    TQueueWindowLink link;
    std::unique_ptr<TIso9141Thread> thread;
};

// The size check is an ASSERT, so on a mismatch this helper returns early and prints the last line
// for context. Each line must match the whole pattern at the same index, not just contain it.
void ExpectLines(const std::vector<std::string>& lines, const std::vector<std::string>& patterns) {
    ASSERT_EQ(lines.size(), patterns.size()) << (lines.empty() ? "" : lines.back());
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(std::regex_match(lines[i], std::regex(patterns[i]))) << "line: [" << lines[i] << "] pattern: " << patterns[i];
}

// The thread lives in an inner scope so that its destructor has finished writing before the file
// is read.
TEST(LogFile, StartsWithTheHeaderAndRecordsOpenAndClose) {
    TPtyPeer peer;
    TCommPort port;
    port.SetPortName(peer.SlaveName());
    TRecordingMemo memo;
    TQueueWindowLink link;
    std::string path = TempPath("header.log");
    {
        TIso9141Thread thread(&port, &memo, &link, path);
        EXPECT_EQ(thread.GetLogFileName(), path);
        thread.OpenComPort();
        thread.CloseComPort();
        EXPECT_FALSE(port.IsOpen());
    }
    std::string text = ReadFileText(path);
    // Lines end in a bare newline, and the file ends with one.
    EXPECT_EQ(text.find('\r'), std::string::npos);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    ExpectLines(FileLines(path), {
        R"(Log file Iso9141Thread  \d\d:\d\d:\d\d \d\d\d\d-\d\d-\d\d)",
        R"(\d+ COM port: )" + peer.SlaveName() + R"( opened)",
        R"(\d+ COM port closed)",
    });
    // Opening and closing the port write only to the log, never to the memo.
    EXPECT_TRUE(memo.Lines().empty());
}

// The second thread rewrites the path from scratch, so only its header is left there.
TEST(LogFile, ANewThreadEmptiesAnOldLog) {
    std::string path = TempPath("renewed.log");
    TCommPort port;
    TRecordingMemo memo;
    TQueueWindowLink link;
    { TIso9141Thread first(&port, &memo, &link, path); }
    { TIso9141Thread second(&port, &memo, &link, path); }
    EXPECT_EQ(FileLines(path).size(), 1u);
}

// Every start keeps the log before it: the newest as NAME.1.log, up to ten of them.
TEST(LogFile, PreviousLogsAreKept) {
    const std::string path = TempPath("kept.log");
    // Removes kept logs from earlier runs, including one slot past the limit, so that file's
    // absence below proves nothing is ever written there.
    for (int n = 1; n <= kKeptLogs + 1; ++n) std::remove(KeptLogName(path, n).c_str());
    TCommPort port;
    TRecordingMemo memo;
    TQueueWindowLink link;
    // Starts 0 through kKeptLogs+2. Each new thread moves the log before it into the kept names.
    for (int start = 0; start < kKeptLogs + 3; ++start) {
        TIso9141Thread thread(&port, &memo, &link, path);
        thread.LogNote("start " + std::to_string(start));
    }
    // With ten kept logs, as the comment above says, the last start is 12. File .1 then holds
    // start 11 and .10 holds start 2, while starts 0 and 1 have fallen off.
    const int last = kKeptLogs + 2;
    // Strips the leading stamp up to the first space before comparing the note.
    EXPECT_EQ(FileLines(path).back().substr(FileLines(path).back().find(' ') + 1), "start " + std::to_string(last));
    for (int n = 1; n <= kKeptLogs; ++n) {
        const std::vector<std::string> lines = FileLines(KeptLogName(path, n));
        // A kept log holds only its header and the one note, because these threads never open the
        // port.
        ASSERT_EQ(lines.size(), 2u) << n;
        EXPECT_EQ(lines[0].rfind("Log file Iso9141Thread  ", 0), 0u);
        EXPECT_NE(lines[1].find("start " + std::to_string(last - n)), std::string::npos) << n;
    }
    // FileLines of a file that does not exist comes back empty.
    EXPECT_TRUE(FileLines(KeptLogName(path, kKeptLogs + 1)).empty());
    EXPECT_TRUE(memo.Lines().empty());
}

TEST(LogFile, KeptNames) {
    const struct {
        const char* Path;
        int N;
        const char* Kept;
    } cases[] = {
        {"/tmp/x/Iso9141.log", 1, "/tmp/x/Iso9141.1.log"},
        {"Iso9141.log", 10, "Iso9141.10.log"},
        {"/tmp/x/log", 2, "/tmp/x/log.2"},
    };
    // In these cases the number goes before a trailing ".log", and a name with no extension gets
    // ".N" appended.
    for (const auto& c : cases) EXPECT_EQ(KeptLogName(c.Path, c.N), c.Kept);
}

// A log that reaches its size limit is kept and a new one begun, so the logs never
// take more than the kept count times the limit.
TEST(LogFile, AFullLogIsKeptAndANewOneBegun) {
    const std::string path = TempPath("full.log");
    for (int n = 1; n <= kKeptLogs + 1; ++n) std::remove(KeptLogName(path, n).c_str());
    // Removes the current log too, so every size measured below comes from this run alone.
    std::remove(path.c_str());
    TCommPort port;
    TRecordingMemo memo;
    TQueueWindowLink link;
    {
        TIso9141Thread thread(&port, &memo, &link, path);
        // Each note line is at least a dozen bytes, so 2000 notes far exceed eleven files of 1000
        // bytes. Every kept slot fills and the oldest output is dropped.
        thread.SetLogSizeLimit(1000);
        for (int i = 0; i < 2000; ++i) thread.LogNote("line " + std::to_string(i));
    }
    uint64_t total = 0;
    int files = 0;
    // n == 0 is the current log and n >= 1 are the kept ones. A file that is missing is skipped,
    // and the files count then catches it.
    for (int n = 0; n <= kKeptLogs + 1; ++n) {
        const std::string name = n == 0 ? path : KeptLogName(path, n);
        std::FILE* f = std::fopen(name.c_str(), "rb");
        if (!f) continue;
        std::fseek(f, 0, SEEK_END);
        const long size = std::ftell(f);
        std::fclose(f);
        EXPECT_LE(size, 1000) << name;
        total += static_cast<uint64_t>(size);
        ++files;
        // Every file, including each one begun on rotation, opens with the header.
        EXPECT_EQ(FileLines(name).at(0).rfind("Log file Iso9141Thread  ", 0), 0u) << name;
    }
    EXPECT_EQ(files, kKeptLogs + 1);
    EXPECT_LE(total, 1000u * (kKeptLogs + 1));
    EXPECT_NE(FileLines(path).back().find("line 1999"), std::string::npos);
}

// FormatTimeStamp converts ticks since the log started into milliseconds, truncated. For example,
// f/1000-1 ticks gives "0" and f/1000 gives "1", while f*2 + f/2000 ticks is 2000.5 ms and prints
// as "2000". The hour case checks that larger counts print whole.
TEST(LogFile, TimeStampsAreWholeMillisecondsSinceTheLogStarted) {
    TCommPort port;
    TRecordingMemo memo;
    TQueueWindowLink link;
    TIso9141Thread thread(&port, &memo, &link, TempPath("stamps.log"));
    const int64_t f = thread.GetCounterFrequency();
    const int64_t start = thread.GetLogStartCount();
    EXPECT_EQ(f, TIso9141Thread::CounterFrequencyHz());
    const std::pair<int64_t, const char*> cases[] = {
        {f * 3 / 2, "1500"}, {0, "0"}, {f / 1000 - 1, "0"}, {f / 1000, "1"}, {f * 2 + f / 2000, "2000"}, {f * 3600, "3600000"},
    };
    for (const auto& [ticks, text] : cases) EXPECT_EQ(thread.FormatTimeStamp(start + ticks), text) << ticks;
    EXPECT_EQ(thread.MsToTicks(1500), f * 3 / 2);
    EXPECT_EQ(thread.TicksToMs(f * 3 / 2), 1500);
}

// With nothing arriving, the receive returns false after the full 150 ms; 140 leaves room for
// timer slack. It resets received from 99 to 0, posts an error line to the memo and logs an
// errTimeout line.
TEST_F(ByteExchange, AReceiveThatGetsNothingTimesOut) {
    uint8_t buffer[4] = {};
    int32_t received = 99;
    auto start = Clock::now();
    EXPECT_FALSE(thread->ReceiveBytes(buffer, 4, received, 150));
    EXPECT_GE(MsSince(start), 140);
    EXPECT_EQ(received, 0);
    EXPECT_EQ(MemoAfterPumping(), std::vector<std::string>{"error rcv wait timeout"});
    ExpectLines(TrafficLines(), {R"(\d+ errTimeout  rcvd:       nothing/error)"});
}

// What a receive of n bytes makes of what the line brings.
TEST_F(ByteExchange, ReceivesEndOnTheCountTheGapOrTheTimeOut) {
    struct Case {
        const char* name;
        int32_t interByteMs;  // the port's interval time-out
        Bytes arriving;
        int32_t n;
        bool result;
        int32_t received;
        const char* logLine;
    };
    // The gap case returns true with 2 of 5 bytes, because 50 ms of silence ends the receive.
    // Extra bytes stop at n. With an interval of 0, only the 400 ms time-out ends the receive: it
    // fails with received 0, yet the log still lists the bytes that did come.
    const Case cases[] = {
        {"all bytes", 50, {0x55, 0x01, 0x8A}, 3, true, 3, R"(\d+ rcvd:        55 01 8A)"},
        {"fewer bytes, then a gap", 50, {0x01, 0x8A}, 5, true, 2, R"(\d+ rcvd:        01 8A)"},
        {"more bytes than asked", 50, {0x10, 0x20, 0x30}, 2, true, 2, R"(\d+ rcvd:        10 20)"},
        {"no interval: the time-out ends it", 0, {0x01, 0x02}, 5, false, 0,
         R"(\d+ errTimeout  rcvd:       nothing/error 01 02)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        { TLineTiming t = thread->GetLineTiming(); t.MaxEcuInterByteTime = c.interByteMs; thread->SetLineTiming(t); }
        // Drops bytes left over from the previous case, such as 0x30 from "more bytes than asked".
        port.Purge();
        size_t before = TrafficLines().size();
        peer.Write(c.arriving);
        Bytes buffer(static_cast<size_t>(c.n), 0);
        int32_t received = -1;
        // -1 marks that the receive did not set it; a successful receive sets it to 0 or more.
        int32_t when = -1;
        EXPECT_EQ(thread->ReceiveBytes(buffer.data(), c.n, received, 400, &when), c.result);
        EXPECT_EQ(received, c.received);
        if (c.result) {
            EXPECT_GE(when, 0);
            EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + received, c.arriving.begin()));
        }
        auto lines = TrafficLines();
        ASSERT_EQ(lines.size(), before + 1);
        EXPECT_TRUE(std::regex_match(lines.back(), std::regex(c.logLine))) << lines.back();
    }
}

TEST_F(ByteExchange, BytesLeftOverWaitForTheNextReceive) {
    peer.Write({0x10, 0x20, 0x30});
    uint8_t b = 0;
    ASSERT_TRUE(thread->ReceiveByte(b, 300));
    EXPECT_EQ(b, 0x10);
    ASSERT_TRUE(thread->ReceiveByte(b, 300));
    EXPECT_EQ(b, 0x20);
    // Purge empties the port's input, so the next receive finds nothing and leaves b unchanged.
    port.Purge();  // the third byte is dropped
    EXPECT_FALSE(thread->ReceiveByte(b, 100));
    EXPECT_EQ(b, 0x20);
}

// Sends with and without the echo check, against lines that echo right, wrong or not at all.
TEST_F(ByteExchange, SendsCheckTheEcho) {
    struct Case {
        const char* name;
        bool echoOn;
        // Maps each byte the thread writes to the bytes the peer writes back.
        std::function<Bytes(uint8_t)> line;
        bool result;
        std::vector<std::string> log;
        int minMs;
    };
    // A mismatched or short echo fails the send and logs what did come back. A missing echo fails
    // only after at least 1900 ms of waiting. With echo off there is no echo line and the send
    // succeeds.
    const Case cases[] = {
        {"echo matches", true, [](uint8_t b) { return Bytes{b}; }, true,
         {R"(\d+ send:  0F A0)", R"(\d+ echo:  0F A0 OK)"}, 0},
        {"echo differs", true, [](uint8_t b) { return Bytes{static_cast<uint8_t>(b == 0xA0 ? 0xA1 : b)}; }, false,
         {R"(\d+ send:  0F A0)", R"(\d+ echo:  0F A1 error)"}, 0},
        {"echo too short", true, [](uint8_t b) { return b == 0x0F ? Bytes{b} : Bytes{}; }, false,
         {R"(\d+ send:  0F A0)", R"(\d+ echo:  0F error)"}, 0},
        {"no echo", true, [](uint8_t) { return Bytes{}; }, false,
         {R"(\d+ send:  0F A0)", R"(\d+ echo: nothing/error)"}, 1900},
        {"echo off", false, [](uint8_t) { return Bytes{}; }, true, {R"(\d+ send:  0F A0)"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        thread->SetEchoAfterSend(c.echoOn);
        // The peer answers each byte the thread writes with line(b) until StopServing.
        peer.Serve(c.line);
        size_t before = TrafficLines().size();
        const uint8_t bytes[] = {0x0F, 0xA0};
        int64_t end = 0;
        auto start = Clock::now();
        EXPECT_EQ(thread->SendBytes(bytes, 2, &end), c.result);
        EXPECT_GE(MsSince(start), c.minMs);
        // The end stamp is set to a positive value whether or not the echo check passed.
        EXPECT_GT(end, 0);
        auto lines = TrafficLines();
        // Compares only the lines this case added.
        ExpectLines({lines.begin() + static_cast<long>(before), lines.end()}, c.log);
        peer.StopServing();
        // Stopping and purging keeps this case's answers out of the next case.
        port.Purge();
    }
    EXPECT_TRUE(MemoAfterPumping().empty()) << "an echo that does not come is only logged";
}

TEST_F(ByteExchange, ASendThatCannotWriteLogsNothingAndSkipsTheEcho) {
    thread->SetEchoAfterSend(true);
    // With the port closed, the write fails. The echo line then carries dashes where a stamp would
    // be, which shows that no echo was waited for.
    thread->CloseComPort();
    EXPECT_FALSE(thread->SendByte(0x42));
    auto lines = TrafficLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(lines[lines.size() - 2], std::regex(R"(\d+ send: nothing/error)"))) << lines[lines.size() - 2];
    EXPECT_EQ(lines.back(), "------ echo: nothing/error");
}

// The ECU answers 0x0F with its complement, or not.
TEST_F(ByteExchange, SendByteExpectComplementWantsTheComplement) {
    struct Case {
        const char* name;
        Bytes answer;
        bool result;
        const char* rcvdLine;
    };
    const Case cases[] = {
        {"complement", {0xF0}, true, R"(\d+ rcvd:        F0)"},
        {"other byte", {0xF1}, false, R"(\d+ rcvd:        F1)"},
        {"no answer", {}, false, R"(\d+ errTimeout  rcvd:       nothing/error)"},
    };
    thread->SetEchoAfterSend(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The lambda captures c by reference; this is valid because serving stops before the
        // iteration ends.
        peer.Serve([&c](uint8_t b) {
            Bytes out{b};  // the echo
            for (uint8_t a : c.answer) out.push_back(a);
            return out;
        });
        size_t before = TrafficLines().size();
        // Succeeds only when the byte after the echo is 0xF0, the complement of 0x0F. Any other
        // byte fails but is still logged as received.
        EXPECT_EQ(thread->SendByteExpectComplement(0x0F), c.result);
        auto lines = TrafficLines();
        ExpectLines({lines.begin() + static_cast<long>(before), lines.end()},
                    {R"(\d+ send:  0F)", R"(\d+ echo:  0F OK)", c.rcvdLine});
        peer.StopServing();
    }
}

// The thread receives 0x3C, sends its complement 0xC3 and checks the echo. Seen holds only what
// the thread wrote, not the byte the peer wrote itself.
TEST_F(ByteExchange, ReceiveByteAndComplementAnswersTheByte) {
    thread->SetEchoAfterSend(true);
    peer.Serve([](uint8_t b) { return Bytes{b}; });
    peer.Write({0x3C});
    uint8_t b = 0;
    int32_t when = -1;
    ASSERT_TRUE(thread->ReceiveByteAndComplement(b, 500, &when));
    EXPECT_EQ(b, 0x3C);
    EXPECT_GE(when, 0);
    peer.StopServing();
    EXPECT_EQ(peer.Seen(), Bytes{0xC3});
    ExpectLines(TrafficLines(), {R"(\d+ rcvd:        3C)", R"(\d+ send:  C3)", R"(\d+ echo:  C3 OK)"});

    // Nothing comes: no complement is sent.
    EXPECT_FALSE(thread->ReceiveByteAndComplement(b, 100));
    // Only the failed receive's line is added: three before, plus one. No send is attempted.
    EXPECT_EQ(TrafficLines().size(), 4u);
}

TEST_F(ByteExchange, SendPacedKeepsThePauses) {
    struct Case {
        int32_t interByte;
        size_t sendLines;
    };
    // With MinInterByteTime 0 the block goes out as one send line. With 20, each byte is sent and
    // logged on its own, at least 20 ms apart.
    const Case cases[] = {{0, 1}, {20, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interByte);
        { TLineTiming t = thread->GetLineTiming(); t.MinEcu2TesterTime = 60; t.MinInterByteTime = c.interByte; thread->SetLineTiming(t); }
        peer.Write({0x01});
        uint8_t b = 0;
        ASSERT_TRUE(thread->ReceiveByte(b, 300));
        auto received = Clock::now();
        size_t before = TrafficLines().size();
        const uint8_t block[] = {0x03, 0x09, 0x03};
        ASSERT_TRUE(thread->SendPaced(block, 3));
        // The first byte waits MinEcu2TesterTime (60 ms) after the last received byte; 59 allows
        // for millisecond truncation.
        EXPECT_GE(MsSince(received), 59);
        auto lines = TrafficLines();
        ASSERT_EQ(lines.size(), before + c.sendLines);
        if (c.sendLines == 1) {
            EXPECT_TRUE(std::regex_match(lines.back(), std::regex(R"(\d+ send:  03 09 03)"))) << lines.back();
        } else {
            // Stamps are whole milliseconds: pauses of 20 show as at least 19.
            long previous = -1000;
            for (size_t i = before; i < lines.size(); ++i) {
                long stamp = std::stol(lines[i]);
                EXPECT_GE(stamp - previous, 19) << lines[i];
                previous = stamp;
            }
        }
        // Either way, the peer gets the three bytes in order.
        EXPECT_EQ(peer.Read(3, 200), (Bytes{0x03, 0x09, 0x03}));
    }
}

}  // namespace
