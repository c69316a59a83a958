// The fault codes of the last read as a table (session/FaultCodes gives the rows): one row
// per code with its name, state, type, counter and conditions; copied as tab-separated
// text, saved as CSV.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QTableWidget>

#include "session/FaultCodes.h"

class TFaultTable : public QTableWidget {
    Q_OBJECT
public:
    explicit TFaultTable(QWidget* parent = nullptr);
    // Shows a finished read; at is when it came.
    void ShowRead(const TFaultCodeRead& read, const std::string& at);
    // What the label above the table says about the last read.
    const QString& Summary() const { return SummaryText; }
    const std::vector<TFaultCodeRow>& Rows() const { return Shown; }
    bool HasRead() const { return Read; }
    // The header and every row, tab-separated (for pasting into a sheet).
    QString TabText() const;
    void Copy() const;
    // Asks for a file (SaveFileDialog in tests) and writes FaultCodesCsv; throws EOrlavexError.
    // Returns the file written, empty on a cancel.
    QString SaveCsv();
    std::function<QString()> SaveFileDialog;

signals:
    void SummaryChanged(const QString& text);

private:
    std::vector<TFaultCodeRow> Shown;
    QString SummaryText;
    bool Read = false;
};
