// The Live Data window against the built-in ECU simulator (port "sim"): entries to choose,
// polling into the table and the plot, recording, stopping and starting again.
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHeaderView>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSpinBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

#include "app/DebugMemo.h"
#include "app/LanePlot.h"
#include "app/LiveDataWindow.h"
#include "app/OrlavexMain.h"
#include "WindowTestSupport.h"

namespace {
constexpr int WorkerTimeoutMs = 20000;

bool WaitFor(const std::function<bool()>& pred, int ms) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms) return false;
        QTest::qWait(20);
    }
    return true;
}

QListWidgetItem* ItemNamed(QListWidget* list, const QString& text) {
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->text() == text) return list->item(i);
    return nullptr;
}
}  // namespace

class TestLiveDataWindow : public QObject, public TSimWindowFixture {
    Q_OBJECT
private slots:
    void init() { QVERIFY(OpenSimWindow()); }
    void cleanup() { CloseSimWindow(); }

    void pollsRecordsStopsAndStartsAgain() {
        TLiveDataWindow* w = StartedLiveData();
        QVERIFY(w != nullptr);
        QVERIFY(w->isVisible());
        // Every ADC channel and RAM entry of the file; a list of records cannot be chosen.
        QCOMPARE(w->ListEntries->count(), 6 + 16);
        QListWidgetItem* list = ItemNamed(w->ListEntries, QStringLiteral("RAM: Fault memory"));
        QVERIFY(list != nullptr);
        QVERIFY(!(list->flags() & Qt::ItemIsUserCheckable));
        for (const char* name : {"RAM: Engine speed", "ADC: Battery voltage", "RAM: Gear"}) {
            QListWidgetItem* item = ItemNamed(w->ListEntries, QString::fromLatin1(name));
            QVERIFY2(item != nullptr, name);
            item->setCheckState(Qt::Checked);
        }
        QVERIFY(w->CheckReconnect->isChecked());

        const int mark = static_cast<int>(Form->Memo1->Lines().size());
        QTest::mouseClick(w->ButtonStart, Qt::LeftButton);
        QVERIFY2(Errors->Messages.isEmpty(), qPrintable(Errors->Messages.join('\n')));
        QVERIFY(!w->ButtonStart->isEnabled());
        QVERIFY(WaitFor([&] { return w->Poller().Cycles() >= 3; }, WorkerTimeoutMs));
        QCOMPARE(w->Table->rowCount(), 4);
        // The list's order: ADC channels, then RAM entries.
        QCOMPARE(w->Table->item(1, 0)->text(), QStringLiteral("Engine speed"));
        QCOMPARE(w->Table->item(1, 2)->text(), QStringLiteral("rpm"));
        QVERIFY(!w->Table->item(0, 1)->text().isEmpty());
        QVERIFY(!w->Table->item(0, 3)->text().isEmpty());  // min of a number
        QCOMPARE(w->Table->item(2, 0)->text(), QStringLiteral("Gear: Gear"));
        QVERIFY(w->Table->item(2, 3)->text().isEmpty());    // a list has no min
        // One lane per numeric row, each on its own scale with its unit at its axis.
        QCOMPARE(w->Plot->LaneCount(), 2);
        QCOMPARE(w->Plot->Lane(0).Name, QStringLiteral("Battery voltage"));
        QCOMPARE(w->Plot->Lane(0).Unit, QStringLiteral("V"));
        QCOMPARE(w->Plot->Lane(1).Name, QStringLiteral("Engine speed"));
        QCOMPARE(w->Plot->Lane(1).Unit, QStringLiteral("rpm"));
        QVERIFY(WaitFor([&] { return !w->Plot->Lane(0).Points.empty() && !w->Plot->Lane(1).Points.empty(); }, WorkerTimeoutMs));
        // 13.9 V is no flat line under 2280 rpm: each lane's scale spans its own values.
        for (int k = 0; k < 2; ++k) {
            const TLanePlot::TLane& lane = w->Plot->Lane(k);
            for (const QPointF& p : lane.Points) QVERIFY(p.y() >= lane.Lo && p.y() <= lane.Hi);
            QVERIFY2(lane.Hi - lane.Lo <= std::max(10.0, 4 * std::fabs(lane.Hi)), qPrintable(lane.Name));
        }
        // The battery's lane spans a few volts, whatever the engine speed's lane spans.
        QVERIFY(w->Plot->Lane(0).Hi - w->Plot->Lane(0).Lo <= 5);

        // ORLAVEX_LIVE_SHOT=FILE keeps a picture of the window (the README's screenshot).
        if (const QByteArray shot = qgetenv("ORLAVEX_LIVE_SHOT"); !shot.isEmpty()) {
            QTest::qWait(3000);
            w->grab().save(QString::fromLocal8Bit(shot));
        }
        const QString csv = Folder->Path(QStringLiteral("drive.csv"));
        w->CsvFileDialog = [&](const QString&) { return csv; };
        QTest::mouseClick(w->ButtonRecord, Qt::LeftButton);
        QVERIFY(WaitFor([&] { return w->Poller().CsvWriter() && w->Poller().CsvWriter()->Lines() >= 3; }, WorkerTimeoutMs));
        QTest::mouseClick(w->ButtonStop, Qt::LeftButton);
        QVERIFY(w->ButtonStart->isEnabled());
        const QStringList memo = LinesFrom(Form->Memo1, mark);
        QVERIFY2(memo.size() >= 3 && memo[0].startsWith(QStringLiteral("Live data started: 4 values")), qPrintable(memo.join('\n')));
        QVERIFY(memo[1].startsWith(QStringLiteral("Live data: recording to ")));
        QVERIFY(memo.last().startsWith(QStringLiteral("Live data stopped: ")));
        QCOMPARE(memo.size(), 3);  // nothing else while polling
        const QList<QByteArray> lines = Folder->Read(QStringLiteral("drive.csv")).split('\n');
        QCOMPARE(lines[0], QByteArray("time_s,Battery voltage [V],Engine speed [rpm],Gear: Gear,Gear: Lamps,date_time\r"));
        // Begun while polling: its time counts from the recording's start.
        QVERIFY2(lines[1].split(',')[0].toDouble() < 1.0, lines[1].constData());
        QVERIFY2(w->LabelRecord->text().startsWith(QStringLiteral("drive.csv: %1 lines").arg(lines.size() - 2)),
                 qPrintable(w->LabelRecord->text()));

        // The recorded file opens as a log to look back at, after polling has stopped.
        w->OpenFileDialog = [&] { return csv; };
        QTest::mouseClick(w->ButtonOpenLog, Qt::LeftButton);
        QVERIFY2(Errors->Messages.isEmpty(), qPrintable(Errors->Messages.join('\n')));
        QVERIFY(w->Offline());
        QCOMPARE(w->Table->rowCount(), 4);
        QCOMPARE(w->Table->item(1, 0)->text(), QStringLiteral("Engine speed"));
        QCOMPARE(w->Table->item(1, 2)->text(), QStringLiteral("rpm"));
        QCOMPARE(static_cast<qsizetype>(w->Log()->Times.size()), lines.size() - 2);

        // Start again: polling resumes on the same communication; asked, it goes on in the
        // same file, whose time goes on.
        int asked = 0;
        w->GoOnQuestion = [&](const QString& file, bool same) {
            ++asked;
            [&] { QCOMPARE(file, csv); QVERIFY(same); }();
            return TLiveDataWindow::TGoOn::SameFile;
        };
        QTest::mouseClick(w->ButtonStart, Qt::LeftButton);
        QCOMPARE(asked, 1);
        const int64_t before = w->Poller().Cycles();
        QVERIFY(before == 0);
        QVERIFY(WaitFor([&] { return w->Poller().Cycles() >= 2; }, WorkerTimeoutMs));
        const QList<QByteArray> more = Folder->Read(QStringLiteral("drive.csv")).split('\n');
        QVERIFY(more.size() >= lines.size() + 2);
        QCOMPARE(more[0], lines[0]);
        QVERIFY(more[lines.size() - 1].split(',')[0].toDouble() >= lines[lines.size() - 2].split(',')[0].toDouble());
        // Stop Comm in the main window ends polling cleanly.
        Form->StopComm();
        QVERIFY(WaitFor([&] { return w->Poller().State() == TLiveState::Idle; }, WorkerTimeoutMs));
        QVERIFY(w->ButtonStart->isEnabled());
        QVERIFY2(Errors->Messages.isEmpty(), qPrintable(Errors->Messages.join('\n')));
    }

