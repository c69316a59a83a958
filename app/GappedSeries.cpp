#include "app/GappedSeries.h"

#include <algorithm>

#include <QChart>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>

void TGappedSeries::Replace(const std::vector<std::pair<double, double>>& points, double until, double& lo,
                            double& hi) {
    std::vector<QList<QPointF>> stretches(1);
    for (const auto& [x, y] : points) {
        if (x > until) break;
        if (std::isnan(y)) {
            if (!stretches.back().isEmpty() && stretches.size() < kMostPieces + 1) stretches.emplace_back();
            continue;
        }
        stretches.back().append(QPointF(x, y));
        lo = std::min(lo, y);
        hi = std::max(hi, y);
    }
    if (stretches.size() > 1 && stretches.back().isEmpty()) stretches.pop_back();
    while (Pieces.size() + 1 < stretches.size()) {
        auto* piece = new QLineSeries;
        Chart->addSeries(piece);
        for (QAbstractAxis* axis : Main->attachedAxes()) piece->attachAxis(axis);
        piece->setPen(Main->pen());
        for (QLegendMarker* m : Chart->legend()->markers(piece)) m->setVisible(false);
        Pieces.push_back(piece);
    }
    Main->replace(stretches[0]);
    for (size_t i = 0; i < Pieces.size(); ++i) {
        if (i + 1 < stretches.size()) {
            Pieces[i]->replace(stretches[i + 1]);
        } else if (Pieces[i]->count() > 0) {
            Pieces[i]->clear();
        }
    }
}
