// The simulated ECU on a pseudo-terminal, driven through the slave with plain termios,
// and the orlavex-ecusim program around it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <regex>
#include <string>

#include "SimTesterSupport.h"
#include "sim/PtyEcu.h"
#include "tests/support/FileSupport.h"

using namespace std::chrono;

namespace {

// The slave end as a serial device: termios, read, write, poll, tcflush.
class TPtySlave : public TSerialDevice {
public:
    ~TPtySlave() override { Close(); }
    int Open(const std::string& name) override {
        Fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        return Fd < 0 ? errno : 0;
    }
    int SaveSettings() override { return 0; }
    int ApplySettings(const TLineSettings& s) override {
        termios t{};
        if (tcgetattr(Fd, &t) != 0) return errno;
        cfmakeraw(&t);
        const speed_t speed = s.BaudRate == 9600 ? B9600 : B4800;
        cfsetispeed(&t, speed);
        cfsetospeed(&t, speed);
        return tcsetattr(Fd, TCSANOW, &t) == 0 ? 0 : errno;
    }
    int RestoreSettings() override { return 0; }
    int Close() override {
        if (Fd >= 0) ::close(Fd);
        Fd = -1;
        return 0;
    }
    int Purge() override { return tcflush(Fd, TCIOFLUSH) == 0 ? 0 : errno; }
    int Flush() override { return tcdrain(Fd) == 0 ? 0 : errno; }
    int Escape(int32_t) override { return 0; }  // a pseudo-terminal has no break
    long ReadSome(uint8_t* dest, size_t max) override {
        ssize_t n = ::read(Fd, dest, max);
        if (n < 0) return errno == EAGAIN ? 0 : -errno;
        return n;
    }
    long WriteSome(const uint8_t* src, size_t n) override {
        ssize_t r = ::write(Fd, src, n);
        if (r < 0) return errno == EAGAIN ? 0 : -errno;
        return r;
    }
    int WaitReadable(TSteadyClock::time_point deadline) override { return Poll(POLLIN, deadline); }
    int WaitWritable(TSteadyClock::time_point deadline) override { return Poll(POLLOUT, deadline); }
    int Fd = -1;

private:
    int Poll(short what, TSteadyClock::time_point deadline) {
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        pollfd p{Fd, what, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left + 1, 0, INT_MAX)));
        if (r < 0) return -errno;
        return r > 0 ? 1 : 0;
    }
};

// The built orlavex-ecusim; this program's build builds it first.
std::string EcusimProgram() { return ORLAVEX_ECUSIM; }

}  // namespace

TEST(SimPty, APurgeWakesTheEcuAndBlocksGoBothWays) {
    TPtyEcu ecu;
    const std::string path = ecu.Start();
    ASSERT_EQ(0u, path.rfind("/dev/pts/", 0)) << path;
    TPtySlave slave;
    ASSERT_EQ(0, OpenAt4800(slave, path));
    TSimTester t(slave);
    // The purge at the start of a communication wakes the ECU, the one after the
    // 5-baud address wakes it again; the first answer is purged away.
    ASSERT_EQ(0, slave.Purge());
    std::this_thread::sleep_for(milliseconds(300));
    ASSERT_EQ(0, slave.Purge());
    std::vector<uint8_t> keys;
    ASSERT_TRUE(t.Handshake(keys)) << t.Error;
    EXPECT_EQ((std::vector<uint8_t>{0x01, 0x8A, 0x00, 0x00, 0x00}), keys);
    std::vector<TSimBlock> chain;
    ASSERT_TRUE(t.Collect(chain)) << t.Error;
    ASSERT_EQ(5u, chain.size());
    EXPECT_EQ(0xF6, chain[0].Title);
    EXPECT_EQ(0x09, chain[4].Title);
    std::vector<TSimBlock> answer;
    ASSERT_TRUE(t.Exchange(0x01, {0x02, 0x00, 0x41}, answer)) << t.Error;
    ASSERT_EQ(1u, answer.size());
    EXPECT_EQ(0xFE, answer[0].Title);
    EXPECT_EQ((std::vector<uint8_t>{0x00, 0x01}), answer[0].Data);
    ASSERT_TRUE(t.SendBlock(0x06, {}));
    EXPECT_TRUE(ecu.WaitForState(TEcuState::Asleep, 2000));
    const TEcuStatus st = ecu.Status();
    EXPECT_EQ(2, st.WakeUps);
    EXPECT_EQ(1, st.Dialogues);
    EXPECT_EQ(1, st.Ended);
    // A tester that closes and opens again finds the ECU waiting for a wake-up.
    slave.Close();
    ASSERT_EQ(0, OpenAt4800(slave, path));
    ASSERT_EQ(0, slave.Purge());
    ASSERT_TRUE(t.Handshake(keys)) << t.Error;
    ecu.Stop();
}