    // While polling, the plot holds the whole chosen span, however many samples it has,
    // and draws it thinned so that a short spike still shows.
    void plotsTheWholeWindowSpan() {
        TLiveDataWindow* w = StartedLiveData();
        QVERIFY(w != nullptr);
        for (const char* name : {"RAM: Engine speed", "ADC: Battery voltage"}) {
            QListWidgetItem* item = ItemNamed(w->ListEntries, QString::fromLatin1(name));
            QVERIFY2(item != nullptr, name);
            item->setCheckState(Qt::Checked);
        }
        w->SpinWindow->setValue(3600);
        w->SpinInterval->setValue(600000);  // one cycle from the line; the test adds the rest
        QTest::mouseClick(w->ButtonStart, Qt::LeftButton);
        QVERIFY(WaitFor([&] { return w->Poller().Cycles() >= 1; }, WorkerTimeoutMs));
        QCOMPARE(w->Trace().Series(), size_t{2});
        const double first = w->Trace().Start();
        double t = w->Trace().End();
        // 10 a second for 3000 s: far more samples than points drawn, all within the hour.
        const int spike = 12345;
        for (int i = 0; i < 30000; ++i) w->AddSample(t += 0.1, {i == spike ? 500.0 : 12.5, std::nullopt});
        const double spikeAt = w->Trace().End() - (30000 - 1 - spike) * 0.1;
        w->DrawPlot();
        const TLanePlot::TLane& volts = w->Plot->Lane(0);
        QCOMPARE(volts.Name, QStringLiteral("Battery voltage"));
        const int count = static_cast<int>(volts.Points.size());
        QVERIFY2(count <= 2 * (static_cast<int>(TLiveDataWindow::kLivePlotSlices) + 3) + 2, qPrintable(QString::number(count)));
        QCOMPARE(volts.Points[0].x(), first);
        bool spikeShown = false;
        for (const QPointF& p : volts.Points) spikeShown |= p.y() == 500.0 && std::fabs(p.x() - spikeAt) < 1e-6;
        QVERIFY(spikeShown);
        QVERIFY(volts.Hi >= 500.0);
        QCOMPARE(w->Plot->TimeMin(), 0.0);
        QCOMPARE(w->Plot->TimeMax(), 3600.0);
        QTest::mouseClick(w->ButtonStop, Qt::LeftButton);
        QVERIFY2(Errors->Messages.isEmpty(), qPrintable(Errors->Messages.join('\n')));
    }

