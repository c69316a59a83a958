#include "app/ActuatorsDialog.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/DebugMemo.h"
#include "app/ErrorBox.h"
#include "app/OrlavexMain.h"
#include "base/Common.h"
#include "base/NumberRule.h"
#include "protocol/Kwp71Protocol.h"

namespace {

QString FromLatin1(const std::string& s) { return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())); }

// Bytes typed apart by blanks or commas, by the one byte rule of both front ends.
std::vector<int32_t> TypedBytes(const QString& text) {
    const std::vector<uint8_t> bytes = ByteListStrToInts(text.toLatin1().toStdString());
    return std::vector<int32_t>(bytes.begin(), bytes.end());
}

}  // namespace

TActuatorsDialog::TActuatorsDialog(TOrlavexForm& form, QWidget* parent) : QWidget(parent, Qt::Window), Form(form) {
    setObjectName(QStringLiteral("ActuatorsDialog"));
    setWindowTitle(QStringLiteral("Actuators / Raw"));
    ListActuators = new QListWidget(this);
    ListActuators->setObjectName(QStringLiteral("ListActuators"));
    EditActuatorBytes = new QLineEdit(this);
    EditActuatorBytes->setObjectName(QStringLiteral("EditActuatorBytes"));
    EditActuatorBytes->setPlaceholderText(QStringLiteral("parameter bytes, hex (optional)"));
    ButtonRun = new QPushButton(QStringLiteral("Run..."), this);
    ButtonRun->setObjectName(QStringLiteral("ButtonRun"));
    EditRawTitle = new QLineEdit(this);
    EditRawTitle->setObjectName(QStringLiteral("EditRawTitle"));
    EditRawTitle->setPlaceholderText(QStringLiteral("title, hex"));
    EditRawBytes = new QLineEdit(this);
    EditRawBytes->setObjectName(QStringLiteral("EditRawBytes"));
    EditRawBytes->setPlaceholderText(QStringLiteral("data bytes, hex"));
    ButtonSendRaw = new QPushButton(QStringLiteral("Send"), this);
    ButtonSendRaw->setObjectName(QStringLiteral("ButtonSendRaw"));
    ComboWriteKind = new QComboBox(this);
    ComboWriteKind->setObjectName(QStringLiteral("ComboWriteKind"));
    ComboWriteKind->addItem(QStringLiteral("RAM"), static_cast<int>(TMemoryKind::Ram));
    ComboWriteKind->addItem(QStringLiteral("EEPROM"), static_cast<int>(TMemoryKind::Eeprom));
    EditWriteAddress = new QLineEdit(this);
    EditWriteAddress->setObjectName(QStringLiteral("EditWriteAddress"));
    EditWriteAddress->setPlaceholderText(QStringLiteral("address, hex"));
    EditWriteBytes = new QLineEdit(this);
    EditWriteBytes->setObjectName(QStringLiteral("EditWriteBytes"));
    EditWriteBytes->setPlaceholderText(QStringLiteral("new bytes, hex"));
    ButtonWrite = new QPushButton(QStringLiteral("Write..."), this);
    ButtonWrite->setObjectName(QStringLiteral("ButtonWrite"));
    Answers = new QPlainTextEdit(this);
    Answers->setObjectName(QStringLiteral("Answers"));
    Answers->setReadOnly(true);
    Answers->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));

    auto* actuators = new QGroupBox(QStringLiteral("Actuator test"), this);
    auto* actuatorRow = new QHBoxLayout;
    actuatorRow->addWidget(EditActuatorBytes, 1);
    actuatorRow->addWidget(ButtonRun);
    auto* actuatorBox = new QVBoxLayout(actuators);
    actuatorBox->addWidget(ListActuators, 1);
    actuatorBox->addLayout(actuatorRow);
    auto* raw = new QGroupBox(QStringLiteral("Raw block"), this);
    auto* rawBox = new QHBoxLayout(raw);
    rawBox->addWidget(EditRawTitle);
    rawBox->addWidget(EditRawBytes, 2);
    rawBox->addWidget(ButtonSendRaw);
    auto* write = new QGroupBox(QStringLiteral("Write memory"), this);
    auto* writeBox = new QHBoxLayout(write);
    writeBox->addWidget(ComboWriteKind);
    writeBox->addWidget(EditWriteAddress);
    writeBox->addWidget(EditWriteBytes, 2);
    writeBox->addWidget(ButtonWrite);
    auto* left = new QVBoxLayout;
    left->addWidget(actuators, 1);
    left->addWidget(raw);
    left->addWidget(write);
    auto* whole = new QHBoxLayout(this);
    whole->addLayout(left, 3);
    whole->addWidget(Answers, 2);
    resize(900, 460);

    Timer = new QTimer(this);
    Timer->setInterval(100);
    // A failed exchange ends the communication: what is still queued never comes back.
    connect(Timer, &QTimer::timeout, this, [this] { Form.GuardedTick([this] { Runner->Tick(); }); });
    Runner = std::make_unique<TJobRunner>(*Form.Session());
    Runner->OnFinished = [this] { Finish(); };
    Runner->OnHeld = [this] {
        Timer->stop();
        // Asked outside the presentation of results, which must not wait on the operator.
        QTimer::singleShot(0, this, [this] { Form.Guarded([this] { ConfirmWrite(); }); });
    };
    connect(ButtonRun, &QPushButton::clicked, this, [this] { Form.Guarded([this] { RunActuator(); }); });
    connect(ButtonSendRaw, &QPushButton::clicked, this, [this] { Form.Guarded([this] { SendRaw(); }); });
    connect(ButtonWrite, &QPushButton::clicked, this, [this] { Form.Guarded([this] { Write(); }); });
    UpdateButtons();
}

