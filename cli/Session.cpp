// The command-line session: opens the port, starts the communication, runs the
// commands one after another and stops, with the window's steps and memo lines.
#include "cli/Session.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/Latin1.h"
#include "cli/Cli.h"
#include "cli/PortChoice.h"
#include "protocol/Kwp71Protocol.h"
#include "session/DeviceFactory.h"
#include "dump/Digest.h"
#include "dump/DumpFile.h"
#include "session/Presentation.h"

namespace Cli {

namespace {

std::atomic<bool> gInterrupted{false};

extern "C" void OnInterrupt(int) { gInterrupted.store(true); }

}  // namespace

TInterruptWatch::TInterruptWatch() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;  // a second Ctrl-C ends the program at once
    gInterrupted.store(false);
    sigaction(SIGINT, &action, &Previous);
}

TInterruptWatch::~TInterruptWatch() { sigaction(SIGINT, &Previous, nullptr); }

bool TInterruptWatch::Interrupted() const { return gInterrupted.load(); }


void TSession::OnPresented(const TSequenceObject& object) {
    if (Live) Live->OnPresented(object);
    Collector.OnPresented(object, &Tables.DtcDescriptions);
    // The ECU did not take the end of communication: the session did not end cleanly.
    if (object.GetKind() == rkStop && object.Failed) Failed = true;
    // An answer longer than its request asked showed no value: the exchange failed.
    if (HasTooLongAnswer(object)) Failed = true;
    // After Ctrl-C nothing more is asked; what is on the line is still shown by the stop.
    if (gInterrupted.load()) Runner->Drop();
    if (Runner->OnPresented(object) && ShowAnswerLines) ShowAnswers(object);
}

void TSession::ShowAnswers(const TSequenceObject& object) {
    for (const std::string& line : AnswerLines(object)) Memo.Append(line);
}

void TSession::OnNewData() {
    // Present everything waiting; a decoding error is reported and the rest presented after it.
    for (int guard = 0; guard < 100000; ++guard) {
        try {
            PresentResults(*Tester, Memo, [this](const TSequenceObject& o) { OnPresented(o); }, &Tables.DtcDescriptions);
            return;
        } catch (const std::exception& e) {
            ErrorLine(e.what());
            ErrorSeen = true;
        }
    }
}

bool TSession::WaitFor(const std::function<bool()>& pred, int timeoutMs) {
    auto deadline = TSteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (pred()) return true;
        if (gInterrupted.load()) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TSteadyClock::now());
        if (timeoutMs >= 0 && left.count() <= 0) return pred();
        int slice = 100;
        if (timeoutMs >= 0) slice = static_cast<int>(std::min<long long>(slice, left.count()));
        if (Link.RunUntil(pred, slice)) return true;
    }
}

// The communication ended by a failed exchange: let the worker finish its failure path,
// then print what it wrote ("Error in Communication").
void TSession::FailureSeen() {
    Failed = true;
    WaitFor([this] { return !Tester->Running() && Tester->Parked(); }, 10000);
    Link.RunPending();
}

void TSession::OpenPort() { ::OpenPort(*Tester, S); }

bool TSession::StartComm() {
    Tester->SetOnNewData([this] { OnNewData(); });
    return StartCommunication(*Tester, S);
}

void TSession::StopComm() {
    Tester->Stop();
    Link.RunPending();
}

void TSession::ClosePort() {
    Tester->Close();
}

void TSession::Progress(const std::string& name, size_t done, size_t total, bool end) {
    if (!ShowProgress) return;
    constexpr size_t width = 40;
    size_t filled = total == 0 ? width : done * width / total;
    std::string bar(filled, '#');
    bar.append(width - filled, '-');
    std::fprintf(stderr, "\r%s [%s] %zu/%zu", name.c_str(), bar.c_str(), done, total);
    if (end) std::fputc('\n', stderr);
    std::fflush(stderr);
}

void TSession::StartJob(std::unique_ptr<TSessionJob> job) {
    Runner->Drop();
    Runner->Start(std::move(job), JobLimit::kCommandLine);
}

