#include "app/LiveDataWindow.h"

#include <algorithm>
#include <cmath>

#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineSeries>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QValueAxis>
#include <QVBoxLayout>

#include "app/DebugMemo.h"
#include "app/ErrorBox.h"
#include "app/OrlavexMain.h"
#include "base/NumberRule.h"
#include "definitions/DataDescription.h"

namespace {

QString FromLatin1(const std::string& s) { return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())); }

QString NumberText(const std::optional<double>& v) {
    return v ? QString::fromStdString(FormatFloat4(*v)) : QString();
}

}  // namespace

TLiveDataWindow::TLiveDataWindow(TOrlavexForm& form, QWidget* parent)
    : QWidget(parent, Qt::Window), Form(form),
      LivePoller(std::make_unique<TLivePoller>(*form.Session(), *form.Memo1)) {
    setObjectName(QStringLiteral("LiveDataWindow"));
    setWindowTitle(QStringLiteral("Live Data"));
    ListEntries = new QListWidget(this);
    ListEntries->setObjectName(QStringLiteral("ListEntries"));
    SpinInterval = new QSpinBox(this);
    SpinInterval->setObjectName(QStringLiteral("SpinInterval"));
    SpinInterval->setRange(0, 600000);
    SpinInterval->setSuffix(QStringLiteral(" ms"));
    SpinWindow = new QSpinBox(this);
    SpinWindow->setObjectName(QStringLiteral("SpinWindow"));
    SpinWindow->setRange(5, 3600);
    SpinWindow->setValue(60);
    SpinWindow->setSuffix(QStringLiteral(" s"));
    CheckReconnect = new QCheckBox(QStringLiteral("Reconnect"), this);
    CheckReconnect->setObjectName(QStringLiteral("CheckReconnect"));
    CheckReconnect->setChecked(true);
    ButtonStart = new QPushButton(QStringLiteral("Start"), this);
    ButtonStart->setObjectName(QStringLiteral("ButtonStart"));
    ButtonStop = new QPushButton(QStringLiteral("Stop"), this);
    ButtonStop->setObjectName(QStringLiteral("ButtonStop"));
    ButtonRecord = new QPushButton(QStringLiteral("Record..."), this);
    ButtonRecord->setObjectName(QStringLiteral("ButtonRecord"));
    LabelRecord = new QLabel(QStringLiteral("not recording"), this);
    LabelRecord->setObjectName(QStringLiteral("LabelRecord"));
    LabelStatus = new QLabel(QStringLiteral("stopped"), this);
    LabelStatus->setObjectName(QStringLiteral("LabelStatus"));
    LabelNotice = new QLabel(this);
    LabelNotice->setObjectName(QStringLiteral("LabelNotice"));
    LabelNotice->setWordWrap(true);
    // It wraps within the column; a long path must not widen the column over the table.
    LabelNotice->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    LabelNotice->setMinimumWidth(1);
    LabelNotice->setStyleSheet(QStringLiteral("QLabel { color: #b00000; font-weight: bold; }"));
    LabelNotice->hide();
    Table = new QTableWidget(0, 6, this);
    Table->setObjectName(QStringLiteral("Table"));
    Table->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Value"), QStringLiteral("Unit"),
                                      QStringLiteral("Min"), QStringLiteral("Max"), QStringLiteral("Samples/s")});
    Table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    Table->verticalHeader()->hide();
    Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Chart = new QChart;
    Chart->legend()->setAlignment(Qt::AlignBottom);
    AxisX = new QValueAxis;
    AxisX->setTitleText(QStringLiteral("time [s]"));
    AxisY = new QValueAxis;
    Chart->addAxis(AxisX, Qt::AlignBottom);
    Chart->addAxis(AxisY, Qt::AlignLeft);
    ChartView = new QChartView(Chart, this);
    ChartView->setObjectName(QStringLiteral("ChartView"));
    ChartView->setMinimumHeight(220);
    ButtonOpenLog = new QPushButton(QStringLiteral("Open Log..."), this);
    ButtonOpenLog->setObjectName(QStringLiteral("ButtonOpenLog"));
    ButtonOpenLog->setToolTip(QStringLiteral("Look back at a recorded CSV log; no port needed"));
    ButtonReplay = new QPushButton(QStringLiteral("Replay"), this);
    ButtonReplay->setObjectName(QStringLiteral("ButtonReplay"));
    ComboSpeed = new QComboBox(this);
    ComboSpeed->setObjectName(QStringLiteral("ComboSpeed"));
    ComboSpeed->addItem(QStringLiteral("1x"), 1.0);
    ComboSpeed->addItem(QStringLiteral("4x"), 4.0);
    SpinCursor = new QDoubleSpinBox(this);
    SpinCursor->setObjectName(QStringLiteral("SpinCursor"));
    SpinCursor->setDecimals(3);
    SpinCursor->setSuffix(QStringLiteral(" s"));
    SpinCursor->setToolTip(QStringLiteral("The table shows every row's value at this time; a click in the plot sets it"));
    ScrollTime = new QScrollBar(Qt::Horizontal, this);
    ScrollTime->setObjectName(QStringLiteral("ScrollTime"));
    LabelLog = new QLabel(this);
    LabelLog->setObjectName(QStringLiteral("LabelLog"));
    ButtonSaveSelection = new QPushButton(QStringLiteral("Save Selection..."), this);
    ButtonSaveSelection->setObjectName(QStringLiteral("ButtonSaveSelection"));
    ButtonLoadSelection = new QPushButton(QStringLiteral("Load Selection..."), this);
    ButtonLoadSelection->setObjectName(QStringLiteral("ButtonLoadSelection"));
    ReplayTimer = new QTimer(this);
    ReplayTimer->setInterval(30);

    auto* settings = new QFormLayout;
    settings->addRow(QStringLiteral("Interval"), SpinInterval);
    settings->addRow(QStringLiteral("Plot window"), SpinWindow);
    settings->addRow(CheckReconnect);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ButtonStart);
    buttons->addWidget(ButtonStop);
    buttons->addWidget(ButtonRecord);
    auto* left = new QVBoxLayout;
    left->addWidget(new QLabel(QStringLiteral("Values"), this));
    left->addWidget(ListEntries, 1);
    left->addLayout(settings);
    auto* selection = new QHBoxLayout;
    selection->addWidget(ButtonSaveSelection);
    selection->addWidget(ButtonLoadSelection);
    left->addLayout(selection);
    left->addLayout(buttons);
    left->addWidget(LabelRecord);
    left->addWidget(LabelStatus);
    left->addWidget(LabelNotice);
    auto* look = new QHBoxLayout;
    look->addWidget(ButtonOpenLog);
    look->addWidget(ButtonReplay);
    look->addWidget(ComboSpeed);
    auto* cursor = new QFormLayout;
    cursor->addRow(QStringLiteral("Cursor"), SpinCursor);
    left->addLayout(look);
    left->addLayout(cursor);
    left->addWidget(LabelLog);
    auto* right = new QVBoxLayout;
    right->addWidget(Table, 1);
    right->addWidget(ChartView, 2);
    right->addWidget(ScrollTime);
    auto* whole = new QHBoxLayout(this);
    whole->addLayout(left, 1);
    whole->addLayout(right, 3);
    resize(1000, 640);

    Timer = new QTimer(this);
    Timer->setInterval(20);
    // A timer's fault is a memo line, never a box: a box would come back at every tick.
    connect(Timer, &QTimer::timeout, this, [this] { Form.GuardedTick([this] { Tick(); }); });
    connect(ButtonStart, &QPushButton::clicked, this, [this] { Form.Guarded([this] { StartPolling(); }); });
    connect(ButtonStop, &QPushButton::clicked, this, [this] { Form.Guarded([this] { StopPolling(); }); });
    connect(ButtonRecord, &QPushButton::clicked, this, [this] { Form.Guarded([this] { Record(); }); });
    connect(ButtonOpenLog, &QPushButton::clicked, this, [this] { Form.Guarded([this] { OpenLog(); }); });
    connect(ButtonReplay, &QPushButton::clicked, this, [this] { Form.Guarded([this] { Replay(); }); });
    connect(ButtonSaveSelection, &QPushButton::clicked, this, [this] { Form.Guarded([this] { SaveSelection(); }); });
    connect(ButtonLoadSelection, &QPushButton::clicked, this, [this] { Form.Guarded([this] { LoadSelection(); }); });
    connect(ReplayTimer, &QTimer::timeout, this, [this] { Form.GuardedTick([this] { ReplayTick(); }); });
    connect(SpinCursor, &QDoubleSpinBox::valueChanged, this, [this] { ShowLog(); });
    connect(ScrollTime, &QScrollBar::valueChanged, this, [this](int ms) {
        if (!Showing) PanTo(ms / 1000.0);
    });
    connect(SpinWindow, &QSpinBox::valueChanged, this, [this](int s) {
        ViewWidth = s;
        if (Offline()) PanTo(ViewStart);
    });
    connect(AxisX, &QValueAxis::rangeChanged, this, [this](qreal lo, qreal hi) {
        // A rubber-band zoom or a zoom out in the plot: the log's points follow the view.
        if (Showing || !Offline() || hi <= lo) return;
        ViewStart = lo;
        ViewWidth = hi - lo;
        ShowLog();
    });
    connect(Table, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (!Showing && Offline() && item->column() == 0) BuildLogPlot();
    });
    ChartView->viewport()->installEventFilter(this);
    LivePoller->OnCycle = [this](double t) { AddPoints(t); };
    LivePoller->OnState = [this](TLiveState) { UpdateButtons(); };
    LivePoller->OnOutage = [this](double t) {
        // The line stops where the values stopped, instead of running straight across the outage.
        PlotTrace.AppendGap(t);
        PlotDirty = true;
    };
    UpdateButtons();
}