TActuatorsDialog::~TActuatorsDialog() = default;

void TActuatorsDialog::Refresh() {
    ListActuators->clear();
    for (const TDefinitionTables::TActuator& a : Form.Tables().Actuators) {
        auto* item = new QListWidgetItem(FromLatin1(a.Name) + QStringLiteral(" (%1)").arg(a.Number), ListActuators);
        item->setData(Qt::UserRole, a.Number);
        item->setData(Qt::UserRole + 1, FromLatin1(a.Name));
    }
    if (ListActuators->count() > 0) ListActuators->setCurrentRow(0);
    UpdateButtons();
}

void TActuatorsDialog::Note(const std::string& line) {
    Form.Memo1->Append(line);
    Answers->appendPlainText(FromLatin1(line));
}

void TActuatorsDialog::RunActuator() {
    if (Runner->Busy()) return;
    QListWidgetItem* item = ListActuators->currentItem();
    if (!item) {
        Note("Actuator test: no actuator chosen; nothing sent");
        return;
    }
    const int32_t number = item->data(Qt::UserRole).toInt();
    const QString name = item->data(Qt::UserRole + 1).toString();
    std::unique_ptr<TSequenceList> list;
    try {
        list = Kwp71Services::Actuator(number, TypedBytes(EditActuatorBytes->text()));
    } catch (const std::exception& e) {
        Note("Actuator test: " + std::string(e.what()));
        return;
    }
    if (!AskYesNo(this, QStringLiteral("Run the actuator test \"%1\" (number %2)?\n\nOnly with engine off, ignition on.")
                            .arg(name)
                            .arg(number)))
        return;
    Start(std::make_unique<TRequestJob>(std::move(list)), TStep::Request,
          "actuator " + name.toLatin1().toStdString());
}

