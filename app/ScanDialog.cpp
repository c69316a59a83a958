#include "app/ScanDialog.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/DebugMemo.h"
#include "app/OrlavexMain.h"
#include "base/Common.h"

namespace {

QString FromLatin1(const std::string& text) { return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())); }

// Runs the window's events for ms (posted memo lines, the Stop button).
void Pump(int ms) {
    if (ms <= 0) {
        QCoreApplication::processEvents();
        return;
    }
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

TScanDialog::TScanDialog(TOrlavexForm& form, QWidget* parent) : QDialog(parent), Form(form) {
    setObjectName(QStringLiteral("ScanDialog"));
    setWindowTitle(QStringLiteral("Scan for ECUs"));
    // The main window's session is busy while the scan runs: nothing else may use it.
    setWindowModality(Qt::ApplicationModal);
    const TScanPlan defaults;
    std::vector<int32_t> addresses(defaults.Addresses.begin(), defaults.Addresses.end());
    EditAddresses = new QLineEdit(FromLatin1(ScanListText(addresses, true)), this);
    EditAddresses->setObjectName(QStringLiteral("EditAddresses"));
    EditAddresses->setToolTip(QStringLiteral("ECU addresses to wake, separated by commas"));
    EditBaudRates = new QLineEdit(FromLatin1(ScanListText(defaults.BaudRates, false)), this);
    EditBaudRates->setObjectName(QStringLiteral("EditBaudRates"));
    EditBaudRates->setToolTip(QStringLiteral("Baud rates to try each address at, separated by commas"));
    Progress = new QProgressBar(this);
    Progress->setObjectName(QStringLiteral("ScanProgress"));
    Progress->setRange(0, 1);
    Progress->setValue(0);
    ListFound = new QListWidget(this);
    ListFound->setObjectName(QStringLiteral("ListFound"));
    ButtonScan = new QPushButton(QStringLiteral("Scan"), this);
    ButtonScan->setObjectName(QStringLiteral("ButtonScan"));
    ButtonStop = new QPushButton(QStringLiteral("Stop"), this);
    ButtonStop->setObjectName(QStringLiteral("ButtonStopScan"));
    ButtonApply = new QPushButton(QStringLiteral("Apply"), this);
    ButtonApply->setObjectName(QStringLiteral("ButtonApply"));
    ButtonApply->setToolTip(QStringLiteral("Put the chosen ECU's baud rate, address and key-byte count into the main window"));
    ButtonCopy = new QPushButton(QStringLiteral("Copy"), this);
    ButtonCopy->setObjectName(QStringLiteral("ButtonCopyScan"));
    ButtonCopy->setToolTip(QStringLiteral("Copy what answered to the clipboard"));
    ButtonSave = new QPushButton(QStringLiteral("Save..."), this);
    ButtonSave->setObjectName(QStringLiteral("ButtonSaveScan"));
    ButtonSave->setToolTip(QStringLiteral("Save what answered to a text file"));
    ButtonClose = new QPushButton(QStringLiteral("Close"), this);
    ButtonClose->setObjectName(QStringLiteral("ButtonCloseScan"));

    auto* fields = new QFormLayout;
    fields->addRow(QStringLiteral("Addresses"), EditAddresses);
    fields->addRow(QStringLiteral("Baud rates"), EditBaudRates);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {ButtonScan, ButtonStop, ButtonApply, ButtonCopy, ButtonSave}) buttons->addWidget(b);
    buttons->addStretch(1);
    buttons->addWidget(ButtonClose);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addWidget(Progress);
    layout->addWidget(new QLabel(QStringLiteral("ECUs that answered (opened port, one wake-up each):"), this));
    layout->addWidget(ListFound, 1);
    layout->addLayout(buttons);
    resize(520, 320);

    connect(ButtonScan, &QPushButton::clicked, this, [this] {
        Form.Guarded([this] { StartScan(); });
        // The scan woke ECUs on the session: the main window's buttons show its state at once.
        Form.RefreshActions();
    });
    connect(ButtonStop, &QPushButton::clicked, this, [this] { StopScan(); });
    connect(ButtonApply, &QPushButton::clicked, this, [this] { Form.Guarded([this] { ApplySelected(); }); });
    connect(ButtonCopy, &QPushButton::clicked, this, [this] { CopyResult(); });
    connect(ButtonSave, &QPushButton::clicked, this, [this] { Form.Guarded([this] { SaveResult(); }); });
    connect(ButtonClose, &QPushButton::clicked, this, [this] { close(); });
    connect(ListFound, &QListWidget::currentRowChanged, this, [this] { UpdateButtons(); });
    UpdateButtons();
}