TEST(SimPty, ATesterAtAnotherRateGetsNothing) {
    TPtyEcu ecu;
    const std::string path = ecu.Start();
    TPtySlave slave;
    ASSERT_EQ(0, slave.Open(path));
    TLineSettings s;
    s.BaudRate = 9600;
    ASSERT_EQ(0, slave.ApplySettings(s));
    TSimTester t(slave);
    ASSERT_EQ(0, slave.Purge());
    EXPECT_TRUE(t.Read(1, 500).empty());
    EXPECT_EQ(1, ecu.Status().WakeUps);
}

TEST(SimPty, AnAdaptersLatencyHoldsTheEchoUntilTheTimersTick) {
    TEcuModel model = TEcuModel::Default();
    model.AdapterLatency = 16;
    TPtyEcu ecu(model);
    const auto started = steady_clock::now();  // the adapter's timer starts with the ECU
    const std::string path = ecu.Start();
    TPtySlave slave;
    ASSERT_EQ(0, OpenAt4800(slave, path));
    TSimTester t(slave);
    const uint8_t b = 0x31;
    ASSERT_EQ(1, slave.WriteSome(&b, 1));
    // The frame ends about 2 ms after the write; the echo waits for the first tick after it.
    EXPECT_EQ(std::vector<uint8_t>{0x31}, t.Read(1, 2000));
    EXPECT_GE(steady_clock::now() - started, milliseconds(16));
}

