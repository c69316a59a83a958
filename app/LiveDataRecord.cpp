// The Live Data window's recording: a file armed before Start or begun while polling, its
// name suggested, ".csv" added, and the question at Start whether to go on in the file
// that the last run recorded to.
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include "app/DebugMemo.h"
#include "app/LiveDataWindow.h"
#include "app/OrlavexMain.h"
#include "live/LiveRecording.h"

namespace {

std::string Local8(const QString& path) { return QFile::encodeName(path).toStdString(); }
QString FromLocal8(const std::string& path) { return QFile::decodeName(path.c_str()); }

}  // namespace

QString TLiveDataWindow::AskCsvFileName() {
    // In the folder of the last recording, else the current one.
    const TCsvWriter* last = LivePoller->CsvWriter();
    const QString folder = !ArmedPath.isEmpty() ? QFileInfo(ArmedPath).absolutePath()
                           : last               ? QFileInfo(FromLocal8(last->Path())).absolutePath()
                                                : QFileInfo(QStringLiteral(".")).absoluteFilePath();
    const QString suggested =
        folder + '/' + FromLocal8(SuggestedCsvName(Form.EcuIdentification(), std::chrono::system_clock::now()));
    QString path;
    if (CsvFileDialog) {
        path = CsvFileDialog(suggested);
    } else {
        QFileDialog dialog(this, QStringLiteral("Record to CSV"), suggested,
                           QStringLiteral("CSV files (*.csv);;All files (*)"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(QStringLiteral("csv"));
        dialog.selectFile(suggested);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
        path = dialog.selectedFiles().constFirst();
    }
    if (path.isEmpty()) return QString();
    const QString withSuffix = FromLocal8(WithCsvSuffix(Local8(path)));
    // The dialog asked about the name as typed; the name with ".csv" may be another file.
    if (withSuffix != path && QFileInfo::exists(withSuffix)) {
        const bool replace =
            ReplaceQuestion ? ReplaceQuestion(withSuffix)
                            : QMessageBox::question(this, QStringLiteral("Record to CSV"),
                                                    QStringLiteral("%1 already exists. Replace it?").arg(withSuffix),
                                                    QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
        if (!replace) return QString();
    }
    return withSuffix;
}

void TLiveDataWindow::Record() {
    const bool polling = LivePoller->State() != TLiveState::Idle;
    // Pressed while recording (or armed): the recording ends, polling goes on.
    if (polling && LivePoller->CsvWriter()) {
        const TCsvWriter& csv = *LivePoller->CsvWriter();
        Form.Memo1->Append("Live data: recording ended: " + std::to_string(csv.Lines()) + " lines in " + csv.Path());
        LivePoller->SetCsv(nullptr);
        UpdateButtons();
        return;
    }
    if (!polling && !ArmedPath.isEmpty()) {
        ArmedPath.clear();
        UpdateButtons();
        return;
    }
    const QString path = AskCsvFileName();
    if (path.isEmpty()) return;
    if (!polling) {
        // Armed: Start records to it. A file kept from the last run is done with.
        LivePoller->SetCsv(nullptr);
        ArmedPath = path;
        UpdateButtons();
        return;
    }
    LivePoller->SetCsv(std::make_unique<TCsvWriter>(Local8(path), LivePoller->ColumnNames()));
    Form.Memo1->Append("Live data: recording to " + Local8(path));
    UpdateButtons();
}

bool TLiveDataWindow::PrepareRecording() {
    if (const TCsvWriter* kept = LivePoller->CsvWriter()) {
        const bool same = kept->Columns() == LivePoller->ColumnNames();
        const QString file = FromLocal8(kept->Path());
        TGoOn answer = TGoOn::Cancel;
        if (GoOnQuestion) {
            answer = GoOnQuestion(file, same);
        } else {
            // Going on adds to the file; nothing is overwritten unless a new file is chosen.
            QMessageBox box(QMessageBox::Question, QStringLiteral("Live Data"),
                            same ? QStringLiteral("The last run recorded to %1.\nGo on recording in the same file?")
                                       .arg(QFileInfo(file).fileName())
                                 : QStringLiteral("The last run recorded to %1, but the values chosen now differ from "
                                                  "its columns: it cannot go on there.")
                                       .arg(QFileInfo(file).fileName()),
                            QMessageBox::NoButton, this);
            QPushButton* goOn = same ? box.addButton(QStringLiteral("Go On in the Same File"), QMessageBox::AcceptRole)
                                     : nullptr;
            QPushButton* newFile = box.addButton(QStringLiteral("New File..."), QMessageBox::ActionRole);
            QPushButton* none = box.addButton(QStringLiteral("Don't Record"), QMessageBox::ActionRole);
            QPushButton* cancel = box.addButton(QMessageBox::Cancel);
            box.setDefaultButton(goOn ? goOn : newFile);
            box.setEscapeButton(cancel);
            box.exec();
            answer = box.clickedButton() == goOn      ? TGoOn::SameFile
                     : box.clickedButton() == newFile ? TGoOn::NewFile
                     : box.clickedButton() == none    ? TGoOn::NoRecording
                                                      : TGoOn::Cancel;
        }
        if (answer == TGoOn::SameFile && !same) answer = TGoOn::Cancel;
        switch (answer) {
            case TGoOn::SameFile:
                Form.Memo1->Append("Live data: recording goes on in " + kept->Path());
                return true;
            case TGoOn::Cancel: return false;
            case TGoOn::NoRecording: LivePoller->SetCsv(nullptr); return true;
            case TGoOn::NewFile: {
                const QString path = AskCsvFileName();
                if (path.isEmpty()) return false;
                LivePoller->SetCsv(nullptr);
                ArmedPath = path;
                break;
            }
        }
    }
    if (ArmedPath.isEmpty()) return true;
    const QString path = ArmedPath;
    LivePoller->SetCsv(std::make_unique<TCsvWriter>(Local8(path), LivePoller->ColumnNames()));
    ArmedPath.clear();
    Form.Memo1->Append("Live data: recording to " + Local8(path));
    return true;
}

void TLiveDataWindow::ShowRecording() {
    QString text;
    if (const TCsvWriter* csv = LivePoller->CsvWriter()) {
        const QString name = FromLocal8(csv->Path());
        text = QStringLiteral("%1: %2 lines").arg(QFileInfo(name).fileName()).arg(csv->Lines());
        if (LivePoller->State() == TLiveState::Idle) text += QStringLiteral(" (stopped; Start asks whether to go on)");
        LabelRecord->setToolTip(name);
    } else if (!ArmedPath.isEmpty()) {
        text = QStringLiteral("armed: %1 (recording begins at Start)").arg(QFileInfo(ArmedPath).fileName());
        LabelRecord->setToolTip(ArmedPath);
    } else {
        text = QStringLiteral("not recording");
        LabelRecord->setToolTip(QString());
    }
    if (LabelRecord->text() != text) LabelRecord->setText(text);
}
