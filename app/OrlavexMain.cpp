// The window's behaviour: its handlers for the connection, the services, definitions, results and dumps.
#include "app/OrlavexMain.h"

#include <clocale>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QDateTime>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPdfWriter>
#include <QTextDocument>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>

#include "app/DebugMemo.h"
#include "app/ErrorBox.h"
#include "app/FaultTable.h"
#include "app/ActuatorsDialog.h"
#include "app/LiveDataWindow.h"
#include "live/LiveRecording.h"
#include "app/MemoryDialog.h"
#include "app/PortList.h"
#include "app/QtWindowLink.h"
#include "app/ScanDialog.h"
#include "app/ValueGrid.h"
#include "report/SessionReport.h"
#include "dump/Digest.h"
#include "dump/DumpFile.h"
#include "session/MemoryJob.h"
#include "session/Presentation.h"
#include "session/DeviceFactory.h"
#include "session/TesterSession.h"
#include "base/NumberRule.h"
#include "protocol/Kwp71Protocol.h"
#include "line/LogFiles.h"
#include "line/Sequence.h"

namespace {
QString FromLatin1(const std::string& text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}
}  // namespace

// What a definition load changes in the window besides the tables.
class TOrlavexForm::TSink : public TDefinitionSink {
public:
    explicit TSink(TOrlavexForm& form) : Form(form) {}
    void ClearSelectors() override {
        Form.ComboBox_RAM_71->clear();
        Form.ComboBox_ADC_71->clear();
    }
    void SetBaudRateText(const std::string& text) override { Form.ApplyFileValue(Form.BaudField, text); }
    void SetEcuAddressText(const std::string& text) override { Form.ApplyFileValue(Form.EcuField, text); }
    void SetComplementPauseText(const std::string& text) override { Form.ApplyFileValue(Form.CplPauseField, text); }
    void AddRamItem(const std::string& heading, TDataDescription* d) override { Add(Form.ComboBox_RAM_71, heading, d); }
    void AddAdcItem(const std::string& heading, TDataDescription* d) override { Add(Form.ComboBox_ADC_71, heading, d); }
    void SelectFirstItems() override {
        for (QComboBox* box : {Form.ComboBox_RAM_71, Form.ComboBox_ADC_71})
            if (box->count() > 0) box->setCurrentIndex(0);
    }

private:
    static void Add(QComboBox* box, const std::string& heading, TDataDescription* d) {
        box->addItem(FromLatin1(heading), QVariant::fromValue(static_cast<void*>(d)));
        // The first item is selected only when the load completes.
        box->setCurrentIndex(-1);
    }
    TOrlavexForm& Form;
};

