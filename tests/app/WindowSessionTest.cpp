// Whole sessions of the window against the built-in ECU simulator (port "sim").
// One file: its cases share the window set up in init() below; each window test file is a program.
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "app/OrlavexMain.h"
#include "app/ValueGrid.h"
#include "protocol/Kwp71Protocol.h"
#include "dump/Digest.h"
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

class TestWindowSession : public QObject, public TSimWindowFixture {
    Q_OBJECT
private slots:
    void init() { QVERIFY(OpenSimWindow()); }
    void cleanup() { CloseSimWindow(); }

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
        QVERIFY(Form->Session()->Running());
        QVERIFY(Form->GetProtocol() != nullptr);
        QVERIFY(!Form->ButtonStartCom->isEnabled());
        QVERIFY(Form->ButtonStopCom->isEnabled());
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
        QVERIFY(!Form->ButtonCloseCom->isEnabled());
        Form->ButtonCloseCom->setEnabled(true);  // a press that races the state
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
        QVERIFY(!Form->Session()->Running());
        QVERIFY(Form->GetProtocol() == nullptr);
        {
            const QStringList lines = LinesFrom(Form->Memo1, mark);
            const qsizetype stop = lines.indexOf(QStringLiteral("Stop connection to ECU :"));
            QVERIFY2(stop >= 1, qPrintable(lines.join('\n')));
            QVERIFY(lines.at(stop - 1).isEmpty());
            QCOMPARE(lines.value(stop + 1), QStringLiteral("OK, no response received"));
        }
        // Disabled now; a press that raced the stop is refused in the memo.
        mark = LineCount(*Form);
        QVERIFY(!Form->ButtonIdentification->isEnabled());
        Form->ButtonIdentification->setEnabled(true);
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

    // The hidden dumps keep what they read in the dump buffer, so that SaveBinToFile
    // writes it; the memo says its size and SHA-256 once the last block is in.
    void hiddenDumpFillsTheDumpBuffer() {
        QTest::mouseClick(Form->ButtonOpenCom, Qt::LeftButton);
        QTest::mouseClick(Form->ButtonStartCom, Qt::LeftButton);
        QVERIFY(Form->Session()->Running());
        const int mark = LineCount(*Form);
        QVERIFY(Form->Guarded([&] { Form->ReadROM(); }));
        QTRY_VERIFY_WITH_TIMEOUT(
            LinesFrom(Form->Memo1, mark).filter(QRegularExpression(QStringLiteral("^Dump: "))).size() == 1,
            WorkerTimeoutMs);
        const TEcuModel model = TEcuModel::Default();
        const std::vector<uint8_t> rom(model.Rom.begin(), model.Rom.begin() + 256);
        QCOMPARE(Form->DumpBuffer, rom);
        QCOMPARE(Form->DumpLength, 256);
        QVERIFY(LinesFrom(Form->Memo1, mark).contains(
            QStringLiteral("Dump: 256 bytes of ROM 0x0000-0x00FF, SHA-256 ") + QString::fromStdString(Sha256Hex(rom))));
        QCOMPARE(LinesFrom(Form->Memo1, mark).filter(QStringLiteral("Request: 0x03")).size(), 16);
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
        QVERIFY(Form->Session()->Running());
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
        QVERIFY(Form->Session()->Running());  // a refusal is an answer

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
        QVERIFY(!Form->Session()->Running());
        QVERIFY2(Errors->Messages.isEmpty(), qPrintable(Errors->Messages.join('\n')));
    }

