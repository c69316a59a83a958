// The Scan dialog of the main window: wakes each address at each rate on the window's open
// port (session/EcuScan), shows the progress, writes what answered to the memo and puts a
// chosen ECU's settings into the main window's fields.
#pragma once

#include <functional>
#include <vector>

#include <QDialog>

#include "session/EcuScan.h"

class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class TOrlavexForm;

class TScanDialog : public QDialog {
    Q_OBJECT
public:
    // form: the main window whose session, memo and fields are used; it outlives this.
    explicit TScanDialog(TOrlavexForm& form, QWidget* parent = nullptr);

    // Runs the scan with the lists and the main window's timing fields; returns when it
    // has ended (all tried, stopped, or refused with a memo line).
    void StartScan();
    // Asks a running scan to stop after the current wake-up.
    void StopScan();
    // Puts the selected ECU's settings into the main window.
    void ApplySelected();
    bool IsScanning() const { return Scanning; }
    // The result as text: per ECU its two lines, then the count (what Copy and Save give).
    QString ResultText() const;
    void CopyResult();
    void SaveResult();
    // Replaces the save dialog (tests); an empty result is a cancel.
    std::function<QString()> SaveFileDialog;
    const std::vector<TScanHit>& Hits() const { return Found; }

    QLineEdit* EditAddresses;
    QLineEdit* EditBaudRates;
    QProgressBar* Progress;
    QListWidget* ListFound;
    QPushButton* ButtonScan;
    QPushButton* ButtonStop;
    QPushButton* ButtonApply;
    QPushButton* ButtonCopy;
    QPushButton* ButtonSave;
    QPushButton* ButtonClose;

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void UpdateButtons();

    TOrlavexForm& Form;
    std::vector<TScanHit> Found;
    int32_t MaxKeyBytesAtScan = 5;
    bool Scanning = false;
    bool StopAsked = false;
};
