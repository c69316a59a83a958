// The Memory dialog against the built-in ECU simulator (port "sim"): a range read with
// progress, the hex view, one memo line, saving through the dump file; cancel, resume and
// the part kept; a closing acknowledge that fails; bad input. The hidden dumps keep to
// the same rule.
#include <QCheckBox>
#include <QDate>
#include <QFileDialog>
#include <QFileInfo>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>

#include "app/MemoryDialog.h"
#include "app/OrlavexMain.h"
#include "dump/Digest.h"
#include "session/DeviceFactory.h"
#include "sim/EcuModel.h"
#include "sim/SimDevice.h"
#include "WindowTestSupport.h"

namespace {
constexpr int WorkerTimeoutMs = 30000;

class TSaveForm : public TOrlavexForm {
public:
    QString Answer;
    QString Offered;  // the file name the save dialog had chosen when it was asked

protected:
    QString AskSaveFileName() override {
        const QStringList chosen = SaveDialog1->selectedFiles();
        Offered = chosen.isEmpty() ? QString() : QFileInfo(chosen.constFirst()).fileName();
        return Answer;
    }
};

QString Hex4(int value) { return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')).toUpper(); }

QByteArray Bytes(const std::vector<uint8_t>& v) {
    return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size()));
}

int LineCount(const TOrlavexForm& form) { return static_cast<int>(form.Memo1->Lines().size()); }

std::vector<uint8_t> RomSlice(int from, int to) {
    const TEcuModel model = TEcuModel::Default();
    return std::vector<uint8_t>(model.Rom.begin() + from, model.Rom.begin() + to + 1);
}
}  // namespace

class TestMemoryDialog : public QObject, public TSimWindowFixtureOf<TSaveForm> {
    Q_OBJECT
private slots:
    void init() {
        QVERIFY(OpenSimWindow());
        QTest::mouseClick(Form->ButtonMemory, Qt::LeftButton);
        Dialog = Form->Memory();
        QVERIFY(Dialog != nullptr);
        QVERIFY(Dialog->isVisible());
    }
    void cleanup() { CloseSimWindow(); }

    // A read shows its progress block by block, the bytes in the hex view, one memo line
    // with size and SHA-256 instead of a line per block, and Save writes them with a backup.
    // Blocks of 16 with runs of FF: equal bytes stay data however the machine is loaded.
    void readShowsProgressAndSaves() {
        Start();
        Ask("ROM", "0x00E0", "0x013F", 16);
        QList<int> seen;
        connect(Dialog->Progress, &QProgressBar::valueChanged, this, [&](int v) { seen << v; });
        const int mark = LineCount(*Form);
        QTest::mouseClick(Dialog->ButtonRead, Qt::LeftButton);
        QVERIFY(Dialog->Reading());
        QVERIFY(!Dialog->ButtonRead->isEnabled());
        QVERIFY(!Dialog->ButtonSave->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!Dialog->Reading(), WorkerTimeoutMs);

        const std::vector<uint8_t> rom = RomSlice(0xE0, 0x13F);
        QVERIFY2(Dialog->Data() == rom, qPrintable(Dialog->LabelResult->text()));
        QCOMPARE(Dialog->Progress->maximum(), 96);
        QCOMPARE(Dialog->Progress->value(), 96);
        QVERIFY2(seen.size() >= 6, qPrintable(QString::number(seen.size())));  // block by block
        QVERIFY(std::is_sorted(seen.begin(), seen.end()));
        QVERIFY2(Dialog->LabelProgress->text().startsWith(QStringLiteral("96 of 96 bytes, ")) &&
                     Dialog->LabelProgress->text().endsWith(QStringLiteral(" bytes/s, 0:00 left")),
                 qPrintable(Dialog->LabelProgress->text()));
        const QString summary =
            QStringLiteral("96 bytes of ROM 0x00E0-0x013F, SHA-256 ") + QString::fromStdString(Sha256Hex(rom));
        QCOMPARE(Dialog->LabelResult->text(), summary);
        const QStringList lines = LinesFrom(Form->Memo1, mark);
        QVERIFY2(lines == QStringList({QStringLiteral("Memory: ") + summary}), qPrintable(lines.join(QLatin1Char('\n'))));
        const QStringList hex = Dialog->HexView->toPlainText().split(QLatin1Char('\n'));
        QCOMPARE(hex.size(), 6);
        QCOMPARE(hex.at(1), QStringLiteral("00F0  12 67 35 72 51 00 A5 5A FF FF FF FF FF FF FF FF  .g5rQ.\u00A5Z\u00FF\u00FF\u00FF\u00FF\u00FF\u00FF\u00FF\u00FF"));
        QVERIFY2(hex.last().startsWith(QStringLiteral("0130  ")), qPrintable(hex.last()));

        QVERIFY(Dialog->ButtonSave->isEnabled());
        Folder->Write(QStringLiteral("rom.bin"), QByteArray("old"));
        Form->Answer = Folder->Path(QStringLiteral("rom.bin"));
        QTest::mouseClick(Dialog->ButtonSave, Qt::LeftButton);
        QVERIFY2(Errors->Messages.isEmpty(), qPrintable(Errors->Messages.join('\n')));
        QCOMPARE(Folder->Read(QStringLiteral("rom.bin")),
                 QByteArray(reinterpret_cast<const char*>(rom.data()), static_cast<qsizetype>(rom.size())));
        QCOMPARE(Folder->Read(QStringLiteral("rom.BAK")), QByteArray("old"));
        // The dialog keeps the bytes: a second save writes them again.
        Form->Answer = Folder->Path(QStringLiteral("again.bin"));
        QTest::mouseClick(Dialog->ButtonSave, Qt::LeftButton);
        QCOMPARE(Folder->Read(QStringLiteral("again.bin")).size(), qsizetype(rom.size()));
    }

