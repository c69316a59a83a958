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

#include "base/Latin1.h"
#include "cli/Cli.h"
#include "cli/PortChoice.h"
#include "protocol/Kwp71Protocol.h"
#include "session/DeviceFactory.h"
#include "session/DumpFile.h"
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
    // The ECU did not take the end of communication: the session did not end cleanly.
    if (object.GetKind() == rkStop && object.Failed) Failed = true;
    auto it = Pending.find(object.Requests.get());
    if (it == Pending.end()) return;
    size_t index = it->second;
    Pending.erase(it);
    if (object.ResponseCount() < object.RequestCount()) MissingResponse = true;
    if (DumpTitle >= 0 && index < DumpBlocks.size()) {
        // A block of any other length would shift every later address in the file.
        const TSmallIntArray* data = object.ResponseData(0);
        const size_t got = data != nullptr ? data->size() : 0;
        const size_t asked = object.RequestDataCount(0) > 0 ? static_cast<size_t>((*object.RequestData(0))[0]) : 0;
        std::string& fault = DumpBlockFault[index];
        if (object.ResponseTitle(0) != DumpTitle) {
            fault = object.ResponseTitle(0) < 0
                        ? std::string("got no valid answer")
                        : "was answered with title 0x" + HexText(static_cast<uint32_t>(object.ResponseTitle(0)));
        } else if (got != asked) {
            fault = "came back with " + std::to_string(got) + " bytes instead of " + std::to_string(asked);
        } else {
            fault.clear();
            for (int16_t cell : *data) DumpBlocks[index].push_back(static_cast<uint8_t>(cell & 0xFF));
        }
        if (!fault.empty()) DumpBroken = true;
        ++DumpPresented;
    }
    TopUp();
}

void TSession::TopUp() {
    while (NextToQueue < ToQueue.size() && Pending.size() < kInFlight && !Refused && !DumpBroken &&
           !gInterrupted.load() && Thread->IsRunning()) {
        size_t k = NextToQueue++;
        TSequenceList* raw = ToQueue[k].release();
        if (Thread->QueueRequest(raw)) Pending[raw] = k;
        else Refused = true;
    }
}

