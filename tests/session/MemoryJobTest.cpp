// The memory read job's rule for what may be kept: a block counts once an answer after it
// came in step, and the job closes a read (finished or cancelled) with an acknowledge.
#include <gtest/gtest.h>

#include <ctime>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "line/Iso9141Thread.h"
#include "session/MemoryJob.h"
#include "session/Presentation.h"

namespace {

// How the exchange of one list ends.
enum class TReply { Good, Refused, Broken };

uint8_t Pattern(int32_t address) { return static_cast<uint8_t>(address * 7 + 3); }

// The finished object of list, answered as reply says: a read gets its bytes (ROM
// content), an acknowledge an acknowledge.
std::unique_ptr<TSequenceObject> Answer(std::unique_ptr<TSequenceList> list, TReply reply) {
    const TSequence* item = list->Item(0);
    const int32_t title = item->Title;
    int32_t count = 0, address = 0;
    if (item->Data && item->Data->size() == 3) {
        count = (*item->Data)[0];
        address = ((*item->Data)[1] << 8) | (*item->Data)[2];
    }
    auto object = std::make_unique<TSequenceObject>(std::move(list), rkExecute);
    switch (reply) {
        case TReply::Good: {
            if (title == 0x09) {
                object->AddResponse(std::make_unique<TSequence>(0x09, nullptr));
                break;
            }
            auto data = std::make_unique<TSmallIntArray>();
            for (int32_t i = 0; i < count; ++i) data->push_back(Pattern(address + i));
            object->AddResponse(std::make_unique<TSequence>(0xFD, std::move(data)));
            break;
        }
        case TReply::Refused:
            object->AddResponse(std::make_unique<TSequence>(0x0A, std::make_unique<TSmallIntArray>(1, 0x06)));
            break;
        case TReply::Broken: object->Failed = true; break;
    }
    return object;
}

struct TRun {
    std::vector<int32_t> Titles;  // of the lists given, in order
    bool Succeeded = false;
    size_t Proven = 0;
    std::string Fault;
};

// Drives a job as a front end does, keeping at most inFlight lists queued; replies[k] is
// how the k-th list given ends (Good when the list is shorter); the job is cancelled once
// cancelAfter objects were taken.
TRun Drive(TMemoryReadJob& job, size_t inFlight, const std::vector<TReply>& replies, int cancelAfter = -1) {
    TRun run;
    std::deque<std::unique_ptr<TSequenceList>> queued;
    size_t taken = 0;
    for (int guard = 0; guard < 1000 && !job.Finished(); ++guard) {
        while (queued.size() < inFlight) {
            std::unique_ptr<TSequenceList> list = job.Next();
            if (!list) break;
            run.Titles.push_back(list->Item(0)->Title);
            queued.push_back(std::move(list));
        }
        if (queued.empty()) break;
        const TReply reply = taken < replies.size() ? replies[taken] : TReply::Good;
        EXPECT_TRUE(job.Take(*Answer(std::move(queued.front()), reply)));
        queued.pop_front();
        ++taken;
        if (static_cast<int>(taken) == cancelAfter) job.Cancel();
        if (reply == TReply::Broken) {
            // The communication ended: what is still queued never comes back.
            queued.clear();
            job.Abandon();
        }
    }
    EXPECT_TRUE(job.Finished());
    run.Succeeded = job.Succeeded();
    run.Proven = job.BytesProven();
    run.Fault = job.FaultText();
    return run;
}

TMemoryRange Rom(int32_t from, int32_t to, int32_t block, bool verify = false) {
    TMemoryRange r;
    r.Kind = TMemoryKind::Rom;
    r.From = from;
    r.To = to;
    r.Block = block;
    r.Verify = verify;
    return r;
}

}  // namespace

