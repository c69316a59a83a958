// The command-line session end to end: the built orlavex-cli against the simulator.
// One file: every case runs the program through the one runner and fixture below.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "port/SerialPorts.h"
#include "dump/Digest.h"
#include "tests/support/FileSupport.h"

namespace fs = std::filesystem;

namespace {

const std::string kCli = std::string(ORLAVEX_BINARY_DIR) + "/orlavex-cli";
const std::string kDef = std::string(ORLAVEX_SOURCE_DIR) + "/examples/orlavex.def";
const std::string kEcusim = std::string(ORLAVEX_BINARY_DIR) + "/orlavex-ecusim";

void WriteText(const fs::path& p, const std::string& text) {
    std::ofstream f(p, std::ios::binary);
    f << text;
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& l : lines) {
        if (l == line) return true;
    }
    return false;
}

// Checks that the lines appear in this order (others may stand between them).
::testing::AssertionResult InOrder(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
    size_t at = 0;
    for (const std::string& w : wanted) {
        while (at < lines.size() && lines[at] != w) ++at;
        if (at == lines.size()) return ::testing::AssertionFailure() << "missing or out of order: \"" << w << "\"";
        ++at;
    }
    return ::testing::AssertionSuccess();
}

struct TRun {
    int Status = -1;
    std::string Out, Err;
};

// Runs orlavex-cli in dir with stdout and stderr in files; during() may act on the
// running process. A run that does not end within two minutes is killed.
TRun RunCli(const fs::path& dir, const std::vector<std::string>& args,
            const std::function<void(pid_t, const fs::path&)>& during = {}) {
    const fs::path out = dir / "stdout.txt";
    const fs::path err = dir / "stderr.txt";
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) ::_exit(120);
        int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || e < 0) ::_exit(121);
        ::dup2(o, 1);
        ::dup2(e, 2);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(kCli.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(kCli.c_str(), argv.data());
        ::_exit(122);
    }
    TRun run;
    if (pid < 0) return run;
    if (during) during(pid, out);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    int status = 0;
    for (;;) {
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << "orlavex-cli did not end";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (WIFEXITED(status)) run.Status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) run.Status = 128 + WTERMSIG(status);
    run.Out = ReadFileText(out);
    run.Err = ReadFileText(err);
    return run;
}

// A session that needs the wake-up to succeed. The 5-baud wake-up is timed to the
// millisecond; on a machine busy enough to miss it once the run is repeated, since what
// is checked here is what follows the wake-up.
TRun RunStarted(const fs::path& dir, const std::vector<std::string>& args,
                const std::function<void(pid_t, const fs::path&)>& during = {}) {
    TRun run;
    for (int attempt = 0; attempt < 3; ++attempt) {
        run = RunCli(dir, args, during);
        if (run.Out.find("No KeyBytes; Init not OK") == std::string::npos) break;
        std::cerr << "wake-up missed, session repeated\n";
    }
    return run;
}

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        Dir = fs::temp_directory_path() /
              ("orlavex-session-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(Dir);
        fs::create_directories(Dir);
    }
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(Dir);
    }
    fs::path Dir;
};

TEST_F(SessionTest, UsageAndDefinitionErrorsStopBeforeThePortOpens) {
    const std::string wideDef = (Dir / "wide.def").string();
    WriteText(Dir / "rom.bin", "a file, not a folder");
    WriteText(wideDef, "adc9,8,300,\"Channel 300\",1,V,1,0x01;\nram9,1,0x10000,\"Far cell\",1,X,1,0x01;\n");
    const struct {
        std::vector<std::string> Args;
        const char* Message;
    } cases[] = {
        {{"--port", "sim", "bogus"}, "unknown command 'bogus'"},
        {{"--port", "sim", "read-ram", "2"}, "read-ram needs 2 arguments"},
        {{"--port", "sim", "read-ram", "2", "0xZZ"}, "'0xZZ' is not a valid integer value"},
        {{"--port", "sim", "snapshot", "5 "}, "'5 ' is not a valid integer value"},
        {{"--port", "sim", "idle", "-5"}, "idle MS must not be negative"},
        {{"--port", "sim", "adc", "Battery voltage"}, "definition file"},
        {{"--port", "sim", "--def", kDef, "adc", "No such heading"}, "No such heading"},
        {{"--port", "sim", "--def", kDef, "ram", "Battery voltage"}, "Battery voltage"},
        {{"--port", "sim", "--def", "missing.def", "ident"}, "Cannot open file missing.def"},
        {{"--bogus", "ident"}, "unknown option --bogus"},
        {{"--subtype", "kwp99", "ident"}, "kwp99"},
        {{"--baud", "4800 ", "ident"}, "'4800 ' is not a valid integer value"},
        {{"--max-kb"}, "--max-kb needs a value"},
        {{"--no-echo=1", "ident"}, "--no-echo takes no value"},
        {{"ident", "--port", "sim"}, "--port must come before the commands"},
        {{"--port", "sim", "dump-rom", ""}, "dump-rom needs a file name"},
        // A dump file that cannot be written is found before a request goes out.
        {{"--port", "sim", "ident", "dump-ram", "/no/such/folder/ram.bin"},
         "Cannot create /no/such/folder/ram.bin: No such file or directory"},
        {{"--port", "sim", "dump-rom", "."}, "Cannot create .: Is a directory"},
        {{"--port", "sim", "dump-eeprom", "rom.bin/x.bin"}, "Cannot create rom.bin/x.bin: Not a directory"},
        {{"--cpl-pause", "fast", "ident"},
         "--cpl-pause: 'fast' is not a valid complement pause (auto or 0 to 99999 ms)"},
        // Values that do not fit the bytes they go out in are refused, not cut down.
        {{"--port", "sim", "read-ram", "256", "0x40"}, "read-ram: RAM byte count 256 is outside 0 to 255; nothing sent"},
        {{"--port", "sim", "read-ram", "2", "0x10000"}, "read-ram: RAM address 65536 is outside 0 to 65535"},
        {{"--port", "sim", "snapshot", "0x100"}, "snapshot: snapshot number 256 is outside 0 to 255"},
        {{"--port", "sim", "adapt-read", "0x15B", "0"}, "adapt-read: adaptation channel 347 is outside 0 to 255"},
        {{"--port", "sim", "adapt-save", "0x5B", "70000"}, "adapt-save: adaptation value 70000 is outside -32768"},
        {{"--port", "sim", "--def", wideDef, "ident", "adc", "Channel 300"},
         "adc: ADC channel 300 is outside 0 to 255; nothing sent"},
        {{"--port", "sim", "--def", wideDef, "ram", "Far cell"}, "ram: RAM address 65536 is outside 0 to 65535"},
        // Memory of any range, writes and raw blocks: refused before the line.
        {{"--port", "sim", "dump-rom", "r.bin", "0x0000", "0x10000"}, "dump-rom: the range 0x0000 to 0x10000 runs past 0xFFFF"},
        {{"--port", "sim", "dump-rom", "r.bin", "0x0100", "0x00FF"}, "dump-rom: the end address 0x00FF lies before"},
        {{"--port", "sim", "dump-rom", "r.bin", "0x0100"}, "dump-rom takes FILE alone or FILE FROM TO"},
        {{"--port", "sim", "--block", "0", "dump-rom", "r.bin"}, "--block takes 1 to 252 bytes"},
        {{"--port", "sim", "--block", "253", "dump-rom", "r.bin"}, "--block takes 1 to 252 bytes"},
        {{"--port", "sim", "read-rom", "253", "0"}, "read-rom: ROM byte count 253 is outside 1 to 252"},
        {{"--port", "sim", "read-eeprom", "16", "0xFFF8"}, "read-eeprom: EEPROM range 0xFFF8 + 16 bytes runs past 0xFFFF"},
        {{"--port", "sim", "write-ram", "0x40", "1"}, "write-ram changes the ECU's memory: give --allow-write"},
        {{"--port", "sim", "write-eeprom", "0x40", "1"}, "write-eeprom changes the ECU's memory: give --allow-write"},
        {{"--port", "sim", "raw", "0x1A", "1", "0", "0x40", "7"}, "raw changes the ECU's memory: give --allow-write"},
        {{"--port", "sim", "raw", "2", "1", "0", "0x40", "7"}, "raw changes the ECU's memory: give --allow-write"},
        {{"--port", "sim", "--allow-write", "write-ram", "0x40"}, "write-ram needs 2 arguments"},
        {{"--port", "sim", "--allow-write", "write-ram", "0xFFFF", "1", "2"}, "RAM range 0xFFFF + 2 bytes runs past 0xFFFF"},
        // Bytes and raw titles are hexadecimal; a bare number read two ways is refused.
        {{"--port", "sim", "raw", "0x100"}, "raw TITLE: '0x100' is not a byte: two hexadecimal digits expected"},
        {{"--port", "sim", "raw", "0x10", "1", "256"}, "raw BYTE: '256' is not a byte: two hexadecimal digits expected"},
        {{"--port", "sim", "actuator", "3", "-1"}, "actuator BYTE: '-1' is not a byte"},
        {{"--port", "sim", "actuator", "300"}, "actuator: actuator number 300 is outside 0 to 255"},
        {{"--port", "sim", "param-read", "x"}, "param-read BYTE: 'x' is not a byte"},
        {{"--port", "sim", "--allow-write", "write-ram", "0x40", "100"},
         "write-ram BYTE: '100' is not a byte: two hexadecimal digits expected (decimal 100 is 64)"},
        {{"--port", "sim", "--allow-write", "write-eeprom", "0x40", "01", "012"}, "(decimal 12 is 0C)"},
        {{"--port", "sim", "raw", "255"}, "raw TITLE: '255' is not a byte: two hexadecimal digits expected (decimal 255 is FF)"},
        {{"--port", "sim", "--def", kDef, "watch"}, "watch needs at least one adc NAME or ram NAME"},
        {{"--port", "sim", "--def", kDef, "watch", "--count", "2", "--duration", "1", "ram", "Gear"},
         "watch takes --duration or --count, not both"},
        {{"--port", "sim", "--def", kDef, "watch", "--count", "0", "ram", "Gear"}, "watch --count must be at least 1"},
        {{"--port", "sim", "--def", kDef, "watch", "--duration", "1,5", "ram", "Gear"}, "'1,5' is not a number of seconds"},
        {{"--port", "sim", "--def", kDef, "watch", "--interval", "-1", "ram", "Gear"}, "must not be negative"},
        {{"--port", "sim", "--def", kDef, "watch", "ram", "Gear", "ident"}, "watch takes only adc NAME and ram NAME"},
        {{"--port", "sim", "--def", kDef, "watch", "--fast", "ram", "Gear"}, "watch: unknown option --fast"},
        {{"--port", "sim", "--def", kDef, "watch", "ram", "Fault memory"}, "'Fault memory' is a list of records"},
        {{"--port", "sim", "--def", kDef, "watch", "ram", "Nothing"}, "no RAM entry with the heading 'Nothing'"},
        {{"--port", "sim", "watch", "ram", "Gear"}, "definition file"},
        {{"--port", "sim", "--def", kDef, "watch", "--csv", (Dir / "no/such/dir/x.csv").string(), "ram", "Gear"},
         "cannot write"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& a : c.Args) shown += "[" + a + "] ";
        SCOPED_TRACE(shown);
        TRun run = RunCli(Dir, c.Args);
        EXPECT_EQ(run.Status, 2);
        EXPECT_NE(run.Err.find(c.Message), std::string::npos) << run.Err;
        EXPECT_EQ(run.Out.find("COM Port opened"), std::string::npos) << run.Out;
        EXPECT_FALSE(fs::exists(Dir / "Iso9141.log"));
    }
}

