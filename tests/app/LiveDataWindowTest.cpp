// The Live Data window against the built-in ECU simulator (port "sim"): entries to choose,
// polling into the table and the plot, recording, stopping and starting again.
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

#include "app/DebugMemo.h"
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

class TestLiveDataWindow : public QObject {
    Q_OBJECT
private slots:
    void init() {
        Folder = std::make_unique<TScratchCurrentFolder>();
        Folder->Write(QStringLiteral("orlavex.def"), ExampleDefinitions());
        Errors = std::make_unique<TErrorBoxRecorder>();
        Form = std::make_unique<TOrlavexForm>();
        Form->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form.get()));
        Form->ComboBoxComPort->setEditText(QStringLiteral("sim"));
    }
    void cleanup() {
        if (Form && Form->GetCommThread()->IsRunning()) Form->StopComm();
        Form.reset();
        Errors.reset();
        Folder.reset();
    }

    void pollsRecordsStopsAndStartsAgain() {
        QTest::mouseClick(Form->ButtonLoadDef, Qt::LeftButton);
        QTest::mouseClick(Form->ButtonOpenCom, Qt::LeftButton);
        QTest::mouseClick(Form->ButtonStartCom, Qt::LeftButton);
        QVERIFY(Form->GetCommThread()->IsRunning());
        QTest::qWait(600);  // the identification after the wake-up

        QTest::mouseClick(Form->ButtonLiveData, Qt::LeftButton);
        TLiveDataWindow* w = Form->LiveData();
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
        // One series per numeric row: engine speed and battery voltage, with their units.
        QCOMPARE(w->ChartView->chart()->series().size(), 2);
        QCOMPARE(w->ChartView->chart()->series()[1]->name(), QStringLiteral("Engine speed [rpm]"));

        // ORLAVEX_LIVE_SHOT=FILE keeps a picture of the window (the README's screenshot).
        if (const QByteArray shot = qgetenv("ORLAVEX_LIVE_SHOT"); !shot.isEmpty()) {
            QTest::qWait(3000);
            w->grab().save(QString::fromLocal8Bit(shot));
        }
        const QString csv = Folder->Path(QStringLiteral("drive.csv"));
        w->CsvFileDialog = [&] { return csv; };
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
        QCOMPARE(lines[0], QByteArray("time_s,Battery voltage [V],Engine speed [rpm],Gear: Gear,Gear: Lamps\r"));
        QVERIFY(w->LabelRecord->text().endsWith(QStringLiteral(": %1 lines").arg(lines.size() - 2)));

        // Start again: polling resumes on the same communication.
        QTest::mouseClick(w->ButtonStart, Qt::LeftButton);
        const int64_t before = w->Poller().Cycles();
        QVERIFY(before == 0);
        QVERIFY(WaitFor([&] { return w->Poller().Cycles() >= 2; }, WorkerTimeoutMs));
        // Stop Comm in the main window ends polling cleanly.
        Form->StopComm();
        QVERIFY(WaitFor([&] { return w->Poller().State() == TLiveState::Idle; }, WorkerTimeoutMs));
        QVERIFY(w->ButtonStart->isEnabled());
        QVERIFY2(Errors->Messages.isEmpty(), qPrintable(Errors->Messages.join('\n')));
    }

private:
    std::unique_ptr<TScratchCurrentFolder> Folder;
    std::unique_ptr<TErrorBoxRecorder> Errors;
    std::unique_ptr<TOrlavexForm> Form;
};

QTEST_MAIN(TestLiveDataWindow)
#include "LiveDataWindowTest.moc"
