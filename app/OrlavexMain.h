// The main window: connection control, service commands, the debug memo and the value grids.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QWidget>

#include "session/JobRunner.h"
#include "session/SessionState.h"
#include "session/StartSettings.h"
#include "session/TesterSession.h"
#include "definitions/DefinitionFile.h"
#include "port/Serialcomm.h"

class TPortBox;
class TQuietGuard;

class QCheckBox;
class QSettings;
struct TWindowOptions;
class QComboBox;
class QFileDialog;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class TKwp71Protocol;
class TActuatorsDialog;
class TLiveDataWindow;
class TScanDialog;
class TMemoryDialog;
class TMemo;
class TQtWindowLink;
class TStringGrid;
class TFaultTable;
class TReportCollector;
struct TReportFacts;
class TSequenceList;
class TMemoryReadJob;
enum class TMemoryKind;

class TOrlavexForm : public QWidget {
    Q_OBJECT
public:
    explicit TOrlavexForm(QWidget* parent = nullptr);
    ~TOrlavexForm() override;

    // Connection commands.
    void ButtonOpenComm();
    void ButtonCloseComm();
    void ButtonKillThread();
    void StartComm();
    void StopComm();
    // Service commands.
    void ButtonIdentificationClick();
    void ButtonReadFaultcodesClick();
    void ClearFaultcodes();
    void ButtonReadADC71Click();
    void ButtonReadRAM71Click();
    void ReadEEPROM();
    void ReadRAM();
    void ReadROM();
    void ButtonReadRAM2Click();
    void ButtonReadSnapShotClick();
    void kwp71Login();
    void kwp71Read();
    void kwp71Test();
    void kwp71Save();
    // Definition file.
    void ButtonLoadDefClick();
    // Loads fileName as the button does; bad entries are listed in the memo and an error box.
    void LoadDefinitions(const std::string& fileName);
    // The definition file last read, with its whole path; empty before the first.
    const QString& DefinitionFile() const { return LastDefinitionFile; }
    // What the window keeps between starts (its own group in settings).
    void SaveSettings(QSettings& settings) const;
    void RestoreSettings(QSettings& settings, bool loadLastDefinitions);
    // At program start: what was kept, then the command line's choices over it.
    void StartUp(QSettings& settings, const TWindowOptions& options);
    // A field that the definition file may set (#baudrate, #ECUaddress, #cplpause).
    struct TFileField {
        const char* Label;      // as the memo names it
        const char* Directive;  // the file's line
        const char* Key;        // in the settings: set by hand since the file was loaded
        bool ByHand = false;
    };
    TFileField BaudField{"Baud rate", "#baudrate", "baudByHand"};
    TFileField EcuField{"ECU address", "#ECUaddress", "ecuAddressByHand"};
    TFileField CplPauseField{"Complement pause", "#cplpause", "cplPauseByHand"};
    // The file's value replaces the field's (a memo line says so when it differs), unless
    // the operator set the field after this same file was loaded.
    void ApplyFileValue(TFileField& field, const std::string& text);
    // The session's notification: presents every finished request.
    void NewDataEvent();
    // Writes DumpBuffer to the file the operator chooses; the buffer is emptied in any case.
    void SaveBinToFile();

