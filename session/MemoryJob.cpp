#include "session/MemoryJob.h"

#include <algorithm>
#include <cstdio>

#include "base/Common.h"
#include "protocol/Kwp71Protocol.h"
#include "dump/Digest.h"
#include "session/Presentation.h"

namespace {

std::string Address4(int32_t address) { return "0x" + HexText(static_cast<uint32_t>(address), 4); }

constexpr int16_t kAcknowledge = 0x09;
// The tag of the closing acknowledge among a read job's lists.
constexpr size_t kCheckTag = static_cast<size_t>(-1);

// The exchange came back in step: an answer to every block sent, none missing.
bool Answered(const TSequenceObject& object) {
    return !object.Failed && object.ResponseCount() > 0 && object.ResponseCount() >= object.RequestCount() &&
           object.ResponseTitle(object.ResponseCount() - 1) >= 0;
}

}  // namespace

const char* MemoryName(TMemoryKind kind) {
    switch (kind) {
        case TMemoryKind::Ram: return "RAM";
        case TMemoryKind::Rom: return "ROM";
        case TMemoryKind::Eeprom: return "EEPROM";
    }
    return "";
}

uint8_t MemoryReadTitle(TMemoryKind kind) {
    switch (kind) {
        case TMemoryKind::Ram: return Kwp71Services::kReadRam;
        case TMemoryKind::Rom: return Kwp71Services::kReadRom;
        case TMemoryKind::Eeprom: return Kwp71Services::kReadEeprom;
    }
    return 0;
}

uint8_t MemoryAnswerTitle(TMemoryKind kind) {
    switch (kind) {
        case TMemoryKind::Ram: return 0xFE;
        case TMemoryKind::Rom: return 0xFD;
        case TMemoryKind::Eeprom: return 0xEF;
    }
    return 0;
}

TMemoryRange DefaultMemoryRange(TMemoryKind kind) {
    TMemoryRange r;
    r.Kind = kind;
    r.From = 0;
    r.To = kind == TMemoryKind::Ram ? 0x3FFF : kind == TMemoryKind::Rom ? 0xFF : 0x1FF;
    return r;
}

std::string MemoryRangeFault(const TMemoryRange& r) {
    if (r.Block < 1 || r.Block > Kwp71Services::kMaxBlockData)
        return "block size " + std::to_string(r.Block) + " is outside 1 to 252";
    if (r.From < 0 || r.From > 0xFFFF) return "start address " + std::to_string(r.From) + " is outside 0 to 0xFFFF";
    if (r.To < r.From) return "the end address " + Address4(r.To) + " lies before the start " + Address4(r.From);
    if (r.To > 0xFFFF) return "the range " + Address4(r.From) + " to 0x" + HexText(static_cast<uint32_t>(r.To)) +
                              " runs past 0xFFFF";
    return "";
}

std::string MemoryRangeText(const TMemoryRange& r) {
    return std::string(MemoryName(r.Kind)) + " " + Address4(r.From) + "-" + Address4(r.To);
}

std::string DumpSummary(const TMemoryRange& r, const std::vector<uint8_t>& data) {
    return std::to_string(data.size()) + " bytes of " + MemoryRangeText(r) + ", SHA-256 " + Sha256Hex(data);
}

std::string ProgressText(size_t done, size_t total, double seconds) {
    std::string text = std::to_string(done) + " of " + std::to_string(total) + " bytes";
    if (done == 0 || seconds <= 0) return text;
    const double rate = static_cast<double>(done) / seconds;
    const auto left = static_cast<long long>(static_cast<double>(total - done) / rate + 0.5);
    char clock[32];
    std::snprintf(clock, sizeof clock, "%lld:%02lld", left / 60, left % 60);
    return text + ", " + std::to_string(static_cast<long long>(rate + 0.5)) + " bytes/s, " + clock + " left";
}