bool TSession::RunJob(const TCommand& c) {
    ShowProgress = Runner->Current() != nullptr && Runner->Current()->UnitsTotal() > 0 && ::isatty(STDERR_FILENO) == 1;
    size_t lastShown = static_cast<size_t>(-1);
    auto shown = [&](bool end) {
        const TSessionJob* job = Runner->Current();
        if (job == nullptr) return;
        if (end || job->UnitsDone() != lastShown) Progress(c.Name, job->UnitsDone(), job->UnitsTotal(), end);
        lastShown = job->UnitsDone();
    };
    auto settled = [&] {
        if (ShowProgress) shown(false);
        return !Runner->Busy() || Runner->Current()->Held() || !Tester->Running();
    };
    while (!WaitFor(settled, 1000)) {
        if (gInterrupted.load()) break;
    }
    if (ShowProgress) shown(true);
    ShowProgress = false;
    if (gInterrupted.load()) {
        // What is on the line is still shown by the stop; nothing more is asked.
        Runner->Drop();
        return false;
    }
    if (!Tester->Running()) {
        // The failed exchange is presented first, so the job names what failed.
        FailureSeen();
        Runner->Abandon();
        return false;
    }
    return true;
}

void TSession::QueueAndWait(std::vector<std::unique_ptr<TSequenceList>> lists, const TCommand& c) {
    ShowAnswerLines = RowOf(c).ShowsAnswers;
    StartJob(std::make_unique<TListsJob>(std::move(lists)));
    auto settled = [&] { return !Runner->Busy() || !Tester->Running(); };
    while (!WaitFor(settled, 1000)) {
        if (gInterrupted.load()) break;
    }
    ShowAnswerLines = false;
    const std::unique_ptr<TSessionJob> job = Runner->TakeFinished();
    // Lists still queued are answered and ignored.
    Runner->Drop();
    if (gInterrupted.load()) return;
    if (!job || !job->Succeeded() || !Tester->Running()) FailureSeen();
}

void TSession::Dump(const TCommand& c) {
    StartJob(std::make_unique<TMemoryReadJob>(c.Range));
    RunJob(c);
    if (gInterrupted.load()) return;
    const std::unique_ptr<TSessionJob> job = Runner->TakeFinished();
    if (!job) return;
    const auto& read = static_cast<const TMemoryReadJob&>(*job);
    if (!read.Succeeded()) {
        // The first block that is not good names the address; the file is not touched.
        ErrorLine(c.Name + ": " + read.FaultText() + "; " + c.Args[0] + " not written");
        Failed = true;
        return;
    }
    try {
        SaveDumpFile(c.Args[0], read.Data());
        Memo.Append(c.Args[0] + ": " + DumpSummary(c.Range, read.Data()));
    } catch (const std::exception& e) {
        ErrorLine(e.what());
        ErrorSeen = true;
    }
}

namespace {

// A name in the working folder that no file has yet: eeprom-0x0040-20261217-013000.bin.
std::string OldContentsName(int32_t address) {
    const std::time_t now = std::time(nullptr);
    std::tm utc {};
    ::gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
    const std::string stem = "eeprom-0x" + HexText(static_cast<uint32_t>(address), 4) + "-" + stamp;
    std::string name = stem + ".bin";
    for (int k = 2; ::access(name.c_str(), F_OK) == 0; ++k) name = stem + "-" + std::to_string(k) + ".bin";
    return name;
}

}  // namespace