// Every file the command line reads, by kind, against what is no such file: each run ends
// with status 2 and a message that names the file and says what is wrong with it; nothing
// is read without end (/dev/zero), and no input crashes the program (a deep model did).
TEST_F(SessionTest, EveryFileItReadsIsRefusedByNameWhenItIsNoSuchFile) {
    const std::string folder = (Dir / "folder").string();
    fs::create_directories(folder);
    // A model that nests 100,000 levels deep, holding what the reader cannot walk.
    const std::string deep = (Dir / "deep.json").string();
    WriteText(deep, "{\"rom\": " + std::string(100000, '[') + std::string(100000, ']') + "}");
    struct TKind {
        const char* Name;
        std::function<std::vector<std::string>(const std::string&)> Args;
        std::string Opening;  // the message up to the file's name
        uint64_t Limit;
        const char* LimitText;
    };
    const std::string withRom = (Dir / "with-rom.json").string();
    const std::string withCapture = (Dir / "with-capture.json").string();
    const std::vector<TKind> kinds{
        {"log (explain-log)", [](const std::string& p) { return std::vector<std::string>{"explain-log", p}; },
         "orlavex-cli: cannot open ", 256u << 20, "256 MiB"},
        {"log (capture-to-model)", [](const std::string& p) { return std::vector<std::string>{"capture-to-model", p}; },
         "orlavex-cli: Cannot open capture ", 256u << 20, "256 MiB"},
        {"definition file (load-def)", [](const std::string& p) { return std::vector<std::string>{"load-def", p}; },
         "Cannot open file ", 16u << 20, "16 MiB"},
        {"definition file (decode --def)",
         [](const std::string& p) { return std::vector<std::string>{"decode", "--def", p, "Gear", "01"}; },
         "Cannot open file ", 16u << 20, "16 MiB"},
        {"definition file (explain-log --def)",
         [](const std::string& p) { return std::vector<std::string>{"explain-log", "--def", p, "x.log"}; },
         "orlavex-cli: Cannot open file ", 16u << 20, "16 MiB"},
        {"model (--sim-model)",
         [](const std::string& p) { return std::vector<std::string>{"--port", "sim", "--sim-model", p, "ident"}; },
         "orlavex-cli: Cannot open ECU model file ", 16u << 20, "16 MiB"},
        {"model's ROM image",
         [&](const std::string& p) {
             WriteText(withRom, "{\"rom\": {\"size\": 256, \"file\": \"" + p + "\"}}");
             return std::vector<std::string>{"--port", "sim", "--sim-model", withRom, "ident"};
         },
         "orlavex-cli: " + withRom + ": rom.file: cannot open ", 256, "256 bytes"},
        {"model's capture",
         [&](const std::string& p) {
             WriteText(withCapture, "{\"capture\": \"" + p + "\"}");
             return std::vector<std::string>{"--port", "sim", "--sim-model", withCapture, "ident"};
         },
         "orlavex-cli: " + withCapture + ": capture: Cannot open capture ", 256u << 20, "256 MiB"},
    };
    for (const TKind& k : kinds) {
        // One byte over the limit, as a sparse file: found by its size, not read.
        const std::string big = (Dir / "big").string();
        WriteText(big, "");
        fs::resize_file(big, k.Limit + 1);
        const std::string closed = (Dir / "closed").string();
        WriteText(closed, "#baudrate,4800\n");
        fs::permissions(closed, fs::perms::none);
        struct TInput {
            const char* Name;
            std::string Path;
            std::string Says;  // after the name; empty: nothing (the file could not be opened)
        };
        std::vector<TInput> inputs{
            {"missing", (Dir / "missing").string(), ""},
            // The definition file's loader says what it always said of a file it cannot open.
            {"a folder", folder, k.Opening.find("Cannot open file") != std::string::npos ? "" : ": it is a folder"},
            {"too big", big, std::string(": it is larger than ") + k.LimitText},
            {"/dev/zero", "/dev/zero", std::string(": it is no regular file and gives more than ") + k.LimitText},
            // Opens, then every read fails (even for root).
            {"unreadable", "/proc/self/mem", ": Input/output error"},
        };
        if (::geteuid() != 0) inputs.push_back({"closed to us", closed, ""});
        for (const TInput& in : inputs) {
            SCOPED_TRACE(std::string(k.Name) + " x " + in.Name);
            const TRun run = RunCli(Dir, k.Args(in.Path));
            EXPECT_EQ(2, run.Status);
            EXPECT_NE(std::string::npos, run.Err.find(k.Opening + in.Path + in.Says + "\n")) << run.Err;
        }
        fs::permissions(closed, fs::perms::owner_all);
    }
    // JSON nested too deep for its readers.
    const TRun run = RunCli(Dir, {"--port", "sim", "--sim-model", deep, "ident"});
    EXPECT_EQ(2, run.Status);
    EXPECT_NE(std::string::npos, run.Err.find("orlavex-cli: " + deep + ": nested more than 64 levels deep; not an ECU model\n"))
        << run.Err;
}

TEST_F(SessionTest, PortThatCannotBeOpenedIsAnError) {
    TRun run = RunCli(Dir, {"--port", (Dir / "no-such-tty").string(), "ident"});
    EXPECT_EQ(run.Status, 2);
    EXPECT_FALSE(run.Err.empty());
    EXPECT_EQ(run.Out.find("COM Port opened"), std::string::npos) << run.Out;
}

TEST_F(SessionTest, WithoutAPortNothingIsOpenedUnlessOneUsbAdapterIsThere) {
    // Here (no USB serial adapter) the session must stop before any port opens: it once
    // opened COM1, the system's console on many machines.
    if (!UsbSerialPorts(FindSerialPorts()).empty()) GTEST_SKIP() << "a USB serial adapter is plugged in";
    TRun run = RunCli(Dir, {"ident"});
    EXPECT_EQ(run.Status, 2);
    EXPECT_NE(run.Err.find("no --port given and no USB serial adapter found"), std::string::npos) << run.Err;
    EXPECT_NE(run.Err.find("  sim"), std::string::npos) << run.Err;
    EXPECT_EQ(run.Out.find("COM Port opened"), std::string::npos) << run.Out;
    EXPECT_FALSE(fs::exists(Dir / "Iso9141.log"));

    TRun ports = RunCli(Dir, {"ports"});
    EXPECT_EQ(ports.Status, 0);
    for (const std::string& line : SplitLines(ports.Out)) EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 6) << line;
}

// Two ECUs on one line: the built-in one (0x10, 4800 baud, five key bytes) and a
// second one at 0x11 that answers at 9600 baud with two key bytes.
const char* const kTwoEcus =
    "{\"otherEcus\": [{\"name\": \"Gearbox\", \"address\": \"0x11\", \"baudRate\": 9600,"
    " \"keyBytes\": \"01 8A\", \"identification\": [\"ORX GEARBOX 1\"]}]}";

TEST_F(SessionTest, ScanFindsEachEcuAtItsOwnAddressAndRate) {
    WriteText(Dir / "two.json", kTwoEcus);
    TRun run = RunCli(Dir, {"--port", "sim", "--sim-model", "two.json", "scan", "--addresses", "0x10,0x11", "--baud",
                            "4800,9600"});
    EXPECT_EQ(run.Status, 0) << run.Err;
    const std::vector<std::string> lines = SplitLines(run.Out);
    // Each ECU as it answers: the first before the second address is tried.
    EXPECT_TRUE(InOrder(lines, {"ECU 0x10 at 4800 baud: sync 55, key bytes 01 8A 00 00 00, ident ORX0520001",
                                "  settings: baud rate 4800, ECU 0x10, Max nr KB 5", "Scan: 1 of 4 tried",
                                "Scan: 3 of 4 tried",
                                "ECU 0x11 at 9600 baud: sync 55, key bytes 01 8A, ident ORX GEARBOX 1",
                                "  settings: baud rate 9600, ECU 0x11, Max nr KB 2 (with 5 the tester waits out the "
                                "key-byte time-out before it answers key byte 2)",
                                "Scan: 4 of 4 tried", "Scan: 2 ECUs answered", "COM Port closed"}))
        << run.Out;

    // Nothing at the address: status 1, and the port is closed.
    TRun none = RunCli(Dir, {"--port", "sim", "scan", "--addresses", "0x12", "--baud", "4800"});
    EXPECT_EQ(none.Status, 1) << none.Err;
    EXPECT_TRUE(InOrder(SplitLines(none.Out), {"Scan: 0 ECUs answered", "COM Port closed"})) << none.Out;

    // Bad lists stop before the port opens.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--port", "sim", "scan", "--addresses", "0x100"}, {"--port", "sim", "scan", "--baud", ""},
             {"--port", "sim", "scan", "--speed", "1"}}) {
        TRun bad = RunCli(Dir, args);
        EXPECT_EQ(bad.Status, 2) << bad.Err;
        EXPECT_EQ(bad.Out.find("COM Port opened"), std::string::npos) << bad.Out;
    }
}

// adapter-test and scan stand alone: their options may come before or after the word.
TEST_F(SessionTest, StandAloneCommandsTakeOptionsBeforeOrAfterTheirWord) {
    const struct {
        std::vector<std::string> Args;
        int Status;
        const char* Shows;  // in stdout, or in stderr for a usage error
    } cases[] = {
        {{"--port", "sim", "adapter-test"}, 0, "Adapter test of sim"},
        {{"adapter-test", "--port", "sim"}, 0, "Adapter test of sim"},
        {{"scan", "--port", "sim", "--addresses", "0x12", "--baud", "4800"}, 1, "Scan: 0 ECUs answered"},
        {{"scan", "--port", "sim", "ident"}, 2, "scan takes options, --addresses LIST and --baud LIST, not 'ident'"},
        {{"scan", "--port"}, 2, "scan: option --port needs a value"},
        {{"--port", "sim", "ports"}, 2, "ports takes no options or arguments"},
        {{"adapter-test", "--port", "sim", "ident"}, 2, "adapter-test takes only options"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& a : c.Args) shown += "[" + a + "] ";
        SCOPED_TRACE(shown);
        TRun run = RunCli(Dir, c.Args);
        EXPECT_EQ(run.Status, c.Status) << run.Err;
        EXPECT_NE((c.Status == 2 ? run.Err : run.Out).find(c.Shows), std::string::npos) << run.Out << run.Err;
        EXPECT_EQ(run.Err.find("unknown command"), std::string::npos) << run.Err;
    }
}

TEST_F(SessionTest, CtrlCStopsAScanAndClosesThePort) {
    TRun run = RunCli(Dir, {"--port", "sim", "scan", "--addresses", "0x12,0x13,0x14", "--baud", "4800"},
                      [](pid_t pid, const fs::path& out) {
                          // Once the first wake-up is under way.
                          for (int i = 0; i < 200 && ReadFileText(out.string()).find("Init started") == std::string::npos; ++i)
                              std::this_thread::sleep_for(std::chrono::milliseconds(20));
                          ::kill(pid, SIGINT);
                      });
    EXPECT_EQ(run.Status, 130) << run.Err;
    EXPECT_NE(run.Err.find("interrupted: scan stopped"), std::string::npos) << run.Err;
    const std::vector<std::string> lines = SplitLines(run.Out);
    EXPECT_TRUE(HasLine(lines, "COM Port closed")) << run.Out;
    EXPECT_FALSE(HasLine(lines, "Scan: 3 of 3 tried")) << run.Out;
}

