// The job runner: how many lists it keeps queued, how a cancel, a failed exchange and a
// communication that ended finish a job, and the steps of a write that can be undone.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "protocol/Kwp71Protocol.h"
#include "session/JobRunner.h"
#include "session/MemoryJob.h"

namespace {

constexpr int32_t kAcknowledge = 0x09;

// A queue whose lists are answered only when the test says so, by a small ECU whose
// memory byte at a is (a * 7 + 3) until written.
class TFakeQueue : public TJobQueue {
public:
    bool Queue(std::unique_ptr<TSequenceList> list) override {
        Offered.push_back(list->Item(0)->Title);
        if (!Communicating) return false;
        Waiting.push_back(std::move(list));
        MostWaiting = std::max(MostWaiting, Waiting.size());
        return true;
    }
    bool Running() const override { return Communicating; }
    bool ResultsWaiting() override { return ResultsLeft; }

    // The oldest list answered, or failed (no answer; the communication ends).
    std::unique_ptr<TSequenceObject> Answer(bool good = true) {
        std::unique_ptr<TSequenceList> list = std::move(Waiting.front());
        Waiting.pop_front();
        const TSequence* item = list->Item(0);
        const int32_t title = item->Title;
        std::vector<int32_t> data;
        if (item->Data) data.assign(item->Data->begin(), item->Data->end());
        auto object = std::make_unique<TSequenceObject>(std::move(list), rkExecute);
        if (!good) {
            object->Failed = true;
            Communicating = false;
            Waiting.clear();
            return object;
        }
        if (title == kAcknowledge) {
            object->AddResponse(std::make_unique<TSequence>(kAcknowledge, nullptr));
            return object;
        }
        const int32_t count = data.at(0);
        const int32_t address = (data.at(1) << 8) | data.at(2);
        if (Kwp71Services::IsWriteTitle(title)) {
            for (int32_t i = 0; i < count; ++i) Cells[address + i] = static_cast<uint8_t>(data.at(3 + i));
            if (DropWrites) Cells.clear();
            object->AddResponse(std::make_unique<TSequence>(kAcknowledge, nullptr));
            return object;
        }
        auto bytes = std::make_unique<TSmallIntArray>();
        for (int32_t i = 0; i < count; ++i) bytes->push_back(Cell(address + i));
        const int32_t answer = title == Kwp71Services::kReadRam ? 0xFE : title == Kwp71Services::kReadRom ? 0xFD : 0xEF;
        object->AddResponse(std::make_unique<TSequence>(answer, std::move(bytes)));
        return object;
    }
    uint8_t Cell(int32_t a) const {
        auto it = Cells.find(a);
        return it != Cells.end() ? it->second : static_cast<uint8_t>(a * 7 + 3);
    }

