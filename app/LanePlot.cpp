#include "app/LanePlot.h"

#include <algorithm>
#include <cmath>

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRubberBand>

#include "base/NumberRule.h"

namespace {

constexpr int kTimeAxisHeight = 22;
constexpr int kLaneGap = 4;
constexpr int kPad = 4;

// Colours told apart on a white ground, in the order lanes get them.
const QColor kColours[] = {QColor(0x1f, 0x77, 0xb4), QColor(0xd6, 0x27, 0x28), QColor(0x2c, 0xa0, 0x2c),
                           QColor(0xff, 0x7f, 0x0e), QColor(0x94, 0x67, 0xbd), QColor(0x8c, 0x56, 0x4b),
                           QColor(0xe3, 0x77, 0xc2), QColor(0x17, 0xbe, 0xcf)};

double NiceStep(double span, int parts) {
    const double raw = span / parts;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0})
        if (raw <= m * power) return m * power;
    return 10 * power;
}

}  // namespace

TLanePlot::TLanePlot(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Plot"));
    setMouseTracking(false);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

std::pair<double, double> TLanePlot::NiceRange(double lo, double hi) {
    if (!std::isfinite(lo) || !std::isfinite(hi)) return {0, 1};
    if (hi < lo) std::swap(lo, hi);
    if (hi - lo < std::max(1e-9, std::fabs(hi) * 1e-6)) {
        // A flat line sits in the middle of its lane.
        const double half = std::max(1.0, std::fabs(hi) * 0.05);
        lo -= half;
        hi += half;
    }
    const double step = NiceStep(hi - lo, 4);
    return {std::floor(lo / step) * step, std::ceil(hi / step) * step};
}

void TLanePlot::SetLanes(const std::vector<std::pair<QString, QString>>& lanes) {
    Lanes.clear();
    for (size_t k = 0; k < lanes.size(); ++k) {
        TLane lane;
        lane.Name = lanes[k].first;
        lane.Unit = lanes[k].second;
        lane.Color = kColours[k % std::size(kColours)];
        Lanes.push_back(std::move(lane));
    }
    update();
}

void TLanePlot::SetPoints(int k, std::vector<QPointF> points) {
    if (k < 0 || k >= LaneCount()) return;
    TLane& lane = Lanes[static_cast<size_t>(k)];
    double lo = INFINITY, hi = -INFINITY;
    for (const QPointF& p : points) {
        if (std::isnan(p.y())) continue;
        lo = std::min(lo, p.y());
        hi = std::max(hi, p.y());
    }
    lane.Points = std::move(points);
    if (std::isfinite(lo)) {
        // Whole steps, and a scale that only grows while it still fits the values well, so
        // that the labels stay still from one update to the next.
        const auto [nlo, nhi] = NiceRange(lo, hi);
        const bool fits = lo >= lane.Lo && hi <= lane.Hi && (hi - lo) * 3 >= (lane.Hi - lane.Lo) * 1 &&
                          (nhi - nlo) * 2 > (lane.Hi - lane.Lo);
        if (!fits) lane.Lo = nlo, lane.Hi = nhi;
    }
    update();
}

void TLanePlot::SetTimeRange(double t0, double t1) {
    if (!(t1 > t0)) t1 = t0 + 1;
    if (t0 == T0 && t1 == T1) return;
    T0 = t0;
    T1 = t1;
    update();
}

void TLanePlot::SetCursor(std::optional<double> t) {
    if (t == CursorTime) return;
    CursorTime = t;
    update();
}

QString TLanePlot::ValueText(double v) const { return QString::fromStdString(FormatFloat4(v)); }

int TLanePlot::MarginLeft() const {
    const QFontMetrics fm(font());
    int w = fm.horizontalAdvance(QStringLiteral("time [s]"));
    for (const TLane& lane : Lanes) {
        w = std::max(w, fm.horizontalAdvance(ValueText(lane.Hi)));
        w = std::max(w, fm.horizontalAdvance(ValueText(lane.Lo)));
        w = std::max(w, fm.horizontalAdvance(lane.Unit));
    }
    return w + 2 * kPad + 4;
}

QRect TLanePlot::PlotArea() const {
    const int left = MarginLeft();
    return QRect(left, kPad, std::max(10, width() - left - 2 * kPad), std::max(10, height() - kTimeAxisHeight - kPad));
}

QRect TLanePlot::LaneArea(int k) const {
    const QRect area = PlotArea();
    const int n = std::max(1, LaneCount());
    const int h = std::max(8, (area.height() - (n - 1) * kLaneGap) / n);
    return QRect(area.left(), area.top() + k * (h + kLaneGap), area.width(), h);
}

double TLanePlot::XOfTime(double t) const {
    const QRect area = PlotArea();
    return area.left() + (t - T0) / (T1 - T0) * area.width();
}

double TLanePlot::TimeAtX(double x) const {
    const QRect area = PlotArea();
    return T0 + (x - area.left()) / std::max(1, area.width()) * (T1 - T0);
}

void TLanePlot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().base());
    const QFontMetrics fm(font());
    const QRect area = PlotArea();
    const QColor grid = palette().mid().color();
    const QColor text = palette().text().color();

    // The time axis: whole steps, labels under the last lane.
    const double step = NiceStep(T1 - T0, std::max(2, area.width() / 90));
    p.setPen(QPen(grid, 0, Qt::DotLine));
    for (double t = std::ceil(T0 / step) * step; t <= T1 + step * 1e-9; t += step) {
        const int x = static_cast<int>(std::lround(XOfTime(t)));
        p.setPen(QPen(grid, 0, Qt::DotLine));
        p.drawLine(x, area.top(), x, area.bottom());
        p.setPen(text);
        const QString label = ValueText(std::fabs(t) < step * 1e-6 ? 0.0 : t);
        p.drawText(QRect(x - 40, area.bottom() + 2, 80, kTimeAxisHeight - 2), Qt::AlignHCenter | Qt::AlignTop, label);
    }
    p.setPen(text);
    p.drawText(QRect(0, area.bottom() + 2, area.left() - kPad, kTimeAxisHeight - 2), Qt::AlignRight | Qt::AlignTop,
               QStringLiteral("time [s]"));

    for (int k = 0; k < LaneCount(); ++k) {
        const TLane& lane = Lanes[static_cast<size_t>(k)];
        const QRect r = LaneArea(k);
        p.setPen(grid);
        p.setBrush(Qt::NoBrush);
        p.drawRect(r.adjusted(0, 0, -1, -1));
        // The lane's own axis: its top and bottom value, and its unit between them.
        p.setPen(lane.Color);
        p.drawLine(r.left() - 2, r.top(), r.left() - 2, r.bottom());
        const QRect labels(0, r.top() - 2, r.left() - kPad - 2, r.height() + 4);
        p.setPen(text);
        p.drawText(labels, Qt::AlignRight | Qt::AlignTop, ValueText(lane.Hi));
        p.drawText(labels, Qt::AlignRight | Qt::AlignBottom, ValueText(lane.Lo));
        if (r.height() >= 3 * fm.height()) {
            p.setPen(lane.Color);
            p.drawText(labels, Qt::AlignRight | Qt::AlignVCenter, lane.Unit);
        }

        // The line, broken where a value is missing.
        const double sx = r.width() / (T1 - T0), sy = r.height() / (lane.Hi - lane.Lo);
        p.save();
        p.setClipRect(r.adjusted(1, 1, -1, -1));
        p.setPen(QPen(lane.Color, 0));
        std::vector<QPointF> run;
        run.reserve(lane.Points.size());
        auto flush = [&] {
            if (run.size() == 1) p.drawPoint(run.front());
            else if (run.size() > 1) p.drawPolyline(run.data(), static_cast<int>(run.size()));
            run.clear();
        };
        for (const QPointF& pt : lane.Points) {
            if (std::isnan(pt.y())) {
                flush();
                continue;
            }
            run.emplace_back(r.left() + (pt.x() - T0) * sx, r.bottom() - (pt.y() - lane.Lo) * sy);
        }
        flush();
        p.restore();

        // Its name and unit at the top of the lane, over a light ground.
        const QString title = lane.Unit.isEmpty() ? lane.Name : lane.Name + QStringLiteral(" [") + lane.Unit + ']';
        const QRect box(r.left() + 3, r.top() + 1, fm.horizontalAdvance(title) + 6, fm.height());
        QColor ground = palette().base().color();
        ground.setAlpha(200);
        p.fillRect(box, ground);
        p.setPen(lane.Color);
        p.drawText(box, Qt::AlignCenter, title);
    }

    if (CursorTime && *CursorTime >= T0 && *CursorTime <= T1) {
        const int x = static_cast<int>(std::lround(XOfTime(*CursorTime)));
        p.setPen(QPen(text, 0, Qt::DashLine));
        p.drawLine(x, area.top(), x, area.bottom());
    }
}

void TLanePlot::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        if (Zoomable && OnZoomOut) OnZoomOut();
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    PressAt = event->position().toPoint();
    Pressed = true;
}

void TLanePlot::mouseMoveEvent(QMouseEvent* event) {
    if (!Pressed || !Zoomable) return;
    const QRect area = PlotArea();
    const int x0 = std::clamp(PressAt.x(), area.left(), area.right());
    const int x1 = std::clamp(event->position().toPoint().x(), area.left(), area.right());
    if (!Band) Band = new QRubberBand(QRubberBand::Rectangle, this);
    Band->setGeometry(QRect(QPoint(std::min(x0, x1), area.top()), QPoint(std::max(x0, x1), area.bottom())));
    Band->show();
}

void TLanePlot::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !Pressed) return;
    Pressed = false;
    if (Band) Band->hide();
    const int x = event->position().toPoint().x();
    if (Zoomable && std::abs(x - PressAt.x()) >= 4) {
        const double a = TimeAtX(std::min(x, PressAt.x())), b = TimeAtX(std::max(x, PressAt.x()));
        if (OnZoom) OnZoom(a, b);
        return;
    }
    if (OnClick) OnClick(TimeAtX(x));
}
