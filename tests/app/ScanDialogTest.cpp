// The Scan dialog against a simulator with two ECUs on the line: what answered, Apply into
// the main window's fields, Stop and closing during a scan, a scan without an open port.
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QGuiApplication>
#include <QTimer>
#include <QtTest>

#include "app/DebugMemo.h"
#include "app/OrlavexMain.h"
#include "app/ScanDialog.h"
#include "session/DeviceFactory.h"
#include "WindowTestSupport.h"

namespace {
// Two ECUs: the built-in one (0x10, 4800 baud, five key bytes) and one at 0x11 that
// answers at 9600 baud with two key bytes.
const char* const kTwoEcus =
    "{\"otherEcus\": [{\"name\": \"Gearbox\", \"address\": \"0x11\", \"baudRate\": 9600,"
    " \"keyBytes\": \"01 8A\", \"identification\": [\"ORX GEARBOX 1\"]}]}";
}  // namespace

class TestScanDialog : public QObject, public TSimWindowFixture {
    Q_OBJECT
private slots:
    void init() {
        QVERIFY(OpenSimWindow(ExampleDefinitions(), [this](TOrlavexForm& form) {
            Folder->Write(QStringLiteral("two.json"), kTwoEcus);
            form.GetCommPort()->SetDeviceFactory(PortDeviceFactory(Folder->Path(QStringLiteral("two.json")).toStdString()));
        }));
    }
    void cleanup() { CloseSimWindow(); }

