// The Live Data window looking back at a recorded log: table, plot, cursor and replay.
#include <algorithm>
#include <cmath>

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>

#include "app/DebugMemo.h"
#include "app/LanePlot.h"
#include "app/LiveDataWindow.h"
#include "app/OrlavexMain.h"
#include "base/NumberRule.h"

namespace {

QString Utf8(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// As the live table shows a number (the decoders' four significant digits), not with
// the log's full precision.
QString Number(double v) { return QString::fromStdString(FormatFloat4(v)); }

// Sets the flag for the time the window itself changes what the user could change too.
struct TShowing {
    bool& Flag;
    bool Old;
    explicit TShowing(bool& f) : Flag(f), Old(f) { Flag = true; }
    ~TShowing() { Flag = Old; }
};

}  // namespace

void TLiveDataWindow::OpenLog() {
    if (LivePoller->State() != TLiveState::Idle) return;
    const QString path = OpenFileDialog ? OpenFileDialog()
                                        : QFileDialog::getOpenFileName(this, QStringLiteral("Open Log"), QString(),
                                                                       QStringLiteral("CSV files (*.csv);;All files (*)"));
    if (path.isEmpty()) return;
    OpenLog(path);
}

void TLiveDataWindow::OpenLog(const QString& path) {
    if (LivePoller->State() != TLiveState::Idle) return;
    auto log = std::make_unique<TCsvLogData>(ReadCsvLog(QFile::encodeName(path).toStdString()));
    ReplayTimer->stop();
    OfflineLog = std::move(log);
    const TCsvLogData& l = *OfflineLog;
    QString label = QStringLiteral("%1: %2 lines, %3 s")
                        .arg(QFileInfo(path).fileName())
                        .arg(l.Times.size())
                        .arg(QString::number(l.End() - l.Start(), 'f', 1));
    if (!l.StartClock.empty()) label += QStringLiteral(", recorded %1").arg(Utf8(l.StartClock));
    LabelLog->setText(label);
    LabelLog->setToolTip(label);
    Form.Memo1->Append("Live data: log opened: " + QFile::encodeName(path).toStdString());
    {
        TShowing showing(Showing);
        Table->setRowCount(static_cast<int>(l.Columns.size()));
        for (int r = 0; r < static_cast<int>(l.Columns.size()); ++r) {
            const TCsvColumn& c = l.Columns[static_cast<size_t>(r)];
            std::optional<double> lo, hi;
            size_t count = 0;
            for (size_t i = 0; i < c.Texts.size(); ++i) {
                if (!c.Texts[i].empty()) ++count;
                if (!c.Numbers[i]) continue;
                lo = lo ? std::min(*lo, *c.Numbers[i]) : *c.Numbers[i];
                hi = hi ? std::max(*hi, *c.Numbers[i]) : *c.Numbers[i];
            }
            const double span = l.End() - l.Start();
            const QString texts[6] = {Utf8(c.Name),
                                      QString(),
                                      Utf8(c.Unit),
                                      lo && c.Numeric ? Number(*lo) : QString(),
                                      hi && c.Numeric ? Number(*hi) : QString(),
                                      span > 0 ? QString::number(static_cast<double>(count) / span, 'f', 1) : QString()};
            for (int k = 0; k < 6; ++k) {
                auto* item = new QTableWidgetItem(texts[k]);
                if (k == 0 && c.Numeric) {
                    // Checked rows are plotted.
                    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
                    item->setCheckState(Qt::Checked);
                } else {
                    item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
                }
                Table->setItem(r, k, item);
            }
        }
        SpinCursor->setRange(l.Start(), std::max(l.Start(), l.End()));
        SpinCursor->setValue(l.Start());
    }
    ReplayEnd = l.End();
    ViewWidth = SpinWindow->value();
    BuildLogPlot();
    PanTo(l.Start());
    UpdateButtons();
}

void TLiveDataWindow::LeaveLog() {
    if (!Offline()) return;
    ReplayTimer->stop();
    ButtonReplay->setText(QStringLiteral("Replay"));
    OfflineLog.reset();
    Plot->SetLanes({});
    Plot->SetCursor(std::nullopt);
    Plot->SetZoomable(false);
    LogLane.clear();
    LabelLog->clear();
}

void TLiveDataWindow::BuildLogPlot() {
    LogLane.clear();
    std::vector<std::pair<QString, QString>> lanes;
    for (int r = 0; r < Table->rowCount(); ++r) {
        QTableWidgetItem* item = Table->item(r, 0);
        const TCsvColumn& c = OfflineLog->Columns[static_cast<size_t>(r)];
        if (!c.Numeric || item == nullptr || item->checkState() != Qt::Checked) {
            LogLane.push_back(-1);
            continue;
        }
        LogLane.push_back(static_cast<int>(lanes.size()));
        lanes.emplace_back(Utf8(c.Name), Utf8(c.Unit));
    }
    Plot->SetLanes(lanes);
    Plot->SetZoomable(true);
    ShowLog();
}

void TLiveDataWindow::PanTo(double t) {
    if (!Offline()) return;
    const TCsvLogData& l = *OfflineLog;
    ViewStart = std::clamp(t, l.Start() - ViewWidth, std::max(l.Start(), l.End() - ViewWidth));
    if (ViewStart < l.Start()) ViewStart = l.Start();
    ShowLog();
}

void TLiveDataWindow::SetCursorTime(double t) { SpinCursor->setValue(t); }
double TLiveDataWindow::CursorTime() const { return SpinCursor->value(); }

void TLiveDataWindow::ShowLog() {
    if (!Offline()) return;
    TShowing showing(Showing);
    const TCsvLogData& l = *OfflineLog;
    const double cursor = SpinCursor->value();
    const std::optional<size_t> line = l.LineAt(cursor + 0.0005);  // the spin box rounds to ms
    for (int r = 0; r < Table->rowCount() && r < static_cast<int>(l.Columns.size()); ++r) {
        const TCsvColumn& c = l.Columns[static_cast<size_t>(r)];
        const QString text = !line ? QString() : c.Numeric && c.Numbers[*line] ? Number(*c.Numbers[*line]) : Utf8(c.Texts[*line]);
        if (QTableWidgetItem* item = Table->item(r, 1); item && item->text() != text) item->setText(text);
    }
    const double t0 = ViewStart, t1 = ViewStart + ViewWidth;
    const double shownEnd = std::min(t1, ReplayEnd);
    for (size_t i = 0; i < LogLane.size(); ++i) {
        if (LogLane[i] < 0) continue;
        // An outage's line is a gap.
        const auto points = DecimateColumn(l.Times, l.Columns[i].Numbers, t0, shownEnd, kLogPlotSlices, l.Outages);
        std::vector<QPointF> list;
        list.reserve(points.size());
        for (const auto& [x, y] : points) {
            if (x > shownEnd) break;  // a replay shows nothing after its position
            list.emplace_back(x, y);
        }
        Plot->SetPoints(LogLane[i], std::move(list));
    }
    Plot->SetTimeRange(t0, t1);
    Plot->SetCursor(cursor);
    const double span = std::max(0.0, l.End() - l.Start() - ViewWidth);
    ScrollTime->setRange(static_cast<int>(std::lround(l.Start() * 1000)),
                         static_cast<int>(std::lround((l.Start() + span) * 1000)));
    ScrollTime->setPageStep(static_cast<int>(std::lround(ViewWidth * 1000)));
    ScrollTime->setSingleStep(std::max(1, static_cast<int>(std::lround(ViewWidth * 100))));
    ScrollTime->setValue(static_cast<int>(std::lround(ViewStart * 1000)));
}

bool TLiveDataWindow::Replaying() const { return ReplayTimer->isActive(); }

void TLiveDataWindow::Replay() {
    if (!Offline()) return;
    if (ReplayTimer->isActive()) {
        ReplayTimer->stop();
        ReplayEnd = OfflineLog->End();
        ButtonReplay->setText(QStringLiteral("Replay"));
        ShowLog();
        return;
    }
    ReplayFrom = SpinCursor->value() >= OfflineLog->End() ? OfflineLog->Start() : SpinCursor->value();
    ReplayClock.start();
    ButtonReplay->setText(QStringLiteral("Pause"));
    ReplayTimer->start();
    ReplayTick();
}

void TLiveDataWindow::ReplayTick() {
    if (!Offline()) return;
    const double speed = ComboSpeed->currentData().toDouble();
    const double t = std::min(OfflineLog->End(), ReplayFrom + speed * static_cast<double>(ReplayClock.elapsed()) / 1000.0);
    ReplayEnd = t;
    // The plot scrolls with the replay as it does while polling.
    ViewStart = std::max(OfflineLog->Start(), t - ViewWidth);
    SpinCursor->setValue(t);
    ShowLog();
    if (t >= OfflineLog->End()) {
        ReplayTimer->stop();
        ButtonReplay->setText(QStringLiteral("Replay"));
    }
}