    // A log looked back at with no port: rows to plot, the cursor, pan, zoom, replay, a bad file.
    void looksBackAtALog() {
        QByteArray text = "time_s,Engine speed [rpm],Battery voltage [V],Gear\r\n";
        for (int i = 0; i <= 240; ++i) {
            const QByteArray t = QByteArray::number(i * 0.5, 'f', 3);
            // Every tenth line the ECU refused the battery channel: an empty field.
            // A float's full value in the file reads as the live table shows it (13.92).
            const QByteArray volts = i % 10 == 3 ? "" : i == 100 ? "13.920001" : "12.5";
            text += t + "," + QByteArray::number(800 + 5 * i) + "," + volts + "," +
                    (i < 100 ? "\"first, gear\"" : "neutral") + "\r\n";
        }
        Folder->Write(QStringLiteral("drive.csv"), text);
        Folder->Write(QStringLiteral("bad.csv"), "when,what\r\n1,2\r\n");
        QTest::mouseClick(Form->ButtonLiveData, Qt::LeftButton);
        TLiveDataWindow* w = Form->LiveData();
        QVERIFY(w != nullptr);
        QVERIFY(!w->ButtonReplay->isEnabled());
        QString path = Folder->Path(QStringLiteral("drive.csv"));
        w->OpenFileDialog = [&] { return path; };
        QTest::mouseClick(w->ButtonOpenLog, Qt::LeftButton);
        QVERIFY2(Errors->Messages.isEmpty(), qPrintable(Errors->Messages.join('\n')));
        QVERIFY(w->Offline());
        QVERIFY(w->ButtonReplay->isEnabled());
        QCOMPARE(w->Table->rowCount(), 3);
        QCOMPARE(w->Table->item(0, 0)->text(), QStringLiteral("Engine speed"));
        QCOMPARE(w->Table->item(0, 3)->text(), QStringLiteral("800"));   // min of the whole log
        QCOMPARE(w->Table->item(0, 4)->text(), QStringLiteral("2000"));  // max
        QCOMPARE(w->Table->item(1, 4)->text(), QStringLiteral("13.92"));
        // Numbers can be plotted (checked: plotted); the text row cannot.
        QVERIFY(w->Table->item(0, 0)->flags() & Qt::ItemIsUserCheckable);
        QVERIFY(!(w->Table->item(2, 0)->flags() & Qt::ItemIsUserCheckable));
        // One lane each, on its own scale, with its unit at its axis.
        QCOMPARE(w->Plot->LaneCount(), 2);
        QCOMPARE(w->Plot->Lane(0).Unit, QStringLiteral("rpm"));
        QCOMPARE(w->Plot->Lane(1).Unit, QStringLiteral("V"));
        QVERIFY(w->Plot->Lane(1).Hi < 100);
        QVERIFY(w->Plot->Lane(0).Lo >= 500);

        // The cursor reads every row at a time: the last line at or before it.
        const struct {
            double t;
            const char *rpm, *volts, *gear;
        } at[] = {{0, "800", "12.5", "first, gear"}, {1.7, "815", "", "first, gear"}, {10.2, "900", "12.5", "first, gear"},
                  {50, "1300", "13.92", "neutral"}, {120, "2000", "12.5", "neutral"}};
        for (const auto& c : at) {
            w->SetCursorTime(c.t);
            QCOMPARE(w->Table->item(0, 1)->text(), QString::fromLatin1(c.rpm));
            QCOMPARE(w->Table->item(1, 1)->text(), QString::fromLatin1(c.volts));
            QCOMPARE(w->Table->item(2, 1)->text(), QString::fromLatin1(c.gear));
        }

        // Zoom to 10 s and pan to 50 s: the axis shows that span, the series only points near it.
        w->SpinWindow->setValue(10);
        w->ScrollTime->setValue(50000);
        QCOMPARE(w->Plot->TimeMin(), 50.0);
        QCOMPARE(w->Plot->TimeMax(), 60.0);
        const std::vector<QPointF>* rpm = &w->Plot->Lane(0).Points;
        QVERIFY(!rpm->empty() && rpm->size() <= 23);
        QVERIFY(rpm->front().x() >= 49.5 && rpm->back().x() <= 60.5);
        // A click in the plot puts the cursor at that time.
        const QPoint pixel(static_cast<int>(std::lround(w->Plot->XOfTime(55))), w->Plot->PlotArea().center().y());
        QTest::mouseClick(w->Plot, Qt::LeftButton, {}, pixel);
        QVERIFY2(std::fabs(w->CursorTime() - 55) < 0.2, qPrintable(QString::number(w->CursorTime())));
        QVERIFY(w->Plot->Cursor() && *w->Plot->Cursor() == w->CursorTime());
        // A drag across the plot zooms to that span; a right click zooms out.
        QTest::mousePress(w->Plot, Qt::LeftButton, {}, QPoint(static_cast<int>(w->Plot->XOfTime(52)), pixel.y()));
        QTest::mouseMove(w->Plot, QPoint(static_cast<int>(w->Plot->XOfTime(54)), pixel.y()));
        QTest::mouseRelease(w->Plot, Qt::LeftButton, {}, QPoint(static_cast<int>(w->Plot->XOfTime(56)), pixel.y()));
        QVERIFY2(std::fabs(w->Plot->TimeMin() - 52) < 0.1 && std::fabs(w->Plot->TimeMax() - 56) < 0.1,
                 qPrintable(QStringLiteral("%1 %2").arg(w->Plot->TimeMin()).arg(w->Plot->TimeMax())));
        QTest::mouseClick(w->Plot, Qt::RightButton, {}, pixel);
        QVERIFY(std::fabs(w->Plot->TimeMax() - w->Plot->TimeMin() - 8) < 0.2);
        w->SpinWindow->setValue(11);
        w->SpinWindow->setValue(10);
        w->ScrollTime->setValue(50000);

        // Unchecking a row takes it out of the plot.
        w->Table->item(1, 0)->setCheckState(Qt::Unchecked);
        QCOMPARE(w->Plot->LaneCount(), 1);

        // Replay at 4x from 10 s: the cursor moves on, the plot shows nothing after it.
        w->ComboSpeed->setCurrentIndex(1);
        w->SetCursorTime(10);
        QTest::mouseClick(w->ButtonReplay, Qt::LeftButton);
        QVERIFY(w->Replaying());
        QTest::qWait(500);
        const double reached = w->CursorTime();
        QVERIFY2(reached > 10.5, qPrintable(QString::number(reached)));
        rpm = &w->Plot->Lane(0).Points;
        QVERIFY(!rpm->empty());
        QVERIFY(rpm->back().x() <= w->CursorTime() + 0.001);
        QTest::mouseClick(w->ButtonReplay, Qt::LeftButton);  // pause
        QVERIFY(!w->Replaying());
        const double paused = w->CursorTime();
        QTest::qWait(100);
        QCOMPARE(w->CursorTime(), paused);

        // A file that is no log says so and leaves the open log as it was.
        path = Folder->Path(QStringLiteral("bad.csv"));
        QTest::mouseClick(w->ButtonOpenLog, Qt::LeftButton);
        QCOMPARE(Errors->Messages.size(), 1);
        QVERIFY2(Errors->Messages[0].contains(QStringLiteral("bad.csv: line 1: no live-data log")), qPrintable(Errors->Messages[0]));
        QCOMPARE(w->Table->rowCount(), 3);
        QVERIFY(w->Offline());
        Errors->Messages.clear();
    }

