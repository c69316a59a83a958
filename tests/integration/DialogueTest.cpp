// Whole dialogues through the real thread and port against the simulated ECU. Every
// wake-up costs about two seconds, so one session serves many services.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <thread>

#include "DialogueSupport.h"
#include "tests/support/WatchdogSupport.h"
#include "definitions/DataDescription.h"

using namespace dialogue;

namespace {

TSmallIntArray Bytes(std::initializer_list<int> values) { return TSmallIntArray(values.begin(), values.end()); }

TSmallIntArray Slice(const std::vector<uint8_t>& image, size_t from, size_t count) {
    return TSmallIntArray(image.begin() + static_cast<long>(from), image.begin() + static_cast<long>(from + count));
}

const std::vector<int> kIdentificationAfterWakeUp{-1, 9, 9, 9};
const std::vector<int> kIdentificationAnswers{0xF6, 0xF6, 0xF6, 0x09};

void ExpectIdentification(const TSequenceObject* o, int firstTitle) {
    ASSERT_NE(o, nullptr);
    std::vector<int> requests = kIdentificationAfterWakeUp;
    requests[0] = firstTitle;
    EXPECT_EQ(RequestTitles(*o), requests);
    EXPECT_EQ(ResponseTitles(*o), kIdentificationAnswers);
    EXPECT_EQ(ResponseBytes(*o, 0), TextBytes("ID-ONE"));
    EXPECT_EQ(ResponseBytes(*o, 2), TextBytes("ID-THREE"));
    EXPECT_EQ(o->ResponseDataCount(3), 0);
    // Time stamps are those of each block's first byte: later blocks, later stamps.
    for (int i = 1; i < o->ResponseCount(); ++i) EXPECT_GT(o->Response(i)->TimeStamp, o->Response(i - 1)->TimeStamp);
}

struct ServiceStep {
    const char* name;
    std::function<std::unique_ptr<TSequenceList>()> build;
    std::vector<int> requests;
    std::vector<int> responses;
    TSmallIntArray firstData;  // data of response 0
};

// Runs each step in the running session and checks the titles and the first data it got.
template <size_t N>
void RunSteps(Session& s, const ServiceStep (&steps)[N]) {
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const TSequenceObject* o = s.Run(step.build());
        ASSERT_NE(o, nullptr) << testing::PrintToString(s.Memo.Lines());
        EXPECT_EQ(RequestTitles(*o), step.requests);
        EXPECT_EQ(ResponseTitles(*o), step.responses);
        EXPECT_EQ(ResponseBytes(*o, 0), step.firstData);
    }
}