void TScanDialog::UpdateButtons() {
    ButtonScan->setEnabled(!Scanning);
    ButtonStop->setEnabled(Scanning && !StopAsked);
    ButtonApply->setEnabled(!Scanning && ListFound->currentRow() >= 0);
    ButtonClose->setEnabled(!Scanning);
    ButtonCopy->setEnabled(!Found.empty());
    ButtonSave->setEnabled(!Scanning && !Found.empty());
    EditAddresses->setEnabled(!Scanning);
    EditBaudRates->setEnabled(!Scanning);
}

void TScanDialog::StartScan() {
    if (Scanning) return;
    TScanPlan plan;
    plan.Addresses.clear();
    for (int32_t a : ReadScanList("Addresses", EditAddresses->text().toStdString(), 0, 255))
        plan.Addresses.push_back(static_cast<uint8_t>(a));
    plan.BaudRates = ReadScanList("Baud rates", EditBaudRates->text().toStdString(), 1, 1000000);
    plan.Settings = Form.WakeUpSettings();

    TTesterSession& session = *Form.Session();
    TDebugMemo& memo = *Form.Memo1;
    if (!session.Port().IsOpen()) {
        memo.Append("Scan: open the COM port first");
        return;
    }
    if (session.Running() || session.Starting()) {
        memo.Append("Scan: stop the communication first");
        return;
    }
    Found.clear();
    ListFound->clear();
    MaxKeyBytesAtScan = plan.Settings.WakeUp.MaxKeyBytes;
    Scanning = true;
    StopAsked = false;
    UpdateButtons();
    memo.Append("Scan: " + std::to_string(plan.Addresses.size() * plan.BaudRates.size()) + " wake-ups");
    TEcuScan scan(session, Pump, [this] { return StopAsked; },
                  [this](size_t done, size_t total) {
                      Progress->setRange(0, static_cast<int>(total));
                      Progress->setValue(static_cast<int>(done));
                  });
    // Each ECU is listed as soon as it has answered, not only when the scan is over.
    scan.SetOnHit([this, &memo, &plan](const TScanHit& hit) {
        Found.push_back(hit);
        memo.Append(ScanHitText(hit));
        memo.Append("  " + ScanSettingsText(hit, plan.Settings.WakeUp.MaxKeyBytes));
        ListFound->addItem(FromLatin1(ScanHitText(hit)));
        if (ListFound->currentRow() < 0) ListFound->setCurrentRow(0);
        UpdateButtons();
    });
    try {
        Found = scan.Run(plan);
    } catch (...) {
        Scanning = false;
        UpdateButtons();
        throw;
    }
    Scanning = false;
    if (scan.WasCancelled()) memo.Append("Scan: stopped");
    memo.Append("Scan: " + std::to_string(Found.size()) + (Found.size() == 1 ? " ECU answered" : " ECUs answered"));
    UpdateButtons();
}

QString TScanDialog::ResultText() const { return FromLatin1(ScanResultText(Found, MaxKeyBytesAtScan)); }

void TScanDialog::CopyResult() {
    if (Found.empty()) return;
    QGuiApplication::clipboard()->setText(ResultText());
}

void TScanDialog::SaveResult() {
    if (Scanning || Found.empty()) return;
    QString path = SaveFileDialog ? SaveFileDialog()
                                  : QFileDialog::getSaveFileName(this, QStringLiteral("Save scan result"),
                                                                 QStringLiteral("scan.txt"),
                                                                 QStringLiteral("Text files (*.txt);;All files (*)"));
    if (path.isEmpty()) return;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        throw EOrlavexError("Cannot write " + QFile::encodeName(path).toStdString() + ": " + file.errorString().toStdString());
    const QByteArray bytes = ResultText().toUtf8();
    if (file.write(bytes) != bytes.size() || !file.flush())
        throw EOrlavexError("Cannot write " + QFile::encodeName(path).toStdString() + ": " + file.errorString().toStdString());
    Form.Memo1->Append("Scan: result saved to " + QFile::encodeName(path).toStdString());
}

void TScanDialog::StopScan() {
    if (!Scanning) return;
    StopAsked = true;
    UpdateButtons();
}

void TScanDialog::ApplySelected() {
    const int row = ListFound->currentRow();
    if (Scanning || row < 0 || row >= static_cast<int>(Found.size())) return;
    const TScanHit& hit = Found[static_cast<size_t>(row)];
    Form.BaudRate->setEditText(QString::number(hit.BaudRate));
    Form.MaskEditEcuAddress->setText(FromLatin1("0x" + HexText(hit.Address)));
    Form.MaskEditMaxNrKBs->setText(QString::number(hit.MaxKeyBytes));
    Form.Memo1->Append("Scan: applied " + ScanSettingsText(hit, hit.MaxKeyBytes));
}

void TScanDialog::closeEvent(QCloseEvent* event) {
    // The scan holds the session: it is stopped first, and the dialog closes after it.
    if (Scanning) {
        StopScan();
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TScanDialog::reject() {
    if (Scanning) {
        StopScan();
        return;
    }
    QDialog::reject();
}