TOrlavexForm::TOrlavexForm(QWidget* parent) : QWidget(parent) {
    BuildControls();
    std::setlocale(LC_NUMERIC, "C");
    Link = std::make_unique<TQtWindowLink>(this, this);
    Tester = std::make_unique<TTesterSession>(PortDeviceFactory(), Memo1, Link.get());
    CommPort = &Tester->Port();
    DumpRunner = std::make_unique<TJobRunner>(*Tester);
    Memo1->Append("Log file: " + Tester->LogFileName() + " (the previous " + std::to_string(kKeptLogs) +
                  " kept as Iso9141.1.log and up)");
    Definitions = std::make_unique<TDefinitionTables>();
    ConnectHandlers();
    FollowHandEdits();
    ButtonLiveData = new QPushButton(QStringLiteral("Live Data"), this);
    ButtonLiveData->setObjectName(QStringLiteral("ButtonLiveData"));
    AddToolButton(ButtonLiveData, TSessionAction::Always);
    connect(ButtonLiveData, &QPushButton::clicked, this, [this] { Guarded([this] { ButtonLiveDataClick(); }); });
    ButtonScanEcus = new QPushButton(QStringLiteral("Scan"), this);
    ButtonScanEcus->setObjectName(QStringLiteral("ButtonScanEcus"));
    ButtonScanEcus->setToolTip(QStringLiteral("Wake each address at each baud rate on the open port and list what answered"));
    AddToolButton(ButtonScanEcus, TSessionAction::Scan);
    connect(ButtonScanEcus, &QPushButton::clicked, this, [this] { Guarded([this] { ButtonScanClick(); }); });
    ButtonMemory = new QPushButton(QStringLiteral("Memory"), this);
    ButtonMemory->setObjectName(QStringLiteral("ButtonMemory"));
    AddToolButton(ButtonMemory, TSessionAction::Always);
    connect(ButtonMemory, &QPushButton::clicked, this, [this] { Guarded([this] { ButtonMemoryClick(); }); });
    ButtonActuators = new QPushButton(QStringLiteral("Actuators / Raw"), this);
    ButtonActuators->setObjectName(QStringLiteral("ButtonActuators"));
    AddToolButton(ButtonActuators, TSessionAction::Always);
    connect(ButtonActuators, &QPushButton::clicked, this, [this] { Guarded([this] { ButtonActuatorsClick(); }); });
    Collector = std::make_unique<TReportCollector>();
    connect(FaultTable, &TFaultTable::SummaryChanged, LabelFaults, &QLabel::setText);
    connect(ButtonCopyFaults, &QPushButton::clicked, this, [this] { FaultTable->Copy(); });
    connect(ButtonSaveFaults, &QPushButton::clicked, this, [this] {
        Guarded([this] {
            const QString path = FaultTable->SaveCsv();
            if (!path.isEmpty()) Memo1->Append("Fault codes saved to " + QFile::encodeName(path).toStdString());
        });
    });
    connect(ButtonReport, &QPushButton::clicked, this, [this] { Guarded([this] { SaveReport(); }); });
}

TOrlavexForm::~TOrlavexForm() {
    // Closing the window while it is taken down moves the focus, and a field losing it
    // signals (a combo box's "activated"): no handler of this form may run from here on.
    for (QWidget* child : findChildren<QWidget*>()) child->disconnect(this);
    // The live data poller uses the session: it goes first.
    LiveDataWindow.reset();
    ScanDialog.reset();
    MemoryDialog.reset();
    ActuatorsDialog.reset();
    Tester.reset();
    Definitions.reset();
}

void TOrlavexForm::closeEvent(QCloseEvent* event) {
    // Closing during a start or stop: release the wait, so the handler ends before the window goes.
    if (Link && Link->ActiveWaits() > 0) Tester->AbortWait();
    // The program is this window: the windows opened from it go with it (live data stops),
    // so that the last one closed ends the program.
    for (QWidget* w : std::initializer_list<QWidget*>{LiveDataWindow.get(), ScanDialog.get(), MemoryDialog.get(),
                                                      ActuatorsDialog.get()})
        if (w) w->close();
    QWidget::closeEvent(event);
}

bool TOrlavexForm::Guarded(const std::function<void()>& handler) { return RunGuarded(this, handler); }

bool TOrlavexForm::GuardedTick(const std::function<void()>& handler) {
    if (!TickGuard) {
        TickGuard = std::make_unique<TQuietGuard>(
            [this](const QString& message) { Memo1->Append("Error: " + message.toLatin1().toStdString()); });
    }
    return TickGuard->Run(handler);
}

