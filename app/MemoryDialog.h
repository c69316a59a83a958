// The Memory dialog: reads any range of RAM, ROM or EEPROM on the main window's session in
// blocks of a chosen size, shows progress and the bytes, and saves them through the dump
// file. The reading itself is the session's memory job; this only shows it. A read that is
// cancelled or fails keeps the part the job proved; Resume reads on from the next address.
#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include <QWidget>

#include "session/JobRunner.h"
#include "session/MemoryJob.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTimer;
class TOrlavexForm;
class TSequenceObject;

class TMemoryDialog : public QWidget {
    Q_OBJECT
public:
    // form: the main window whose session, memo and dump buffer are used; it outlives this.
    explicit TMemoryDialog(TOrlavexForm& form, QWidget* parent = nullptr);
    ~TMemoryDialog() override;

    // Starts a read of the range in the fields; bad input is a memo line and nothing is sent.
    void Read();
    // No more blocks are asked; the one on the line is still taken, and what was proven is kept.
    void Cancel();
    // Reads on from the address after the part kept, to the end of the range first asked.
    void Resume();
    // Hands what was read to the window's dump buffer and its save dialog (with backup),
    // offering SuggestedFileName().
    void Save();
    // Every presented result of the main window.
    void Presented(const TSequenceObject& object);
    bool Reading() const { return Runner->Busy(); }
    // The bytes kept, from the start of the range asked on.
    const std::vector<uint8_t>& Data() const { return Kept; }
    // The range of Data() (To before From when nothing is kept).
    TMemoryRange KeptRange() const;
    // Identification, memory, the range kept and the date: what Save offers.
    QString SuggestedFileName() const;

    QComboBox* ComboKind;
    QLineEdit* EditFrom;
    QLineEdit* EditTo;
    QSpinBox* SpinBlock;
    QCheckBox* CheckVerify;
    QPushButton* ButtonRead;
    QPushButton* ButtonCancel;
    QPushButton* ButtonResume;
    QPushButton* ButtonSave;
    QProgressBar* Progress;
    QLabel* LabelProgress;
    QLabel* LabelResult;
    QPlainTextEdit* HexView;

private:
    void Begin(std::unique_ptr<TMemoryReadJob> job);
    void Finish();
    void ShowProgress();
    void UpdateButtons();
    void Note(const std::string& line);

    TOrlavexForm& Form;
    // Runs the read, JobLimit::kMemoryDialog blocks at a time.
    std::unique_ptr<TJobRunner> Runner;
    // The range the last Read asked for; Kept holds its first bytes, as far as proven.
    TMemoryRange Wanted;
    bool HasWanted = false;
    std::vector<uint8_t> Kept;
    QTimer* Timer;
};