void TSession::Write(const TCommand& c) {
    const TMemoryKind kind = RowOf(c).Memory;
    // The old contents first, so that a wrong write can be undone.
    StartJob(std::make_unique<TGuardedWriteJob>(kind, c.A, std::vector<uint8_t>(c.Bytes.begin(), c.Bytes.end()), false));
    if (!RunJob(c)) return;
    if (Runner->HasFinished()) {
        const std::unique_ptr<TSessionJob> job = Runner->TakeFinished();
        ErrorLine(c.Name + ": " + job->FaultText() + "; nothing written");
        Failed = true;
        return;
    }
    const auto& write = static_cast<const TGuardedWriteJob&>(*Runner->Current());
    const std::string where = write.Where();
    Memo.Append(where + " before: " + HexBytes(write.OldBytes()));
    if (kind == TMemoryKind::Eeprom) {
        const std::string name = OldContentsName(c.A);
        try {
            SaveDumpFile(name, write.OldBytes());
        } catch (const std::exception& e) {
            Runner->Drop();
            ErrorLine(std::string(e.what()) + "; nothing written");
            ErrorSeen = true;
            return;
        }
        Memo.Append("old contents of " + where + " saved to " + name);
    }
    Runner->GoAhead();
    if (!RunJob(c)) return;
    const std::unique_ptr<TSessionJob> job = Runner->TakeFinished();
    if (!job) return;
    if (!job->Succeeded()) {
        ErrorLine(c.Name + ": " + job->FaultText());
        Failed = true;
        return;
    }
    Memo.Append(where + " written and read back: " + HexBytes(static_cast<const TGuardedWriteJob&>(*job).ReadBack()));
}

void TSession::Idle(int32_t ms) {
    WaitFor([this] { return !Tester->Running(); }, ms);
    if (gInterrupted.load()) return;
    Link.RunPending();
    if (!Tester->Running()) FailureSeen();
}

void TSession::RunCommand(TCommand& c) {
    if (const auto run = RowOf(c).Run) {
        run(*this, c);
        return;
    }
    QueueAndWait(CommandLists(c, &AdcGrid, &RamGrid), c);
}

namespace {

// Keeps what a value read filled in, for the report.
struct TKeptGrid : TValueGrid {
    void Fill(const std::vector<std::string>& names, const std::vector<std::string>& values,
              const std::vector<std::string>& units) override {
        Names = names;
        Values = values;
        Units = units;
        Filled = true;
    }
    std::vector<std::string> Names, Values, Units;
    bool Filled = false;
};

}  // namespace

void TSession::Report(const TCommand& c) {
    const std::string& file = c.Args.at(0);
    std::vector<std::unique_ptr<TSequenceList>> lists;
    lists.push_back(Kwp71Services::ReadFaultCodes());
    std::vector<std::unique_ptr<TKeptGrid>> grids;
    for (const TCommand& t : c.Targets) {
        grids.push_back(std::make_unique<TKeptGrid>());
        for (auto& list : CommandLists(t, grids.back().get(), grids.back().get())) lists.push_back(std::move(list));
    }
    QueueAndWait(std::move(lists), c);
    if (gInterrupted.load()) return;
    if (Failed) {
        ErrorLine("report: the communication failed; " + file + " not written");
        return;
    }
    TReportFacts facts;
    facts.Time = ReportTimeText();
    facts.Program = std::string("orlavex-cli ") + ORLAVEX_VERSION;
    facts.Port = O.Port;
    facts.Adapter = PortNameDescription(O.Port, O.SimModel);
    facts.Settings = std::to_string(S.BaudRate) + " baud, ECU address 0x" + HexText(S.EcuAddress);
    facts.DefinitionFile = O.DefFile;
    Collector.AddTo(facts);
    facts.ValuesChosen = !c.Targets.empty();
    for (size_t k = 0; k < c.Targets.size(); ++k) {
        const TDataDescription& entry = *c.Targets[k].Description;
        const TKeptGrid& grid = *grids[k];
        if (!grid.Filled) {
            facts.Values.push_back({entry.EntryHeading(), "no answer", ""});
            continue;
        }
        for (size_t r = 0; r < grid.Names.size(); ++r) {
            std::string name = entry.EntryHeading();
            if (grid.Names.size() > 1) name += " " + grid.Names[r];
            facts.Values.push_back({name, r < grid.Values.size() ? grid.Values[r] : std::string(),
                                    r < grid.Units.size() ? grid.Units[r] : std::string()});
        }
    }
    if (facts.ValuesChosen) facts.ValuesNote = "Each value read once when the report was made.";
    try {
        WriteReportFile(file, BuildReport(facts));
        Memo.Append("Report written to " + file);
    } catch (const std::exception& e) {
        ErrorLine(e.what());
        ErrorSeen = true;
    }
}