void TOrlavexForm::ConnectHandlers() {
    auto on = [this](QPushButton* button, void (TOrlavexForm::*handler)()) {
        connect(button, &QPushButton::clicked, this, [this, handler] {
            Guarded([this, handler] {
                // A request that cannot go out as asked is refused in the memo, not in an error box.
                try {
                    (this->*handler)();
                } catch (const ERequestRefused& e) {
                    Memo1->Append(e.what());
                }
            });
            RefreshActions();
        });
    };
    on(ButtonOpenCom, &TOrlavexForm::ButtonOpenComm);
    on(ButtonCloseCom, &TOrlavexForm::ButtonCloseComm);
    on(AbortAction, &TOrlavexForm::ButtonKillThread);
    on(ButtonStartCom, &TOrlavexForm::StartComm);
    on(ButtonStopCom, &TOrlavexForm::StopComm);
    on(ButtonIdentification, &TOrlavexForm::ButtonIdentificationClick);
    on(ButtonReadFaultcodes, &TOrlavexForm::ButtonReadFaultcodesClick);
    connect(ButtonClearFaultcodes, &QPushButton::clicked, this, [this] {
        // Only a running communication can clear anything; then ask first.
        if (Tester->Running() &&
            !Confirm(QStringLiteral("Clear the fault codes stored in the ECU? They cannot be read again afterwards.")))
            return;
        Guarded([this] { ClearFaultcodes(); });
        RefreshActions();
    });
    on(ButtonReadADC71, &TOrlavexForm::ButtonReadADC71Click);
    on(ButtonReadRAM71, &TOrlavexForm::ButtonReadRAM71Click);
    on(ButtonLoadDef, &TOrlavexForm::ButtonLoadDefClick);
    on(ButtonReadEEPROM, &TOrlavexForm::ReadEEPROM);
    on(ButtonReadRAMall, &TOrlavexForm::ReadRAM);
    on(ButtonReadRom, &TOrlavexForm::ReadROM);
    on(ButtonReadRAM2, &TOrlavexForm::ButtonReadRAM2Click);
    on(ButtonReadSnapShot, &TOrlavexForm::ButtonReadSnapShotClick);
    on(ButtonLogin, &TOrlavexForm::kwp71Login);
    on(ButtonAdapRead, &TOrlavexForm::kwp71Read);
    on(ButtonAdapTest, &TOrlavexForm::kwp71Test);
    on(ButtonAdapSave, &TOrlavexForm::kwp71Save);

    using A = TSessionAction;
    const std::pair<QWidget*, A> follow[] = {
        {ButtonOpenCom, A::Open},          {ComboBoxComPort, A::PortSettings},  {CheckBoxSetDTR, A::PortSettings},
        {CheckBoxRcvEcho, A::PortSettings}, {ButtonCloseCom, A::Close},         {ButtonStartCom, A::Start},
        {ButtonStopCom, A::Stop},          {AbortAction, A::Kill},              {ButtonLoadDef, A::LoadDefinitions},
        {ButtonIdentification, A::Service}, {ButtonReadFaultcodes, A::Service}, {ButtonClearFaultcodes, A::Service},
        {ButtonReadADC71, A::Service},     {ButtonReadRAM71, A::Service},       {ButtonReadEEPROM, A::Service},
        {ButtonReadRAMall, A::Service},    {ButtonReadRom, A::Service},         {ButtonLogin, A::Service},
        {ButtonAdapRead, A::Service},      {ButtonAdapTest, A::Service},        {ButtonAdapSave, A::Service},
    };
    for (const auto& [widget, need] : follow) FollowState(widget, need);
    // The worker can end communication on its own (an ECU that stops answering): the
    // buttons follow within a moment, and at once after every press.
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [this] { RefreshActions(); });
    timer->start(100);
}

void TOrlavexForm::FollowState(QWidget* widget, TSessionAction need) {
    StateWidgets.emplace_back(widget, need);
    if (Tester) widget->setEnabled(ActionAvailable(need, Tester->State()));
}

void TOrlavexForm::RefreshActions() {
    if (!Tester) return;
    const TSessionState state = Tester->State();
    for (const auto& [widget, need] : StateWidgets) widget->setEnabled(ActionAvailable(need, state));
}

// ---- connection ----

bool TOrlavexForm::RefusedDuringWait() { return Tester->RefusedDuringWait(); }

void TOrlavexForm::ButtonOpenComm() {
    if (RefusedDuringWait()) return;
    TStartSettings settings;
    settings.Port = QFile::encodeName(PortNameFromText(ComboBoxComPort->currentText())).toStdString();
    settings.Dtr = CheckBoxSetDTR->isChecked();
    // A bad rate finds the port already open, as it always did.
    Tester->Open(settings.Port, settings.Dtr);
    settings = PortSettings();
    CommPort->SetBaudRate(settings.BaudRate);
    Tester->SetEcho(settings.Echo);
}

void TOrlavexForm::ButtonCloseComm() {
    if (RefusedDuringWait()) return;
    Tester->Close();
}

