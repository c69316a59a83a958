#include "protocol/Kwp71Protocol.h"

#include <algorithm>
#include <utility>

#include "protocol/BlockReading.h"

namespace {

constexpr int16_t kBlockEnd = 0x03;
constexpr int32_t kAcknowledge = 0x09;
constexpr int32_t kEndOfCommunication = 0x06;
constexpr int32_t kRefused = 0x0A;

bool AnnouncesMore(int32_t title) { return title == 0xF4 || title == 0xF6 || title == 0xFC; }

// The titles the answer to request item i may carry (empty: any); a refusal always may.
std::vector<uint8_t> AnswerTitles(const TSequenceObject* request, int i) {
    const TSequence* item = request->Request(i);
    // After the wake-up the ECU sends its identification chain; an ECU that begins some
    // other way still works, as a title rule only drops a reading while another keeps it.
    if (!item) return {0xF6, 0x09, 0x0A};
    switch (item->Title) {
    case 0x00: return {0xF6, 0x09, 0x0A};
    case 0x01: return {0xFE, 0x0A};
    case 0x03: return {0xFD, 0x0A};
    case 0x07: return {0xFC, 0x09, 0x0A};
    case 0x08: return {0xFB, 0x0A};
    case 0x12: return {0xF4, 0x0A};
    case 0x19: return {0xEF, 0x0A};
    case kAcknowledge:
        // Within a chain: the next block of it, or its end.
        if (i > 0 && i <= request->ResponseCount() && AnnouncesMore(request->ResponseTitle(i - 1))) {
            return {static_cast<uint8_t>(request->ResponseTitle(i - 1)), 0x09, 0x0A};
        }
        return {};
    default: return {};
    }
}

std::unique_ptr<TSequence> EmptyBlock(int32_t title) {
    return std::make_unique<TSequence>(title, int16_t(-1), int16_t(-1), int16_t(-1), int16_t(-1));
}

}  // namespace

TKwp71Protocol::TKwp71Protocol(TIso9141Thread* thread, TDebugMemo* memo)
    : TKwpProtocol(thread), Memo(memo) {
    // From here on the thread works with the protocol's own defaults.
    if (Thread) {
        Thread->SetLineTiming(Timing.Line());
    }
}

TKwp71Protocol::~TKwp71Protocol() = default;

void TKwp71Protocol::SetInitParameters(int32_t maxKeyBytes, int32_t syncTimeout, int32_t keyBytesTimeout,
                                       int32_t kb2ComplementDelay) {
    MaxKeyBytes = maxKeyBytes < 10 ? maxKeyBytes : 10;
    SyncTimeout = syncTimeout;
    KeyBytesTimeout = keyBytesTimeout;
    KB2ComplementDelay = kb2ComplementDelay;
}

void TKwp71Protocol::SetTimingParameters(const TTimingParameters& list) {
    ApplyTimingParameters(list, Timing);
    if (Thread) Thread->SetLineTiming(Timing.Line());
}

void TKwp71Protocol::SetTiming(const TKwpTiming& timing) {
    Timing = timing;
    if (Thread) Thread->SetLineTiming(Timing.Line());
}

bool TKwp71Protocol::Connect(TSequenceObject* request) {
    (void)request;
    uint8_t keyBytes[10] = {};
    int32_t received = 0;

    Thread->FiveBaudInit(Thread->EcuAddress());
    uint8_t sync = 0;
    bool ok = Thread->ReceiveByte(sync, SyncTimeout) && sync == 0x55;
    if (ok) {
        // A count below 1 can never give two key bytes; nothing is read then.
        const int32_t wanted = MaxKeyBytes < 0 ? 0 : MaxKeyBytes;
        ok = wanted > 0 && Thread->ReceiveBytes(keyBytes, wanted, received, KeyBytesTimeout) &&
             received >= 2;
    }
    // Taken even when an earlier step failed; a halt cuts it short (it may be 99999 ms).
    if (KB2ComplementDelay > 0 && !Thread->SleepGated(KB2ComplementDelay)) return false;
    if (!ok) return false;

    if (!Thread->SendByte(static_cast<uint8_t>(0xFF - keyBytes[1]))) return false;

    TSmallIntArray& store = Thread->KeyBytes();
    store.clear();
    for (int32_t k = 0; k < received; ++k) store.push_back(keyBytes[k]);

    // Receive-only request: collects the blocks the ECU sends on its own after waking.
    Thread->PutRequest(std::make_unique<TSequenceObject>(std::unique_ptr<TSequence>(), rkExecute));
    return true;
}

