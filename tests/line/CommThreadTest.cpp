// The communication thread against a recording protocol: start, stop, queues, failures,
// kills. One file: every case runs on the one fixture below.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "line/Iso9141Thread.h"
#include "line/Sequence.h"
#include "tests/line/LineTestSupport.h"
#include "tests/support/WatchdogSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

// Whole elapsed milliseconds, truncated; used for bounds on how long calls block.
long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A protocol that records what the worker asks of it.
class TFakeProtocol : public TKwpProtocol {
public:
    using TKwpProtocol::TKwpProtocol;

    // Records the call, then lets the DuringConnect hook fail the wake-up. On success it appends
    // KeyBytes to the thread's own key bytes. If FollowUpTitle is set, it puts an rkExecute
    // request on the queue before Connect returns, so that request runs first once communication
    // is up.
    bool Connect(TSequenceObject*) override {
        Record("Connect");
        if (DuringConnect && !DuringConnect()) return false;
        for (int16_t b : KeyBytes) Thread->KeyBytes().push_back(b);
        if (FollowUpTitle >= 0)
            Thread->PutRequest(std::make_unique<TSequenceObject>(FollowUpTitle, nullptr, rkExecute));
        return true;
    }
    // Records the title of the request's first entry. The result comes from the Execute hook, or
    // true when no hook is set.
    bool ExecuteRequest(TSequenceObject* request) override {
        int32_t title = request->RequestTitle(0);
        Record("Execute " + std::to_string(title));
        return Execute ? Execute(title) : true;
    }
    bool Disconnect(TSequenceObject*) override {
        Record("Disconnect");
        return true;
    }
    void WaitedOperation(TSequenceObject*) override { Record("Waited"); }
    void ReportedOperation(TSequenceObject*) override { Record("Reported"); }
    void HaltingOperation(TSequenceObject*) override { Record("Halting"); }
    // An atomic counter, because the worker bumps it while the test reads it.
    void IdleElapsed() override { ++Idles; }

    // Returns a copy under the lock, so the test can read while the worker appends.
    std::vector<std::string> Ops() {
        std::lock_guard<std::mutex> lock(Mutex);
        return Recorded;
    }

    // Two key bytes by default; the tests below show that fewer than two fail the start.
    TSmallIntArray KeyBytes{0x01, 0x8A};
    std::function<bool()> DuringConnect;         // false: the wake-up failed
    std::function<bool(int32_t title)> Execute;  // the exchange's result
    std::atomic<int> Idles{0};
    int32_t FollowUpTitle = -1;  // a request the wake-up leaves for the worker

private:
    void Record(const std::string& op) {
        std::lock_guard<std::mutex> lock(Mutex);
        Recorded.push_back(op);
    }
    std::mutex Mutex;
    std::vector<std::string> Recorded;
};

// A block with the given title and no byte array, queued as an ordinary request.
std::unique_ptr<TSequenceList> Block(int32_t title) {
    return std::make_unique<TSequenceList>(title, std::unique_ptr<TSmallIntArray>());
}

// The window's side: a port on a fake device, a memo, the queue link, and a
// result handler that writes "result <kind> <title>" for every object it takes.
class CommThread : public ::testing::Test {
public:
    // A fresh fake device journal backs the port, so tests can inject failures into it. The
    // fixture owns the protocol and hands it to the thread. The OnNewData handler drains every
    // waiting result into a memo line that tests match exactly.
    void SetUp() override {
        port.SetDeviceFactory(FakeFactory(journal));
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        thread = std::make_unique<TIso9141Thread>(&port, &memo, &link, TempPath(name + ".log"));
        protocol = std::make_unique<TFakeProtocol>(thread.get());
        thread->SetProtocol(protocol.get());
        thread->SetEchoAfterSend(false);
        thread->SetOnNewData([this](TIso9141Thread* t) {
            while (t->ResultCount() > 0) {
                auto result = t->TakeResult();
                memo.Append("result " + std::to_string(result->GetKind()) + " " +
                            std::to_string(result->RequestTitle(0)));
            }
        });
        thread->OpenComPort();
    }

