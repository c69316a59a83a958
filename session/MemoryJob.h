// Memory jobs on the tester session: a read of any range of RAM, ROM or EEPROM in blocks
// of a chosen size (each block read twice when verifying), and a write that reads the
// cells back. A job hands out request lists, takes their finished objects and says what
// went wrong; the front ends queue the lists and present the objects. Qt-free.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "line/Sequence.h"

enum class TMemoryKind { Ram, Rom, Eeprom };

struct TMemoryRange {
    TMemoryKind Kind = TMemoryKind::Rom;
    int32_t From = 0;
    int32_t To = 0xFF;   // inclusive
    int32_t Block = 16;  // bytes asked per block, 1 to 252
    bool Verify = false; // every block read twice and compared
};

const char* MemoryName(TMemoryKind kind);  // "RAM", "ROM", "EEPROM"
uint8_t MemoryReadTitle(TMemoryKind kind);
uint8_t MemoryAnswerTitle(TMemoryKind kind);
// The range the window's dump buttons read: RAM 0x0000-0x3FFF, ROM 0x0000-0x00FF, EEPROM 0x0000-0x01FF.
TMemoryRange DefaultMemoryRange(TMemoryKind kind);
// Why the range cannot be read as asked, or empty.
std::string MemoryRangeFault(const TMemoryRange& range);
// "ROM 0x0000-0xFFFF".
std::string MemoryRangeText(const TMemoryRange& range);
// "65536 bytes of ROM 0x0000-0xFFFF, SHA-256 ...": what a finished dump shows.
std::string DumpSummary(const TMemoryRange& range, const std::vector<uint8_t>& data);
// "4096 of 65536 bytes, 1150 bytes/s, 0:53 left" after seconds since the start; the rate
// and the time left only once something was read.
std::string ProgressText(size_t done, size_t total, double seconds);
// A hex view of data read from firstAddress on: per 16 bytes the address, the bytes in hex
// and the Latin-1 column (Latin-1 bytes; control characters as '.').
std::vector<std::string> HexDumpLines(const std::vector<uint8_t>& data, int32_t firstAddress);

// The range of the first `bytes` bytes of range (empty when bytes is 0: To lies before From).
TMemoryRange LeadingPart(const TMemoryRange& range, size_t bytes);
// The text of the first identification block (0xF6) in object, Latin-1; empty when none.
std::string IdentificationText(const TSequenceObject& object);
// A file name for a dump: identification, memory, range and local date and time, e.g.
// "ORX0520001_ROM_0x0000-0x00FF_20261217-1430.bin". Only letters, digits, '-' and '.' of
// the identification are kept (others become '_'); it is left out when empty.
std::string DumpFileName(const std::string& identification, const TMemoryRange& range, std::time_t when);

// Why the answer in object is not count bytes of the title expected, or empty.
// what names the block ("the block at 0x0010").
std::string ReadAnswerFault(const TSequenceObject& object, int32_t answerTitle, size_t count,
                            const std::string& what);

// What a front end drives: queue Next() while it gives lists (keeping a few in flight),
// hand every finished object to Take(), stop when Finished().
class TSessionJob {
public:
    virtual ~TSessionJob() = default;
    // The next list to queue, or null while none is due.
    virtual std::unique_ptr<TSequenceList> Next() = 0;
    // Takes the finished object of one of this job's lists; false for any other object.
    virtual bool Take(const TSequenceObject& object) = 0;
    // No more lists are given out (but one that closes what was read); those already
    // queued are still taken.
    virtual void Cancel() { Cancelled = true; }
    // The job waits for the front end's go-ahead before its next step (an operator's yes,
    // the old bytes kept); nothing is given out while it waits.
    virtual bool Held() const { return false; }
    // Goes on after Held(); nothing otherwise.
    virtual void GoAhead() {}
    // The closing list (a read's acknowledge) has been given out.
    virtual bool Closing() const { return false; }
    // Progress in bytes (a read); both 0 for a job not counted so.
    virtual size_t UnitsDone() const { return 0; }
    virtual size_t UnitsTotal() const { return 0; }
    // The communication ended: the lists still queued will never come back.
    void Abandon() {
        Pending.clear();
        if (Fault.empty()) Fault = "the communication ended before the job was done";
    }
    bool Finished() const { return Pending.empty() && !Due(); }
    bool Succeeded() const { return Finished() && Fault.empty() && !Cancelled && AllGiven(); }
    bool WasCancelled() const { return Cancelled; }
    size_t InFlight() const { return Pending.size(); }
    // The first thing that went wrong, or empty.
    const std::string& FaultText() const { return Fault; }

protected:
    virtual bool AllGiven() const = 0;
    // Lists are still to be given out.
    virtual bool Due() const { return !Cancelled && Fault.empty() && !AllGiven(); }
    std::unique_ptr<TSequenceList> Track(std::unique_ptr<TSequenceList> list, size_t tag) {
        Pending[list.get()] = tag;
        return list;
    }
    // The tag of a list of this job, removed from the pending ones; false for others.
    bool Untrack(const TSequenceObject& object, size_t& tag);
    bool Cancelled = false;
    std::string Fault;

private:
    std::map<const TSequenceList*, size_t> Pending;
};

// A block misread on the line can look sound and leave the dialogue out of step; only an
// answer after it shows that it was not. So a block counts as read (BytesProven) once the
// next exchange was answered, and after the last block, or after a cancel, the job asks
// one acknowledge whose answer proves the rest. Every front end keeps only proven bytes.
class TMemoryReadJob : public TSessionJob {
public:
    // Throws ERequestRefused (MemoryRangeFault) for a range that cannot be read.
    explicit TMemoryReadJob(const TMemoryRange& range);
    // The lists given from now on carry the quiet marker: their blocks write no memo lines.
    void SetQuiet(bool quiet) { Quiet = quiet; }
    std::unique_ptr<TSequenceList> Next() override;
    bool Take(const TSequenceObject& object) override;