TLiveDataWindow::~TLiveDataWindow() {
    LivePoller->Stop();
    SaveSettings();
}

void TLiveDataWindow::Refresh() {
    if (LivePoller->State() != TLiveState::Idle) return;
    std::vector<TDataDescription*> checked;
    for (int i = 0; i < ListEntries->count(); ++i) {
        QListWidgetItem* item = ListEntries->item(i);
        if (item->checkState() == Qt::Checked)
            checked.push_back(static_cast<TDataDescription*>(item->data(Qt::UserRole).value<void*>()));
    }
    ListEntries->clear();
    auto add = [&](TDataDescription* d, const QString& kind) {
        if (d == nullptr) return;
        auto* item = new QListWidgetItem(kind + QStringLiteral(": ") + FromLatin1(d->EntryHeading()), ListEntries);
        item->setData(Qt::UserRole, QVariant::fromValue(static_cast<void*>(d)));
        item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        if (d->RecordLength() > 0) {
            item->setFlags(Qt::NoItemFlags);  // a list of records has no fixed columns
            item->setToolTip(QStringLiteral("a list of records: not for live data"));
        }
        item->setCheckState(std::find(checked.begin(), checked.end(), d) != checked.end() ? Qt::Checked : Qt::Unchecked);
    };
    for (TDataDescription* d : Form.Tables().AdcDescriptions) add(d, QStringLiteral("ADC"));
    for (TDataDescription* d : Form.Tables().RamDescriptions) add(d, QStringLiteral("RAM"));
    // A file loaded (again): what was chosen for it last time, unless the choice carried over.
    const QString key = ListEntries->count() > 0 ? DefinitionSettingsKey() : QString();
    if (!key.isEmpty() && (key != SettingsKey || checked.empty())) {
        SettingsKey = key;
        RestoreSettings();
    }
    SettingsKey = key;
}