// One wake-up, the identification it brings, every service, idle keep-alives, the stop.
TEST(Dialogue, Kwp71EveryServiceInOneSession) {
    Session s(ServiceModel());
    ASSERT_TRUE(s.Start());
    EXPECT_EQ(s.KeyBytes, Bytes({0x01, 0x8A, 0x00, 0x00, 0x00}));
    const int started = s.MemoIndex("Init started");
    ASSERT_GE(started, 0);
    EXPECT_GT(s.MemoIndex("Init Ready", started), started);
    EXPECT_EQ(s.MemoIndex("No KeyBytes; Init not OK"), -1);

    ASSERT_TRUE(s.Until([&] { return s.Delivered(-1) != nullptr; }, 8000));
    ExpectIdentification(s.Delivered(-1), -1);

    TTextLists lists;
    TDataDescription adc("batt,8,5,Battery,1,Volt,1,0x01", &lists);
    TDataDescription ram("cell,1,0x003A,Cell,1,Value,1,0x02", &lists);
    const ServiceStep steps[] = {
        {"identification", [] { return Kwp71Services::Identification(); }, {0x00, 9, 9, 9}, kIdentificationAnswers,
         TextBytes("ID-ONE")},
        {"fault codes", [] { return Kwp71Services::ReadFaultCodes(); }, {0x07, 9, 9}, {0xFC, 0xFC, 0x09},
         Bytes({0x0C, 0x23, 0x40, 0x35, 0x03, 0x03, 0x41, 0x12, 0x00, 0x01})},
        {"adc", [&] { return Kwp71Services::ReadAdc(&adc, nullptr); }, {0x08}, {0xFB}, Bytes({0x12, 0x34})},
        {"ram cells", [&] { return Kwp71Services::ReadRamCells(&ram, nullptr); }, {0x01}, {0xFE}, Bytes({0x12, 0x34})},
        {"typed ram read", [] { return Kwp71Services::ReadRam(2, 0x3A); }, {0x01}, {0xFE}, Bytes({0x12, 0x34})},
        {"rom block", [] { return std::move(Kwp71Services::DumpRom()[3]); }, {0x03}, {0xFD},
         Slice(ServiceModel().Rom, 0x30, 16)},
        {"last eeprom block", [] { return std::move(Kwp71Services::DumpEeprom()[31]); }, {0x19}, {0xEF},
         Slice(ServiceModel().Eeprom, 0x1F0, 16)},
        {"snapshot", [] { return Kwp71Services::ReadSnapshot(2); }, {0x12, 9, 9}, {0xF4, 0xF4, 0x09},
         Bytes({1, 2, 3, 4, 5, 6, 7, 8})},
        {"refused answer ends normally", [] { return Kwp71Services::Login(0x1111); }, {0x2B}, {0x0A}, {}},
        {"login", [] { return Kwp71Services::Login(0x1234); }, {0x2B}, {0x09}, {}},
        {"adaptation read", [] { return Kwp71Services::Adaptation(0x21, 0x5B, 0); }, {0x21}, {0xE7},
         Bytes({0x5B, 0x01, 0x02})},
        {"adaptation test", [] { return Kwp71Services::Adaptation(0x22, 0x5B, 0x0304); }, {0x22}, {0xE7},
         Bytes({0x5B, 0x03, 0x04})},
        {"adaptation save", [] { return Kwp71Services::Adaptation(0x2A, 0x5B, 0x0506); }, {0x2A}, {0xE7},
         Bytes({0x5B, 0x05, 0x06})},
        {"clear fault codes", [] { return Kwp71Services::ClearFaultCodes(); }, {0x05}, {0x09}, {}},
        {"no fault code stored", [] { return Kwp71Services::ReadFaultCodes(); }, {0x07, 9}, {0xFC, 0x09},
         Bytes({0x00})},
    };
    ASSERT_NO_FATAL_FAILURE(RunSteps(s, steps));
    const TSequenceObject* marked = s.Delivered(0x01);
    ASSERT_NE(marked, nullptr);
    EXPECT_EQ(marked->Request(0)->Marker, "DataWithDestination");
    EXPECT_EQ(marked->Request(0)->Description, &ram);

    // A dump: one object per block, answered in address order, nothing lost between them.
    const size_t before = s.Results.size();
    for (auto& list : Kwp71Services::DumpRom()) ASSERT_TRUE(s.Queue(std::move(list)));
    auto romBlocks = [&] {
        std::vector<const TSequenceObject*> blocks;
        for (size_t k = before; k < s.Results.size(); ++k) {
            if (s.Results[k]->RequestTitle(0) == 0x03) blocks.push_back(s.Results[k].get());
        }
        return blocks;
    };
    ASSERT_TRUE(s.Until([&] { return romBlocks().size() == 16; }, 30000));
    const auto blocks = romBlocks();
    for (size_t k = 0; k < blocks.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(blocks[k]->RequestData(0) ? (*blocks[k]->RequestData(0))[2] : -1, static_cast<int>(k * 16));
        EXPECT_EQ(ResponseBytes(*blocks[k], 0), Slice(s.Model.Rom, k * 16, 16));
    }

    // Idle: keep-alive acknowledges, each delivered like any request.
    const size_t idleFrom = s.Results.size();
    auto keepAlives = [&] {
        int n = 0;
        for (size_t k = idleFrom; k < s.Results.size(); ++k) {
            const TSequenceObject& o = *s.Results[k];
            if (RequestTitles(o) == std::vector<int>{9} && ResponseTitles(o) == std::vector<int>{9}) ++n;
        }
        return n;
    };
    ASSERT_TRUE(s.Until([&] { return keepAlives() >= 3; }, 10000));
    EXPECT_TRUE(s.Thread->IsRunning());

    // The counter followed the ECU's through every exchange.
    EXPECT_EQ(s.Sim->Status().CounterErrors, 0);
    EXPECT_EQ(s.Sim->Status().Dropped, 0);

    const size_t stopFrom = s.Results.size();
    ASSERT_TRUE(s.Stop());
    EXPECT_FALSE(s.Thread->IsRunning());
    ASSERT_TRUE(s.Until([&] { return s.Sim->Status().Ended == 1; }, 3000));
    const TSequenceObject* stop = s.Delivered(0x06, stopFrom);
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(RequestTitles(*stop), std::vector<int>{0x06});
    EXPECT_EQ(stop->ResponseCount(), 0);
    EXPECT_EQ(s.Sim->Status().LastTitle, 0x06);

    // The log: wake-up, sync, key bytes, complement of key byte 2, the first ECU bytes
    // answered by their complements with the echo checked.
    const auto log = s.LogBodies();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0].rfind("Log file Iso9141Thread  ", 0), 0u);
    size_t k = 0;
    while (k < log.size() && log[k] != " 5 baud init send 10") ++k;
    ASSERT_LT(k + 8, log.size());
    const std::vector<std::string> wakeUp{" 5 baud init send 10", " rcvd:        55", " rcvd:        01 8A 00 00 00",
                                          " send:  75",           " echo:  75 OK",    " rcvd:        09",
                                          " send:  F6",           " echo:  F6 OK"};
    EXPECT_EQ(std::vector<std::string>(log.begin() + static_cast<long>(k), log.begin() + static_cast<long>(k + 8)),
              wakeUp);
    // The stop's end-of-communication block, the last bytes sent.
    std::vector<std::string> sends;
    for (const auto& line : log) {
        if (line.rfind(" send:", 0) == 0) sends.push_back(line);
    }
    ASSERT_GE(sends.size(), 4u);
    EXPECT_EQ(sends[sends.size() - 4], " send:  03");
    EXPECT_EQ(sends[sends.size() - 2], " send:  06");
    EXPECT_EQ(sends[sends.size() - 1], " send:  03");
}