bool TKwp71Protocol::BuildBlock(TSequenceObject* request, TSmallIntArray& buffer, int i) {
    buffer.clear();
    if (!request || !request->HasRequests()) return true;
    const TSequence* item = request->Request(i);
    if (!item) return true;
    if (item->Title < 0 || item->Title > 255) return false;

    const int count = item->Data ? static_cast<int>(item->Data->size()) : 0;
    if (item->Data) {
        for (int16_t b : *item->Data) {
            if (b < 0 || b > 255) return false;
        }
    }
    if (UsesChecksumFraming()) {
        if (count > MaxDataKwp81) return false;
        buffer.push_back(static_cast<int16_t>(count + 2));
        buffer.push_back(static_cast<int16_t>(item->Title));
        if (item->Data) buffer.insert(buffer.end(), item->Data->begin(), item->Data->end());
        int sum = 0;
        for (int16_t b : buffer) sum += b;
        buffer.push_back(static_cast<int16_t>(sum & 0xFF));
    } else {
        if (count > MaxDataKwp71) return false;
        buffer.push_back(static_cast<int16_t>(count + 3));
        buffer.push_back(static_cast<int16_t>((BlockCounter + 1) & 0xFF));
        buffer.push_back(static_cast<int16_t>(item->Title));
        if (item->Data) buffer.insert(buffer.end(), item->Data->begin(), item->Data->end());
        buffer.push_back(kBlockEnd);
    }
    return true;
}

bool TKwp71Protocol::ParseBlock(TSequenceObject* request, const TSmallIntArray& buffer) {
    const int size = static_cast<int>(buffer.size());
    if (size == 0) return false;
    const int length = buffer[0];
    int title;
    int dataFrom;
    int dataEnd;  // one past the last data byte
    if (UsesChecksumFraming()) {
        if (length < 2 || size < 2) return false;
        title = buffer[1];
        dataFrom = 2;
        dataEnd = length < size ? length : size;
    } else {
        if (length < 3 || size < 3) return false;
        BlockCounter = static_cast<uint8_t>(buffer[1]);
        title = buffer[2];
        dataFrom = 3;
        dataEnd = length < size ? length : size;
    }
    std::unique_ptr<TSmallIntArray> data;
    if (dataEnd > dataFrom) data = std::make_unique<TSmallIntArray>(buffer.begin() + dataFrom, buffer.begin() + dataEnd);
    request->AddResponse(std::make_unique<TSequence>(title, std::move(data)));
    if (AnnouncesMore(title)) request->AddRequest(EmptyBlock(kAcknowledge));
    return true;
}

std::string TKwp71Protocol::BlockFault(const TSmallIntArray& buffer) const {
    if (buffer.empty()) return "block missing";
    if (UsesChecksumFraming()) {
        const size_t length = static_cast<uint8_t>(buffer[0]);
        if (buffer.size() < length + 1) {
            return "block incomplete: " + std::to_string(buffer.size() - 1) + " of " + std::to_string(length) +
                   " bytes";
        }
        // Too short to hold a title: say what came rather than fail without a word.
        if (length < 2) return "block length " + HexText(static_cast<uint32_t>(length));
        int sum = 0;
        for (size_t k = 0; k < length; ++k) sum += buffer[k];
        const uint32_t expected = static_cast<uint32_t>(sum) & 0xFFu;
        const uint32_t got = static_cast<uint32_t>(buffer[length]) & 0xFFu;
        if (got != expected) return "checksum " + HexText(got) + " instead of " + HexText(expected);
        return {};
    }
    const uint32_t end = static_cast<uint32_t>(buffer.back()) & 0xFFu;
    if (buffer.size() < 2 || end != kBlockEnd) {
        return "block end " + (buffer.size() < 2 ? std::string("missing") : HexText(end)) + " instead of 03";
    }
    return {};
}

