// The command table of the command line, a command with its arguments, and the requests it queues.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/ValueGrid.h"
#include "definitions/DefinitionFile.h"
#include "line/Sequence.h"
#include "session/MemoryJob.h"

namespace Cli {

struct TCommandRow;

// What watch polls and for how long.
struct TWatchSpec {
    int32_t IntervalMs = 0;   // 0: as fast as the line allows
    double DurationS = -1;    // -1: no limit
    int64_t Count = -1;       // cycles; -1: no limit
    std::string CsvFile;      // empty: stdout
    bool Reconnect = true;
};

struct TCommand {
    const TCommandRow* Row = nullptr;  // what it is: its row of the table
    std::string Name;
    std::vector<std::string> Args;
    int32_t A = 0, B = 0;                    // numbers of the command
    TDataDescription* Description = nullptr;  // adc, ram
    std::vector<int32_t> Bytes;               // actuator, param-*, write-*, raw
    TMemoryRange Range;                       // dumps
    // watch: its settings and the adc and ram commands it polls; report: the values it reads.
    TWatchSpec Watch;
    std::vector<TCommand> Targets;
    // Its data lines take stdout (watch without --csv): the memo goes to stderr then.
    bool DataOnStdout = false;
};

// What the memory options set for every dump.
struct TMemoryOptions {
    int32_t Block = 16;
    bool Verify = false;
    bool AllowWrite = false;
};

class TSession;

// MaxArgs of a command that takes any number of further words (up to the next command).
constexpr int kAnyArity = 1000;

// Whether a command changes the ECU's memory.
enum class TMemoryChange { Never, Always, WriteTitle /* raw: by its title */ };

// What a command reads from the definition file.
enum class TEntries {
    None,
    AdcHeading, RamHeading,  // its first word is the heading of an ADC or RAM entry
    Targets,                 // its adc/ram targets, when it names any
    PolledTargets            // its adc/ram targets, each with fixed columns
};

// What a command needs to do its work.
enum class TNeeds { Nothing /* offline */, Port /* the adapter, no ECU */, Ecu };

// Where the word of a command of its own stands.
enum class TPlace {
    First,        // the first word
    AfterOptions  // the first word after the session options (which may also follow it)
};

// One command of the command line: how it is parsed, checked, shown in the help and run.
// A session runs the commands without RunAlone, one after another; a command with it
// runs on its own and reads its words itself. A new command is a new row in CommandRows().
struct TCommandRow {
    const char* Name;
    TNeeds Needs = TNeeds::Ecu;
    // A command of its own: takes the whole command line and the index of its word, and
    // gives the exit status.
    int (*RunAlone)(const std::vector<std::string>& args, size_t at) = nullptr;
    TPlace Place = TPlace::First;
    // Words after the name: MinArgs, and up to MaxArgs while they are no command word.
    int MinArgs = 0;
    int MaxArgs = 0;
    // Takes the rest of the line and so comes last; reads it itself. Throws TUsageError.
    void (*ParseRest)(const std::vector<std::string>& args, size_t from, TCommand& c) = nullptr;
    // Reads the numbers and bytes of its words before anything is opened. Throws TUsageError.
    void (*ReadArgs)(TCommand& c, const TMemoryOptions& memory) = nullptr;
    TMemoryChange Changes = TMemoryChange::Never;
    TEntries Entries = TEntries::None;
    // Its first word is a file it writes: refused before the port opens when it cannot be.
    bool WritesFile = false;
    // Each answer block gets a line of its own (title and data).
    bool ShowsAnswers = false;
    // The memory of a dump or a write.
    TMemoryKind Memory = TMemoryKind::Ram;
    // Its request list, or null when it sends none of its own. Throws ERequestRefused for
    // a value that does not fit its bytes.
    std::unique_ptr<TSequenceList> (*Requests)(const TCommand& c, TValueGrid* adc, TValueGrid* ram) = nullptr;
    // Runs it in the session; null: its requests are queued and their answers awaited.
    void (*Run)(TSession& session, const TCommand& c) = nullptr;
    // Its help: the synopsis, and the text from column HelpColumn; a line break in the
    // text continues it at the column of the others (23 in a session, 38 on its own).
    const char* Usage = "";
    const char* Help = "";
    int HelpColumn = 23;
};

// Every command, in the order of the help: a session's, then those of their own.
std::span<const TCommandRow> CommandRows();

// The session command of that word, or nullptr.
const TCommandRow* FindCommand(const std::string& word);

// The row of a parsed command.
inline const TCommandRow& RowOf(const TCommand& c) { return *c.Row; }

// The help of a session's commands and that of the commands of their own, made from the rows.
std::string CommandsHelp();
std::string AloneCommandsHelp();

// Whether its adc/ram entries need a definition file.
bool NeedsDefinition(const TCommand& c);

// True for the commands that change the ECU's memory (write-ram, write-eeprom, raw 0x02 / 0x1A).
bool ChangesEcuMemory(const TCommand& c);

// watch's own options and its adc/ram pairs, from args[i] on to the end. Throws TUsageError.
void ParseWatch(const std::vector<std::string>& args, size_t i, TCommand& watch);

// report FILE and its adc/ram pairs, from args[i] (the file) on to the end. Throws TUsageError.
void ParseReport(const std::vector<std::string>& args, size_t i, TCommand& report);

// What a definition load brings besides the tables: the presets and the selector items.
class TCliSink : public TDefinitionSink {
public:
    struct Item {
        std::string Heading;
        TDataDescription* Description;
    };
    void ClearSelectors() override {
        Ram.clear();
        Adc.clear();
    }
    void SetBaudRateText(const std::string& text) override { BaudText = text; }
    void SetEcuAddressText(const std::string& text) override { EcuText = text; }
    void SetComplementPauseText(const std::string& text) override { CplPauseText = text; }
    void AddRamItem(const std::string& heading, TDataDescription* d) override { Ram.push_back({heading, d}); }
    void AddAdcItem(const std::string& heading, TDataDescription* d) override { Adc.push_back({heading, d}); }

    std::vector<Item> Ram, Adc;
    std::optional<std::string> BaudText, EcuText, CplPauseText;
};

// Numbers of the commands, checked before anything is opened.
// The memory options apply to the dumps; a write without AllowWrite is refused.
void ReadCommandNumbers(std::vector<TCommand>& commands, const TMemoryOptions& memory = {});

// Finds the definition entries of adc and ram, and refuses a request that cannot go out
// as asked, before the port opens. Throws TUsageError.
void ResolveCommands(std::vector<TCommand>& commands, const TCliSink& sink, const std::string& defFile);

// The request lists of a command (none for idle, the dumps and the writes, which run as
// memory jobs). Throws ERequestRefused for a value that does not fit its bytes.
std::vector<std::unique_ptr<TSequenceList>> CommandLists(const TCommand& c, TValueGrid* adcGrid, TValueGrid* ramGrid);

}  // namespace Cli