// The checksum framing: whole blocks in one write, no handshake.
TEST(Dialogue, Kwp81MainServices) {
    TEcuModel model = ServiceModel();
    model.Framing = TEcuFraming::Kwp81;
    Session s(model, true, stKwp81);
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Until([&] { return s.Delivered(-1) != nullptr; }, 8000));
    ExpectIdentification(s.Delivered(-1), -1);

    TTextLists lists;
    TDataDescription adc("batt,8,5,Battery,1,Volt,1,0x01", &lists);
    const ServiceStep steps[] = {
        {"identification", [] { return Kwp71Services::Identification(); }, {0x00, 9, 9, 9}, kIdentificationAnswers,
         TextBytes("ID-ONE")},
        {"fault codes", [] { return Kwp71Services::ReadFaultCodes(); }, {0x07, 9, 9}, {0xFC, 0xFC, 0x09},
         Bytes({0x0C, 0x23, 0x40, 0x35, 0x03, 0x03, 0x41, 0x12, 0x00, 0x01})},
        {"ram read", [] { return Kwp71Services::ReadRam(2, 0x3A); }, {0x01}, {0xFE}, Bytes({0x12, 0x34})},
        {"adc", [&] { return Kwp71Services::ReadAdc(&adc, nullptr); }, {0x08}, {0xFB}, Bytes({0x12, 0x34})},
        {"eeprom block", [] { return std::move(Kwp71Services::DumpEeprom()[1]); }, {0x19}, {0xEF},
         Slice(ServiceModel().Eeprom, 0x10, 16)},
    };
    ASSERT_NO_FATAL_FAILURE(RunSteps(s, steps));
    const size_t idleFrom = s.Results.size();
    ASSERT_TRUE(s.Until(
        [&] {
            const TSequenceObject* o = s.Delivered(9, idleFrom);
            return o && ResponseTitles(*o) == std::vector<int>{9};
        },
        5000));
    EXPECT_EQ(s.Sim->Status().ChecksumErrors, 0);
    EXPECT_EQ(s.Sim->Status().Dropped, 0);
    ASSERT_TRUE(s.Stop());
    ASSERT_TRUE(s.Until([&] { return s.Sim->Status().Ended == 1; }, 3000));
    // With a pause between the tester's bytes each byte is its own write; no complements.
    std::vector<std::string> sends;
    for (const auto& line : s.LogBodies()) {
        if (line.rfind(" send:", 0) == 0) sends.push_back(line.substr(8));
    }
    const std::vector<std::string> ramRead{"05", "01", "02", "00", "3A", "42"};  // checksum 0x42
    EXPECT_NE(std::search(sends.begin(), sends.end(), ramRead.begin(), ramRead.end()), sends.end());
    ASSERT_GE(sends.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(sends.end() - 3, sends.end()), (std::vector<std::string>{"02", "06", "08"}));
}

