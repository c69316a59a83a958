// The session's command table, a command with its arguments, and the requests it queues.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/ValueGrid.h"
#include "definitions/DefinitionFile.h"
#include "line/Sequence.h"
#include "session/MemoryJob.h"

namespace Cli {

enum class TCmd {
    Ident, Faults, ClearFaults, Adc, Ram, ReadRam, Snapshot, Login, AdaptRead, AdaptTest, AdaptSave,
    DumpRam, DumpRom, DumpEeprom, Idle, Watch,
    // memory of any range, actuators, parametric data, writes, raw blocks
    ReadRom, ReadEeprom, Actuator, ParamRead, ParamRecord, WriteRam, WriteEeprom, Raw,
    // the session report: identification, fault codes and the named values, to a file
    Report
};

// MaxArity of a command that takes any number of further words (up to the next command).
constexpr int kAnyArity = 1000;

struct TCommandInfo {
    const char* Name;
    TCmd Kind;
    int Arity;
    int MaxArity = -1;  // -1: exactly Arity
};

// The command of that word, or nullptr.
const TCommandInfo* FindCommand(const std::string& word);

// What watch polls and for how long.
struct TWatchSpec {
    int32_t IntervalMs = 0;   // 0: as fast as the line allows
    double DurationS = -1;    // -1: no limit
    int64_t Count = -1;       // cycles; -1: no limit
    std::string CsvFile;      // empty: stdout
    bool Reconnect = true;
};

struct TCommand {
    TCmd Kind;
    std::string Name;
    std::vector<std::string> Args;
    int32_t A = 0, B = 0;                    // numbers of the command
    TDataDescription* Description = nullptr;  // adc, ram
    std::vector<int32_t> Bytes;               // actuator, param-*, write-*, raw
    TMemoryRange Range;                       // dumps
    // watch: its settings and the adc and ram commands it polls; report: the values it reads.
    TWatchSpec Watch;
    std::vector<TCommand> Targets;
};

// What the memory options set for every dump.
struct TMemoryOptions {
    int32_t Block = 16;
    bool Verify = false;
    bool AllowWrite = false;
};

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
