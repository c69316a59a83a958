// The simulated ECU on the line: wake-up, key bytes, block exchange with complements and
// time-outs; what it answers to each request is in EcuAnswers.cpp.
#include "sim/Ecu.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>

namespace {

using namespace std::chrono;

TSteadyClock::duration Ms(int32_t ms) { return milliseconds(std::max<int32_t>(ms, 0)); }

bool IsChainTitle(uint8_t title) { return title == 0xF4 || title == 0xF6 || title == 0xFC; }

const TSteadyClock::time_point Forever = TSteadyClock::time_point::max();

}  // namespace

TEcu::TEcu(const TEcuModel& model, TEcuLink& link, TFaultSource faults)
    : Base(model), Model(model), Link(link), FaultSource(std::move(faults)) {
    StatusValue.FaultCodesStored = static_cast<int32_t>(Model.FaultCodes.size());
}

TEcuStatus TEcu::Status() const {
    std::lock_guard<std::mutex> lock(StatusMutex);
    return StatusValue;
}

bool TEcu::WaitForState(TEcuState state, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(StatusMutex);
    return StatusCond.wait_for(lock, milliseconds(timeoutMs),
                               [&] { return StatusValue.State == state; });
}

void TEcu::SetState(TEcuState state) {
    Update([&](TEcuStatus& s) { s.State = state; });
}

TEcuLink::TEvent TEcu::Next(TSteadyClock::time_point deadline) {
    if (!Backlog.empty()) {
        TEcuLink::TEvent ev = Backlog.front();
        Backlog.pop_front();
        return ev;
    }
    TEcuLink::TEvent ev = Link.Wait(deadline);
    if (ev.Kind == TEcuLink::TKind::WakeUp) throw TRestart{ev.Address, ev.Time};
    if (ev.Kind == TEcuLink::TKind::Stop) throw TStopped{};
    return ev;
}

bool TEcu::Receive(TEcuLink::TEvent& ev, TSteadyClock::time_point deadline) {
    ev = Next(deadline);
    return ev.Kind == TEcuLink::TKind::Byte;
}

TSteadyClock::time_point TEcu::SendAt(uint8_t b, TSteadyClock::time_point at) {
    return Link.Send(b, at);
}