    bool Communicating = true;
    bool ResultsLeft = false;
    bool DropWrites = false;  // the ECU takes a write but keeps nothing
    std::vector<int32_t> Offered;  // titles of every list offered, refused ones too
    std::deque<std::unique_ptr<TSequenceList>> Waiting;
    size_t MostWaiting = 0;
    std::map<int32_t, uint8_t> Cells;
};

constexpr int32_t kRomRead = Kwp71Services::kReadRom;

TMemoryRange Rom(int32_t from, int32_t to, int32_t block) {
    TMemoryRange r;
    r.Kind = TMemoryKind::Rom;
    r.From = from;
    r.To = to;
    r.Block = block;
    return r;
}

// Answers every waiting list, oldest first, until the job ends.
void AnswerAll(TFakeQueue& queue, TJobRunner& runner) {
    for (int guard = 0; guard < 10000 && !queue.Waiting.empty(); ++guard) runner.OnPresented(*queue.Answer());
}

struct TLimitCase {
    const char* Name;
    size_t Limit;
    size_t MostWaiting;  // what the queue held at most
};

TEST(JobRunner, KeepsNoMoreListsQueuedThanItsLimit) {
    // 10 blocks and the closing acknowledge, queued behind the last block.
    const TLimitCase cases[] = {{"one at a time", 1, 1},
                                {"command line", JobLimit::kCommandLine, 8},
                                {"more than the job has", 20, 11},
                                {"all at once", JobLimit::kAllAtOnce, 11}};
    for (const TLimitCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeQueue queue;
        TJobRunner runner(queue);
        ASSERT_TRUE(runner.Start(std::make_unique<TMemoryReadJob>(Rom(0, 159, 16)), c.Limit));
        EXPECT_EQ(runner.Limit(), c.Limit);
        AnswerAll(queue, runner);
        EXPECT_EQ(queue.MostWaiting, c.MostWaiting);
        std::vector<int32_t> titles(10, kRomRead);
        titles.push_back(kAcknowledge);
        EXPECT_EQ(queue.Offered, titles);
        ASSERT_TRUE(runner.HasFinished());
        const std::unique_ptr<TSessionJob> job = runner.TakeFinished();
        ASSERT_TRUE(job);
        EXPECT_TRUE(job->Succeeded()) << job->FaultText();
        EXPECT_EQ(static_cast<const TMemoryReadJob&>(*job).BytesProven(), 160u);
        EXPECT_FALSE(runner.Current());
        EXPECT_FALSE(runner.TakeFinished());  // handed back once
    }
}

TEST(JobRunner, AnotherJobWaitsUntilTheFinishedOneIsTaken) {
    TFakeQueue queue;
    TJobRunner runner(queue);
    int finished = 0;
    runner.OnFinished = [&] { ++finished; };
    ASSERT_TRUE(runner.Start(std::make_unique<TMemoryReadJob>(Rom(0, 15, 16)), 1));
    EXPECT_FALSE(runner.Start(std::make_unique<TMemoryReadJob>(Rom(0, 15, 16)), 1));
    AnswerAll(queue, runner);
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(runner.Start(std::make_unique<TMemoryReadJob>(Rom(0, 15, 16)), 1));
    EXPECT_TRUE(runner.TakeFinished());
    EXPECT_TRUE(runner.Start(std::make_unique<TMemoryReadJob>(Rom(0, 15, 16)), 1));
}

struct TCancelCase {
    const char* Name;
    bool Read;            // a memory read (closes with an acknowledge), or plain lists
    size_t Limit;
    size_t AnsweredFirst;  // answers before the cancel
    std::vector<int32_t> OfferedAfter;  // titles offered from the cancel on, to the end
};

TEST(JobRunner, ACancelQueuesNothingMoreButTheClosingAcknowledge) {
    const TCancelCase cases[] = {
        {"read, one at a time", true, 1, 3, {kAcknowledge}},
        {"read, eight at a time", true, 8, 3, {kAcknowledge}},
        {"lists, one at a time", false, 1, 3, {}},
        {"lists, eight at a time", false, 8, 3, {}},
    };
    for (const TCancelCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeQueue queue;
        TJobRunner runner(queue);
        std::unique_ptr<TSessionJob> job;
        if (c.Read) {
            job = std::make_unique<TMemoryReadJob>(Rom(0, 255, 16));
        } else {
            std::vector<std::unique_ptr<TSequenceList>> lists;
            for (int k = 0; k < 16; ++k) lists.push_back(Kwp71Services::ReadMemory(kRomRead, 16, k * 16));
            job = std::make_unique<TListsJob>(std::move(lists));
        }
        ASSERT_TRUE(runner.Start(std::move(job), c.Limit));
        for (size_t k = 0; k < c.AnsweredFirst; ++k) runner.OnPresented(*queue.Answer());
        const size_t offered = queue.Offered.size();
        runner.Cancel();
        EXPECT_TRUE(runner.Busy());  // what is on the line is still taken
        AnswerAll(queue, runner);
        EXPECT_EQ(std::vector<int32_t>(queue.Offered.begin() + static_cast<long>(offered), queue.Offered.end()),
                  c.OfferedAfter);
        ASSERT_TRUE(runner.HasFinished());
        const std::unique_ptr<TSessionJob> done = runner.TakeFinished();
        EXPECT_TRUE(done->WasCancelled());
        EXPECT_FALSE(done->Succeeded());
        EXPECT_EQ(done->FaultText(), "");
        if (c.Read) {
            // The blocks on the line at the cancel are taken, and the acknowledge proves them.
            EXPECT_EQ(static_cast<const TMemoryReadJob&>(*done).BytesProven(), (c.AnsweredFirst + c.Limit) * 16);
        }
    }
}

TEST(JobRunner, AFailedStepEndsTheJobWithItsFault) {
    struct TCase {
        const char* Name;
        size_t GoodFirst;  // answers before the failed one
        const char* Fault;
    };
    const TCase cases[] = {
        {"first block", 0, "the block at 0x0000 got no answer"},
        {"third block", 2, "the block at 0x0020 got no answer"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeQueue queue;
        TJobRunner runner(queue);
        ASSERT_TRUE(runner.Start(std::make_unique<TMemoryReadJob>(Rom(0, 255, 16)), 1));
        for (size_t k = 0; k < c.GoodFirst; ++k) runner.OnPresented(*queue.Answer());
        runner.OnPresented(*queue.Answer(false));
        ASSERT_TRUE(runner.HasFinished());
        const std::unique_ptr<TSessionJob> job = runner.TakeFinished();
        EXPECT_FALSE(job->Succeeded());
        EXPECT_NE(job->FaultText().find("0x" + std::string(c.GoodFirst == 0 ? "0000" : "0020")), std::string::npos)
            << job->FaultText();
        EXPECT_EQ(queue.Waiting.size(), 0u);
    }
}

TEST(JobRunner, ACommunicationThatEndedEndsTheJobOnceItsResultsArePresented) {
    TFakeQueue queue;
    TJobRunner runner(queue);
    ASSERT_TRUE(runner.Start(std::make_unique<TMemoryReadJob>(Rom(0, 255, 16)), JobLimit::kCommandLine));
    runner.OnPresented(*queue.Answer());
    queue.Communicating = false;  // the worker dropped what was queued
    queue.ResultsLeft = true;
    runner.Tick();
    EXPECT_TRUE(runner.Busy());  // the failed exchange may still tell what was proven
    queue.ResultsLeft = false;
    runner.Tick();
    ASSERT_TRUE(runner.HasFinished());
    EXPECT_EQ(runner.TakeFinished()->FaultText(), "the communication ended before the job was done");
}

TEST(JobRunner, NoListIsOfferedToBeRefusedButAllAtOnceOffersEveryBlock) {
    struct TCase {
        const char* Name;
        size_t Limit;
        size_t Offered;  // titles offered while not communicating
    };
    // 16 blocks; the closing acknowledge only follows blocks that went out.
    const TCase cases[] = {{"one at a time", 1, 0}, {"all at once", JobLimit::kAllAtOnce, 16}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeQueue queue;
        queue.Communicating = false;
        TJobRunner runner(queue);
        ASSERT_TRUE(runner.Start(std::make_unique<TMemoryReadJob>(Rom(0, 255, 16)), c.Limit));
        EXPECT_EQ(queue.Offered.size(), c.Offered);
        EXPECT_EQ(std::count(queue.Offered.begin(), queue.Offered.end(), kAcknowledge), 0);
        runner.Tick();
        ASSERT_TRUE(runner.HasFinished());
        EXPECT_FALSE(runner.TakeFinished()->Succeeded());
    }
}

TEST(JobRunner, ProgressAndTimeOfARead) {
    TFakeQueue queue;
    TJobRunner runner(queue);
    ASSERT_TRUE(runner.Start(std::make_unique<TMemoryReadJob>(Rom(0, 63, 16)), 1));
    EXPECT_EQ(runner.ProgressLine(), "0 of 64 bytes");
    runner.OnPresented(*queue.Answer());
    EXPECT_EQ(runner.ProgressLine().rfind("16 of 64 bytes", 0), 0u) << runner.ProgressLine();
    EXPECT_GE(runner.Seconds(), 0.0);
    AnswerAll(queue, runner);
    const double atEnd = runner.Seconds();
    EXPECT_EQ(runner.Seconds(), atEnd);  // the time stops with the job
}

// What a write that can be undone gave out, and how it ended.
struct TWriteRun {
    std::vector<int32_t> Titles;
    int Held = 0;
    std::unique_ptr<TSessionJob> Job;
};

enum class TAtHold { GoAhead, Cancel };

TWriteRun RunWrite(TFakeQueue& queue, TAtHold atHold, bool failOld = false) {
    TWriteRun run;
    TJobRunner runner(queue);
    runner.OnHeld = [&] { ++run.Held; };
    const int32_t write = Kwp71Services::kWriteEeprom;
    (void)write;
    EXPECT_TRUE(runner.Start(std::make_unique<TGuardedWriteJob>(TMemoryKind::Eeprom, 0x0040,
                                                                std::vector<uint8_t>{0xAA, 0xBB}, false),
                             JobLimit::kActuators));
    if (failOld) runner.OnPresented(*queue.Answer(false));
    AnswerAll(queue, runner);
    if (runner.Busy()) {
        EXPECT_TRUE(runner.Current()->Held());
        EXPECT_TRUE(queue.Waiting.empty());  // nothing goes out while held
        const auto& job = static_cast<const TGuardedWriteJob&>(*runner.Current());
        EXPECT_EQ(job.OldBytes(), (std::vector<uint8_t>{queue.Cell(0x40), queue.Cell(0x41)}));
        if (atHold == TAtHold::GoAhead) runner.GoAhead();
        else runner.Cancel();
        AnswerAll(queue, runner);
    }
    run.Titles = queue.Offered;
    run.Job = runner.TakeFinished();
    return run;
}

TEST(JobRunner, AWriteReadsTheOldBytesWaitsThenWritesAndReadsBack) {
    const int32_t read = Kwp71Services::kReadEeprom;
    const int32_t write = Kwp71Services::kWriteEeprom;
    {
        SCOPED_TRACE("go ahead");
        TFakeQueue queue;
        TWriteRun run = RunWrite(queue, TAtHold::GoAhead);
        EXPECT_EQ(run.Titles, (std::vector<int32_t>{read, kAcknowledge, write, read}));
        EXPECT_EQ(run.Held, 1);
        ASSERT_TRUE(run.Job);
        EXPECT_TRUE(run.Job->Succeeded()) << run.Job->FaultText();
        EXPECT_EQ(static_cast<const TGuardedWriteJob&>(*run.Job).ReadBack(), (std::vector<uint8_t>{0xAA, 0xBB}));
    }
    {
        SCOPED_TRACE("not confirmed");
        TFakeQueue queue;
        TWriteRun run = RunWrite(queue, TAtHold::Cancel);
        EXPECT_EQ(run.Titles, (std::vector<int32_t>{read, kAcknowledge}));
        ASSERT_TRUE(run.Job);
        EXPECT_TRUE(run.Job->WasCancelled());
        EXPECT_EQ(run.Job->FaultText(), "");
    }
    {
        SCOPED_TRACE("old bytes not read");
        TFakeQueue queue;
        TWriteRun run = RunWrite(queue, TAtHold::GoAhead, true);
        EXPECT_EQ(run.Titles, (std::vector<int32_t>{read}));
        EXPECT_EQ(run.Held, 0);
        ASSERT_TRUE(run.Job);
        EXPECT_EQ(static_cast<const TGuardedWriteJob&>(*run.Job).Step(), TGuardedWriteJob::TStep::ReadOld);
        EXPECT_EQ(run.Job->FaultText(), "the block at 0x0040 got no valid answer");
    }
    {
        SCOPED_TRACE("read-back differs");
        TFakeQueue queue;
        queue.DropWrites = true;
        TWriteRun run = RunWrite(queue, TAtHold::GoAhead);
        EXPECT_EQ(run.Titles, (std::vector<int32_t>{read, kAcknowledge, write, read}));
        ASSERT_TRUE(run.Job);
        EXPECT_FALSE(run.Job->Succeeded());
        EXPECT_EQ(run.Job->FaultText().rfind("the read-back at EEPROM 0x0040 differs: wrote AA BB", 0), 0u)
            << run.Job->FaultText();
    }
}

TEST(JobRunner, AWriteThatCannotGoOutIsRefusedBeforeAnythingIsRead) {
    EXPECT_THROW(TGuardedWriteJob(TMemoryKind::Rom, 0x10, {1}, false), ERequestRefused);
    EXPECT_THROW(TGuardedWriteJob(TMemoryKind::Ram, 0xFFFF, {1, 2}, false), ERequestRefused);
    EXPECT_THROW(TGuardedWriteJob(TMemoryKind::Ram, 0x10, {}, false), ERequestRefused);
}

}  // namespace