    // Puts a button in the tools row, after those already there; the window owns it then.
    // It is enabled when the session's state allows need (a service needs a running session).
    void AddToolButton(QPushButton* button, TSessionAction need = TSessionAction::Service);
    // Enables widget only in the states that allow need.
    void FollowState(QWidget* widget, TSessionAction need);
    // Enables each button that can act in the session's current state, disables the others.
    void RefreshActions();
    // Opens the Live Data window (made at the first press).
    void ButtonLiveDataClick();
    TLiveDataWindow* LiveData() const { return LiveDataWindow.get(); }
    // The ECU's identification (its first identification block) as last read; Latin-1.
    const std::string& EcuIdentification() const { return Identification; }
    TTesterSession* Session() const { return Tester.get(); }
    // What the controls hold, read as Start Comm reads them: the timing fields in their
    // old order, then the baud rate and the ECU address; the first bad one throws.
    TStartSettings StartSettings() const;
    // The sub-type and the timing fields only, over the defaults.
    TStartSettings WakeUpSettings() const;
    // Only what Open Com Port reads: port name, DTR, baud rate, echo.
    TStartSettings PortSettings() const;
    // The timing fields with their settings, in the order Start Comm reads them.
    std::vector<std::pair<QLineEdit*, const TStartSetting*>> TimingFieldRows() const;
    QPushButton* ButtonLiveData = nullptr;
    // Opens the Scan dialog (made at the first press).
    void ButtonScanClick();
    TScanDialog* Scan() const { return ScanDialog.get(); }
    QPushButton* ButtonScanEcus = nullptr;
    // Opens the Memory dialog (made at the first press).
    void ButtonMemoryClick();
    TMemoryDialog* Memory() const { return MemoryDialog.get(); }
    QPushButton* ButtonMemory = nullptr;
    // Opens the Actuators / Raw dialog (made at the first press; its list is refilled at each).
    void ButtonActuatorsClick();
    TActuatorsDialog* Actuators() const { return ActuatorsDialog.get(); }
    QPushButton* ButtonActuators = nullptr;

    // The fault codes of the last read, and the session report of this moment.
    TFaultTable* FaultTable = nullptr;
    QLabel* LabelFaults = nullptr;
    QPushButton* ButtonCopyFaults = nullptr;
    QPushButton* ButtonSaveFaults = nullptr;
    QPushButton* ButtonReport = nullptr;
    // What the report says now: settings, identification, fault codes, Live Data's values.
    TReportFacts ReportFacts() const;
    // Asks for a file (ReportFileDialog in tests) and writes the report: PDF by Qt's
    // printing of a text document, or plain text, by the name.
    void SaveReport();
    std::function<QString()> ReportFileDialog;

    // Runs a handler; an exception ends it and is shown in the error box.
    bool Guarded(const std::function<void()>& handler);
    // Runs what a timer or a loop started, not the operator: an exception ends it and is a
    // memo line ("Error: ..."), never a box.
    bool GuardedTick(const std::function<void()>& handler);

    // Controls, named as their object names.
    QLabel* LabelComPort;
    QComboBox* ComboBoxComPort;
    QCheckBox* CheckBoxRcvEcho;
    QCheckBox* CheckBoxSetDTR;
    QLabel* LabelBaudRate;
    QComboBox* BaudRate;
    QPushButton* AbortAction;
    QGroupBox* RadioGroupSubType;
    QRadioButton* SubTypeButtons[3];
    QLabel* LabelECU;
    QLineEdit* MaskEditEcuAddress;
    QPushButton* ButtonOpenCom;
    QPushButton* ButtonCloseCom;
    QPushButton* ButtonStartCom;
    QPushButton* ButtonStopCom;
    QLabel* Label3;
    QLineEdit* MaskEditMaxNrKBs;
    QLabel* Label4;
    QLineEdit* MaskEditMaxTime55;
    QLabel* Label5;
    QLineEdit* MaskEditMaxTimeKBs;
    QLabel* Label6;
    QLineEdit* MaskEditKB2CplTime;
    QLabel* Label7;
    QLineEdit* MaskEditMaxEcuInt;
    QLabel* Label8;
    QLineEdit* MaskEditMaxEcu2Tester;
    QLabel* Label9;
    QLineEdit* EditCplPause;  // "auto" or ms
    TMemo* Memo1;
    QPushButton* ButtonLoadDef;
    QPushButton* ButtonIdentification;
    QPushButton* ButtonReadFaultcodes;
    QPushButton* ButtonClearFaultcodes;
    QComboBox* ComboBox_ADC_71;
    QPushButton* ButtonReadADC71;
    TStringGrid* StringGrid_ADC_71;
    QComboBox* ComboBox_RAM_71;
    QPushButton* ButtonReadRAM71;
    TStringGrid* StringGrid_RAM_71;
    // Hidden.
    QPushButton* ButtonReadEEPROM;
    QPushButton* ButtonReadRAMall;
    QPushButton* ButtonReadRom;
    QPushButton* ButtonLogin;
    QComboBox* ComboBoxLogin;
    QLineEdit* MaskEditChannel;
    QComboBox* ComboBoxAdap;
    QPushButton* ButtonAdapRead;
    QPushButton* ButtonAdapTest;
    QPushButton* ButtonAdapSave;
    QPushButton* ButtonReadSnapShot;
    QLineEdit* MaskEditSnapShot;
    QPushButton* ButtonReadRAM2;
    QLabel* Label1;
    QLineEdit* MaskEditLength;
    QLabel* Label2;
    QLineEdit* MaskEditAddress;
    QProgressBar* CGauge1;
    QFileDialog* OpenDialog1;
    QFileDialog* SaveDialog1;
    // The tools row: Load Definition File, then the buttons of AddToolButton.
    QHBoxLayout* ToolButtons = nullptr;