bool TKwp71Protocol::SendBlock(TSequenceObject* request, int i) {
    if (!request->Request(i)) return true;  // receive only
    if (!BuildBlock(request, BlockBuffer, i) || BlockBuffer.empty()) return false;

    std::vector<uint8_t> bytes(BlockBuffer.begin(), BlockBuffer.end());
    if (UsesChecksumFraming()) return Thread->SendPaced(bytes.data(), static_cast<int32_t>(bytes.size()));

    const size_t length = bytes[0];
    LastLineCounter = bytes[1];
    for (size_t k = 0; k < length; ++k) {
        if (!Thread->SendByteExpectComplement(bytes[k])) return false;
    }
    return Thread->WaitComplementPause() && Thread->SendByte(bytes[length]);
}

bool TKwp71Protocol::ReceiveBlock(TSequenceObject* request, int i) {
    BlockBuffer.clear();
    BlockInStep = true;
    EndedUnread = -1;
    EndedUnreadFault.clear();
    uint8_t length = 0;
    int32_t stamp = 0;
    if (UsesChecksumFraming()) {
        if (!Thread->ReceiveByte(length, Timing.MaxTester2EcuTime + 100, &stamp)) return false;
        BlockBuffer.push_back(length);
        if (length > 0) {
            uint8_t body[256];
            int32_t received = 0;
            const int32_t timeout = (Timing.MaxEcuInterByteTime + 10) * length + 100;
            if (!Thread->ReceiveBytes(body, length, received, timeout)) return false;
            for (int32_t k = 0; k < received; ++k) BlockBuffer.push_back(body[k]);
        }
    } else {
        if (!Thread->ReceiveByteAndComplement(length, Timing.MaxTester2EcuTime + 100, &stamp)) return false;
        if (length == 0) {
            BlockBuffer.push_back(length);
            uint8_t end = 0;
            if (!Thread->ReceiveByte(end, 500)) return false;
            BlockBuffer.push_back(end);
        } else if (!ReceiveKwp71Body(length, AnswerTitles(request, i))) {
            return false;
        }
    }
    // A corrupted block must not pass for an answer: the exchange fails and says why.
    if (const std::string fault = BlockFault(BlockBuffer); !fault.empty()) {
        Thread->LogNote("error " + fault);
        Thread->WorkerMemo("error " + fault);
        return false;
    }
    // A block too short to carry a title leaves the dialogue out of step: the request fails.
    if (!ParseBlock(request, BlockBuffer)) return false;
    request->SetResponseTimeStamp(i, stamp);
    return true;
}