void TOrlavexForm::ButtonKillThread() {
    Tester->Kill();
}

void TOrlavexForm::StartComm() {
    if (Tester->Running() || Tester->Starting()) {
        Memo1->Append("Communication already running / starting");
        return;
    }
    if (RefusedDuringWait()) return;
    // The press makes its protocol first, as it always has: a field that cannot be read
    // then leaves that one unused, and StartCommunication below replaces it.
    if (!Tester->NewProtocol()) return;  // the old one is still in the worker's hands
    DumpRunner->Drop();  // what a dump of the last dialogue left queued is gone
    Identification.clear();
    // The buttons show the start while it waits; the wait runs the event loop.
    ButtonStartCom->setEnabled(false);
    const TStartSettings settings = StartSettings();
    Tester->SetOnNewData([this] {
        // The worker's results arrive unasked, often while a start or stop waits: a decoding
        // error is a memo line, never a box, and never unwinds through that wait.
        GuardedTick([this] { NewDataEvent(); });
    });
    StartCommunication(*Tester, settings);
}

TStartSettings TOrlavexForm::PortSettings() const {
    TStartSettings settings;
    settings.Port = QFile::encodeName(PortNameFromText(ComboBoxComPort->currentText())).toStdString();
    settings.Dtr = CheckBoxSetDTR->isChecked();
    settings.Echo = CheckBoxRcvEcho->isChecked();
    ReadStartSetting(StartSetting("BaudRate"), BaudRate->currentText().toStdString(), settings);
    return settings;
}

std::vector<std::pair<QLineEdit*, const TStartSetting*>> TOrlavexForm::TimingFieldRows() const {
    return {{MaskEditMaxTimeKBs, &StartSetting("KeyBytesTimeout")},
            {MaskEditKB2CplTime, &StartSetting("KB2ComplementDelay")},
            {MaskEditMaxTime55, &StartSetting("SyncTimeout")},
            {MaskEditMaxNrKBs, &StartSetting("MaxKeyBytes")},
            {MaskEditMaxEcu2Tester, &StartSetting("MaxEcu2TesterTime")},
            {MaskEditMaxEcuInt, &StartSetting("MaxEcuInterByteTime")},
            {EditCplPause, &StartSetting("ComplementPause")}};
}

TStartSettings TOrlavexForm::WakeUpSettings() const {
    TStartSettings settings;
    for (int i = 0; i < 3; ++i)
        if (SubTypeButtons[i]->isChecked()) settings.SubType = static_cast<uint8_t>(i);
    for (const auto& [field, row] : TimingFieldRows()) ReadStartSetting(*row, MaskedText(field).toStdString(), settings);
    return settings;
}

TStartSettings TOrlavexForm::StartSettings() const {
    TStartSettings settings = WakeUpSettings();
    const TStartSettings port = PortSettings();
    settings.Port = port.Port;
    settings.Dtr = port.Dtr;
    settings.Echo = port.Echo;
    settings.BaudRate = port.BaudRate;
    settings.EcuAddress = static_cast<uint8_t>(EcuAddressNumber(MaskEditEcuAddress->text()) & 0xFF);
    return settings;
}

void TOrlavexForm::StopComm() {
    if (RefusedDuringWait()) return;
    // A stop asked for ends live data; it is no lost ECU to wake again.
    if (LiveDataWindow) LiveDataWindow->StopPolling();
    Tester->Stop();
}

// ---- services ----

void TOrlavexForm::Queue(std::unique_ptr<TSequenceList> list) { Tester->Queue(std::move(list)); }

void TOrlavexForm::QueueAll(std::vector<std::unique_ptr<TSequenceList>> lists) {
    for (auto& list : lists) Queue(std::move(list));
}

void TOrlavexForm::ButtonIdentificationClick() { Queue(Kwp71Services::Identification()); }
void TOrlavexForm::ButtonReadFaultcodesClick() { Queue(Kwp71Services::ReadFaultCodes()); }
void TOrlavexForm::ClearFaultcodes() { Queue(Kwp71Services::ClearFaultCodes()); }