std::vector<std::string> HexDumpLines(const std::vector<uint8_t>& data, int32_t firstAddress) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < data.size(); at += 16) {
        std::string hex, text;
        for (size_t i = at; i < at + 16; ++i) {
            if (i >= data.size()) {
                hex += "   ";
                continue;
            }
            const uint8_t b = data[i];
            hex += HexText(b) + " ";
            text += (b < 0x20 || (b >= 0x7F && b < 0xA0)) ? '.' : static_cast<char>(b);
        }
        lines.push_back(HexText(static_cast<uint32_t>(firstAddress) + static_cast<uint32_t>(at), 4) + "  " + hex + " " +
                        text);
    }
    return lines;
}

TMemoryRange LeadingPart(const TMemoryRange& range, size_t bytes) {
    TMemoryRange part = range;
    part.To = range.From + static_cast<int32_t>(bytes) - 1;
    return part;
}

std::string IdentificationText(const TSequenceObject& object) {
    for (int i = 0; i < object.ResponseCount(); ++i) {
        if (object.ResponseTitle(i) != 0xF6) continue;
        // A blank block names nothing; the next one may.
        std::string text = CharactersText(object.ResponseData(i), false);
        if (text.find_first_not_of(' ') != std::string::npos) return text;
    }
    return "";
}

