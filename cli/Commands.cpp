#include "cli/Commands.h"

#include <charconv>

#include "base/Latin1.h"
#include "cli/Options.h"
#include "protocol/Kwp71Protocol.h"

namespace Cli {

namespace {

const TCommandInfo kCommands[] = {
    {"ident", TCmd::Ident, 0},         {"faults", TCmd::Faults, 0},
    {"clear-faults", TCmd::ClearFaults, 0}, {"adc", TCmd::Adc, 1},
    {"ram", TCmd::Ram, 1},             {"read-ram", TCmd::ReadRam, 2},
    {"snapshot", TCmd::Snapshot, 1},   {"login", TCmd::Login, 1},
    {"adapt-read", TCmd::AdaptRead, 2}, {"adapt-test", TCmd::AdaptTest, 2},
    {"adapt-save", TCmd::AdaptSave, 2}, {"dump-ram", TCmd::DumpRam, 1, 3},
    {"dump-rom", TCmd::DumpRom, 1, 3}, {"dump-eeprom", TCmd::DumpEeprom, 1, 3},
    {"idle", TCmd::Idle, 1},           {"watch", TCmd::Watch, 0},
    {"read-rom", TCmd::ReadRom, 2},    {"read-eeprom", TCmd::ReadEeprom, 2},
    {"actuator", TCmd::Actuator, 1, kAnyArity}, {"param-read", TCmd::ParamRead, 0, kAnyArity},
    {"param-record", TCmd::ParamRecord, 0, kAnyArity}, {"write-ram", TCmd::WriteRam, 2, kAnyArity},
    {"write-eeprom", TCmd::WriteEeprom, 2, kAnyArity}, {"raw", TCmd::Raw, 1, kAnyArity},
};

void ReadBytes(TCommand& c, size_t from, const std::string& what) {
    c.Bytes.clear();
    for (size_t k = from; k < c.Args.size(); ++k) c.Bytes.push_back(ReadByte(c.Name + " " + what, c.Args[k]));
}

TMemoryKind DumpKind(TCmd kind) {
    return kind == TCmd::DumpRam ? TMemoryKind::Ram : kind == TCmd::DumpRom ? TMemoryKind::Rom : TMemoryKind::Eeprom;
}

TDataDescription* FindHeading(const std::vector<TCliSink::Item>& items, const std::string& heading) {
    for (const TCliSink::Item& item : items) {
        if (item.Heading == heading || Latin1ToUtf8(item.Heading) == heading) return item.Description;
    }
    return nullptr;
}

}  // namespace

const TCommandInfo* FindCommand(const std::string& word) {
    const TCommandInfo* info = nullptr;
    for (const TCommandInfo& s : kCommands) {
        if (word == s.Name) info = &s;
    }
    return info;
}

// Numbers of the commands, checked before anything is opened.
void ReadCommandNumbers(std::vector<TCommand>& commands, const TMemoryOptions& memory) {
    for (TCommand& c : commands) {
        switch (c.Kind) {
            case TCmd::ReadRam:
            case TCmd::ReadRom:
            case TCmd::ReadEeprom:
                c.A = ReadNumber(c.Name + " LEN", c.Args[0]);
                c.B = ReadNumber(c.Name + " ADDR", c.Args[1]);
                break;
            case TCmd::Snapshot: c.A = ReadNumber("snapshot N", c.Args[0]); break;
            case TCmd::Login: c.A = ReadNumber("login CODE", c.Args[0]); break;
            case TCmd::AdaptRead:
            case TCmd::AdaptTest:
            case TCmd::AdaptSave:
                c.A = ReadNumber(c.Name + " CH", c.Args[0]);
                c.B = ReadNumber(c.Name + " VAL", c.Args[1]);
                break;
            case TCmd::Idle:
                c.A = ReadNumber("idle MS", c.Args[0]);
                if (c.A < 0) throw TUsageError("idle MS must not be negative");
                break;
            case TCmd::DumpRam:
            case TCmd::DumpRom:
            case TCmd::DumpEeprom: {
                if (c.Args[0].empty()) throw TUsageError(c.Name + " needs a file name");
                if (c.Args.size() == 2) throw TUsageError(c.Name + " takes FILE alone or FILE FROM TO");
                c.Range = DefaultMemoryRange(DumpKind(c.Kind));
                if (c.Args.size() == 3) {
                    c.Range.From = ReadNumber(c.Name + " FROM", c.Args[1]);
                    c.Range.To = ReadNumber(c.Name + " TO", c.Args[2]);
                }
                c.Range.Block = memory.Block;
                c.Range.Verify = memory.Verify;
                const std::string fault = MemoryRangeFault(c.Range);
                if (!fault.empty()) throw TUsageError(c.Name + ": " + fault + "; nothing sent");
                break;
            }
            case TCmd::Actuator:
                c.A = ReadNumber("actuator N", c.Args[0]);
                ReadBytes(c, 1, "BYTE");
                break;
            case TCmd::ParamRead:
            case TCmd::ParamRecord: ReadBytes(c, 0, "BYTE"); break;
            case TCmd::WriteRam:
            case TCmd::WriteEeprom:
                c.A = ReadNumber(c.Name + " ADDR", c.Args[0]);
                ReadBytes(c, 1, "BYTE");
                break;
            case TCmd::Raw:
                c.A = ReadByte("raw TITLE", c.Args[0]);
                ReadBytes(c, 1, "BYTE");
                break;
            default: break;
        }
        if (ChangesEcuMemory(c) && !memory.AllowWrite) {
            throw TUsageError(c.Name + " changes the ECU's memory: give --allow-write to let it; nothing sent");
        }
    }
}

bool ChangesEcuMemory(const TCommand& c) {
    return c.Kind == TCmd::WriteRam || c.Kind == TCmd::WriteEeprom ||
           (c.Kind == TCmd::Raw && Kwp71Services::IsWriteTitle(c.A));
}

void ResolveCommands(std::vector<TCommand>& commands, const TCliSink& sink, const std::string& defFile) {
    for (TCommand& c : commands) {
        if (c.Kind == TCmd::Watch) {
            ResolveCommands(c.Targets, sink, defFile);
            for (const TCommand& t : c.Targets) {
                if (t.Description->RecordLength() > 0)
                    throw TUsageError("watch: '" + t.Args[0] + "' is a list of records; it has no fixed columns to watch");
            }
            continue;
        }
        if (c.Kind != TCmd::Adc && c.Kind != TCmd::Ram) continue;
        const auto& items = c.Kind == TCmd::Adc ? sink.Adc : sink.Ram;
        c.Description = FindHeading(items, c.Args[0]);
        if (c.Description == nullptr) {
            throw TUsageError("no " + std::string(c.Kind == TCmd::Adc ? "ADC" : "RAM") + " entry with the heading '" +
                              c.Args[0] + "' in " + defFile);
        }
    }
    // A request that cannot go out as asked is refused before the port opens.
    for (const TCommand& c : commands) {
        try {
            CommandLists(c, nullptr, nullptr);
        } catch (const ERequestRefused& e) {
            throw TUsageError(c.Name + ": " + e.what());
        }
    }
}

std::vector<std::unique_ptr<TSequenceList>> CommandLists(const TCommand& c, TValueGrid* adcGrid, TValueGrid* ramGrid) {
    namespace S = Kwp71Services;
    std::vector<std::unique_ptr<TSequenceList>> lists;
    switch (c.Kind) {
        case TCmd::Ident: lists.push_back(S::Identification()); break;
        case TCmd::Faults: lists.push_back(S::ReadFaultCodes()); break;
        case TCmd::ClearFaults: lists.push_back(S::ClearFaultCodes()); break;
        case TCmd::Adc: lists.push_back(S::ReadAdc(c.Description, adcGrid)); break;
        case TCmd::Ram: lists.push_back(S::ReadRamCells(c.Description, ramGrid)); break;
        case TCmd::ReadRam: lists.push_back(S::ReadRam(c.A, c.B)); break;
        case TCmd::Snapshot: lists.push_back(S::ReadSnapshot(c.A)); break;
        case TCmd::Login: lists.push_back(S::Login(c.A)); break;
        case TCmd::AdaptRead: lists.push_back(S::Adaptation(0x21, c.A, c.B)); break;
        case TCmd::AdaptTest: lists.push_back(S::Adaptation(0x22, c.A, c.B)); break;
        case TCmd::AdaptSave: lists.push_back(S::Adaptation(0x2A, c.A, c.B)); break;
        case TCmd::Idle:
        case TCmd::Watch: break;
        case TCmd::ReadRom: lists.push_back(S::ReadMemory(S::kReadRom, c.A, c.B)); break;
        case TCmd::ReadEeprom: lists.push_back(S::ReadMemory(S::kReadEeprom, c.A, c.B)); break;
        case TCmd::Actuator: lists.push_back(S::Actuator(c.A, c.Bytes)); break;
        case TCmd::ParamRead: lists.push_back(S::Raw(S::kParamRead, c.Bytes)); break;
        case TCmd::ParamRecord: lists.push_back(S::Raw(S::kParamRecord, c.Bytes)); break;
        case TCmd::Raw: lists.push_back(S::Raw(c.A, c.Bytes)); break;
        case TCmd::WriteRam:
        case TCmd::WriteEeprom:
            // checked here; the session runs them as a write job
            S::WriteMemory(c.Kind == TCmd::WriteRam ? S::kWriteRam : S::kWriteEeprom, c.A, c.Bytes);
            break;
        case TCmd::DumpRam:
        case TCmd::DumpRom:
        case TCmd::DumpEeprom: break;
    }
    return lists;
}

void ParseWatch(const std::vector<std::string>& args, size_t i, TCommand& watch) {
    bool durationGiven = false, countGiven = false;
    auto value = [&](const std::string& name) -> const std::string& {
        if (i + 1 >= args.size()) throw TUsageError("watch " + name + " needs a value");
        return args[++i];
    };
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--interval") {
            watch.Watch.IntervalMs = ReadNumber("watch --interval", value(a));
            if (watch.Watch.IntervalMs < 0) throw TUsageError("watch --interval must not be negative");
        } else if (a == "--duration") {
            const std::string& text = value(a);
            double s = -1;
            const auto r = std::from_chars(text.data(), text.data() + text.size(), s);
            if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !(s > 0))
                throw TUsageError("watch --duration: '" + text + "' is not a number of seconds above 0");
            watch.Watch.DurationS = s;
            durationGiven = true;
        } else if (a == "--count") {
            const int32_t n = ReadNumber("watch --count", value(a));
            if (n < 1) throw TUsageError("watch --count must be at least 1");
            watch.Watch.Count = n;
            countGiven = true;
        } else if (a == "--csv") {
            watch.Watch.CsvFile = value(a);
            if (watch.Watch.CsvFile.empty()) throw TUsageError("watch --csv needs a file name");
        } else if (a == "--no-reconnect") {
            watch.Watch.Reconnect = false;
        } else if (a == "adc" || a == "ram") {
            TCommand t;
            t.Kind = a == "adc" ? TCmd::Adc : TCmd::Ram;
            t.Name = a;
            t.Args.push_back(value(a));
            watch.Targets.push_back(std::move(t));
        } else if (a.rfind("--", 0) == 0) {
            throw TUsageError("watch: unknown option " + a);
        } else {
            throw TUsageError("watch takes only adc NAME and ram NAME after its options, not '" + a + "'");
        }
    }
    if (durationGiven && countGiven) throw TUsageError("watch takes --duration or --count, not both");
    if (watch.Targets.empty()) throw TUsageError("watch needs at least one adc NAME or ram NAME");
}

}  // namespace Cli
