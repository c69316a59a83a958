// A plotted line that breaks where values are missing (an outage, a refused read): a
// QLineSeries draws one unbroken line, so each stretch after a break is a series of its
// own, drawn in the same colour and left out of the legend.
#pragma once

#include <cmath>
#include <utility>
#include <vector>

class QChart;
class QLineSeries;

class TGappedSeries {
public:
    // main: in chart already, with its axes; the chart owns every series.
    TGappedSeries(QChart* chart, QLineSeries* main) : Chart(chart), Main(main) {}
    // points in time order; one whose value is NaN breaks the line there. Points after
    // until are left out. lo and hi widen to the values shown.
    void Replace(const std::vector<std::pair<double, double>>& points, double until, double& lo, double& hi);
    QLineSeries* Series() const { return Main; }
    // Stretches beyond this many are joined to the last: a line broken at every sample
    // would cost a series each.
    static constexpr size_t kMostPieces = 32;

private:
    QChart* Chart;
    QLineSeries* Main;
    std::vector<QLineSeries*> Pieces;  // the stretches after the first
};