void TLiveDataWindow::StartPolling() {
    LeaveLog();
    std::vector<TDataDescription*> entries;
    for (int i = 0; i < ListEntries->count(); ++i) {
        QListWidgetItem* item = ListEntries->item(i);
        if (item->checkState() == Qt::Checked)
            entries.push_back(static_cast<TDataDescription*>(item->data(Qt::UserRole).value<void*>()));
    }
    LivePoller->SetEntries(entries);
    SaveSettings();
    LivePoller->SetInterval(SpinInterval->value());
    LivePoller->SetReconnect(CheckReconnect->isChecked(), [this] {
        Form.StartComm();
        return Form.GetCommThread()->IsRunning();
    });
    LivePoller->SetCsv(nullptr);
    LabelRecord->setText(QStringLiteral("not recording"));
    BuildPlot();
    ShowRows();
    if (LivePoller->Start()) Timer->start();
    UpdateButtons();
}

void TLiveDataWindow::StopPolling() {
    LivePoller->Stop();
    Timer->stop();
    ShowRows();
    DrawPlot();
    UpdateButtons();
}

QString TLiveDataWindow::AskCsvFileName() {
    if (CsvFileDialog) return CsvFileDialog();
    return QFileDialog::getSaveFileName(this, QStringLiteral("Record to CSV"), QString(),
                                        QStringLiteral("CSV files (*.csv);;All files (*)"));
}