    bool Start() {
        TSmallIntArray keyBytes;
        // Always ECU address 0x10 with no caller key bytes.
        return thread->StartCommunication(0x10, keyBytes);
    }

    // A fresh window side over a fresh device.
    void Rebuild() {
        // The thread is reset before the protocol, because its worker calls into the protocol. A
        // new journal drops any failures injected earlier. SetUp then rebuilds everything and
        // reopens the port.
        thread.reset();
        protocol.reset();
        port.Close();
        memo.Clear();
        journal = std::make_shared<TFakeDevice::TJournal>();
        SetUp();
    }

    // Pumps the window link until pred holds or ms elapse; the result tells which happened.
    bool Until(const std::function<bool()>& pred, int ms = 3000) { return link.RunUntil(pred, ms); }
    bool MemoHas(const std::string& line) { return memo.Has(line); }

    std::shared_ptr<TFakeDevice::TJournal> journal = std::make_shared<TFakeDevice::TJournal>();
    TCommPort port;
    TRecordingMemo memo;
    TQueueWindowLink link;
    std::unique_ptr<TFakeProtocol> protocol;  // outlives the thread's worker
    std::unique_ptr<TIso9141Thread> thread;
};

// The protocol's key bytes are appended to the caller's 0x77. The start comes back as result kind
// 1 and the stop as kind 3, both with title -1. The stop clears the key bytes and disarms the
// keep-alive, which reads -1.
TEST_F(CommThread, StartsAndStops) {
    EXPECT_TRUE(thread->IsSuspended());
    TSmallIntArray keyBytes{0x77};
    ASSERT_TRUE(thread->StartCommunication(0x33, keyBytes));
    EXPECT_EQ(keyBytes, (TSmallIntArray{0x77, 0x01, 0x8A}));
    EXPECT_EQ(thread->EcuAddress(), 0x33);
    EXPECT_TRUE(thread->IsRunning());
    EXPECT_FALSE(thread->IsStarting());
    EXPECT_FALSE(thread->IsSuspended());
    EXPECT_EQ(memo.Lines(), (std::vector<std::string>{"Init started", "Init Ready", "result 1 -1"}));

    ASSERT_TRUE(thread->StopCommunication());
    EXPECT_FALSE(thread->IsRunning());
    EXPECT_TRUE(thread->IsSuspended()) << "the window may close the port right after a stop";
    EXPECT_EQ(memo.Lines().back(), "result 3 -1");
    EXPECT_EQ(protocol->Ops(), (std::vector<std::string>{"Connect", "Disconnect"}));
    EXPECT_TRUE(thread->KeyBytes().empty());
    EXPECT_EQ(thread->GetIdleTimeout(), -1);
    thread->CloseComPort();
    EXPECT_FALSE(port.IsOpen());
}

