// The command-line session: opens the port, starts the communication, runs the
// commands one after another and stops, with the window's steps and memo lines.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "session/DumpFile.h"
#include "session/Presentation.h"
#include "cli/Cli.h"
#include "definitions/DefinitionFile.h"
#include "base/Latin1.h"
#include "base/NumberRule.h"
#include "line/Iso9141Thread.h"
#include "protocol/Kwp71Protocol.h"
#include "session/DeviceFactory.h"
#include "session/TesterSession.h"

namespace {

// Exit statuses.
constexpr int kOk = 0;
constexpr int kFailed = 1;     // the start or an exchange failed
constexpr int kError = 2;      // usage, port, definition or file error
constexpr int kInterrupted = 130;

std::atomic<bool> gInterrupted{false};

extern "C" void OnInterrupt(int) { gInterrupted.store(true); }

void ErrorLine(const std::string& message) {
    std::fflush(stdout);
    std::fprintf(stderr, "orlavex-cli: %s\n", message.c_str());
}

// The debug memo of the command line: every line goes to stdout as it is appended.
class TStdoutMemo : public TDebugMemo {
public:
    void Append(const std::string& line) override { Print(line); }
    void Print(const std::string& latin1) {
        std::lock_guard<std::mutex> lock(Mutex);
        std::string text = Latin1ToUtf8(latin1);
        text += '\n';
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }

private:
    std::mutex Mutex;
};

// A value grid that prints one line per row of the description it is filled from.
class TPrintGrid : public TValueGrid {
public:
    TPrintGrid(TStdoutMemo& out, std::string kind) : Out(out), Kind(std::move(kind)) {}
    void Fill(const std::vector<std::string>& names, const std::vector<std::string>& values,
              const std::vector<std::string>& units) override {
        for (size_t r = 0; r < names.size(); ++r) {
            const std::string value = r < values.size() ? values[r] : std::string();
            const std::string unit = r < units.size() ? units[r] : std::string();
            Out.Print("grid\t" + Kind + "\t" + names[r] + "\t" + value + "\t" + unit);
        }
    }

private:
    TStdoutMemo& Out;
    std::string Kind;
};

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

class TUsageError : public EOrlavexError {
public:
    using EOrlavexError::EOrlavexError;
};

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

enum class TCmd {
    Ident, Faults, ClearFaults, Adc, Ram, ReadRam, Snapshot, Login, AdaptRead, AdaptTest, AdaptSave,
    DumpRam, DumpRom, DumpEeprom, Idle
};

struct TCommandInfo {
    const char* Name;
    TCmd Kind;
    int Arity;
};

const TCommandInfo kCommands[] = {
    {"ident", TCmd::Ident, 0},         {"faults", TCmd::Faults, 0},
    {"clear-faults", TCmd::ClearFaults, 0}, {"adc", TCmd::Adc, 1},
    {"ram", TCmd::Ram, 1},             {"read-ram", TCmd::ReadRam, 2},
    {"snapshot", TCmd::Snapshot, 1},   {"login", TCmd::Login, 1},
    {"adapt-read", TCmd::AdaptRead, 2}, {"adapt-test", TCmd::AdaptTest, 2},
    {"adapt-save", TCmd::AdaptSave, 2}, {"dump-ram", TCmd::DumpRam, 1},
    {"dump-rom", TCmd::DumpRom, 1},    {"dump-eeprom", TCmd::DumpEeprom, 1},
    {"idle", TCmd::Idle, 1},
};

struct TCommand {
    TCmd Kind;
    std::string Name;
    std::vector<std::string> Args;
    int32_t A = 0, B = 0;                    // numbers of the command
    TDataDescription* Description = nullptr;  // adc, ram
};

struct TOptions {
    std::string Port = "COM1";
    std::string BaudText = "4800";
    std::string EcuText = "0x10";
    bool BaudGiven = false, EcuGiven = false;
    std::string CplPause = "auto";
    bool CplPauseGiven = false;
    uint8_t SubType = stAuto;
    bool Echo = true;
    bool Dtr = false;
    std::string MaxKb = "5", SyncTimeout = "1500", KbTimeout = "1000", Kb2Delay = "30";
    std::string MaxEcuInt = "150", MaxEcu2Tester = "400";
    std::string DefFile, SimModel;
    bool Help = false;
};

// Parsed and checked values, read as the window reads its controls.
struct TValues {
    int32_t Baud = 4800;
    uint8_t Ecu = 0x10;
    int32_t MaxKb = 5, SyncTimeout = 1500, KbTimeout = 1000, Kb2Delay = 30;
    int32_t MaxEcuInt = 150, MaxEcu2Tester = 400;
    int32_t CplPause = TIso9141Thread::kPauseAuto;
};

int32_t ReadPause(const std::string& what, const std::string& text) {
    try {
        return PauseStrToInt(text);
    } catch (const EOrlavexError& e) {
        throw TUsageError(what + ": " + e.what());
    }
}

int32_t ReadNumber(const std::string& what, const std::string& text) {
    try {
        return ControlStrToInt(text);
    } catch (const EOrlavexError& e) {
        throw TUsageError(what + ": " + e.what());
    }
}

void ParseArgs(const std::vector<std::string>& args, TOptions& o, std::vector<TCommand>& commands) {
    size_t i = 0;
    // Options come first; "--name value" or "--name=value".
    for (; i < args.size(); ++i) {
        std::string a = args[i];
        if (a.rfind("--", 0) != 0 || a == "--") {
            if (a == "--") ++i;
            break;
        }
        std::string name = a, value;
        bool inlineValue = false;
        if (size_t eq = a.find('='); eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
            inlineValue = true;
        }
        auto flag = [&](bool& target) {
            if (inlineValue) throw TUsageError("option " + name + " takes no value");
            target = true;
        };
        auto next = [&]() -> std::string {
            if (inlineValue) return value;
            if (i + 1 >= args.size()) throw TUsageError("option " + name + " needs a value");
            return args[++i];
        };
        if (name == "--help") {
            flag(o.Help);
        } else if (name == "--port") {
            o.Port = next();
        } else if (name == "--baud") {
            o.BaudText = next();
            o.BaudGiven = true;
        } else if (name == "--ecu") {
            o.EcuText = next();
            o.EcuGiven = true;
        } else if (name == "--subtype") {
            std::string v = next();
            if (v == "auto") o.SubType = stAuto;
            else if (v == "kwp71") o.SubType = stKwp71;
            else if (v == "kwp81") o.SubType = stKwp81;
            else throw TUsageError("--subtype takes auto, kwp71 or kwp81, not '" + v + "'");
        } else if (name == "--no-echo") {
            bool set = false;
            flag(set);
            o.Echo = false;
        } else if (name == "--dtr") {
            flag(o.Dtr);
        } else if (name == "--max-kb") {
            o.MaxKb = next();
        } else if (name == "--sync-timeout") {
            o.SyncTimeout = next();
        } else if (name == "--kb-timeout") {
            o.KbTimeout = next();
        } else if (name == "--kb2-delay") {
            o.Kb2Delay = next();
        } else if (name == "--max-ecu-int") {
            o.MaxEcuInt = next();
        } else if (name == "--max-ecu2tester") {
            o.MaxEcu2Tester = next();
        } else if (name == "--cpl-pause") {
            o.CplPause = next();
            o.CplPauseGiven = true;
        } else if (name == "--def") {
            o.DefFile = next();
        } else if (name == "--sim-model") {
            o.SimModel = next();
        } else {
            throw TUsageError("unknown option " + name);
        }
    }
    for (; i < args.size(); ++i) {
        const std::string& word = args[i];
        const TCommandInfo* info = nullptr;
        for (const TCommandInfo& s : kCommands) {
            if (word == s.Name) info = &s;
        }
        if (info == nullptr) {
            if (word.rfind("--", 0) == 0) throw TUsageError("option " + word + " must come before the commands");
            throw TUsageError("unknown command '" + word + "'");
        }
        TCommand c{info->Kind, info->Name, {}};
        for (int k = 0; k < info->Arity; ++k) {
            if (i + 1 >= args.size()) {
                throw TUsageError(std::string(info->Name) + " needs " + std::to_string(info->Arity) +
                                  (info->Arity == 1 ? " argument" : " arguments"));
            }
            c.Args.push_back(args[++i]);
        }
        commands.push_back(std::move(c));
    }
}

// Numbers of the commands, checked before anything is opened.
void ReadCommandNumbers(std::vector<TCommand>& commands) {
    for (TCommand& c : commands) {
        switch (c.Kind) {
            case TCmd::ReadRam:
                c.A = ReadNumber("read-ram LEN", c.Args[0]);
                c.B = ReadNumber("read-ram ADDR", c.Args[1]);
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
            case TCmd::DumpEeprom:
                if (c.Args[0].empty()) throw TUsageError(c.Name + " needs a file name");
                break;
            default: break;
        }
    }
}

TDataDescription* FindHeading(const std::vector<TCliSink::Item>& items, const std::string& heading) {
    for (const TCliSink::Item& item : items) {
        if (item.Heading == heading || Latin1ToUtf8(item.Heading) == heading) return item.Description;
    }
    return nullptr;
}

// The request lists of a command (none for idle); a dump also gives the answer title it
// collects. Throws ERequestRefused for a value that does not fit its bytes.
std::vector<std::unique_ptr<TSequenceList>> CommandLists(const TCommand& c, TValueGrid* adcGrid, TValueGrid* ramGrid,
                                                         int& dumpTitle) {
    namespace S = Kwp71Services;
    std::vector<std::unique_ptr<TSequenceList>> lists;
    dumpTitle = -1;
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
        case TCmd::DumpRam: lists = S::DumpRam(); dumpTitle = 0xFE; break;
        case TCmd::DumpRom: lists = S::DumpRom(); dumpTitle = 0xFD; break;
        case TCmd::DumpEeprom: lists = S::DumpEeprom(); dumpTitle = 0xEF; break;
        case TCmd::Idle: break;
    }
    return lists;
}

