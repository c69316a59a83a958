// A whole tester on the simulated K-line: port, thread, protocol, memo, log, results.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/Events.h"
#include "line/Iso9141Thread.h"
#include "protocol/Kwp71Protocol.h"
#include "session/TesterSession.h"
#include "sim/SimDevice.h"
#include "tests/support/FileSupport.h"
#include "tests/support/MemoSupport.h"

namespace dialogue {

// The titles of an object's request items and responses, -1 for absent ones.
std::vector<int> RequestTitles(const TSequenceObject& o);
std::vector<int> ResponseTitles(const TSequenceObject& o);
TSmallIntArray ResponseBytes(const TSequenceObject& o, int i);
TSmallIntArray TextBytes(const std::string& text);

// The line traffic a model of the simulator should show in every dialogue test: no drift,
// no noise, an ECU that waits long enough between blocks for slow test steps.
TEcuModel QuietModel();
// The quiet model with contents the tests can predict: identification, fault codes,
// memory images, one ADC channel, a snapshot, login and adaptation.
TEcuModel ServiceModel();

class Session {
public:
    // keepAlive false makes the idle period long, so that no keep-alive exchange moves
    // the simulator's block count while a test step runs.
    explicit Session(TEcuModel model, bool keepAlive = true, uint8_t subType = stKwp71);
    // A tester on another port (a pseudo-terminal's slave): Sim stays null.
    Session(TEcuModel model, const std::string& portName, TSerialDeviceFactory factory, bool keepAlive);
    ~Session();

    // What the window does at "Start Comm": a new protocol, configured, then the start.
    bool Start();
    bool Stop();
    // Queues the list and waits for the object that answers it (its first request title
    // matches and it was delivered after the call). Null when nothing came in time.
    TSequenceObject* Run(std::unique_ptr<TSequenceList> list, int timeoutMs = 8000);
    // Queues without waiting; true when the thread accepted the list.
    bool Queue(std::unique_ptr<TSequenceList> list);
    // Pumps the window side until pred holds or the time is up.
    bool Until(const std::function<bool()>& pred, int timeoutMs);
    // The first delivered object with request items whose first title is title (-1: the
    // identification after wake-up), from index from on. The start's own object has none.
    TSequenceObject* Delivered(int title, size_t from = 0);

    // The memo lines, and the index of the first line equal to text at or after from
    // (-1 when absent).
    int MemoIndex(const std::string& text, int from = 0) const;
    // The log's lines with their leading time stamp (digits or "------") removed.
    std::vector<std::string> LogBodies() const;
    bool LogHas(const std::string& body) const;

    TEcuModel Model;
    TScratchFolder Folder{"orlavex-proto"};
    TSimDevice* Sim = nullptr;  // borrowed from the port while it is open
    TRecordingMemo Memo;
    TQueueWindowLink Link;
    std::unique_ptr<TTesterSession> Tester;  // owns port, thread and protocol
    TCommPort& Port;
    TIso9141Thread* Thread;
    TSmallIntArray KeyBytes;
    std::vector<std::unique_ptr<TSequenceObject>> Results;
    uint8_t SubType;
    bool KeepAlive;
    int32_t ComplementDelay = 30;  // pause before the complement of key byte 2
};

}  // namespace dialogue