TEST_F(CommThread, RefusedStartsChangeNothingButTheMemo) {
    struct Case {
        const char* name;
        std::function<void(CommThread&)> prepare;
        const char* line;
        bool runningAfter;
    };
    // Each case starts from a rebuilt fixture. The "already running" case asserts its first start,
    // so only the second start is refused.
    const Case cases[] = {
        {"port closed", [](CommThread& f) { f.thread->CloseComPort(); }, "COM port not opened", false},
        {"already running", [](CommThread& f) { ASSERT_TRUE(f.Start()); }, "Communication already running / starting", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rebuild();
        c.prepare(*this);
        size_t connects = protocol->Ops().size();
        EXPECT_FALSE(Start());
        EXPECT_EQ(memo.Lines().back(), c.line);
        EXPECT_EQ(thread->IsRunning(), c.runningAfter);
        EXPECT_FALSE(thread->IsStarting());
        // A refused start never reaches Connect.
        EXPECT_EQ(protocol->Ops().size(), connects);
    }
}

TEST_F(CommThread, TooFewKeyBytesFailTheStartAndTheNextStartWorks) {
    // Both an empty list and a single key byte fail after Init Ready. The failed start is left
    // suspended, with nothing queued and no keep-alive.
    for (const TSmallIntArray& given : {TSmallIntArray{}, TSmallIntArray{0x01}}) {
        SCOPED_TRACE(given.size());
        protocol->KeyBytes = given;
        memo.Clear();
        TSmallIntArray keyBytes;
        EXPECT_FALSE(thread->StartCommunication(0x10, keyBytes));
        EXPECT_EQ(memo.Lines(),
                  (std::vector<std::string>{"Init started", "Init Ready", "No KeyBytes; Init not OK"}));
        EXPECT_TRUE(keyBytes.empty());
        EXPECT_FALSE(thread->IsRunning());
        EXPECT_FALSE(thread->IsStarting());
        EXPECT_TRUE(thread->IsSuspended());
        EXPECT_EQ(thread->ResultCount(), 0) << "the start request is destroyed";
        EXPECT_TRUE(thread->KeyBytes().empty());
        EXPECT_EQ(thread->GetIdleTimeout(), -1);
    }
    // Three key bytes are accepted, and all three come back to the caller.
    protocol->KeyBytes = {0x01, 0x8A, 0x02};
    TSmallIntArray keyBytes;
    EXPECT_TRUE(thread->StartCommunication(0x10, keyBytes));
    EXPECT_EQ(keyBytes.size(), 3u);
    EXPECT_TRUE(thread->IsRunning());
}

TEST_F(CommThread, AFailingFollowUpOfTheStartEndsTheCommunication) {
    // The follow-up 0x77 (119) is queued by Connect and fails. That clears Running and later
    // suspends the worker, with no Disconnect recorded.
    protocol->FollowUpTitle = 0x77;
    protocol->Execute = [](int32_t title) { return title != 0x77; };
    ASSERT_TRUE(Start());
    ASSERT_TRUE(Until([&] { return MemoHas("Error in Communication"); }));
    EXPECT_FALSE(thread->IsRunning());
    EXPECT_TRUE(Until([&] { return thread->IsSuspended(); }));
    EXPECT_EQ(protocol->Ops(), (std::vector<std::string>{"Connect", "Execute 119"}));
}

TEST_F(CommThread, DispatchesByKindAndDropsUnknownKinds) {
    ASSERT_TRUE(Start());
    // Kinds 0, 7 and 200 run no operation and leave no result. Only rkReported runs one, and it
    // comes back as result kind 5. The queued block then comes back as kind 2.
    for (uint8_t kind : {uint8_t(0), uint8_t(7), uint8_t(rkReported), uint8_t(200)})
        thread->PutRequest(std::make_unique<TSequenceObject>(kind));
    ASSERT_TRUE(thread->QueueRequest(Block(0x10).release()));
    ASSERT_TRUE(Until([&] { return MemoHas("result 2 16"); }));
    EXPECT_EQ(protocol->Ops(), (std::vector<std::string>{"Connect", "Reported", "Execute 16"}));
    EXPECT_EQ(memo.Lines(),
              (std::vector<std::string>{"Init started", "Init Ready", "result 1 -1", "result 5 -1", "result 2 16"}));
}

// Kinds 4 and 6 pause the worker after their operation; 6 also disarms the keep-alive.
TEST_F(CommThread, WaitedAndHaltingRequestsPauseTheWorker) {
    struct Case {
        TRequestKind kind;
        const char* op;
        int32_t idleAfter;
    };
    // After a waited request the keep-alive period is 300 ms; after a halting request it is -1.
    const Case cases[] = {{rkWaited, "Waited", 300}, {rkHalting, "Halting", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op);
        Rebuild();
        ASSERT_TRUE(Start());
        thread->PutRequest(std::make_unique<TSequenceObject>(c.kind));
        ASSERT_TRUE(thread->QueueRequest(Block(0x05).release()));
        ASSERT_TRUE(Until([&] { return protocol->Ops().size() >= 2; }));
        // Gives an unpaused worker ample time to run the queued block, so its absence below means
        // the worker paused.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        link.RunPending();
        EXPECT_EQ(protocol->Ops(), (std::vector<std::string>{"Connect", c.op})) << "the exchange waits";
        EXPECT_EQ(thread->GetIdleTimeout(), c.idleAfter);
        int idles = protocol->Idles;
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        EXPECT_EQ(protocol->Idles, idles) << "no keep-alive while paused";
        // The destructor ends a paused worker.
    }
}

TEST_F(CommThread, KeepAlivePeriodFollowsMaxEcu2TesterTime) {
    // In these cases the period is MaxEcu2TesterTime minus 100, but never below 50: 150 gives 50,
    // 400 gives 300, and 100 gives 50.
    const std::pair<int32_t, int32_t> cases[] = {{150, 50}, {151, 51}, {400, 300}, {100, 50}};
    for (const auto& [maxEcu2Tester, period] : cases) {
        SCOPED_TRACE(maxEcu2Tester);
        { TLineTiming t = thread->GetLineTiming(); t.MaxEcu2TesterTime = maxEcu2Tester; thread->SetLineTiming(t); }
        ASSERT_TRUE(Start());
        EXPECT_EQ(thread->GetIdleTimeout(), period);
        // Taken when the start finished: later changes wait for the next start.
        { TLineTiming t = thread->GetLineTiming(); t.MaxEcu2TesterTime = 1000; thread->SetLineTiming(t); }
        EXPECT_EQ(thread->GetIdleTimeout(), period);
        ASSERT_TRUE(thread->StopCommunication());
    }
}

TEST_F(CommThread, IdleElapsedRunsOnlyWhileCommunicationRuns) {
    { TLineTiming t = thread->GetLineTiming(); t.MaxEcu2TesterTime = 150; thread->SetLineTiming(t); }
    // No idle calls happen before the first start, even with a period set.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(protocol->Idles, 0) << "before the first start";
    ASSERT_TRUE(Start());
    auto started = Clock::now();
    ASSERT_TRUE(Until([&] { return protocol->Idles >= 3; }));
    EXPECT_GE(MsSince(started), 140) << "three periods of 50 ms";
    ASSERT_TRUE(thread->StopCommunication());
    int idles = protocol->Idles;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(protocol->Idles, idles) << "after the stop";
}

TEST_F(CommThread, AFailedExchangeIsDeliveredThenEndsTheCommunication) {
    // Title 1 sleeps so that 2 and 3 are already queued when 2 fails. Title 3 is then never
    // executed.
    protocol->Execute = [](int32_t title) {
        if (title == 1) std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the others queue
        return title != 2;
    };
    ASSERT_TRUE(Start());
    for (int32_t title : {1, 2, 3}) ASSERT_TRUE(thread->QueueRequest(Block(title).release()));
    ASSERT_TRUE(Until([&] { return MemoHas("Error in Communication"); }));
    ASSERT_TRUE(Until([&] { return thread->IsSuspended(); }));
    // The failed exchange is delivered as "result 2 2" before the error line.
    EXPECT_EQ(memo.Lines(), (std::vector<std::string>{"Init started", "Init Ready", "result 1 -1", "result 2 1",
                                                         "result 2 2", "Error in Communication"}));
    EXPECT_EQ(protocol->Ops(), (std::vector<std::string>{"Connect", "Execute 1", "Execute 2"}));
    EXPECT_FALSE(thread->IsRunning());
    EXPECT_EQ(thread->GetIdleTimeout(), -1);
    EXPECT_TRUE(thread->KeyBytes().empty());

    // After the failure, new requests are refused until the next start.
    EXPECT_FALSE(thread->QueueRequest(Block(4).release()));
    EXPECT_EQ(memo.Lines().back(), "Communication not running");

    protocol->Execute = nullptr;
    ASSERT_TRUE(Start());
    ASSERT_TRUE(thread->QueueRequest(Block(5).release()));
    ASSERT_TRUE(Until([&] { return MemoHas("result 2 5"); }));
}

// The window may press Start the moment the worker has cleared Running in its failure
// path, before the worker has halted itself: the start must wait for that halt, or the
// worker's late self-halt would swallow the new start.
TEST_F(CommThread, AStartRightAfterAFailureWaitsForTheWorkerToHalt) {
    protocol->Execute = [](int32_t title) { return title != 2; };
    {
        // A start that hangs is killed, so that it fails here instead of stopping the run.
        TWatchdog guard("start after a failure", TWatchdog::TMs(60000),
                        [this] { link.Post([this] { thread->AbortWorker(); }); });
        // Each round queues a failing block, waits for Running to clear, and starts again at once,
        // so the start races the worker's own halt.
        ASSERT_TRUE(Start());
        for (int round = 0; round < 20 && !HasFatalFailure(); ++round) {
            SCOPED_TRACE(round);
            ASSERT_TRUE(thread->QueueRequest(Block(2).release()));
            const auto since = Clock::now();
            while (thread->IsRunning() && MsSince(since) < 5000) std::this_thread::yield();
            ASSERT_FALSE(thread->IsRunning());
            EXPECT_TRUE(Start());
        }
        EXPECT_FALSE(guard.Fired());
    }
    EXPECT_TRUE(thread->StopCommunication());
}

// Every exchange fails and the window stops right after each request, so the worker's
// failure path and the stop meet in every order. A stop that lost the worker's signal
// would wait for ever: the watchdog kills it and the round counts as a hang.
TEST_F(CommThread, AStopMeetingAFailedExchangeNeverHangs) {
    // Fixed seeds keep the jitter the same on every run: 0 to 40 µs on the worker and 0 to 30 µs
    // on the window.
    constexpr int kRounds = 5000;
    // A few microseconds of jitter on both sides move the failure across the stop's
    // first steps.
    std::minstd_rand workerJitter(7);
    std::minstd_rand windowJitter(11);
    // Spins instead of sleeping, so a delay of a few microseconds stays that short.
    auto spin = [](unsigned us) {
        const auto until = Clock::now() + std::chrono::microseconds(us);
        while (Clock::now() < until) {
        }
    };
    protocol->Execute = [&workerJitter, spin](int32_t) {
        spin(workerJitter() % 41);
        return false;
    };
    int hangs = 0;
    int stopped = 0;
    int rounds = 0;
    const auto since = Clock::now();
    // Stops at the first hang or fatal failure; rounds counts the rounds that ran.
    for (int round = 0; round < kRounds && hangs == 0 && !HasFatalFailure(); ++round, ++rounds) {
        TWatchdog guard("stop after a failed exchange", TWatchdog::TMs(10000),
                        [this] { link.Post([this] { thread->AbortWorker(); }); });
        ASSERT_TRUE(Start()) << "round " << round;
        ASSERT_TRUE(thread->QueueRequest(Block(2).release()));
        spin(windowJitter() % 31);
        // Whether the stop found the communication still running depends on the race, so either
        // result is accepted; it is only counted.
        if (thread->StopCommunication()) ++stopped;
        // The worker must reach its halt in every round, whatever the order.
        ASSERT_TRUE(thread->WaitSuspended()) << "round " << round;
        if (guard.Fired()) {
            ++hangs;
            ADD_FAILURE() << "the stop hung in round " << round;
        }
    }
    // Runs work left posted by the last round, such as a watchdog's abort.
    link.RunPending();
    EXPECT_EQ(hangs, 0);
    std::printf("%d rounds in %lld ms, %d stops that found the communication running\n", rounds,
                MsSince(since), stopped);
}

TEST_F(CommThread, StopRunsTheQueuedRequestsFirst) {
    protocol->Execute = [](int32_t) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        return true;
    };
    ASSERT_TRUE(Start());
    for (int32_t title : {1, 2, 3}) ASSERT_TRUE(thread->QueueRequest(Block(title).release()));
    // The stop returns only after the three queued 30 ms exchanges and the Disconnect, so Ops is
    // checked without waiting.
    ASSERT_TRUE(thread->StopCommunication());
    EXPECT_EQ(protocol->Ops(),
              (std::vector<std::string>{"Connect", "Execute 1", "Execute 2", "Execute 3", "Disconnect"}));
    link.RunPending();
    auto lines = memo.Lines();
    EXPECT_EQ(lines.back(), "result 3 -1");
    EXPECT_TRUE(thread->IsSuspended());
    EXPECT_EQ(thread->ResultCount(), 0);
}

