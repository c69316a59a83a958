#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/Options.h"
#include "tests/support/StartInputs.h"

namespace {

using namespace Cli;

TStartSettings FromArgs(const std::vector<std::string>& args, const std::vector<TPreset>& presets = {}) {
    TOptions options;
    std::vector<TCommand> commands;
    ParseArgs(args, options, commands);
    return ReadStartSettings(options, presets);
}

// The window's tests type the same inputs into its fields and expect the same settings.
TEST(StartOptions, GiveTheSettingsTheWindowStartsWith) {
    for (const TStartCase& c : StartCases()) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> args = {"--port", "sim"};
        for (const TStartInput& in : c.Inputs) {
            args.push_back(in.Option);
            if (in.Text != nullptr) args.push_back(in.Text);
        }
        args.push_back("ident");
        const TStartSettings s = FromArgs(args);
        const TStartExpected& e = c.Expected;
        EXPECT_EQ(s.Port, "sim");
        EXPECT_EQ(s.BaudRate, e.BaudRate);
        EXPECT_EQ(s.EcuAddress, e.EcuAddress);
        EXPECT_EQ(s.SubType, e.SubType);
        EXPECT_EQ(s.Echo, e.Echo);
        EXPECT_EQ(s.Dtr, e.Dtr);
        EXPECT_EQ(s.WakeUp.MaxKeyBytes, e.MaxKeyBytes);
        EXPECT_EQ(s.WakeUp.SyncTimeout, e.SyncTimeout);
        EXPECT_EQ(s.WakeUp.KeyBytesTimeout, e.KeyBytesTimeout);
        EXPECT_EQ(s.WakeUp.KB2ComplementDelay, e.KB2ComplementDelay);
        EXPECT_EQ(s.Timing.MaxEcuInterByteTime, e.MaxEcuInterByteTime);
        EXPECT_EQ(s.Timing.MaxEcu2TesterTime, e.MaxEcu2TesterTime);
        EXPECT_EQ(s.ComplementPause, e.ComplementPause);
        // The four timing values no front end offers keep the protocol's own.
        EXPECT_EQ(s.Timing.MinTester2EcuTime, TKwpTiming{}.MinTester2EcuTime);
        EXPECT_EQ(s.Timing.MaxTester2EcuTime, TKwpTiming{}.MaxTester2EcuTime);
    }
}

TEST(StartOptions, RefuseWithTheOptionNamed) {
    const struct {
        std::vector<std::string> Args;
        const char* Message;
    } cases[] = {
        {{"--sync-timeout", "100000"}, "--sync-timeout: '100000' is outside 0 to 99999 ms"},
        {{"--max-kb", "-1"}, "--max-kb: '-1' is outside 0 to 99"},
        {{"--baud", "0"}, "--baud: '0' is outside 1 to 1000000 baud"},
        {{"--kb-timeout", "ten"}, "--kb-timeout: 'ten' is not a valid integer value"},
        {{"--cpl-pause", "fast"}, "--cpl-pause: 'fast' is not a valid complement pause (auto or 0 to 99999 ms)"},
        {{"--subtype", "kwp99"}, "--subtype takes auto, kwp71 or kwp81, not 'kwp99'"},
        {{"--max-kb"}, "option --max-kb needs a value"},
        {{"--dtr=1"}, "option --dtr takes no value"},
        {{"--timeout", "5"}, "unknown option --timeout"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Message);
        try {
            FromArgs(c.Args);
            ADD_FAILURE() << "taken";
        } catch (const TUsageError& e) {
            EXPECT_EQ(std::string(e.what()), c.Message);
        }
    }
}

// A definition file's presets count only where the option is not given, and a bad one is
// named by its directive.
TEST(StartOptions, PresetsGiveWayToOptions) {
    const std::vector<TPreset> presets = {
        {"--baud", "--baud", "9600"}, {"--ecu", "--ecu", "0x11"}, {"--cpl-pause", "#cplpause", "20"}};
    TStartSettings s = FromArgs({"--ecu", "0x20", "ident"}, presets);
    EXPECT_EQ(s.BaudRate, 9600);
    EXPECT_EQ(s.EcuAddress, 0x20);
    EXPECT_EQ(s.ComplementPause, 20);
    try {
        FromArgs({"ident"}, {{"--cpl-pause", "#cplpause", "soon"}});
        ADD_FAILURE() << "taken";
    } catch (const TUsageError& e) {
        EXPECT_EQ(std::string(e.what()), "#cplpause: 'soon' is not a valid complement pause (auto or 0 to 99999 ms)");
    }
}

}  // namespace
