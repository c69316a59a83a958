// The window's controls, their states, the number reads and refusals that need no ECU.
// One file: its cases share one window and the scripted form below; each window test file is a program.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

#include "app/OrlavexMain.h"
#include "app/PortList.h"
#include "app/ValueGrid.h"
#include "WindowTestSupport.h"
#include "tests/support/StartInputs.h"

namespace {
// A press that arrives before the buttons follow a state change (or a key that still fires).
void RacingClick(QAbstractButton* b) {
    b->setEnabled(true);
    b->click();
}

QString ShownText(QWidget* w) {
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e->inputMask().isEmpty() ? e->text() : MaskedText(e);
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentText();
    if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
    return QString();
}


// A window whose save and open dialogs answer from a script (an empty answer cancels).
class TScriptedForm : public TOrlavexForm {
public:
    QString Answer;
    int Asked = 0;
    QString OpenAnswer;
    bool ConfirmAnswer = false;
    QStringList Questions;

protected:
    bool Confirm(const QString& question) override {
        Questions << question;
        return ConfirmAnswer;
    }
    QString AskSaveFileName() override {
        ++Asked;
        return Answer;
    }
    QString AskOpenFileName() override { return OpenAnswer; }
};
}  // namespace

class TestWindowControls : public QObject {
    Q_OBJECT
private slots:
    void init() {
        Folder = std::make_unique<TScratchCurrentFolder>();
        Errors = std::make_unique<TErrorBoxRecorder>();
        Form = std::make_unique<TScriptedForm>();
    }
    void cleanup() {
        Form.reset();
        Errors.reset();
        Folder.reset();
    }