    const TMemoryRange& Range() const { return R; }
    size_t TotalBytes() const { return Bytes.size(); }
    // Bytes read good (and verified) from the start of the range on.
    size_t BytesDone() const { return Done; }
    // Of those, the bytes an answer after them proved: what may be kept.
    size_t BytesProven() const { return Proven; }
    // The range of the proven bytes, and the bytes.
    TMemoryRange ProvenRange() const { return LeadingPart(R, Proven); }
    std::vector<uint8_t> ProvenData() const { return {Bytes.begin(), Bytes.begin() + static_cast<long>(Proven)}; }
    // The bytes of the range; only complete once Succeeded().
    const std::vector<uint8_t>& Data() const { return Bytes; }
    // The closing acknowledge has been given out (the last list Next() gave, when it just became true).
    bool Closing() const override { return CheckGiven; }
    size_t UnitsDone() const override { return Done; }
    size_t UnitsTotal() const override { return Bytes.size(); }

protected:
    bool AllGiven() const override { return NextRead == Reads() && CheckGiven; }
    bool Due() const override;

private:
    bool CheckDue() const;
    size_t Reads() const { return BlockCount * (R.Verify ? 2 : 1); }
    int32_t BlockAddress(size_t block) const { return R.From + static_cast<int32_t>(block) * R.Block; }
    size_t BlockSize(size_t block) const;
    TMemoryRange R;
    size_t BlockCount = 0;
    size_t NextRead = 0;  // read k is block k / passes, pass k % passes
    size_t Done = 0;
    size_t Proven = 0;
    bool CheckGiven = false;  // the closing acknowledge
    bool Quiet = false;
    std::vector<uint8_t> Bytes;
};

// Writes bytes at an address of RAM or EEPROM, then reads them back and compares.
class TMemoryWriteJob : public TSessionJob {
public:
    // Throws ERequestRefused when the bytes cannot go out as asked.
    TMemoryWriteJob(TMemoryKind kind, int32_t address, std::vector<uint8_t> bytes);
    std::unique_ptr<TSequenceList> Next() override;
    bool Take(const TSequenceObject& object) override;
    // What the read-back gave (empty until it came).
    const std::vector<uint8_t>& ReadBack() const { return Back; }

protected:
    bool AllGiven() const override { return Given == 2; }

private:
    TMemoryKind Kind;
    int32_t Address;
    std::vector<uint8_t> Bytes, Back;
    int Given = 0;  // 1: write queued, 2: read-back queued
};

// One request the tool has no button for (an actuator test, parametric data, a raw block):
// the list goes out once and its answer blocks are kept as lines. A refusal (0x0A) is an
// answer like any other; only no answer at all is a fault.
class TRequestJob : public TSessionJob {
public:
    explicit TRequestJob(std::unique_ptr<TSequenceList> list) : List(std::move(list)) {}
    std::unique_ptr<TSequenceList> Next() override;
    bool Take(const TSequenceObject& object) override;
    const std::vector<std::string>& Answers() const { return Lines; }

protected:
    bool AllGiven() const override { return List == nullptr; }

private:
    std::unique_ptr<TSequenceList> List;
    std::vector<std::string> Lines;
};

// A write that can be undone: the old bytes are read first (with the read's closing
// acknowledge), then the job is held until the front end has kept them or the operator
// said yes, then the bytes are written and read back. Both front ends write this way.
class TGuardedWriteJob : public TSessionJob {
public:
    enum class TStep { ReadOld, Held, Write };
    // Throws ERequestRefused when the bytes cannot go out as asked; quietOld: the read of
    // the old bytes writes no memo lines.
    TGuardedWriteJob(TMemoryKind kind, int32_t address, std::vector<uint8_t> bytes, bool quietOld);
    std::unique_ptr<TSequenceList> Next() override;
    bool Take(const TSequenceObject& object) override;
    void Cancel() override;
    bool Held() const override { return StepNow == TStep::Held && !Cancelled; }
    void GoAhead() override;

    TStep Step() const { return StepNow; }
    // "EEPROM 0x0040".
    const std::string& Where() const { return WhereText; }
    const std::vector<uint8_t>& Bytes() const { return New; }
    // The old bytes, once held.
    const std::vector<uint8_t>& OldBytes() const { return Old.Data(); }
    const std::vector<uint8_t>& ReadBack() const { return WriteJob.ReadBack(); }

protected:
    bool AllGiven() const override { return StepNow == TStep::Write && WriteJob.Finished(); }
    bool Due() const override;

private:
    void Advance();
    std::vector<uint8_t> New;
    std::string WhereText;
    TMemoryReadJob Old;
    TMemoryWriteJob WriteJob;
    TStep StepNow = TStep::ReadOld;
};

// Lists that go out as they are, in order (a command line's service request); each
// list's answers are its caller's to show. An answer missing ends the job.
class TListsJob : public TSessionJob {
public:
    explicit TListsJob(std::vector<std::unique_ptr<TSequenceList>> lists) : Lists(std::move(lists)) {}
    std::unique_ptr<TSequenceList> Next() override;
    bool Take(const TSequenceObject& object) override;

protected:
    bool AllGiven() const override { return Given == Lists.size(); }

private:
    std::vector<std::unique_ptr<TSequenceList>> Lists;
    size_t Given = 0;
};
