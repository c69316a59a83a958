// The Actuators / Raw dialog against the built-in ECU simulator (port "sim"): actuator tests
// named by the definition file, raw blocks and guarded writes; a declined question sends nothing.
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include "app/ActuatorsDialog.h"
#include "app/OrlavexMain.h"
#include "sim/SimDevice.h"
#include "WindowTestSupport.h"

namespace {
constexpr int WorkerTimeoutMs = 20000;

int LineCount(const TOrlavexForm& form) { return static_cast<int>(form.Memo1->Lines().size()); }
}  // namespace

class TestActuatorsDialog : public QObject, public TSimWindowFixture {
    Q_OBJECT
private slots:
    void init() {
        // The test's own actuators, in place of the example file's.
        QByteArray defs;
        for (const QByteArray& line : ExampleDefinitions().split('\n'))
            if (!line.startsWith("#actuator")) defs += line + '\n';
        QVERIFY(OpenSimWindow(defs + "#actuator,3,\"Fuel pump\"\n#actuator,9,Purge valve\n"));
        // After the fixture's recorder, which answers every question with yes.
        SetQuestionHook([this](const QString& q) {
            Questions << q;
            return Answer;
        });
        QTest::mouseClick(Form->ButtonLoadDef, Qt::LeftButton);
        QTest::mouseClick(Form->ButtonOpenCom, Qt::LeftButton);
        QTest::mouseClick(Form->ButtonStartCom, Qt::LeftButton);
        QVERIFY(Form->Session()->Running());
        QTest::mouseClick(Form->ButtonActuators, Qt::LeftButton);
        Dialog = Form->Actuators();
        QVERIFY(Dialog != nullptr && Dialog->isVisible());
    }
    void cleanup() {
        CloseSimWindow();
        SetQuestionHook({});
        Questions.clear();
    }