TEST_F(CommThread, RequestsAndStopsWhileNotRunningAreRefused) {
    // Both calls are refused with the same memo line and never reach the protocol.
    const std::pair<const char*, std::function<bool(TIso9141Thread&)>> cases[] = {
        {"request", [](TIso9141Thread& t) { return t.QueueRequest(Block(1).release()); }},
        {"stop", [](TIso9141Thread& t) { return t.StopCommunication(); }},
    };
    for (const auto& [name, op] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(op(*thread));
        EXPECT_EQ(memo.Lines().back(), "Communication not running");
    }
    EXPECT_TRUE(protocol->Ops().empty());
}

TEST_F(CommThread, KillDuringAStartEndsTheWait) {
    // The wake-up waits long for an ECU that never answers.
    protocol->DuringConnect = [t = thread.get()] {
        uint8_t b = 0;
        return t->ReceiveByte(b, 10000);
    };
    std::thread operatorHand([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // The abort is posted to the link. The memo order shows it runs while Start is still
        // waiting.
        link.Post([this] {
            memo.Append("Abort request");
            thread->AbortWorker();
        });
    });
    auto start = Clock::now();
    EXPECT_FALSE(Start());
    operatorHand.join();
    EXPECT_LT(MsSince(start), 5000);
    EXPECT_EQ(memo.Lines(), (std::vector<std::string>{
                                "Init started", "Abort request", "Init Ready", "No KeyBytes; Init not OK",
                                "Thread was killed during the start: nothing runs; press Start Comm to connect again"}));
    EXPECT_TRUE(thread->IsSuspended());
    EXPECT_FALSE(thread->IsStarting());

    protocol->DuringConnect = nullptr;
    // The next start begins a fresh Connect and succeeds.
    EXPECT_TRUE(Start());
    EXPECT_EQ(protocol->Ops(), (std::vector<std::string>{"Connect", "Connect"}));
}

