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

namespace Cli {

enum class TCmd {
    Ident, Faults, ClearFaults, Adc, Ram, ReadRam, Snapshot, Login, AdaptRead, AdaptTest, AdaptSave,
    DumpRam, DumpRom, DumpEeprom, Idle, Watch
};

struct TCommandInfo {
    const char* Name;
    TCmd Kind;
    int Arity;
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
    // watch: its settings and the adc and ram commands it polls.
    TWatchSpec Watch;
    std::vector<TCommand> Targets;
};

// watch's own options and its adc/ram pairs, from args[i] on to the end. Throws TUsageError.
void ParseWatch(const std::vector<std::string>& args, size_t i, TCommand& watch);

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
void ReadCommandNumbers(std::vector<TCommand>& commands);

// Finds the definition entries of adc and ram, and refuses a request that cannot go out
// as asked, before the port opens. Throws TUsageError.
void ResolveCommands(std::vector<TCommand>& commands, const TCliSink& sink, const std::string& defFile);

// The request lists of a command (none for idle); a dump also gives the answer title it
// collects. Throws ERequestRefused for a value that does not fit its bytes.
std::vector<std::unique_ptr<TSequenceList>> CommandLists(const TCommand& c, TValueGrid* adcGrid, TValueGrid* ramGrid,
                                                         int& dumpTitle);

}  // namespace Cli