    void findsBothEcusAndAppliesTheChosenOne() {
        QTest::mouseClick(Form->ButtonOpenCom, Qt::LeftButton);
        QTest::mouseClick(Form->ButtonScanEcus, Qt::LeftButton);
        TScanDialog* d = Form->Scan();
        QVERIFY(d != nullptr && d->isVisible());
        QCOMPARE(d->EditAddresses->text(), QStringLiteral("0x10,0x11,0x20,0x21"));
        QCOMPARE(d->EditBaudRates->text(), QStringLiteral("4800,9600,10400"));
        d->EditAddresses->setText(QStringLiteral("0x10, 0x11"));
        d->EditBaudRates->setText(QStringLiteral("4800,9600"));
        const int mark = static_cast<int>(Form->Memo1->Lines().size());
        // The first ECU is listed while the scan goes on, right after its wake-up.
        int listedAfterFirst = -1;
        bool copyWhileScanning = false;
        connect(d->Progress, &QProgressBar::valueChanged, d, [&](int done) {
            if (done != 1) return;
            listedAfterFirst = d->ListFound->count();
            copyWhileScanning = d->IsScanning() && d->ButtonCopy->isEnabled() && !d->ButtonSave->isEnabled();
        });
        QTest::mouseClick(d->ButtonScan, Qt::LeftButton);  // returns when the scan has ended
        QVERIFY(!d->IsScanning());
        QCOMPARE(listedAfterFirst, 1);
        QVERIFY(copyWhileScanning);
        QCOMPARE(d->Progress->maximum(), 4);
        QCOMPARE(d->Progress->value(), 4);
        QCOMPARE(d->ListFound->count(), 2);
        const QStringList lines = LinesFrom(Form->Memo1, mark);
        QVERIFY2(lines.contains(QStringLiteral("Scan: 2 ECUs answered")), qPrintable(lines.join('\n')));
        QVERIFY(lines.contains(QStringLiteral("ECU 0x11 at 9600 baud: sync 55, key bytes 01 8A, ident ORX GEARBOX 1")));
        QVERIFY(Form->GetCommPort()->IsOpen());
        QVERIFY(Errors->Messages.isEmpty());

        // Copy and Save give the result as the command line prints it.
        const QString result = QStringLiteral(
            "ECU 0x10 at 4800 baud: sync 55, key bytes 01 8A 00 00 00, ident ORX0520001\n"
            "  settings: baud rate 4800, ECU 0x10, Max nr KB 5\n"
            "ECU 0x11 at 9600 baud: sync 55, key bytes 01 8A, ident ORX GEARBOX 1\n"
            "  settings: baud rate 9600, ECU 0x11, Max nr KB 2 (with 5 the tester waits out the key-byte time-out "
            "before it answers key byte 2)\n"
            "Scan: 2 ECUs answered\n");
        QTest::mouseClick(d->ButtonCopy, Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), result);
        d->SaveFileDialog = [this] { return Folder->Path(QStringLiteral("scan.txt")); };
        QTest::mouseClick(d->ButtonSave, Qt::LeftButton);
        QFile saved(Folder->Path(QStringLiteral("scan.txt")));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(saved.readAll()), result);

        d->ListFound->setCurrentRow(1);
        QTest::mouseClick(d->ButtonApply, Qt::LeftButton);
        QCOMPARE(Form->BaudRate->currentText(), QStringLiteral("9600"));
        QCOMPARE(MaskedText(Form->MaskEditEcuAddress), QStringLiteral("0x11"));
        QCOMPARE(TimingNumber(MaskedText(Form->MaskEditMaxNrKBs)), 2);

        // The applied settings wake the second ECU.
        QTest::mouseClick(d->ButtonClose, Qt::LeftButton);
        QVERIFY(!d->isVisible());
        const int before = static_cast<int>(Form->Memo1->Lines().size());
        QTest::mouseClick(Form->ButtonStartCom, Qt::LeftButton);
        QVERIFY2(Form->Session()->Running(), qPrintable(LinesFrom(Form->Memo1, before).join('\n')));
        QVERIFY2(LinesFrom(Form->Memo1, before).contains(QStringLiteral("KeyBytes, count : 2")),
                 qPrintable(LinesFrom(Form->Memo1, before).join('\n')));
    }

    void stopAndCloseDuringAScanEndItCleanly() {
        QTest::mouseClick(Form->ButtonOpenCom, Qt::LeftButton);
        QTest::mouseClick(Form->ButtonScanEcus, Qt::LeftButton);
        TScanDialog* d = Form->Scan();
        d->EditAddresses->setText(QStringLiteral("0x30,0x31,0x32,0x33"));
        d->EditBaudRates->setText(QStringLiteral("4800"));
        bool stopEnabled = false, closeIgnored = false;
        QTimer::singleShot(500, d, [&] {
            stopEnabled = d->ButtonStop->isEnabled() && !d->ButtonScan->isEnabled();
            d->close();  // asks the scan to stop; the dialog stays until it has
            closeIgnored = d->isVisible();
        });
        const int mark = static_cast<int>(Form->Memo1->Lines().size());
        QTest::mouseClick(d->ButtonScan, Qt::LeftButton);
        QVERIFY(stopEnabled);
        QVERIFY(closeIgnored);
        QVERIFY(!d->IsScanning());
        QVERIFY(d->Progress->value() < 4);
        const QStringList lines = LinesFrom(Form->Memo1, mark);
        QVERIFY2(lines.contains(QStringLiteral("Scan: stopped")), qPrintable(lines.join('\n')));
        QVERIFY(lines.contains(QStringLiteral("Scan: 0 ECUs answered")));
        QVERIFY(!Form->Session()->Running());
        QVERIFY(d->ButtonScan->isEnabled());
        QVERIFY(!d->ButtonApply->isEnabled());
        d->close();
        QVERIFY(!d->isVisible());
        // The port stays usable: the built-in ECU still wakes, and the buttons say so at once.
        QVERIFY(Form->ButtonStartCom->isEnabled());
        QVERIFY(Form->ButtonScanEcus->isEnabled());
        Form->BaudRate->setEditText(QStringLiteral("4800"));
        QTest::mouseClick(Form->ButtonStartCom, Qt::LeftButton);
        QVERIFY(Form->Session()->Running());
    }

    void refusesWithoutAnOpenPortOrWithBadLists() {
        QVERIFY(!Form->ButtonScanEcus->isEnabled());
        // The dialog's own refusal stays for a press that races the port's closing.
        Form->ButtonScanEcus->setEnabled(true);
        Form->ButtonScanEcus->click();
        TScanDialog* d = Form->Scan();
        const int mark = static_cast<int>(Form->Memo1->Lines().size());
        QTest::mouseClick(d->ButtonScan, Qt::LeftButton);
        QCOMPARE(LinesFrom(Form->Memo1, mark), QStringList{QStringLiteral("Scan: open the COM port first")});
        d->EditAddresses->setText(QStringLiteral("0x10,0x100"));
        QTest::mouseClick(d->ButtonScan, Qt::LeftButton);
        QCOMPARE(Errors->Messages.size(), 1);
        QVERIFY2(Errors->Messages[0].contains(QStringLiteral("0x100 is outside 0 to 255")), qPrintable(Errors->Messages[0]));
        QCOMPARE(d->ListFound->count(), 0);
    }

private:
};

QTEST_MAIN(TestScanDialog)
#include "ScanDialogTest.moc"