// Drives one session; every step of the window's buttons, in order.
class TSession {
public:
    TSession(const TOptions& options, const TValues& values)
        : O(options), V(values) {}

    int Run(std::vector<TCommand>& commands);

private:
    void OpenPort();
    bool StartComm();
    void StopComm();
    void ClosePort();
    void RunCommand(TCommand& c);
    // Queues the lists; the dump collects the data of their answers in order.
    void QueueAndWait(std::vector<std::unique_ptr<TSequenceList>> lists, const TCommand& c,
                      int dumpTitle);
    void TopUp();
    void Idle(int32_t ms);
    void OnNewData();
    void OnPresented(const TSequenceObject& object);
    void FailureSeen();
    bool WaitFor(const std::function<bool()>& pred, int timeoutMs);
    void Progress(const std::string& name, size_t done, size_t total, bool end);

    const TOptions& O;
    const TValues& V;

public:
    TStdoutMemo Memo;
    TCliSink Sink;
    TDefinitionTables Tables;

private:
    TQueueWindowLink Link;
    TPrintGrid AdcGrid{Memo, "ADC"};
    TPrintGrid RamGrid{Memo, "RAM"};
    // Owns port, thread and protocol; Thread is borrowed from it.
    std::unique_ptr<TTesterSession> Tester;
    TIso9141Thread* Thread = nullptr;