    void controls_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<bool>("enabled");
        struct Row {
            const char* name;
            const char* text;
            bool visible, enabled;
        };
        const Row rows[] = {
            {"ComboBoxComPort", nullptr, true, true},
            {"CheckBoxRcvEcho", "Echo after send", true, true},
            {"CheckBoxSetDTR", "Set DTR (+12V)", true, true},
            {"BaudRate", "4800", true, true},
            {"AbortAction", "Kill Thread", true, false},
            {"RadioGroupSubType", "Prot SubType", true, true},
            {"LabelECU", "ECU", true, true},
            {"MaskEditEcuAddress", "0x10", true, true},
            {"ButtonOpenCom", "Open Com Port", true, true},
            {"ButtonCloseCom", "Close Com Port", true, false},
            {"ButtonStartCom", "Start Comm", true, false},
            {"ButtonStopCom", "Stop Comm", true, false},
            {"MaskEditMaxNrKBs", "5 ", true, true},
            {"MaskEditMaxTime55", "1500 ", true, true},
            {"MaskEditMaxTimeKBs", "1000 ", true, true},
            {"MaskEditKB2CplTime", "30   ", true, true},
            {"MaskEditMaxEcuInt", "150  ", true, true},
            {"MaskEditMaxEcu2Tester", "400  ", true, true},
            {"EditCplPause", "auto", true, true},
            {"Memo1", "", true, true},
            {"ButtonLoadDef", "Load Definition File", true, true},
            {"ButtonIdentification", "Identification", true, false},
            {"ButtonReadFaultcodes", "Read Faultcodes", true, false},
            {"ButtonClearFaultcodes", "Clear Faultcodes", true, false},
            {"ComboBox_ADC_71", "", true, true},
            {"ButtonReadADC71", "Read ADC channel", true, false},
            {"StringGrid_ADC_71", "", true, true},
            {"ComboBox_RAM_71", "", true, true},
            {"ButtonReadRAM71", "Read RAM", true, false},
            {"StringGrid_RAM_71", "", true, true},
            {"ButtonReadEEPROM", "Read EEPROM", false, false},
            {"ButtonReadRAMall", "Read RAM", false, false},
            {"ButtonReadRom", "Read ROM", false, false},
            {"ButtonLogin", "Login", false, false},
            {"ComboBoxLogin", "0", false, true},
            {"MaskEditChannel", "0x5b", false, true},
            {"ComboBoxAdap", "0", false, true},
            {"ButtonAdapRead", "Read", false, false},
            {"ButtonAdapTest", "Test", false, false},
            {"ButtonAdapSave", "Save", false, false},
            {"ButtonReadSnapShot", "Read SnapShot", false, false},
            {"MaskEditSnapShot", "0x02", false, false},
            {"ButtonReadRAM2", "Read RAM", false, false},
            {"Label1", "length", false, false},
            {"MaskEditLength", "0x02", false, false},
            {"Label2", "address", false, false},
            {"MaskEditAddress", "0x003A", false, false},
            {"CGauge1", "", false, true},
        };
        for (const Row& r : rows) {
            // The port box offers the first USB serial adapter found, else sim.
            const QString text = r.text != nullptr ? QString::fromLatin1(r.text) : DefaultPortText(FindSerialPorts());
            QTest::newRow(r.name) << QString::fromLatin1(r.name) << text << r.visible << r.enabled;
        }
    }
    void controls() {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(bool, visible);
        QFETCH(bool, enabled);
        Form->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form.get()));
        auto* w = Form->findChild<QWidget*>(name);
        QVERIFY2(w != nullptr, qPrintable(name));
        QCOMPARE(ShownText(w), text);
        // Where the shown controls sit is the layout test's matter.
        QCOMPARE(w->isVisible(), visible);
        QCOMPARE(w->isEnabled(), enabled);
    }

    void labelsNameTheirFields() {
        const struct {
            QLabel* label;
            QString text;
            QWidget* field;
        } labels[] = {
            {Form->Label3, "Max nr KB", Form->MaskEditMaxNrKBs},
            {Form->Label4, "Max time 55", Form->MaskEditMaxTime55},
            {Form->Label5, "Max time KB", Form->MaskEditMaxTimeKBs},
            {Form->Label6, "KB 2Cpl time", Form->MaskEditKB2CplTime},
            {Form->Label7, "Max Ecu Int", Form->MaskEditMaxEcuInt},
            {Form->Label8, "Max Ecu 2 T", Form->MaskEditMaxEcu2Tester},
            {Form->Label9, "Cpl pause", Form->EditCplPause},
        };
        for (const auto& l : labels) {
            QCOMPARE(l.label->text(), l.text);
            QCOMPARE(l.label->buddy(), l.field);
        }
    }

    void windowAndFonts() {
        QCOMPARE(Form->size(), QSize(876, 540));
        QCOMPARE(Form->windowTitle(), QStringLiteral("Orlavex"));
        QCOMPARE(Form->font().pixelSize(), 11);
        QCOMPARE(Form->Memo1->font().pixelSize(), 11);
        QCOMPARE(Form->LabelECU->font().pixelSize(), 13);
        QCOMPARE(Form->font().styleHint(), QFont::SansSerif);
    }

    void itemsAndInitialState() {
        QStringList ports;
        for (int i = 0; i < Form->ComboBoxComPort->count(); ++i) ports << Form->ComboBoxComPort->itemText(i);
        QCOMPARE(ports.mid(0, 8), QStringList({"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8"}));
        QCOMPARE(ports.last(), QStringLiteral("sim"));
        QVERIFY(Form->ComboBoxComPort->isEditable());
        QStringList rates;
        for (int i = 0; i < Form->BaudRate->count(); ++i) rates << Form->BaudRate->itemText(i);
        QCOMPARE(rates, QStringList({"38400", "19200", "10400", "9600", "8192", "4800", "1200"}));
        QVERIFY(Form->BaudRate->isEditable());
        QVERIFY(Form->CheckBoxRcvEcho->isChecked());
        QVERIFY(!Form->CheckBoxSetDTR->isChecked());
        QVERIFY(Form->SubTypeButtons[0]->isChecked());
        QCOMPARE(Form->SubTypeButtons[2]->text(), QStringLiteral("KWP81 ??"));
        QCOMPARE(Form->ComboBox_ADC_71->count(), 0);
        QVERIFY(!Form->ComboBox_ADC_71->isEditable());
        QCOMPARE(Form->ComboBox_RAM_71->maxVisibleItems(), 15);
        QCOMPARE(Form->ComboBoxLogin->count(), 0);
        QCOMPARE(Form->StringGrid_ADC_71->rowCount(), 1);
        QCOMPARE(Form->StringGrid_RAM_71->rowCount(), 5);
        QCOMPARE(Form->StringGrid_RAM_71->columnCount(), 4);  // name, value, unit, time read
        const QStringList memo = Form->Memo1->Lines();
        QCOMPARE(memo.mid(0, 4), QStringList({"Orlavex", "test version", "", "DebugScreen"}));
        // Then where the log is.
        QCOMPARE(memo.size(), 5);
        QVERIFY2(memo[4].startsWith("Log file: " + Folder->Path(QStringLiteral("Iso9141.log"))), qPrintable(memo[4]));
        QVERIFY(Form->GetProtocol() == nullptr);
        QCOMPARE(Form->Tables().RamDescriptions.size(), size_t(256));
        QCOMPARE(Form->Tables().AdcDescriptions.size(), size_t(16));
    }

    // Masked fields keep their fixed characters and show empty places.
    void maskedFields_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::newRow("address hex FF") << "MaskEditEcuAddress" << "FF" << "FF";
        QTest::newRow("address with 0x") << "MaskEditEcuAddress" << "0x11" << "0x11";
        QTest::newRow("address with $") << "MaskEditEcuAddress" << "$11" << "$11";
        QTest::newRow("address no letter G") << "MaskEditEcuAddress" << "1G" << "1";
        QTest::newRow("two digits") << "MaskEditMaxNrKBs" << "99" << "99";
        QTest::newRow("one digit") << "MaskEditMaxNrKBs" << "7" << "7 ";
        QTest::newRow("no letters in digits") << "MaskEditMaxTime55" << "2a5" << "25   ";
        QTest::newRow("four hex places") << "MaskEditAddress" << "12ab" << "0x12ab";
    }
    void maskedFields() {
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        auto* edit = Form->findChild<QLineEdit*>(field);
        QVERIFY(edit);
        edit->setEnabled(true);
        edit->setVisible(true);
        Form->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form.get()));
        edit->setFocus();
        edit->clear();
        edit->home(false);
        QTest::keyClicks(edit, typed);
        QCOMPARE(MaskedText(edit), shown);
    }

    // The address reads as hexadecimal however it is written.
    void ecuAddressForms() {
        const struct {
            const char* Text;
            int Value;
        } cases[] = {{"0x11", 0x11}, {"11", 0x11}, {"$11", 0x11}, {"x1f", 0x1F}, {"FF", 0xFF}, {" 10", 0x10}};
        for (const auto& c : cases) QCOMPARE(EcuAddressNumber(QLatin1String(c.Text)), c.Value);
        for (const char* bad : {"", "0x", "0xG0", "-1", "0x1 2"}) {
            try {
                EcuAddressNumber(QLatin1String(bad));
                QFAIL(bad);
            } catch (const EConvertError& e) {
                QCOMPARE(QString::fromLatin1(e.what()), QStringLiteral("'%1' is not a valid integer value").arg(bad));
            }
        }
    }

    // Every timing field says what it is, its unit, its default and the standard's range.
    void timingTooltips() {
        for (QLineEdit* f : {Form->MaskEditMaxTime55, Form->MaskEditMaxTimeKBs, Form->MaskEditKB2CplTime,
                             Form->MaskEditMaxEcuInt, Form->MaskEditMaxEcu2Tester, Form->EditCplPause}) {
            const QString tip = f->toolTip();
            QVERIFY2(tip.contains(QLatin1String("ms")) && tip.contains(QLatin1String("Default")) &&
                         tip.contains(QLatin1String("ISO 9141-2")),
                     qPrintable(f->objectName()));
        }
        QVERIFY(Form->MaskEditMaxNrKBs->toolTip().contains(QLatin1String("Default 5")));
    }

    // Each shortcut is in its button's tooltip and presses the button.
    void shortcuts_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QKeySequence>("keys");
        QTest::newRow("open") << "ButtonOpenCom" << QKeySequence(Qt::CTRL | Qt::Key_O);
        QTest::newRow("close") << "ButtonCloseCom" << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O);
        QTest::newRow("start") << "ButtonStartCom" << QKeySequence(Qt::Key_F5);
        QTest::newRow("stop") << "ButtonStopCom" << QKeySequence(Qt::SHIFT | Qt::Key_F5);
        QTest::newRow("identification") << "ButtonIdentification" << QKeySequence(Qt::CTRL | Qt::Key_I);
        QTest::newRow("faults") << "ButtonReadFaultcodes" << QKeySequence(Qt::CTRL | Qt::Key_F);
        QTest::newRow("definitions") << "ButtonLoadDef" << QKeySequence(Qt::CTRL | Qt::Key_D);
    }
    void shortcuts() {
        QFETCH(QString, button);
        QFETCH(QKeySequence, keys);
        auto* b = Form->findChild<QPushButton*>(button);
        QVERIFY(b);
        QCOMPARE(b->shortcut(), keys);
        QVERIFY2(b->toolTip().contains(keys.toString(QKeySequence::NativeText)), qPrintable(b->toolTip()));
        Form->show();
        QVERIFY(QTest::qWaitForWindowActive(Form.get()));
        QSignalSpy clicked(b, &QPushButton::clicked);
        QTest::keySequence(Form.get(), keys);
        if (b->isEnabled()) {
            QTRY_COMPARE(clicked.count(), 1);
        } else {
            // A button that cannot act in this state takes no key either.
            QTest::qWait(300);
            QCOMPARE(clicked.count(), 0);
        }
    }

    // Clearing asks first while a communication runs; "no" sends nothing.
    void clearFaultcodesAsksFirst() {
        Form->ComboBoxComPort->setEditText(QStringLiteral("sim"));
        QTest::mouseClick(Form->ButtonOpenCom, Qt::LeftButton);
        QTest::mouseClick(Form->ButtonStartCom, Qt::LeftButton);
        QVERIFY2(Errors->Messages.isEmpty(), qPrintable(Errors->Messages.join('\n')));
        QVERIFY(Form->Session()->Running());
        int before = static_cast<int>(Form->Memo1->Lines().size());
        Form->ConfirmAnswer = false;
        QTest::mouseClick(Form->ButtonClearFaultcodes, Qt::LeftButton);
        QCOMPARE(Form->Questions.size(), 1);
        QTest::qWait(300);
        QVERIFY(!LinesFrom(Form->Memo1, before).contains(QStringLiteral("Clear diagnostic faultcodes :")));
        Form->ConfirmAnswer = true;
        QTest::mouseClick(Form->ButtonClearFaultcodes, Qt::LeftButton);
        QCOMPARE(Form->Questions.size(), 2);
        QTRY_VERIFY(LinesFrom(Form->Memo1, before).contains(QStringLiteral("Clear diagnostic faultcodes :")));
        QTest::mouseClick(Form->ButtonStopCom, Qt::LeftButton);
        QTest::mouseClick(Form->ButtonCloseCom, Qt::LeftButton);
    }

    void directivesFitTheMasks() {
        Form->MaskEditEcuAddress->setText(QStringLiteral("0x2F"));
        QCOMPARE(MaskedText(Form->MaskEditEcuAddress), QStringLiteral("0x2F"));
        QCOMPARE(ControlNumber(MaskedText(Form->MaskEditEcuAddress)), 0x2F);
    }

    void numbers_data() {
        QTest::addColumn<bool>("timing");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value");  // -1: refused
        QTest::newRow("hex address") << false << "0x10" << 16;
        QTest::newRow("leading blank rate") << false << " 4800" << 4800;
        QTest::newRow("trailing blank rate") << false << "4800 " << -1;
        QTest::newRow("timing with blanks") << true << "30   " << 30;
        QTest::newRow("timing all blanks") << true << "     " << -1;
        QTest::newRow("address with blank place") << false << "0x1 " << -1;
        QTest::newRow("signed hex") << false << "-0x10" << -1;
    }
    void numbers() {
        QFETCH(bool, timing);
        QFETCH(QString, text);
        QFETCH(int, value);
        try {
            const int32_t got = timing ? TimingNumber(text) : ControlNumber(text);
            QCOMPARE(got, value);
        } catch (const EConvertError& e) {
            QCOMPARE(value, -1);
            QVERIFY(QString::fromLatin1(e.what()).endsWith(QLatin1String("is not a valid integer value")));
        }
    }

    // A number that cannot be read ends the start at once; the button comes back.
    void startWithUnreadableNumber_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("protocolKept");
        QTest::newRow("address 0xG0") << "MaskEditEcuAddress" << "0xG0" << "'0xG0' is not a valid integer value" << true;
        QTest::newRow("address G0") << "MaskEditEcuAddress" << "G0" << "'G0' is not a valid integer value" << true;
        QTest::newRow("empty timing") << "MaskEditMaxTime55" << "" << "'' is not a valid integer value" << true;
        QTest::newRow("baud rate") << "BaudRate" << "48OO" << "'48OO' is not a valid integer value" << true;
        QTest::newRow("complement pause") << "EditCplPause" << "fast"
                                          << "'fast' is not a valid complement pause (auto or 0 to 99999 ms)" << true;
    }
    void startWithUnreadableNumber() {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(QString, message);
        QFETCH(bool, protocolKept);
        Form->ComboBoxComPort->setEditText(QStringLiteral("sim"));
        QTest::mouseClick(Form->ButtonOpenCom, Qt::LeftButton);
        if (auto* e = Form->findChild<QLineEdit*>(field)) e->setText(text);
        if (auto* c = Form->findChild<QComboBox*>(field)) c->setEditText(text);
        const int before = static_cast<int>(Form->Memo1->Lines().size());
        QTest::mouseClick(Form->ButtonStartCom, Qt::LeftButton);
        QCOMPARE(Errors->Messages, QStringList({message}));
        QVERIFY(Form->ButtonStartCom->isEnabled());
        QCOMPARE(LinesFrom(Form->Memo1, before), QStringList());  // no wake-up attempted
        QCOMPARE(Form->GetProtocol() != nullptr, protocolKept);
    }

    // The refusals below are for a press that races a state change: the buttons are disabled.
    void startWithPortClosed() {
        const int before = static_cast<int>(Form->Memo1->Lines().size());
        QVERIFY(!Form->ButtonStartCom->isEnabled());
        RacingClick(Form->ButtonStartCom);
        QCOMPARE(LinesFrom(Form->Memo1, before), QStringList({"COM port not opened"}));
        QVERIFY(Form->GetProtocol() == nullptr);
        QVERIFY(Errors->Messages.isEmpty());
    }

    void stopWithNothingRunning() {
        const int before = static_cast<int>(Form->Memo1->Lines().size());
        QVERIFY(!Form->ButtonStopCom->isEnabled());
        RacingClick(Form->ButtonStopCom);
        QCOMPARE(LinesFrom(Form->Memo1, before), QStringList({"Communication not running"}));
        QVERIFY(Form->GetProtocol() == nullptr);
    }

    void closeWithoutOpen() {
        const int before = static_cast<int>(Form->Memo1->Lines().size());
        RacingClick(Form->ButtonCloseCom);
        QCOMPARE(LinesFrom(Form->Memo1, before), QStringList({"COM not connected anymore", "COM Port closed"}));
        QVERIFY(Form->ButtonOpenCom->isEnabled());
        QVERIFY(!Form->ButtonCloseCom->isEnabled());
    }

    // Every service refuses while nothing runs, once per list it would queue.
    void servicesWithoutCommunication_data() {
        QTest::addColumn<int>("handler");
        QTest::addColumn<int>("refusals");
        QTest::newRow("identification") << 0 << 1;
        QTest::newRow("read faults") << 1 << 1;
        QTest::newRow("clear faults") << 2 << 1;
        QTest::newRow("eeprom dump") << 3 << 32;
        QTest::newRow("rom dump") << 4 << 16;
        QTest::newRow("ram dump") << 5 << 1024;
        QTest::newRow("hidden ram read") << 6 << 1;
        QTest::newRow("snapshot") << 7 << 1;
        QTest::newRow("login") << 8 << 1;
        QTest::newRow("adaptation read") << 9 << 1;
        QTest::newRow("adaptation test") << 10 << 1;
        QTest::newRow("adaptation save") << 11 << 1;
    }
    void servicesWithoutCommunication() {
        QFETCH(int, handler);
        QFETCH(int, refusals);
        using H = void (TOrlavexForm::*)();
        const H handlers[] = {&TOrlavexForm::ButtonIdentificationClick,
                              &TOrlavexForm::ButtonReadFaultcodesClick,
                              &TOrlavexForm::ClearFaultcodes,
                              &TOrlavexForm::ReadEEPROM,
                              &TOrlavexForm::ReadROM,
                              &TOrlavexForm::ReadRAM,
                              &TOrlavexForm::ButtonReadRAM2Click,
                              &TOrlavexForm::ButtonReadSnapShotClick,
                              &TOrlavexForm::kwp71Login,
                              &TOrlavexForm::kwp71Read,
                              &TOrlavexForm::kwp71Test,
                              &TOrlavexForm::kwp71Save};
        const int before = static_cast<int>(Form->Memo1->Lines().size());
        QVERIFY(Form->Guarded([&] { (Form.get()->*handlers[handler])(); }));
        const QStringList lines = LinesFrom(Form->Memo1, before);
        QCOMPARE(static_cast<int>(lines.size()), refusals);
        QCOMPARE(static_cast<int>(lines.count(QStringLiteral("Communication not running"))), refusals);
    }

    void serviceNumberErrorQueuesNothing() {
        Form->ComboBoxLogin->setEditText(QStringLiteral("12x"));
        const int before = static_cast<int>(Form->Memo1->Lines().size());
        QVERIFY(!Form->Guarded([&] { Form->kwp71Login(); }));
        QCOMPARE(Errors->Messages, QStringList({"'12x' is not a valid integer value"}));
        QCOMPARE(LinesFrom(Form->Memo1, before), QStringList());
    }

    // Values of the definition file that do not fit the bytes they go out in: refused in
    // the memo before anything reaches the queue, with no error box.
    void valueCommandsThatCannotBeFramed_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("ram");
        QTest::addColumn<QString>("message");
        QTest::newRow("adc channel 300") << "adc9,8,300,\"Channel 300\",1,V,1,0x01;" << false
                                         << "ADC channel 300 is outside 0 to 255; nothing sent";
        QTest::newRow("ram cell above 0xFFFF") << "ram9,1,0x10000,\"Far cell\",1,X,1,0x01;" << true
                                               << "RAM address 65536 is outside 0 to 65535; nothing sent";
    }
    void valueCommandsThatCannotBeFramed() {
        QFETCH(QString, entry);
        QFETCH(bool, ram);
        QFETCH(QString, message);
        Folder->Write(QStringLiteral("orlavex.def"), entry.toLatin1() + "\n");
        QTest::mouseClick(Form->ButtonLoadDef, Qt::LeftButton);
        QComboBox* box = ram ? Form->ComboBox_RAM_71 : Form->ComboBox_ADC_71;
        QCOMPARE(box->count(), 1);
        const int before = static_cast<int>(Form->Memo1->Lines().size());
        RacingClick(ram ? Form->ButtonReadRAM71 : Form->ButtonReadADC71);
        QCOMPARE(LinesFrom(Form->Memo1, before), QStringList({message}));
        QVERIFY(Errors->Messages.isEmpty());
    }

    void typedValuesThatCannotBeFramed() {
        Form->ComboBoxLogin->setEditText(QStringLiteral("70000"));
        Form->ComboBoxAdap->setEditText(QStringLiteral("0x10000"));
        const int before = static_cast<int>(Form->Memo1->Lines().size());
        RacingClick(Form->ButtonLogin);
        RacingClick(Form->ButtonAdapSave);
        QCOMPARE(LinesFrom(Form->Memo1, before),
                 QStringList({"login code 70000 is outside -32768 to 65535; nothing sent",
                              "adaptation value 65536 is outside -32768 to 65535; nothing sent"}));
        QVERIFY(Errors->Messages.isEmpty());
    }

    void valueCommandsWithoutSelection() {
        const int before = static_cast<int>(Form->Memo1->Lines().size());
        RacingClick(Form->ButtonReadADC71);
        RacingClick(Form->ButtonReadRAM71);
        const QStringList lines = LinesFrom(Form->Memo1, before);
        QVERIFY(!lines.contains(QStringLiteral("Communication not running")));  // nothing reached the queue
        QCOMPARE(static_cast<int>(lines.size()), 2);
        QVERIFY(Errors->Messages.isEmpty());
    }

    // Which controls are enabled in each state of the session: a button that cannot act is
    // disabled. Closed, open, starting (seen from inside the start's wait), running,
    // stopped again, closed again.
    void controlStates_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("states");  // closed, open, starting, running, stopped, closed: 1 enabled
        QTest::newRow("port") << "ComboBoxComPort" << "100001";
        QTest::newRow("dtr") << "CheckBoxSetDTR" << "100001";
        QTest::newRow("echo") << "CheckBoxRcvEcho" << "100001";
        QTest::newRow("open") << "ButtonOpenCom" << "100001";
        QTest::newRow("close") << "ButtonCloseCom" << "010010";
        QTest::newRow("start") << "ButtonStartCom" << "010010";
        QTest::newRow("stop") << "ButtonStopCom" << "000100";
        QTest::newRow("kill") << "AbortAction" << "001100";
        QTest::newRow("definitions") << "ButtonLoadDef" << "110111";
        QTest::newRow("identification") << "ButtonIdentification" << "000100";
        QTest::newRow("read faults") << "ButtonReadFaultcodes" << "000100";
        QTest::newRow("clear faults") << "ButtonClearFaultcodes" << "000100";
        QTest::newRow("read adc") << "ButtonReadADC71" << "000100";
        QTest::newRow("read ram") << "ButtonReadRAM71" << "000100";
        QTest::newRow("hidden login") << "ButtonLogin" << "000100";
        QTest::newRow("live data") << "ButtonLiveData" << "111111";
        QTest::newRow("scan") << "ButtonScanEcus" << "010010";
        // Dialogs of their own: their buttons refuse while nothing runs, and what was read stays savable.
        QTest::newRow("memory") << "ButtonMemory" << "111111";
        QTest::newRow("actuators") << "ButtonActuators" << "111111";
        QTest::newRow("baud") << "BaudRate" << "111111";
        QTest::newRow("address") << "MaskEditEcuAddress" << "111111";
        QTest::newRow("subtype") << "RadioGroupSubType" << "111111";
        QTest::newRow("timing") << "MaskEditMaxEcu2Tester" << "111111";
        QTest::newRow("complement pause") << "EditCplPause" << "111111";
        QTest::newRow("adc selector") << "ComboBox_ADC_71" << "111111";
    }
    void controlStates() {
        QFETCH(QString, control);
        QFETCH(QString, states);
        auto* w = Form->findChild<QWidget*>(control);
        QVERIFY(w);
        QString seen;
        auto look = [&] { seen += w->isEnabled() ? '1' : '0'; };
        look();
        Form->ComboBoxComPort->setEditText(QStringLiteral("sim"));
        QTest::mouseClick(Form->ButtonOpenCom, Qt::LeftButton);
        QVERIFY(Form->GetCommPort()->IsOpen());
        look();
        // The start waits with the event loop running: look from inside the wait.
        // The start cannot end while this runs: its wait returns only after it.
        QTimer::singleShot(0, Form.get(), [&] {
            QCOMPARE(Form->Session()->State(), TSessionState::Starting);
            QTRY_VERIFY(Form->AbortAction->isEnabled());  // the buttons have followed
            look();
        });
        QTest::mouseClick(Form->ButtonStartCom, Qt::LeftButton);
        QVERIFY2(Form->Session()->Running(), qPrintable(Errors->Messages.join('\n')));
        look();
        QTest::mouseClick(Form->ButtonStopCom, Qt::LeftButton);
        look();
        QTest::mouseClick(Form->ButtonCloseCom, Qt::LeftButton);
        QVERIFY(!Form->GetCommPort()->IsOpen());
        look();
        QCOMPARE(seen, states);
        QVERIFY(Errors->Messages.isEmpty());
    }

    // The buttons follow a state change that no press made (the worker ending communication).
    void buttonsFollowTheSessionWithoutAPress() {
        QVERIFY(!Form->ButtonCloseCom->isEnabled());
        Form->Session()->Open("sim", false);
        QTRY_VERIFY(Form->ButtonCloseCom->isEnabled());
        QVERIFY(!Form->ButtonOpenCom->isEnabled());
        QVERIFY(Form->Session()->Close());
        QTRY_VERIFY(Form->ButtonOpenCom->isEnabled());
        QVERIFY(!Form->ButtonCloseCom->isEnabled());
    }

    void openAppliesTheSettings() {
        Form->ComboBoxComPort->setEditText(QStringLiteral("sim"));
        Form->CheckBoxSetDTR->setChecked(true);
        Form->CheckBoxRcvEcho->setChecked(false);
        Form->BaudRate->setEditText(QStringLiteral(" 9600"));
        const int before = static_cast<int>(Form->Memo1->Lines().size());
        QTest::mouseClick(Form->ButtonOpenCom, Qt::LeftButton);
        QVERIFY(Errors->Messages.isEmpty());
        QCOMPARE(LinesFrom(Form->Memo1, before), QStringList({"COM Port opened"}));
        QCOMPARE(Form->GetCommPort()->PortName(), std::string("sim"));
        QCOMPARE(Form->GetCommPort()->Settings().BaudRate, 9600);
        QVERIFY(Form->GetCommPort()->Settings().Dtr);
        QVERIFY(!Form->GetCommPort()->Settings().Rts);
        QVERIFY(!Form->Session()->Thread().GetEchoAfterSend());
    }

    // A bad baud rate leaves the port open: the buttons show it; close still works.
    void badBaudRateAtOpen() {
        Form->ComboBoxComPort->setEditText(QStringLiteral("sim"));
        Form->BaudRate->setEditText(QStringLiteral("4800 "));
        const int before = static_cast<int>(Form->Memo1->Lines().size());
        QTest::mouseClick(Form->ButtonOpenCom, Qt::LeftButton);
        QCOMPARE(Errors->Messages, QStringList({"'4800 ' is not a valid integer value"}));
        QCOMPARE(LinesFrom(Form->Memo1, before), QStringList({"COM Port opened"}));
        QVERIFY(Form->GetCommPort()->IsOpen());
        QVERIFY(!Form->ButtonOpenCom->isEnabled());
        QVERIFY(Form->ButtonCloseCom->isEnabled());
        RacingClick(Form->ButtonOpenCom);  // fails: the port is open
        QCOMPARE(Errors->Messages.size(), 2);
        QTest::mouseClick(Form->ButtonCloseCom, Qt::LeftButton);
        QVERIFY(!Form->GetCommPort()->IsOpen());
    }

    void openFailureWritesNothing() {
        Form->ComboBoxComPort->setEditText(Folder->Path(QStringLiteral("no-such-device")));
        const int before = static_cast<int>(Form->Memo1->Lines().size());
        QTest::mouseClick(Form->ButtonOpenCom, Qt::LeftButton);
        QCOMPARE(Errors->Messages.size(), 1);
        QCOMPARE(LinesFrom(Form->Memo1, before), QStringList());
        QVERIFY(Form->ButtonOpenCom->isEnabled());
        QVERIFY(Form->ComboBoxComPort->isEnabled());
    }

    void loadExampleDefinitions() {
        Folder->Write(QStringLiteral("orlavex.def"), ExampleDefinitions());
        Form->BaudRate->setEditText(QStringLiteral("9600"));
        Form->MaskEditEcuAddress->setText(QStringLiteral("0x33"));
        for (int pass = 0; pass < 2; ++pass) {
            const int before = static_cast<int>(Form->Memo1->Lines().size());
            QTest::mouseClick(Form->ButtonLoadDef, Qt::LeftButton);
            QVERIFY2(Errors->Messages.isEmpty(), qPrintable(Errors->Messages.join('\n')));
            const QStringList lines = LinesFrom(Form->Memo1, before);
            QCOMPARE(lines.value(0), QStringLiteral("File read: orlavex.def"));
            QVERIFY(lines.contains(QStringLiteral("RAM_71 : Engine speed")));
            QVERIFY(lines.contains(QStringLiteral("ADC_71 : Coolant sensor")));
            // Each heading once, however often the file is loaded; the first one selected.
            QCOMPARE(Form->ComboBox_RAM_71->count(),
                     static_cast<int>(lines.filter(QRegularExpression(QStringLiteral("^RAM_71 : "))).size()));
            QCOMPARE(Form->ComboBox_ADC_71->count(),
                     static_cast<int>(lines.filter(QRegularExpression(QStringLiteral("^ADC_71 : "))).size()));
            QCOMPARE(Form->ComboBox_RAM_71->currentIndex(), 0);
            QCOMPARE(Form->ComboBox_RAM_71->currentText(), QStringLiteral("Engine speed"));
            QCOMPARE(Form->ComboBox_ADC_71->currentIndex(), 0);
        }
        auto* d = static_cast<TDataDescription*>(Form->ComboBox_RAM_71->currentData().value<void*>());
        QVERIFY(d);
        QCOMPARE(d->EntryId(), 0x40);
        QCOMPARE(Form->BaudRate->currentText(), QStringLiteral("4800"));
        QCOMPARE(MaskedText(Form->MaskEditEcuAddress), QStringLiteral("0x10"));
    }

    // Small files: presets, non-Latin-1-safe headings and faults.
    void loadDefinitionFiles_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("ramItems");
        QTest::addColumn<int>("ramSelected");
        QTest::addColumn<QString>("baud");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("error");
        QTest::newRow("presets") << QByteArray("#baudrate,10400\n#ECUaddress,0x2F\nr,1,0x10,\"Cell A\",1,A,1,0x01;\n")
                                 << QStringList({"Cell A"}) << 0 << "10400" << "0x2F" << "";
        QTest::newRow("latin-1 heading") << QByteArray("r,1,0x10,\"Temp\xB0\",1,A,1,0x01;\n")
                                         << QStringList({QString::fromUtf8("Temp\u00B0")}) << 0 << "4800" << "0x10" << "";
        QTest::newRow("a bad line is skipped, the rest loads")
            << QByteArray("r,1,0x10,\"Cell A\",1,A,1,0x01;\n#baudrate\nr,1,0x11,\"Cell B\",1,A,1,0x01;\n")
            << QStringList({"Cell A", "Cell B"}) << 0 << "4800" << "0x10"
            << "1 bad entry skipped or marked; the rest is loaded:\n\n"
               "orlavex.def:2: #baudrate: List index out of bounds (1); line skipped";
        QTest::newRow("a bad formula is found at load")
            << QByteArray("r,1,0x10,\"Cell A\",1,A,2,0x01,\"#formula,x*\";\nr,1,0x11,\"Cell B\",1,A,1,0x01;\n")
            << QStringList({"Cell B"}) << 0 << "4800" << "0x10"
            << "1 bad entry skipped or marked; the rest is loaded:\n\n"
               "orlavex.def:1: entry \"Cell A\": row \"A\": formula 'x*' has an empty operand; entry skipped";
        QTest::newRow("empty file") << QByteArray("") << QStringList() << -1 << "4800" << "0x10" << "";
    }
    void loadDefinitionFiles() {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, ramItems);
        QFETCH(int, ramSelected);
        QFETCH(QString, baud);
        QFETCH(QString, address);
        QFETCH(QString, error);
        Folder->Write(QStringLiteral("orlavex.def"), file);
        QTest::mouseClick(Form->ButtonLoadDef, Qt::LeftButton);
        QCOMPARE(Errors->Messages, error.isEmpty() ? QStringList() : QStringList({error}));
        QStringList items;
        for (int i = 0; i < Form->ComboBox_RAM_71->count(); ++i) items << Form->ComboBox_RAM_71->itemText(i);
        QCOMPARE(items, ramItems);
        QCOMPARE(Form->ComboBox_RAM_71->currentIndex(), ramSelected);
        QCOMPARE(Form->BaudRate->currentText(), baud);
        QCOMPARE(MaskedText(Form->MaskEditEcuAddress), address);
    }

    // The preset fills the field; the field's value reaches the line at the next start.
    void complementPausePresetAndStart() {
        Folder->Write(QStringLiteral("orlavex.def"), QByteArray("#cplpause,7\n"));
        QTest::mouseClick(Form->ButtonLoadDef, Qt::LeftButton);
        QVERIFY(Errors->Messages.isEmpty());
        QCOMPARE(Form->EditCplPause->text(), QStringLiteral("7"));
        Form->ComboBoxComPort->setEditText(QStringLiteral("sim"));
        QTest::mouseClick(Form->ButtonOpenCom, Qt::LeftButton);
        QCOMPARE(Form->Session()->Thread().GetComplementPauseSetting(), TIso9141Thread::kPauseAuto);
        QTest::mouseClick(Form->ButtonStartCom, Qt::LeftButton);
        QVERIFY2(Errors->Messages.isEmpty(), qPrintable(Errors->Messages.join('\n')));
        QVERIFY(Form->Session()->Running());
        QCOMPARE(Form->Session()->Thread().GetComplementPause(), 7);
        Form->EditCplPause->setText(QStringLiteral(" AUTO"));  // only at the next start
        QCOMPARE(Form->Session()->Thread().GetComplementPause(), 7);
        QTest::mouseClick(Form->ButtonStopCom, Qt::LeftButton);
        QTest::mouseClick(Form->ButtonStartCom, Qt::LeftButton);
        QCOMPARE(Form->Session()->Thread().GetComplementPauseSetting(), TIso9141Thread::kPauseAuto);
        QCOMPARE(Form->Session()->Thread().GetComplementPause(), 0);
        QTest::mouseClick(Form->ButtonStopCom, Qt::LeftButton);
        QTest::mouseClick(Form->ButtonCloseCom, Qt::LeftButton);
    }

    void loadMissingFileEmptiesSelectors() {
        Folder->Write(QStringLiteral("orlavex.def"), ExampleDefinitions());
        QTest::mouseClick(Form->ButtonLoadDef, Qt::LeftButton);
        QVERIFY(Form->ComboBox_RAM_71->count() > 0);
        QFile::remove(Folder->Path(QStringLiteral("orlavex.def")));
        // Without orlavex.def here the file is asked for; one gone in the meantime cannot be opened.
        Form->OpenAnswer = Folder->Path(QStringLiteral("orlavex.def"));
        const int before = static_cast<int>(Form->Memo1->Lines().size());
        QTest::mouseClick(Form->ButtonLoadDef, Qt::LeftButton);
        QCOMPARE(Errors->Messages, QStringList({"Cannot open file " + Form->OpenAnswer}));
        QCOMPARE(Form->ComboBox_RAM_71->count(), 0);
        QCOMPARE(Form->ComboBox_ADC_71->count(), 0);
        QCOMPARE(LinesFrom(Form->Memo1, before), QStringList());
    }

    // The dump buffer goes to the chosen file; the file it replaces is kept beside it.
    void saveBinToFile() {
        QDir().mkpath(Folder->Path(QStringLiteral("dumps")));
        const QString target = Folder->Path(QStringLiteral("dumps/ecu.bin"));
        Folder->Write(QStringLiteral("dumps/ecu.bin"), QByteArray("old"));
        Form->DumpBuffer = {0x01, 0x02, 0xFF};
        Form->DumpLength = 3;
        Form->Answer = target;
        QVERIFY(Form->Guarded([&] { Form->SaveBinToFile(); }));
        QVERIFY(Errors->Messages.isEmpty());
        QCOMPARE(Folder->Read(QStringLiteral("dumps/ecu.bin")), QByteArray("\x01\x02\xFF", 3));
        QCOMPARE(Folder->Read(QStringLiteral("dumps/ecu.BAK")), QByteArray("old"));
        QVERIFY(Form->DumpBuffer.empty());
        QCOMPARE(Form->DumpLength, 0);
        // A second call writes an empty file.
        QVERIFY(Form->Guarded([&] { Form->SaveBinToFile(); }));
        QCOMPARE(Folder->Read(QStringLiteral("dumps/ecu.bin")), QByteArray());
    }

    void saveBinToFileCancelAndFailure() {
        Form->DumpBuffer = {0x01};
        Form->DumpLength = 1;
        Form->Answer.clear();  // cancel
        Form->SaveBinToFile();
        QCOMPARE(Form->Asked, 1);
        QVERIFY(Form->DumpBuffer.empty());
        QVERIFY(Errors->Messages.isEmpty());
        Form->DumpBuffer = {0x01};
        Form->DumpLength = 1;
        Form->Answer = Folder->Path(QStringLiteral("missing-folder/ecu.bin"));
        QVERIFY(!Form->Guarded([&] { Form->SaveBinToFile(); }));
        QCOMPARE(Errors->Messages.size(), 1);
        QVERIFY(Errors->Messages.first().contains(QLatin1String("ecu.bin")));
        QVERIFY(Form->DumpBuffer.empty());
    }

    // The inputs the command line's tests give as options, typed into the fields: the
    // window starts with the same settings.
    void startSettingsAsTheCommandLine() {
        for (const TStartCase& c : StartCases()) {
            TScriptedForm form;
            form.ComboBoxComPort->setEditText(QStringLiteral("sim"));
            const std::pair<const char*, QLineEdit*> fields[] = {
                {"--max-kb", form.MaskEditMaxNrKBs},         {"--sync-timeout", form.MaskEditMaxTime55},
                {"--kb-timeout", form.MaskEditMaxTimeKBs},   {"--kb2-delay", form.MaskEditKB2CplTime},
                {"--max-ecu-int", form.MaskEditMaxEcuInt},   {"--max-ecu2tester", form.MaskEditMaxEcu2Tester},
                {"--cpl-pause", form.EditCplPause},          {"--ecu", form.MaskEditEcuAddress},
            };
            for (const TStartInput& in : c.Inputs) {
                const std::string option = in.Option;
                if (option == "--baud") form.BaudRate->setEditText(QLatin1String(in.Text));
                if (option == "--no-echo") form.CheckBoxRcvEcho->setChecked(false);
                if (option == "--dtr") form.CheckBoxSetDTR->setChecked(true);
                if (option == "--subtype") {
                    const QString word = QLatin1String(in.Text);
                    form.SubTypeButtons[word == QLatin1String("kwp71") ? 1 : word == QLatin1String("kwp81") ? 2 : 0]
                        ->setChecked(true);
                }
                for (const auto& [name, field] : fields)
                    if (option == name) field->setText(QLatin1String(in.Text));
            }
            const TStartSettings s = form.StartSettings();
            const TStartExpected& e = c.Expected;
            QVERIFY2(s.Port == "sim", c.Name);
            QVERIFY2(s.BaudRate == e.BaudRate, c.Name);
            QVERIFY2(s.EcuAddress == e.EcuAddress, c.Name);
            QVERIFY2(s.SubType == e.SubType, c.Name);
            QVERIFY2(s.Echo == e.Echo && s.Dtr == e.Dtr, c.Name);
            QVERIFY2(s.WakeUp.MaxKeyBytes == e.MaxKeyBytes, c.Name);
            QVERIFY2(s.WakeUp.SyncTimeout == e.SyncTimeout, c.Name);
            QVERIFY2(s.WakeUp.KeyBytesTimeout == e.KeyBytesTimeout, c.Name);
            QVERIFY2(s.WakeUp.KB2ComplementDelay == e.KB2ComplementDelay, c.Name);
            QVERIFY2(s.Timing.MaxEcuInterByteTime == e.MaxEcuInterByteTime, c.Name);
            QVERIFY2(s.Timing.MaxEcu2TesterTime == e.MaxEcu2TesterTime, c.Name);
            QVERIFY2(s.ComplementPause == e.ComplementPause, c.Name);
        }
    }

    void portList() {
        // Made-up adapters as udev reports them: each shown with what it is, opened by its node.
        TUdevProperties usb{{"SYSNAME", "ttyUSB0"}, {"DEVNAME", "/dev/ttyUSB0"}, {"ID_BUS", "usb"},
                            {"DEVLINKS", "/dev/serial/by-id/usb-Acme_KL_Cable-if00"},
                            {"ATTR_PRODUCT", "KL Cable USB UART"}, {"PARENT_DRIVER", "kline_serial"}};
        TUdevProperties acm{{"SYSNAME", "ttyACM0"}, {"DEVNAME", "/dev/ttyACM0"}, {"PARENT_DRIVER", "cdc_acm"}};
        TUdevProperties console{{"SYSNAME", "ttyS0"}, {"DEVNAME", "/dev/ttyS0"}, {"PARENT_DRIVER", "serial8250"}};
        TUdevProperties bare{{"SYSNAME", "ttyUSB1"}, {"DEVNAME", "/dev/ttyUSB1"}, {"ID_BUS", "usb"}};
        const std::vector<TPortInfo> ports = PortsFromUdev({usb, console, acm, bare});
        QStringList texts, names;
        for (const TPortItem& item : PortItems(ports)) {
            texts << item.Text;
            names << item.Name;
            QCOMPARE(PortNameFromText(item.Text), item.Name);
        }
        QCOMPARE(texts.mid(0, 8), QStringList({"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8"}));
        QCOMPARE(texts.mid(8), QStringList({QStringLiteral("/dev/ttyACM0 \u2014 cdc_acm"),
                                            QStringLiteral("/dev/ttyUSB0 \u2014 KL Cable USB UART"),
                                            QStringLiteral("/dev/ttyUSB1"), QStringLiteral("sim")}));
        QCOMPARE(names.mid(8), QStringList({"/dev/ttyACM0", "/dev/ttyUSB0", "/dev/ttyUSB1", "sim"}));
        // No port chosen before: the first USB adapter, never a COM port; without one, sim.
        QCOMPARE(DefaultPortText(ports), QStringLiteral("/dev/ttyUSB0 \u2014 KL Cable USB UART"));
        QCOMPARE(DefaultPortText(PortsFromUdev({acm, console})), QStringLiteral("sim"));
        QCOMPARE(PortNameFromText(QStringLiteral("/dev/pts/3")), QStringLiteral("/dev/pts/3"));

        // A refresh keeps what the operator typed and the new list.
        Form->ComboBoxComPort->setEditText(QStringLiteral("/dev/pts/7"));
        TPortBox box(Form->ComboBoxComPort);
        Form->ComboBoxComPort->setEditText(QStringLiteral("/dev/pts/7"));
        box.Refresh(ports);
        QCOMPARE(Form->ComboBoxComPort->currentText(), QStringLiteral("/dev/pts/7"));
        QCOMPARE(Form->ComboBoxComPort->count(), 12);
    }

private:
    std::unique_ptr<TScratchCurrentFolder> Folder;
    std::unique_ptr<TErrorBoxRecorder> Errors;
    std::unique_ptr<TScriptedForm> Form;
};

QTEST_MAIN(TestWindowControls)
#include "WindowControlsTest.moc"
