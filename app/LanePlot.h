// The Live Data plot: one lane per value stacked over a shared time axis, each lane on its
// own scale with its unit at its axis, so that 13.9 V and 2280 rpm are both readable. Drawn
// with QPainter straight from the points it is given: an update costs a repaint, never a
// layout of the whole window.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <QColor>
#include <QPoint>
#include <QPointF>
#include <QString>
#include <QWidget>

class QRubberBand;

class TLanePlot : public QWidget {
    Q_OBJECT
public:
    struct TLane {
        QString Name;
        QString Unit;
        QColor Color;
        std::vector<QPointF> Points;  // time order; a NaN value breaks the line (a gap)
        double Lo = 0, Hi = 1;        // the scale shown, rounded to whole steps
    };

    explicit TLanePlot(QWidget* parent = nullptr);

    // One lane per (name, unit), top to bottom; their points are emptied.
    void SetLanes(const std::vector<std::pair<QString, QString>>& lanes);
    int LaneCount() const { return static_cast<int>(Lanes.size()); }
    const TLane& Lane(int k) const { return Lanes[static_cast<size_t>(k)]; }
    // The lane's scale follows its points (whole steps, so that it does not flicker).
    void SetPoints(int k, std::vector<QPointF> points);
    void SetTimeRange(double t0, double t1);
    double TimeMin() const { return T0; }
    double TimeMax() const { return T1; }
    void SetCursor(std::optional<double> t);
    std::optional<double> Cursor() const { return CursorTime; }
    // Drag across the plot: OnZoom; right click: OnZoomOut. Off: a drag is a click.
    void SetZoomable(bool on) { Zoomable = on; }

    // Where the lines are drawn (all lanes), and how time maps to it.
    QRect PlotArea() const;
    QRect LaneArea(int k) const;
    double XOfTime(double t) const;
    double TimeAtX(double x) const;

    std::function<void(double t)> OnClick;
    std::function<void(double t0, double t1)> OnZoom;
    std::function<void()> OnZoomOut;

    QSize sizeHint() const override { return {600, 300}; }
    QSize minimumSizeHint() const override { return {200, 120}; }

    // A scale of whole steps (1, 2 or 5 times a power of ten) around lo..hi.
    static std::pair<double, double> NiceRange(double lo, double hi);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int MarginLeft() const;
    QString ValueText(double v) const;

    std::vector<TLane> Lanes;
    double T0 = 0, T1 = 60;
    std::optional<double> CursorTime;
    bool Zoomable = false;
    QPoint PressAt;
    bool Pressed = false;
    QRubberBand* Band = nullptr;
};
