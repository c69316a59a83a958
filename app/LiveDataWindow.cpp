#include "app/LiveDataWindow.h"

#include <algorithm>
#include <cmath>

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "app/DebugMemo.h"
#include "app/ErrorBox.h"
#include "app/LanePlot.h"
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
    // Long texts (a file's path, the status) must not widen the left column and so squeeze
    // the table's names: they take the width they get.
    LabelRecord->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    LabelStatus = new QLabel(QStringLiteral("stopped"), this);
    LabelStatus->setObjectName(QStringLiteral("LabelStatus"));
    LabelStatus->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    LabelMessage = new QLabel(this);
    LabelMessage->setObjectName(QStringLiteral("LabelMessage"));
    LabelMessage->setWordWrap(true);
    LabelMessage->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    LabelMessage->setStyleSheet(QStringLiteral("color: #b00000"));
    LabelMessage->hide();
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
    // Names and figures take the width they need; the value (a list's text may be long)
    // takes the rest.
    Table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    Table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    Table->setTextElideMode(Qt::ElideNone);
    Table->verticalHeader()->hide();
    Table->verticalHeader()->setDefaultSectionSize(Table->fontMetrics().height() + 6);
    Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Plot = new TLanePlot(this);
    Plot->setMinimumHeight(160);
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
    left->addWidget(LabelMessage);
    left->addLayout(buttons);
    left->addWidget(LabelRecord);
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
    right->addWidget(Plot, 2);
    right->addWidget(ScrollTime);
    auto* columns = new QHBoxLayout;
    columns->addLayout(left, 1);
    columns->addLayout(right, 3);
    // The status line under both columns.
    auto* whole = new QVBoxLayout(this);
    whole->addLayout(columns, 1);
    whole->addWidget(LabelStatus);
    // Fits a 1024 x 600 screen with the window's frame.
    resize(1000, 540);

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
    // A drag across the plot zooms to that span, a right click zooms out, a click sets the
    // cursor: the log's points follow the view.
    Plot->OnZoom = [this](double lo, double hi) {
        if (!Offline() || hi <= lo) return;
        ViewStart = lo;
        ViewWidth = hi - lo;
        ShowLog();
    };
    Plot->OnZoomOut = [this] {
        if (!Offline()) return;
        const double middle = ViewStart + ViewWidth / 2;
        ViewWidth *= 2;
        PanTo(middle - ViewWidth / 2);
    };
    Plot->OnClick = [this](double t) {
        if (Offline()) SetCursorTime(t);
    };
    connect(Table, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (!Showing && Offline() && item->column() == 0) BuildLogPlot();
    });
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
    // By the item's text: a file loaded again has new entries, and the old ones are gone.
    QStringList checked;
    for (int i = 0; i < ListEntries->count(); ++i)
        if (ListEntries->item(i)->checkState() == Qt::Checked) checked << ListEntries->item(i)->text();
    ListEntries->clear();
    LivePoller->SetEntries({});  // the rows may point at entries of a file loaded before
    auto add = [&](TDataDescription* d, const QString& kind) {
        if (d == nullptr) return;
        auto* item = new QListWidgetItem(kind + QStringLiteral(": ") + FromLatin1(d->EntryHeading()), ListEntries);
        item->setData(Qt::UserRole, QVariant::fromValue(static_cast<void*>(d)));
        item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        if (d->RecordLength() > 0) {
            item->setFlags(Qt::NoItemFlags);  // a list of records has no fixed columns
            item->setToolTip(QStringLiteral("a list of records: not for live data"));
        }
        item->setCheckState(checked.contains(item->text()) && (item->flags() & Qt::ItemIsUserCheckable) ? Qt::Checked
                                                                                                        : Qt::Unchecked);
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
    if (ListEntries->count() > 0 && LabelMessage->text().startsWith(QStringLiteral("No definition file"))) SayWhy(QString());
}

void TLiveDataWindow::SayWhy(const QString& message) {
    LabelMessage->setText(message);
    LabelMessage->setVisible(!message.isEmpty());
}