void TEcu::Run() {
    // The ECU stands in for hardware that answers within microseconds. In the ordinary
    // class its thread waits behind whatever else the machine runs, and the line then
    // shows the host's load rather than the tester's timing. So it takes the real-time
    // class when allowed, one step below the tester's worker; otherwise it runs as it is.
    sched_param param{};
    param.sched_priority = sched_get_priority_max(SCHED_FIFO) - 1;
    (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    Started = TSteadyClock::now();
    try {
        for (;;) {
            TEcuLink::TEvent ev = Link.Wait(Forever);
            if (ev.Kind == TEcuLink::TKind::Stop) return;
            if (ev.Kind != TEcuLink::TKind::WakeUp) continue;  // asleep: bytes mean nothing
            int32_t address = ev.Address;
            TSteadyClock::time_point when = ev.Time;
            for (bool again = true; again;) {
                again = false;
                Update([&](TEcuStatus& s) { s.AddressesHeard.push_back(address); });
                if (!Select(address)) break;
                try {
                    Session(when);
                } catch (const TRestart& r) {
                    address = r.Address;
                    when = r.Time;
                    again = true;
                } catch (const TDrop&) {
                    Update([](TEcuStatus& s) { s.Dropped++; });
                } catch (const TEnd&) {
                    Update([](TEcuStatus& s) { s.Ended++; });
                }
                SetState(TEcuState::Asleep);
            }
        }
    } catch (const TStopped&) {
    }
    SetState(TEcuState::Asleep);
}

bool TEcu::Select(int32_t address) {
    if (address == Model.Address) return true;
    const TEcuModel* found = address == Base.Address ? &Base : nullptr;
    for (const TEcuModel& other : Base.OtherEcus)
        if (other.Address == address) found = &other;
    if (found == nullptr) return false;
    Model = *found;
    Link.SetBaudRate(Model.BaudRate);
    return true;
}

void TEcu::Session(TSteadyClock::time_point wakeTime) {
    Faults = FaultSource();
    Backlog.clear();
    Pending.clear();
    CapturedAsked.clear();
    GapsUsed.clear();
    BlocksInSession = SentInSession = ChainBlocksSent = 0;
    LoggedIn = false;
    RefusalDue = Model.RefuseFirstRequest;
    if (Faults.Silent || Faults.Off) return;
    Link.DialogueStarted();
    Update([](TEcuStatus& s) {
        s.State = TEcuState::WakingUp;
        s.WakeUps++;
    });
    const TEcuTiming& tm = Model.Timing;
    TSteadyClock::time_point end =
        SendAt(static_cast<uint8_t>(Faults.SyncByte), wakeTime + Ms(tm.W1));
    std::vector<uint8_t> keys = Model.KeyBytes;
    if (Faults.KeyByteCount >= 0 && static_cast<size_t>(Faults.KeyByteCount) < keys.size())
        keys.resize(static_cast<size_t>(Faults.KeyByteCount));
    TSteadyClock::time_point t = end + Ms(tm.W2);
    for (uint8_t k : keys) {
        end = SendAt(k, t);
        t = end + Ms(tm.W3);
    }
    TEcuLink::TEvent ev;
    if (!Receive(ev, end + Ms(tm.KeyComplementTimeout))) throw TDrop{};
    if (keys.size() < 2 || !ev.Valid || ev.Byte != static_cast<uint8_t>(0xFF - keys[1]))
        throw TDrop{};
    Dialogue(ev.Time);
}

void TEcu::Dialogue(TSteadyClock::time_point lastHeard) {
    Update([](TEcuStatus& s) {
        s.State = TEcuState::InDialogue;
        s.Dialogues++;
    });
    const TEcuTiming& tm = Model.Timing;
    Counter = static_cast<uint8_t>(Model.FirstBlockCounter - 1);
    for (const std::string& text : Model.Identification)
        Pending.push_back(TBlock{0xF6, std::vector<uint8_t>(text.begin(), text.end())});
    if (Pending.empty()) Pending.push_back(TBlock{0x09, {}});
    TBlock first = Pending.front();
    Pending.pop_front();
    TSteadyClock::time_point end = SendBlock(first, lastHeard);
    for (;;) {
        TBlock request;
        TSteadyClock::time_point heard;
        if (!ReceiveBlock(request, end + Ms(tm.IdleTimeout), heard)) {
            end = std::max(end, TSteadyClock::now());  // ignored block: wait again
            continue;
        }
        std::vector<TBlock> answer = Answer(request);
        if (answer.empty()) continue;
        for (size_t i = answer.size(); i-- > 1;) Pending.push_front(answer[i]);
        end = SendBlock(answer[0], heard);
    }
}

bool TEcu::ReceiveBlock(TBlock& block, TSteadyClock::time_point deadline,
                        TSteadyClock::time_point& heard) {
    const TEcuTiming& tm = Model.Timing;
    TEcuLink::TEvent ev;
    if (!Receive(ev, deadline)) throw TDrop{};
    Faults = FaultSource();
    if (Faults.Off) throw TDrop{};  // ignition switched off: the byte heard goes unanswered
    const int32_t blockNo = BlocksInSession + 1;
    BlocksInSession = blockNo;
    std::vector<uint8_t> bytes;
    int32_t byteNo = 0;
    TSteadyClock::time_point last = ev.Time;
    auto take = [&](bool answer) {
        if (!ev.Valid) throw TDrop{};
        bytes.push_back(ev.Byte);
        const std::vector<int32_t>* gaps = CapturedGaps(false, bytes, false);
        ++byteNo;
        last = ev.Time;
        if (!answer) return;
        // The title of an end-of-communication block: an ECU that does not take it stays silent.
        if (Faults.RefuseEnd && byteNo == 3 && ev.Byte == 0x06) throw TDrop{};
        uint8_t reply = static_cast<uint8_t>(0xFF - ev.Byte);
        if (Faults.ComplementBlock == blockNo && Faults.ComplementByte == byteNo) {
            if (Faults.Complement == TByteFault::Missing) return;
            if (Faults.Complement == TByteFault::Wrong) reply = ev.Byte;
        }
        last = SendAt(reply, After(ev.Time, gaps, bytes.size() - 1, tm.ComplementDelay));
    };
    const bool kwp71 = Model.Framing == TEcuFraming::Kwp71;
    take(kwp71);
    const int32_t length = bytes[0];
    if (length < (kwp71 ? 3 : 2)) throw TDrop{};
    // KWP71: the bytes up to offset L-1 are answered, the block end is not.
    // KWP81: L more bytes follow, the last the checksum.
    for (int32_t i = 1; i <= length; ++i) {
        if (!Receive(ev, last + Ms(tm.ByteTimeout))) throw TDrop{};
        take(kwp71 && i < length);
    }
    heard = ev.Time;
    CapturedGaps(false, bytes, true);
    Update([&](TEcuStatus& s) {
        s.BlocksReceived++;
        s.LastTitle = kwp71 ? bytes[2] : bytes[1];
    });
    if (kwp71) {
        if (bytes[1] != static_cast<uint8_t>(Counter + 1))
            Update([](TEcuStatus& s) { s.CounterErrors++; });
        Counter = bytes[1];
        block.Title = bytes[2];
        block.Data.assign(bytes.begin() + 3, bytes.begin() + length);
    } else {
        uint8_t sum = 0;
        for (int32_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
        if (sum != bytes[length]) {
            Update([](TEcuStatus& s) { s.ChecksumErrors++; });
            return false;
        }
        block.Title = bytes[1];
        block.Data.assign(bytes.begin() + 2, bytes.begin() + length);
    }
    return true;
}

TSteadyClock::time_point TEcu::SendBlock(const TBlock& block, TSteadyClock::time_point heard) {
    TEcuTiming tm = Model.Timing;
    if (Faults.RepeatDelay >= 0) tm.RepeatDelay = Faults.RepeatDelay;
    if (Faults.InterByteDelay >= 0) tm.InterByteDelay = Faults.InterByteDelay;
    const bool kwp71 = Model.Framing == TEcuFraming::Kwp71;
    std::vector<uint8_t> content{block.Title};
    content.insert(content.end(), block.Data.begin(), block.Data.end());
    const std::vector<int32_t>* gaps = CapturedGaps(true, content, true);
    TSteadyClock::time_point at = After(heard, gaps, 0, tm.AnswerDelay);
    ++SentInSession;
    if (Faults.NoiseBeforeBlock == SentInSession) {
        at = std::max(at, TSteadyClock::now());
        Link.Noise(Faults.NoiseByte, at);
        at += microseconds(10'000'000LL / std::max(Model.BaudRate, 1)) + milliseconds(1);
    }
    std::vector<uint8_t> data = block.Data;
    if (Faults.ResizeTitle == block.Title) {
        const long size = std::clamp<long>(static_cast<long>(data.size()) + Faults.ResizeBy, 0, kwp71 ? 252 : 253);
        data.resize(static_cast<size_t>(size), 0x00);
    }
    const bool corrupt = Faults.CorruptTitle == block.Title;
    std::vector<uint8_t> bytes;
    if (kwp71) {
        Counter = static_cast<uint8_t>(Counter + 1);
        bytes.push_back(static_cast<uint8_t>(data.size() + 3));
        bytes.push_back(Counter);
        bytes.push_back(block.Title);
        bytes.insert(bytes.end(), data.begin(), data.end());
    } else {
        bytes.push_back(static_cast<uint8_t>(data.size() + 2));
        bytes.push_back(block.Title);
        bytes.insert(bytes.end(), data.begin(), data.end());
        uint8_t sum = 0;
        for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
        bytes.push_back(static_cast<uint8_t>(corrupt ? sum + 1 : sum));
    }
    TSteadyClock::time_point t = at;
    TSteadyClock::time_point end = at;
    const auto frame = microseconds(10'000'000LL / std::max(Model.BaudRate, 1));
    for (size_t i = 0; i < bytes.size(); ++i) {
        end = SendAt(bytes[i], t);
        t = After(end, gaps, i + 1, tm.InterByteDelay);
        if (!kwp71) continue;  // the block end is sent after the loop, unanswered
        int32_t ignoreAnyway = SentInSession == 1 && i == 0 ? Model.FirstLengthByteRepeats : 0;
        if (Faults.RepeatBlock == SentInSession && Faults.RepeatByte == static_cast<int32_t>(i))
            ignoreAnyway += Faults.RepeatTimes;
        int32_t repeats = 0;
        for (;;) {
            TEcuLink::TEvent ev;
            const bool resend = tm.UnansweredRepeat > 0;
            if (!Receive(ev, end + Ms(resend ? tm.UnansweredRepeat : tm.ComplementTimeout))) {
                if (!resend || ev.Kind != TEcuLink::TKind::Timeout) throw TDrop{};
                // No complement at all: the byte goes out again.
                if (++repeats > tm.RepeatsBeforeGiveUp) throw TDrop{};
                end = SendAt(bytes[i], TSteadyClock::now());
                Update([](TEcuStatus& s) { s.Repeats++; });
                continue;
            }
            if (!ev.Valid) throw TDrop{};
            // ev.Time is the end of the complement's frame.
            const bool early = tm.LeastComplementTime > 0 && ev.Time - frame - end < Ms(tm.LeastComplementTime);
            if (early) Update([](TEcuStatus& s) { s.EarlyComplements++; });
            if (ignoreAnyway > 0) {
                --ignoreAnyway;
            } else if (early) {
                if (++repeats > tm.RepeatsBeforeGiveUp) throw TDrop{};
            } else {
                if (ev.Byte != static_cast<uint8_t>(0xFF - bytes[i])) throw TDrop{};
                t = After(ev.Time, gaps, i + 1, tm.InterByteDelay);
                break;
            }
            end = SendAt(bytes[i], ev.Time + Ms(tm.RepeatDelay));
            Update([](TEcuStatus& s) { s.Repeats++; });
        }
    }
    if (kwp71) end = SendAt(corrupt ? Faults.CorruptEndByte : uint8_t{0x03}, t);
    Update([](TEcuStatus& s) { s.BlocksSent++; });
    if (IsChainTitle(block.Title)) {
        ++ChainBlocksSent;
        if (Faults.StopAfterChainBlocks > 0 && ChainBlocksSent >= Faults.StopAfterChainBlocks)
            throw TDrop{};
    }
    return end;
}

const std::vector<int32_t>* TEcu::CapturedGaps(bool ecu, const std::vector<uint8_t>& bytes, bool complete) {
    if (Model.CaptureTiming != TEcuCaptureTiming::Captured) return nullptr;
    const bool kwp71 = Model.Framing == TEcuFraming::Kwp71;
    // A tester block is matched on the bytes heard so far, its counter aside (the
    // replay numbers its own blocks).
    auto matches = [&](const TEcuCapturedGaps& g) {
        if (g.Ecu != ecu || g.Gaps.empty()) return false;
        if (ecu || complete) {
            if (g.Block.size() != bytes.size()) return false;
        } else if (g.Block.size() < bytes.size()) {
            return false;
        }
        for (size_t k = 0; k < bytes.size(); ++k)
            if (g.Block[k] != bytes[k] && (ecu || !kwp71 || k != 1)) return false;
        return true;
    };
    for (size_t e = 0; e < Model.CapturedGaps.size(); ++e) {
        const TEcuCapturedGaps& g = Model.CapturedGaps[e];
        if (!matches(g)) continue;
        size_t& used = GapsUsed[e];
        const std::vector<int32_t>* gaps = &g.Gaps[std::min(used, g.Gaps.size() - 1)];
        if (complete) ++used;
        return gaps;
    }
    return nullptr;
}

TSteadyClock::time_point TEcu::After(TSteadyClock::time_point previousEnd, const std::vector<int32_t>* gaps, size_t at,
                                     int32_t delayMs) const {
    if (!gaps || at >= gaps->size() || (*gaps)[at] < 0) return previousEnd + Ms(delayMs);
    // The gap runs to the end of the byte: its frame starts one frame time sooner.
    const auto frame = microseconds(10'000'000LL / std::max(Model.BaudRate, 1));
    return std::max(previousEnd, previousEnd + Ms((*gaps)[at]) - frame);
}
