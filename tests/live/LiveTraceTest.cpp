// The live plot's samples: kept as far back as the plot window reaches (not a fixed number
// of points), bounded in memory, and thinned so that a short peak is still drawn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "live/LiveTrace.h"

namespace {

bool HasPoint(const std::vector<std::pair<double, double>>& points, double x, double y) {
    return std::find(points.begin(), points.end(), std::make_pair(x, y)) != points.end();
}

}  // namespace

// Cycles at 8 a second with the window's own dropping of what lies before its span.
TEST(LiveTrace, KeepsTheWholeWindowSpanAndItsPeaks) {
    const struct {
        double Window;
        int Samples;
        double FirstKept;  // the oldest sample the plot still holds
    } cases[] = {
        {3600, 20000, 0.0},        // 2500 s of samples in a one-hour window: all of them
        {3600, 40000, 1399.75},    // 5000 s: the last hour, and the sample just before it
        {60, 5000, 564.75},        // a minute
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Window);
        SCOPED_TRACE(c.Samples);
        TLiveTrace trace;
        trace.Reset(2);
        const int spike = c.Samples - 37;
        double t = 0;
        for (int i = 0; i < c.Samples; ++i) {
            t = i * 0.125;
            trace.Append(t, {i == spike ? 99.0 : 1.0, std::nullopt});
            trace.DropBefore(t - c.Window);
        }
        EXPECT_DOUBLE_EQ(trace.Start(), c.FirstKept);
        EXPECT_DOUBLE_EQ(trace.End(), t);
        const double t0 = std::max(0.0, t - c.Window);
        const auto points = trace.Points(0, t0, t, 800);
        ASSERT_FALSE(points.empty());
        EXPECT_LE(points.size(), 2u * (800u + 3u) + 2u);  // two a slice, the slices at both edges, first and latest
        EXPECT_DOUBLE_EQ(points.front().first, c.FirstKept);  // the plotted span starts at the first kept sample
        EXPECT_TRUE(HasPoint(points, spike * 0.125, 99.0));      // the peak survives thinning
        EXPECT_TRUE(trace.Points(1, t0, t, 800).empty());      // a series without numbers draws nothing
    }
}

// An outage breaks the line of every series (a point whose value is NaN), whether the
// view holds every sample or thins them; it is drawn again from the first sample after it.
// A single missing value is no outage: it stays out of the line.
TEST(LiveTrace, AnOutageBreaksTheLineOfEverySeries) {
    for (const size_t buckets : {size_t{1000}, size_t{20}}) {
        SCOPED_TRACE(buckets);
        TLiveTrace trace;
        trace.Reset(2);
        for (int i = 0; i < 400; ++i) {
            if (i == 200) trace.AppendGap(20.0);  // the outage begins; nothing comes for 29 s
            trace.Append(i * 0.1 + (i >= 200 ? 29 : 0),
                         {1.0 + i % 7, i % 9 == 4 ? std::nullopt : std::optional<double>(2.0)});
        }
        for (size_t k = 0; k < 2; ++k) {
            const auto points = trace.Points(k, 0, trace.End(), buckets);
            std::vector<size_t> breaks;
            for (size_t i = 0; i < points.size(); ++i)
                if (std::isnan(points[i].second)) breaks.push_back(i);
            ASSERT_EQ(breaks.size(), 1u) << k;
            const size_t b = breaks[0];
            ASSERT_GT(b, 0u);
            ASSERT_LT(b + 1, points.size());
            EXPECT_DOUBLE_EQ(points[b].first, 20.0);
            EXPECT_LT(points[b - 1].first, 20.0);
            EXPECT_GE(points[b + 1].first, 49.0);
            for (size_t i = 1; i < points.size(); ++i) EXPECT_LE(points[i - 1].first, points[i].first);
        }
    }
}

// The slices kept up to date as samples come (and go, and the window changes) give the
// same points as thinning the samples kept all at once.
TEST(LiveTrace, ThinningAsSamplesComeMatchesThinningAtOnce) {
    TLiveTrace live;
    live.Reset(1);
    std::vector<double> times;
    std::vector<std::optional<double>> values;
    double window = 600;
    for (int i = 0; i < 20000; ++i) {
        const double t = i * 0.125;
        std::optional<double> v;
        if (i % 7 != 3) v = static_cast<double>((i * 7919) % 1000) - (i % 997 == 0 ? 5000 : 0);
        times.push_back(t);
        values.push_back(v);
        if (i == 12000) window = 300;  // the plot window made narrower while polling
        live.Append(t, {v});
        live.DropBefore(t - window);
        if (i % 97 != 0) continue;
        TLiveTrace once;
        once.Reset(1);
        const size_t kept = static_cast<size_t>(std::lower_bound(times.begin(), times.end(), live.Start()) - times.begin());
        for (size_t k = kept; k < times.size(); ++k) once.Append(times[k], {values[k]});
        const double t0 = std::max(0.0, t - window), t1 = std::max(window, t);
        ASSERT_EQ(live.Points(0, t0, t1, 200), once.Points(0, t0, t1, 200)) << "at sample " << i;
    }
}

TEST(LiveTrace, StaysWithinItsBoundHoweverLongItRuns) {
    TLiveTrace trace;
    trace.Reset(8);
    const std::vector<std::optional<double>> values(8, 1.0);
    const size_t total = TLiveTrace::kMaxSamples + 50000;
    for (size_t i = 0; i < total; ++i) trace.Append(static_cast<double>(i), values);
    EXPECT_EQ(trace.Size(), TLiveTrace::kMaxSamples);
    EXPECT_DOUBLE_EQ(trace.Start(), static_cast<double>(total - TLiveTrace::kMaxSamples));
    EXPECT_LE(trace.Bytes(), (TLiveTrace::kMaxSamples + TLiveTrace::kCompactAt) *
                                 (sizeof(double) + 8 * sizeof(std::optional<double>)));
    // The oldest samples that went are not drawn, even for a view that reaches back to them.
    const auto points = trace.Points(3, 0, static_cast<double>(total), 100);
    ASSERT_FALSE(points.empty());
    EXPECT_DOUBLE_EQ(points.front().first, trace.Start());
}