// "Kill Thread" while communication runs: the worker halts and Running stays set; a stop
// then ends the communication at once (no worker would take its request) and says so,
// and the next start runs from a fresh pass.
TEST_F(CommThread, KillWhileRunningHaltsUntilStopAndStart) {
    struct Case {
        const char* name;
        bool busy;  // killed inside an exchange rather than in the idle wait
    };
    for (const Case& c : {Case{"idle", false}, Case{"busy", true}}) {
        SCOPED_TRACE(c.name);
        Rebuild();
        // Only title 1 blocks, in a 10 s receive; every other title succeeds at once.
        protocol->Execute = [t = thread.get()](int32_t title) {
            uint8_t b = 0;
            return title != 1 || t->ReceiveByte(b, 10000);
        };
        ASSERT_TRUE(Start());
        if (c.busy) {
            ASSERT_TRUE(thread->QueueRequest(Block(1).release()));
            ASSERT_TRUE(Until([&] { return protocol->Ops().size() == 2; }));
        }
        auto killed = Clock::now();
        // The kill returns within a second. The worker is halted while Running stays set, and no
        // keep-alive runs.
        thread->AbortWorker();
        EXPECT_LT(MsSince(killed), 1000);
        EXPECT_TRUE(thread->IsSuspended());
        EXPECT_TRUE(thread->IsRunning());
        int idles = protocol->Idles;
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        link.RunPending();
        EXPECT_EQ(protocol->Idles, idles);
        EXPECT_FALSE(MemoHas("Error in Communication")) << "a kill is no line failure";
        EXPECT_EQ(MemoHas("result 2 1"), c.busy) << "the cut exchange is still delivered";

        {
            // The watchdog fires only if the stop blocks, waiting for a worker that is already
            // halted.
            TWatchdog guard("stop after a kill", TWatchdog::TMs(10000),
                            [this] { link.Post([this] { thread->AbortWorker(); }); });
            const size_t before = memo.Lines().size();
            EXPECT_TRUE(thread->StopCommunication());
            EXPECT_FALSE(guard.Fired()) << "the stop waited for a second kill";
            const auto lines = memo.Lines();
            EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end()),
                      (std::vector<std::string>{"Thread was killed: no stop block sent",
                                                "Communication ended; press Start Comm to connect again"}));
        }
        EXPECT_FALSE(thread->IsRunning());
        EXPECT_TRUE(thread->KeyBytes().empty());
        // The communication has already ended, so a second stop is refused.
        EXPECT_FALSE(thread->StopCommunication());

        // The next start runs only Connect and the new exchange, with nothing left from before the
        // kill.
        size_t ops = protocol->Ops().size();
        ASSERT_TRUE(Start());
        ASSERT_TRUE(thread->QueueRequest(Block(2).release()));
        ASSERT_TRUE(Until([&] { return MemoHas("result 2 2"); }));
        auto all = protocol->Ops();
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(ops), all.end()),
                  (std::vector<std::string>{"Connect", "Execute 2"}));
    }
}

