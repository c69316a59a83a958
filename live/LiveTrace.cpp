#include "live/LiveTrace.h"

#include <algorithm>
#include <cmath>


void TLiveTrace::Reset(size_t series) {
    Times.clear();
    Gaps.clear();
    Values.assign(series, {});
    Dead = 0;
    Erased = 0;
    Thin.assign(series, {});
}

void TLiveTrace::Append(double t, const std::vector<std::optional<double>>& values) {
    if (Size() >= kMaxSamples) ++Dead;  // the oldest goes
    if (Times.size() == Times.capacity()) {
        // Grown as far as the bound allows, the samples that went make room (at least
        // kCompactAt of them, so that erasing stays rare).
        const size_t most = kMaxSamples + kCompactAt;
        if (Times.capacity() < most) {
            const size_t grown = std::min(most, std::max<size_t>(64, Times.capacity() * 2));
            Times.reserve(grown);
            for (auto& v : Values) v.reserve(grown);
        } else {
            Compact(true);
        }
    }
    Times.push_back(t);
    for (size_t i = 0; i < Values.size(); ++i)
        Values[i].push_back(i < values.size() ? values[i] : std::nullopt);
    Compact(false);
}

void TLiveTrace::AppendGap(double t) {
    if (Size() == 0 || (!Gaps.empty() && Gaps.back() >= t)) return;  // nothing to break, or broken already
    Gaps.push_back(std::max(t, Times.back()));
}

void TLiveTrace::DropBefore(double t) {
    const auto first = std::lower_bound(Times.begin() + static_cast<std::ptrdiff_t>(Dead), Times.end(), t);
    const size_t before = static_cast<size_t>(first - Times.begin());
    if (before > Dead + 1) Dead = before - 1;
    Compact(false);
}

void TLiveTrace::Compact(bool now) {
    if (Dead == 0 || (!now && Dead < kCompactAt && Dead * 2 < Times.size())) return;
    const auto n = static_cast<std::ptrdiff_t>(Dead);
    Times.erase(Times.begin(), Times.begin() + n);
    for (auto& v : Values) v.erase(v.begin(), v.begin() + n);
    Erased += Dead;
    Dead = 0;
    const double first = Times.empty() ? 0 : Times.front();
    Gaps.erase(Gaps.begin(), std::lower_bound(Gaps.begin(), Gaps.end(), first));
}

size_t TLiveTrace::Bytes() const {
    size_t bytes = Times.capacity() * sizeof(double);
    for (const auto& v : Values) bytes += v.capacity() * sizeof(std::optional<double>);
    for (const auto& c : Thin) bytes += c.Slices.size() * sizeof(TSlice);
    return bytes;
}

double TLiveTrace::Fold(size_t series, double width) const {
    if (Thin.size() < Values.size()) Thin.resize(Values.size());
    TThinned& c = Thin[series];
    const uint64_t live = Erased + Dead;  // the count of the first sample kept
    // The same span from another end time may differ in the last bits; the grid stays.
    if (std::fabs(c.Width - width) > width * 1e-9 || c.Done < live) c = TThinned{width, 0, {}, live};
    width = c.Width;
    const std::vector<std::optional<double>>& values = Values[series];
    for (uint64_t j = c.Done; j < Erased + Times.size(); ++j) {
        const size_t i = static_cast<size_t>(j - Erased);
        if (!values[i]) continue;
        const auto k = static_cast<int64_t>(std::floor(Times[i] / width));
        // A gap of more than the slices a view holds: what lies before it is out of every view.
        if (c.Slices.empty() || k - c.First > static_cast<int64_t>(c.Slices.size()) + (1 << 16)) {
            c.Slices.clear();
            c.First = k;
        }
        if (k < c.First) continue;  // times never decrease
        while (c.First + static_cast<int64_t>(c.Slices.size()) <= k) c.Slices.emplace_back();
        TSlice& s = c.Slices[static_cast<size_t>(k - c.First)];
        const double v = *values[i];
        if (!s.Any) {
            s = TSlice{true, Times[i], v, Times[i], v};
            continue;
        }
        if (v < s.Lo) s.Lo = v, s.TLo = Times[i];
        if (v > s.Hi) s.Hi = v, s.THi = Times[i];
    }
    c.Done = Erased + Times.size();
    // Slices wholly before the first sample kept hold nothing that is drawn again.
    const auto firstSlice = static_cast<int64_t>(std::floor(Times[Dead] / width));
    while (!c.Slices.empty() && c.First < firstSlice) {
        c.Slices.pop_front();
        ++c.First;
    }
    return width;
}

