// Whole sessions of the window against the built-in ECU simulator (port "sim").
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "app/OrlavexMain.h"
#include "app/ValueGrid.h"
#include "protocol/Kwp71Protocol.h"
#include "sim/SimDevice.h"
#include "WindowTestSupport.h"

namespace {
constexpr int WorkerTimeoutMs = 20000;  // generous: a wake-up alone takes about 2 s

int LineCount(const TOrlavexForm& form) { return static_cast<int>(form.Memo1->Lines().size()); }

bool IsHexByte(const QString& s) {
    static const QRegularExpression re(QStringLiteral("^[0-9A-F]{2}$"));
    return re.match(s).hasMatch();
}
}  // namespace

class TestWindowSession : public QObject {
    Q_OBJECT
private slots:
    void init() {
        Folder = std::make_unique<TScratchFolder>();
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

    // Open, start, every visible service, stop and close, with what the memo and grids show.
    void fullSession() {
        QTest::mouseClick(Form->ButtonLoadDef, Qt::LeftButton);
        QVERIFY(Form->ComboBox_ADC_71->count() > 0);
        QVERIFY(Form->ComboBox_RAM_71->count() > 0);

        int mark = LineCount(*Form);
        QTest::mouseClick(Form->ButtonOpenCom, Qt::LeftButton);
        QCOMPARE(LinesFrom(Form->Memo1, mark), QStringList({"COM Port opened"}));

        mark = LineCount(*Form);
        QTest::mouseClick(Form->ButtonStartCom, Qt::LeftButton);
        QVERIFY2(Errors->Messages.isEmpty(), qPrintable(Errors->Messages.join('\n')));
        QVERIFY(Form->GetCommThread()->IsRunning());
        QVERIFY(Form->GetProtocol() != nullptr);
        QVERIFY(Form->ButtonStartCom->isEnabled());
        {
            const QStringList lines = LinesFrom(Form->Memo1, mark);
            const qsizetype init = lines.indexOf(QStringLiteral("Init started"));
            const qsizetype ready = lines.indexOf(QStringLiteral("Init Ready"));
            const qsizetype keys = lines.indexOf(QStringLiteral("KeyBytes, count : 5"));
            QVERIFY2(init >= 0 && ready > init && keys > ready, qPrintable(lines.join('\n')));
            for (qsizetype i = keys + 1; i <= keys + 5; ++i) QVERIFY2(IsHexByte(lines.value(i)), qPrintable(lines.value(i)));
        }
        // The identification the ECU sends after waking arrives by itself.
        QTRY_VERIFY_WITH_TIMEOUT(Form->Memo1->Lines().mid(mark).contains(QStringLiteral("ID after 5baud init: ")),
                                 WorkerTimeoutMs);

        // Refusals while the communication runs.
        TKwp71Protocol* protocol = Form->GetProtocol();
        mark = LineCount(*Form);
        Form->Guarded([&] { Form->StartComm(); });
        QTest::mouseClick(Form->ButtonCloseCom, Qt::LeftButton);
        QCOMPARE(LinesFrom(Form->Memo1, mark).filter(QRegularExpression(QStringLiteral("^(Comm|Thread)"))),
                 QStringList({"Communication already running / starting", "Thread still running"}));
        QCOMPARE(Form->GetProtocol(), protocol);
        QVERIFY(Form->GetCommPort()->IsOpen());

        struct Service {
            QPushButton* button;
            QString requestLine;
            QString responseStart;  // the first response line begins with this
        };
        const auto* adc = static_cast<TDataDescription*>(Form->ComboBox_ADC_71->currentData().value<void*>());
        const auto* ram = static_cast<TDataDescription*>(Form->ComboBox_RAM_71->currentData().value<void*>());
        QVERIFY(adc && ram);
        const Service services[] = {
            {Form->ButtonIdentification, "Read identification :", "ID : "},
            {Form->ButtonReadFaultcodes, "Read diagnostic faultcodes :", "Bytes received:"},
            {Form->ButtonClearFaultcodes, "Clear diagnostic faultcodes :", "OK"},
            {Form->ButtonReadADC71, "Read ADC channel 0x" + QString::fromStdString(HexText(adc->EntryId())) + " :", "Value : 0x"},
            {Form->ButtonReadRAM71,
             QStringLiteral("Read RAM : %1 %2 %3 ")
                 .arg(QString::fromStdString(HexText(ram->TotalBytes())), QString::fromStdString(HexText(ram->EntryId() >> 8)),
                      QString::fromStdString(HexText(ram->EntryId() & 0xFF))),
             "RAM : "},
        };
        for (const Service& s : services) {
            mark = LineCount(*Form);
            QTest::mouseClick(s.button, Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(LinesFrom(Form->Memo1, mark).contains(s.requestLine), WorkerTimeoutMs);
            QTRY_VERIFY_WITH_TIMEOUT(
                [&] {
                    const QStringList lines = LinesFrom(Form->Memo1, mark);
                    const qsizetype at = lines.indexOf(s.requestLine);
                    return at >= 1 && lines.at(at - 1).isEmpty() && lines.value(at + 1).startsWith(s.responseStart);
                }(),
                WorkerTimeoutMs);
            QVERIFY2(Errors->Messages.isEmpty(), qPrintable(Errors->Messages.join('\n')));
        }
        // Both grids hold the decoded rows of their descriptions.
        QTRY_COMPARE(Form->StringGrid_ADC_71->CellText(0, 0), QString::fromLatin1(adc->RowNames().at(0).c_str()));
        QVERIFY(!Form->StringGrid_ADC_71->CellText(0, 1).isEmpty());
        QCOMPARE(Form->StringGrid_ADC_71->columnWidth(1), 240);
        QCOMPARE(Form->StringGrid_RAM_71->CellText(0, 0), QString::fromLatin1(ram->RowNames().at(0).c_str()));
        QCOMPARE(Form->StringGrid_RAM_71->CellText(0, 2), QString::fromLatin1(ram->RowUnits().at(0).c_str()));
        QVERIFY(!Form->StringGrid_RAM_71->CellText(0, 1).isEmpty());

        // For the documentation: the window as it stands now, when asked for.
        const QString shot = qEnvironmentVariable("ORLAVEX_SCREENSHOT");
        if (!shot.isEmpty()) {
            QTest::qWait(300);
            QVERIFY(Form->grab().save(shot));
        }

        // Stop: the end of communication is shown and the protocol released.
        mark = LineCount(*Form);
        QTest::mouseClick(Form->ButtonStopCom, Qt::LeftButton);
        QVERIFY(!Form->GetCommThread()->IsRunning());
        QVERIFY(Form->GetProtocol() == nullptr);
        {
            const QStringList lines = LinesFrom(Form->Memo1, mark);
            const qsizetype stop = lines.indexOf(QStringLiteral("Stop connection to ECU :"));
            QVERIFY2(stop >= 1, qPrintable(lines.join('\n')));
            QVERIFY(lines.at(stop - 1).isEmpty());
            QCOMPARE(lines.value(stop + 1), QStringLiteral("OK, no response received"));
        }
        mark = LineCount(*Form);
        QTest::mouseClick(Form->ButtonIdentification, Qt::LeftButton);
        QCOMPARE(LinesFrom(Form->Memo1, mark), QStringList({"Communication not running"}));

        mark = LineCount(*Form);
        QTest::mouseClick(Form->ButtonCloseCom, Qt::LeftButton);
        QCOMPARE(LinesFrom(Form->Memo1, mark), QStringList({"COM not connected anymore", "COM Port closed"}));
        QVERIFY(Form->ButtonOpenCom->isEnabled());
        QVERIFY(!Form->ButtonCloseCom->isEnabled());
        QVERIFY(QFile::exists(Folder->Path(QStringLiteral("Iso9141.log"))));
        QVERIFY(Errors->Messages.isEmpty());
    }

    // The ADC grid shows only answers of the value title: a refusal shows "no valid answer",
    // and a block with a wrong end fails the session without its value reaching the grid,
    // nor does the last good value stay there.
    void wrongReadingsNeverReachTheGrids() {
        Folder->Write(QStringLiteral("orlavex.def"),
                      ExampleDefinitions() + "\nadc9,8,9,\"Missing channel\",1,\n"
                                             "Voltage,7,0x01,0x90,0x06,0xA0,0x08,0xA0,0x0E;\n");
        QTest::mouseClick(Form->ButtonLoadDef, Qt::LeftButton);
        const int good = Form->ComboBox_ADC_71->findText(QStringLiteral("Battery voltage"));
        const int missing = Form->ComboBox_ADC_71->findText(QStringLiteral("Missing channel"));
        QVERIFY(good >= 0 && missing >= 0);
        QTest::mouseClick(Form->ButtonOpenCom, Qt::LeftButton);
        QTest::mouseClick(Form->ButtonStartCom, Qt::LeftButton);
        QVERIFY(Form->GetCommThread()->IsRunning());
        auto* sim = dynamic_cast<TSimDevice*>(Form->GetCommPort()->Handle());
        QVERIFY(sim);
        const QString noValue = QStringLiteral("no valid answer");
        auto read = [&](int entry, const QString& requestLine, const QString& response) {
            Form->ComboBox_ADC_71->setCurrentIndex(entry);
            const int mark = LineCount(*Form);
            QTest::mouseClick(Form->ButtonReadADC71, Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(
                [&] {
                    const QStringList lines = LinesFrom(Form->Memo1, mark);
                    const qsizetype at = lines.indexOf(requestLine);
                    return at >= 0 && lines.value(at + 1).startsWith(response);
                }(),
                WorkerTimeoutMs);
        };
        read(good, QStringLiteral("Read ADC channel 0x00 :"), QStringLiteral("Value : 0x"));
        const QString value = Form->StringGrid_ADC_71->CellText(0, 1);
        QVERIFY(!value.isEmpty() && value != noValue);
        QVERIFY(!Form->StringGrid_ADC_71->CellText(0, 2).isEmpty());  // the unit

        read(missing, QStringLiteral("Read ADC channel 0x09 :"), QStringLiteral("ERROR"));
        QCOMPARE(Form->StringGrid_ADC_71->CellText(0, 0), QStringLiteral("Voltage"));
        QCOMPARE(Form->StringGrid_ADC_71->CellText(0, 1), noValue);
        QCOMPARE(Form->StringGrid_ADC_71->CellText(0, 2), QString());
        QVERIFY(Form->GetCommThread()->IsRunning());  // a refusal is an answer

        read(good, QStringLiteral("Read ADC channel 0x00 :"), QStringLiteral("Value : 0x"));
        QVERIFY(Form->StringGrid_ADC_71->CellText(0, 1) != noValue);
        TEcuFaults faults;
        faults.CorruptTitle = 0xFB;
        sim->SetFaults(faults);
        const int mark = LineCount(*Form);
        read(good, QStringLiteral("Read ADC channel 0x00 :"), QStringLiteral("no data received"));
        QTRY_VERIFY_WITH_TIMEOUT(LinesFrom(Form->Memo1, mark).contains(QStringLiteral("Error in Communication")),
                                 WorkerTimeoutMs);
        const QStringList lines = LinesFrom(Form->Memo1, mark);
        QVERIFY2(lines.contains(QStringLiteral("error block end 30 instead of 03")), qPrintable(lines.join('\n')));
        QVERIFY(lines.filter(QStringLiteral("Value : ")).isEmpty());
        QCOMPARE(Form->StringGrid_ADC_71->CellText(0, 1), noValue);
        QVERIFY(!Form->GetCommThread()->IsRunning());
        QVERIFY2(Errors->Messages.isEmpty(), qPrintable(Errors->Messages.join('\n')));
    }

    // An end block the ECU does not take is reported as a failure, not as "OK".
    void endOfCommunicationNotTaken() {
        QTest::mouseClick(Form->ButtonOpenCom, Qt::LeftButton);
        QTest::mouseClick(Form->ButtonStartCom, Qt::LeftButton);
        QVERIFY(Form->GetCommThread()->IsRunning());
        QTRY_VERIFY_WITH_TIMEOUT(Form->Memo1->Lines().contains(QStringLiteral("ID after 5baud init: ")),
                                 WorkerTimeoutMs);
        auto* sim = dynamic_cast<TSimDevice*>(Form->GetCommPort()->Handle());
        QVERIFY(sim);
        TEcuFaults faults;
        faults.RefuseEnd = true;
        sim->SetFaults(faults);
        const int mark = LineCount(*Form);
        QTest::mouseClick(Form->ButtonStopCom, Qt::LeftButton);
        QVERIFY(!Form->GetCommThread()->IsRunning());
        const QStringList lines = LinesFrom(Form->Memo1, mark);
        const qsizetype stop = lines.indexOf(QStringLiteral("Stop connection to ECU :"));
        QVERIFY2(stop >= 1, qPrintable(lines.join('\n')));
        QCOMPARE(lines.value(stop + 1), QStringLiteral("ERROR, end of communication not confirmed"));
        QVERIFY(!lines.contains(QStringLiteral("OK, no response received")));
    }

    // The window stays live during a start: Stop is refused while it starts, and
    // Kill Thread ends the wait; the next start works.
    void killDuringStart() {
        QTest::mouseClick(Form->ButtonOpenCom, Qt::LeftButton);
        const int mark = LineCount(*Form);
        bool stopSawStarting = false;
        bool startDisabledMeanwhile = false;
        QTimer::singleShot(200, Form.get(), [&] {
            stopSawStarting = Form->GetCommThread()->IsStarting();
            startDisabledMeanwhile = !Form->ButtonStartCom->isEnabled();
            QTest::mouseClick(Form->ButtonStopCom, Qt::LeftButton);
            stopSawStarting = stopSawStarting && Form->GetProtocol() != nullptr;  // kept while starting
        });
        QTimer::singleShot(400, Form.get(), [&] { QTest::mouseClick(Form->AbortAction, Qt::LeftButton); });
        QTest::mouseClick(Form->ButtonStartCom, Qt::LeftButton);
        QVERIFY(stopSawStarting);
        QVERIFY(startDisabledMeanwhile);
        const QStringList lines = LinesFrom(Form->Memo1, mark);
        const QStringList expected = {"Init started", "Communication not running", "Abort request", "Init Ready",
                                      "No KeyBytes; Init not OK"};
        QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^(Init|Comm|Abort|No Key)"))), expected);
        QVERIFY(!Form->GetCommThread()->IsRunning());
        QVERIFY(Form->GetProtocol() == nullptr);
        QVERIFY(Form->ButtonStartCom->isEnabled());

        const int again = LineCount(*Form);
        // A safety net: a start that hangs is killed, and then fails below.
        QTimer safety;
        safety.setSingleShot(true);
        connect(&safety, &QTimer::timeout, Form.get(), [&] { Form->ButtonKillThread(); });
        safety.start(WorkerTimeoutMs);
        QTest::mouseClick(Form->ButtonStartCom, Qt::LeftButton);
        safety.stop();
        QVERIFY2(LinesFrom(Form->Memo1, again).contains(QStringLiteral("KeyBytes, count : 5")),
                 qPrintable(LinesFrom(Form->Memo1, again).join('\n')));
        QVERIFY(Form->GetCommThread()->IsRunning());
        QVERIFY(Errors->Messages.isEmpty());
    }

private:
    std::unique_ptr<TScratchFolder> Folder;
    std::unique_ptr<TErrorBoxRecorder> Errors;
    std::unique_ptr<TOrlavexForm> Form;
};

QTEST_MAIN(TestWindowSession)
#include "WindowSessionTest.moc"
