#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "tests/support/FileSupport.h"
#include "tests/support/SampleDefinitions.h"

namespace {

using Args = std::vector<std::string>;

struct Outcome {
    int status;
    std::string out, err;
};

const char* const SampleFile =
    ORLAVEX_SAMPLE_DEFINITIONS
    "iat,1,0x44,\"Intake air\",1,T,9,0x01,0x90,0x00,0x90,0x05,0x08,0x30,0xA0,0x17;\n"
    "odd,3,0,Twice,1,A,1,0x01;\n"
    "adc,8,1,Twice,1,A,1,0x11;\n"
    "ram,1,1,Twice,1,A,1,0x01;\n"
    "t,1,2,\"Temp \xB0" "C\",1,A,1,0x01;\n"
    "bad,1,3,\"Bad formula\",1,A,2,0x01,\"#formula,pi*x\";\n"
    "log,1,0x60,\"Fault memory\",\"#list,0,2\",2,Code,1,0x51,Count,1,0x01;\n"
    "dtc,7,12,\"Fault 12\",1,State,1,0x51;\n";

class OfflineCommands : public ::testing::Test {
protected:
    void SetUp() override {
        Sample = Write("sample.def", SampleFile);
    }
    std::string Write(const std::string& name, const std::string& content) { return Scratch.Write(name, content); }
    Outcome Run(const Args& args) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        int status = RunCli(args);
        Outcome o{status, ::testing::internal::GetCapturedStdout(), ::testing::internal::GetCapturedStderr()};
        return o;
    }

    TScratchFolder Scratch{"orlavex_cli"};
    const std::string Dir = Scratch.Path();
    std::string Sample;
};

TEST_F(OfflineCommands, LoadDefPrintsTheMemoLines) {
    const Outcome o = Run({"load-def", Sample});
    EXPECT_EQ(o.status, 1);  // the sample has two bad entries
    EXPECT_EQ(o.err, "2 bad entries in " + Sample + "\n");
    EXPECT_EQ(o.out,
              "File read: " + Sample +
                  "\nlist: gears, id: 0000\nlist: gears, id: 0001\nlist: lamps, id: 0001\nlist: lamps, id: 0002\n"
                  "RAM_71 : Engine speed\nRAM_71 : Gear\nRAM_71 : Intake air\nNot recognized : Twice\n" +
                  Sample + ":12: entry \"Twice\": kind 3 is not 0, 1, 7 or 8; entry not kept\n"
                  "ADC_71 : Twice\nRAM_71 : Twice\nRAM_71 : Temp \xC2\xB0" "C\n" +
                  Sample + ":16: entry \"Bad formula\": row \"A\": formula 'pi*x': 'pi' is not a valid floating point "
                  "value; entry skipped\n"
                  "RAM_71 : Fault memory\nDTC5b_71 : Fault 12\n");
}

