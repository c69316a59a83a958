// What the window keeps between starts, the Load Definition File choices and the window
// program's command line. Settings go to a scratch file, never the user's own.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QtTest>

#include "app/OrlavexMain.h"
#include "app/WindowOptions.h"
#include "WindowTestSupport.h"

namespace {
// A window whose open-file dialog answers from a script.
class TAskingForm : public TOrlavexForm {
public:
    QString OpenAnswer;
    int Asked = 0;

protected:
    QString AskOpenFileName() override {
        ++Asked;
        return OpenAnswer;
    }
};

const QByteArray OneEntry = "r,1,0x10,\"Cell A\",1,A,1,0x01;\n";
const QByteArray OtherEntry = "r,1,0x11,\"Cell B\",1,A,1,0x01;\n";

QStringList RamItems(const TOrlavexForm& form) {
    QStringList items;
    for (int i = 0; i < form.ComboBox_RAM_71->count(); ++i) items << form.ComboBox_RAM_71->itemText(i);
    return items;
}
}  // namespace

class TestWindowSettings : public QObject {
    Q_OBJECT
private slots:
    void init() {
        Folder = std::make_unique<TScratchCurrentFolder>();
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, Folder->Path(QStringLiteral("config")));
        Errors = std::make_unique<TErrorBoxRecorder>();
    }
    void cleanup() {
        Errors.reset();
        Folder.reset();
    }

    // Everything kept comes back in a second window, the definition file loaded again.
    void settingsComeBackInASecondWindow() {
        const QString ini = Folder->Path(QStringLiteral("settings.ini"));
        QDir().mkpath(Folder->Path(QStringLiteral("car")));
        Folder->Write(QStringLiteral("car/mine.def"), OneEntry);
        QSize placed;
        {
            TAskingForm first;
            first.ComboBoxComPort->setEditText(QStringLiteral("/dev/ttyUSB3"));
            first.BaudRate->setEditText(QStringLiteral("10400"));
            first.MaskEditEcuAddress->setText(QStringLiteral("0x2F"));
            first.SubTypeButtons[1]->setChecked(true);
            first.CheckBoxRcvEcho->setChecked(false);
            first.CheckBoxSetDTR->setChecked(true);
            first.MaskEditMaxNrKBs->setText(QStringLiteral("3"));
            first.MaskEditMaxTime55->setText(QStringLiteral("2000"));
            first.MaskEditMaxTimeKBs->setText(QStringLiteral("900"));
            first.MaskEditKB2CplTime->setText(QStringLiteral("40"));
            first.MaskEditMaxEcuInt->setText(QStringLiteral("20"));
            first.MaskEditMaxEcu2Tester->setText(QStringLiteral("500"));
            first.EditCplPause->setText(QStringLiteral("12"));
            first.OpenAnswer = Folder->Path(QStringLiteral("car/mine.def"));
            QTest::mouseClick(first.ButtonLoadDef, Qt::LeftButton);  // no orlavex.def here: the dialog
            QCOMPARE(first.Asked, 1);
            QCOMPARE(RamItems(first), QStringList({"Cell A"}));
            first.resize(1000, 580);
            placed = first.size();
            QSettings settings(ini, QSettings::IniFormat);
            first.SaveSettings(settings);
        }
        TAskingForm second;
        QCOMPARE(second.BaudRate->currentText(), QStringLiteral("4800"));
        QSettings settings(ini, QSettings::IniFormat);
        second.StartUp(settings, TWindowOptions());
        QCOMPARE(second.ComboBoxComPort->currentText(), QStringLiteral("/dev/ttyUSB3"));
        QCOMPARE(second.BaudRate->currentText(), QStringLiteral("10400"));
        QCOMPARE(MaskedText(second.MaskEditEcuAddress), QStringLiteral("0x2F"));
        QVERIFY(second.SubTypeButtons[1]->isChecked());
        QVERIFY(!second.CheckBoxRcvEcho->isChecked());
        QVERIFY(second.CheckBoxSetDTR->isChecked());
        QCOMPARE(TimingNumber(MaskedText(second.MaskEditMaxNrKBs)), 3);
        QCOMPARE(TimingNumber(MaskedText(second.MaskEditMaxTime55)), 2000);
        QCOMPARE(TimingNumber(MaskedText(second.MaskEditMaxTimeKBs)), 900);
        QCOMPARE(TimingNumber(MaskedText(second.MaskEditKB2CplTime)), 40);
        QCOMPARE(TimingNumber(MaskedText(second.MaskEditMaxEcuInt)), 20);
        QCOMPARE(TimingNumber(MaskedText(second.MaskEditMaxEcu2Tester)), 500);
        QCOMPARE(second.EditCplPause->text(), QStringLiteral("12"));
        QCOMPARE(second.size(), placed);
        QCOMPARE(RamItems(second), QStringList({"Cell A"}));
        QCOMPARE(second.Asked, 0);
        QVERIFY(Errors->Messages.isEmpty());
    }

    // The window's own command line goes over what was kept: --def instead of the last file.
    void optionsGoOverTheKeptSettings() {
        const QString ini = Folder->Path(QStringLiteral("settings.ini"));
        Folder->Write(QStringLiteral("kept.def"), OneEntry);
        Folder->Write(QStringLiteral("given.def"), OtherEntry);
        {
            QSettings settings(ini, QSettings::IniFormat);
            settings.setValue(QStringLiteral("Window/port"), QStringLiteral("/dev/ttyUSB1"));
            settings.setValue(QStringLiteral("Window/baud"), QStringLiteral("9600"));
            settings.setValue(QStringLiteral("Window/definitionFile"), Folder->Path(QStringLiteral("kept.def")));
        }
        TWindowOptions options;
        options.HavePort = true;
        options.Port = "/dev/ttyUSB2";
        options.HaveDef = true;
        options.DefFile = Folder->Path(QStringLiteral("given.def")).toStdString();
        TAskingForm form;
        QSettings settings(ini, QSettings::IniFormat);
        const int before = static_cast<int>(form.Memo1->Lines().size());
        form.StartUp(settings, options);
        QCOMPARE(form.ComboBoxComPort->currentText(), QStringLiteral("/dev/ttyUSB2"));
        QCOMPARE(form.BaudRate->currentText(), QStringLiteral("9600"));
        QCOMPARE(RamItems(form), QStringList({"Cell B"}));
        QCOMPARE(LinesFrom(form.Memo1, before).filter(QStringLiteral("File read")).size(), 1);

        // A --def that cannot be read: the error box, the window still comes up.
        options.DefFile = Folder->Path(QStringLiteral("no-such.def")).toStdString();
        TAskingForm other;
        other.StartUp(settings, options);
        QCOMPARE(Errors->Messages.size(), 1);
        QVERIFY2(Errors->Messages[0].contains(QStringLiteral("no-such.def")), qPrintable(Errors->Messages[0]));
        QCOMPARE(RamItems(other), QStringList());
    }

    // Nothing saved yet: the window keeps its defaults. A last file gone since: one memo line.
    void emptyAndStaleSettings() {
        const QString ini = Folder->Path(QStringLiteral("settings.ini"));
        {
            TAskingForm form;
            QSettings settings(ini, QSettings::IniFormat);
            form.StartUp(settings, TWindowOptions());
            QCOMPARE(form.BaudRate->currentText(), QStringLiteral("4800"));
            QCOMPARE(MaskedText(form.MaskEditEcuAddress), QStringLiteral("0x10"));
            QVERIFY(form.CheckBoxRcvEcho->isChecked());
            QVERIFY(!form.CheckBoxSetDTR->isChecked());
            QVERIFY(form.SubTypeButtons[0]->isChecked());
            QCOMPARE(RamItems(form), QStringList());
        }
        {
            QSettings settings(ini, QSettings::IniFormat);
            settings.setValue(QStringLiteral("Window/definitionFile"), Folder->Path(QStringLiteral("gone.def")));
        }
        TAskingForm form;
        QSettings settings(ini, QSettings::IniFormat);
        const int before = static_cast<int>(form.Memo1->Lines().size());
        form.StartUp(settings, TWindowOptions());
        const QStringList lines = LinesFrom(form.Memo1, before);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].startsWith(QStringLiteral("Last definition file not found: ")), qPrintable(lines[0]));
        QVERIFY(Errors->Messages.isEmpty());
    }

    // orlavex.def in the current folder is read without asking; Shift, or no such file, asks.
    void loadDefinitionFileChoices() {
        Folder->Write(QStringLiteral("other.def"), OtherEntry);
        TAskingForm form;
        form.OpenAnswer = Folder->Path(QStringLiteral("other.def"));
        QTest::mouseClick(form.ButtonLoadDef, Qt::LeftButton);
        QCOMPARE(form.Asked, 1);
        QCOMPARE(RamItems(form), QStringList({"Cell B"}));

        Folder->Write(QStringLiteral("orlavex.def"), OneEntry);
        QTest::mouseClick(form.ButtonLoadDef, Qt::LeftButton);
        QCOMPARE(form.Asked, 1);
        QCOMPARE(RamItems(form), QStringList({"Cell A"}));
        QCOMPARE(form.Memo1->Lines().filter(QStringLiteral("File read: orlavex.def")).size(), 1);

        QTest::mouseClick(form.ButtonLoadDef, Qt::LeftButton, Qt::ShiftModifier);
        QCOMPARE(form.Asked, 2);
        QCOMPARE(RamItems(form), QStringList({"Cell B"}));

        // A cancelled dialog changes nothing.
        form.OpenAnswer.clear();
        QTest::mouseClick(form.ButtonLoadDef, Qt::LeftButton, Qt::ShiftModifier);
        QCOMPARE(form.Asked, 3);
        QCOMPARE(RamItems(form), QStringList({"Cell B"}));
        QVERIFY(Errors->Messages.isEmpty());
    }

    void commandLine_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("port");  // "-": not given
        QTest::addColumn<QString>("def");
        QTest::addColumn<QString>("error");
        QTest::newRow("nothing") << QStringList() << "-" << "-" << "";
        QTest::newRow("both") << QStringList({"--port", "/dev/ttyUSB0", "--def", "car.def"}) << "/dev/ttyUSB0"
                              << "car.def" << "";
        QTest::newRow("with =") << QStringList({"--port=/dev/ttyUSB2", "--def=a b.def"}) << "/dev/ttyUSB2" << "a b.def" << "";
        QTest::newRow("the later wins") << QStringList({"--port", "a", "--port", "b"}) << "b" << "-" << "";
        QTest::newRow("port without value") << QStringList({"--port"}) << "-" << "-" << "--port needs a value";
        QTest::newRow("empty def") << QStringList({"--def="}) << "-" << "-" << "--def needs a value";
        QTest::newRow("unknown") << QStringList({"--baud", "9600"}) << "-" << "-" << "unknown argument '--baud'";
        QTest::newRow("a bare file") << QStringList({"car.def"}) << "-" << "-" << "unknown argument 'car.def'";
    }
    void commandLine() {
        QFETCH(QStringList, args);
        QFETCH(QString, port);
        QFETCH(QString, def);
        QFETCH(QString, error);
        std::vector<std::string> list;
        for (const QString& a : args) list.push_back(a.toStdString());
        const TWindowOptions o = ParseWindowOptions(list);
        QCOMPARE(QString::fromStdString(o.Error), error);
        if (!error.isEmpty()) return;
        QCOMPARE(o.HavePort ? QString::fromStdString(o.Port) : QStringLiteral("-"), port);
        QCOMPARE(o.HaveDef ? QString::fromStdString(o.DefFile) : QStringLiteral("-"), def);
    }

    // The program itself refuses what it does not know, before any window, with a nonzero exit.
    void programRefusesABadOption() {
        QProcess program;
        program.start(QStringLiteral(ORLAVEX_WINDOW_PROGRAM), {QStringLiteral("--baud"), QStringLiteral("9600")});
        QVERIFY(program.waitForFinished(60000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 2);
        const QString err = QString::fromLocal8Bit(program.readAllStandardError());
        QVERIFY2(err.contains(QStringLiteral("unknown argument '--baud'")) && err.contains(QStringLiteral("--help")),
                 qPrintable(err));
    }

    // The file's #ECUaddress and #baudrate replace the fields with a memo line saying so;
    // a field set by hand after the file was loaded keeps its value when that file is
    // loaded again, at the next start too; another file sets it.
    void fileValuesReplaceFieldsAloudAndHandValuesStay() {
        const QString ini = Folder->Path(QStringLiteral("settings.ini"));
        Folder->Write(QStringLiteral("a.def"), "#baudrate,9600\n#ECUaddress,0x10\n" + OneEntry);
        Folder->Write(QStringLiteral("b.def"), "#baudrate,10400\n#ECUaddress,0x22\n" + OtherEntry);
        auto memoHas = [](const TOrlavexForm& form, const QString& line) { return form.Memo1->Lines().contains(line); };
        {
            TAskingForm first;
            first.MaskEditEcuAddress->setText(QStringLiteral("0x11"));
            first.LoadDefinitions(QFile::encodeName(Folder->Path(QStringLiteral("a.def"))).toStdString());
            QCOMPARE(MaskedText(first.MaskEditEcuAddress), QStringLiteral("0x10"));
            QVERIFY2(memoHas(first, QStringLiteral("ECU address 0x11 replaced by 0x10 from the definition file (#ECUaddress)")),
                     qPrintable(first.Memo1->Lines().join('\n')));
            QVERIFY(memoHas(first, QStringLiteral("Baud rate 4800 replaced by 9600 from the definition file (#baudrate)")));
            // Set by hand after the load, as the operator types.
            first.MaskEditEcuAddress->selectAll();
            QTest::keyClicks(first.MaskEditEcuAddress, QStringLiteral("0x11"));
            QCOMPARE(MaskedText(first.MaskEditEcuAddress), QStringLiteral("0x11"));
            QSettings settings(ini, QSettings::IniFormat);
            first.SaveSettings(settings);
        }
        {
            TAskingForm second;
            QSettings settings(ini, QSettings::IniFormat);
            second.StartUp(settings, TWindowOptions());
            QCOMPARE(RamItems(second), QStringList({"Cell A"}));
            QCOMPARE(MaskedText(second.MaskEditEcuAddress), QStringLiteral("0x11"));
            QVERIFY2(memoHas(second, QStringLiteral("ECU address 0x11 kept, set by hand after the definition file was "
                                                    "loaded; its #ECUaddress 0x10 not used")),
                     qPrintable(second.Memo1->Lines().join('\n')));
            QCOMPARE(second.BaudRate->currentText(), QStringLiteral("9600"));  // not touched by hand: the file's
            QVERIFY(second.Memo1->Lines().filter(QStringLiteral("Baud rate")).isEmpty());
            // Another file is another ECU: its values count.
            second.LoadDefinitions(QFile::encodeName(Folder->Path(QStringLiteral("b.def"))).toStdString());
            QCOMPARE(MaskedText(second.MaskEditEcuAddress), QStringLiteral("0x22"));
            QVERIFY(memoHas(second, QStringLiteral("ECU address 0x11 replaced by 0x22 from the definition file (#ECUaddress)")));
            QSettings again(ini, QSettings::IniFormat);
            second.SaveSettings(again);
        }
        TAskingForm third;
        QSettings settings(ini, QSettings::IniFormat);
        third.StartUp(settings, TWindowOptions());
        QCOMPARE(MaskedText(third.MaskEditEcuAddress), QStringLiteral("0x22"));
        QVERIFY(third.Memo1->Lines().filter(QStringLiteral("ECU address")).isEmpty());  // nothing replaced: no line
    }

private:
    std::unique_ptr<TScratchCurrentFolder> Folder;
    std::unique_ptr<TErrorBoxRecorder> Errors;
};

QTEST_MAIN(TestWindowSettings)
#include "WindowSettingsTest.moc"