TEST_F(SessionTest, HelpNamesEveryCommandAndOption) {
    TRun run = RunCli(Dir, {"--help"});
    EXPECT_EQ(run.Status, 0);
    const char* names[] = {"ident", "faults", "clear-faults", "adc HEADING", "ram HEADING", "read-ram LEN ADDR",
                           "snapshot N", "login CODE", "adapt-read CH VAL", "adapt-test CH VAL", "adapt-save CH VAL",
                           "dump-ram FILE", "dump-rom FILE", "dump-eeprom FILE", "idle MS", "load-def", "decode",
                           "--port", "--baud", "--ecu", "--subtype", "--no-echo", "--dtr", "--max-kb",
                           "--sync-timeout", "--kb-timeout", "--kb2-delay", "--max-ecu-int", "--max-ecu2tester",
                           "--def", "--sim-model", "--cpl-pause", "#cplpause", "130", "watch", "--interval MS",
                           "--duration S", "--count N", "--csv FILE", "--no-reconnect", "ports", "--version", "scan",
                           "--addresses"};
    for (const char* n : names) EXPECT_NE(run.Out.find(n), std::string::npos) << n;
}

std::string RomModel() {
    std::string bytes;
    for (int i = 0; i < 256; ++i) {
        static const char* hex = "0123456789ABCDEF";
        bytes += hex[i >> 4];
        bytes += hex[i & 15];
        bytes += ' ';
    }
    return "{\"rom\": {\"cells\": [{\"address\": 0, \"bytes\": \"" + bytes + "\"}]}}";
}

TEST_F(SessionTest, FullSessionPrintsTheMemoAndWritesTheDumpWithItsBackup) {
    WriteText(Dir / "model.json", RomModel());
    WriteText(Dir / "rom.bin", "old dump");
    TRun run = RunStarted(Dir, {"--port", "sim", "--sim-model", "model.json", "--def", kDef, "ident", "faults", "adc",
                            "Battery voltage", "ram", "Engine speed", "read-ram", "2", "0x40", "dump-rom", "rom.bin"});
    ASSERT_EQ(run.Status, 0) << run.Err << run.Out;
    std::vector<std::string> lines = SplitLines(run.Out);
    EXPECT_TRUE(InOrder(lines, {"File read: " + kDef, "RAM_71 : Engine speed", "ADC_71 : Battery voltage",
                                "COM Port opened", "Init started", "Init Ready", "KeyBytes, count : 5", "01", "8A",
                                "00", "00", "00", "", "ID after 5baud init: ", "ID : ORX0520001 , 1000250XRO",
                                "", "Read identification :", "ID : ORX0520001 , 1000250XRO", "",
                                "Read diagnostic faultcodes :", "DTC: 0x0C = 12 Fault 12", "  state : 1",
                                "  type : 0x03 Short circuit at V batt", "", "Read ADC channel 0x00 :", "",
                                "Read RAM : 01 00 40 ", "", "Read RAM : 02 00 40 ", "", "Request: 0x03",
                                "ROM : 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F ", "", "Request: 0x03",
                                "ROM : F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF ", "",
                                "Stop connection to ECU :", "OK, no response received", "COM not connected anymore",
                                "COM Port closed"}));
    // Codes with an entry in the file are named and their rows decoded; the others as before.
    EXPECT_TRUE(InOrder(lines, {"DTC: 0x0C = 12 Fault 12", "  counter : 0x03", "  State : 23",
                                "DTC: 0x03 = 3 Coolant sensor fault", "  counter : 0x01", "  State : 41",
                                "DTC: 0x21 = 33", "  state : 1"}));
    // One grid line per row of each description: grid, kind, name, value, unit.
    int adcRows = 0, ramRows = 0;
    for (const std::string& l : lines) {
        if (l.rfind("grid\tADC\tVoltage\t", 0) == 0) ++adcRows;
        if (l.rfind("grid\tRAM\tSpeed\t", 0) == 0) ++ramRows;
        if (l.rfind("grid\t", 0) == 0) {
            EXPECT_EQ(std::count(l.begin(), l.end(), '\t'), 4) << l;
        }
    }
    EXPECT_EQ(adcRows, 1);
    EXPECT_EQ(ramRows, 1);

    std::string dump = ReadFileText(Dir / "rom.bin");
    ASSERT_EQ(dump.size(), 256u);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(static_cast<unsigned char>(dump[i]), i) << "offset " << i;
    EXPECT_EQ(ReadFileText(Dir / "rom.BAK"), "old dump");
    EXPECT_GT(fs::file_size(Dir / "Iso9141.log"), 0u);
}