    // The checked entries, interval and plot window come back with the definition file,
    // also in a new window; a selection file carries them, and says what a file lacks.
    void keepsTheSelection() {
        QTest::mouseClick(Form->ButtonLoadDef, Qt::LeftButton);
        QTest::mouseClick(Form->ButtonLiveData, Qt::LeftButton);
        TLiveDataWindow* w = Form->LiveData();
        QVERIFY(w != nullptr);
        auto checked = [](TLiveDataWindow* win) {
            QStringList names;
            for (int i = 0; i < win->ListEntries->count(); ++i)
                if (win->ListEntries->item(i)->checkState() == Qt::Checked) names << win->ListEntries->item(i)->text();
            return names;
        };
        QVERIFY(checked(w).isEmpty());
        ItemNamed(w->ListEntries, QStringLiteral("RAM: Engine speed"))->setCheckState(Qt::Checked);
        ItemNamed(w->ListEntries, QStringLiteral("ADC: Battery voltage"))->setCheckState(Qt::Checked);
        w->SpinInterval->setValue(150);
        w->SpinWindow->setValue(30);
        const QStringList chosen = checked(w);
        QCOMPARE(chosen.size(), 2);

        // To a file and back, after the choice changed.
        const QString file = Folder->Path(QStringLiteral("mine.sel"));
        w->SelectionFileDialog = [&](bool) { return file; };
        QTest::mouseClick(w->ButtonSaveSelection, Qt::LeftButton);
        ItemNamed(w->ListEntries, QStringLiteral("RAM: Engine speed"))->setCheckState(Qt::Unchecked);
        w->SpinInterval->setValue(0);
        QTest::mouseClick(w->ButtonLoadSelection, Qt::LeftButton);
        QVERIFY2(Errors->Messages.isEmpty(), qPrintable(Errors->Messages.join('\n')));
        QCOMPARE(checked(w), chosen);
        QCOMPARE(w->SpinInterval->value(), 150);

        // The program closed and started again (same folder, same settings): all back.
        Form.reset();
        Form = std::make_unique<TOrlavexForm>();
        Form->show();
        QTest::mouseClick(Form->ButtonLoadDef, Qt::LeftButton);
        QTest::mouseClick(Form->ButtonLiveData, Qt::LeftButton);
        w = Form->LiveData();
        QCOMPARE(checked(w), chosen);
        QCOMPARE(w->SpinInterval->value(), 150);
        QCOMPARE(w->SpinWindow->value(), 30);

        // A shared selection naming an entry this file lacks: the rest is checked, the memo says which.
        Folder->Write(QStringLiteral("other.sel"), "orlavex live-data selection\nwindow_s,90\nram,Gear\nram,Boost\n");
        const QString other = Folder->Path(QStringLiteral("other.sel"));
        w->SelectionFileDialog = [&](bool) { return other; };
        const int mark = static_cast<int>(Form->Memo1->Lines().size());
        QTest::mouseClick(w->ButtonLoadSelection, Qt::LeftButton);
        QCOMPARE(checked(w), QStringList({"RAM: Gear"}));
        QCOMPARE(w->SpinWindow->value(), 90);
        QCOMPARE(LinesFrom(Form->Memo1, mark), QStringList({"Live data: not in the definition file: RAM: Boost"}));
        // A file that is no selection: an error, the choice unchanged.
        w->SelectionFileDialog = [&](bool) { return Folder->Path(QStringLiteral("orlavex.def")); };
        QTest::mouseClick(w->ButtonLoadSelection, Qt::LeftButton);
        QCOMPARE(Errors->Messages.size(), 1);
        QVERIFY2(Errors->Messages[0].contains(QStringLiteral("line 1: no live-data selection")), qPrintable(Errors->Messages[0]));
        QCOMPARE(checked(w), QStringList({"RAM: Gear"}));
        Errors->Messages.clear();
    }