    // Results arrive unasked, so a fault while presenting them is a memo line, never a
    // box: here a bitmask list whose matching line has no text (every reading matches
    // mask 0). The session goes on.
    void faultWhilePresentingIsAMemoLine() {
        Folder->Write(QStringLiteral("orlavex.def"),
                      ExampleDefinitions() + "\n#list,notext,0,0x00\n"
                                             "adcbad,8,0,\"Bad list\",1,\n"
                                             "Flags,2,\"#scaling,bitmask,1\",\"#list,notext\";\n");
        QTest::mouseClick(Form->ButtonLoadDef, Qt::LeftButton);
        const int good = Form->ComboBox_ADC_71->findText(QStringLiteral("Battery voltage"));
        const int bad = Form->ComboBox_ADC_71->findText(QStringLiteral("Bad list"));
        QVERIFY2(good >= 0 && bad >= 0, qPrintable(Errors->Messages.join('\n')));
        Errors->Messages.clear();  // only what presenting raises counts here
        QTest::mouseClick(Form->ButtonOpenCom, Qt::LeftButton);
        QTest::mouseClick(Form->ButtonStartCom, Qt::LeftButton);
        QVERIFY(Form->Session()->Running());

        Form->ComboBox_ADC_71->setCurrentIndex(bad);
        int mark = LineCount(*Form);
        QTest::mouseClick(Form->ButtonReadADC71, Qt::LeftButton);
        const QString error = QStringLiteral("Error: List index out of bounds (1)");
        QTRY_VERIFY_WITH_TIMEOUT(LinesFrom(Form->Memo1, mark).contains(error) || !Errors->Messages.isEmpty(),
                                 WorkerTimeoutMs);
        QVERIFY2(Errors->Messages.isEmpty(), qPrintable(Errors->Messages.join('\n')));
        const QStringList shown = LinesFrom(Form->Memo1, mark);
        QVERIFY2(shown.indexOf(error) > shown.indexOf(QStringLiteral("Read ADC channel 0x00 :")), qPrintable(shown.join('\n')));
        QVERIFY(Form->Session()->Running());

        Form->ComboBox_ADC_71->setCurrentIndex(good);
        mark = LineCount(*Form);
        QTest::mouseClick(Form->ButtonReadADC71, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const QStringList lines = LinesFrom(Form->Memo1, mark);
                const qsizetype at = lines.indexOf(QStringLiteral("Read ADC channel 0x00 :"));
                return at >= 0 && lines.value(at + 1).startsWith(QStringLiteral("Value : 0x"));
            }(),
            WorkerTimeoutMs);
        QVERIFY(!Form->StringGrid_ADC_71->CellText(0, 1).isEmpty());
        QVERIFY2(Errors->Messages.isEmpty(), qPrintable(Errors->Messages.join('\n')));
    }

    // An end block the ECU does not take is reported as a failure, not as "OK".
    void endOfCommunicationNotTaken() {
        QTest::mouseClick(Form->ButtonOpenCom, Qt::LeftButton);
        QTest::mouseClick(Form->ButtonStartCom, Qt::LeftButton);
        QVERIFY(Form->Session()->Running());
        QTRY_VERIFY_WITH_TIMEOUT(Form->Memo1->Lines().contains(QStringLiteral("ID after 5baud init: ")),
                                 WorkerTimeoutMs);
        auto* sim = dynamic_cast<TSimDevice*>(Form->GetCommPort()->Handle());
        QVERIFY(sim);
        TEcuFaults faults;
        faults.RefuseEnd = true;
        sim->SetFaults(faults);
        const int mark = LineCount(*Form);
        QTest::mouseClick(Form->ButtonStopCom, Qt::LeftButton);
        QVERIFY(!Form->Session()->Running());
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
            stopSawStarting = Form->Session()->Starting();
            startDisabledMeanwhile = !Form->ButtonStartCom->isEnabled() && !Form->ButtonStopCom->isEnabled();
            Form->ButtonStopCom->setEnabled(true);  // a press that races the state
            QTest::mouseClick(Form->ButtonStopCom, Qt::LeftButton);
            stopSawStarting = stopSawStarting && Form->GetProtocol() != nullptr;  // kept while starting
        });
        QTimer::singleShot(400, Form.get(), [&] { QTest::mouseClick(Form->AbortAction, Qt::LeftButton); });
        QTest::mouseClick(Form->ButtonStartCom, Qt::LeftButton);
        QVERIFY(stopSawStarting);
        QVERIFY(startDisabledMeanwhile);
        const QStringList lines = LinesFrom(Form->Memo1, mark);
        const QStringList expected = {"Init started", "Wait: communication is starting", "Abort request",
                                      "Init Ready", "No KeyBytes; Init not OK"};
        QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^(Init|Comm|Abort|No Key|Wait)"))), expected);
        QVERIFY(!Form->Session()->Running());
        QVERIFY(Form->GetProtocol() == nullptr);
        QVERIFY(Form->ButtonStartCom->isEnabled());

        const int again = LineCount(*Form);
        // A start that hangs is killed, and then fails below.
        ClickWithSafety(Form->ButtonStartCom);
        QVERIFY2(LinesFrom(Form->Memo1, again).contains(QStringLiteral("KeyBytes, count : 5")),
                 qPrintable(LinesFrom(Form->Memo1, again).join('\n')));
        QVERIFY(Form->Session()->Running());
        QVERIFY(Errors->Messages.isEmpty());
    }

    // A button pressed from inside a pending start or stop (a timer firing while the
    // handler waits for the worker, as a double-click does) is refused with a memo line
    // and touches neither the port nor the protocol the worker is using.
    void pressDuringAWait_data() {
        QTest::addColumn<QString>("wait");
        QTest::addColumn<QString>("press");
        QTest::addColumn<QString>("line");
        const QString starting = QStringLiteral("Wait: communication is starting");
        const QString stopping = QStringLiteral("Wait: communication is stopping");
        QTest::newRow("start, then stop") << "start" << "stop" << starting;
        QTest::newRow("start, then start") << "start" << "start" << "Communication already running / starting";
        QTest::newRow("start, then open") << "start" << "open" << starting;
        QTest::newRow("start, then close") << "start" << "close" << starting;
        QTest::newRow("start, then load") << "start" << "load" << starting;
        QTest::newRow("stop, then stop") << "stop" << "stop" << stopping;
        QTest::newRow("stop, then start") << "stop" << "start" << stopping;
        QTest::newRow("stop, then open") << "stop" << "open" << stopping;
        QTest::newRow("stop, then close") << "stop" << "close" << stopping;
        QTest::newRow("stop, then load") << "stop" << "load" << stopping;
    }
    void pressDuringAWait() {
        QFETCH(QString, wait);
        QFETCH(QString, press);
        QFETCH(QString, line);
        QTest::mouseClick(Form->ButtonLoadDef, Qt::LeftButton);
        QTest::mouseClick(Form->ButtonOpenCom, Qt::LeftButton);
        const bool stopping = wait == QLatin1String("stop");
        if (stopping) {
            QVERIFY(StartWithSafety());
            // Requests still queued make the stop wait for them.
            for (int i = 0; i < 4; ++i) QTest::mouseClick(Form->ButtonIdentification, Qt::LeftButton);
        }
        struct TPress {
            QPushButton* button;
            void (TOrlavexForm::*handler)();
        };
        const TPress presses[] = {{Form->ButtonStopCom, &TOrlavexForm::StopComm},
                                  {Form->ButtonStartCom, &TOrlavexForm::StartComm},
                                  {Form->ButtonOpenCom, &TOrlavexForm::ButtonOpenComm},
                                  {Form->ButtonCloseCom, &TOrlavexForm::ButtonCloseComm},
                                  {Form->ButtonLoadDef, &TOrlavexForm::ButtonLoadDefClick}};
        const QStringList names = {"stop", "start", "open", "close", "load"};
        const TPress inner = presses[names.indexOf(press)];
        const int mark = LineCount(*Form);
        bool inside = false;
        bool protocolKept = false;
        int errorsInside = -1;
        QTimer::singleShot(stopping ? 30 : 200, Form.get(), [&] {
            TIso9141Thread* thread = &Form->Session()->Thread();
            inside = stopping ? thread->IsStopping() : thread->IsStarting();
            TKwp71Protocol* before = Form->GetProtocol();
            // A disabled button is pressed through its handler (a press already queued).
            if (inner.button->isEnabled()) {
                inner.button->click();
            } else {
                Form->Guarded([&] { (Form.get()->*inner.handler)(); });
            }
            protocolKept = before != nullptr && Form->GetProtocol() == before && !thread->IsSuspended();
            errorsInside = static_cast<int>(Errors->Messages.size());
        });
        ClickWithSafety(stopping ? Form->ButtonStopCom : Form->ButtonStartCom);
        QVERIFY2(inside, "the press came after the wait");
        QVERIFY2(protocolKept, "the protocol was released or replaced under the worker");
        QCOMPARE(errorsInside, 0);
        const QStringList lines = LinesFrom(Form->Memo1, mark);
        QVERIFY2(lines.count(line) >= 1, qPrintable(lines.join('\n')));
        QVERIFY(!lines.contains(QStringLiteral("Error in Communication")));
        QVERIFY(Form->GetCommPort()->IsOpen());
        QVERIFY(Errors->Messages.isEmpty());
        if (stopping) {
            QVERIFY(!Form->Session()->Running());
            QVERIFY(Form->Session()->Parked());
            QVERIFY(Form->GetProtocol() == nullptr);
            QVERIFY2(lines.contains(QStringLiteral("Stop connection to ECU :")), qPrintable(lines.join('\n')));
        } else {
            QVERIFY2(lines.contains(QStringLiteral("KeyBytes, count : 5")), qPrintable(lines.join('\n')));
            QVERIFY(Form->Session()->Running());
        }
    }

    // "Kill Thread" during a long pause before the complement of key byte 2: the pause
    // ends at once, and the protocol is released only once the worker has halted.
    void killDuringTheComplementPause() {
        QTest::mouseClick(Form->ButtonOpenCom, Qt::LeftButton);
        Form->MaskEditKB2CplTime->setText(QStringLiteral("99999"));
        const int mark = LineCount(*Form);
        // The wake-up takes about two seconds, the sync and key bytes a little more.
        QTimer::singleShot(3000, Form.get(), [&] { QTest::mouseClick(Form->AbortAction, Qt::LeftButton); });
        QElapsedTimer t;
        t.start();
        QTest::mouseClick(Form->ButtonStartCom, Qt::LeftButton);
        QVERIFY2(t.elapsed() < 3000 + 1500, qPrintable(QString::number(t.elapsed())));
        QVERIFY(Form->Session()->Parked());
        QVERIFY(Form->GetProtocol() == nullptr);
        const QStringList lines = LinesFrom(Form->Memo1, mark);
        QVERIFY2(lines.contains(QStringLiteral("No KeyBytes; Init not OK")), qPrintable(lines.join('\n')));
        QVERIFY(lines.filter(QStringLiteral("did not halt")).isEmpty());

        Form->MaskEditKB2CplTime->setText(QStringLiteral("30"));
        QVERIFY(StartWithSafety());
    }

    // "Kill Thread" while the communication runs: the memo says what to press; Stop then
    // ends the communication at once, and the next start works.
    void killWhileRunningThenStop() {
        QTest::mouseClick(Form->ButtonOpenCom, Qt::LeftButton);
        QVERIFY(StartWithSafety());
        int mark = LineCount(*Form);
        QTest::mouseClick(Form->AbortAction, Qt::LeftButton);
        QCOMPARE(LinesFrom(Form->Memo1, mark),
                 QStringList({"Abort request", "Communication halted; press Stop Comm to end it"}));
        QVERIFY(Form->Session()->Running());

        mark = LineCount(*Form);
        QElapsedTimer t;
        t.start();
        ClickWithSafety(Form->ButtonStopCom);
        QVERIFY2(t.elapsed() < WorkerTimeoutMs, "the stop waited for a second kill");
        {
            // What the worker finished before the kill is shown first.
            const QStringList lines = LinesFrom(Form->Memo1, mark);
            const qsizetype killed = lines.indexOf(QStringLiteral("Thread was killed: no stop block sent"));
            QVERIFY2(killed >= 0, qPrintable(lines.join('\n')));
            QCOMPARE(lines.mid(killed), QStringList({"Thread was killed: no stop block sent",
                                                     "Communication ended; press Start Comm to connect again"}));
        }
        QVERIFY(!Form->Session()->Running());
        QVERIFY(Form->GetProtocol() == nullptr);
        QVERIFY(StartWithSafety());
        QVERIFY(Errors->Messages.isEmpty());
    }

private:
    // Presses a button whose handler waits for the worker; "Kill Thread" ends a wait
    // that hangs, so that the test fails instead of hanging.
    void ClickWithSafety(QPushButton* button) {
        QTimer safety;
        safety.setSingleShot(true);
        connect(&safety, &QTimer::timeout, Form.get(), [&] { Form->ButtonKillThread(); });
        safety.start(WorkerTimeoutMs);
        QTest::mouseClick(button, Qt::LeftButton);
        safety.stop();
    }
    // Start Comm with that safety; true when the communication runs.
    bool StartWithSafety() {
        ClickWithSafety(Form->ButtonStartCom);
        return Form->Session()->Running() && Form->GetProtocol() != nullptr;
    }
};

QTEST_MAIN(TestWindowSession)
#include "WindowSessionTest.moc"
