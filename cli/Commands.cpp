#include "cli/Commands.h"

#include <charconv>

#include "base/Latin1.h"
#include "cli/Cli.h"
#include "cli/Options.h"
#include "cli/PortChoice.h"
#include "cli/Session.h"
#include "protocol/Kwp71Protocol.h"
#include "report/SessionReport.h"

namespace Cli {

// The session's handlers of the rows that do more than queue their requests.
struct TCommandHandlers {
    static void Dump(TSession& s, const TCommand& c) { s.Dump(c); }
    static void Write(TSession& s, const TCommand& c) { s.Write(c); }
    static void Idle(TSession& s, const TCommand& c) { s.Idle(c.A); }
    static void Watch(TSession& s, const TCommand& c) { s.RunWatch(c); }
    static void Report(TSession& s, const TCommand& c) { s.Report(c); }
};

namespace {

TDataDescription* FindHeading(const std::vector<TCliSink::Item>& items, const std::string& heading) {
    for (const TCliSink::Item& item : items) {
        if (item.Heading == heading || Latin1ToUtf8(item.Heading) == heading) return item.Description;
    }
    return nullptr;
}

// The argument readers the rows share.
void ReadBytes(TCommand& c, size_t from, const std::string& what) {
    c.Bytes.clear();
    for (size_t k = from; k < c.Args.size(); ++k) c.Bytes.push_back(ReadByte(c.Name + " " + what, c.Args[k]));
}

void ReadLenAddr(TCommand& c, const TMemoryOptions&) {
    c.A = ReadNumber(c.Name + " LEN", c.Args[0]);
    c.B = ReadNumber(c.Name + " ADDR", c.Args[1]);
}

void ReadChannelValue(TCommand& c, const TMemoryOptions&) {
    c.A = ReadNumber(c.Name + " CH", c.Args[0]);
    c.B = ReadNumber(c.Name + " VAL", c.Args[1]);
}

void ReadBytesOnly(TCommand& c, const TMemoryOptions&) { ReadBytes(c, 0, "BYTE"); }

void ReadAddrBytes(TCommand& c, const TMemoryOptions&) {
    c.A = ReadNumber(c.Name + " ADDR", c.Args[0]);
    ReadBytes(c, 1, "BYTE");
}

void ReadDumpArgs(TCommand& c, const TMemoryOptions& memory) {
    if (c.Args[0].empty()) throw TUsageError(c.Name + " needs a file name");
    if (c.Args.size() == 2) throw TUsageError(c.Name + " takes FILE alone or FILE FROM TO");
    c.Range = DefaultMemoryRange(RowOf(c).Memory);
    if (c.Args.size() == 3) {
        c.Range.From = ReadNumber(c.Name + " FROM", c.Args[1]);
        c.Range.To = ReadNumber(c.Name + " TO", c.Args[2]);
    }
    c.Range.Block = memory.Block;
    c.Range.Verify = memory.Verify;
    const std::string fault = MemoryRangeFault(c.Range);
    if (!fault.empty()) throw TUsageError(c.Name + ": " + fault + "; nothing sent");
}

// A stand-alone command that reads only its own words, not where they start.
template <int (*Run)(const std::vector<std::string>&)>
int WordsOnly(const std::vector<std::string>& args, size_t) {
    return Run(args);
}

namespace S = Kwp71Services;
using TList = std::unique_ptr<TSequenceList>;

// Writes are checked here; the session runs them as a write job.
TList CheckWrite(const TCommand& c) {
    S::WriteMemory(RowOf(c).Memory == TMemoryKind::Ram ? S::kWriteRam : S::kWriteEeprom, c.A, c.Bytes);
    return nullptr;
}

using M = TMemoryKind;

const TCommandRow kRows[] = {
    {.Name = "ident", 
     .Requests = [](const TCommand&, TValueGrid*, TValueGrid*) { return S::Identification(); },
     .Usage = "ident", .Help = "read identification"},
    {.Name = "faults", 
     .Requests = [](const TCommand&, TValueGrid*, TValueGrid*) { return S::ReadFaultCodes(); },
     .Usage = "faults", .Help = "read fault codes"},
    {.Name = "clear-faults", 
     .Requests = [](const TCommand&, TValueGrid*, TValueGrid*) { return S::ClearFaultCodes(); },
     .Usage = "clear-faults", .Help = "clear fault codes"},
    {.Name = "adc", .MinArgs = 1, .MaxArgs = 1, .Entries = TEntries::AdcHeading,
     .Requests = [](const TCommand& c, TValueGrid* adc, TValueGrid*) { return S::ReadAdc(c.Description, adc); },
     .Usage = "adc HEADING",
     .Help = "read the ADC channel of the definition entry with that heading;\n"
             "its values are printed as grid lines"},
    {.Name = "ram", .MinArgs = 1, .MaxArgs = 1, .Entries = TEntries::RamHeading,
     .Requests = [](const TCommand& c, TValueGrid*, TValueGrid* ram) { return S::ReadRamCells(c.Description, ram); },
     .Usage = "ram HEADING", .Help = "read the RAM cells of the definition entry with that heading"},
    {.Name = "read-ram", .MinArgs = 2, .MaxArgs = 2, .ReadArgs = ReadLenAddr,
     .Requests = [](const TCommand& c, TValueGrid*, TValueGrid*) { return S::ReadRam(c.A, c.B); },
     .Usage = "read-ram LEN ADDR", .Help = "read LEN bytes of RAM from ADDR"},
    {.Name = "snapshot", .MinArgs = 1, .MaxArgs = 1,
     .ReadArgs = [](TCommand& c, const TMemoryOptions&) { c.A = ReadNumber("snapshot N", c.Args[0]); },
     .Requests = [](const TCommand& c, TValueGrid*, TValueGrid*) { return S::ReadSnapshot(c.A); },
     .Usage = "snapshot N", .Help = "read snapshot N"},
    {.Name = "login", .MinArgs = 1, .MaxArgs = 1,
     .ReadArgs = [](TCommand& c, const TMemoryOptions&) { c.A = ReadNumber("login CODE", c.Args[0]); },
     .Requests = [](const TCommand& c, TValueGrid*, TValueGrid*) { return S::Login(c.A); },
     .Usage = "login CODE", .Help = "log in with a 16-bit code"},
    {.Name = "adapt-read", .MinArgs = 2, .MaxArgs = 2, .ReadArgs = ReadChannelValue,
     .Requests = [](const TCommand& c, TValueGrid*, TValueGrid*) { return S::Adaptation(0x21, c.A, c.B); },
     .Usage = "adapt-read CH VAL", .Help = "adaptation read of channel CH with value VAL"},
    {.Name = "adapt-test", .MinArgs = 2, .MaxArgs = 2, .ReadArgs = ReadChannelValue,
     .Requests = [](const TCommand& c, TValueGrid*, TValueGrid*) { return S::Adaptation(0x22, c.A, c.B); },
     .Usage = "adapt-test CH VAL", .Help = "adaptation test"},
    {.Name = "adapt-save", .MinArgs = 2, .MaxArgs = 2, .ReadArgs = ReadChannelValue,
     .Requests = [](const TCommand& c, TValueGrid*, TValueGrid*) { return S::Adaptation(0x2A, c.A, c.B); },
     .Usage = "adapt-save CH VAL", .Help = "adaptation save"},
    {.Name = "dump-ram", .MinArgs = 1, .MaxArgs = 3, .ReadArgs = ReadDumpArgs,
     .WritesFile = true, .Memory = M::Ram, .Run = TCommandHandlers::Dump,
     .Usage = "dump-ram FILE [FROM TO]", .Help = "read RAM (0x0000-0x3FFF) into FILE", .HelpColumn = 30},
    {.Name = "dump-rom", .MinArgs = 1, .MaxArgs = 3, .ReadArgs = ReadDumpArgs,
     .WritesFile = true, .Memory = M::Rom, .Run = TCommandHandlers::Dump,
     .Usage = "dump-rom FILE [FROM TO]", .Help = "read ROM (0x0000-0x00FF) into FILE", .HelpColumn = 30},
    {.Name = "dump-eeprom", .MinArgs = 1, .MaxArgs = 3, .ReadArgs = ReadDumpArgs,
     .WritesFile = true, .Memory = M::Eeprom, .Run = TCommandHandlers::Dump,
     .Usage = "dump-eeprom FILE [FROM TO]",
     .Help = "read EEPROM (0x0000-0x01FF) into FILE; FROM and TO\n"
             "inclusive, at most 0xFFFF; size and SHA-256 are printed",
     .HelpColumn = 30},
    {.Name = "idle", .MinArgs = 1, .MaxArgs = 1,
     .ReadArgs =
         [](TCommand& c, const TMemoryOptions&) {
             c.A = ReadNumber("idle MS", c.Args[0]);
             if (c.A < 0) throw TUsageError("idle MS must not be negative");
         },
     .Run = TCommandHandlers::Idle, .Usage = "idle MS", .Help = "keep the communication alive for MS milliseconds"},
    {.Name = "read-rom", .MinArgs = 2, .MaxArgs = 2, .ReadArgs = ReadLenAddr,
     .Requests = [](const TCommand& c, TValueGrid*, TValueGrid*) { return S::ReadMemory(S::kReadRom, c.A, c.B); },
     .Usage = "read-rom LEN ADDR", .Help = "read LEN bytes of ROM from ADDR"},
    {.Name = "read-eeprom", .MinArgs = 2, .MaxArgs = 2, .ReadArgs = ReadLenAddr,
     .Requests = [](const TCommand& c, TValueGrid*, TValueGrid*) { return S::ReadMemory(S::kReadEeprom, c.A, c.B); },
     .Usage = "read-eeprom LEN ADDR", .Help = "read LEN bytes of EEPROM from ADDR"},
    {.Name = "actuator", .MinArgs = 1, .MaxArgs = kAnyArity,
     .ReadArgs =
         [](TCommand& c, const TMemoryOptions&) {
             c.A = ReadNumber("actuator N", c.Args[0]);
             ReadBytes(c, 1, "BYTE");
         },
     .ShowsAnswers = true,
     .Requests = [](const TCommand& c, TValueGrid*, TValueGrid*) { return S::Actuator(c.A, c.Bytes); },
     .Usage = "actuator N [BYTES...]", .Help = "test actuator N (runs it: engine off, ignition on)", .HelpColumn = 26},
    {.Name = "param-read", .MaxArgs = kAnyArity, .ReadArgs = ReadBytesOnly,
     .ShowsAnswers = true,
     .Requests = [](const TCommand& c, TValueGrid*, TValueGrid*) { return S::Raw(S::kParamRead, c.Bytes); },
     .Usage = "param-read [BYTES...]", .Help = "parametric data read (0x10)", .HelpColumn = 26},
    {.Name = "param-record", .MaxArgs = kAnyArity, .ReadArgs = ReadBytesOnly,
     .ShowsAnswers = true,
     .Requests = [](const TCommand& c, TValueGrid*, TValueGrid*) { return S::Raw(S::kParamRecord, c.Bytes); },
     .Usage = "param-record [BYTES...]", .Help = "parametric data record (0x11)", .HelpColumn = 26},
    {.Name = "write-ram", .MinArgs = 2, .MaxArgs = kAnyArity, .ReadArgs = ReadAddrBytes,
     .Changes = TMemoryChange::Always, .Memory = M::Ram,
     .Requests = [](const TCommand& c, TValueGrid*, TValueGrid*) { return CheckWrite(c); }, .Run = TCommandHandlers::Write,
     .Usage = "write-ram ADDR BYTES...", .Help = "write RAM, read it back (needs --allow-write)", .HelpColumn = 30},
    {.Name = "write-eeprom", .MinArgs = 2, .MaxArgs = kAnyArity, .ReadArgs = ReadAddrBytes,
     .Changes = TMemoryChange::Always, .Memory = M::Eeprom,
     .Requests = [](const TCommand& c, TValueGrid*, TValueGrid*) { return CheckWrite(c); }, .Run = TCommandHandlers::Write,
     .Usage = "write-eeprom ADDR BYTES...",
     .Help = "write EEPROM, read it back; the old contents are\n"
             "saved to a file first (needs --allow-write)",
     .HelpColumn = 30},
    {.Name = "raw", .MinArgs = 1, .MaxArgs = kAnyArity,
     .ReadArgs =
         [](TCommand& c, const TMemoryOptions&) {
             c.A = ReadByte("raw TITLE", c.Args[0]);
             ReadBytes(c, 1, "BYTE");
         },
     .Changes = TMemoryChange::WriteTitle, .ShowsAnswers = true,
     .Requests = [](const TCommand& c, TValueGrid*, TValueGrid*) { return S::Raw(c.A, c.Bytes); },
     .Usage = "raw TITLE [BYTES...]", .Help = "send any block; titles 0x02 and 0x1A need --allow-write"},
    // watch polls until it ends, so it comes last and takes the rest.
    {.Name = "watch", .ParseRest = ParseWatch, .Entries = TEntries::PolledTargets,
     .Run = TCommandHandlers::Watch,
     .Usage = "watch [--interval MS] [--duration S | --count N] [--csv FILE] [--no-reconnect]\n"
              "        (adc HEADING | ram HEADING)...",
     .Help = "read the entries over and over and write one CSV line per\n"
             "cycle (to FILE, else stdout, the memo then on stderr); runs\n"
             "until S seconds, N cycles or Ctrl-C; a lost ECU is woken\n"
             "again every 3 s unless --no-reconnect; comes last"},
    // report reads what it names itself, so it comes last and takes the rest.
    {.Name = "report", .ParseRest = ParseReport, .Entries = TEntries::Targets,
     .WritesFile = true, .Run = TCommandHandlers::Report,
     .Usage = "report FILE [adc HEADING | ram HEADING]...",
     .Help = "read the fault codes and each named entry once and write\n"
             "the session report (date, port and adapter, the ECU's\n"
             "identification, fault codes with their names, the values)\n"
             "to FILE: PDF when it ends in .pdf, text when in .txt; comes\n"
             "last"},
    // Commands of their own.
    {.Name = "load-def", .Needs = TNeeds::Nothing,
     .RunAlone = WordsOnly<CliLoadDef>,
     .Usage = "load-def [FILE]",
     .Help = "load a definition file (orlavex.def) and print\n"
             "the lines the window's button writes",
     .HelpColumn = 38},
    {.Name = "decode", .Needs = TNeeds::Nothing,
     .RunAlone = WordsOnly<CliDecode>,
     .Usage = "decode --def FILE HEADING HEX...",
     .Help = "decode bytes (two hex digits each, e.g. 32 0A)\n"
             "with the entry of that heading, offline",
     .HelpColumn = 38},
    {.Name = "scan", .Needs = TNeeds::Ecu, .RunAlone = CliScan, .Place = TPlace::AfterOptions,
     .Usage = "[OPTIONS] scan [--addresses LIST] [--baud LIST]",
     .Help = "wake each address at each rate and list what\n"
             "answered (key bytes, first identification\n"
             "block) with the settings that fit it; lists\n"
             "are separated by commas (defaults: addresses\n"
             "0x10,0x11,0x20,0x21; rates 4800,9600,10400);\n"
             "status 0 something answered, 1 nothing did",
     .HelpColumn = 38},
    {.Name = "adapter-test", .Needs = TNeeds::Port, .RunAlone = CliAdapterTest, .Place = TPlace::AfterOptions,
     .Usage = "adapter-test [--port NAME] [--sim-model FILE]",
     .Help = "check the adapter (cable not in a running car):\n"
             "opening, rates 4800/9600/10400 read back, echo,\n"
             "break on and off, echo round trip p50/p99; a\n"
             "table with the fix for each failing line;\n"
             "status 0 passed, 1 a check failed\n"
             "(scan and adapter-test take their options\n"
             "before or after the command word)",
     .HelpColumn = 38},
    {.Name = "ports", .Needs = TNeeds::Nothing,
     .RunAlone = WordsOnly<CliPorts>,
     .Place = TPlace::AfterOptions, .Usage = "ports",
     .Help = "list the serial devices: device, by-id name,\n"
             "vendor:product id, vendor, product, driver,\n"
             "serial number, tab-separated",
     .HelpColumn = 38},
    {.Name = "explain-log", .Needs = TNeeds::Nothing,
     .RunAlone = WordsOnly<CliExplainLog>,
     .Usage = "explain-log [--def FILE] [--format text|jsonl] LOGFILE",
     .Help = "the dialogue of a communication log (Iso9141.log)\n"
             "block by block, with its faults marked",
     .HelpColumn = 38},
    {.Name = "capture-to-model", .Needs = TNeeds::Nothing,
     .RunAlone = WordsOnly<CliCaptureToModel>,
     .Usage = "capture-to-model LOGFILE",
     .Help = "the simulator's model file (JSON, on stdout)\n"
             "of the ECU in a communication log",
     .HelpColumn = 40},
};

}  // namespace

std::span<const TCommandRow> CommandRows() { return kRows; }

const TCommandRow* FindCommand(const std::string& word) {
    for (const TCommandRow& row : kRows) {
        if (row.RunAlone == nullptr && word == row.Name) return &row;
    }
    return nullptr;
}

namespace {

std::string HelpOf(bool alone, const char* prefix, size_t textColumn) {
    std::string text;
    for (const TCommandRow& row : kRows) {
        if ((row.RunAlone != nullptr) != alone) continue;
        std::string entry = prefix + std::string(row.Usage);
        const size_t lineStart = entry.rfind('\n') == std::string::npos ? 0 : entry.rfind('\n') + 1;
        const size_t column = static_cast<size_t>(row.HelpColumn);
        if (entry.size() - lineStart < column) entry.append(column - (entry.size() - lineStart), ' ');
        else entry += "\n" + std::string(textColumn, ' ');
        for (const char* p = row.Help; *p != '\0'; ++p) {
            entry += *p;
            if (*p == '\n') entry.append(textColumn, ' ');
        }
        text += entry + "\n";
    }
    return text;
}

}  // namespace

std::string CommandsHelp() { return HelpOf(false, "  ", 23); }

std::string AloneCommandsHelp() { return HelpOf(true, "  orlavex-cli ", 38); }

bool NeedsDefinition(const TCommand& c) {
    switch (RowOf(c).Entries) {
        case TEntries::None: return false;
        case TEntries::AdcHeading:
        case TEntries::RamHeading: return true;
        case TEntries::Targets:
        case TEntries::PolledTargets: return !c.Targets.empty();
    }
    return false;
}

// Numbers of the commands, checked before anything is opened.
void ReadCommandNumbers(std::vector<TCommand>& commands, const TMemoryOptions& memory) {
    for (TCommand& c : commands) {
        if (const auto read = RowOf(c).ReadArgs) read(c, memory);
        if (ChangesEcuMemory(c) && !memory.AllowWrite) {
            throw TUsageError(c.Name + " changes the ECU's memory: give --allow-write to let it; nothing sent");
        }
    }
}

bool ChangesEcuMemory(const TCommand& c) {
    switch (RowOf(c).Changes) {
        case TMemoryChange::Never: return false;
        case TMemoryChange::Always: return true;
        case TMemoryChange::WriteTitle: return Kwp71Services::IsWriteTitle(c.A);
    }
    return false;
}

void ResolveCommands(std::vector<TCommand>& commands, const TCliSink& sink, const std::string& defFile) {
    for (TCommand& c : commands) {
        const TEntries entries = RowOf(c).Entries;
        if (entries == TEntries::Targets || entries == TEntries::PolledTargets) {
            ResolveCommands(c.Targets, sink, defFile);
            if (entries == TEntries::PolledTargets) {
                for (const TCommand& t : c.Targets) {
                    if (t.Description->RecordLength() > 0)
                        throw TUsageError(c.Name + ": '" + t.Args[0] +
                                          "' is a list of records; it has no fixed columns to watch");
                }
            }
            continue;
        }
        if (entries != TEntries::AdcHeading && entries != TEntries::RamHeading) continue;
        const bool adc = entries == TEntries::AdcHeading;
        c.Description = FindHeading(adc ? sink.Adc : sink.Ram, c.Args[0]);
        if (c.Description == nullptr) {
            throw TUsageError("no " + std::string(adc ? "ADC" : "RAM") + " entry with the heading '" + c.Args[0] +
                              "' in " + defFile);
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
    std::vector<std::unique_ptr<TSequenceList>> lists;
    if (const auto requests = RowOf(c).Requests) {
        if (std::unique_ptr<TSequenceList> list = requests(c, adcGrid, ramGrid)) lists.push_back(std::move(list));
    }
    return lists;
}

namespace {
TCommand Target(const std::string& word, const std::string& heading) {
    TCommand t;
    t.Row = FindCommand(word);
    t.Name = word;
    t.Args.push_back(heading);
    return t;
}
}  // namespace

void ParseReport(const std::vector<std::string>& args, size_t i, TCommand& report) {
    if (i >= args.size() || args[i].empty()) throw TUsageError("report needs a file name");
    report.Args = {args[i]};
    if (ReportKindOf(args[i]) == TReportKind::None)
        throw TUsageError("report " + args[i] + ": the name must end in .pdf or .txt");
    for (++i; i < args.size(); ++i) {
        const std::string& a = args[i];
        if ((a != "adc" && a != "ram") || i + 1 >= args.size())
            throw TUsageError("report takes only adc HEADING and ram HEADING after its file, not '" + a + "'");
        report.Targets.push_back(Target(a, args[++i]));
    }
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
            watch.Targets.push_back(Target(a, value(a)));
        } else if (a.rfind("--", 0) == 0) {
            throw TUsageError("watch: unknown option " + a);
        } else {
            throw TUsageError("watch takes only adc NAME and ram NAME after its options, not '" + a + "'");
        }
    }
    if (durationGiven && countGiven) throw TUsageError("watch takes --duration or --count, not both");
    if (watch.Targets.empty()) throw TUsageError("watch needs at least one adc NAME or ram NAME");
    watch.DataOnStdout = watch.Watch.CsvFile.empty();
}

}  // namespace Cli