    // The choice is kept for the file loaded, wherever it lies, not for the current folder's.
    void theSelectionBelongsToTheFileLoaded() {
        QDir().mkpath(Folder->Path(QStringLiteral("car2")));
        Folder->Write(QStringLiteral("car2/car2.def"), ExampleDefinitions());
        const std::string car2 = Folder->Path(QStringLiteral("car2/car2.def")).toStdString();
        auto checked = [this] {
            QTest::mouseClick(Form->ButtonLiveData, Qt::LeftButton);
            QStringList names;
            QListWidget* list = Form->LiveData()->ListEntries;
            for (int i = 0; i < list->count(); ++i)
                if (list->item(i)->checkState() == Qt::Checked) names << list->item(i)->text();
            return names;
        };
        Form->LoadDefinitions(car2);
        QVERIFY(checked().isEmpty());
        ItemNamed(Form->LiveData()->ListEntries, QStringLiteral("RAM: Gear"))->setCheckState(Qt::Checked);
        Form.reset();
        Form = std::make_unique<TOrlavexForm>();
        QTest::mouseClick(Form->ButtonLoadDef, Qt::LeftButton);  // the current folder's orlavex.def
        QCOMPARE(checked(), QStringList());
        Form->LoadDefinitions(car2);
        QCOMPARE(checked(), QStringList({"RAM: Gear"}));
        QVERIFY(Errors->Messages.isEmpty());
    }