void TLiveDataWindow::Record() {
    if (LivePoller->State() == TLiveState::Idle) return;
    const QString path = AskCsvFileName();
    if (path.isEmpty()) return;
    LivePoller->SetCsv(std::make_unique<TCsvWriter>(QFile::encodeName(path).toStdString(), LivePoller->ColumnNames()));
    Form.Memo1->Append("Live data: recording to " + QFile::encodeName(path).toStdString());
    ShowRows();
}

void TLiveDataWindow::Presented(const TSequenceObject& object) { LivePoller->OnPresented(object); }

void TLiveDataWindow::Tick() {
    LivePoller->Tick();
    ShowRows();
    DrawPlot();
    if (LivePoller->State() == TLiveState::Idle) {
        Timer->stop();
        UpdateButtons();
    }
}

void TLiveDataWindow::UpdateButtons() {
    const bool idle = LivePoller->State() == TLiveState::Idle;
    ButtonStart->setEnabled(idle);
    ButtonStop->setEnabled(!idle);
    ButtonRecord->setEnabled(!idle);
    ListEntries->setEnabled(idle);
    ButtonLoadSelection->setEnabled(idle);
    SpinInterval->setEnabled(idle);
    CheckReconnect->setEnabled(idle);
    ButtonOpenLog->setEnabled(idle);
    ButtonReplay->setEnabled(idle && Offline());
    ComboSpeed->setEnabled(idle && Offline());
    SpinCursor->setEnabled(idle && Offline());
    ScrollTime->setVisible(Offline());
    LabelStatus->setText(QString::fromStdString(LivePoller->StatusText()));
}

void TLiveDataWindow::ShowRows() {
    if (Offline()) return;  // the table shows the log
    const std::vector<TLiveRow>& rows = LivePoller->Rows();
    Table->setRowCount(static_cast<int>(rows.size()));
    bool staleChanged = false;
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        const TLiveRow& row = rows[static_cast<size_t>(r)];
        // An old value says so, and since when: the CSV's time of its last good one.
        const QString value = row.Stale ? QStringLiteral("%1 (stale, %2 s)")
                                              .arg(FromLatin1(row.Text), QString::fromStdString(CsvTime(row.LastTime)))
                                        : FromLatin1(row.Text);
        const QString texts[6] = {FromLatin1(row.Name),
                                  value,
                                  FromLatin1(row.Unit),
                                  NumberText(row.Min),
                                  NumberText(row.Max),
                                  QString::number(row.SamplesPerSecond, 'f', 1)};
        for (int c = 0; c < 6; ++c) {
            QTableWidgetItem* item = Table->item(r, c);
            if (!item) Table->setItem(r, c, item = new QTableWidgetItem);
            if (item->text() != texts[c]) item->setText(texts[c]);
        }
        QTableWidgetItem* item = Table->item(r, 1);
        if (item->font().italic() != row.Stale) {
            staleChanged = true;
            QFont font = item->font();
            font.setItalic(row.Stale);
            item->setFont(font);
            item->setForeground(row.Stale ? QBrush(Qt::gray) : QBrush());
            item->setToolTip(row.Stale ? QStringLiteral("No value since %1 s: the ECU does not answer").arg(QString::fromStdString(CsvTime(row.LastTime)))
                                       : QString());
        }
    }
    // The value column takes the marks' width while they show, and gives it back after.
    if (staleChanged) {
        Table->resizeColumnToContents(1);
        Table->setColumnWidth(1, std::max(Table->columnWidth(1), Table->horizontalHeader()->defaultSectionSize()));
    }
    if (TCsvWriter* csv = LivePoller->CsvWriter())
        LabelRecord->setText(QStringLiteral("%1: %2 lines").arg(QFile::decodeName(csv->Path().c_str())).arg(csv->Lines()));
    LabelStatus->setText(QString::fromStdString(LivePoller->StatusText()));
    ShowNotice();
}