// Bad entries and lines: named where they are, the rest loaded, counted at the end, status 1;
// a clean file prints only the load's own lines and ends with status 0.
TEST_F(OfflineCommands, LoadDefCountsBadEntries) {
    const std::string faulty = Write("faulty.def", "#list,a,1,x\nr,1,1,Kept,1,A,1,0x01;\n#list,b\nr,1,2,Also,1,A,1,0x01;\n");
    const std::string joined =
        Write("joined.def", "r,1,0x4G,First,1,A,1,0x01;\ng,1,2,Gear,1,\nA,1,0x33\ngear,1,3,Next,1,A,1,0x01;\n"
                            "r,1,4,Last,1,A,1,0x01;\n");
    const std::string clean = Write("clean.def", "r,1,1,Only,1,A,1,0x01;\n");
    const struct {
        Args args;
        int status;
        std::string out, err;
    } cases[] = {
        {{"load-def", faulty}, 1,
         "File read: " + faulty + "\nlist: a, id: 0001\nRAM_71 : Kept\n" + faulty +
             ":3: #list: List index out of bounds (2); line skipped\nRAM_71 : Also\n",
         "1 bad entry in " + faulty + "\n"},
        {{"load-def", joined}, 1,
         "File read: " + joined + "\n" + joined + ":1: entry \"First\": '0x4G' is not a valid integer value; entry skipped\n" +
             joined + ":2-4: entry \"Gear\": '0x33gear' is not a valid integer value; entry skipped\nRAM_71 : Last\n",
         "2 bad entries in " + joined + "\n"},
        {{"load-def", clean}, 0, "File read: " + clean + "\nRAM_71 : Only\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const Outcome o = Run(c.args);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, c.err);
    }
}

TEST_F(OfflineCommands, LoadDefFailures) {
    const std::string missing = Dir + "/missing.def";
    const struct {
        Args args;
        std::string out, err;
    } cases[] = {
        {{"load-def", missing}, "", "Cannot open file " + missing + "\n"},
        {{"load-def", Sample, "extra"}, "", "usage: orlavex-cli load-def [FILE]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const Outcome o = Run(c.args);
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, c.err);
    }
}

TEST_F(OfflineCommands, DecodePrintsOneLinePerRow) {
    const struct {
        Args args;
        std::string out;
    } cases[] = {
        {{"decode", "--def", Sample, "Gear", "01", "03"}, "Gear\tfirst gear\t\nLamps\tlamp on, lamp blinking\t\n"},
        {{"decode", "--def", Sample, "Engine speed", "64"}, "Speed\t4000\trpm\n"},
        {{"decode", "--def=" + Sample, "Engine speed", "64"}, "Speed\t4000\trpm\n"},
        {{"decode", "Engine speed", "--def", Sample, "64"}, "Speed\t4000\trpm\n"},
        {{"decode", "--def", Sample, "Intake air", "c8"}, "T\t52\t\xC2\xB0" "C\n"},  // UTF-8 degree sign
        {{"decode", "--def", Sample, "Twice", "F0"}, "A\t-16\t\n"},  // first filed: the ADC entry
        {{"decode", "--def", Sample, "Temp \xC2\xB0" "C", "07"}, "A\t7\t\n"},
        {{"decode", "--def", Sample, "Temp \xB0" "C", "07"}, "A\t7\t\n"},
        {{"decode", "--def", Sample, "Fault 12", "0A"}, "State\tA\t\n"},
        {{"decode", "--def", Sample, "Fault memory", "12", "03", "34", "05"},
         "Number of items\t2\t\n1. Code\t12\t\nCount\t3\t\n2. Code\t34\t\nCount\t5\t\n"},
        {{"decode", "--def", Sample, "Gear", "01"},
         "Gear\tfirst gear\t\nLamps\tDefinition not correct, data received shorter than description\t\n"},
        // The one rule for bytes: with or without 0x; one digit reads the same in both bases.
        {{"decode", "--def", Sample, "Gear", "0x01", "3"}, "Gear\tfirst gear\t\nLamps\tlamp on, lamp blinking\t\n"},
        {{"decode", "--def", Sample, "Gear"},
         "Gear\tDefinition not correct, data received shorter than description\t\n"
         "Lamps\tDefinition not correct, data received shorter than description\t\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const Outcome o = Run(c.args);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, "");
    }
}

TEST_F(OfflineCommands, DecodeFailures) {
    const std::string missing = Dir + "/missing.def";
    const std::string usage = "usage: orlavex-cli decode --def FILE HEADING HEX...\n";
    const struct {
        Args args;
        std::string err;
    } cases[] = {
        {{"decode", "--def", Sample, "Nothing", "01"}, "No entry with the heading \"Nothing\" in " + Sample + "\n"},
        {{"decode", "--def", Sample, "gear", "01"}, "No entry with the heading \"gear\" in " + Sample + "\n"},
        {{"decode", "--def", Sample, "Gear", "1G"}, "'1G' is not a byte: two hexadecimal digits expected\n"},
        {{"decode", "--def", Sample, "Gear", "123"},
         "'123' is not a byte: two hexadecimal digits expected (decimal 123 is 7B)\n"},
        {{"decode", "--def", Sample, "Gear", "0x123"}, "'0x123' is not a byte: two hexadecimal digits expected\n"},
        {{"decode", "--def", Sample, "Gear", "0x"}, "'0x' is not a byte: two hexadecimal digits expected\n"},
        {{"decode", "--def", Sample, "Gear", "G0"}, "'G0' is not a byte: two hexadecimal digits expected\n"},
        {{"decode", "--def", Sample, "Bad formula", "01", "02"},
         Sample + ":16: entry \"Bad formula\": row \"A\": formula 'pi*x': 'pi' is not a valid floating point value; "
                  "entry skipped\n"},
        {{"decode", "--def", missing, "Gear", "01"}, "Cannot open file " + missing + "\n"},
        {{"decode", "Gear", "01"}, usage},
        {{"decode", "--def", Sample}, usage},
        {{"decode", "--def"}, usage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const Outcome o = Run(c.args);
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, c.err);
    }
}

// The built program: default file name in the current folder, exit status, both streams.
TEST_F(OfflineCommands, TheProgramLoadsOrlavexDefFromTheCurrentFolder) {
    const std::string binary = std::string(ORLAVEX_BINARY_DIR) + "/orlavex-cli";
    if (access(binary.c_str(), X_OK) != 0) GTEST_SKIP() << "orlavex-cli not built";
    const std::string shipped = std::string(ORLAVEX_SOURCE_DIR) + "/examples/orlavex.def";
    const std::string run = "cd '" + Dir + "' && '" + binary + "' ";
    auto slurp = [&](const std::string& name) {
        std::ifstream in(Dir + "/" + name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };

    int status = std::system((run + "load-def > out.txt 2> err.txt").c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_EQ(slurp("err.txt"), "Cannot open file orlavex.def\n");

    std::system(("cp '" + shipped + "' '" + Dir + "/orlavex.def'").c_str());
    status = std::system((run + "load-def > out.txt 2> err.txt").c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string out = slurp("out.txt");
    EXPECT_EQ(out.rfind("File read: orlavex.def\n", 0), 0u) << out;
    EXPECT_NE(out.find("RAM_71 : Engine speed\n"), std::string::npos);
    EXPECT_NE(out.find("ADC_71 : Coolant sensor\n"), std::string::npos);
    EXPECT_EQ(slurp("err.txt"), "");

    status = std::system((run + "decode --def orlavex.def 'Intake air temperature' C8 > out.txt 2> err.txt").c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(slurp("out.txt"), "Temperature\t52\t\xC2\xB0" "C\n");
}

}  // namespace

namespace {

// A short dialogue as the tester's log writes it: wake-up, a RAM read, the end.
const char* const SampleLog =
    "Log file Iso9141Thread  10:11:12\n"
    "5 COM port: sim opened\n"
    "1805 5 baud init send 10\n"
    "2067 rcvd:        55\n"
    "2107 rcvd:        01 8A 00 00 00\n"
    "2140 send:  75\n"
    "2142 echo:  75 OK\n"
    "2200 send:  06\n2202 echo:  06 OK\n2206 rcvd:        F9\n"
    "2208 send:  01\n2210 echo:  01 OK\n2214 rcvd:        FE\n"
    "2216 send:  01\n2218 echo:  01 OK\n2222 rcvd:        FE\n"
    "2224 send:  02\n2226 echo:  02 OK\n2230 rcvd:        FD\n"
    "2232 send:  00\n2234 echo:  00 OK\n2238 rcvd:        FF\n"
    "2240 send:  41\n2242 echo:  41 OK\n2246 rcvd:        BE\n"
    "2248 send:  03\n2250 echo:  03 OK\n"
    "2260 rcvd:        05\n2262 send:  FA\n2264 echo:  FA OK\n"
    "2268 rcvd:        02\n2270 send:  FD\n2272 echo:  FD OK\n"
    "2276 rcvd:        FE\n2278 send:  01\n2280 echo:  01 OK\n"
    "2284 rcvd:        00\n2286 send:  FF\n2288 echo:  FF OK\n"
    "2292 rcvd:        01\n2294 send:  FE\n2296 echo:  FE OK\n"
    "2300 rcvd:        03\n";

// The same wake-up, then the fault codes read: one entry, code 0x0C.
std::string FaultCodeLog() {
    std::string s(SampleLog, std::string(SampleLog).find("2200 "));
    int t = 2200;
    auto line = [&](const char* what, int b) {
        char text[40];
        std::snprintf(text, sizeof text, "%d %s %02X\n", t++, what, b);
        s += text;
    };
    auto send = [&](int b) {
        line("send: ", b);
        line("echo: ", b);
        s.insert(s.size() - 1, " OK");
    };
    for (int b : {3, 1, 7}) {
        send(b);
        line("rcvd:       ", 0xFF - b);
    }
    send(3);
    for (int b : {8, 2, 0xFC, 0x0C, 0x23, 0x40, 0x35, 0x03}) {
        line("rcvd:       ", b);
        send(0xFF - b);
    }
    line("rcvd:       ", 3);
    return s;
}

}  // namespace

TEST_F(OfflineCommands, ExplainLogTellsTheDialogueAndRefusesWhatIsNoLog) {
    const std::string log = Write("Iso9141.log", SampleLog);
    const std::string faults = Write("faults.log", FaultCodeLog());
    const std::string exampleDef = std::string(ORLAVEX_SOURCE_DIR) + "/examples/orlavex.def";
    const std::string notLog = Write("notes.txt", "shopping list\nmilk\n");
    struct TCase {
        Args args;
        int status;
        std::vector<std::string> out;  // texts the output holds
        std::string err;               // what stderr starts with
    };
    const std::vector<TCase> cases{
        {{"explain-log", log}, 0,
         {"wake-up: address 10, sync 55, key bytes 01 8A 00 00 00, complement 75",
          "tester > #01 01 read RAM: 02 00 41", "ECU    < #02 FE RAM content: 00 01"},
         ""},
        {{"explain-log", "--def", Sample, log}, 0, {"Gear: Gear = neutral", "Gear: Lamps = lamp on"}, ""},
        // Fault codes with the names the live session gives them.
        {{"explain-log", "--def", exampleDef, faults}, 0, {"ECU    < #02 FC fault codes: 0C 23 40 35 03", "DTC: 0x0C = 12 Fault 12"}, ""},
        {{"explain-log", "--format", "jsonl", log}, 0,
         {"{\"line\":3,\"time\":1805,\"delta\":1800,\"kind\":\"wakeup\",\"address\":\"10\"",
          "\"dir\":\"ecu\",\"framing\":\"KWP71\",\"counter\":\"02\",\"title\":\"FE\",\"service\":\"RAM content\"",
          "{\"kind\":\"end\",\"framing\":\"KWP71\",\"cutOff\":false"},
         ""},
        {{"explain-log", notLog}, 2, {}, "orlavex-cli: " + notLog + " is not a communication log"},
        {{"explain-log", Dir + "/missing.log"}, 2, {}, "orlavex-cli: cannot open " + Dir + "/missing.log"},
        {{"explain-log"}, 2, {}, "orlavex-cli: usage: orlavex-cli explain-log"},
        {{"explain-log", "--format", "xml", log}, 2, {}, "orlavex-cli: --format must be text or jsonl"},
        {{"explain-log", "--def", Dir + "/none.def", log}, 2, {}, "orlavex-cli: "},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.args.back());
        const Outcome o = Run(c.args);
        EXPECT_EQ(c.status, o.status) << o.err;
        for (const std::string& text : c.out) EXPECT_NE(std::string::npos, o.out.find(text)) << o.out;
        EXPECT_EQ(0u, o.err.rfind(c.err, 0)) << o.err;
    }
}