TEST(SimPty, EcusimPrintsTheSlavePathAndEndsOnSigterm) {
    const std::string program = EcusimProgram();
    ASSERT_EQ(0, access(program.c_str(), X_OK)) << program << " is missing; the tests build it first";
    int out[2];
    ASSERT_EQ(0, pipe(out));
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string path;
    char c = 0;
    pollfd p{out[0], POLLIN, 0};
    while (poll(&p, 1, 5000) > 0 && read(out[0], &c, 1) == 1 && c != '\n') path += c;
    close(out[0]);
    TPtySlave slave;
    const bool opened = slave.Open(path) == 0;
    if (opened) {
        TLineSettings s;
        s.BaudRate = 4800;
        slave.ApplySettings(s);
        slave.Purge();
        TSimTester t(slave);
        std::vector<uint8_t> keys;
        EXPECT_TRUE(t.Handshake(keys)) << t.Error;
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(opened) << "path '" << path << "'";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(SimPty, EcusimRefusesABadModelFile) {
    const std::string program = EcusimProgram();
    ASSERT_EQ(0, access(program.c_str(), X_OK)) << program << " is missing; the tests build it first";
    const std::string command = program + " --model /nonexistent/m.json 2>&1";
    FILE* f = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, f);
    char buf[256] = {};
    const size_t n = fread(buf, 1, sizeof buf - 1, f);
    const int status = pclose(f);
    EXPECT_EQ("orlavex-ecusim: Cannot open ECU model file /nonexistent/m.json\n", std::string(buf, n));
    EXPECT_EQ(1, WEXITSTATUS(status));
}

TEST(SimPty, EcusimTellsItsVersionAsTheOtherProgramsDo) {
    const std::string program = EcusimProgram();
    ASSERT_EQ(0, access(program.c_str(), X_OK)) << program << " is missing; the tests build it first";
    FILE* f = popen((program + " --version 2>&1").c_str(), "r");
    ASSERT_NE(nullptr, f);
    char buf[256] = {};
    const size_t n = fread(buf, 1, sizeof buf - 1, f);
    const int status = pclose(f);
    EXPECT_TRUE(std::regex_match(std::string(buf, n), std::regex("orlavex-ecusim [0-9]+\\.[0-9]+(\\.[0-9]+)*\n")))
        << std::string(buf, n);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(SimPty, TheSerialPortReachesTheEcuThroughThePseudoTerminal) {
    TPtyEcu ecu;
    const std::string path = ecu.Start();
    TCommPort port;
    port.SetPortName(path);
    port.Open();
    port.ClearRTS();
    port.ClearDTR();
    port.SetBaudRate(4800);
    TSimTester t(*port.Handle());
    port.Purge();
    port.SetRTS();
    port.SetBreak();  // a pseudo-terminal has no break; the purge below is the wake-up
    port.ClearBreak();
    port.ClearRTS();
    port.Purge();
    std::vector<uint8_t> keys;
    ASSERT_TRUE(t.Handshake(keys)) << t.Error;
    std::vector<TSimBlock> chain;
    ASSERT_TRUE(t.Collect(chain)) << t.Error;
    EXPECT_EQ(5u, chain.size());
    std::vector<TSimBlock> answer;
    ASSERT_TRUE(t.Exchange(0x08, {0x00}, answer)) << t.Error;
    ASSERT_EQ(1u, answer.size());
    EXPECT_EQ(0xFB, answer[0].Title);
    port.Close();
}

// On a pseudo-terminal the tester's byte reaches the ECU the moment it is written; a line
// carries it for its 10 bit times. The echo and the ECU's hearing of the byte come when
// the frame ends, and the ECU's bytes follow one another frame by frame. Lower bounds
// hold on any machine (a late thread only makes things later); upper bounds are loose.
TEST(SimPty, TheLineKeepsEveryFrameItsTenBitTimes) {
    TPtyEcu ecu;
    const std::string path = ecu.Start();
    TPtySlave slave;
    ASSERT_EQ(0, OpenAt4800(slave, path));
    TSimTester t(slave);
    ASSERT_EQ(0, slave.Purge());
    std::vector<uint8_t> keys;
    ASSERT_TRUE(t.Handshake(keys)) << t.Error;
    std::vector<TSimBlock> chain;
    ASSERT_TRUE(t.Collect(chain)) << t.Error;
    const TEcuModel model = TEcuModel::Default();
    const auto frame = nanoseconds(10LL * 1'000'000'000 / 4800);
    const auto complementDelay = milliseconds(model.Timing.ComplementDelay);

    // A read request byte by byte, timed from the tester's side.
    const std::vector<uint8_t> block{0x04, static_cast<uint8_t>(t.Counter + 1), 0x08, 0x00};
    for (size_t i = 0; i < block.size(); ++i) {
        SCOPED_TRACE("request byte " + std::to_string(i));
        const auto written = steady_clock::now();
        ASSERT_TRUE(t.WriteAll({block[i]})) << t.Error;
        uint8_t echo = 0, complement = 0;
        ASSERT_TRUE(t.ReadByte(echo, 1000));
        const auto echoed = steady_clock::now();
        ASSERT_TRUE(t.ReadByte(complement, 1000));
        const auto complemented = steady_clock::now();
        EXPECT_EQ(block[i], echo);
        EXPECT_EQ(0xFF - block[i], complement);
        EXPECT_GE(echoed - written, frame);
        EXPECT_LT(echoed - written, milliseconds(500));
        // The ECU hears the byte at the end of its frame, waits, then sends its own frame.
        EXPECT_GE(complemented - written, 2 * frame + complementDelay);
    }
    ASSERT_TRUE(t.Send(0x03)) << t.Error;
    TSimBlock answer;
    ASSERT_TRUE(t.ReceiveBlock(answer)) << t.Error;
    EXPECT_EQ(0xFB, answer.Title);

    // The line record: frames are 10 bit times long, the ECU's never overlap, and an ECU
    // byte that answers a tester byte starts after that byte's frame has ended.
    const std::vector<TLineByte> record = ecu.LineRecord();
    ASSERT_GT(record.size(), 60u);
    const TLineByte* lastTester = nullptr;
    const TLineByte* lastEcu = nullptr;
    size_t answered = 0;
    for (const TLineByte& b : record) {
        EXPECT_GE(b.End - b.Start, frame);
        EXPECT_LT(b.End - b.Start, frame + microseconds(10));
        if (b.Source == TLineSource::Tester) {
            if (lastTester) {
                EXPECT_GE(b.Start, lastTester->End);
            }
            lastTester = &b;
        } else if (b.Source == TLineSource::Ecu) {
            if (lastEcu) {
                EXPECT_GE(b.Start, lastEcu->End);
            }
            if (lastTester && (!lastEcu || lastTester->Start > lastEcu->Start)) {
                EXPECT_GE(b.Start, lastTester->End) << "ECU byte " << TSimTester::Hex(b.Value);
                ++answered;
            }
            lastEcu = &b;
        }
    }
    EXPECT_GT(answered, 20u);
}

TEST(SimPty, EcusimRefusesABadReplayOrModel) {
    const std::string program = EcusimProgram();
    TScratchFolder scratch("orlavex-ecusim");
    const std::string deep = scratch.Write("deep.json", std::string(100000, '[') + std::string(100000, ']'));
    struct TCase {
        std::string Args;
        std::string Out;
        int Status;
    };
    const std::vector<TCase> cases{
        {"--replay /nonexistent/x.log", "orlavex-ecusim: Cannot open capture /nonexistent/x.log\n", 1},
        {"--replay /dev/null", "orlavex-ecusim: /dev/null: not a communication log (Iso9141.log)\n", 1},
        {"--replay /dev/zero",
         "orlavex-ecusim: Cannot open capture /dev/zero: it is no regular file and gives more than 256 MiB\n", 1},
        {"--replay /", "orlavex-ecusim: Cannot open capture /: it is a folder\n", 1},
        {"--model /", "orlavex-ecusim: Cannot open ECU model file /: it is a folder\n", 1},
        {"--model /dev/zero",
         "orlavex-ecusim: Cannot open ECU model file /dev/zero: it is no regular file and gives more than 16 MiB\n", 1},
        {"--model " + deep, "orlavex-ecusim: " + deep + ": nested more than 64 levels deep; not an ECU model\n", 1},
        {"--replay a.log --model b.json", "orlavex-ecusim: --model and --replay exclude each other\n", 2},
        {"--replay a.log --timing slow", "orlavex-ecusim: --timing: 'slow' is neither captured nor fastest\n", 2},
        {"--replay a.log --timing ''", "orlavex-ecusim: --timing: '' is neither captured nor fastest\n", 2},
    };
    for (const TCase& c : cases) {
        FILE* f = popen((program + " " + c.Args + " 2>&1").c_str(), "r");
        ASSERT_NE(nullptr, f);
        char buf[256] = {};
        const size_t n = fread(buf, 1, sizeof buf - 1, f);
        const int status = pclose(f);
        EXPECT_EQ(c.Out, std::string(buf, n)) << c.Args;
        EXPECT_EQ(c.Status, WEXITSTATUS(status)) << c.Args;
    }
}