    // Lists of the current command: those not yet queued, and those queued but not yet
    // presented. A dump keeps only a few blocks queued at a time, enough that the worker
    // never idles between them, so that Ctrl-C does not wait for the rest of the dump.
    static constexpr size_t kInFlight = 8;
    std::vector<std::unique_ptr<TSequenceList>> ToQueue;
    size_t NextToQueue = 0;
    bool Refused = false;
    std::map<const TSequenceList*, size_t> Pending;
    bool MissingResponse = false;
    int DumpTitle = -1;
    std::vector<std::vector<uint8_t>> DumpBlocks;
    // Per block: its address and, while it is not good, what went wrong (empty when good).
    std::vector<int32_t> DumpAddress;
    std::vector<std::string> DumpBlockFault;
    bool DumpBroken = false;  // a block came back wrong: no more are asked for
    size_t DumpPresented = 0;
    bool ShowProgress = false;
    bool Failed = false;
    bool ErrorSeen = false;
};

void TSession::OnPresented(const TSequenceObject& object) {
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
            PresentResults(*Thread, Memo, [this](const TSequenceObject& o) { OnPresented(o); });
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

    std::vector<uint8_t> dump;
    for (const std::vector<uint8_t>& block : DumpBlocks) dump.insert(dump.end(), block.begin(), block.end());
    try {
        SaveDumpFile(c.Args[0], dump);
    } catch (const std::exception& e) {
        ErrorLine(e.what());
        ErrorSeen = true;
    }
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
    int dumpTitle = -1;
    auto lists = CommandLists(c, &AdcGrid, &RamGrid, dumpTitle);
    QueueAndWait(std::move(lists), c, dumpTitle);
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

}  // namespace