void TSession::RunWatch(const TCommand& c) {
    TLivePoller poller(*Tester, Memo);
    std::vector<TDataDescription*> entries;
    for (const TCommand& t : c.Targets) entries.push_back(t.Description);
    poller.SetEntries(entries);
    poller.SetInterval(c.Watch.IntervalMs);
    poller.SetReconnect(c.Watch.Reconnect, [this] { return !gInterrupted.load() && StartComm(); });
    try {
        if (c.Watch.CsvFile.empty())
            poller.SetCsv(std::make_unique<TCsvWriter>(stdout, "stdout", poller.ColumnNames()));
        else
            poller.SetCsv(std::make_unique<TCsvWriter>(c.Watch.CsvFile, poller.ColumnNames()));
    } catch (const std::exception& e) {
        ErrorLine(e.what());
        ErrorSeen = true;
        return;
    }
    Live = &poller;
    const int32_t failuresBefore = Tester->FailedExchanges();
    struct TUnhook {
        TLivePoller*& Hook;
        ~TUnhook() { Hook = nullptr; }
    } unhook{Live};
    if (!poller.Start()) {
        Failed = true;
        return;
    }
    // The status goes where it cannot run into the CSV lines.
    const bool status = ::isatty(STDERR_FILENO) == 1 && (!c.Watch.CsvFile.empty() || ::isatty(STDOUT_FILENO) != 1);
    auto finished = [&] {
        return gInterrupted.load() || poller.State() == TLiveState::Idle ||
               (c.Watch.Count > 0 && poller.Cycles() >= c.Watch.Count) ||
               (c.Watch.DurationS > 0 && poller.Now() >= c.Watch.DurationS);
    };
    auto lastStatus = TSteadyClock::now();
    while (!finished()) {
        Link.RunUntil(finished, std::clamp(poller.MsUntilDue(), 1, 50));
        poller.Tick();
        if (status && TSteadyClock::now() - lastStatus >= std::chrono::milliseconds(250)) {
            lastStatus = TSteadyClock::now();
            std::string line = "watch: " + poller.StatusText();
            for (const TLiveRow& row : poller.Rows()) {
                if (line.size() > 200) break;
                line += " | " + Latin1ToUtf8(row.Name) + " " + Latin1ToUtf8(row.Text);
            }
            std::fprintf(stderr, "\r\033[K%s", line.c_str());
            std::fflush(stderr);
            Memo.StatusShown = true;
        }
    }
    if (Memo.StatusShown) {
        std::fputs("\r\033[K", stderr);
        Memo.StatusShown = false;
    }
    // Ended by a loss, or still waiting for the ECU to come back.
    const bool lost = poller.State() != TLiveState::Polling && !gInterrupted.load();
    // A loss the watch woke the ECU again after is its own to report; one at its very end is not.
    if (!lost)
        ForgivenFailures += static_cast<int32_t>(
            std::min<int64_t>(Tester->FailedExchanges() - failuresBefore, poller.Reconnects()));
    // The port's device never came back: a port error, as when it cannot be opened.
    const bool portGone = lost && poller.State() == TLiveState::WaitingForPort;
    poller.Stop();
    if (portGone) {
        ErrorLine(O.Port + ": the device is gone and did not come back");
        ErrorSeen = true;
    }
    if (lost) FailureSeen();
}

