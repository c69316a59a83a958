#include "DialogueSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "line/Threadlist.h"
#include "session/StartSettings.h"

namespace dialogue {

std::vector<int> RequestTitles(const TSequenceObject& o) {
    std::vector<int> titles;
    for (int i = 0; i < o.RequestCount(); ++i) titles.push_back(o.RequestTitle(i));
    return titles;
}

std::vector<int> ResponseTitles(const TSequenceObject& o) {
    std::vector<int> titles;
    for (int i = 0; i < o.ResponseCount(); ++i) titles.push_back(o.ResponseTitle(i));
    return titles;
}

TSmallIntArray ResponseBytes(const TSequenceObject& o, int i) {
    const TSmallIntArray* data = o.ResponseData(i);
    return data ? *data : TSmallIntArray{};
}

TSmallIntArray TextBytes(const std::string& text) {
    TSmallIntArray bytes;
    for (unsigned char c : text) bytes.push_back(c);
    return bytes;
}

TEcuModel QuietModel() {
    TEcuModel m = TEcuModel::Default();
    m.RamValues.clear();
    for (TEcuAdcChannel& ch : m.Adc) {
        ch.Signal.Amplitude = 0;
        ch.Signal.Noise = 0;
    }
    m.Timing.IdleTimeout = 30000;
    return m;
}

TEcuModel ServiceModel() {
    TEcuModel m = QuietModel();
    m.Identification = {"ID-ONE", "ID-TWO", "ID-THREE"};
    m.FaultCodes = {{0x0C, 0x23, 0x40, 0x35, 0x03},
                    {0x03, 0x41, 0x12, 0x00, 0x01},
                    {0x21, 0x25, 0x58, 0x14, 0x07}};
    m.FaultCodesPerBlock = 2;
    m.Ram[0x3A] = 0x12;
    m.Ram[0x3B] = 0x34;
    for (size_t a = 0; a < m.Rom.size(); ++a) m.Rom[a] = static_cast<uint8_t>(a ^ 0x5A);
    for (size_t a = 0; a < m.Eeprom.size(); ++a) m.Eeprom[a] = static_cast<uint8_t>(a * 3);
    m.Adc = {};
    TEcuAdcChannel ch;
    ch.Channel = 5;
    ch.Signal.Value = 0x1234;
    m.Adc.push_back(ch);
    m.Snapshots = {TEcuSnapshot{2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}};
    m.SnapshotBlockSize = 8;
    m.LoginCode = 0x1234;
    m.Adaptation = {TEcuAdaptation{0x5B, 0x0102}};
    m.AdaptationTitle = 0xE7;
    return m;
}

Session::Session(TEcuModel model, bool keepAlive, uint8_t subType)
    : Session(std::move(model), "sim", {}, keepAlive) {
    SubType = subType;
}

Session::Session(TEcuModel model, const std::string& portName, TSerialDeviceFactory factory, bool keepAlive)
    : Model(std::move(model)),
      Tester(std::make_unique<TTesterSession>(
          factory ? std::move(factory)
                  : TSerialDeviceFactory([this](const std::string&) {
                        auto device = std::make_unique<TSimDevice>(Model);
                        Sim = device.get();
                        return std::unique_ptr<TSerialDevice>(std::move(device));
                    }),
          &Memo, &Link, Folder.Path() + "/Iso9141.log")),
      Port(Tester->Port()),
      Thread(&Tester->Thread()),
      SubType(stKwp71),
      KeepAlive(keepAlive) {
    Port.SetPortName(portName);
    Port.SetBaudRate(Model.BaudRate);
    Thread->SetOnNewData([this](TIso9141Thread* thread) {
        while (auto object = thread->TakeResult()) {
            Memo.Append(object->RequestCount() > 0 ? "delivered " + std::to_string(object->RequestTitle(0))
                                                   : std::string("delivered start"));
            Results.push_back(std::move(object));
        }
    });
    Thread->OpenComPort();
    Port.SetDTR();
    Thread->SetEchoAfterSend(Model.Echo);
}

Session::~Session() {
    // ORLAVEX_KEEP_LOG=file keeps a copy of the log for a look after the run.
    if (std::getenv("ORLAVEX_KEEP_LOG")) {
        std::error_code ec;
        std::filesystem::copy_file(Thread->GetLogFileName(), std::getenv("ORLAVEX_KEEP_LOG"),
                                   std::filesystem::copy_options::overwrite_existing, ec);
    }
    if (Thread && Thread->IsRunning()) Thread->StopCommunication();
    Tester.reset();  // the worker ends before the port and the protocol go
}

bool Session::Start() {
    TStartSettings settings;
    settings.SubType = SubType;
    settings.EcuAddress = Model.Address;
    settings.BaudRate = Port.Settings().BaudRate;
    settings.WakeUp.KB2ComplementDelay = ComplementDelay;
    // Without keep-alives the ECU's own time-out is what a test watches.
    if (!KeepAlive) settings.Timing.MaxEcu2TesterTime = 60000;
    // The pause a test set on the thread stays as it is.
    settings.ComplementPause = Thread->GetComplementPauseSetting();
    KeyBytes.clear();
    TStartOptions options;
    options.KeyByteLines = false;
    std::vector<uint8_t> keyBytes;
    options.KeyBytes = &keyBytes;
    const bool ok = StartCommunication(*Tester, settings, options);
    for (uint8_t b : keyBytes) KeyBytes.push_back(b);
    return ok;
}

bool Session::Stop() { return Thread->StopCommunication(); }

bool Session::Queue(std::unique_ptr<TSequenceList> list) { return Tester->Queue(std::move(list)); }

bool Session::Until(const std::function<bool()>& pred, int timeoutMs) { return Link.RunUntil(pred, timeoutMs); }

TSequenceObject* Session::Delivered(int title, size_t from) {
    for (size_t k = from; k < Results.size(); ++k) {
        const TSequenceObject& o = *Results[k];
        if (o.HasRequests() && o.RequestCount() > 0 && o.RequestTitle(0) == title) return Results[k].get();
    }
    return nullptr;
}

TSequenceObject* Session::Run(std::unique_ptr<TSequenceList> list, int timeoutMs) {
    const int title = list && list->Item(0) ? list->Item(0)->Title : -1;
    const size_t from = Results.size();
    if (!Queue(std::move(list))) return nullptr;
    TSequenceObject* found = nullptr;
    Until([&] { return (found = Delivered(title, from)) != nullptr; }, timeoutMs);
    return found;
}

int Session::MemoIndex(const std::string& text, int from) const { return Memo.Index(text, from); }

std::vector<std::string> Session::LogBodies() const {
    std::ifstream in(Thread->GetLogFileName(), std::ios::binary);
    std::vector<std::string> bodies;
    std::string line;
    while (std::getline(in, line)) {
        size_t k = 0;
        if (line.rfind("------", 0) == 0) {
            k = 6;
        } else {
            while (k < line.size() && std::isdigit(static_cast<unsigned char>(line[k]))) ++k;
        }
        bodies.push_back(line.substr(k));
    }
    return bodies;
}

bool Session::LogHas(const std::string& body) const {
    for (const std::string& b : LogBodies()) {
        if (b == body) return true;
    }
    return false;
}

}  // namespace dialogue