namespace {
TDataDescription* SelectedDescription(const QComboBox* box) {
    if (box->currentIndex() < 0) return nullptr;
    return static_cast<TDataDescription*>(box->currentData().value<void*>());
}
}  // namespace

void TOrlavexForm::ButtonReadADC71Click() {
    TDataDescription* d = SelectedDescription(ComboBox_ADC_71);
    if (d == nullptr) {
        Memo1->Append("No ADC channel selected");
        return;
    }
    Queue(Kwp71Services::ReadAdc(d, StringGrid_ADC_71));
}

void TOrlavexForm::ButtonReadRAM71Click() {
    TDataDescription* d = SelectedDescription(ComboBox_RAM_71);
    if (d == nullptr) {
        Memo1->Append("No RAM entry selected");
        return;
    }
    Queue(Kwp71Services::ReadRamCells(d, StringGrid_RAM_71));
}

// The blocks go out all at once, as before, the job's closing acknowledge behind them;
// once it is answered the blocks fill DumpBuffer, so that SaveBinToFile writes what was read.
void TOrlavexForm::QueueDump(TMemoryKind kind) {
    DumpRunner->Drop();
    DumpRunner->Start(std::make_unique<TMemoryReadJob>(DefaultMemoryRange(kind)), JobLimit::kHiddenDump);
    // Each block refused said so; the dump is not kept.
    if (DumpRunner->HasFinished()) DumpRunner->Drop();
}

void TOrlavexForm::DumpPresented(const TSequenceObject& object) {
    if (!DumpRunner->OnPresented(object)) return;
    if (!DumpRunner->Current()->FaultText().empty()) {
        Memo1->Append("Dump: " + DumpRunner->Current()->FaultText() + "; nothing kept");
        DumpRunner->Drop();
        return;
    }
    const std::unique_ptr<TSessionJob> job = DumpRunner->TakeFinished();
    if (!job || !job->Succeeded()) return;
    const auto& read = static_cast<const TMemoryReadJob&>(*job);
    DumpBuffer = read.Data();
    DumpLength = static_cast<int32_t>(DumpBuffer.size());
    Memo1->Append("Dump: " + DumpSummary(read.Range(), DumpBuffer));
}

void TOrlavexForm::ReadEEPROM() { QueueDump(TMemoryKind::Eeprom); }
void TOrlavexForm::ReadRAM() { QueueDump(TMemoryKind::Ram); }
void TOrlavexForm::ReadROM() { QueueDump(TMemoryKind::Rom); }

void TOrlavexForm::ButtonReadRAM2Click() {
    const int32_t length = ControlNumber(MaskedText(MaskEditLength));
    const int32_t address = ControlNumber(MaskedText(MaskEditAddress));
    Queue(Kwp71Services::ReadRam(length, address));
}

void TOrlavexForm::ButtonReadSnapShotClick() {
    Queue(Kwp71Services::ReadSnapshot(ControlNumber(MaskedText(MaskEditSnapShot))));
}

void TOrlavexForm::kwp71Login() { Queue(Kwp71Services::Login(ControlNumber(ComboBoxLogin->currentText()))); }

void TOrlavexForm::Adaptation(uint8_t title) {
    const int32_t channel = ControlNumber(MaskedText(MaskEditChannel));
    const int32_t value = ControlNumber(ComboBoxAdap->currentText());
    Queue(Kwp71Services::Adaptation(title, channel, value));
}

void TOrlavexForm::kwp71Read() { Adaptation(0x21); }
void TOrlavexForm::kwp71Test() { Adaptation(0x22); }
void TOrlavexForm::kwp71Save() { Adaptation(0x2A); }

// ---- definitions, results, dump ----

void TOrlavexForm::ButtonLoadDefClick() {
    if (RefusedDuringWait()) return;
    // The file of the folder the program runs in, unless the operator asks for another.
    const bool choose = QGuiApplication::keyboardModifiers().testFlag(Qt::ShiftModifier);
    if (!choose && QFileInfo(QStringLiteral("orlavex.def")).isFile()) {
        LoadDefinitions("orlavex.def");
        return;
    }
    const QString path = AskOpenFileName();
    if (path.isEmpty()) return;
    LoadDefinitions(QFile::encodeName(path).toStdString());
}