int TSession::Run(std::vector<TCommand>& commands) {
    Tester = std::make_unique<TTesterSession>(PortDeviceFactory(O.SimModel), &Memo, &Link);
    Runner = std::make_unique<TJobRunner>(*Tester);

    int status = kOk;
    try {
        OpenPort();
    } catch (const std::exception& e) {
        ErrorLine(e.what());
        Link.RunPending();
        if (Tester->Port().IsOpen()) {
            try {
                ClosePort();
            } catch (const std::exception& e2) {
                ErrorLine(e2.what());
            }
        }
        return kError;
    }

    try {
        if (!StartComm()) {
            Failed = true;
        } else {
            for (TCommand& c : commands) {
                if (gInterrupted.load() || Failed) break;
                Link.RunPending();
                if (!Tester->Running()) {
                    FailureSeen();
                    break;
                }
                RunCommand(c);
            }
            Link.RunPending();
        }
        if (gInterrupted.load()) ErrorLine("interrupted: stopping the communication");
        if (Tester->Running()) StopComm();
        Link.RunPending();
        ClosePort();
    } catch (const std::exception& e) {
        ErrorLine(e.what());
        Link.RunPending();
        status = kError;
        try {
            if (Tester->Port().IsOpen() && Tester->Parked()) ClosePort();
        } catch (const std::exception& e2) {
            ErrorLine(e2.what());
        }
    }
    Link.RunPending();
    if (gInterrupted.load()) return kInterrupted;
    if (status == kError || ErrorSeen) return kError;
    // Whatever command or wait it came under, the stop included: a failed exchange fails the session.
    if (Tester->FailedExchanges() > ForgivenFailures) Failed = true;
    return Failed ? kFailed : kOk;
}

}  // namespace Cli

int CliSession(const std::vector<std::string>& args) {
    using namespace Cli;
    TOptions options;
    std::vector<TCommand> commands;
    TStartSettings settings;
    std::unique_ptr<TSession> session;
    try {
        ParseArgs(args, options, commands);
        if (options.Help) {
            CliHelp();
            return kOk;
        }
        TMemoryOptions memory;
        memory.Block = ReadNumber("--block", options.BlockText);
        if (memory.Block < 1 || memory.Block > 252) throw TUsageError("--block takes 1 to 252 bytes");
        memory.Verify = options.Verify;
        memory.AllowWrite = options.AllowWrite;
        ReadCommandNumbers(commands, memory);
        // Read once here, so that a bad option is told before a definition file is loaded.
        settings = ReadStartSettings(options);
        const bool needsDef = std::any_of(commands.begin(), commands.end(), NeedsDefinition);
        if (needsDef && options.DefFile.empty()) throw TUsageError("adc and ram need a definition file (--def FILE)");
    } catch (const std::exception& e) {
        ErrorLine(e.what());
        ErrorLine("try 'orlavex-cli --help'");
        return kError;
    }

    session = std::make_unique<TSession>(options, settings);
    // watch without --csv writes its CSV on stdout: the memo lines go to stderr then.
    for (const TCommand& c : commands)
        if (c.DataOnStdout) session->Memo.Stream = stderr;
    try {
        if (!options.DefFile.empty()) {
            LoadDefinitionFile(options.DefFile, session->Memo, session->Tables, &session->Sink);
        }
        ResolveCommands(commands, session->Sink, options.DefFile);
        // A dump that could not be written is refused before the port opens, not after the read.
        for (const TCommand& c : commands)
            if (RowOf(c).WritesFile) CheckDumpFileWritable(c.Args.at(0));
        // A CSV file that cannot be written is found before the ECU is woken.
        for (const TCommand& c : commands) {
            if (c.Watch.CsvFile.empty()) continue;
            std::FILE* f = std::fopen(c.Watch.CsvFile.c_str(), "ab");
            if (f == nullptr) throw TUsageError("cannot write " + c.Watch.CsvFile + ": " + std::strerror(errno));
            std::fclose(f);
        }
        // The definition file's presets count where their options were not given.
        std::vector<TPreset> presets;
        if (session->Sink.BaudText) presets.push_back({"--baud", "--baud", *session->Sink.BaudText});
        if (session->Sink.EcuText) presets.push_back({"--ecu", "--ecu", *session->Sink.EcuText});
        if (session->Sink.CplPauseText) presets.push_back({"--cpl-pause", "#cplpause", *session->Sink.CplPauseText});
        settings = ReadStartSettings(options, presets);
        ChoosePortWhenNone(options.Port);
        settings.Port = options.Port;
    } catch (const std::exception& e) {
        ErrorLine(e.what());
        return kError;
    }

    TInterruptWatch watch;
    return session->Run(commands);
}
