// The fault-code table and the session report of the window, against the built-in ECU
// simulator (port "sim"): one row per code with its name, copy, CSV, and the report as
// PDF (opened by a PDF reader) and as text.
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QtTest>

#include "app/DebugMemo.h"
#include "app/FaultTable.h"
#include "app/OrlavexMain.h"
#include "report/SessionReport.h"
#include "WindowTestSupport.h"

namespace {
constexpr int WorkerTimeoutMs = 20000;

QString ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}
}  // namespace

class TestFaultTable : public QObject, public TSimWindowFixture {
    Q_OBJECT
private slots:
    void init() { QVERIFY(OpenSimWindow()); }
    void cleanup() { CloseSimWindow(); }

    void faultCodesAsRowsCopiedSavedAndReported() {
        QTest::mouseClick(Form->ButtonLoadDef, Qt::LeftButton);
        QTest::mouseClick(Form->ButtonOpenCom, Qt::LeftButton);
        QTest::mouseClick(Form->ButtonStartCom, Qt::LeftButton);
        QVERIFY(Form->Session()->Running());
        QCOMPARE(Form->LabelFaults->text(), QStringLiteral("Fault codes: not read yet"));
        QTest::mouseClick(Form->ButtonReadFaultcodes, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(Form->FaultTable->rowCount(), 4, WorkerTimeoutMs);
        // The memo keeps its lines.
        QVERIFY(Form->Memo1->Lines().contains(QStringLiteral("DTC: 0x03 = 3 Coolant sensor fault")));

        QStringList second;
        for (int c = 0; c < Form->FaultTable->columnCount(); ++c) second << Form->FaultTable->item(1, c)->text();
        QCOMPARE(second, (QStringList{"0x03 (3)", "Coolant sensor fault", "2", "0x01 Open circuit", "1", "0x12", "0x00",
                                      second.value(7)}));
        QVERIFY(second.value(7).startsWith(QStringLiteral("State : ")));
        QVERIFY2(Form->LabelFaults->text().endsWith(QStringLiteral(": 4 stored")), qPrintable(Form->LabelFaults->text()));

        QTest::mouseClick(Form->ButtonCopyFaults, Qt::LeftButton);
        const QStringList copied = QGuiApplication::clipboard()->text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(copied.size(), 5);
        QCOMPARE(copied[0], QStringLiteral("Code\tName\tState\tType\tCounter\tCondition 1\tCondition 2\tDecoded"));
        QCOMPARE(copied[2], second.join(QLatin1Char('\t')));

        Form->FaultTable->SaveFileDialog = [this] { return Folder->Path(QStringLiteral("faults")); };
        QTest::mouseClick(Form->ButtonSaveFaults, Qt::LeftButton);
        QCOMPARE(ReadAll(Folder->Path(QStringLiteral("faults.csv"))),
                 QString::fromStdString(FaultCodesCsv(Form->FaultTable->Rows())));
        QVERIFY(ReadAll(Folder->Path(QStringLiteral("faults.csv"))).contains(QStringLiteral("0x03 (3),Coolant sensor fault,2,")));

        // The report as PDF: a reader opens it and finds the codes and the identification.
        const QString pdf = Folder->Path(QStringLiteral("visit.pdf"));
        Form->ReportFileDialog = [&] { return pdf; };
        QTest::mouseClick(Form->ButtonReport, Qt::LeftButton);
        QVERIFY2(Errors->Messages.isEmpty(), qPrintable(Errors->Messages.join('\n')));
        QProcess info;
        info.start(QStringLiteral("pdfinfo"), {pdf});
        QVERIFY(info.waitForFinished(20000));
        const QString infoText = QString::fromUtf8(info.readAllStandardOutput());
        QVERIFY2(QRegularExpression(QStringLiteral("Pages:\\s+1\\b")).match(infoText).hasMatch(), qPrintable(infoText));
        QProcess text;
        text.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
        QVERIFY(text.waitForFinished(20000));
        const QString pdfText = QString::fromUtf8(text.readAllStandardOutput());
        for (const char* part : {"ECU diagnostic report", "ORX0520001", "Coolant sensor", "circuit at V batt"})
            QVERIFY2(pdfText.contains(QLatin1String(part)), qPrintable(QLatin1String(part) + QStringLiteral("\n") + pdfText));

        // As text: the port, the codes, and that Live Data had nothing chosen.
        const QString txt = Folder->Path(QStringLiteral("visit.txt"));
        Form->ReportFileDialog = [&] { return txt; };
        QTest::mouseClick(Form->ButtonReport, Qt::LeftButton);
        const QString report = ReadAll(txt);
        for (const char* part : {"Port:            sim", "4 fault codes stored.", "No values chosen."})
            QVERIFY2(report.contains(QLatin1String(part)), qPrintable(report));
        QVERIFY(Form->Memo1->Lines().contains(QStringLiteral("Report written to ") + txt));
    }

    // A read the ECU refuses empties the table and says so; another name is refused.
    void refusedReadAndBadReportName() {
        TFaultTable table;
        TFaultCodeRead read;
        read.Rows.resize(2);
        read.Answered = read.Complete = true;
        table.ShowRead(read, "10:00:00");
        QCOMPARE(table.rowCount(), 2);
        TFaultCodeRead refused;
        refused.Note = "the ECU refused the request";
        table.ShowRead(refused, "10:01:00");
        QCOMPARE(table.rowCount(), 0);
        QCOMPARE(table.Summary(), QStringLiteral("Fault codes read at 10:01:00: the ECU refused the request"));

        Form->ReportFileDialog = [this] { return Folder->Path(QStringLiteral("visit.doc")); };
        QTest::mouseClick(Form->ButtonReport, Qt::LeftButton);
        QCOMPARE(Errors->Messages.size(), 1);
        QVERIFY2(Errors->Messages[0].contains(QStringLiteral(".pdf or .txt")), qPrintable(Errors->Messages[0]));
        QVERIFY(!QFile::exists(Folder->Path(QStringLiteral("visit.doc"))));
    }
};

QTEST_MAIN(TestFaultTable)
#include "FaultTableTest.moc"