void TLiveDataWindow::StartPolling() {
    LeaveLog();
    if (LivePoller->State() != TLiveState::Idle) return;
    std::vector<TDataDescription*> entries;
    for (int i = 0; i < ListEntries->count(); ++i) {
        QListWidgetItem* item = ListEntries->item(i);
        if (item->checkState() == Qt::Checked)
            entries.push_back(static_cast<TDataDescription*>(item->data(Qt::UserRole).value<void*>()));
    }
    if (ListEntries->count() == 0) {
        SayWhy(QStringLiteral("No definition file loaded: load one in the main window (Load Def); its ADC channels "
                              "and RAM entries then appear here to choose from."));
        return;
    }
    if (entries.empty()) {
        SayWhy(QStringLiteral("Nothing chosen: check the values to read in the list above."));
        return;
    }
    if (!Form.Session()->Running()) {
        SayWhy(QStringLiteral("The communication is not running: press Start in the main window first."));
        return;
    }
    SayWhy(QString());
    LivePoller->SetEntries(entries);
    SaveSettings();
    LivePoller->SetInterval(SpinInterval->value());
    LivePoller->SetReconnect(CheckReconnect->isChecked(), [this] {
        Form.StartComm();
        return Form.Session()->Running();
    });
    if (!PrepareRecording()) {
        UpdateButtons();
        return;
    }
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
    // Recording can be armed before Start, and ended while polling goes on.
    const bool recording = (!idle && LivePoller->CsvWriter() != nullptr) || (idle && !ArmedPath.isEmpty());
    ButtonRecord->setText(recording ? QStringLiteral("End Recording") : QStringLiteral("Record..."));
    ButtonRecord->setEnabled(true);
    ListEntries->setEnabled(idle);
    ButtonLoadSelection->setEnabled(idle);
    SpinInterval->setEnabled(idle);
    CheckReconnect->setEnabled(idle);
    ButtonOpenLog->setEnabled(idle);
    ButtonReplay->setEnabled(idle && Offline());
    ComboSpeed->setEnabled(idle && Offline());
    SpinCursor->setEnabled(idle && Offline());
    ScrollTime->setVisible(Offline());
    ShowRecording();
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
    ShowRecording();
    LabelStatus->setText(QString::fromStdString(LivePoller->StatusText()));
    ShowNotice();
}

void TLiveDataWindow::ShowNotice() {
    const QString notice = QString::fromStdString(LivePoller->Notice());
    if (LabelNotice->text() != notice) LabelNotice->setText(notice);
    LabelNotice->setVisible(!notice.isEmpty());
}

void TLiveDataWindow::BuildPlot() {
    RowLane.clear();
    std::vector<std::pair<QString, QString>> lanes;
    for (const TLiveRow& row : LivePoller->Rows()) {
        // Text rows stay in the table.
        RowLane.push_back(row.Numeric ? static_cast<int>(lanes.size()) : -1);
        if (row.Numeric) lanes.emplace_back(FromLatin1(row.Name), FromLatin1(row.Unit));
    }
    Plot->SetLanes(lanes);
    Plot->SetCursor(std::nullopt);
    Plot->SetZoomable(false);
    Plot->SetTimeRange(0, SpinWindow->value());
    PlotTrace.Reset(lanes.size());
    PlotDirty = false;
}

void TLiveDataWindow::AddPoints(double t) {
    const std::vector<std::optional<double>>& numbers = LivePoller->CycleNumbers();
    std::vector<std::optional<double>> values;
    for (size_t i = 0; i < numbers.size() && i < RowLane.size(); ++i)
        if (RowLane[i] >= 0) values.push_back(numbers[i]);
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
    Plot->SetTimeRange(t0, t1);
    // However many samples the window spans, a few points per pixel column are drawn,
    // each slice's lowest and highest among them; each lane on its own scale.
    for (size_t k = 0; k < PlotTrace.Series(); ++k) {
        const auto points = PlotTrace.Points(k, t0, t1, kLivePlotSlices);
        std::vector<QPointF> list;
        list.reserve(points.size());
        for (const auto& [x, y] : points) list.emplace_back(x, y);
        Plot->SetPoints(static_cast<int>(k), std::move(list));
    }
    ++PlotUpdateCount;
}

void TLiveDataWindow::closeEvent(QCloseEvent* event) {
    // Closing the window ends polling; the CSV keeps what it has.
    StopPolling();
    ReplayTimer->stop();
    event->accept();
}