TEST(MemoryJob, OnlyBlocksAnAnswerAfterThemProvedAreKept) {
    using R = TReply;
    const std::string afterLast = "the dialogue failed right after the last block, which may not be good";
    const struct {
        const char* Name;
        TMemoryRange Range;
        size_t InFlight;
        std::vector<TReply> Replies;
        int CancelAfter;
        std::vector<int32_t> Titles;  // of the lists given
        bool Succeeded;
        size_t Proven;
        std::string Fault;
    } cases[] = {
        {"four blocks, the acknowledge answered", Rom(0, 0x3F, 16), 1, {}, -1, {3, 3, 3, 3, 9}, true, 64, ""},
        {"queued all at once", Rom(0, 0x3F, 16), 100, {}, -1, {3, 3, 3, 3, 9}, true, 64, ""},
        {"read twice", Rom(0, 0x1F, 16, true), 8, {}, -1, {3, 3, 3, 3, 9}, true, 32, ""},
        {"a short last block", Rom(0x10, 0x34, 16), 1, {}, -1, {3, 3, 3, 9}, true, 37, ""},
        {"the acknowledge fails: the last block is not kept", Rom(0, 0x3F, 16), 1,
         {R::Good, R::Good, R::Good, R::Good, R::Broken}, -1, {3, 3, 3, 3, 9}, false, 48, afterLast},
        {"one block, the acknowledge fails: nothing", Rom(0, 0x0F, 16), 1, {R::Good, R::Broken}, -1, {3, 9}, false, 0,
         afterLast},
        {"the third block fails: the second is not proven", Rom(0, 0x3F, 16), 1, {R::Good, R::Good, R::Broken}, -1,
         {3, 3, 3}, false, 16, "the block at 0x0020 got no valid answer"},
        {"the third block refused: an answer in step proves the second", Rom(0, 0x3F, 16), 1,
         {R::Good, R::Good, R::Refused}, -1, {3, 3, 3}, false, 32, "the block at 0x0020 was answered with title 0x0A"},
        {"cancelled after two blocks: the acknowledge proves both", Rom(0, 0x3F, 16), 1, {}, 2, {3, 3, 9}, false, 32,
         ""},
        {"cancelled, the acknowledge fails", Rom(0, 0x3F, 16), 1, {R::Good, R::Good, R::Broken}, 2, {3, 3, 9}, false, 16,
         afterLast},
        {"cancelled with blocks queued: they come, then the acknowledge", Rom(0, 0x7F, 16), 3, {}, 1,
         {3, 3, 3, 9}, false, 48, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TMemoryReadJob job(c.Range);
        const TRun run = Drive(job, c.InFlight, c.Replies, c.CancelAfter);
        EXPECT_EQ(run.Titles, c.Titles);
        EXPECT_EQ(run.Succeeded, c.Succeeded);
        EXPECT_EQ(run.Proven, c.Proven);
        EXPECT_EQ(run.Fault, c.Fault);
        const std::vector<uint8_t> kept = job.ProvenData();
        ASSERT_EQ(kept.size(), c.Proven);
        for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i], Pattern(c.Range.From + static_cast<int32_t>(i)));
        const TMemoryRange part = job.ProvenRange();
        EXPECT_EQ(part.From, c.Range.From);
        EXPECT_EQ(part.To, c.Range.From + static_cast<int32_t>(c.Proven) - 1);
    }
}

// The closing acknowledge of a quiet job writes no memo lines either.
TEST(MemoryJob, TheClosingAcknowledgeIsQuietWhenTheJobIs) {
    TMemoryReadJob job(Rom(0, 0x0F, 16));
    job.SetQuiet(true);
    std::unique_ptr<TSequenceList> block = job.Next();
    std::unique_ptr<TSequenceList> check = job.Next();
    ASSERT_TRUE(block && check);
    EXPECT_EQ(check->Item(0)->Title, 0x09);
    EXPECT_EQ(block->Item(0)->Marker, kQuietMarker);
    EXPECT_EQ(check->Item(0)->Marker, kQuietMarker);
    EXPECT_EQ(job.Next(), nullptr);
}

TEST(MemoryJob, DumpFileNameHasIdentificationMemoryRangeAndDate) {
    std::tm noon {};
    noon.tm_year = 2026 - 1900;
    noon.tm_mon = 11;
    noon.tm_mday = 17;
    noon.tm_hour = 14;
    noon.tm_min = 30;
    noon.tm_isdst = -1;
    const std::time_t when = std::mktime(&noon);
    const struct {
        std::string Identification;
        TMemoryRange Range;
        const char* Name;
    } cases[] = {
        {"ORX0520001", Rom(0, 0xFF, 16), "ORX0520001_ROM_0x0000-0x00FF_20261217-1430.bin"},
        {"ORLA ECU 7.1", Rom(0x10, 0x7FFF, 16), "ORLA_ECU_7.1_ROM_0x0010-0x7FFF_20261217-1430.bin"},
        {"", Rom(0, 0x3F, 16), "ROM_0x0000-0x003F_20261217-1430.bin"},
        // Nothing that could leave the folder or hide the file.
        {"../../etc/\xE9 x  ", Rom(0, 0x3F, 16), "etc_x_ROM_0x0000-0x003F_20261217-1430.bin"},
        {"   ", Rom(0, 0x3F, 16), "ROM_0x0000-0x003F_20261217-1430.bin"},
    };
    for (const auto& c : cases) EXPECT_EQ(DumpFileName(c.Identification, c.Range, when), c.Name) << c.Identification;
    TMemoryRange eeprom = Rom(0x20, 0x2F, 16);
    eeprom.Kind = TMemoryKind::Eeprom;
    EXPECT_EQ(DumpFileName("A", eeprom, when), "A_EEPROM_0x0020-0x002F_20261217-1430.bin");
}

TEST(MemoryJob, IdentificationTextIsTheFirstIdentificationBlock) {
    TSequenceObject object(0x09, nullptr, rkExecute);
    EXPECT_EQ(IdentificationText(object), "");
    auto text = [](const std::string& s) {
        auto data = std::make_unique<TSmallIntArray>();
        for (char c : s) data->push_back(static_cast<int16_t>(static_cast<uint8_t>(c)));
        return data;
    };
    object.AddResponse(std::make_unique<TSequence>(0xF6, text("   ")));
    object.AddResponse(std::make_unique<TSequence>(0xF6, text(std::string("ORX\0" "0520001", 11))));
    object.AddResponse(std::make_unique<TSequence>(0xF6, text("ORX7357251")));
    object.AddResponse(std::make_unique<TSequence>(0x09, nullptr));
    EXPECT_EQ(IdentificationText(object), "ORX0520001");
}