// A worker stuck where a halt cannot reach it (here a plain sleep in the protocol) does
// not reach its gate within the kill's wait: nothing the worker may still touch is given
// up then. The stop refuses and says what to press; once the worker has halted it works.
TEST_F(CommThread, AWorkerThatDoesNotHaltKeepsItsSession) {
    // A 7 s sleep that AbortWorker cannot cut short.
    protocol->Execute = [](int32_t) {
        std::this_thread::sleep_for(std::chrono::milliseconds(7000));
        return true;
    };
    ASSERT_TRUE(Start());
    ASSERT_TRUE(thread->QueueRequest(Block(1).release()));
    ASSERT_TRUE(Until([&] { return protocol->Ops().size() == 2; }));
    thread->AbortWorker();  // gives up waiting for the halt after two seconds
    EXPECT_FALSE(thread->IsSuspended());
    EXPECT_FALSE(thread->StopCommunication());
    EXPECT_EQ(memo.Lines().back(), "Thread did not halt; press Kill Thread again");
    EXPECT_TRUE(thread->IsRunning());
    // The sleep ends after about 7 s and the worker then halts; the 10 s wait covers that.
    ASSERT_TRUE(Until([&] { return thread->IsSuspended(); }, 10000));
    EXPECT_TRUE(thread->StopCommunication());
    EXPECT_FALSE(thread->IsRunning());
    EXPECT_TRUE(Start());
}

