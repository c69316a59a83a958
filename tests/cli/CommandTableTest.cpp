// The command table: every row is parsed, checked, shown in the help and documented, and
// the usage mistakes keep their messages.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "cli/Commands.h"
#include "cli/Options.h"
#include "tests/support/FileSupport.h"

namespace {

using namespace Cli;

// Parses and checks a session's command line as the program does before the port opens.
std::vector<TCommand> Parse(const std::vector<std::string>& args) {
    TOptions options;
    std::vector<TCommand> commands;
    ParseArgs(args, options, commands);
    TMemoryOptions memory;
    memory.AllowWrite = options.AllowWrite;
    ReadCommandNumbers(commands, memory);
    return commands;
}

std::string UsageError(const std::vector<std::string>& args) {
    try {
        Parse(args);
    } catch (const TUsageError& e) {
        return e.what();
    }
    return "(accepted)";
}

std::string FirstLine(const char* text) {
    const std::string s = text;
    return s.substr(0, s.find('\n'));
}

// Words that a command taking the rest of the line accepts; a new such command needs its own.
const std::map<std::string, std::vector<std::string>> kRestExamples = {
    {"watch", {"ram", "Gear"}},
    {"report", {"visit.txt", "adc", "Coolant sensor"}},
};

TEST(CommandTable, EveryRowParsesAndIsInTheHelpAndTheDocs) {
    const std::string help = CliHelpText();
    const std::string docs = ReadFileText(std::string(ORLAVEX_SOURCE_DIR) + "/docs/cli.md");
    std::set<std::string> names;
    for (const TCommandRow& row : CommandRows()) {
        const std::string name = row.Name;
        SCOPED_TRACE(name);
        EXPECT_TRUE(names.insert(name).second) << "two rows of one name";
        EXPECT_TRUE(docs.find("`" + name + "`") != std::string::npos || docs.find("`" + name + " ") != std::string::npos)
            << "docs/cli.md does not name it";
        EXPECT_NE(*row.Help, '\0');

        if (row.RunAlone != nullptr) {
            EXPECT_NE(help.find("  orlavex-cli " + FirstLine(row.Usage)), std::string::npos) << help;
            // A session never takes it for one of its commands.
            EXPECT_EQ(FindCommand(name), nullptr);
            EXPECT_EQ(UsageError({"--port", "sim", "ident", name}), "unknown command '" + name + "'");
            EXPECT_TRUE(row.Requests == nullptr && row.Run == nullptr && row.ReadArgs == nullptr &&
                        row.ParseRest == nullptr);
            if (row.Place == TPlace::AfterOptions) {
                EXPECT_EQ(CommandWordAt({"--port", "sim", name, "--sim-model", "m.json"}, name), 2);
                EXPECT_EQ(CommandWordAt({name, "--port", "sim"}, name), 0);
            }
            continue;
        }

        EXPECT_NE(help.find("\n  " + FirstLine(row.Usage)), std::string::npos) << help;
        EXPECT_EQ(FirstLine(row.Usage).rfind(name, 0), 0u) << "the usage starts with the name";
        // A row that sends nothing and has no handler would do nothing at all.
        EXPECT_TRUE(row.Requests != nullptr || row.Run != nullptr);
        std::vector<std::string> args = {"--port", "sim", "--allow-write", name};
        if (row.ParseRest != nullptr) {
            const auto example = kRestExamples.find(name);
            ASSERT_NE(example, kRestExamples.end()) << "give kRestExamples an example of it";
            args.insert(args.end(), example->second.begin(), example->second.end());
        } else {
            EXPECT_LE(row.MinArgs, row.MaxArgs);
            args.insert(args.end(), static_cast<size_t>(row.MinArgs), "1");
        }
        TOptions options;
        std::vector<TCommand> commands;
        ASSERT_NO_THROW(ParseArgs(args, options, commands));
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_EQ(commands[0].Row, &row);
        EXPECT_EQ(commands[0].Name, name);
        EXPECT_EQ(FindCommand(name), &row);
    }
}

// The messages of the mistakes the table checks, word for word as before.
TEST(CommandTable, UsageMistakesKeepTheirMessages) {
    const char* const write = " changes the ECU's memory: give --allow-write to let it; nothing sent";
    const struct {
        std::vector<std::string> Args;
        std::string Message;
    } cases[] = {
        {{"bogus"}, "unknown command 'bogus'"},
        {{"ident", "bogus"}, "unknown command 'bogus'"},
        {{"ident", "--port", "sim"}, "option --port must come before the commands"},
        // too few words
        {{"read-ram", "2"}, "read-ram needs 2 arguments"},
        {{"snapshot"}, "snapshot needs 1 argument"},
        {{"ident", "adc"}, "adc needs 1 argument"},
        {{"--allow-write", "write-ram", "0x40"}, "write-ram needs 2 arguments"},
        {{"raw"}, "raw needs 1 argument"},
        {{"dump-rom", "r.bin", "1"}, "dump-rom takes FILE alone or FILE FROM TO"},
        {{"report"}, "report needs a file name"},
        // too many: the word left over is read as the next command
        {{"snapshot", "1", "2"}, "unknown command '2'"},
        {{"dump-ram", "r.bin", "0", "0x10", "0x20"}, "unknown command '0x20'"},
        // a command that takes further words stops only at a command word
        {{"raw", "10", "ports"}, "raw BYTE: 'ports' is not a byte: two hexadecimal digits expected"},
        // changes the ECU's memory without --allow-write
        {{"write-ram", "0x40", "01"}, std::string("write-ram") + write},
        {{"write-eeprom", "0x40", "01", "02"}, std::string("write-eeprom") + write},
        {{"raw", "02", "01", "00", "40", "07"}, std::string("raw") + write},
        {{"ident", "raw", "0x1A"}, std::string("raw") + write},
        // ... and what needs no --allow-write, or has it
        {{"raw", "10", "01"}, "(accepted)"},
        {{"actuator", "3", "01", "ident"}, "(accepted)"},
        {{"--allow-write", "write-eeprom", "0x40", "01", "raw", "1A"}, "(accepted)"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& a : c.Args) shown += "[" + a + "] ";
        SCOPED_TRACE(shown);
        EXPECT_EQ(UsageError(c.Args), c.Message);
    }
}

// The columns that replaced the questions asked of each command kind.
TEST(CommandTable, ColumnsAnswerWhatEachCommandNeeds) {
    const struct {
        std::vector<std::string> Args;
        bool Changes, NeedsDefinition, ShowsAnswers, WritesFile, DataOnStdout;
    } cases[] = {
        {{"ident"}, false, false, false, false, false},
        {{"adc", "Coolant sensor"}, false, true, false, false, false},
        {{"ram", "Gear"}, false, true, false, false, false},
        {{"write-ram", "0x40", "01"}, true, false, false, false, false},
        {{"write-eeprom", "0x40", "01"}, true, false, false, false, false},
        {{"raw", "02", "01", "00", "40", "07"}, true, false, true, false, false},
        {{"raw", "0x1A", "01", "00", "40", "07"}, true, false, true, false, false},
        {{"raw", "10"}, false, false, true, false, false},
        {{"actuator", "3"}, false, false, true, false, false},
        {{"param-read"}, false, false, true, false, false},
        {{"param-record", "01"}, false, false, true, false, false},
        {{"read-eeprom", "1", "0"}, false, false, false, false, false},
        {{"dump-eeprom", "e.bin"}, false, false, false, true, false},
        {{"report", "r.txt"}, false, false, false, true, false},
        {{"report", "r.txt", "ram", "Gear"}, false, true, false, true, false},
        {{"watch", "ram", "Gear"}, false, true, false, false, true},
        {{"watch", "--csv", "w.csv", "ram", "Gear"}, false, true, false, false, false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--allow-write"};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        SCOPED_TRACE(c.Args[0] + (c.Args.size() > 1 ? " " + c.Args[1] : std::string()));
        const std::vector<TCommand> commands = Parse(args);
        ASSERT_EQ(commands.size(), 1u);
        const TCommand& command = commands[0];
        EXPECT_EQ(ChangesEcuMemory(command), c.Changes);
        EXPECT_EQ(NeedsDefinition(command), c.NeedsDefinition);
        EXPECT_EQ(RowOf(command).ShowsAnswers, c.ShowsAnswers);
        EXPECT_EQ(RowOf(command).WritesFile, c.WritesFile);
        EXPECT_EQ(command.DataOnStdout, c.DataOnStdout);
    }
}

}  // namespace