std::string DumpFileName(const std::string& identification, const TMemoryRange& range, std::time_t when) {
    std::string ident;
    for (const char c : identification) {
        const bool keep = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
                          c == '.';
        if (keep) ident += c;
        else if (!ident.empty() && ident.back() != '_') ident += '_';
    }
    // No leading dot (a hidden file) and no separators at either end.
    const size_t first = ident.find_first_not_of("._");
    ident = first == std::string::npos ? "" : ident.substr(first);
    if (ident.size() > 40) ident.resize(40);
    while (!ident.empty() && (ident.back() == '_' || ident.back() == '.')) ident.pop_back();
    std::tm local {};
    ::localtime_r(&when, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M", &local);
    std::string name = ident.empty() ? "" : ident + "_";
    return name + MemoryName(range.Kind) + "_" + Address4(range.From) + "-" + Address4(range.To) + "_" + stamp + ".bin";
}

std::string ReadAnswerFault(const TSequenceObject& object, int32_t answerTitle, size_t count,
                            const std::string& what) {
    const int32_t title = object.ResponseTitle(0);
    if (title != answerTitle) {
        if (title < 0) return what + " got no valid answer";
        return what + " was answered with title 0x" + HexText(static_cast<uint32_t>(title));
    }
    const size_t got = static_cast<size_t>(object.ResponseDataCount(0));
    if (got != count)
        return what + " came back with " + std::to_string(got) + " bytes instead of " + std::to_string(count);
    return "";
}

bool TSessionJob::Untrack(const TSequenceObject& object, size_t& tag) {
    auto it = Pending.find(object.Requests.get());
    if (it == Pending.end()) return false;
    tag = it->second;
    Pending.erase(it);
    return true;
}

TMemoryReadJob::TMemoryReadJob(const TMemoryRange& range) : R(range) {
    const std::string fault = MemoryRangeFault(range);
    if (!fault.empty()) throw ERequestRefused(std::string(MemoryName(range.Kind)) + " " + fault + "; nothing sent");
    const auto total = static_cast<size_t>(R.To - R.From + 1);
    BlockCount = (total + static_cast<size_t>(R.Block) - 1) / static_cast<size_t>(R.Block);
    Bytes.assign(total, 0);
}

size_t TMemoryReadJob::BlockSize(size_t block) const {
    const auto start = static_cast<size_t>(BlockAddress(block) - R.From);
    return std::min(static_cast<size_t>(R.Block), Bytes.size() - start);
}

bool TMemoryReadJob::CheckDue() const {
    return !CheckGiven && Fault.empty() && (NextRead == Reads() || (Cancelled && NextRead > 0));
}

bool TMemoryReadJob::Due() const { return CheckDue() || TSessionJob::Due(); }

std::unique_ptr<TSequenceList> TMemoryReadJob::Next() {
    if (CheckDue()) {
        // Queued behind the last block, so its answer comes after that block's.
        CheckGiven = true;
        auto check = std::make_unique<TSequenceList>(kAcknowledge, int16_t(-1), int16_t(-1), int16_t(-1));
        if (Quiet)
            for (auto& item : check->Items)
                if (item) item->Marker = kQuietMarker;
        return Track(std::move(check), kCheckTag);
    }
    if (Cancelled || !Fault.empty() || NextRead == Reads()) return nullptr;
    const size_t read = NextRead++;
    const size_t block = R.Verify ? read / 2 : read;
    std::unique_ptr<TSequenceList> list =
        Kwp71Services::ReadMemory(MemoryReadTitle(R.Kind), static_cast<int32_t>(BlockSize(block)), BlockAddress(block));
    if (Quiet)
        for (auto& item : list->Items)
            if (item) item->Marker = kQuietMarker;
    return Track(std::move(list), read);
}

bool TMemoryReadJob::Take(const TSequenceObject& object) {
    size_t read = 0;
    if (!Untrack(object, read)) return false;
    // An answer in step proves every block before it.
    if (Answered(object)) Proven = Done;
    if (read == kCheckTag) {
        if (!Answered(object) && Fault.empty())
            Fault = "the dialogue failed right after the last block, which may not be good";
        return true;
    }
    if (!Fault.empty()) return true;  // blocks after a bad one tell nothing more
    const size_t block = R.Verify ? read / 2 : read;
    const bool second = R.Verify && read % 2 == 1;
    const int32_t address = BlockAddress(block);
    const size_t count = BlockSize(block);
    Fault = ReadAnswerFault(object, MemoryAnswerTitle(R.Kind), count,
                            std::string(second ? "the second read of " : "") + "the block at " + Address4(address));
    if (!Fault.empty()) return true;
    const TSmallIntArray& data = *object.ResponseData(0);
    const auto offset = static_cast<size_t>(address - R.From);
    for (size_t i = 0; i < count; ++i) {
        const auto byte = static_cast<uint8_t>(data[i] & 0xFF);
        if (second && Bytes[offset + i] != byte) {
            Fault = "the two reads of the block at " + Address4(address) + " differ at " +
                    Address4(address + static_cast<int32_t>(i)) + ": 0x" + HexText(Bytes[offset + i]) +
                    " then 0x" + HexText(byte);
            return true;
        }
        Bytes[offset + i] = byte;
    }
    if (!R.Verify || second) Done = offset + count;
    return true;
}

TMemoryWriteJob::TMemoryWriteJob(TMemoryKind kind, int32_t address, std::vector<uint8_t> bytes)
    : Kind(kind), Address(address), Bytes(std::move(bytes)) {
    if (kind == TMemoryKind::Rom) throw ERequestRefused("ROM cannot be written; nothing sent");
    // Checks the request once, before anything is queued.
    Kwp71Services::WriteMemory(kind == TMemoryKind::Ram ? Kwp71Services::kWriteRam : Kwp71Services::kWriteEeprom,
                               address, std::vector<int32_t>(Bytes.begin(), Bytes.end()));
}

std::unique_ptr<TSequenceList> TMemoryWriteJob::Next() {
    if (Cancelled || !Fault.empty() || InFlight() > 0 || Given == 2) return nullptr;
    if (Given == 0) {
        Given = 1;
        return Track(Kwp71Services::WriteMemory(
                         Kind == TMemoryKind::Ram ? Kwp71Services::kWriteRam : Kwp71Services::kWriteEeprom, Address,
                         std::vector<int32_t>(Bytes.begin(), Bytes.end())),
                     0);
    }
    Given = 2;
    return Track(Kwp71Services::ReadMemory(MemoryReadTitle(Kind), static_cast<int32_t>(Bytes.size()), Address), 1);
}

bool TMemoryWriteJob::Take(const TSequenceObject& object) {
    size_t step = 0;
    if (!Untrack(object, step)) return false;
    const std::string where = std::string(MemoryName(Kind)) + " " + Address4(Address);
    if (step == 0) {
        const int32_t title = object.ResponseTitle(0);
        if (title == 0x0A) Fault = "the ECU refused the write at " + where;
        else if (title < 0) Fault = "the write at " + where + " got no answer";
        return true;
    }
    Fault = ReadAnswerFault(object, MemoryAnswerTitle(Kind), Bytes.size(), "the read-back at " + where);
    if (!Fault.empty()) return true;
    for (int16_t cell : *object.ResponseData(0)) Back.push_back(static_cast<uint8_t>(cell & 0xFF));
    if (Back != Bytes) Fault = "the read-back at " + where + " differs: wrote " + HexBytes(Bytes) + ", read " + HexBytes(Back);
    return true;
}

std::unique_ptr<TSequenceList> TRequestJob::Next() {
    if (Cancelled || !List) return nullptr;
    return Track(std::move(List), 0);
}

bool TRequestJob::Take(const TSequenceObject& object) {
    size_t tag = 0;
    if (!Untrack(object, tag)) return false;
    Lines = AnswerLines(object);
    if (object.ResponseCount() == 0 || object.ResponseTitle(0) < 0) Fault = "no answer came";
    return true;
}

namespace {

// The range of the old bytes, once a write of the bytes was found sound (it throws
// otherwise), so that ROM and bad bytes are refused as a write, not as a read.
TMemoryRange OldBytesRange(TMemoryKind kind, int32_t address, const std::vector<uint8_t>& bytes) {
    TMemoryWriteJob check(kind, address, bytes);
    const size_t count = bytes.size();
    TMemoryRange range;
    range.Kind = kind;
    range.From = address;
    range.To = address + static_cast<int32_t>(count) - 1;
    range.Block = static_cast<int32_t>(count);
    return range;
}

}  // namespace

TGuardedWriteJob::TGuardedWriteJob(TMemoryKind kind, int32_t address, std::vector<uint8_t> bytes, bool quietOld)
    : New(bytes),
      WhereText(std::string(MemoryName(kind)) + " " + Address4(address)),
      Old(OldBytesRange(kind, address, bytes)),
      WriteJob(kind, address, std::move(bytes)) {
    Old.SetQuiet(quietOld);
}

bool TGuardedWriteJob::Due() const {
    if (!Fault.empty()) return false;
    switch (StepNow) {
        case TStep::ReadOld: return !Old.Finished();
        case TStep::Held: return !Cancelled;
        case TStep::Write: return !Cancelled && !WriteJob.Finished();
    }
    return false;
}

std::unique_ptr<TSequenceList> TGuardedWriteJob::Next() {
    if (!Fault.empty()) return nullptr;
    if (StepNow == TStep::ReadOld) {
        std::unique_ptr<TSequenceList> list = Old.Next();
        return list ? Track(std::move(list), 0) : nullptr;
    }
    if (StepNow == TStep::Write && !Cancelled) {
        std::unique_ptr<TSequenceList> list = WriteJob.Next();
        return list ? Track(std::move(list), 1) : nullptr;
    }
    return nullptr;
}

bool TGuardedWriteJob::Take(const TSequenceObject& object) {
    size_t step = 0;
    if (!Untrack(object, step)) return false;
    if (step == 0) Old.Take(object);
    else WriteJob.Take(object);
    Advance();
    return true;
}

void TGuardedWriteJob::Advance() {
    if (StepNow == TStep::ReadOld && Old.Finished()) {
        if (Old.Succeeded()) StepNow = TStep::Held;
        else if (Fault.empty()) Fault = Old.FaultText();
    } else if (StepNow == TStep::Write && WriteJob.Finished() && !WriteJob.FaultText().empty() && Fault.empty()) {
        Fault = WriteJob.FaultText();
    }
}

void TGuardedWriteJob::Cancel() {
    TSessionJob::Cancel();
    Old.Cancel();
    WriteJob.Cancel();
}

void TGuardedWriteJob::GoAhead() {
    if (Held()) StepNow = TStep::Write;
}

std::unique_ptr<TSequenceList> TListsJob::Next() {
    if (Cancelled || !Fault.empty() || Given == Lists.size()) return nullptr;
    const size_t k = Given++;
    return Track(std::move(Lists[k]), k);
}

bool TListsJob::Take(const TSequenceObject& object) {
    size_t k = 0;
    if (!Untrack(object, k)) return false;
    if (object.ResponseCount() < object.RequestCount() && Fault.empty())
        Fault = "request " + std::to_string(k + 1) + " was not answered";
    return true;
}