    // The list comes from the file; Run asks first, and a no sends nothing. The ECU's
    // answer is shown as such: acknowledge, or a refusal that leaves the session running.
    void actuatorTestsAskFirst() {
        QCOMPARE(Dialog->ListActuators->count(), 2);
        QCOMPARE(Dialog->ListActuators->item(0)->text(), QStringLiteral("Fuel pump (3)"));
        QCOMPARE(Dialog->ListActuators->item(1)->text(), QStringLiteral("Purge valve (9)"));

        Answer = false;
        int mark = LineCount(*Form);
        QTest::mouseClick(Dialog->ButtonRun, Qt::LeftButton);
        QCOMPARE(Questions.size(), 1);
        QVERIFY(Questions.first().contains(QLatin1String("engine off, ignition on")));
        QVERIFY(Questions.first().contains(QLatin1String("Fuel pump")));
        QVERIFY(!Dialog->Busy());
        QTest::qWait(300);
        QCOMPARE(LinesFrom(Form->Memo1, mark), QStringList());

        Answer = true;
        const struct {
            int Row;
            const char* Line;
        } cases[] = {{0, "actuator Fuel pump: answer 0x09 acknowledge"}, {1, "actuator Purge valve: answer 0x0A refused"}};
        for (const auto& c : cases) {
            Dialog->ListActuators->setCurrentRow(c.Row);
            mark = LineCount(*Form);
            QTest::mouseClick(Dialog->ButtonRun, Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(!Dialog->Busy(), WorkerTimeoutMs);
            const QStringList lines = LinesFrom(Form->Memo1, mark);
            QVERIFY2(lines.contains(QLatin1String(c.Line)), qPrintable(lines.join('\n')));
            QVERIFY(lines.contains(QStringLiteral("Request: 0x04")));
            QVERIFY(Dialog->Answers->toPlainText().contains(QLatin1String(c.Line)));
        }
        QVERIFY(Form->Session()->Running());
        QVERIFY2(Errors->Messages.isEmpty(), qPrintable(Errors->Messages.join('\n')));
    }

    // A write reads the old bytes, asks with old and new bytes, writes and reads back; a no
    // writes nothing, and cells that do not keep the bytes are reported with both values.
    void writesAreConfirmedAndReadBack() {
        auto* sim = dynamic_cast<TSimDevice*>(Form->GetCommPort()->Handle());
        QVERIFY(sim);
        Dialog->ComboWriteKind->setCurrentText(QStringLiteral("RAM"));
        Dialog->EditWriteAddress->setText(QStringLiteral("0x0200"));
        Dialog->EditWriteBytes->setText(QStringLiteral("12 0x34"));

        Answer = false;
        int mark = LineCount(*Form);
        QTest::mouseClick(Dialog->ButtonWrite, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(Questions.size() == 1, WorkerTimeoutMs);
        QVERIFY2(Questions.first().contains(QLatin1String("RAM 0x0200")) &&
                     Questions.first().contains(QLatin1String("old bytes: 00 00")) &&
                     Questions.first().contains(QLatin1String("new bytes: 12 34")),
                 qPrintable(Questions.first()));
        QTRY_VERIFY_WITH_TIMEOUT(
            LinesFrom(Form->Memo1, mark).contains(QStringLiteral("Write to RAM 0x0200 not confirmed; nothing written")),
            WorkerTimeoutMs);
        QTest::qWait(300);
        QVERIFY(LinesFrom(Form->Memo1, mark).filter(QStringLiteral("Request: 0x02")).isEmpty());

        Answer = true;
        mark = LineCount(*Form);
        QTest::mouseClick(Dialog->ButtonWrite, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(
            LinesFrom(Form->Memo1, mark).contains(QStringLiteral("RAM 0x0200 written and read back: 12 34")),
            WorkerTimeoutMs);

        TEcuFaults faults = sim->Faults();
        faults.DropWrites = true;
        sim->SetFaults(faults);
        Dialog->EditWriteBytes->setText(QStringLiteral("56"));
        mark = LineCount(*Form);
        QTest::mouseClick(Dialog->ButtonWrite, Qt::LeftButton);
        QTRY_VERIFY2_WITH_TIMEOUT(!LinesFrom(Form->Memo1, mark).filter(QStringLiteral("Write: ")).isEmpty(),
                                  qPrintable(LinesFrom(Form->Memo1, mark).join('\n')), WorkerTimeoutMs);
        QVERIFY2(LinesFrom(Form->Memo1, mark).contains(
                     QStringLiteral("Write: the read-back at RAM 0x0200 differs: wrote 56, read 12")),
                 qPrintable(LinesFrom(Form->Memo1, mark).join('\n')));
        QVERIFY(Errors->Messages.isEmpty());
    }

    // Raw blocks show every answer; write titles ask first; bad input sends nothing.
    void rawBlocks() {
        Answer = true;
        Dialog->EditRawTitle->setText(QStringLiteral("0x10"));
        Dialog->EditRawBytes->setText(QStringLiteral("01"));
        int mark = LineCount(*Form);
        QTest::mouseClick(Dialog->ButtonSendRaw, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!Dialog->Busy(), WorkerTimeoutMs);
        QVERIFY2(LinesFrom(Form->Memo1, mark).filter(QRegularExpression(QStringLiteral("^raw block 0x10: answer 0xEC"))).size() == 1,
                 qPrintable(LinesFrom(Form->Memo1, mark).join('\n')));
        QVERIFY(Questions.isEmpty());

        Answer = false;
        Dialog->EditRawTitle->setText(QStringLiteral("1A"));
        Dialog->EditRawBytes->setText(QStringLiteral("01 00 10 55"));
        mark = LineCount(*Form);
        QTest::mouseClick(Dialog->ButtonSendRaw, Qt::LeftButton);
        QCOMPARE(Questions.size(), 1);
        QVERIFY(!Dialog->Busy());

        const struct {
            const char *Title, *Bytes, *Says;
        } bad[] = {{"0x100", "", "'0x100' is not a byte"},
                   {"0x10", "1 300", "'300' is not a byte"},
                   {"0x10", "zz", "'zz' is not a byte"},
                   {"0x10", "01 100", "'100' is not a byte: two hexadecimal digits expected (decimal 100 is 64)"}};
        for (const auto& c : bad) {
            Dialog->EditRawTitle->setText(QLatin1String(c.Title));
            Dialog->EditRawBytes->setText(QLatin1String(c.Bytes));
            QTest::mouseClick(Dialog->ButtonSendRaw, Qt::LeftButton);
            QVERIFY(!Dialog->Busy());
        }
        QTest::qWait(300);
        const QStringList lines = LinesFrom(Form->Memo1, mark);
        QCOMPARE(lines.size(), static_cast<qsizetype>(std::size(bad)));
        for (int i = 0; i < static_cast<int>(std::size(bad)); ++i)
            QVERIFY2(lines[i].startsWith(QStringLiteral("Raw block: ")) && lines[i].contains(QLatin1String(bad[i].Says)),
                     qPrintable(lines[i]));
    }

    // Each question before something that cannot be undone has No as its default: Enter
    // (or a hasty click on the focused button) in the real box sends nothing.
    void destructiveQuestionsDefaultToNo() {
        SetQuestionHook({});
        int boxes = 0;
        bool noWasDefault = true;
        QTimer answer;
        connect(&answer, &QTimer::timeout, this, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            ++boxes;
            noWasDefault = noWasDefault && box->defaultButton() != nullptr &&
                           box->defaultButton() == box->button(QMessageBox::No);
            QTest::keyClick(box, Qt::Key_Return);
        });
        answer.start(20);
        const struct {
            const char* What;
            std::function<void()> Ask;
            const char* NotSent;  // a memo line that only the sent request writes
        } cases[] = {
            {"clear fault codes", [&] { QTest::mouseClick(Form->ButtonClearFaultcodes, Qt::LeftButton); },
             "Clear diagnostic faultcodes :"},
            {"run an actuator",
             [&] {
                 Dialog->ListActuators->setCurrentRow(0);
                 QTest::mouseClick(Dialog->ButtonRun, Qt::LeftButton);
             },
             "Request: 0x04"},
            {"a raw write",
             [&] {
                 Dialog->EditRawTitle->setText(QStringLiteral("1A"));
                 Dialog->EditRawBytes->setText(QStringLiteral("01 00 10 55"));
                 QTest::mouseClick(Dialog->ButtonSendRaw, Qt::LeftButton);
             },
             "Request: 0x1A"},
            {"write memory",
             [&] {
                 Dialog->ComboWriteKind->setCurrentText(QStringLiteral("RAM"));
                 Dialog->EditWriteAddress->setText(QStringLiteral("0x0200"));
                 Dialog->EditWriteBytes->setText(QStringLiteral("12"));
                 QTest::mouseClick(Dialog->ButtonWrite, Qt::LeftButton);
             },
             "Request: 0x02"},
        };
        for (const auto& c : cases) {
            const int before = boxes;
            const int mark = LineCount(*Form);
            c.Ask();
            QTRY_VERIFY2_WITH_TIMEOUT(boxes == before + 1, c.What, WorkerTimeoutMs);
            QTRY_VERIFY_WITH_TIMEOUT(!Dialog->Busy(), WorkerTimeoutMs);
            QTest::qWait(300);
            QVERIFY2(noWasDefault, c.What);
            QVERIFY2(!LinesFrom(Form->Memo1, mark).contains(QLatin1String(c.NotSent)),
                     qPrintable(QString::fromLatin1(c.What) + ":\n" + LinesFrom(Form->Memo1, mark).join('\n')));
        }
        QVERIFY(Form->Session()->Running());
    }

private:
    TActuatorsDialog* Dialog = nullptr;
    QStringList Questions;
    bool Answer = true;
};

QTEST_MAIN(TestActuatorsDialog)
#include "ActuatorsDialogTest.moc"