    // The window fits a 1024 x 600 screen at first show; the table's names are whole however
    // long the status line (a recording in a deep folder) is.
    void fitsASmallScreenWithWholeNames() {
        TLiveDataWindow* w = StartedLiveData();
        QVERIFY(w != nullptr);
        QVERIFY(QTest::qWaitForWindowExposed(w));
        // Room for the frame's title bar under 600.
        QVERIFY2(w->width() <= 1024 && w->height() <= 560, qPrintable(QStringLiteral("%1 x %2").arg(w->width()).arg(w->height())));
        QVERIFY(w->minimumSizeHint().width() <= 1024 && w->minimumSizeHint().height() <= 560);
        // Every value of the example file that fits a table row.
        int chosen = 0;
        for (int i = 0; i < w->ListEntries->count(); ++i) {
            QListWidgetItem* item = w->ListEntries->item(i);
            if (!(item->flags() & Qt::ItemIsUserCheckable)) continue;
            item->setCheckState(Qt::Checked);
            ++chosen;
        }
        QVERIFY(chosen >= 20);
        const QString deep = QStringLiteral("recordings/of/the/workshop/customer-cars/2024/orlavex-petrol/long-drive-at-full-load");
        QDir().mkpath(Folder->Path(deep));
        w->CsvFileDialog = [&](const QString&) { return Folder->Path(deep + QStringLiteral("/a-recording-with-a-long-name.csv")); };
        QTest::mouseClick(w->ButtonRecord, Qt::LeftButton);
        QTest::mouseClick(w->ButtonStart, Qt::LeftButton);
        QVERIFY2(Errors->Messages.isEmpty(), qPrintable(Errors->Messages.join('\n')));
        QVERIFY(WaitFor([&] { return w->Poller().Cycles() >= 2; }, WorkerTimeoutMs));
        QTest::qWait(100);
        QVERIFY(w->LabelStatus->text().contains(QStringLiteral("a-recording-with-a-long-name.csv")));
        QVERIFY(w->Table->rowCount() >= 20);
        // Each name has the width it needs, and the column is in view.
        QVERIFY(w->Table->columnViewportPosition(0) + w->Table->columnWidth(0) <= w->Table->viewport()->width());
        for (int r = 0; r < w->Table->rowCount(); ++r) {
            const QString name = w->Table->item(r, 0)->text();
            QVERIFY2(w->Table->fontMetrics().horizontalAdvance(name) + 6 <= w->Table->columnWidth(0), qPrintable(name));
        }
        QTest::mouseClick(w->ButtonStop, Qt::LeftButton);
    }