void TSession::OnNewData() {
    // Present everything waiting; a decoding error is reported and the rest presented after it.
    for (int guard = 0; guard < 100000; ++guard) {
        try {
            PresentResults(*Thread, Memo, [this](const TSequenceObject& o) { OnPresented(o); }, &Tables.DtcDescriptions);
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
    WaitFor([this] { return !Thread->IsRunning() && Thread->IsSuspended(); }, 10000);
    Link.RunPending();
}

void TSession::OpenPort() {
    Tester->Open(O.Port, O.Dtr);
    Tester->Port().SetBaudRate(V.Baud);
    Thread->SetEchoAfterSend(O.Echo);
}

bool TSession::StartComm() {
    // The last protocol goes only once the worker has let go of it.
    TKwp71Protocol* protocol = Tester->NewProtocol();
    if (!protocol) return false;
    protocol->SetSubType(O.SubType);
    protocol->SetInitParameters(V.MaxKb, V.SyncTimeout, V.KbTimeout, V.Kb2Delay);
    protocol->SetTimingParameters({{"MaxEcu2TesterTime", V.MaxEcu2Tester}, {"MaxEcuInterByteTime", V.MaxEcuInt}});
    Thread->SetComplementPauseSetting(V.CplPause);
    Tester->Port().SetBaudRate(V.Baud);
    TSmallIntArray keyBytes;
    Thread->SetOnNewData([this](TIso9141Thread*) { OnNewData(); });
    bool ok = Tester->Start(V.Ecu, keyBytes);
    if (ok) {
        Memo.Append("KeyBytes, count : " + std::to_string(keyBytes.size()));
        for (int16_t b : keyBytes) Memo.Append(HexText(static_cast<uint32_t>(b) & 0xFFu));
    }
    return ok;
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

void TSession::QueueAndWait(std::vector<std::unique_ptr<TSequenceList>> lists, const TCommand& c,
                            int dumpTitle) {
    Pending.clear();
    MissingResponse = false;
    Refused = false;
    DumpTitle = dumpTitle;
    DumpBlocks.assign(dumpTitle >= 0 ? lists.size() : 0, {});
    DumpBlockFault.assign(DumpBlocks.size(), "got no valid answer");
    DumpAddress.assign(DumpBlocks.size(), 0);
    for (size_t k = 0; k < DumpAddress.size(); ++k) {
        const TSequence* item = lists[k]->Item(0);
        if (item != nullptr && item->Data && item->Data->size() >= 3)
            DumpAddress[k] = ((*item->Data)[1] & 0xFF) << 8 | ((*item->Data)[2] & 0xFF);
    }
    DumpBroken = false;
    DumpPresented = 0;
    ShowProgress = dumpTitle >= 0 && ::isatty(STDERR_FILENO) == 1;
    ToQueue = std::move(lists);
    NextToQueue = 0;
    TopUp();

    size_t lastShown = static_cast<size_t>(-1);
    auto settled = [&] {
        if (ShowProgress && DumpPresented != lastShown) {
            lastShown = DumpPresented;
            Progress(c.Name, DumpPresented, DumpBlocks.size(), false);
        }
        return (Pending.empty() && (NextToQueue == ToQueue.size() || Refused || DumpBroken)) ||
               !Thread->IsRunning();
    };
    while (!WaitFor(settled, 1000)) {
        if (gInterrupted.load()) break;
    }
    if (ShowProgress) Progress(c.Name, DumpPresented, DumpBlocks.size(), true);
    // Blocks still in flight after Ctrl-C are shown when the stop has run them.
    if (!gInterrupted.load()) Pending.clear();
    const bool complete = NextToQueue == ToQueue.size();
    ToQueue.clear();
    NextToQueue = 0;
    if (gInterrupted.load()) return;
    DumpTitle = -1;
    const bool exchangeFailed = Refused || MissingResponse || (!complete && !DumpBroken) || !Thread->IsRunning();
    if (dumpTitle >= 0) {
        // The first block that is not good names the address; the file is not touched.
        for (size_t k = 0; k < DumpBlocks.size(); ++k) {
            if (DumpBlockFault[k].empty()) continue;
            ErrorLine(c.Name + ": the block at 0x" + HexText(static_cast<uint32_t>(DumpAddress[k]), 4) + " " +
                      DumpBlockFault[k] + "; " + c.Args[0] + " not written");
            Failed = true;
            break;
        }
    }
    if (exchangeFailed) {
        FailureSeen();
        return;
    }
    if (dumpTitle < 0 || Failed) return;

    // A block misread on the line can look sound and leave the dialogue out of step; only
    // an exchange after the last block shows that it was not.
    if (!DialogueGoesOn()) {
        if (gInterrupted.load()) return;
        ErrorLine(c.Name + ": the dialogue failed right after the last block, which may not be good; " + c.Args[0] +
                  " not written");
        FailureSeen();
        return;
    }
    std::vector<uint8_t> dump;
    for (const std::vector<uint8_t>& block : DumpBlocks) dump.insert(dump.end(), block.begin(), block.end());
    try {
        SaveDumpFile(c.Args[0], dump);
    } catch (const std::exception& e) {
        ErrorLine(e.what());
        ErrorSeen = true;
    }
}

bool TSession::DialogueGoesOn() {
    constexpr int32_t kAcknowledge = 0x09;
    MissingResponse = false;
    auto list = std::make_unique<TSequenceList>(kAcknowledge, int16_t(-1), int16_t(-1), int16_t(-1));
    TSequenceList* raw = list.release();
    if (!Thread->QueueRequest(raw)) return false;
    Pending[raw] = 0;
    WaitFor([this] { return Pending.empty() || !Thread->IsRunning(); }, 10000);
    const bool answered = Pending.empty() && !MissingResponse;
    Pending.clear();
    return answered && Thread->IsRunning();
}

void TSession::Idle(int32_t ms) {
    WaitFor([this] { return !Thread->IsRunning(); }, ms);
    if (gInterrupted.load()) return;
    Link.RunPending();
    if (!Thread->IsRunning()) FailureSeen();
}

void TSession::RunCommand(TCommand& c) {
    if (c.Kind == TCmd::Idle) {
        Idle(c.A);
        return;
    }
    if (c.Kind == TCmd::Watch) {
        RunWatch(c);
        return;
    }
    int dumpTitle = -1;
    auto lists = CommandLists(c, &AdcGrid, &RamGrid, dumpTitle);
    QueueAndWait(std::move(lists), c, dumpTitle);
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
    poller.Stop();
    if (lost) FailureSeen();
}

int TSession::Run(std::vector<TCommand>& commands) {
    Tester = std::make_unique<TTesterSession>(PortDeviceFactory(O.SimModel), &Memo, &Link);
    Thread = &Tester->Thread();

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
                if (!Thread->IsRunning()) {
                    FailureSeen();
                    break;
                }
                RunCommand(c);
            }
            Link.RunPending();
        }
        if (gInterrupted.load()) ErrorLine("interrupted: stopping the communication");
        if (Thread->IsRunning()) StopComm();
        Link.RunPending();
        ClosePort();
    } catch (const std::exception& e) {
        ErrorLine(e.what());
        Link.RunPending();
        status = kError;
        try {
            if (Tester->Port().IsOpen() && Thread->IsSuspended()) ClosePort();
        } catch (const std::exception& e2) {
            ErrorLine(e2.what());
        }
    }
    Link.RunPending();
    if (gInterrupted.load()) return kInterrupted;
    if (status == kError || ErrorSeen) return kError;
    return Failed ? kFailed : kOk;
}

}  // namespace Cli