void TLiveDataWindow::ShowNotice() {
    const QString notice = QString::fromStdString(LivePoller->Notice());
    if (LabelNotice->text() != notice) LabelNotice->setText(notice);
    LabelNotice->setVisible(!notice.isEmpty());
}

void TLiveDataWindow::BuildPlot() {
    Chart->removeAllSeries();
    Series.clear();
    Lines.clear();
    for (const TLiveRow& row : LivePoller->Rows()) {
        if (!row.Numeric) {
            Series.push_back(nullptr);  // text rows stay in the table
            continue;
        }
        auto* s = new QLineSeries;
        s->setName(FromLatin1(CsvColumnName(row.Name, row.Unit)));
        Chart->addSeries(s);
        s->attachAxis(AxisX);
        s->attachAxis(AxisY);
        Series.push_back(s);
        Lines.emplace_back(Chart, s);
    }
    AxisX->setRange(0, SpinWindow->value());
    AxisY->setRange(0, 1);
    PlotTrace.Reset(static_cast<size_t>(std::count_if(Series.begin(), Series.end(), [](QLineSeries* s) { return s; })));
    PlotDirty = false;
}

void TLiveDataWindow::AddPoints(double t) {
    const std::vector<std::optional<double>>& numbers = LivePoller->CycleNumbers();
    std::vector<std::optional<double>> values;
    for (size_t i = 0; i < numbers.size() && i < Series.size(); ++i)
        if (Series[i]) values.push_back(numbers[i]);
    AddSample(t, values);
}

void TLiveDataWindow::AddSample(double t, const std::vector<std::optional<double>>& values) {
    PlotTrace.Append(t, values);
    PlotTrace.DropBefore(t - SpinWindow->value());
    PlotDirty = true;
}

void TLiveDataWindow::DrawPlot() {
    if (!PlotDirty || Offline()) return;
    PlotDirty = false;
    const double window = SpinWindow->value();
    const double t = PlotTrace.End();
    const double t0 = std::max(0.0, t - window), t1 = std::max(window, t);
    double lo = INFINITY, hi = -INFINITY;
    // However many samples the window spans, a few points per pixel column are drawn,
    // each slice's lowest and highest among them.
    std::vector<std::vector<std::pair<double, double>>> lists;
    for (size_t k = 0; k < PlotTrace.Series(); ++k) {
        lists.push_back(PlotTrace.Points(k, t0, t1, kLivePlotSlices));
        for (const auto& point : lists.back()) {
            if (std::isnan(point.second)) continue;  // a break
            lo = std::min(lo, point.second);
            hi = std::max(hi, point.second);
        }
    }
    // The axes first: a range set after the points would lay every series out again.
    AxisX->setRange(t0, t1);
    if (std::isfinite(lo) && std::isfinite(hi)) {
        const double pad = hi > lo ? (hi - lo) * 0.05 : std::max(1.0, std::fabs(hi) * 0.05);
        AxisY->setRange(lo - pad, hi + pad);
    }
    for (size_t k = 0; k < Lines.size() && k < lists.size(); ++k) Lines[k].Replace(lists[k], INFINITY, lo, hi);
    ++PlotUpdateCount;
}

void TLiveDataWindow::closeEvent(QCloseEvent* event) {
    // Closing the window ends polling; the CSV keeps what it has.
    StopPolling();
    ReplayTimer->stop();
    event->accept();
}