QString TOrlavexForm::AskOpenFileName() {
    OpenDialog1->setWindowTitle(QStringLiteral("Load Definition File"));
    OpenDialog1->setFileMode(QFileDialog::ExistingFile);
    OpenDialog1->setNameFilters({QStringLiteral("Definition files (*.def)"), QStringLiteral("All files (*)")});
    if (!LastDefinitionFile.isEmpty()) OpenDialog1->setDirectory(QFileInfo(LastDefinitionFile).absolutePath());
    if (OpenDialog1->exec() != QDialog::Accepted || OpenDialog1->selectedFiles().isEmpty()) return QString();
    return OpenDialog1->selectedFiles().constFirst();
}

void TOrlavexForm::LoadDefinitions(const std::string& fileName) {
    // Live data reads the entries of the file in use, which the load replaces.
    if (LiveDataWindow) LiveDataWindow->StopPolling();
    // Values set by hand after this file was loaded stay over the file's own.
    LoadingSameFile = !LastDefinitionFile.isEmpty() &&
                      QFileInfo(QFile::decodeName(fileName.c_str())).absoluteFilePath() == LastDefinitionFile;
    TSink sink(*this);
    const TDefinitionLoadResult result = LoadDefinitionFile(fileName, *Memo1, *Definitions, &sink);
    // Read (a file that cannot be opened throws above): the one to load again next time.
    LastDefinitionFile = QFileInfo(QFile::decodeName(fileName.c_str())).absoluteFilePath();
    if (LiveDataWindow) LiveDataWindow->Refresh();
    ShowDefinitionProblems(result);
}

void TOrlavexForm::ShowDefinitionProblems(const TDefinitionLoadResult& result) {
    // The memo has every message in place; the box makes sure they are not missed.
    const size_t bad = result.Problems.size();
    if (bad == 0) return;
    QString text = QString::number(bad) + (bad == 1 ? " bad entry" : " bad entries") + " skipped or marked; the rest is loaded:\n";
    const size_t shown = std::min<size_t>(bad, 10);
    for (size_t i = 0; i < shown; ++i) text += "\n" + QString::fromLatin1(result.Problems[i].Text());
    if (shown < bad) text += "\n... (all of them are in the memo)";
    ShowErrorBox(this, text);
}

void TOrlavexForm::NewDataEvent() {
    PresentResults(
        *Tester, *Memo1,
        [this](const TSequenceObject& object) {
            DumpPresented(object);
            if (Identification.empty()) Identification = IdentificationText(object);
            if (LiveDataWindow) LiveDataWindow->Presented(object);
            if (MemoryDialog) MemoryDialog->Presented(object);
            if (ActuatorsDialog) ActuatorsDialog->Presented(object);
            Collector->OnPresented(object, &Definitions->DtcDescriptions);
            if (IsFaultCodeRead(object) && Collector->Faults()) FaultTable->ShowRead(*Collector->Faults(), Collector->FaultsTime());
        },
        &Definitions->DtcDescriptions);
}

void TOrlavexForm::ButtonScanClick() {
    if (!ScanDialog) ScanDialog = std::make_unique<TScanDialog>(*this, this);
    ScanDialog->show();
    ScanDialog->raise();
}

void TOrlavexForm::ButtonLiveDataClick() {
    if (!LiveDataWindow) LiveDataWindow = std::make_unique<TLiveDataWindow>(*this);
    LiveDataWindow->Refresh();
    LiveDataWindow->show();
    LiveDataWindow->raise();
    LiveDataWindow->activateWindow();
}

void TOrlavexForm::ButtonMemoryClick() {
    if (!MemoryDialog) MemoryDialog = std::make_unique<TMemoryDialog>(*this);
    MemoryDialog->show();
    MemoryDialog->raise();
    MemoryDialog->activateWindow();
}

void TOrlavexForm::ButtonActuatorsClick() {
    if (!ActuatorsDialog) ActuatorsDialog = std::make_unique<TActuatorsDialog>(*this);
    ActuatorsDialog->Refresh();
    ActuatorsDialog->show();
    ActuatorsDialog->raise();
    ActuatorsDialog->activateWindow();
}