// A failed exchange ends the communication: the failed request is still delivered, then
// "Error in Communication"; what was queued behind it is dropped. A new start works.
TEST(Dialogue, FailureEndsCommunicationAndRestartWorks) {
    Session s(ServiceModel(), false);
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Until([&] { return s.Delivered(-1) != nullptr; }, 8000));
    // Tester blocks so far: three acknowledges. The fifth block loses its first complement.
    TEcuFaults faults;
    faults.Complement = TByteFault::Missing;
    faults.ComplementBlock = 5;
    faults.ComplementByte = 1;
    s.Sim->SetFaults(faults);

    const size_t from = s.Results.size();
    ASSERT_TRUE(s.Queue(Kwp71Services::ReadRam(2, 0x3A)));       // block 4: fine
    ASSERT_TRUE(s.Queue(Kwp71Services::ReadSnapshot(2)));        // block 5: fails
    ASSERT_TRUE(s.Queue(Kwp71Services::ReadFaultCodes()));       // dropped
    ASSERT_TRUE(s.Queue(Kwp71Services::Identification()));       // dropped
    ASSERT_TRUE(s.Until([&] { return s.MemoIndex("Error in Communication") >= 0; }, 8000));
    // Nothing else arrives afterwards.
    s.Until([] { return false; }, 600);
    ASSERT_EQ(s.Results.size(), from + 2);
    EXPECT_EQ(ResponseTitles(*s.Results[from]), std::vector<int>{0xFE});
    const TSequenceObject& failed = *s.Results[from + 1];
    EXPECT_EQ(RequestTitles(failed), std::vector<int>{0x12});
    EXPECT_EQ(failed.ResponseCount(), 0);
    const int timeout = s.MemoIndex("error rcv wait timeout");
    const int delivered = s.MemoIndex("delivered 18");
    const int error = s.MemoIndex("Error in Communication");
    EXPECT_GE(timeout, 0);
    EXPECT_LT(timeout, delivered);
    EXPECT_LT(delivered, error);
    EXPECT_FALSE(s.Thread->IsRunning());
    // The worker clears the key bytes after the memo line; once it is parked they are settled.
    ASSERT_TRUE(s.Until([&] { return s.Thread->IsSuspended(); }, 8000));
    EXPECT_TRUE(s.Thread->KeyBytes().empty());
    EXPECT_FALSE(s.Queue(Kwp71Services::Identification()));
    EXPECT_GT(s.MemoIndex("Communication not running", error), error);

    // The ECU notices the silence and drops the dialogue; the next start wakes it anew.
    s.Sim->SetFaults(TEcuFaults{});
    const size_t again = s.Results.size();
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Until([&] { return s.Delivered(-1, again) != nullptr; }, 8000));
    ExpectIdentification(s.Delivered(-1, again), -1);
    const TSequenceObject* ram = s.Run(Kwp71Services::ReadRam(2, 0x3A));
    ASSERT_NE(ram, nullptr);
    EXPECT_EQ(ResponseBytes(*ram, 0), Bytes({0x12, 0x34}));
    ASSERT_TRUE(s.Stop());
}

// The end block goes out on every stop; an ECU that does not take it marks the stop's
// object as failed, which the presentation and the command line report.
TEST(Dialogue, EndOfCommunicationNotTakenMarksTheStop) {
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "refused" : "taken");
        TEcuModel model = ServiceModel();
        model.Faults.RefuseEnd = refused;
        Session s(model, false);
        ASSERT_TRUE(s.Start());
        ASSERT_TRUE(s.Until([&] { return s.Delivered(-1) != nullptr; }, 8000));
        EXPECT_FALSE(s.Delivered(-1)->Failed);
        ASSERT_TRUE(s.Stop());
        const TSequenceObject* stop = s.Delivered(6);
        ASSERT_NE(stop, nullptr);
        EXPECT_EQ(stop->GetKind(), rkStop);
        EXPECT_EQ(stop->ResponseCount(), 0);
        EXPECT_EQ(stop->Failed, refused);
        ASSERT_TRUE(s.Until([&] { return s.Sim->Status().Ended + s.Sim->Status().Dropped == 1; }, 3000));
        EXPECT_EQ(s.Sim->Status().Ended, refused ? 0 : 1);
    }
}

