// The "Actuators / Raw" dialog, for experts: actuator tests named by the definition file,
// any block with its data, and writes of RAM or EEPROM cells (old bytes read first, the
// operator confirms, the cells read back). The session's jobs do the work; this shows them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QWidget>

#include "session/JobRunner.h"
#include "session/MemoryJob.h"

class QComboBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class TOrlavexForm;
class TSequenceObject;

class TActuatorsDialog : public QWidget {
    Q_OBJECT
public:
    // form: the main window whose session, memo and definitions are used; it outlives this.
    explicit TActuatorsDialog(TOrlavexForm& form, QWidget* parent = nullptr);
    ~TActuatorsDialog() override;

    // The actuators of the loaded definition file.
    void Refresh();
    // Asks first ("engine off, ignition on"); a no sends nothing.
    void RunActuator();
    // Write titles are confirmed first.
    void SendRaw();
    // Reads the old bytes, asks with old and new bytes, writes, reads back and compares.
    void Write();
    // Every presented result of the main window.
    void Presented(const TSequenceObject& object);
    bool Busy() const { return Runner->Busy(); }

    QListWidget* ListActuators;
    QLineEdit* EditActuatorBytes;
    QPushButton* ButtonRun;
    QLineEdit* EditRawTitle;
    QLineEdit* EditRawBytes;
    QPushButton* ButtonSendRaw;
    QComboBox* ComboWriteKind;
    QLineEdit* EditWriteAddress;
    QLineEdit* EditWriteBytes;
    QPushButton* ButtonWrite;
    QPlainTextEdit* Answers;

private:
    enum class TStep { Request, Write };
    void Start(std::unique_ptr<TSessionJob> job, TStep step, const std::string& what);
    void Finish();
    // Asked once the old bytes are read: the write goes on, or the job is cancelled.
    void ConfirmWrite();
    void Note(const std::string& line);
    void UpdateButtons();

    TOrlavexForm& Form;
    // Runs the request or the write, JobLimit::kActuators lists at a time.
    std::unique_ptr<TJobRunner> Runner;
    TStep Step = TStep::Request;
    std::string What;  // names the job in its lines
    QTimer* Timer;
};