int CliSession(const std::vector<std::string>& args) {
    using namespace Cli;
    TOptions options;
    std::vector<TCommand> commands;
    TValues values;
    std::unique_ptr<TSession> session;
    try {
        ParseArgs(args, options, commands);
        if (options.Help) {
            CliHelp();
            return kOk;
        }
        ReadCommandNumbers(commands);
        ReadTimingValues(options, values);
        bool needsDef = std::any_of(commands.begin(), commands.end(),
                                    [](const TCommand& c) {
                                        return c.Kind == TCmd::Adc || c.Kind == TCmd::Ram || c.Kind == TCmd::Watch;
                                    });
        if (needsDef && options.DefFile.empty()) throw TUsageError("adc and ram need a definition file (--def FILE)");
    } catch (const std::exception& e) {
        ErrorLine(e.what());
        ErrorLine("try 'orlavex-cli --help'");
        return kError;
    }

    session = std::make_unique<TSession>(options, values);
    // watch without --csv writes its CSV on stdout: the memo lines go to stderr then.
    for (const TCommand& c : commands)
        if (c.Kind == TCmd::Watch && c.Watch.CsvFile.empty()) session->Memo.Stream = stderr;
    try {
        if (!options.DefFile.empty()) {
            LoadDefinitionFile(options.DefFile, session->Memo, session->Tables, &session->Sink);
        }
        ResolveCommands(commands, session->Sink, options.DefFile);
        // A dump that could not be written is refused before the port opens, not after the read.
        for (const TCommand& c : commands)
            if (c.Kind == TCmd::DumpRam || c.Kind == TCmd::DumpRom || c.Kind == TCmd::DumpEeprom)
                CheckDumpFileWritable(c.Args.at(0));
        // A CSV file that cannot be written is found before the ECU is woken.
        for (const TCommand& c : commands) {
            if (c.Kind != TCmd::Watch || c.Watch.CsvFile.empty()) continue;
            std::FILE* f = std::fopen(c.Watch.CsvFile.c_str(), "ab");
            if (f == nullptr) throw TUsageError("cannot write " + c.Watch.CsvFile + ": " + std::strerror(errno));
            std::fclose(f);
        }
        std::string baudText = options.BaudGiven || !session->Sink.BaudText ? options.BaudText : *session->Sink.BaudText;
        std::string ecuText = options.EcuGiven || !session->Sink.EcuText ? options.EcuText : *session->Sink.EcuText;
        values.Baud = ReadNumber("--baud", baudText);
        values.Ecu = static_cast<uint8_t>(ReadNumber("--ecu", ecuText) & 0xFF);
        if (!options.CplPauseGiven && session->Sink.CplPauseText) values.CplPause = ReadPause("#cplpause", *session->Sink.CplPauseText);
        ChoosePortWhenNone(options.Port);
    } catch (const std::exception& e) {
        ErrorLine(e.what());
        return kError;
    }

    TInterruptWatch watch;
    return session->Run(commands);
}
