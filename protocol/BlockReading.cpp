#include "protocol/BlockReading.h"

#include <algorithm>

#include "base/Common.h"

namespace {

constexpr uint8_t kBlockEnd = 0x03;
// More readings than this and the block is not worth reading: it fails.
constexpr size_t kMostReadings = 4096;

}  // namespace

TBlockReading::TBlockReading(uint8_t length, int counterDue, int maxRepeats, int32_t repeatFloorMs)
    : Length(length), CounterDue(counterDue), MaxRepeats(maxRepeats), RepeatFloorMs(repeatFloorMs), Last(length) {
    Live.push_back(TReading{{length}, 0, {}});
}

bool TBlockReading::ExpectsEnd() const {
    return std::all_of(Live.begin(), Live.end(), [&](const TReading& r) { return r.Bytes.size() == Length; });
}

TBlockReading::TVerdict TBlockReading::Failed(const std::string& text) {
    FaultText = text;
    Live.clear();
    TVerdict v;
    v.Step = TStep::Fail;
    return v;
}

TBlockReading::TVerdict TBlockReading::RepeatLimitFailure() {
    if (RepeatLimitOffset == 0) {
        return Failed("Length byte " + HexText(RepeatLimitValue) + " repeated more than " +
                      std::to_string(MaxRepeats) + " times");
    }
    if (RepeatLimitOffset > 0) {
        return Failed("Byte " + HexText(RepeatLimitValue) + " at offset " + std::to_string(RepeatLimitOffset) +
                      " repeated more than " + std::to_string(MaxRepeats) + " times");
    }
    return Failed("error block longer than its length byte says");
}

std::vector<TBlockReading::TReading> TBlockReading::Distinct(std::vector<TReading>&& a, std::vector<TReading>&& b) {
    std::vector<TReading> next;
    next.reserve(a.size() + b.size());
    for (std::vector<TReading>* from : {&a, &b}) {
        for (TReading& r : *from) {
            const bool known = std::any_of(next.begin(), next.end(), [&](const TReading& n) {
                return n.Run == r.Run && n.Bytes == r.Bytes;
            });
            if (!known) next.push_back(std::move(r));
        }
    }
    return next;
}

TBlockReading::TVerdict TBlockReading::Ended(const std::vector<TReading>& ends) {
    for (const TReading& r : ends) {
        if (r.Bytes != ends.front().Bytes) {
            return Failed("error repeated bytes allow more than one reading of the block; block not taken");
        }
    }
    Result = ends.front().Bytes;
    Result.push_back(kBlockEnd);
    ResultRepeats = ends.front().Repeats;
    Live.clear();
    TVerdict v;
    v.Step = TStep::End;
    return v;
}

TBlockReading::TVerdict TBlockReading::Silence() {
    if (!InDoubt) return Failed("error no byte in doubt");
    InDoubt = false;
    const std::vector<TReading> ends = std::move(Ends);
    Ends.clear();
    return Ended(ends);
}

TBlockReading::TVerdict TBlockReading::TakeUnanswered(uint8_t b) {
    InDoubt = false;
    Ends.clear();
    // Nothing follows a block end; a byte now is the one in doubt, sent again as data.
    if (b != Last) {
        return Failed("error byte " + HexText(b) + " came after byte " + HexText(Last) +
                      " went unanswered; block not taken");
    }
    std::vector<TReading> next;
    for (const TReading& r : Live) {
        const int offset = static_cast<int>(r.Bytes.size()) - 1;
        if (r.Run >= MaxRepeats) {
            if (RepeatLimitOffset < 0) {
                RepeatLimitOffset = offset;
                RepeatLimitValue = b;
            }
            continue;
        }
        TReading again{r.Bytes, r.Run + 1, r.Repeats};
        again.Repeats.push_back(TRepeat{offset, b, r.Run + 1, true});
        next.push_back(std::move(again));
    }
    if (next.empty()) return RepeatLimitFailure();
    TVerdict v;
    v.MayRepeat = true;
    v.Unanswered = true;
    const TRepeat& first = next.front().Repeats.back();
    v.CertainRepeat = std::all_of(next.begin(), next.end(), [&](const TReading& r) {
        return r.Repeats.back().Offset == first.Offset && r.Repeats.back().Count == first.Count;
    });
    v.Offset = first.Offset;
    v.Count = first.Count;
    Live = std::move(next);
    return v;
}

TBlockReading::TVerdict TBlockReading::Take(uint8_t b, int32_t gapMs) {
    ++Raw;
    if (InDoubt) return TakeUnanswered(b);
    std::vector<TReading> ends;
    std::vector<TReading> data;
    std::vector<TReading> repeats;
    bool endMismatch = false;
    for (const TReading& r : Live) {
        const size_t size = r.Bytes.size();
        if (size == Length) {
            if (b == kBlockEnd) ends.push_back(r);
            else endMismatch = true;
        } else if (size < Length) {
            // The counter due tells a repeated length byte from the counter, when it differs.
            const bool notCounter = size == 1 && b == r.Bytes[0] && CounterDue >= 0 && b != CounterDue;
            if (!notCounter) {
                TReading next{r.Bytes, 0, r.Repeats};
                next.Bytes.push_back(b);
                data.push_back(std::move(next));
            }
        }
        if (b == r.Bytes.back()) {
            if (r.Run >= MaxRepeats) {
                if (RepeatLimitOffset < 0) {
                    RepeatLimitOffset = static_cast<int>(size) - 1;
                    RepeatLimitValue = b;
                }
            } else {
                TReading next{r.Bytes, r.Run + 1, r.Repeats};
                next.Repeats.push_back(TRepeat{static_cast<int>(size) - 1, b, r.Run + 1});
                repeats.push_back(std::move(next));
            }
        }
    }
    // The ECU sends a byte again only after its repeat delay: an earlier one is new.
    const bool early = gapMs >= 0 && RepeatFloorMs > 0 && gapMs < RepeatFloorMs;
    if (early && (!ends.empty() || !data.empty())) repeats.clear();

    if (!ends.empty() && (!data.empty() || !repeats.empty())) {
        // The ECU settles it: it sends data again for want of a complement, and nothing
        // after its block end.
        Ends = std::move(ends);
        Live = Distinct(std::move(data), std::move(repeats));
        InDoubt = true;
        Last = b;
        TVerdict v;
        v.Step = TStep::Doubt;
        return v;
    }
    if (!ends.empty()) return Ended(ends);
    if (data.empty() && repeats.empty()) {
        if (RepeatLimitOffset < 0 && endMismatch) return Failed("error block end " + HexText(b) + " instead of 03");
        return RepeatLimitFailure();
    }

    TVerdict v;
    v.MayRepeat = !repeats.empty();
    if (data.empty()) {
        const TRepeat& first = repeats.front().Repeats.back();
        v.CertainRepeat = std::all_of(repeats.begin(), repeats.end(), [&](const TReading& r) {
            return r.Repeats.back().Offset == first.Offset && r.Repeats.back().Count == first.Count;
        });
        v.Offset = first.Offset;
        v.Count = first.Count;
    }
    std::vector<TReading> next = Distinct(std::move(data), std::move(repeats));
    if (next.size() > kMostReadings) {
        return Failed("error repeated bytes allow more than one reading of the block; block not taken");
    }
    Live = std::move(next);
    Last = b;
    return v;
}
