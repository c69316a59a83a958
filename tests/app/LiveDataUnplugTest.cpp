// The Live Data window when the adapter is pulled out while polling (the simulator on a
// pseudo-terminal ends; a link stands for its /dev/serial/by-id name) and plugged in again:
// no box ever comes up, the window says what it waits for, Stop and closing work at every
// moment, and closing the main window closes every window of the program.
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>

#include "app/DebugMemo.h"
#include "app/LiveDataWindow.h"
#include "app/OrlavexMain.h"
#include "report/SessionReport.h"
#include "sim/PtyEcu.h"
#include "WindowTestSupport.h"

namespace {
constexpr int WorkerTimeoutMs = 20000;

int VisibleTopLevels() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) n += w->isVisible();
    return n;
}
}  // namespace

class TestLiveDataUnplug : public QObject {
    Q_OBJECT
private slots:
    void init() {
        Folder = std::make_unique<TScratchCurrentFolder>();
        Folder->Write(QStringLiteral("orlavex.def"), ExampleDefinitions());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, Folder->Path(QStringLiteral("config")));
        // No error-box hook: a real box is what this program watches for.
        Boxes = 0;
        BoxWatch = std::make_unique<QTimer>();
        connect(BoxWatch.get(), &QTimer::timeout, this, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (!box || !box->isVisible()) continue;
                ++Boxes;
                BoxTexts << box->text();
                box->done(0);  // or the test itself would wait in it
            }
        });
        BoxWatch->start(10);
        Name = Folder->Path(QStringLiteral("adapter"));
        Plug();
        Form = std::make_unique<TOrlavexForm>();
        Form->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form.get()));
        Form->ComboBoxComPort->setEditText(Name);
        QTest::mouseClick(Form->ButtonLoadDef, Qt::LeftButton);
        QTest::mouseClick(Form->ButtonOpenCom, Qt::LeftButton);
        QTest::mouseClick(Form->ButtonStartCom, Qt::LeftButton);
        QVERIFY2(Form->Session()->Running(), qPrintable(Form->Memo1->Lines().join('\n')));
        QTest::mouseClick(Form->ButtonLiveData, Qt::LeftButton);
        Live = Form->LiveData();
        QVERIFY(Live != nullptr);
        for (int i = 0; i < Live->ListEntries->count(); ++i)
            if (Live->ListEntries->item(i)->text() == QStringLiteral("ADC: Battery voltage"))
                Live->ListEntries->item(i)->setCheckState(Qt::Checked);
        QVERIFY(Live->CheckReconnect->isChecked());
        Live->CsvFileDialog = [this](const QString&) { return Folder->Path(QStringLiteral("drive.csv")); };
        QTest::mouseClick(Live->ButtonStart, Qt::LeftButton);
        QTest::mouseClick(Live->ButtonRecord, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(Live->Poller().Cycles() >= 3, WorkerTimeoutMs);
    }
    void cleanup() {
        if (Form && Form->Session()->Running()) Form->StopComm();
        Form.reset();
        BoxWatch.reset();
        Ecu.reset();
        Folder.reset();
    }

    // Pulled out: no box, however long it takes; the window says what it waits for and
    // greys the old value; plugged in again: polling goes on in the same file.
    void unpluggedIsWaitedForWithoutABox() {
        const int windows = VisibleTopLevels();
        Pull();
        QTRY_VERIFY_WITH_TIMEOUT(Live->Poller().State() != TLiveState::Polling, WorkerTimeoutMs);
        QTest::qWait(4000);  // longer than a reconnect's delay
        QVERIFY2(Boxes == 0, qPrintable(QString::number(Boxes) + " boxes: " + BoxTexts.join('\n')));
        QCOMPARE(VisibleTopLevels(), windows);
        QVERIFY2(Live->Poller().State() == TLiveState::WaitingForPort, qPrintable(Form->Memo1->Lines().join('\n')));
        QVERIFY(!Form->GetCommPort()->IsOpen());  // the dead device let go
        QVERIFY(Live->LabelNotice->isVisible());
        QVERIFY2(Live->LabelNotice->text().contains(Name + QStringLiteral(" is gone")), qPrintable(Live->LabelNotice->text()));
        QVERIFY2(Live->Table->item(0, 1)->text().contains(QStringLiteral("stale")), qPrintable(Live->Table->item(0, 1)->text()));
        QVERIFY(Live->Table->item(0, 1)->font().italic());
        // A report made now says the values are from before the adapter went.
        const QString note = QString::fromLatin1(Form->ReportFacts().ValuesNote.c_str());
        QVERIFY2(note.contains(QStringLiteral("waiting for the adapter")), qPrintable(note));

        const int64_t before = Live->Poller().Cycles();
        Plug();
        QTRY_VERIFY2_WITH_TIMEOUT(Live->Poller().State() == TLiveState::Polling && Live->Poller().Cycles() >= before + 3,
                                  qPrintable(Form->Memo1->Lines().join('\n')), 30000);
        QVERIFY(!Live->LabelNotice->isVisible());
        QVERIFY(!Live->Table->item(0, 1)->text().contains(QStringLiteral("stale")));
        QVERIFY(Live->Poller().CsvWriter() != nullptr);
        QCOMPARE(Live->Poller().CsvWriter()->Lines(), Live->Poller().Cycles() + 1);  // and the outage line
        QCOMPARE(Boxes, 0);
    }

    // While the device is gone, Stop and closing the window act at once.
    void stopAndCloseActWhileTheDeviceIsGone() {
        Pull();
        QTRY_VERIFY_WITH_TIMEOUT(Live->Poller().State() != TLiveState::Polling, WorkerTimeoutMs);
        QTest::qWait(3500);  // past the first reconnect attempt
        QVERIFY(Live->ButtonStop->isEnabled());
        QTest::mouseClick(Live->ButtonStop, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(Live->Poller().State() == TLiveState::Idle, 1000);
        QVERIFY(!Form->GetCommPort()->IsOpen());

        QVERIFY(Live->close());
        QTRY_VERIFY_WITH_TIMEOUT(!Live->isVisible(), 1000);
        QCOMPARE(Boxes, 0);
    }

    // Closing the main window while the Live Data window polls closes that one too: the
    // program ends when its window does.
    void closingTheMainWindowClosesTheOthers() {
        QVERIFY(Live->isVisible());
        QVERIFY(Form->close());
        QTRY_VERIFY_WITH_TIMEOUT(VisibleTopLevels() == 0, 1000);
        QCOMPARE(Live->Poller().State(), TLiveState::Idle);
    }

private:
    // The adapter pulled out: udev takes its stable name away with it (a name left behind
    // could lead to another program's pseudo-terminal that took the number).
    void Pull() {
        Ecu.reset();
        ::unlink(QFile::encodeName(Name).constData());
    }
    // The adapter plugged in: a new pseudo-terminal, the stable name pointing at it.
    void Plug() {
        Ecu = std::make_unique<TPtyEcu>();
        const std::string slave = Ecu->Start();
        const QByteArray name = QFile::encodeName(Name);
        ::unlink(name.constData());
        QCOMPARE(::symlink(slave.c_str(), name.constData()), 0);
    }

    std::unique_ptr<TScratchCurrentFolder> Folder;
    std::unique_ptr<QTimer> BoxWatch;
    int Boxes = 0;
    QStringList BoxTexts;
    QString Name;
    std::unique_ptr<TPtyEcu> Ecu;
    std::unique_ptr<TOrlavexForm> Form;
    TLiveDataWindow* Live = nullptr;
};

QTEST_MAIN(TestLiveDataUnplug)
#include "LiveDataUnplugTest.moc"