int CliSession(const std::vector<std::string>& args) {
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
        values.MaxKb = ReadNumber("--max-kb", Trim(options.MaxKb));
        values.SyncTimeout = ReadNumber("--sync-timeout", Trim(options.SyncTimeout));
        values.KbTimeout = ReadNumber("--kb-timeout", Trim(options.KbTimeout));
        values.Kb2Delay = ReadNumber("--kb2-delay", Trim(options.Kb2Delay));
        values.MaxEcuInt = ReadNumber("--max-ecu-int", Trim(options.MaxEcuInt));
        values.MaxEcu2Tester = ReadNumber("--max-ecu2tester", Trim(options.MaxEcu2Tester));
        values.CplPause = ReadPause("--cpl-pause", options.CplPause);
        bool needsDef = std::any_of(commands.begin(), commands.end(),
                                    [](const TCommand& c) { return c.Kind == TCmd::Adc || c.Kind == TCmd::Ram; });
        if (needsDef && options.DefFile.empty()) throw TUsageError("adc and ram need a definition file (--def FILE)");
    } catch (const std::exception& e) {
        ErrorLine(e.what());
        ErrorLine("try 'orlavex-cli --help'");
        return kError;
    }

    session = std::make_unique<TSession>(options, values);
    try {
        if (!options.DefFile.empty()) {
            LoadDefinitionFile(options.DefFile, session->Memo, session->Tables, &session->Sink);
        }
        for (TCommand& c : commands) {
            if (c.Kind != TCmd::Adc && c.Kind != TCmd::Ram) continue;
            const auto& items = c.Kind == TCmd::Adc ? session->Sink.Adc : session->Sink.Ram;
            c.Description = FindHeading(items, c.Args[0]);
            if (c.Description == nullptr) {
                throw TUsageError("no " + std::string(c.Kind == TCmd::Adc ? "ADC" : "RAM") + " entry with the heading '" +
                                  c.Args[0] + "' in " + options.DefFile);
            }
        }
        // A request that cannot go out as asked is refused before the port opens.
        for (const TCommand& c : commands) {
            int dumpTitle = -1;
            try {
                CommandLists(c, nullptr, nullptr, dumpTitle);
            } catch (const ERequestRefused& e) {
                throw TUsageError(c.Name + ": " + e.what());
            }
        }
        std::string baudText = options.BaudGiven || !session->Sink.BaudText ? options.BaudText : *session->Sink.BaudText;
        std::string ecuText = options.EcuGiven || !session->Sink.EcuText ? options.EcuText : *session->Sink.EcuText;
        values.Baud = ReadNumber("--baud", baudText);
        values.Ecu = static_cast<uint8_t>(ReadNumber("--ecu", ecuText) & 0xFF);
        if (!options.CplPauseGiven && session->Sink.CplPauseText) values.CplPause = ReadPause("#cplpause", *session->Sink.CplPauseText);
    } catch (const std::exception& e) {
        ErrorLine(e.what());
        return kError;
    }

    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;  // a second Ctrl-C ends the program at once
    gInterrupted.store(false);
    sigaction(SIGINT, &action, &previous);
    int status = session->Run(commands);
    sigaction(SIGINT, &previous, nullptr);
    return status;
}