TEST_F(SessionTest, FailingSessionsEndWithTheirStatus) {
    const std::string badDef = (Dir / "bad.def").string();
    WriteText(badDef, "adc0,8,0,Bad,1,Volt,1,\"#scaling,unsigned,1,x*abc\";\n");
    const struct {
        const char* Name;
        std::string Model;  // empty: the built-in model
        std::vector<std::string> Args;
        int Status;
        std::vector<std::string> Present, Absent;
        const char* Error;
    } cases[] = {
        {"silent address",
         "",
         {"--port", "sim", "--ecu", "0x11", "--sync-timeout", "300", "ident"},
         1,
         {"COM Port opened", "Init started", "Init Ready", "No KeyBytes; Init not OK", "COM Port closed"},
         {"Read identification :"},
         ""},
        {"exchange broken off",
         R"({"faults": {"stopAfterChainBlocks": 6}})",
         {"--port", "sim", "ident", "faults"},
         1,
         {"Read identification :", "Error in Communication", "COM not connected anymore", "COM Port closed"},
         {"Read diagnostic faultcodes :", "Stop connection to ECU :"},
         ""},
        // A formula that cannot be worked out is found when the file loads: the entry is
        // skipped with its line, and asking for it stops before anything goes on the line.
        {"bad formula",
         "",
         {"--port", "sim", "--def", badDef, "adc", "Bad", "ident"},
         2,
         {"File read: " + badDef,
          badDef + ":1: entry \"Bad\": row \"Volt\": formula 'x*abc': 'abc' is not a valid floating point value; "
                   "entry skipped"},
         {"COM Port opened", "Read ADC channel 0x00 :"},
         "no ADC entry with the heading 'Bad'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> args = c.Args;
        if (!c.Model.empty()) {
            WriteText(Dir / "model.json", c.Model);
            args.insert(args.begin(), {"--sim-model", "model.json"});
        }
        TRun run = c.Status == 1 && c.Model.empty() ? RunCli(Dir, args) : RunStarted(Dir, args);
        EXPECT_EQ(run.Status, c.Status) << run.Err;
        std::vector<std::string> lines = SplitLines(run.Out);
        EXPECT_TRUE(InOrder(lines, c.Present)) << run.Out;
        for (const std::string& absent : c.Absent) EXPECT_FALSE(HasLine(lines, absent)) << absent;
        EXPECT_NE(run.Err.find(c.Error), std::string::npos) << run.Err;
    }
}

// True when some line starts with prefix.
bool HasLineStarting(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

// Answers that are not the reading asked for never show as one: a corrupted block fails
// the session, a refusal or a missing answer shows "no valid answer" in the grid lines.
TEST_F(SessionTest, WrongReadingsNeverReachTheOutput) {
    const std::string noValue = "grid\tADC\tVoltage\tno valid answer\t";
    const struct {
        const char* Name;
        std::string Model;
        std::vector<std::string> Args;
        int Status;
        std::vector<std::string> Present;  // in this order
        std::string FailureLine;           // a memo line starting so, present
    } cases[] = {
        {"wrong block end",
         R"({"faults": {"corruptTitle": "0xFB"}})",
         {"adc", "Battery voltage", "ident"},
         1,
         {"Read ADC channel 0x00 :", "no data received", noValue, "Error in Communication", "COM Port closed"},
         "error block end 30 instead of 03"},
        {"kwp81 wrong checksum",
         R"({"framing": "KWP81", "faults": {"corruptTitle": "0xFB"}})",
         {"--subtype", "kwp81", "adc", "Battery voltage", "ident"},
         1,
         {"Read ADC channel 0x00 :", "no data received", noValue, "Error in Communication", "COM Port closed"},
         "error checksum "},
        // The ECU's sixth block is the ADC answer: four identification blocks and their
        // closing acknowledge come first. A stray 04 ahead of it frames a wrong block.
        {"kwp81 stray byte before the answer",
         R"({"framing": "KWP81", "faults": {"noiseBeforeBlock": 6, "noiseByte": "0x04"}})",
         {"--subtype", "kwp81", "adc", "Battery voltage", "ident"},
         1,
         {"Read ADC channel 0x00 :", "no data received", noValue, "Error in Communication", "COM Port closed"},
         "error checksum "},
        {"refused read",
         R"({"refusedTitles": "08"})",
         {"adc", "Battery voltage", "ident"},
         0,
         {"Read ADC channel 0x00 :", "ERROR", noValue, "Read identification :", "Stop connection to ECU :",
          "OK, no response received", "COM Port closed"},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteText(Dir / "model.json", c.Model);
        std::vector<std::string> args{"--sim-model", "model.json", "--port", "sim", "--def", kDef};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        TRun run = RunStarted(Dir, args);
        EXPECT_EQ(run.Status, c.Status) << run.Err;
        const std::vector<std::string> lines = SplitLines(run.Out);
        EXPECT_TRUE(InOrder(lines, c.Present)) << run.Out;
        EXPECT_FALSE(HasLineStarting(lines, "Value : ")) << run.Out;
        int gridLines = 0;
        for (const std::string& l : lines) gridLines += l.rfind("grid\t", 0) == 0 ? 1 : 0;
        EXPECT_EQ(gridLines, 1) << run.Out;
        if (!c.FailureLine.empty()) {
            EXPECT_TRUE(HasLineStarting(lines, c.FailureLine)) << run.Out;
            EXPECT_FALSE(HasLine(lines, "Read identification :")) << run.Out;
        }
    }
}

// An answer with more data bytes than its request asked for is not that request's answer:
// its value shows nowhere (memo, grid lines, CSV) and the session fails.
TEST_F(SessionTest, AnswersLongerThanAskedShowNoValueAndFail) {
    const struct {
        const char* Name;
        std::string Faults;
        std::vector<std::string> Args;
        std::vector<std::string> Present;  // in this order
        std::string ValuePrefix;           // every line starting so shows no value
    } cases[] = {
        {"read-ram 6 answered with 8", R"({"resizeTitle": "0xFE", "resizeBy": 2})", {"read-ram", "6", "0x0040"},
         {"Read RAM : 06 00 40 ", "RAM : ERROR 8 bytes where 6 were asked; not shown", "COM Port closed"}, "RAM : "},
        {"ADC answered with 3", R"({"resizeTitle": "0xFB", "resizeBy": 1})", {"adc", "Battery voltage"},
         {"Read ADC channel 0x00 :", "Value : ERROR 3 bytes where 2 were asked; not shown",
          "grid\tADC\tVoltage\tnot valid: answer longer than asked\t", "COM Port closed"},
         "Value : "},
        {"raw read answered with 8", R"({"resizeTitle": "0xFE", "resizeBy": 2})", {"raw", "01", "06", "00", "40"},
         {"RAM : ERROR 8 bytes where 6 were asked; not shown", "answer 0xFE: ERROR 8 bytes where 6 were asked; not shown"},
         "RAM : "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteText(Dir / "model.json", std::string(R"({"faults": )") + c.Faults + "}");
        std::vector<std::string> args{"--sim-model", "model.json", "--port", "sim", "--def", kDef};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        TRun run = RunStarted(Dir, args);
        EXPECT_EQ(run.Status, 1) << run.Err << run.Out;
        const std::vector<std::string> lines = SplitLines(run.Out);
        EXPECT_TRUE(InOrder(lines, c.Present)) << run.Out;
        for (const std::string& l : lines)
            if (l.rfind(c.ValuePrefix, 0) == 0) EXPECT_NE(l.find("; not shown"), std::string::npos) << l;

        // The session's log explained: the same answer, the same verdict, no value from it.
        const TRun explained = RunCli(Dir, {"explain-log", "--def", kDef, "Iso9141.log"});
        EXPECT_EQ(explained.Status, 0) << explained.Err;
        EXPECT_NE(explained.Out.find("answer longer than asked: " + c.Present[1].substr(c.Present[1].find("ERROR ") + 6)),
                  std::string::npos)
            << explained.Out;
        for (std::string l : SplitLines(explained.Out)) {
            l.erase(0, l.find_first_not_of(' '));
            EXPECT_NE(l.rfind(c.ValuePrefix, 0), 0u) << l;
            EXPECT_EQ(l.find("Voltage ="), std::string::npos) << l;
        }
    }

    // watch: the CSV gets the cycle with an empty field, the memo says why once.
    WriteText(Dir / "model.json", R"({"faults": {"resizeTitle": "0xFB", "resizeBy": 1}})");
    TRun run = RunStarted(Dir, {"--sim-model", "model.json", "--port", "sim", "--def", kDef, "watch", "--count", "3",
                                "--csv", "ws.csv", "adc", "Battery voltage", "ram", "Engine speed"});
    EXPECT_EQ(run.Status, 1) << run.Err << run.Out;
    EXPECT_TRUE(HasLine(SplitLines(run.Out),
                        "Live data: Battery voltage: answer longer than asked (3 bytes where 2 were asked); no value"))
        << run.Out;
    const std::vector<std::string> csv = SplitLines(ReadFileText(Dir / "ws.csv"));
    ASSERT_EQ(csv.size(), 4u);
    for (size_t i = 1; i < csv.size(); ++i) {
        const size_t comma = csv[i].find(',');
        ASSERT_NE(comma, std::string::npos);
        EXPECT_EQ(csv[i].substr(comma, 2), ",,") << csv[i];
    }
}

// The end block not taken by the ECU is a failure, not "OK".
TEST_F(SessionTest, EndOfCommunicationNotTakenFailsTheSession) {
    WriteText(Dir / "model.json", R"({"faults": {"refuseEnd": true}})");
    TRun run = RunStarted(Dir, {"--sim-model", "model.json", "--port", "sim", "ident"});
    EXPECT_EQ(run.Status, 1) << run.Err;
    const std::vector<std::string> lines = SplitLines(run.Out);
    EXPECT_TRUE(InOrder(lines, {"Read identification :", "", "Stop connection to ECU :",
                                "ERROR, end of communication not confirmed", "COM Port closed"}))
        << run.Out;
    EXPECT_FALSE(HasLine(lines, "OK, no response received")) << run.Out;
}

// A dump block of any other length than asked would shift every later address: the dump
// fails naming the block's address, and the file already there is left as it was. So it
// does for a refused block and for one that fails its check (the session then ends).
TEST_F(SessionTest, DumpBlockThatIsNotGoodLeavesTheFileAsItWas) {
    const std::vector<std::string> stopped{"Request: 0x03", "Stop connection to ECU :", "OK, no response received"};
    const struct {
        const char* Name;
        std::string Fields;  // added to the ROM model
        std::string Message;
        std::vector<std::string> Memo;
        bool Shown = true;  // the memo shows the block's bytes as they came
    } cases[] = {
        {"short block", R"("faults": {"resizeTitle": "0xFD", "resizeBy": -1})", "came back with 15 bytes instead of 16",
         stopped},
        // Longer than asked: the memo names the lengths instead of showing the bytes.
        {"long block", R"("faults": {"resizeTitle": "0xFD", "resizeBy": 1})", "came back with 17 bytes instead of 16",
         {"Request: 0x03", "ROM : ERROR 17 bytes where 16 were asked; not shown", "Stop connection to ECU :",
          "OK, no response received"},
         false},
        {"refused block", R"("refusedTitles": "03")", "was answered with title 0x0A", stopped, false},
        {"wrong block end", R"("faults": {"corruptTitle": "0xFD"})", "got no valid answer",
         {"error block end 30 instead of 03", "Request: 0x03", "no data received", "Error in Communication",
          "COM Port closed"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string model = RomModel();
        model.pop_back();  // the closing brace
        model += ", " + c.Fields + "}";
        WriteText(Dir / "model.json", model);
        WriteText(Dir / "rom.bin", "old dump");
        fs::remove(Dir / "rom.BAK");
        TRun run = RunStarted(Dir, {"--sim-model", "model.json", "--port", "sim", "dump-rom", "rom.bin", "ident"});
        EXPECT_EQ(run.Status, 1) << run.Err << run.Out;
        EXPECT_NE(run.Err.find("dump-rom: the block at 0x0000 " + c.Message + "; rom.bin not written"),
                  std::string::npos)
            << run.Err;
        EXPECT_EQ(ReadFileText(Dir / "rom.bin"), "old dump");
        EXPECT_FALSE(fs::exists(Dir / "rom.BAK"));
        const std::vector<std::string> lines = SplitLines(run.Out);
        EXPECT_FALSE(HasLine(lines, "Read identification :")) << run.Out;
        EXPECT_TRUE(InOrder(lines, c.Memo)) << run.Out;
        EXPECT_EQ(HasLineStarting(lines, "ROM : 00 01 02"), c.Shown) << run.Out;
    }
}

// A model for the memory sessions: a 4 KiB ROM of the address pattern, no delays, 10400 baud.
std::string FastMemoryModel(const std::string& more = "") {
    return R"({"baudRate": 10400, "timing": {"answerDelay": 0, "complementDelay": 0, "interByteDelay": 0},
               "rom": {"size": "0x1000", "pattern": "address"}, "actuators": "03", "paramReadAnswer": "01 16 82 08")" +
           more + "}";
}

uint8_t PatternByte(int a) { return static_cast<uint8_t>((a & 0xFF) ^ (a >> 8)); }

TRun RunMemory(const fs::path& dir, std::vector<std::string> args) {
    args.insert(args.begin(), {"--sim-model", "model.json", "--port", "sim", "--baud", "10400"});
    return RunStarted(dir, args);
}

// Any range, in any block size: the file holds exactly the model's bytes of the range,
// and the session prints its size and SHA-256.
TEST_F(SessionTest, RangeDumpsAreByteExactForEveryBlockSize) {
    WriteText(Dir / "model.json", FastMemoryModel());
    const struct {
        const char* Block;
        int From, To;
    } cases[] = {{"1", 0x00FE, 0x0131}, {"16", 0x0F00, 0x0FFF}, {"252", 0x0A01, 0x0E17}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Block);
        const std::string from = "0x" + [](int v) { char b[8]; std::snprintf(b, sizeof b, "%04X", v); return std::string(b); }(c.From);
        const std::string to = "0x" + [](int v) { char b[8]; std::snprintf(b, sizeof b, "%04X", v); return std::string(b); }(c.To);
        TRun run = RunMemory(Dir, {"--block", c.Block, "dump-rom", "rom.bin", from, to});
        ASSERT_EQ(run.Status, 0) << run.Err << run.Out;
        const std::string dump = ReadFileText(Dir / "rom.bin");
        std::vector<uint8_t> expected;
        for (int a = c.From; a <= c.To; ++a) expected.push_back(PatternByte(a));
        ASSERT_EQ(dump.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
            ASSERT_EQ(static_cast<uint8_t>(dump[i]), expected[i]) << "offset " << i;
        EXPECT_TRUE(HasLine(SplitLines(run.Out), "rom.bin: " + std::to_string(expected.size()) + " bytes of ROM " +
                                                     from + "-" + to + ", SHA-256 " + Sha256Hex(expected)))
            << run.Out;
        const size_t blocks = (expected.size() + std::stoul(c.Block) - 1) / std::stoul(c.Block);
        size_t requests = 0;
        for (const std::string& l : SplitLines(run.Out)) requests += l == "Request: 0x03";
        EXPECT_EQ(requests, blocks);
    }
}

// A block the ECU refuses, half-way or at the first because it is larger than the ECU
// takes, stops the dump with the file as it was; a verifying dump finds a byte that reads
// differently the second time, which a plain dump cannot see.
TEST_F(SessionTest, RefusedOrUnstableBlocksLeaveTheFileAsItWas) {
    const struct {
        const char* Name;
        std::string Model;
        std::vector<std::string> Args;
        int Status;
        std::string Message;
    } cases[] = {
        {"refused mid-dump", FastMemoryModel(), {"dump-rom", "rom.bin", "0x0F00", "0x10FF"}, 1,
         "dump-rom: the block at 0x1000 was answered with title 0x0A; rom.bin not written"},
        {"larger than the ECU takes", FastMemoryModel(R"(, "maxBlockCount": 64)"),
         {"--block", "65", "dump-rom", "rom.bin", "0x0000", "0x00FF"}, 1,
         "dump-rom: the block at 0x0000 was answered with title 0x0A; rom.bin not written"},
        {"verify finds the unstable byte", FastMemoryModel(R"(, "faults": {"unstableAddress": "0x0123"})"),
         {"--verify", "dump-rom", "rom.bin", "0x0100", "0x01FF"}, 1,
         "dump-rom: the two reads of the block at 0x0120 differ at 0x0123: 0x22 then 0xDD; rom.bin not written"},
        {"a plain dump does not", FastMemoryModel(R"(, "faults": {"unstableAddress": "0x0123"})"),
         {"dump-rom", "rom.bin", "0x0100", "0x01FF"}, 0, ""},
        {"verify of a stable ECU", FastMemoryModel(), {"--verify", "--block", "100", "dump-rom", "rom.bin", "0x0100", "0x01FF"}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteText(Dir / "model.json", c.Model);
        WriteText(Dir / "rom.bin", "old dump");
        TRun run = RunMemory(Dir, c.Args);
        EXPECT_EQ(run.Status, c.Status) << run.Err << run.Out;
        if (c.Status != 0) {
            EXPECT_NE(run.Err.find(c.Message), std::string::npos) << run.Err;
            EXPECT_EQ(ReadFileText(Dir / "rom.bin"), "old dump");
        } else {
            EXPECT_EQ(ReadFileText(Dir / "rom.bin").size(), 256u);
        }
    }
}

// Writes go out only with --allow-write, are read back, and the EEPROM's old contents
// are kept in a file first; a refused write and a read-back that differs fail.
TEST_F(SessionTest, WritesAreReadBackAndTheOldEepromIsKept) {
    const struct {
        const char* Name;
        std::string Model;
        std::vector<std::string> Args;
        int Status;
        std::vector<std::string> Lines;  // on stdout, in order
        std::string Error;
    } cases[] = {
        {"EEPROM round trip", FastMemoryModel(), {"--allow-write", "write-eeprom", "0x20", "1", "2", "0xFE", "read-eeprom", "4", "0x20"}, 0,
         {"EEPROM 0x0020 before: 00 2A 00", "EEPROM 0x0020 written and read back: 01 02 FE",
          "EEPROM  section  : 01 02 FE 80 "}, ""},
        {"RAM round trip", FastMemoryModel(), {"--allow-write", "write-ram", "0x0100", "0x55", "read-ram", "2", "0x0100"}, 0,
         {"RAM 0x0100 before: 10", "RAM 0x0100 written and read back: 55", "RAM : 55 22 "}, ""},
        {"raw write", FastMemoryModel(), {"--allow-write", "raw", "0x02", "1", "1", "0", "0x77", "read-ram", "1", "0x0100"}, 0,
         {"Request: 0x02", "answer 0x09 acknowledge", "RAM : 77 "}, ""},
        // Data bytes are hexadecimal as in the window: 12 is 0x12, AA and BB are taken.
        {"a bare 12 is 0x12", FastMemoryModel(), {"--allow-write", "write-ram", "0x0100", "12", "read-ram", "1", "0x0100"}, 0,
         {"RAM 0x0100 before: 10", "RAM 0x0100 written and read back: 12", "RAM : 12 "}, ""},
        {"hexadecimal letters", FastMemoryModel(), {"--allow-write", "write-ram", "0x0200", "AA", "bb", "read-ram", "2", "0x0200"}, 0,
         {"RAM 0x0200 written and read back: AA BB", "RAM : AA BB "}, ""},
        {"raw title 10 is 0x10", FastMemoryModel(), {"raw", "10"}, 0, {"Request: 0x10", "answer 0xEC: 01 16 82 08"}, ""},
        {"refused", FastMemoryModel(R"(, "refusedTitles": "02")"), {"--allow-write", "write-ram", "0x0100", "0x55"}, 1,
         {"RAM 0x0100 before: 10"}, "write-ram: the ECU refused the write at RAM 0x0100"},
        {"read-back differs", FastMemoryModel(R"(, "faults": {"dropWrites": true})"),
         {"--allow-write", "write-eeprom", "0x20", "1", "2"}, 1, {"EEPROM 0x0020 before: 00 2A"},
         "write-eeprom: the read-back at EEPROM 0x0020 differs: wrote 01 02, read 00 2A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        for (const auto& entry : fs::directory_iterator(Dir))
            if (entry.path().filename().string().rfind("eeprom-", 0) == 0) fs::remove(entry.path());
        WriteText(Dir / "model.json", c.Model);
        TRun run = RunMemory(Dir, c.Args);
        EXPECT_EQ(run.Status, c.Status) << run.Err << run.Out;
        const std::vector<std::string> lines = SplitLines(run.Out);
        EXPECT_TRUE(InOrder(lines, c.Lines)) << run.Out;
        if (!c.Error.empty()) {
            EXPECT_NE(run.Err.find(c.Error), std::string::npos) << run.Err;
        }
        // The file of the old EEPROM contents is named in the output and holds them.
        std::string saved;
        for (const std::string& l : lines)
            if (l.rfind("old contents of EEPROM 0x0020 saved to ", 0) == 0) saved = l.substr(39);
        if (c.Args[1] == "write-eeprom") {
            ASSERT_FALSE(saved.empty()) << run.Out;
            EXPECT_EQ(ReadFileText(Dir / saved), c.Status == 0 ? std::string("\x00\x2A\x00", 3) : std::string("\x00\x2A", 2));
        } else {
            EXPECT_TRUE(saved.empty()) << run.Out;
        }
    }
}

// Actuators, parametric data and raw blocks show every answer; a refusal is an answer,
// not a failure of the session.
TEST_F(SessionTest, ActuatorsParametricDataAndRawBlocksShowTheirAnswers) {
    WriteText(Dir / "model.json", FastMemoryModel());
    TRun run = RunMemory(Dir, {"actuator", "3", "actuator", "9", "1", "2", "param-read", "1", "param-record", "raw", "0x10",
                               "raw", "0x07", "ident"});
    EXPECT_EQ(run.Status, 0) << run.Err << run.Out;
    EXPECT_TRUE(InOrder(SplitLines(run.Out), {"Request: 0x04", "OK", "answer 0x09 acknowledge", "Request: 0x04", "ERROR",
                                              "answer 0x0A refused", "Request: 0x10", "answer 0xEC: 01 16 82 08",
                                              "Request: 0x11", "answer 0xEB: 01", "Request: 0x10",
                                              "answer 0xEC: 01 16 82 08", "Read diagnostic faultcodes :",
                                              "answer 0xFC: 0C 23 40 35 03 03 41 12 00 01", "answer 0xFC: 21 25 58 14 07 33 02 00 00 02",
                                              "answer 0x09 acknowledge", "Read identification :"}))
        << run.Out;
}

// The ROM bytes 00 01 .. FE 03 as model text: the block at 0xF0 ends in 03.
std::string RomEndingIn03() {
    std::string rom;
    for (int i = 0; i < 256; ++i) {
        static const char* hex = "0123456789ABCDEF";
        const int v = i == 0xFF ? 0x03 : i;
        rom += std::string{hex[v >> 4], hex[v & 15], ' '};
    }
    return rom;
}

// The model's fault: byte `byte` of the ECU's block `block` sent again `times` times.
std::string RepeatFault(int block, int byte, int times) {
    return R"("faults": {"repeatBlock": )" + std::to_string(block) + R"(, "repeatByte": )" + std::to_string(byte) +
           R"(, "repeatTimes": )" + std::to_string(times) + "}";
}

// The model's timing: the ECU sends a byte again 100 ms after it when no complement came.
const std::string kResends = R"("timing": {"unansweredRepeat": 100})";

// Checks a dump of RomEndingIn03.
void ExpectRomEndingIn03(const std::string& file) {
    ASSERT_EQ(file.size(), 256u);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(static_cast<unsigned char>(file[i]), i == 0xFF ? 0x03 : i) << "offset " << i;
}

// The ECU sends a byte again where it did not take the complement. The reading is the
// one the ECU meant, or none: never a block shifted by the repeat. A dump is written only
// when the exchange after its last block shows the dialogue still in step. The ADC answer
// is the ECU's sixth block (four identification blocks and an acknowledge first), the
// ROM blocks are the sixth to the 21st.
TEST_F(SessionTest, ABytesSentAgainNeverShiftAReadingOrADump) {
    const std::string romF0 = RomEndingIn03();
    const auto repeat = RepeatFault;
    const struct {
        const char* Name;
        std::string Model;
        std::vector<std::string> Args;
        int Status;
        std::vector<std::string> Present;
        std::string Log;       // in Iso9141.log
        std::string Error;     // on stderr
        bool Written;          // rom.bin holds the ROM
    } cases[] = {
        {"ADC 12 34, the 12 again", "{\"adc\": [{\"channel\": 0, \"value\": 4660}], " + repeat(6, 3, 1) + "}",
         {"--def", kDef, "adc", "Battery voltage"}, 0, {"Read ADC channel 0x00 :", "Value : 0x1234"},
         " byte 12 repeated at offset 3 (1 of 3)", "", false},
        {"ADC 12 03, the 12 again", "{\"adc\": [{\"channel\": 0, \"value\": 4611}], " + repeat(6, 3, 1) + "}",
         {"--def", kDef, "adc", "Battery voltage"}, 1,
         {"error byte 03 may have been data: the ECU did not answer in step after it; block not taken",
          "Read ADC channel 0x00 :", "no data received", "Error in Communication"},
         " error byte 03 may have been data: the ECU did not answer in step after it; block not taken", "", false},
        {"ROM block 0x00, a data byte again", "{\"rom\": {\"cells\": [{\"address\": 0, \"bytes\": \"" + romF0 +
         "\"}]}, " + repeat(6, 7, 2) + "}", {"dump-rom", "rom.bin"}, 0, {"ROM : 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F "},
         " byte 04 repeated at offset 7 (2 of 3)", "", true},
        {"ROM block 0xF0 ending in 03, a data byte again", "{\"rom\": {\"cells\": [{\"address\": 0, \"bytes\": \"" +
         romF0 + "\"}]}, " + repeat(21, 5, 1) + "}", {"dump-rom", "rom.bin"}, 1,
         {"error byte 03 may have been data: the ECU did not answer in step after it; block not taken", "Error in Communication"},
         "", "dump-rom: the block at 0x00F0 got no valid answer; rom.bin not written", false},
        // An ECU that sends a byte again when no complement comes tells data 03 from the end.
        {"ADC 12 03, the 12 again, the 03 sent again unanswered",
         "{\"adc\": [{\"channel\": 0, \"value\": 4611}], " + kResends + ", " + repeat(6, 3, 1) + "}",
         {"--def", kDef, "adc", "Battery voltage"}, 0, {"Read ADC channel 0x00 :", "Value : 0x1203"},
         " byte 03 came again without a complement: it was data", "", false},
        {"ROM block 0xF0 ending in 03, a data byte again, the 03 sent again unanswered",
         "{\"rom\": {\"cells\": [{\"address\": 0, \"bytes\": \"" + romF0 + "\"}]}, " + kResends + ", " +
             repeat(21, 5, 1) + "}",
         {"dump-rom", "rom.bin"}, 0, {"ROM : F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE 03 "},
         " byte F2 repeated at offset 5 (1 of 3)", "", true},
        // The last block (0xE0, proven by its bytes) is shown, but not written.
        {"the exchange after the last block fails", "{\"rom\": {\"cells\": [{\"address\": 0, \"bytes\": \"" +
         romF0 + "\"}]}, " + repeat(21, 0, 4) + "}", {"dump-rom", "rom.bin", "0x0000", "0x00EF"}, 1,
         {"ROM : E0 E1 E2 E3 E4 E5 E6 E7 E8 E9 EA EB EC ED EE EF ", "Length byte 03 repeated more than 3 times", "Error in Communication"}, "",
         "dump-rom: the dialogue failed right after the last block, which may not be good; rom.bin not written", false},
        // A last block ending in a data 03 is proven only by the exchange after it: when that
        // fails, the block is taken back and nothing of it is shown.
        {"the exchange after a last block ending in 03 fails", "{\"rom\": {\"cells\": [{\"address\": 0, \"bytes\": \"" +
         romF0 + "\"}]}, " + repeat(22, 0, 4) + "}", {"dump-rom", "rom.bin"}, 1,
         {"Length byte 03 repeated more than 3 times", "Error in Communication"}, "",
         "dump-rom: the block at 0x00F0 got no valid answer; rom.bin not written", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteText(Dir / "model.json", c.Model);
        WriteText(Dir / "rom.bin", "old dump");
        std::vector<std::string> args{"--sim-model", "model.json", "--port", "sim"};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        TRun run = RunStarted(Dir, args);
        EXPECT_EQ(run.Status, c.Status) << run.Err << run.Out;
        const std::vector<std::string> lines = SplitLines(run.Out);
        EXPECT_TRUE(InOrder(lines, c.Present)) << run.Out;
        if (c.Status != 0) EXPECT_FALSE(HasLineStarting(lines, "Value : ")) << run.Out;
        if (!c.Log.empty()) EXPECT_NE(ReadFileText(Dir / "Iso9141.log").find(c.Log), std::string::npos);
        if (!c.Error.empty()) EXPECT_NE(run.Err.find(c.Error), std::string::npos) << run.Err;
        const std::string file = ReadFileText(Dir / "rom.bin");
        if (c.Written) {
            ExpectRomEndingIn03(file);
        } else {
            EXPECT_EQ(file, "old dump");
        }
    }
}

// An ECU whose bytes come as late as a repeat would: equal bytes in a row are data, the
// block end settles it (nothing comes again after a byte 03 held without a complement),
// and a byte the ECU really sent again is still found. The ADC answer is the ECU's sixth
// block: before it come the four blocks sent on waking and the answer to the acknowledge
// (03 09 09 03, where the title a chain may end with rules out a 09 sent again).
TEST_F(SessionTest, EqualBytesOfAnEcuAsSlowAsItsRepeatsAreData) {
    const std::string slow = R"("timing": {"interByteDelay": 12})";
    const struct {
        const char* Name;
        std::string Model;
        std::vector<std::string> Args;
        std::vector<std::string> Present;  // in this order
        std::string Log;                   // in Iso9141.log
        std::string Rom;                   // what rom.bin holds when asked for, as hex
    } cases[] = {
        {"identification 30 30 30 31", "{" + slow + "}", {"ident"},
         {"Read identification :", "ID : ORX0520001 , 1000250XRO", "OK, no response received"},
         " the ECU answered in step: the block before is taken", ""},
        {"a run of FF in blocks of 252, read twice",
         "{" + slow + R"(, "rom": {"fill": "0xFF", "cells": [{"address": 0, "bytes": "30 30 30 31"}]}})",
         {"--block", "252", "--verify", "dump-rom", "rom.bin", "0x0000", "0x00FF"},
         {"OK, no response received"}, " the ECU answered in step: the block before is taken",
         "30303031" + std::string(252 * 2, 'F')},
        {"data bytes 03 03 before the block end",
         "{" + slow + R"(, "ram": {"cells": [{"address": "0x0080", "bytes": "11 03 03"}]}})",
         {"read-ram", "3", "0x80"}, {"RAM : 11 03 03 ", "OK, no response received"},
         " the ECU answered in step: the block before is taken", ""},
        {"ADC 12 03, the 12 sent again, the 03 sent again unanswered",
         R"({"timing": {"interByteDelay": 12, "unansweredRepeat": 100}, "adc": [{"channel": 0, "value": 4611}], )" +
             RepeatFault(6, 3, 1) + "}",
         {"--def", kDef, "adc", "Battery voltage"}, {"Read ADC channel 0x00 :", "Value : 0x1203"},
         " byte 12 repeated at offset 3 (1 of 3)", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteText(Dir / "model.json", c.Model);
        std::vector<std::string> args{"--sim-model", "model.json", "--port", "sim"};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        TRun run = RunStarted(Dir, args);
        EXPECT_EQ(run.Status, 0) << run.Err << run.Out;
        const std::vector<std::string> lines = SplitLines(run.Out);
        EXPECT_TRUE(InOrder(lines, c.Present)) << run.Out;
        EXPECT_FALSE(HasLine(lines, "Error in Communication")) << run.Out;
        EXPECT_NE(ReadFileText(Dir / "Iso9141.log").find(c.Log), std::string::npos);
        if (!c.Rom.empty()) {
            static const char* digits = "0123456789ABCDEF";
            std::string hex;
            for (unsigned char b : ReadFileText(Dir / "rom.bin")) hex += std::string{digits[b >> 4], digits[b & 15]};
            EXPECT_EQ(hex, c.Rom);
        }
    }
}

// The stop at the end of the commands does not wait out a complement pause of 99999 ms.
TEST_F(SessionTest, TheStopDoesNotWaitOutALongComplementPause) {
    const auto start = std::chrono::steady_clock::now();
    TRun run = RunStarted(Dir, {"--port", "sim", "--cpl-pause", "99999", "idle", "1"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_EQ(run.Status, 0) << run.Err << run.Out;
    EXPECT_TRUE(InOrder(SplitLines(run.Out), {"KeyBytes, count : 5", "Stop connection to ECU :",
                                              "OK, no response received", "COM Port closed"}))
        << run.Out;
}

// Every path on which an exchange fails ends the session with status 1, whichever command
// or wait it came under, the stop at the end included; and an ECU that needs a pause is
// not made to fail by the stop (it holds the pause the session learned).
TEST_F(SessionTest, AFailedExchangeFailsTheSessionOnEveryPath) {
    // The ECU falls silent in the middle of its identification after the wake-up.
    const std::string identBreaks = R"({"faults": {"stopAfterChainBlocks": 2}})";
    // The ECU leaves the fifth block it receives (the first keep-alive after the four
    // acknowledges of the identification) without a complement.
    const std::string keepAliveBreaks =
        R"({"faults": {"complement": "missing", "complementBlock": 5, "complementByte": 1}})";
    // Two reads of one entry are blocks 5 and 6; block 7 is the read still on its way
    // when the count is reached, or the stop block.
    const std::string seventhBreaks =
        R"({"faults": {"complement": "missing", "complementBlock": 7, "complementByte": 1}})";
    const std::string slow = R"({"timing": {"leastComplementTime": 25}})";
    const std::vector<std::string> battery{"adc", "Battery voltage"};
    auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const struct {
        const char* Name;
        std::string Model;
        std::vector<std::string> Args;
        int Status;
    } cases[] = {
        {"identification breaks, idle: under the stop", identBreaks, {"idle", "1"}, 1},
        {"identification breaks, ident", identBreaks, {"ident"}, 1},
        {"identification breaks, dump", identBreaks, {"dump-rom", "rom.bin", "0x0000", "0x001F"}, 1},
        {"identification breaks, watch --count", identBreaks, with({"watch", "--count", "2", "--no-reconnect"}, battery), 1},
        {"identification breaks, watch --duration, reconnecting", identBreaks,
         with({"watch", "--duration", "1.5"}, battery), 1},
        {"keep-alive breaks, idle", keepAliveBreaks, {"idle", "1500"}, 1},
        {"the seventh block breaks, watch --count", seventhBreaks, with({"watch", "--count", "2"}, battery), 1},
        {"the seventh block breaks, watch --interval", seventhBreaks,
         with({"watch", "--interval", "300", "--count", "2"}, battery), 1},
        {"slow ECU, idle", slow, {"idle", "1"}, 0},
        {"slow ECU, dump", slow, {"dump-rom", "rom.bin", "0x0000", "0x001F"}, 0},
        {"slow ECU, watch --count", slow, with({"watch", "--count", "3"}, battery), 0},
        {"slow ECU, watch --duration", slow, with({"watch", "--duration", "1.5"}, battery), 0},
        {"slow ECU, watch --interval", slow, with({"watch", "--interval", "300", "--count", "2"}, battery), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteText(Dir / "model.json", c.Model);
        std::vector<std::string> args{"--sim-model", "model.json", "--port", "sim", "--def", kDef};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        const TRun run = RunStarted(Dir, args);
        EXPECT_EQ(run.Status, c.Status) << run.Err << run.Out;
        const std::vector<std::string> lines = SplitLines(run.Out + run.Err);
        EXPECT_TRUE(InOrder(lines, {"COM Port opened", "COM Port closed"})) << run.Out;
        if (c.Status == 0) {
            EXPECT_TRUE(InOrder(lines, {"Stop connection to ECU :", "OK, no response received"})) << run.Out << run.Err;
            EXPECT_FALSE(HasLine(lines, "Error in Communication")) << run.Out << run.Err;
            for (const std::string& l : lines) EXPECT_EQ(l.find("complements need more than"), std::string::npos) << l;
        } else {
            EXPECT_TRUE(HasLine(lines, "Error in Communication") ||
                        HasLine(lines, "ERROR, end of communication not confirmed"))
                << run.Out << run.Err;
        }
    }
    // A watch that lost the ECU and woke it again ran to its end: that loss is its own to
    // report, not a failed session. The tenth block is the sixth cycle's read, which after
    // the wake-up again is the fifth block: the count is reached long before a tenth.
    WriteText(Dir / "model.json", R"({"faults": {"complement": "missing", "complementBlock": 10, "complementByte": 1}})");
    const TRun run = RunStarted(Dir, with({"--sim-model", "model.json", "--port", "sim", "--def", kDef, "watch",
                                           "--interval", "300", "--count", "6"},
                                          battery));
    EXPECT_EQ(run.Status, 0) << run.Err << run.Out;
    const std::vector<std::string> lines = SplitLines(run.Out + run.Err);
    EXPECT_TRUE(InOrder(lines, {"Error in Communication", "Live data: reconnected after 1 attempts (1 reconnects)",
                                "Stop connection to ECU :", "OK, no response received"}))
        << run.Out << run.Err;
}

// The example of a slow ECU woken for a moment: its identification is read to the end
// under the stop, with the pause it needs.
TEST_F(SessionTest, AShortIdleShowsTheWholeIdentificationOfASlowEcu) {
    const std::string model = std::string(ORLAVEX_SOURCE_DIR) + "/examples/real-ecu-model.json";
    const TRun run = RunStarted(Dir, {"--sim-model", model, "--port", "sim", "idle", "1"});
    EXPECT_EQ(run.Status, 0) << run.Err << run.Out;
    const std::vector<std::string> lines = SplitLines(run.Out);
    EXPECT_TRUE(InOrder(lines, {"Complement pause raised to 10 ms", "ID after 5baud init: ",
                                "ID : ORX4410017 , 7100144XRO", "ID : SW 2.0 EXAMPLE , ELPMAXE 0.2 WS",
                                "Stop connection to ECU :", "OK, no response received", "COM Port closed"}))
        << run.Out;
    EXPECT_FALSE(HasLine(lines, "Error in Communication")) << run.Out;
}

// watch: the CSV on stdout with the memo on stderr, a lost ECU without reconnect, and
// Ctrl-C, each leaving every cycle it finished in the CSV.
TEST_F(SessionTest, WatchWritesOneCsvLinePerCycleUntilItsEnd) {
    const std::vector<std::string> watch = {"--port", "sim", "--def", kDef, "watch"};
    auto args = [&](std::vector<std::string> more) {
        std::vector<std::string> a = watch;
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };
    const std::string header = "time_s,Engine speed [rpm],Battery voltage [V],Gear: Gear,Gear: Lamps,date_time";
    auto checkCsv = [&](const std::string& text, size_t lines) {
        const std::vector<std::string> l = SplitLines(text);
        ASSERT_EQ(l.size(), lines + 1) << text;
        EXPECT_EQ(l[0], header + "\r");
        for (size_t i = 1; i < l.size(); ++i) {
            EXPECT_EQ(std::count(l[i].begin(), l[i].end(), ','), 5) << l[i];
            EXPECT_NE(l[i].find(",neutral,lamp on,"), std::string::npos) << l[i];
            // The battery at its scaling's two decimals, then the line's date and time.
            std::vector<std::string> f(1);
            for (char c : l[i]) {
                if (c == ',') f.emplace_back();
                else f.back().push_back(c);
            }
            ASSERT_EQ(f.size(), 6u) << l[i];
            const size_t dot = f[2].find('.');
            EXPECT_LE(dot == std::string::npos ? 0 : f[2].size() - dot - 1, 2u) << l[i];
            EXPECT_EQ(f[5].size(), std::string("2024-05-01 14:03:07.250\r").size()) << l[i];
        }
    };

    // To stdout, three cycles; the memo goes to stderr.
    TRun run = RunCli(Dir, args({"--count", "3", "ram", "Engine speed", "adc", "Battery voltage", "ram", "Gear"}));
    ASSERT_EQ(run.Status, 0) << run.Err;
    checkCsv(run.Out, 3);
    const std::vector<std::string> err = SplitLines(run.Err);
    EXPECT_TRUE(InOrder(err, {"Live data started: 4 values, interval 0 ms, recording to stdout; "
                              "Iso9141.log rotates at 16 MiB, 10 kept",
                              "Live data stopped: 3 cycles, 3 lines in stdout", "COM Port closed"}))
        << run.Err;
    EXPECT_FALSE(HasLineStarting(err, "Read RAM")) << run.Err;

    // The ECU drops out after some cycles: the session fails, the file keeps its cycles.
    WriteText(Dir / "model.json", R"({"faults": {"complement": "missing", "complementBlock": 30, "complementByte": 1}})");
    run = RunStarted(Dir, {"--sim-model", "model.json", "--port", "sim", "--def", kDef, "watch", "--no-reconnect",
                           "--csv", "lost.csv", "ram", "Engine speed", "adc", "Battery voltage", "ram", "Gear"});
    EXPECT_EQ(run.Status, 1) << run.Out;
    const std::vector<std::string> out = SplitLines(run.Out);
    EXPECT_TRUE(HasLineStarting(out, "Live data ended: communication lost after ")) << run.Out;
    const std::string lost = ReadFileText(Dir / "lost.csv");
    const size_t lines = SplitLines(lost).size();
    ASSERT_GE(lines, 3u) << lost;
    // The last line marks where the values stopped: its time, empty value fields, its date.
    const std::string last = SplitLines(lost).back();
    const std::string fields = last.substr(last.find(','));
    EXPECT_EQ(fields.substr(0, 5), ",,,,,") << lost;
    EXPECT_GT(fields.size(), 6u) << lost;
    checkCsv(lost.substr(0, lost.size() - last.size() - 1), lines - 2);

    // Ctrl-C: status 130, the file whole.
    run = RunStarted(Dir, args({"--csv", "drive.csv", "ram", "Engine speed", "adc", "Battery voltage", "ram", "Gear"}),
                     [&](pid_t pid, const fs::path&) {
                         auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                         while (SplitLines(ReadFileText(Dir / "drive.csv")).size() < 3 &&
                                std::chrono::steady_clock::now() < deadline)
                             std::this_thread::sleep_for(std::chrono::milliseconds(50));
                         ::kill(pid, SIGINT);
                     });
    EXPECT_EQ(run.Status, 130) << run.Err;
    const std::string drive = ReadFileText(Dir / "drive.csv");
    ASSERT_GE(SplitLines(drive).size(), 3u);
    checkCsv(drive, SplitLines(drive).size() - 1);
    EXPECT_TRUE(InOrder(SplitLines(run.Out), {"Live data stopped: " + std::to_string(SplitLines(drive).size() - 1) +
                                                  " cycles, " + std::to_string(SplitLines(drive).size() - 1) +
                                                  " lines in drive.csv",
                                              "Stop connection to ECU :", "COM Port closed"}))
        << run.Out;
}

TEST_F(SessionTest, InterruptStopsTheCommunicationAndClosesThePort) {
    auto start = std::chrono::steady_clock::now();
    TRun run = RunStarted(Dir, {"--port", "sim", "idle", "60000"}, [](pid_t pid, const fs::path& out) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            const std::string text = ReadFileText(out);
            if (text.find("KeyBytes, count") != std::string::npos || text.find("Init not OK") != std::string::npos ||
                std::chrono::steady_clock::now() > deadline) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::kill(pid, SIGINT);
    });
    EXPECT_EQ(run.Status, 130) << run.Err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(90));
    EXPECT_TRUE(InOrder(SplitLines(run.Out), {"KeyBytes, count : 5", "Stop connection to ECU :",
                                              "OK, no response received", "COM Port closed"}))
        << run.Out;
    EXPECT_NE(run.Err.find("interrupted"), std::string::npos) << run.Err;
}

// orlavex-ecusim with a model file (or other arguments, such as --replay LOG), on a
// pseudo-terminal whose slave path is Path (empty when the program did not start); ended
// when this goes.
class TEcusim {
public:
    explicit TEcusim(const fs::path& model, const fs::path& errFile)
        : TEcusim(std::vector<std::string>{"--model", model.string()}, errFile) {}
    TEcusim(const std::vector<std::string>& args, const fs::path& errFile) {
        int out[2];
        if (::pipe(out) != 0) return;
        Pid = ::fork();
        if (Pid == 0) {
            int e = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (e >= 0) ::dup2(e, 2);
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            std::vector<char*> argv{const_cast<char*>(kEcusim.c_str())};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(kEcusim.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        char c = 0;
        pollfd p{out[0], POLLIN, 0};
        while (Pid > 0 && ::poll(&p, 1, 10000) > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') Path += c;
        ::close(out[0]);
    }
    ~TEcusim() {
        if (Pid <= 0) return;
        ::kill(Pid, SIGTERM);
        ::waitpid(Pid, nullptr, 0);
    }
    TEcusim(const TEcusim&) = delete;
    TEcusim& operator=(const TEcusim&) = delete;
    std::string Path;

private:
    pid_t Pid = -1;
};

}  // namespace

// The example model of a slow ECU: it repeats its first length byte, takes no complement
// sooner than 3 ms and refuses the first request.
TEST_F(SessionTest, TheSlowEcuExampleWorksWithTheAutomaticPauseAndAPresetOne) {
    const std::string model = std::string(ORLAVEX_SOURCE_DIR) + "/examples/real-ecu-model.json";
    const std::string presetDef = (Dir / "preset.def").string();
    WriteText(presetDef, "#cplpause,5\n");
    const struct {
        const char* Name;
        std::vector<std::string> Args;
        int Status;
        std::vector<std::string> Present, Absent;
    } cases[] = {
        {"auto", {}, 0,
         {"Complement pause raised to 10 ms", "Read identification :", "Read identification :", "COM Port closed"},
         {"Error in Communication", "Complement pause raised to 20 ms"}},
        {"preset", {"--def", presetDef}, 0,
         {"Read identification :", "Read identification :", "COM Port closed"},
         {"Error in Communication", "Complement pause raised to 10 ms"}},
        // The ECU's own repeat and three for complements too early, then it gives up.
        {"fixed at 0 beats the preset, and the ECU gives up", {"--def", presetDef, "--cpl-pause", "0"}, 1,
         {"The ECU repeats bytes: its complements come too early; raise Cpl pause above 0 ms or set it to auto",
          "the ECU repeated bytes and then stopped answering: complements need more than 0 ms; set Cpl pause",
          "Error in Communication", "COM Port closed"},
         {"Complement pause raised to 10 ms"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> args = {"--port", "sim", "--sim-model", model};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        args.insert(args.end(), {"ident", "ident"});
        TRun run = RunStarted(Dir, args);
        EXPECT_EQ(run.Status, c.Status) << run.Err;
        std::vector<std::string> lines = SplitLines(run.Out);
        EXPECT_TRUE(InOrder(lines, c.Present)) << run.Out;
        for (const std::string& absent : c.Absent) EXPECT_FALSE(HasLine(lines, absent)) << absent;
    }
}

// The ECU's repeats through the serial path: orlavex-cli on the slave of a pseudo-terminal
// with orlavex-ecusim on its master. The ADC answer is the ECU's sixth block, whose counter
// is 0B; the ROM blocks are the sixth to the 21st.
TEST_F(SessionTest, RepeatsOfAnEcuOnAPseudoTerminal) {
    const std::string rom = R"("rom": {"cells": [{"address": 0, "bytes": ")" + RomEndingIn03() + R"("}]})";
    enum class TRom { NotAsked, Written, Untouched };
    const struct {
        const char* Name;
        std::string Model;
        std::vector<std::string> Args;
        int Status;
        std::vector<std::string> Present;  // in this order
        std::string Log;                   // in Iso9141.log
        std::string Error;                 // on stderr
        TRom Rom;
    } cases[] = {
        {"ADC 12 34, the 12 again", R"({"adc": [{"channel": 0, "value": 4660}], )" + RepeatFault(6, 3, 1) + "}",
         {"--def", kDef, "adc", "Battery voltage"}, 0, {"Read ADC channel 0x00 :", "Value : 0x1234"},
         " byte 12 repeated at offset 3 (1 of 3)", "", TRom::NotAsked},
        {"ADC 12 03, the 12 again", R"({"adc": [{"channel": 0, "value": 4611}], )" + RepeatFault(6, 3, 1) + "}",
         {"--def", kDef, "adc", "Battery voltage"}, 1,
         {"error byte 03 may have been data: the ECU did not answer in step after it; block not taken",
          "Read ADC channel 0x00 :", "no data received", "Error in Communication"},
         "", "", TRom::NotAsked},
        {"ADC 12 03, the 12 again, the 03 sent again unanswered",
         R"({"adc": [{"channel": 0, "value": 4611}], )" + kResends + ", " + RepeatFault(6, 3, 1) + "}",
         {"--def", kDef, "adc", "Battery voltage"}, 0, {"Read ADC channel 0x00 :", "Value : 0x1203"},
         " byte 03 came again without a complement: it was data", "", TRom::NotAsked},
        // Bytes as late as repeats: 30 30 30 31 in the identification are data, and the
        // next answer confirms the block end after them.
        {"slow ECU, identification 30 30 30 31", R"({"timing": {"interByteDelay": 12}})", {"ident"}, 0,
         {"Read identification :", "ID : ORX0520001 , 1000250XRO", "OK, no response received"},
         " the ECU answered in step: the block before is taken", "", TRom::NotAsked},
        // RAM read of 8 bytes: the length byte 0B, sent again, equals the counter due.
        {"length byte again, equal to the counter due",
         R"({"ram": {"cells": [{"address": "0x0080", "bytes": "11 22 33 44 55 66 77 88"}]}, )" + RepeatFault(6, 0, 1) +
             "}",
         {"read-ram", "8", "0x80"}, 0, {"Read RAM : 08 00 80 ", "RAM : 11 22 33 44 55 66 77 88 "},
         " byte 0B repeated at offset 0 (1 of 3)", "", TRom::NotAsked},
        {"ROM block 0x00, a data byte twice again", "{" + rom + ", " + RepeatFault(6, 7, 2) + "}",
         {"dump-rom", "rom.bin"}, 0, {"ROM : 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F "},
         " byte 04 repeated at offset 7 (2 of 3)", "", TRom::Written},
        {"ROM block 0xF0 ending in 03, a data byte again", "{" + rom + ", " + RepeatFault(21, 5, 1) + "}",
         {"dump-rom", "rom.bin"}, 1,
         {"error byte 03 may have been data: the ECU did not answer in step after it; block not taken",
          "Error in Communication"},
         "", "rom.bin not written", TRom::Untouched},
        // The automatic pause climbs 10, 20, 30 ms within the ECU's three repeats.
        {"ECU taking complements after 25 ms", R"({"timing": {"leastComplementTime": 25}})",
         {"read-ram", "2", "0x40"}, 0,
         {"Complement pause raised to 10 ms", "Complement pause raised to 20 ms", "Complement pause raised to 30 ms",
          "Read RAM : 02 00 40 ", "OK, no response received"},
         " complement pause raised to 30 ms", "", TRom::NotAsked},
        {"first read refused", "{" + rom + R"(, "refuseFirstRequest": true})", {"dump-rom", "rom.bin"}, 0,
         {"ROM : 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F ", "OK, no response received"}, "", "",
         TRom::Written},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteText(Dir / "model.json", c.Model);
        WriteText(Dir / "rom.bin", "old dump");
        TEcusim ecu(Dir / "model.json", Dir / "ecusim.txt");
        ASSERT_FALSE(ecu.Path.empty()) << ReadFileText(Dir / "ecusim.txt");
        std::vector<std::string> args{"--port", ecu.Path};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        TRun run = RunStarted(Dir, args);
        EXPECT_EQ(run.Status, c.Status) << run.Err << run.Out;
        const std::vector<std::string> lines = SplitLines(run.Out);
        EXPECT_TRUE(InOrder(lines, c.Present)) << run.Out;
        if (c.Status != 0) EXPECT_FALSE(HasLineStarting(lines, "Value : ")) << run.Out;
        if (c.Status == 0) EXPECT_FALSE(HasLine(lines, "Error in Communication")) << run.Out;
        if (!c.Log.empty()) EXPECT_NE(ReadFileText(Dir / "Iso9141.log").find(c.Log), std::string::npos);
        if (!c.Error.empty()) EXPECT_NE(run.Err.find(c.Error), std::string::npos) << run.Err;
        if (c.Rom == TRom::Written) ExpectRomEndingIn03(ReadFileText(Dir / "rom.bin"));
        if (c.Rom == TRom::Untouched) EXPECT_EQ(ReadFileText(Dir / "rom.bin"), "old dump");
    }
}

// report: the fault codes and the named values read once, written as text or PDF by the
// file's name; a name of another kind or a failed session writes nothing.
TEST_F(SessionTest, ReportWritesTheSessionsFindingsAsTextOrPdf) {
    TRun text = RunStarted(Dir, {"--port", "sim", "--def", kDef, "report", "r.txt", "adc", "Oil temperature"});
    EXPECT_EQ(text.Status, 0) << text.Err;
    EXPECT_TRUE(InOrder(SplitLines(text.Out), {"Read diagnostic faultcodes :", "Report written to r.txt", "COM Port closed"}))
        << text.Out;
    const std::vector<std::string> lines = FileLines((Dir / "r.txt").string());
    for (const std::string& line :
         {std::string("Port:            sim"), std::string("Block 1: ORX0520001"),
          std::string("0x03 (3)   Coolant sensor fault  2      0x01 Open circuit                  1        0x12         "
                      "0x00         State : 41"),
          std::string("4 fault codes stored."), std::string("Oil temperature  80       \xC2\xB0" "C")})
        EXPECT_TRUE(HasLine(lines, line)) << line << "\n" << ReadFileText((Dir / "r.txt").string());

    TRun pdf = RunStarted(Dir, {"--port", "sim", "report", "r.pdf"});
    EXPECT_EQ(pdf.Status, 0) << pdf.Err;
    const std::string info = [&] {
        std::string out;
        if (std::FILE* p = ::popen(("pdfinfo '" + (Dir / "r.pdf").string() + "' 2>&1").c_str(), "r")) {
            char buf[1024];
            for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
            ::pclose(p);
        }
        return out;
    }();
    const size_t pages = info.find("Pages:");
    ASSERT_NE(pages, std::string::npos) << info;
    EXPECT_EQ(std::stoi(info.substr(pages + 6)), 1) << info;

    // Refused before the port opens: a name of another kind, words after the file, no file.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--port", "sim", "report", "r.doc"}, {"--port", "sim", "report", "r.txt", "faults"},
             {"--port", "sim", "report"}, {"--port", "sim", "report", "r.txt", "adc", "Oil temperature"}}) {
        TRun bad = RunCli(Dir, args);
        EXPECT_EQ(bad.Status, 2) << bad.Err;
        EXPECT_EQ(bad.Out.find("COM Port opened"), std::string::npos) << bad.Out;
    }
    // No ECU at the address: no report.
    fs::remove(Dir / "r.txt");
    TRun none = RunCli(Dir, {"--port", "sim", "--ecu", "0x12", "--sync-timeout", "300", "report", "r.txt"});
    EXPECT_EQ(none.Status, 1) << none.Err;
    EXPECT_FALSE(fs::exists(Dir / "r.txt"));
}

// The adapter pulled out while watching (orlavex-ecusim ends; a link stands for its
// /dev/serial/by-id name): with reconnect on, the watch waits, reopens it when it is back
// and goes on in the same CSV, one line with empty fields marking the outage; never back
// in time, or without reconnect, it is a port error.
TEST_F(SessionTest, AWatchWaitsForAnUnpluggedAdapter) {
    const fs::path model = fs::path(ORLAVEX_SOURCE_DIR) / "examples/ecu-model.json";
    const fs::path link = Dir / "adapter";
    const struct {
        const char* Name;
        bool PlugAgain;
        std::vector<std::string> Extra;
        int Status;
        std::vector<std::string> Present;  // line beginnings
        std::string Error;                 // on stderr
    } cases[] = {
        {"plugged in again", true, {}, 0,
         {"Live data: " + link.string() + " is back; waking the ECU", "Live data: reconnected after "}, ""},
        {"never back", false, {}, 2, {}, link.string() + ": the device is gone and did not come back"},
        {"no reconnect", false, {"--no-reconnect"}, 2, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto ecu = std::make_unique<TEcusim>(model, Dir / "ecusim.txt");
        ASSERT_FALSE(ecu->Path.empty()) << ReadFileText(Dir / "ecusim.txt");
        fs::remove(link);
        fs::create_symlink(ecu->Path, link);
        std::vector<std::string> args{"--port", link.string(), "--def", kDef, "watch", "--duration", "12", "--csv", "live.csv"};
        args.insert(args.end(), c.Extra.begin(), c.Extra.end());
        args.insert(args.end(), {"adc", "Battery voltage"});
        TRun run = RunCli(Dir, args, [&](pid_t, const fs::path&) {
            std::this_thread::sleep_for(std::chrono::seconds(4));
            ecu.reset();  // pulled out; udev takes the stable name with it
            fs::remove(link);
            std::this_thread::sleep_for(std::chrono::seconds(2));
            if (!c.PlugAgain) return;
            ecu = std::make_unique<TEcusim>(model, Dir / "ecusim.txt");
            fs::remove(link);
            fs::create_symlink(ecu->Path, link);
        });
        EXPECT_EQ(run.Status, c.Status) << run.Err << run.Out;
        const std::vector<std::string> lines = SplitLines(run.Out);
        EXPECT_EQ(HasLineStarting(lines, "Live data: " + link.string() + " is gone after"), c.Extra.empty()) << run.Out;
        for (const std::string& p : c.Present) EXPECT_TRUE(HasLineStarting(lines, p)) << p << "\n" << run.Out;
        if (!c.Error.empty()) EXPECT_NE(run.Err.find(c.Error), std::string::npos) << run.Err;
        // One line marks the outage, with its time, an empty value field and its date.
        const std::vector<std::string> csv = SplitLines(ReadFileText(Dir / "live.csv"));
        size_t gaps = 0, gapAt = 0;
        for (size_t i = 1; i < csv.size(); ++i) {
            const size_t comma = csv[i].find(',');
            if (comma != std::string::npos && csv[i].compare(comma, 2, ",,") == 0) {
                ++gaps;
                gapAt = i;
            }
        }
        EXPECT_EQ(gaps, 1u) << ReadFileText(Dir / "live.csv");
        EXPECT_GT(gapAt, 1u);
        if (c.PlugAgain) EXPECT_LT(gapAt + 3, csv.size()) << "lines go on after the outage";
    }
}

// A session's log read back as the tester read the line: explained without a fault mark
// and without a value the tester did not take, made a model, and replayed by
// orlavex-ecusim on a pseudo-terminal, where the same session shows the same
// identification and values.
TEST_F(SessionTest, ASessionsLogExplainedAndReplayedOnAPseudoTerminalGivesTheSameSession) {
    const struct {
        const char* Name;
        std::string Model;
        std::vector<std::string> Args;
        std::string Shown;  // in the explanation
    } cases[] = {
        {"the slow ECU example", ReadFileText(std::string(ORLAVEX_SOURCE_DIR) + "/examples/real-ecu-model.json"),
         {"ident"}, "ID : ORX4410017 , 7100144XRO"},
        {"ADC 12 03, the 12 again, the 03 sent again unanswered",
         R"({"adc": [{"channel": 0, "value": 4611}], )" + kResends + ", " + RepeatFault(6, 3, 1) + "}",
         {"--def", kDef, "adc", "Battery voltage"}, "Value : 0x1203"},
    };
    auto values = [](const std::string& out) {
        std::vector<std::string> v;
        for (const std::string& l : SplitLines(out))
            if (l.rfind("ID : ", 0) == 0 || l.rfind("Value : ", 0) == 0 || l.rfind("grid\t", 0) == 0) v.push_back(l);
        return v;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteText(Dir / "model.json", c.Model);
        std::vector<std::string> args{"--port", "sim", "--sim-model", (Dir / "model.json").string()};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        const TRun live = RunStarted(Dir, args);
        ASSERT_EQ(0, live.Status) << live.Err << live.Out;
        fs::copy_file(Dir / "Iso9141.log", Dir / "session.log", fs::copy_options::overwrite_existing);

        const TRun explained = RunCli(Dir, {"explain-log", "--def", kDef, "session.log"});
        EXPECT_EQ(0, explained.Status) << explained.Err;
        EXPECT_EQ(std::string::npos, explained.Out.find("! line")) << explained.Out;
        EXPECT_NE(std::string::npos, explained.Out.find(c.Shown)) << explained.Out;
        const TRun model = RunCli(Dir, {"capture-to-model", "session.log"});
        EXPECT_EQ(0, model.Status);
        EXPECT_EQ("", model.Err);

        TEcusim ecu({"--replay", (Dir / "session.log").string()}, Dir / "ecusim.txt");
        ASSERT_FALSE(ecu.Path.empty()) << ReadFileText(Dir / "ecusim.txt");
        std::vector<std::string> again{"--port", ecu.Path};
        again.insert(again.end(), c.Args.begin(), c.Args.end());
        const TRun replayed = RunStarted(Dir, again);
        EXPECT_EQ(0, replayed.Status) << replayed.Err << replayed.Out;
        EXPECT_FALSE(values(live.Out).empty()) << live.Out;
        EXPECT_EQ(values(live.Out), values(replayed.Out)) << replayed.Out;
    }
}