    // Cancel stops after the block on the line and keeps what was read (an acknowledge
    // after it proves it); Save offers that part with its real range in the name, and
    // Resume reads on from the next address to the end of the range first asked.
    void cancelKeepsThePartAndResumeReadsOn() {
        Start();
        Ask("ROM", "0x00E0", "0x013F", 1);
        const int mark = LineCount(*Form);
        QTest::mouseClick(Dialog->ButtonRead, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(Dialog->Progress->value() >= 8, WorkerTimeoutMs);
        const int atCancel = Dialog->Progress->value();
        QTest::mouseClick(Dialog->ButtonCancel, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!Dialog->Reading(), WorkerTimeoutMs);
        const int done = Dialog->Progress->value();
        QVERIFY2(done - atCancel <= 1, qPrintable(QString::number(done - atCancel)));
        const std::vector<uint8_t> part = RomSlice(0xE0, 0xE0 + done - 1);
        QVERIFY(Dialog->Data() == part);
        QVERIFY(Dialog->ButtonSave->isEnabled());
        QVERIFY(Dialog->ButtonResume->isEnabled());
        QCOMPARE(LinesFrom(Form->Memo1, mark),
                 QStringList({QStringLiteral("Memory: the read of ROM 0x00E0-0x013F was cancelled after %1 bytes; "
                                             "ROM 0x00E0-0x%2 kept (%1 bytes); Resume reads on from 0x%3")
                                  .arg(done)
                                  .arg(Hex4(0xE0 + done - 1))
                                  .arg(Hex4(0xE0 + done))}));
        QVERIFY(Form->Session()->Running());

        Form->Answer = Folder->Path(QStringLiteral("part.bin"));
        QTest::mouseClick(Dialog->ButtonSave, Qt::LeftButton);
        QCOMPARE(Folder->Read(QStringLiteral("part.bin")), Bytes(part));
        const QString offered = QStringLiteral("ORX0520001_ROM_0x00E0-0x%1_").arg(Hex4(0xE0 + done - 1));
        QVERIFY2(Form->Offered.startsWith(offered) && Form->Offered.endsWith(QStringLiteral(".bin")),
                 qPrintable(Form->Offered));
        QVERIFY2(Form->Offered.contains(QDate::currentDate().toString(QStringLiteral("yyyyMMdd"))) ||
                     Form->Offered.contains(QDate::currentDate().addDays(-1).toString(QStringLiteral("yyyyMMdd"))),
                 qPrintable(Form->Offered));

        QTest::mouseClick(Dialog->ButtonResume, Qt::LeftButton);
        QVERIFY(Dialog->Reading());
        QTRY_VERIFY_WITH_TIMEOUT(!Dialog->Reading(), WorkerTimeoutMs);
        const std::vector<uint8_t> rom = RomSlice(0xE0, 0x13F);
        QVERIFY2(Dialog->Data() == rom, qPrintable(Dialog->LabelResult->text()));
        QCOMPARE(Dialog->LabelResult->text(),
                 QStringLiteral("96 bytes of ROM 0x00E0-0x013F, SHA-256 ") + QString::fromStdString(Sha256Hex(rom)));
        QVERIFY(!Dialog->ButtonResume->isEnabled());
        QVERIFY(Dialog->SuggestedFileName().startsWith(QStringLiteral("ORX0520001_ROM_0x00E0-0x013F_")));

        // A new read starts afresh.
        Ask("EEPROM", "0x0010", "0x0013", 1);
        QTest::mouseClick(Dialog->ButtonRead, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!Dialog->Reading(), WorkerTimeoutMs);
        QCOMPARE(Dialog->Data().size(), size_t(4));
    }

    // The answer after the last block proves it: when that exchange fails, the dialog keeps
    // only the blocks before it (nothing of a one-block read), and Resume reads the rest once
    // the communication runs again.
    void aFailedClosingAcknowledgeKeepsNoUnprovenBlock() {
        const struct {
            const char* To;
            int Kept;
        } cases[] = {{"0x000F", 0}, {"0x003F", 48}};
        Start();
        auto* sim = dynamic_cast<TSimDevice*>(Form->GetCommPort()->Handle());
        QVERIFY(sim);
        for (const auto& c : cases) {
            const int total = QString::fromLatin1(c.To).toInt(nullptr, 16) + 1;
            Ask("ROM", "0x0000", c.To, 16);
            // Once the last block is in, every acknowledge the ECU sends ends wrongly.
            auto hook = connect(Dialog->Progress, &QProgressBar::valueChanged, this, [&](int v) {
                if (v != total) return;
                TEcuFaults faults;
                faults.CorruptTitle = 0x09;
                sim->SetFaults(faults);
            });
            const int mark = LineCount(*Form);
            QTest::mouseClick(Dialog->ButtonRead, Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(!Dialog->Reading(), WorkerTimeoutMs);
            disconnect(hook);
            sim->SetFaults(TEcuFaults{});
            const QStringList lines = LinesFrom(Form->Memo1, mark);
            QVERIFY2(lines.contains(QStringLiteral("Error in Communication")), qPrintable(lines.join('\n')));
            QCOMPARE(Dialog->Data().size(), size_t(c.Kept));
            QVERIFY(Dialog->Data() == (c.Kept == 0 ? std::vector<uint8_t>{} : RomSlice(0, c.Kept - 1)));
            const QString said = QStringLiteral("Memory: ROM 0x0000-%1: the dialogue failed right after the last "
                                                "block, which may not be good; ")
                                     .arg(QLatin1String(c.To));
            QVERIFY2(lines.contains(c.Kept == 0 ? said + QStringLiteral("nothing kept")
                                                : said + QStringLiteral("ROM 0x0000-0x002F kept (48 bytes); Resume "
                                                                        "reads on from 0x0030")),
                     qPrintable(lines.join('\n')));
            QCOMPARE(Dialog->ButtonSave->isEnabled(), c.Kept > 0);
            QVERIFY(Dialog->ButtonResume->isEnabled());

            // Running again, Resume reads the rest.
            Start();
            QTest::mouseClick(Dialog->ButtonResume, Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(!Dialog->Reading(), WorkerTimeoutMs);
            QVERIFY2(Dialog->Data() == RomSlice(0, total - 1), qPrintable(Dialog->LabelResult->text()));
        }
        QVERIFY2(Errors->Messages.isEmpty(), qPrintable(Errors->Messages.join('\n')));
    }

    // The hidden ROM dump keeps its blocks only once they are proven: a block whose end the
    // data could also explain is proven by the ECU's answer to an acknowledge, the last
    // block by the answer to the dump's closing acknowledge. When that answer is bad, no
    // block it should prove is shown or kept.
    void hiddenDumpKeepsItsBlocksOnlyOnceTheyAreProven() {
        // Keep-alives only after 1.8 s of quiet: none comes between the start and the dump.
        Form->MaskEditMaxEcu2Tester->setText(QStringLiteral("1900 "));
        const struct {
            const char* Rom;  // the simulated ROM; "address": no two equal neighbours
            bool Fails;       // the ECU's acknowledges end wrongly
            int Shown;        // ROM lines in the memo
            const char* Says;
        } cases[] = {
            {"address", false, 16, nullptr},
            {"address", true, 16, "Dump: the dialogue failed right after the last block, which may not be good; nothing kept"},
            // Runs of FF: each block's end is proven only by the answer to an acknowledge.
            {"default", true, 0, "Dump: the block at 0x0000 got no valid answer; nothing kept"},
            {"default", false, 16, nullptr},
        };
        Folder->Write(QStringLiteral("address.json"), "{\"rom\": {\"pattern\": \"address\"}}");
        std::string model;
        for (const auto& c : cases) {
            const std::string want = c.Rom == std::string("address") ? Folder->Path(QStringLiteral("address.json")).toStdString() : "";
            if (want != model) {
                if (Form->Session()->Running()) Form->StopComm();
                Form->RefreshActions();
                if (Form->GetCommPort()->IsOpen()) QTest::mouseClick(Form->ButtonCloseCom, Qt::LeftButton);
                QVERIFY(!Form->GetCommPort()->IsOpen());
                Form->GetCommPort()->SetDeviceFactory(PortDeviceFactory(want));
                model = want;
            }
            Start();
            auto* sim = dynamic_cast<TSimDevice*>(Form->GetCommPort()->Handle());
            QVERIFY(sim);
            TEcuFaults faults;
            if (c.Fails) faults.CorruptTitle = 0x09;
            sim->SetFaults(faults);
            Form->DumpBuffer.clear();
            const int mark = LineCount(*Form);
            QVERIFY(Form->Guarded([&] { Form->ReadROM(); }));
            QTRY_VERIFY_WITH_TIMEOUT(LinesFrom(Form->Memo1, mark).filter(QRegularExpression(QStringLiteral("^Dump: "))).size() == 1,
                                     WorkerTimeoutMs);
            const QStringList lines = LinesFrom(Form->Memo1, mark);
            const QString what = QStringLiteral("%1 ROM, fails %2:\n").arg(QLatin1String(c.Rom)).arg(c.Fails) + lines.join('\n');
            QVERIFY2(lines.filter(QStringLiteral("ROM : ")).size() == c.Shown, qPrintable(what));
            if (c.Fails) {
                QVERIFY2(lines.contains(QLatin1String(c.Says)), qPrintable(what));
                QVERIFY(Form->DumpBuffer.empty());
                QTRY_VERIFY_WITH_TIMEOUT(!Form->Session()->Running(), WorkerTimeoutMs);
                sim->SetFaults(TEcuFaults{});
            } else {
                const std::vector<uint8_t> rom(sim->Model().Rom.begin(), sim->Model().Rom.begin() + 0x100);
                QVERIFY(Form->DumpBuffer == rom);
                QVERIFY2(lines.contains(QStringLiteral("Dump: 256 bytes of ROM 0x0000-0x00FF, SHA-256 ") +
                                        QString::fromStdString(Sha256Hex(rom))), qPrintable(what));
                Form->StopComm();
            }
        }
    }

    // Bad input is a memo line and nothing goes out.
    void badInputSendsNothing() {
        const struct {
            const char *From, *To;
            int Block;
            const char* Says;
        } cases[] = {
            {"0x0010", "0x000F", 16, "lies before the start"},
            {"0xFF00", "0x10000", 16, "runs past 0xFFFF"},
            {"0xZZ", "0x0010", 16, "ZZ"},
        };
        Start();
        for (const auto& c : cases) {
            Ask("RAM", c.From, c.To, c.Block);
            const int mark = LineCount(*Form);
            QTest::mouseClick(Dialog->ButtonRead, Qt::LeftButton);
            QVERIFY(!Dialog->Reading());
            const QStringList lines = LinesFrom(Form->Memo1, mark);
            QCOMPARE(lines.size(), 1);
            QVERIFY2(lines.first().startsWith(QStringLiteral("Memory: ")) &&
                         lines.first().contains(QLatin1String(c.Says)),
                     qPrintable(lines.first()));
        }
        QTest::qWait(300);
        QVERIFY(Form->Memo1->Lines().filter(QStringLiteral("Request: 0x01")).isEmpty());
        Form->StopComm();
        Ask("RAM", "0x0000", "0x000F", 16);
        const int mark = LineCount(*Form);
        QTest::mouseClick(Dialog->ButtonRead, Qt::LeftButton);
        QVERIFY(!Dialog->Reading());
        QCOMPARE(LinesFrom(Form->Memo1, mark),
                 QStringList({QStringLiteral("Memory: the communication is not running; nothing sent")}));
        QVERIFY(Errors->Messages.isEmpty());
    }

private:
    void Start() {
        if (!Form->GetCommPort()->IsOpen()) QTest::mouseClick(Form->ButtonOpenCom, Qt::LeftButton);
        Form->RefreshActions();  // after a stop or a failure, without waiting for the window's timer
        const int mark = LineCount(*Form);
        QTest::mouseClick(Form->ButtonStartCom, Qt::LeftButton);
        QVERIFY2(Form->Session()->Running(), qPrintable(LinesFrom(Form->Memo1, mark).join('\n')));
        // The identification after the wake-up is presented first.
        QTRY_VERIFY_WITH_TIMEOUT(LinesFrom(Form->Memo1, mark).filter(QRegularExpression(QStringLiteral("^ID : "))).size() >= 4,
                                 WorkerTimeoutMs);
        QTest::qWait(200);
    }
    void Ask(const char* kind, const char* from, const char* to, int block) {
        Dialog->ComboKind->setCurrentText(QLatin1String(kind));
        Dialog->EditFrom->setText(QLatin1String(from));
        Dialog->EditTo->setText(QLatin1String(to));
        Dialog->SpinBlock->setValue(block);
    }

    TMemoryDialog* Dialog = nullptr;
};

QTEST_MAIN(TestMemoryDialog)
#include "MemoryDialogTest.moc"