std::vector<std::pair<double, double>> TLiveTrace::Points(size_t series, double t0, double t1,
                                                          size_t buckets) const {
    std::vector<std::pair<double, double>> out;
    if (series >= Values.size() || Size() == 0 || buckets == 0 || !(t1 > t0)) return out;
    const double width = Fold(series, (t1 - t0) / static_cast<double>(buckets));
    const TThinned& c = Thin[series];
    const double first = Times[Dead];
    const std::vector<std::optional<double>>& values = Values[series];
    // The first and the latest sample with a value.
    std::optional<size_t> head, tail;
    for (size_t i = Dead; i < Times.size() && !head; ++i)
        if (values[i]) head = i;
    for (size_t i = Times.size(); i > Dead && !tail; --i)
        if (values[i - 1]) tail = i - 1;
    if (!head) return out;
    auto add = [&](double x, double y) {
        if (x < first || (!out.empty() && x == out.back().first && y == out.back().second)) return;
        out.emplace_back(x, y);
    };
    // From the slice before t0 (the line enters the plot from its left edge) to the one after t1.
    const auto from = std::max(c.First, static_cast<int64_t>(std::floor(std::max(t0, first) / width)) - 1);
    const auto to = std::min(c.First + static_cast<int64_t>(c.Slices.size()) - 1,
                             static_cast<int64_t>(std::floor(t1 / width)) + 1);
    if (std::floor(Times[*head] / width) >= static_cast<double>(from - 1)) add(Times[*head], *values[*head]);
    // The slice of the first sample kept may also hold samples that went: it is taken anew.
    const auto firstSlice = static_cast<int64_t>(std::floor(first / width));
    TSlice edge;
    for (size_t i = Dead; i < Times.size() && std::floor(Times[i] / width) == static_cast<double>(firstSlice); ++i) {
        if (!values[i]) continue;
        const double v = *values[i];
        if (!edge.Any) edge = TSlice{true, Times[i], v, Times[i], v};
        if (v < edge.Lo) edge.Lo = v, edge.TLo = Times[i];
        if (v > edge.Hi) edge.Hi = v, edge.THi = Times[i];
    }
    // The outages from the first slice drawn on, each placed among its slice's points.
    auto gap = std::lower_bound(Gaps.begin(), Gaps.end(), static_cast<double>(from) * width);
    auto addGap = [&](double x) {
        // A break needs a line before it.
        if (!out.empty() && !std::isnan(out.back().second) && x >= out.back().first) out.emplace_back(x, std::nan(""));
    };
    for (int64_t k = from; k <= to; ++k) {
        const TSlice& s = k == firstSlice ? edge : c.Slices[static_cast<size_t>(k - c.First)];
        const double sliceEnd = static_cast<double>(k + 1) * width;
        std::pair<double, double> p[2];
        size_t n = 0;
        if (s.Any) {
            p[n++] = s.TLo <= s.THi ? std::make_pair(s.TLo, s.Lo) : std::make_pair(s.THi, s.Hi);
            if (s.THi != s.TLo) p[n++] = s.TLo <= s.THi ? std::make_pair(s.THi, s.Hi) : std::make_pair(s.TLo, s.Lo);
        }
        for (size_t i = 0; i < n; ++i) {
            for (; gap != Gaps.end() && *gap < p[i].first; ++gap) addGap(*gap);
            add(p[i].first, p[i].second);
        }
        for (; gap != Gaps.end() && *gap < sliceEnd; ++gap) addGap(*gap);
    }
    if (Times[*tail] > (out.empty() ? first - 1 : out.back().first)) add(Times[*tail], *values[*tail]);
    return out;
}
