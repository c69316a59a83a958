#include "protocol/BlockReading.h"

#include <algorithm>
#include <climits>

#include "base/Common.h"

namespace {

constexpr uint8_t kBlockEnd = 0x03;
// More readings than this and the block is not worth reading: it fails.
constexpr size_t kMostReadings = 4096;
const char* const kAmbiguous = "error repeated bytes allow more than one reading of the block; block not taken";

}  // namespace

int TBlockReading::RemovedTotal(const std::vector<TRemoval>& removed) {
    int n = 0;
    for (const TRemoval& r : removed) n += r.Count;
    return n;
}

void TBlockReading::AddRemoved(TReading& r, int run) {
    if (!r.Removed.empty() && r.Removed.back().Run == run) {
        ++r.Removed.back().Count;
    } else {
        r.Removed.push_back(TRemoval{run, 1, r.Pos - 1});
    }
}

TBlockReading::TBlockReading(uint8_t length, int counterDue, int maxRepeats, std::vector<uint8_t> titles)
    : Length(length), CounterDue(counterDue), MaxRepeats(maxRepeats), Titles(std::move(titles)) {
    Runs.emplace_back(length, 1);
    UnansweredIn.push_back(0);
    Live.push_back(TReading{});
}

bool TBlockReading::ExpectsEnd() const {
    return std::all_of(Live.begin(), Live.end(), [&](const TReading& r) { return r.Pos == Length; });
}

TBlockReading::TVerdict TBlockReading::Failed(const std::string& text) {
    FaultText = text;
    Live.clear();
    Ends.clear();
    InDoubt = false;
    TVerdict v;
    v.Step = TStep::Fail;
    return v;
}

void TBlockReading::Drop(int against, std::string fault) {
    if (against < DroppedAgainst) {
        DroppedAgainst = against;
        DroppedFault = std::move(fault);
    }
}

std::string TBlockReading::RepeatLimitText(int offset, uint8_t value) const {
    if (offset == 0) return "Length byte " + HexText(value) + " repeated more than " + std::to_string(MaxRepeats) + " times";
    return "Byte " + HexText(value) + " at offset " + std::to_string(offset) + " repeated more than " +
           std::to_string(MaxRepeats) + " times";
}

TBlockReading::TVerdict TBlockReading::DroppedFailure() {
    return Failed(DroppedFault.empty() ? std::string("error block longer than its length byte says") : DroppedFault);
}

int TBlockReading::MinAgainst(const std::vector<TReading>& readings) {
    int least = INT_MAX;
    for (const TReading& r : readings) least = std::min(least, r.Against);
    return least;
}