void TActuatorsDialog::SendRaw() {
    if (Runner->Busy()) return;
    std::unique_ptr<TSequenceList> list;
    int32_t title = 0;
    std::vector<int32_t> bytes;
    try {
        title = ByteStrToInt(EditRawTitle->text().trimmed().toLatin1().toStdString());
        bytes = TypedBytes(EditRawBytes->text());
        list = Kwp71Services::Raw(title, bytes);
    } catch (const std::exception& e) {
        Note("Raw block: " + std::string(e.what()));
        return;
    }
    const std::string what = "raw block 0x" + HexText(static_cast<uint32_t>(title));
    if (Kwp71Services::IsWriteTitle(title) &&
        !AskYesNo(this, QStringLiteral("Send the block 0x%1 with %2? It changes the ECU's memory.")
                            .arg(FromLatin1(HexText(static_cast<uint32_t>(title))))
                            .arg(FromLatin1(HexBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()))))))
        return;
    Start(std::make_unique<TRequestJob>(std::move(list)), TStep::Request, what);
}

void TActuatorsDialog::Write() {
    if (Runner->Busy()) return;
    const auto kind = static_cast<TMemoryKind>(ComboWriteKind->currentData().toInt());
    std::unique_ptr<TGuardedWriteJob> job;
    try {
        const int32_t address = EcuAddressNumber(EditWriteAddress->text());
        const std::vector<int32_t> typed = TypedBytes(EditWriteBytes->text());
        if (typed.empty()) throw ERequestRefused("no bytes to write");
        job = std::make_unique<TGuardedWriteJob>(kind, address, std::vector<uint8_t>(typed.begin(), typed.end()), true);
    } catch (const std::exception& e) {
        Note("Write: " + std::string(e.what()) + "; nothing written");
        return;
    }
    const std::string what = "the old bytes of " + job->Where();
    Start(std::move(job), TStep::Write, what);
}

void TActuatorsDialog::Start(std::unique_ptr<TSessionJob> job, TStep step, const std::string& what) {
    if (!Form.Session()->Running()) {
        Note(what + ": the communication is not running; nothing sent");
        return;
    }
    Step = step;
    What = what;
    Timer->start();
    Runner->Start(std::move(job), JobLimit::kActuators);
    UpdateButtons();
}

void TActuatorsDialog::Presented(const TSequenceObject& object) { Runner->OnPresented(object); }

void TActuatorsDialog::Finish() {
    Timer->stop();
    const std::unique_ptr<TSessionJob> job = Runner->TakeFinished();
    UpdateButtons();
    if (!job) return;
    if (Step == TStep::Request) {
        const auto& answers = static_cast<const TRequestJob&>(*job).Answers();
        for (const std::string& line : answers) Note(What + ": " + line);
        if (!job->FaultText().empty()) Note(What + ": " + job->FaultText());
        return;
    }
    const auto& write = static_cast<const TGuardedWriteJob&>(*job);
    if (write.WasCancelled()) return;  // not confirmed, and said so
    if (write.Succeeded())
        Note(write.Where() + " written and read back: " + HexBytes(write.ReadBack()));
    else if (write.Step() == TGuardedWriteJob::TStep::ReadOld)
        Note("Write: " + write.FaultText() + "; nothing written");
    else
        Note("Write: " + write.FaultText());
}

void TActuatorsDialog::ConfirmWrite() {
    auto* write = dynamic_cast<TGuardedWriteJob*>(Runner->Current());
    if (write == nullptr || !write->Held()) return;
    const std::string where = write->Where();
    Note(where + " before: " + HexBytes(write->OldBytes()));
    if (!AskYesNo(this, QStringLiteral("Write to %1?\n\nold bytes: %2\nnew bytes: %3")
                            .arg(FromLatin1(where), FromLatin1(HexBytes(write->OldBytes())),
                                 FromLatin1(HexBytes(write->Bytes()))))) {
        Note("Write to " + where + " not confirmed; nothing written");
        Runner->Cancel();
        return;
    }
    if (!Form.Session()->Running()) {
        Runner->Drop();
        UpdateButtons();
        Note("the write of " + where + ": the communication is not running; nothing sent");
        return;
    }
    What = "the write of " + where;
    Timer->start();
    Runner->GoAhead();
}

void TActuatorsDialog::UpdateButtons() {
    const bool free = !Runner->Busy();
    ButtonRun->setEnabled(free && ListActuators->count() > 0);
    ButtonSendRaw->setEnabled(free);
    ButtonWrite->setEnabled(free);
}
