#include "app/FaultTable.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>

#include "base/Common.h"
#include "report/SessionReport.h"

namespace {
QString FromLatin1(const std::string& text) { return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())); }
}  // namespace

TFaultTable::TFaultTable(QWidget* parent) : QTableWidget(0, static_cast<int>(FaultTableHeader().size()), parent) {
    setObjectName(QStringLiteral("FaultTable"));
    QStringList header;
    for (const std::string& h : FaultTableHeader()) header << FromLatin1(h);
    setHorizontalHeaderLabels(header);
    verticalHeader()->hide();
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setWordWrap(false);
    horizontalHeader()->setStretchLastSection(true);
    SummaryText = QStringLiteral("Fault codes: not read yet");
}

void TFaultTable::ShowRead(const TFaultCodeRead& read, const std::string& at) {
    Read = true;
    Shown = read.Rows;
    clearContents();
    setRowCount(static_cast<int>(Shown.size()));
    for (int r = 0; r < rowCount(); ++r) {
        const std::vector<std::string> cells = FaultTableCells(Shown[static_cast<size_t>(r)]);
        for (int c = 0; c < columnCount() && c < static_cast<int>(cells.size()); ++c) {
            auto* item = new QTableWidgetItem(FromLatin1(cells[static_cast<size_t>(c)]));  // the table owns it
            item->setToolTip(item->text());
            setItem(r, c, item);
        }
    }
    resizeColumnsToContents();
    QString text = QStringLiteral("Fault codes read at ") + FromLatin1(at) + QStringLiteral(": ");
    if (!Shown.empty()) text += QString::number(Shown.size()) + QStringLiteral(" stored");
    else if (read.Answered) text += QStringLiteral("none stored");
    if (!read.Note.empty()) text += (Shown.empty() && !read.Answered ? QString() : QStringLiteral("; ")) + FromLatin1(read.Note);
    SummaryText = text;
    emit SummaryChanged(SummaryText);
}

QString TFaultTable::TabText() const {
    auto line = [](const std::vector<std::string>& cells) {
        QStringList l;
        for (const std::string& c : cells) l << FromLatin1(c);
        return l.join(QLatin1Char('\t')) + QLatin1Char('\n');
    };
    QString text = line(FaultTableHeader());
    for (const TFaultCodeRow& row : Shown) text += line(FaultTableCells(row));
    return text;
}

void TFaultTable::Copy() const { QApplication::clipboard()->setText(TabText()); }

QString TFaultTable::SaveCsv() {
    const QString suggested = QStringLiteral("faultcodes-") +
                              QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")) + QStringLiteral(".csv");
    QString path = SaveFileDialog ? SaveFileDialog()
                                  : QFileDialog::getSaveFileName(this, QStringLiteral("Save fault codes"), suggested,
                                                                 QStringLiteral("CSV files (*.csv);;All files (*)"));
    if (path.isEmpty()) return {};
    if (!path.contains(QLatin1Char('.'))) path += QStringLiteral(".csv");
    QFile file(path);
    const QByteArray bytes = QByteArray::fromStdString(FaultCodesCsv(Shown));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush())
        throw EOrlavexError("Cannot write " + QFile::encodeName(path).toStdString() + ": " + file.errorString().toStdString());
    return path;
}
