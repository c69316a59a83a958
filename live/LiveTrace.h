// The numeric samples of a polling run, kept for its plot: each cycle's time and every
// series' value, as far back as the plot window reaches and never more than kMaxSamples
// cycles, thinned for drawing so that peaks stay however long the span.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

class TLiveTrace {
public:
    // One hour at the fastest the line carries (about 43 single-entry cycles a second at
    // 10400 baud) fits; the samples take at most (kMaxSamples + kCompactAt) x (8 + 16 x
    // series) bytes: 2 MiB, and 4 MiB a series.
    static constexpr size_t kMaxSamples = size_t{1} << 18;
    // Erasing the front of the vectors moves every sample: done once this many have gone.
    static constexpr size_t kCompactAt = 4096;

    // Empties the trace and sets how many series each sample has.
    void Reset(size_t series);
    // One cycle: values per series (missing ones stay out of the plot). Times never decrease.
    void Append(double t, const std::vector<std::optional<double>>& values);
    // An outage begins at t (no earlier than the last sample): every series' line breaks there.
    void AppendGap(double t);
    // Samples before t are no longer needed (the last one before it is kept, so the line
    // enters the plot from its left edge).
    void DropBefore(double t);

    size_t Series() const { return Values.size(); }
    size_t Size() const { return Times.size() - Dead; }
    double Start() const { return Size() ? Times[Dead] : 0; }
    double End() const { return Size() ? Times.back() : 0; }
    // Bytes held (capacity, not only what is in use).
    size_t Bytes() const;

    // The points of one series for a plot of t0..t1: in each of buckets slices of time its
    // lowest and highest value in time order (the rule of DecimateColumn), plus the first
    // and the latest sample, so the line spans all there is; at an outage (AppendGap) a
    // point whose value is NaN breaks the line. The slices lie on a fixed grid
    // and are kept up to date as samples come, so a view costs its slices, not its samples,
    // while its width stays the same.
    std::vector<std::pair<double, double>> Points(size_t series, double t0, double t1, size_t buckets) const;

private:
    struct TSlice {
        bool Any = false;
        double TLo = 0, Lo = 0, THi = 0, Hi = 0;
    };
    struct TThinned {
        double Width = 0;
        int64_t First = 0;  // grid index of Slices.front()
        std::deque<TSlice> Slices;
        uint64_t Done = 0;  // samples folded in, counted from the first ever appended
    };
    void Compact(bool now);
    // Brings the series' slices up to date; returns the grid's width.
    double Fold(size_t series, double width) const;

    std::vector<double> Times;
    std::vector<double> Gaps;  // outage times, rising; those before the first sample kept go
    std::vector<std::vector<std::optional<double>>> Values;
    size_t Dead = 0;      // leading samples no longer needed, erased in batches
    uint64_t Erased = 0;  // samples erased so far: the count of Times[0]
    mutable std::vector<TThinned> Thin;
};