bool TKwp71Protocol::ReceiveKwp71Body(uint8_t length, std::vector<uint8_t> titles) {
    const int due = LastLineCounter < 0 ? -1 : (LastLineCounter + 1) & 0xFF;
    TBlockReading reading(length, due, MaxLengthRepeats, std::move(titles));
    std::vector<std::pair<int, int>> logged;  // repeats already in the log: offset, count
    int raised = 0;
    const int32_t pauseBefore = Thread->GetComplementPause();
    bool repeatsSeen = false;
    bool inDoubt = false;
    for (;;) {
        uint8_t b = 0;
        int32_t gap = -1;
        bool hinted = false;  // the timing suggested a repeat
        TBlockReading::TVerdict v;
        if (inDoubt) {
            inDoubt = false;
            const TIso9141Thread::TAwait came = Thread->AwaitByte(b, UnansweredWaitMs);
            if (came == TIso9141Thread::TAwait::Failed) return false;
            if (came == TIso9141Thread::TAwait::Quiet) {
                v = reading.Silence();
                if (v.Step == TBlockReading::TStep::Fail) {
                    return ReadingFailed(reading);
                }
                Thread->LogNote("byte 03 did not come again: it was the block end");
                Unproven = TUnproven::Silence;
                break;
            }
            v = reading.Take(b, true);
        } else {
            if (!Thread->ReceiveByte(b, reading.ExpectsEnd() ? 500 : 1000)) {
                if (repeatsSeen) {
                    Thread->WorkerMemo(
                        "the ECU repeated bytes and then stopped answering: complements need more than " +
                        std::to_string(Thread->GetComplementPause()) + " ms; set Cpl pause");
                }
                return false;
            }
            gap = Thread->LastReplyGapMs();
            // A byte read late (the tester was held up) came at some unknown time before.
            const bool timed = gap >= 0 && !Thread->LastByteWasWaiting();
            // Later than this ECU's new bytes come (or than its repeats come at the
            // soonest, before it showed any): it looks like a repeat. Timing only orders
            // the readings; the block decides.
            const bool looksRepeat =
                timed && (NewByteGapMost < 0 ? gap >= RepeatFloorMs : gap > NewByteGapMost + RepeatGapSlackMs);
            v = reading.Take(b, looksRepeat);
            hinted = looksRepeat;
        }
        if (v.Step == TBlockReading::TStep::Fail) {
            return ReadingFailed(reading);
        }
        if (v.Step == TBlockReading::TStep::End) break;
        if (v.Step == TBlockReading::TStep::Doubt) {
            if (reading.TimingFavoursEnd()) {
                // Equal bytes that came as soon as new ones: most likely data, so the 03
                // ends the block. Waiting for the ECU would cost every such block 500 ms;
                // the next answer proves it instead, or the block is taken back.
                v = reading.EndNow();
                if (v.Step == TBlockReading::TStep::Fail) {
                    return ReadingFailed(reading);
                }
                Thread->LogNote("byte 03 may be data or the block end: taken as the block end; the next answer checks it");
                Unproven = TUnproven::Guess;
                break;
            }
            Thread->LogNote("byte 03 may be data or the block end: no complement, waiting for it to come again");
            inDoubt = true;
            continue;
        }
        const bool timed = gap >= 0 && !Thread->LastByteWasWaiting();
        if (v.Unanswered) {
            Thread->LogNote("byte " + HexText(b) + " came again without a complement: it was data");
        } else if (v.MayRepeat) {
            if (v.CertainRepeat) {
                LogRepeat(b, v.Offset, v.Count);
                logged.emplace_back(v.Offset, v.Count);
                // This ECU repeats sooner than assumed: fewer equal bytes look new from here on.
                if (timed && gap < RepeatFloorMs) RepeatFloorMs = gap > 2 ? gap - 2 : 0;
            } else if (hinted) {
                // Only where the timing suggests it: an equal byte as soon as new ones is likely data.
                Thread->LogNote("byte " + HexText(b) + " came again: a repeat or an equal byte");
            }
            repeatsSeen = true;
            // Raised at once, so that the complement of a repeat is taken; an equal byte
            // no later than this ECU's new bytes come is left to the block end to judge.
            const bool late = timed && (NewByteGapMost < 0 || gap > NewByteGapMost + RepeatGapSlackMs);
            if (v.CertainRepeat || late) {
                Thread->RaiseComplementPause();
                ++raised;
            }
        } else if (timed) {
            NewByteGapMost = std::max(NewByteGapMost, gap);
        }
        if (!Thread->SendComplement(b)) return false;
    }
    BlockBuffer.assign(reading.Block().begin(), reading.Block().end());
    if (BlockBuffer.size() > 1) {
        LastLineCounter = BlockBuffer[1];
        BlockInStep = due < 0 || BlockBuffer[1] == due;
    }
    int repeats = 0;
    for (const TBlockReading::TRepeat& r : reading.Repeats()) {
        if (r.Unanswered) continue;
        ++repeats;
        const bool done = std::find(logged.begin(), logged.end(), std::make_pair(r.Offset, r.Count)) != logged.end();
        if (!done) LogRepeat(r.Value, r.Offset, r.Count);
    }
    for (; raised < repeats; ++raised) Thread->RaiseComplementPause();
    // Raised for equal bytes that came late, all of them data: a hiccup, not the ECU.
    if (repeats == 0 && raised > 0) Thread->RestoreComplementPause(pauseBefore);
    return true;
}

bool TKwp71Protocol::ReadingFailed(const TBlockReading& reading) {
    Thread->LogNote(reading.Fault());
    if (reading.EndedCounter() >= 0) {
        // The ECU's block is over and its counter known: the caller may ask a read again
        // and tells the operator only when it does not.
        EndedUnread = reading.EndedCounter();
        EndedUnreadFault = reading.Fault();
    } else {
        Thread->WorkerMemo(reading.Fault());
    }
    return false;
}