// Starts while the operator presses "Kill Thread" after killMs; how long the start waited.
std::chrono::steady_clock::duration StartKilledAfter(Session& s, int killMs, bool& started) {
    std::thread operatorHand([&s, killMs] {
        std::this_thread::sleep_for(std::chrono::milliseconds(killMs));
        s.Link.Post([&s] {
            s.Memo.Append("Abort request");
            s.Thread->AbortWorker();
        });
    });
    const auto t0 = std::chrono::steady_clock::now();
    started = s.Start();
    const auto waited = std::chrono::steady_clock::now() - t0;
    operatorHand.join();
    return waited;
}

// "Kill Thread" while a start waits for the wake-up ends the wait at once, and the next
// start is heard although the ECU was still decoding the cut-off address. The later
// kill moments fall where address 0x10 holds the line high (1000 to 1200 ms), so the
// restart's start bit lands on a bit boundary of the old frame, where an ECU takes it
// for one of that frame's data bits.
TEST(Dialogue, KillDuringStart) {
    for (const int killMs : {300, 1170, 1178}) {
        SCOPED_TRACE(killMs);
        Session s(ServiceModel());
        bool started = true;
        const auto waited = StartKilledAfter(s, killMs, started);
        EXPECT_FALSE(started);
        // The wake-up alone takes about two seconds; the start must not have waited for it.
        EXPECT_LT(waited, std::chrono::milliseconds(1700));
        const int abort = s.MemoIndex("Abort request");
        ASSERT_GE(abort, 0);
        const int ready = s.MemoIndex("Init Ready", abort);
        EXPECT_GT(ready, abort);
        EXPECT_GT(s.MemoIndex("No KeyBytes; Init not OK", ready), ready);
        EXPECT_FALSE(s.Thread->IsRunning());
        EXPECT_TRUE(s.KeyBytes.empty());

        // Presses "Kill Thread" when the restart hangs, so that it fails here.
        TWatchdog guard("restart after a kill", TWatchdog::TMs(12000), [&s] {
            s.Link.Post([&s] {
                s.Memo.Append("watchdog");
                s.Thread->AbortWorker();
            });
        });
        const size_t from = s.Results.size();
        ASSERT_TRUE(s.Start());
        ASSERT_TRUE(s.Until([&] { return s.Delivered(-1, from) != nullptr; }, 8000));
        ExpectIdentification(s.Delivered(-1, from), -1);
        EXPECT_EQ(s.MemoIndex("watchdog"), -1);
        ASSERT_TRUE(s.Stop());
    }
}

// "Kill Thread" during a long pause before the complement of key byte 2 (the field takes
// up to 99999 ms) ends the pause at once: the start fails and the worker has halted
// before it returns, so the window may release the protocol.
TEST(Dialogue, KillDuringTheComplementPause) {
    Session s(ServiceModel());
    s.ComplementDelay = 99999;
    // The wake-up takes about two seconds, the sync and key bytes a little more.
    constexpr int killMs = 3000;
    bool started = true;
    const auto waited = StartKilledAfter(s, killMs, started);
    EXPECT_FALSE(started);
    EXPECT_TRUE(s.Thread->IsSuspended()) << "the worker still sleeps in the pause";
    // Generous: the pause must not hold the start once the kill came.
    EXPECT_LT(waited, std::chrono::milliseconds(killMs + 1500));
    const int abort = s.MemoIndex("Abort request");
    ASSERT_GE(abort, 0);
    EXPECT_GT(s.MemoIndex("No KeyBytes; Init not OK", abort), abort);
    EXPECT_TRUE(s.KeyBytes.empty());
    EXPECT_TRUE(s.Thread->KeyBytes().empty());
}

}  // namespace