bool TOrlavexForm::Confirm(const QString& question) {
    return AskYesNo(this, question);
}

QString TOrlavexForm::AskSaveFileName() {
    if (SaveDialog1->exec() != QDialog::Accepted || SaveDialog1->selectedFiles().isEmpty()) return QString();
    return SaveDialog1->selectedFiles().constFirst();
}

void TOrlavexForm::SaveBinToFile() {
    // The buffer is gone afterwards whatever happens, as after a cancel.
    struct TRelease {
        TOrlavexForm& Form;
        ~TRelease() {
            Form.DumpBuffer.clear();
            Form.DumpLength = 0;
        }
    } release{*this};
    const QString path = AskSaveFileName();
    if (path.isEmpty()) return;
    const size_t length = std::min(DumpBuffer.size(), static_cast<size_t>(std::max(DumpLength, 0)));
    SaveDumpFile(QFile::encodeName(path).toStdString(),
                 std::vector<uint8_t>(DumpBuffer.begin(), DumpBuffer.begin() + static_cast<long>(length)));
}

// ---- report ----

TReportFacts TOrlavexForm::ReportFacts() const {
    TReportFacts facts;
    facts.Time = ReportTimeText();
    const QString version = QCoreApplication::applicationVersion();
    facts.Program = "Orlavex" + (version.isEmpty() ? std::string() : " " + version.toStdString());
    if (CommPort->IsOpen()) {
        facts.Port = CommPort->PortName();
        facts.Adapter = PortNameDescription(facts.Port);
    }
    facts.Settings = BaudRate->currentText().trimmed().toStdString() + " baud, ECU address " +
                     MaskedText(MaskEditEcuAddress).toStdString();
    facts.DefinitionFile = QFile::encodeName(LastDefinitionFile).toStdString();
    Collector->AddTo(facts);
    if (LiveDataWindow && !LiveDataWindow->Poller().Rows().empty()) {
        TLivePoller& poller = LiveDataWindow->Poller();
        facts.ValuesChosen = true;
        for (const TLiveRow& row : poller.Rows())
            facts.Values.push_back({row.Name, row.Samples > 0 ? row.Text : std::string("not read"), row.Unit});
        switch (poller.State()) {
            case TLiveState::Polling: facts.ValuesNote = "Live Data was polling: the values of " + facts.Time + "."; break;
            case TLiveState::Reconnecting:
                facts.ValuesNote = "Live Data was waiting for the ECU to answer again: the last values read before.";
                break;
            case TLiveState::WaitingForPort:
                facts.ValuesNote =
                    "Live Data was waiting for the adapter to come back: the last values read before it went.";
                break;
            case TLiveState::Idle: facts.ValuesNote = "Live Data was stopped: the last values it read."; break;
        }
    }
    return facts;
}

void TOrlavexForm::SaveReport() {
    const TReportDocument report = BuildReport(ReportFacts());
    QString path;
    if (ReportFileDialog) {
        path = ReportFileDialog();
    } else {
        const QString suggested = QStringLiteral("report-") +
                                  QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")) +
                                  QStringLiteral(".pdf");
        path = QFileDialog::getSaveFileName(this, QStringLiteral("Save report"), suggested,
                                            QStringLiteral("PDF files (*.pdf);;Text files (*.txt)"));
    }
    if (path.isEmpty()) return;
    if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".pdf");
    const std::string name = QFile::encodeName(path).toStdString();
    if (ReportKindOf(name) == TReportKind::Pdf) {
        QPdfWriter writer(path);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setTitle(QString::fromLatin1(report.Title.c_str()));
        writer.setCreator(QStringLiteral("Orlavex"));
        QTextDocument document;
        document.setHtml(QString::fromUtf8(ReportHtml(report)));
        document.print(&writer);
    } else {
        WriteReportFile(name, report);  // text, or the refusal of another kind
    }
    if (QFileInfo(path).size() <= 0) throw EOrlavexError("Cannot write " + name);
    Memo1->Append("Report written to " + name);
}