    // Start says in the window why it does not start; loading a definition file fills an
    // open list.
    void startSaysWhyAndTheListFollowsTheFile() {
        QTest::mouseClick(Form->ButtonLiveData, Qt::LeftButton);
        TLiveDataWindow* w = Form->LiveData();
        QVERIFY(w != nullptr);
        QCOMPARE(w->ListEntries->count(), 0);
        QTest::mouseClick(w->ButtonStart, Qt::LeftButton);
        QVERIFY(w->LabelMessage->isVisibleTo(w));
        QVERIFY2(w->LabelMessage->text().startsWith(QStringLiteral("No definition file loaded")), qPrintable(w->LabelMessage->text()));
        QVERIFY(w->ButtonStart->isEnabled());

        // Loaded in the main window: the open list shows its entries at once.
        QTest::mouseClick(Form->ButtonLoadDef, Qt::LeftButton);
        QCOMPARE(w->ListEntries->count(), 6 + 16);
        QVERIFY(!w->LabelMessage->isVisibleTo(w));
        QTest::mouseClick(w->ButtonStart, Qt::LeftButton);
        QVERIFY2(w->LabelMessage->text().startsWith(QStringLiteral("Nothing chosen")), qPrintable(w->LabelMessage->text()));
        ItemNamed(w->ListEntries, QStringLiteral("RAM: Gear"))->setCheckState(Qt::Checked);
        QTest::mouseClick(w->ButtonStart, Qt::LeftButton);
        QVERIFY2(w->LabelMessage->text().contains(QStringLiteral("not running")), qPrintable(w->LabelMessage->text()));
        QCOMPARE(w->Poller().State(), TLiveState::Idle);

        // Loaded again while polling: polling ends first (its entries go), the choice stays.
        QTest::mouseClick(Form->ButtonOpenCom, Qt::LeftButton);
        QTest::mouseClick(Form->ButtonStartCom, Qt::LeftButton);
        QVERIFY(Form->Session()->Running());
        QTest::mouseClick(w->ButtonStart, Qt::LeftButton);
        QVERIFY(!w->LabelMessage->isVisibleTo(w));
        QVERIFY(WaitFor([&] { return w->Poller().Cycles() >= 1; }, WorkerTimeoutMs));
        QTest::mouseClick(Form->ButtonLoadDef, Qt::LeftButton);
        QCOMPARE(w->Poller().State(), TLiveState::Idle);
        QCOMPARE(w->ListEntries->count(), 6 + 16);
        QCOMPARE(ItemNamed(w->ListEntries, QStringLiteral("RAM: Gear"))->checkState(), Qt::Checked);
        QTest::mouseClick(w->ButtonStart, Qt::LeftButton);
        QVERIFY(WaitFor([&] { return w->Poller().Cycles() >= 1; }, WorkerTimeoutMs));
        QTest::mouseClick(w->ButtonStop, Qt::LeftButton);
        QVERIFY2(Errors->Messages.isEmpty(), qPrintable(Errors->Messages.join('\n')));
    }