TEST_F(CommThread, APurgeErrorLeavesNoStartBehind) {
    // Makes the device's Purge fail with EIO.
    journal->FailWith["Purge"] = EIO;
    try {
        Start();
        ADD_FAILURE() << "the port error passes to the caller";
    } catch (const ECommError& e) {
        EXPECT_EQ(e.Code, cePurge);
    }
    // The error leaves no start pending, so once the failure is cleared a start succeeds.
    EXPECT_FALSE(thread->IsStarting());
    EXPECT_FALSE(thread->IsRunning());
    journal->FailWith.clear();
    EXPECT_TRUE(Start());
}

TEST_F(CommThread, DestroyingTheThreadEndsABusyWorker) {
    // The queued exchange blocks in a 10 s receive.
    protocol->Execute = [t = thread.get()](int32_t) {
        uint8_t b = 0;
        return t->ReceiveByte(b, 10000);
    };
    ASSERT_TRUE(Start());
    ASSERT_TRUE(thread->QueueRequest(Block(1).release()));
    ASSERT_TRUE(Until([&] { return protocol->Ops().size() == 2; }));
    auto start = Clock::now();
    // Destruction must end the blocked worker well before its receive would time out.
    thread.reset();
    EXPECT_LT(MsSince(start), 2000);
    link.RunPending();  // work posted by the ended worker finds the thread gone and does nothing
}

// The names are read once, by the protocol (BlockLayer.TimingNamesExactLaterOverrides);
// the thread takes the four values it keeps to as they are.
TEST_F(CommThread, LineTimingIsTakenAsGiven) {
    // The order is min and max ECU-to-tester time, then min inter-byte time, then max ECU
    // inter-byte time, as the getters show.
    thread->SetLineTiming({7, 250, 4, 20});
    EXPECT_EQ(thread->GetMinEcu2TesterTime(), 7);
    EXPECT_EQ(thread->GetMaxEcu2TesterTime(), 250);
    EXPECT_EQ(thread->GetMinInterByteTime(), 4);
    EXPECT_EQ(thread->GetMaxEcuInterByteTime(), 20);
}

}  // namespace