void TKwp71Protocol::LogRepeat(uint8_t value, int offset, int count) {
    Thread->LogNote("byte " + HexText(value) + " repeated at offset " + std::to_string(offset) + " (" +
                    std::to_string(count) + " of " + std::to_string(MaxLengthRepeats) + ")");
}

bool TKwp71Protocol::ExecuteRequest(TSequenceObject* request) {
    // A response whose block end the bytes did not prove (told by silence, or taken
    // without waiting): an ECU that meant the 03 as data does not answer in step after it.
    int unconfirmed = -1;
    auto fail = [&] {
        if (unconfirmed >= 0) {
            const std::string text = "error byte 03 may have been data: the ECU did not answer in step after it; "
                                     "block not taken";
            Thread->LogNote(text);
            Thread->WorkerMemo(text);
            auto& items = request->Responses->Items;
            items.erase(items.begin() + unconfirmed);
        }
        request->Failed = true;
        return false;
    };
    TUnproven how = TUnproven::None;
    bool askedAgain = false;
    // The count grows while acknowledges are added for blocks that announce more.
    for (int i = 0; i < request->RequestCount(); ++i) {
        Unproven = TUnproven::None;
        if (!SendBlock(request, i)) return fail();
        if (!ReceiveBlock(request, i)) {
            if (EndedUnread >= 0 && i == 0 && !askedAgain && IsRead(request->Request(0))) {
                // The answer ended but its bytes allow more than one reading. Nothing of it is
                // taken; a read is harmless to ask again, and an ECU that repeated bytes
                // has a raised pause by now.
                askedAgain = true;
                BlockCounter = static_cast<uint8_t>(EndedUnread);
                Thread->LogNote("the read is asked once more");
                --i;
                continue;
            }
            if (EndedUnread >= 0) Thread->WorkerMemo(EndedUnreadFault);
            return fail();
        }
        if (unconfirmed >= 0) {
            // The tester's block was taken and answered: in step when the counter is the one due.
            if (!BlockInStep) return fail();
            Thread->LogNote("the ECU answered in step: the block before is taken");
        }
        how = Unproven;
        unconfirmed = how != TUnproven::None ? request->ResponseCount() - 1 : -1;
        if (i == 0 && RefusedFirstRead(request)) {
            // Some ECUs refuse the first request of every session; a read is harmless to ask again.
            Thread->LogNote("first request refused: asked once more");
            request->Responses->Items.pop_back();
            unconfirmed = -1;
            --i;
        }
    }
    if (unconfirmed >= 0) {
        // Nothing else to ask: an acknowledge shows whether the ECU is in step.
        Thread->LogNote(how == TUnproven::Silence ? "block end told by silence: an acknowledge checks the dialogue"
                                                  : "block end taken without waiting: an acknowledge checks the dialogue");
        TSequenceObject check(kAcknowledge, nullptr, rkExecute);
        if (!ExecuteRequest(&check) || !BlockInStep) return fail();
        Thread->LogNote("the ECU answered in step: the block before is taken");
    }
    return true;
}

bool TKwp71Protocol::IsRead(const TSequence* item) {
    if (!item) return false;
    switch (item->Title) {
    case 0x00: case 0x01: case 0x03: case 0x07: case 0x08: case 0x12: case 0x19: return true;
    default: return false;  // writes, actuator tests and clears are never sent twice
    }
}

bool TKwp71Protocol::RefusedFirstRead(const TSequenceObject* request) {
    const TSequence* item = request->Request(0);
    if (FirstRequestDone || !item || item->Title == kAcknowledge) return false;
    FirstRequestDone = true;
    if (request->ResponseCount() != 1 || request->ResponseTitle(0) != kRefused) return false;
    return IsRead(item);
}

bool TKwp71Protocol::Disconnect(TSequenceObject* request) {
    request->AddRequest(EmptyBlock(kEndOfCommunication));
    // The presentation tells a refused end from the usual silent one by this mark.
    if (!SendBlock(request, 0)) request->Failed = true;
    return !request->Failed;
}

void TKwp71Protocol::IdleElapsed() {
    Thread->PutRequest(std::make_unique<TSequenceObject>(kAcknowledge, nullptr, rkExecute));
}