    // Owned state.
    TCommPort* GetCommPort() const { return &Tester->Port(); }
    TKwp71Protocol* GetProtocol() const { return Tester->Protocol(); }
    TQtWindowLink* GetLink() const { return Link.get(); }
    TDefinitionTables& Tables() { return *Definitions; }

    // Runs the hidden dump, all its blocks queued at once (JobLimit::kHiddenDump): it
    // collects its blocks into DumpBuffer once an answer after the last one proved them
    // (the memory job's rule).
    std::unique_ptr<TJobRunner> DumpRunner;
    void QueueDump(TMemoryKind kind);
    void DumpPresented(const TSequenceObject& object);
    int32_t DumpLength = 0;
    std::vector<uint8_t> DumpBuffer;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    // The save dialog; an empty result is a cancel. Tests replace it.
    virtual QString AskSaveFileName();
    // The definition file to read when there is no orlavex.def here; empty is a cancel.
    virtual QString AskOpenFileName();
    // A yes/no question before an action that cannot be undone. Tests replace it.
    virtual bool Confirm(const QString& question);

private:
    void BuildControls();
    void BuildLayout();
    void AddHelp();
    void ConnectHandlers();
    void Queue(std::unique_ptr<TSequenceList> list);
    void QueueAll(std::vector<std::unique_ptr<TSequenceList>> lists);
    void Adaptation(uint8_t title);
    // While a start or stop waits: writes why and returns true.
    bool RefusedDuringWait();
    void ShowDefinitionProblems(const TDefinitionLoadResult& result);
    // The buttons that follow the session's state, with what each needs.
    std::vector<std::pair<QWidget*, TSessionAction>> StateWidgets;
    class TSink;

    // Declared first so it outlives the thread, whose events keep watchers into it.
    std::unique_ptr<TQtWindowLink> Link;
    // Owns port, thread and protocol; the port below is borrowed from it.
    std::unique_ptr<TTesterSession> Tester;
    TCommPort* CommPort = nullptr;
    std::unique_ptr<TDefinitionTables> Definitions;
    QString LastDefinitionFile;
    bool LoadingSameFile = false;  // the file being loaded is LastDefinitionFile
    // The field's text as the operator sees it, and how it is set.
    QString FileFieldText(const TFileField& field) const;
    void SetFileFieldText(const TFileField& field, const QString& text);
    void FollowHandEdits();
    // Polls on the session above; goes before it.
    std::unique_ptr<TLiveDataWindow> LiveDataWindow;
    // The first identification of this dialogue (Latin-1), for suggested file names.
    std::string Identification;
    // Scans on the session above; goes before it.
    std::unique_ptr<TScanDialog> ScanDialog;
    // Reads on the session above; goes before it.
    std::unique_ptr<TMemoryDialog> MemoryDialog;
    std::unique_ptr<TActuatorsDialog> ActuatorsDialog;
    std::unique_ptr<TReportCollector> Collector;
    // Fills ComboBoxComPort and keeps it current as adapters come and go.
    std::unique_ptr<TPortBox> PortBox;
    std::unique_ptr<TQuietGuard> TickGuard;
};

// The text of a masked field as the operator sees it, with empty places read as blanks.
QString MaskedText(const QLineEdit* edit);
// The ECU address field: hexadecimal with prefix 0x, x or $, or without one ("11" is 0x11).
int32_t EcuAddressNumber(const QString& text);
// A control's number; timing fields are trimmed first.
int32_t ControlNumber(const QString& text);
int32_t TimingNumber(const QString& text);
// Applies the window's font: MS Sans Serif where present, else a sans-serif, at a pixel height.
QFont WindowFont(int pixelHeight);