    // Record armed before Start, its name suggested and given ".csv"; Stop then Start asks
    // whether to go on in that file, and a new choice of values cannot.
    void recordsAsTheWorkflowGoes() {
        TLiveDataWindow* w = StartedLiveData();
        QVERIFY(w != nullptr);
        ItemNamed(w->ListEntries, QStringLiteral("ADC: Battery voltage"))->setCheckState(Qt::Checked);
        QVERIFY(w->ButtonRecord->isEnabled());
        QString suggested;
        w->CsvFileDialog = [&](const QString& s) {
            suggested = s;
            return Folder->Path(QStringLiteral("drive1"));  // typed without ".csv"
        };
        QTest::mouseClick(w->ButtonRecord, Qt::LeftButton);
        QVERIFY2(QRegularExpression(QStringLiteral("/\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d_ORX0520001\\.csv$")).match(suggested).hasMatch(),
                 qPrintable(suggested));
        QCOMPARE(w->ArmedFile(), Folder->Path(QStringLiteral("drive1.csv")));
        QVERIFY(w->LabelRecord->text().startsWith(QStringLiteral("armed: drive1.csv")));
        QCOMPARE(w->ButtonRecord->text(), QStringLiteral("End Recording"));
        QTest::mouseClick(w->ButtonStart, Qt::LeftButton);
        QVERIFY(WaitFor([&] { return w->Poller().CsvWriter() && w->Poller().CsvWriter()->Lines() >= 3; }, WorkerTimeoutMs));
        QTest::mouseClick(w->ButtonStop, Qt::LeftButton);
        const int firstRun = static_cast<int>(w->Poller().CsvWriter()->Lines());

        // Asked at Start; going on adds to the file.
        QList<bool> sameColumns;
        TLiveDataWindow::TGoOn answer = TLiveDataWindow::TGoOn::SameFile;
        w->GoOnQuestion = [&](const QString&, bool same) {
            sameColumns << same;
            return answer;
        };
        QTest::mouseClick(w->ButtonStart, Qt::LeftButton);
        QCOMPARE(sameColumns, QList<bool>({true}));
        QVERIFY(WaitFor([&] { return w->Poller().CsvWriter()->Lines() >= firstRun + 3; }, WorkerTimeoutMs));
        QTest::mouseClick(w->ButtonStop, Qt::LeftButton);

        const QList<QByteArray> lines = Folder->Read(QStringLiteral("drive1.csv")).trimmed().split('\n');
        QCOMPARE(lines[0], QByteArray("time_s,Battery voltage [V],date_time\r"));
        QVERIFY(lines.size() >= firstRun + 4);
        double last = -1;
        for (int i = 1; i < lines.size(); ++i) {
            const QList<QByteArray> f = lines[i].trimmed().split(',');
            QCOMPARE(f.size(), 3);
            QVERIFY2(f[0].toDouble() >= last, lines[i].constData());
            last = f[0].toDouble();
            // 0.08 x the channel's high byte: two decimals, never float noise.
            QVERIFY2(QRegularExpression(QStringLiteral("^\\d+(\\.\\d{1,2})?$")).match(QString::fromLatin1(f[1])).hasMatch(),
                     lines[i].constData());
            QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}$")).match(QString::fromLatin1(f[2])).hasMatch(),
                     lines[i].constData());
        }

        // Other values chosen: the question says it cannot go on; Cancel does not start.
        ItemNamed(w->ListEntries, QStringLiteral("RAM: Engine speed"))->setCheckState(Qt::Checked);
        answer = TLiveDataWindow::TGoOn::Cancel;
        QTest::mouseClick(w->ButtonStart, Qt::LeftButton);
        QCOMPARE(sameColumns, QList<bool>({true, false}));
        QCOMPARE(w->Poller().State(), TLiveState::Idle);
        // A new file: a name that exists is kept unless the user says to replace it.
        Folder->Write(QStringLiteral("drive2.csv"), "keep me");
        w->CsvFileDialog = [&](const QString&) { return Folder->Path(QStringLiteral("drive2")); };
        w->ReplaceQuestion = [](const QString&) { return false; };
        answer = TLiveDataWindow::TGoOn::NewFile;
        QTest::mouseClick(w->ButtonStart, Qt::LeftButton);
        QCOMPARE(w->Poller().State(), TLiveState::Idle);
        QCOMPARE(Folder->Read(QStringLiteral("drive2.csv")), QByteArray("keep me"));
        w->CsvFileDialog = [&](const QString&) { return Folder->Path(QStringLiteral("drive3.CSV")); };
        QTest::mouseClick(w->ButtonStart, Qt::LeftButton);
        QVERIFY(WaitFor([&] { return w->Poller().CsvWriter() && w->Poller().CsvWriter()->Lines() >= 1; }, WorkerTimeoutMs));
        QCOMPARE(QString::fromStdString(w->Poller().CsvWriter()->Path()), Folder->Path(QStringLiteral("drive3.CSV")));
        // End Recording while polling: polling goes on, the file is closed.
        QTest::mouseClick(w->ButtonRecord, Qt::LeftButton);
        QVERIFY(w->Poller().CsvWriter() == nullptr);
        QCOMPARE(w->Poller().State(), TLiveState::Polling);
        QTest::mouseClick(w->ButtonStop, Qt::LeftButton);
        QVERIFY2(Errors->Messages.isEmpty(), qPrintable(Errors->Messages.join('\n')));
    }

private:
    // The example file loaded, the communication started (its identification read), Live
    // Data open; null when the communication did not start.
    TLiveDataWindow* StartedLiveData() {
        QTest::mouseClick(Form->ButtonLoadDef, Qt::LeftButton);
        QTest::mouseClick(Form->ButtonOpenCom, Qt::LeftButton);
        QTest::mouseClick(Form->ButtonStartCom, Qt::LeftButton);
        if (!Form->Session()->Running()) return nullptr;
        QTest::qWait(600);  // the identification after the wake-up
        QTest::mouseClick(Form->ButtonLiveData, Qt::LeftButton);
        return Form->LiveData();
    }
};

QTEST_MAIN(TestLiveDataWindow)
#include "LiveDataWindowTest.moc"