std::vector<TBlockReading::TReading> TBlockReading::Distinct(std::vector<TReading>&& all) const {
    // A content met twice is kept once, with the lower repeat run (it allows every future
    // the other does) and the better agreement with the timing.
    std::vector<size_t> order(all.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::sort(order.begin(), order.end(), [&](size_t x, size_t y) {
        const TReading& a = all[x];
        const TReading& b = all[y];
        if (a.Pos != b.Pos) return a.Pos < b.Pos;
        if (a.Run != b.Run) return a.Run < b.Run;
        return a.Against < b.Against;
    });
    std::vector<TReading> next;
    next.reserve(all.size());
    size_t placeFrom = 0;
    for (size_t k : order) {
        TReading& r = all[k];
        if (placeFrom < next.size() && next[placeFrom].Pos != r.Pos) placeFrom = next.size();
        TReading* same = nullptr;
        for (size_t j = placeFrom; j < next.size() && !same; ++j) {
            if (next[j].Removed == r.Removed) same = &next[j];
        }
        if (same) {
            if (r.Against < same->Against) {
                same->Against = r.Against;
                same->Removed = std::move(r.Removed);
            }
            continue;
        }
        // Past the title the rules are settled: two contents here, each with a run no
        // longer, can follow wherever a third can, and are as ambiguous as three.
        if (r.Pos >= 3 && next.size() - placeFrom >= 2) continue;
        next.push_back(std::move(r));
    }
    return next;
}

std::vector<uint8_t> TBlockReading::Content(const TReading& r) const {
    std::vector<uint8_t> bytes;
    int raw = r.Pos + RemovedTotal(r.Removed);
    size_t removedAt = 0;
    for (size_t i = 0; i < Runs.size() && raw > 0; ++i) {
        const int taken = std::min(Runs[i].second, raw);
        raw -= taken;
        int removed = 0;
        if (removedAt < r.Removed.size() && r.Removed[removedAt].Run == static_cast<int>(i)) {
            removed = r.Removed[removedAt++].Count;
        }
        bytes.insert(bytes.end(), static_cast<size_t>(taken - removed), Runs[i].first);
    }
    return bytes;
}

std::vector<TBlockReading::TRepeat> TBlockReading::RepeatsOf(const TReading& r) const {
    std::vector<TRepeat> repeats;
    int raw = r.Pos + RemovedTotal(r.Removed);
    int offset = 0;  // of the run's first byte in the block
    size_t removedAt = 0;
    for (size_t i = 0; i < Runs.size() && raw > 0; ++i) {
        const int taken = std::min(Runs[i].second, raw);
        raw -= taken;
        int removed = 0;
        int from = offset;
        if (removedAt < r.Removed.size() && r.Removed[removedAt].Run == static_cast<int>(i)) {
            removed = r.Removed[removedAt].Count;
            from = r.Removed[removedAt++].From;
        }
        const int kept = taken - removed;
        // Which of equal bytes came again the bytes cannot tell: from the one the timing
        // favoured on, each at most MaxRepeats times; those sent again for a held-back
        // complement came last.
        std::vector<TRepeat> run;
        int left = removed;
        for (int at = std::clamp(from, offset, offset + kept - 1); at < offset + kept && left > 0; ++at) {
            const int times = std::min(left, MaxRepeats);
            for (int c = 1; c <= times; ++c) run.push_back(TRepeat{at, Runs[i].first, c});
            left -= times;
        }
        for (int u = 0; u < std::min(UnansweredIn[i], static_cast<int>(run.size())); ++u) {
            run[run.size() - 1 - static_cast<size_t>(u)].Unanswered = true;
        }
        repeats.insert(repeats.end(), run.begin(), run.end());
        offset += kept;
    }
    return repeats;
}

TBlockReading::TVerdict TBlockReading::Ended(const std::vector<TReading>& ends) {
    const std::vector<uint8_t> first = Content(ends.front());
    for (const TReading& r : ends) {
        if (Content(r) == first) continue;
        // The ECU's block is over whichever reading holds: the dialogue is in step
        // when the counter is known, and a read may be asked again.
        const bool agree = first.size() > 1 && std::all_of(ends.begin(), ends.end(), [&](const TReading& e) {
                               const std::vector<uint8_t> c = Content(e);
                               return c.size() > 1 && c[1] == first[1];
                           });
        // Where the timing favoured a reading that failed over all that ended, its fault
        // names what most likely happened; otherwise the block is simply ambiguous.
        TVerdict v = Failed(DroppedAgainst < MinAgainst(ends) ? DroppedFault : std::string(kAmbiguous));
        EndCounter = agree ? first[1] : -2;
        return v;
    }
    Result = first;
    Result.push_back(kBlockEnd);
    ResultRepeats = RepeatsOf(ends.front());
    Live.clear();
    TVerdict v;
    v.Step = TStep::End;
    return v;
}

bool TBlockReading::TimingFavoursEnd() const {
    if (!InDoubt || RepeatCertain || MinAgainst(Ends) >= MinAgainst(Live)) return false;
    // Ends that disagree fail anyway: the ECU may still show the byte to be data.
    const std::vector<uint8_t> first = Content(Ends.front());
    return std::all_of(Ends.begin(), Ends.end(), [&](const TReading& r) { return Content(r) == first; });
}

TBlockReading::TVerdict TBlockReading::Silence() {
    if (!InDoubt) return Failed("error no byte in doubt");
    InDoubt = false;
    const std::vector<TReading> ends = std::move(Ends);
    Ends.clear();
    return Ended(ends);
}

TBlockReading::TVerdict TBlockReading::EndNow() { return Silence(); }

TBlockReading::TVerdict TBlockReading::TakeUnanswered(uint8_t b) {
    InDoubt = false;
    Ends.clear();
    // Nothing follows a block end; a byte now is the one in doubt, sent again as data.
    const uint8_t last = Runs.back().first;
    if (b != last) {
        return Failed("error byte " + HexText(b) + " came after byte " + HexText(last) +
                      " went unanswered; block not taken");
    }
    ++Runs.back().second;
    ++UnansweredIn.back();
    const int run = static_cast<int>(Runs.size()) - 1;
    std::vector<TReading> next;
    for (const TReading& r : Live) {
        if (r.Run >= MaxRepeats) {
            Drop(r.Against, RepeatLimitText(r.Pos - 1, b));
            continue;
        }
        TReading again = r;
        ++again.Run;
        AddRemoved(again, run);
        next.push_back(std::move(again));
    }
    if (next.empty()) return DroppedFailure();
    TVerdict v;
    v.MayRepeat = true;
    v.Unanswered = true;
    v.CertainRepeat = std::all_of(next.begin(), next.end(), [&](const TReading& r) {
        return r.Pos == next.front().Pos && r.Run == next.front().Run;
    });
    v.Offset = next.front().Pos - 1;
    v.Count = next.front().Run;
    Live = Distinct(std::move(next));
    return v;
}

TBlockReading::TVerdict TBlockReading::Take(uint8_t b, bool looksRepeat) {
    if (InDoubt) return TakeUnanswered(b);
    const bool equal = b == Runs.back().first;
    if (equal) {
        ++Runs.back().second;
    } else {
        Runs.emplace_back(b, 1);
        UnansweredIn.push_back(0);
    }
    const int run = static_cast<int>(Runs.size()) - 1;
    std::vector<TReading> ends;
    std::vector<TReading> moved;  // data and repeats
    bool anyData = false;
    bool anyRepeat = false;
    for (const TReading& r : Live) {
        if (r.Pos == Length) {
            if (b == kBlockEnd) ends.push_back(r);
            else Drop(r.Against, "error block end " + HexText(b) + " instead of 03");
        } else if (r.Pos < Length) {
            TReading next = r;
            ++next.Pos;
            next.Run = 0;
            if (equal && looksRepeat) ++next.Against;
            if (next.Pos == 2 && CounterDue >= 0 && b != CounterDue) next.OffRule = true;
            if (next.Pos == 3 && !Titles.empty() && std::find(Titles.begin(), Titles.end(), b) == Titles.end()) {
                next.OffRule = true;
            }
            moved.push_back(std::move(next));
            anyData = true;
        }
        if (equal) {
            if (r.Run >= MaxRepeats) {
                Drop(r.Against + (looksRepeat ? 0 : 1), RepeatLimitText(r.Pos - 1, b));
            } else {
                TReading again = r;
                ++again.Run;
                AddRemoved(again, run);
                if (!looksRepeat) ++again.Against;
                moved.push_back(std::move(again));
                anyRepeat = true;
            }
        }
    }
    // The counter and title rules judge the block's readings together.
    const auto onRule = [](const TReading& r) { return !r.OffRule; };
    if (std::any_of(ends.begin(), ends.end(), onRule) || std::any_of(moved.begin(), moved.end(), onRule)) {
        const size_t before = ends.size() + moved.size();
        std::erase_if(ends, [](const TReading& r) { return r.OffRule; });
        std::erase_if(moved, [](const TReading& r) { return r.OffRule; });
        if (ends.size() + moved.size() != before) RuleDropped = true;
    } else if (RuleDropped && (!ends.empty() || !moved.empty())) {
        // The readings that kept the rules are gone; the rest broke them.
        return DroppedFault.empty() ? Failed(kAmbiguous) : DroppedFailure();
    }
    anyData = std::any_of(moved.begin(), moved.end(), [](const TReading& r) { return r.Run == 0; });
    anyRepeat = std::any_of(moved.begin(), moved.end(), [](const TReading& r) { return r.Run > 0; });

    if (!ends.empty() && !moved.empty()) {
        // The ECU settles it: it sends data again for want of a complement, and nothing
        // after its block end. Or the tester takes the end and the next answer checks it.
        Ends = Distinct(std::move(ends));
        Live = Distinct(std::move(moved));
        InDoubt = true;
        TVerdict v;
        v.Step = TStep::Doubt;
        return v;
    }
    if (!ends.empty()) return Ended(Distinct(std::move(ends)));
    if (moved.empty()) return DroppedFailure();

    TVerdict v;
    v.MayRepeat = anyRepeat;
    if (!anyData) {
        const TReading& first = moved.front();
        v.CertainRepeat = std::all_of(moved.begin(), moved.end(),
                                      [&](const TReading& r) { return r.Pos == first.Pos && r.Run == first.Run; });
        v.Offset = first.Pos - 1;
        v.Count = first.Run;
        if (v.CertainRepeat) RepeatCertain = true;
    }
    std::vector<TReading> next = Distinct(std::move(moved));
    if (next.size() > kMostReadings) return Failed(kAmbiguous);
    Live = std::move(next);
    return v;
}