void CliHelp() {
    std::fputs(
        "Usage:\n"
        "  orlavex-cli [OPTIONS] COMMAND...   a session with an ECU\n"
        "  orlavex-cli load-def [FILE]         load a definition file (orlavex.def) and print\n"
        "                                      the lines the window's button writes\n"
        "  orlavex-cli decode --def FILE HEADING HEX...\n"
        "                                      decode bytes (two hex digits each, e.g. 32 0A)\n"
        "                                      with the entry of that heading, offline\n"
        "  orlavex-cli --help                  this text\n"
        "\n"
        "A session opens the port, starts the communication (5-baud wake-up, key bytes),\n"
        "runs the commands in order, each waiting until its answer has been shown, then\n"
        "stops the communication and closes the port. Every memo line is printed on\n"
        "stdout as it is written; every byte on the line goes to Iso9141.log in the\n"
        "current folder.\n"
        "\n"
        "Options (before the commands; --name VALUE or --name=VALUE):\n"
        "  --port NAME          serial port: COM1..COM8 (/dev/ttyS0..7), a device path such\n"
        "                       as /dev/ttyUSB0, or sim for the built-in ECU simulator (COM1)\n"
        "  --baud TEXT          baud rate (4800)\n"
        "  --ecu TEXT           ECU address for the wake-up, low 8 bits used (0x10)\n"
        "  --subtype TYPE       protocol sub-type: auto, kwp71 or kwp81 (auto)\n"
        "  --no-echo            do not read back the echo of every byte sent\n"
        "  --dtr                set DTR (+12V), which may power the adapter\n"
        "  --max-kb N           most key bytes read after the sync byte, at most 10 used (5)\n"
        "  --sync-timeout MS    time-out for the sync byte 0x55 (1500)\n"
        "  --kb-timeout MS      time-out for the key bytes (1000)\n"
        "  --kb2-delay MS       pause before the complement of key byte 2 (30)\n"
        "  --max-ecu-int MS     MaxEcuInterByteTime (150)\n"
        "  --max-ecu2tester MS  MaxEcu2TesterTime; sets the keep-alive period (400)\n"
        "  --cpl-pause auto|MS  least pause from an ECU byte to its complement and from the\n"
        "                       ECU's complement to the next byte sent; auto starts at 0 and\n"
        "                       raises it to 10, then 20 ms when the ECU repeats a byte (auto)\n"
        "  --def FILE           definition file, loaded first; needed by adc and ram; its\n"
        "                       #baudrate, #ECUaddress and #cplpause apply unless --baud,\n"
        "                       --ecu or --cpl-pause are given\n"
        "  --sim-model FILE     ECU model file for the simulator (port sim)\n"
        "Numbers are decimal, or hexadecimal after 0x, x or $ (0x10, $3A).\n"
        "\n"
        "Commands:\n"
        "  ident                read identification\n"
        "  faults               read fault codes\n"
        "  clear-faults         clear fault codes\n"
        "  adc HEADING          read the ADC channel of the definition entry with that heading;\n"
        "                       its values are printed as grid lines\n"
        "  ram HEADING          read the RAM cells of the definition entry with that heading\n"
        "  read-ram LEN ADDR    read LEN bytes of RAM from ADDR\n"
        "  snapshot N           read snapshot N\n"
        "  login CODE           log in with a 16-bit code\n"
        "  adapt-read CH VAL    adaptation read of channel CH with value VAL\n"
        "  adapt-test CH VAL    adaptation test\n"
        "  adapt-save CH VAL    adaptation save\n"
        "  dump-ram FILE        read RAM 0x0000-0x3FFF in blocks of 16 bytes into FILE\n"
        "  dump-rom FILE        read ROM 0x0000-0x00FF into FILE\n"
        "  dump-eeprom FILE     read EEPROM 0x0000-0x01FF into FILE\n"
        "  idle MS              keep the communication alive for MS milliseconds\n"
        "A dump replaces FILE only after renaming an existing FILE to its backup beside it\n"
        "(the name without extension, followed by .BAK); it shows a progress bar on stderr\n"
        "when stderr is a terminal.\n"
        "Grid lines: grid<TAB>ADC|RAM<TAB>name<TAB>value<TAB>unit, one per row of the entry.\n"
        "\n"
        "A count, channel or snapshot number outside 0-255, an address above 0xFFFF, or a\n"
        "login code or adaptation value outside -32768..65535 is refused before the port\n"
        "opens.\n"
        "Exit status: 0 every command was answered; 1 the start or an exchange failed, a\n"
        "dump block came back without exactly its 16 bytes (FILE is then left as it was),\n"
        "or the ECU did not take the end of communication; 2 a usage, port, definition,\n"
        "request or file error\n"
        "(message on stderr); 130 interrupted by Ctrl-C, after stopping the communication\n"
        "and closing the port (a second Ctrl-C ends the program at once).\n",
        stdout);
}
