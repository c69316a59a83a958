#include "app/MemoryDialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include "app/DebugMemo.h"
#include "app/OrlavexMain.h"
#include "base/Common.h"
#include "protocol/Kwp71Protocol.h"

namespace {

// One block at a time, so that a cancel stops after the block on the line.
constexpr size_t kInFlight = 1;

QString FromLatin1(const std::string& s) { return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

TMemoryDialog::TMemoryDialog(TOrlavexForm& form, QWidget* parent) : QWidget(parent, Qt::Window), Form(form) {
    setObjectName(QStringLiteral("MemoryDialog"));
    setWindowTitle(QStringLiteral("Memory"));
    ComboKind = new QComboBox(this);
    ComboKind->setObjectName(QStringLiteral("ComboKind"));
    ComboKind->addItem(QStringLiteral("RAM"), static_cast<int>(TMemoryKind::Ram));
    ComboKind->addItem(QStringLiteral("ROM"), static_cast<int>(TMemoryKind::Rom));
    ComboKind->addItem(QStringLiteral("EEPROM"), static_cast<int>(TMemoryKind::Eeprom));
    ComboKind->setCurrentIndex(1);
    EditFrom = new QLineEdit(QStringLiteral("0x0000"), this);
    EditFrom->setObjectName(QStringLiteral("EditFrom"));
    EditTo = new QLineEdit(QStringLiteral("0xFFFF"), this);
    EditTo->setObjectName(QStringLiteral("EditTo"));
    SpinBlock = new QSpinBox(this);
    SpinBlock->setObjectName(QStringLiteral("SpinBlock"));
    SpinBlock->setRange(1, Kwp71Services::kMaxBlockData);
    SpinBlock->setValue(16);
    SpinBlock->setSuffix(QStringLiteral(" bytes"));
    CheckVerify = new QCheckBox(QStringLiteral("Read every block twice"), this);
    CheckVerify->setObjectName(QStringLiteral("CheckVerify"));
    ButtonRead = new QPushButton(QStringLiteral("Read"), this);
    ButtonRead->setObjectName(QStringLiteral("ButtonRead"));
    ButtonCancel = new QPushButton(QStringLiteral("Cancel"), this);
    ButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));
    ButtonSave = new QPushButton(QStringLiteral("Save..."), this);
    ButtonSave->setObjectName(QStringLiteral("ButtonSave"));
    Progress = new QProgressBar(this);
    Progress->setObjectName(QStringLiteral("Progress"));
    Progress->setRange(0, 1);
    Progress->setValue(0);
    LabelProgress = new QLabel(this);
    LabelProgress->setObjectName(QStringLiteral("LabelProgress"));
    LabelResult = new QLabel(this);
    LabelResult->setObjectName(QStringLiteral("LabelResult"));
    LabelResult->setTextInteractionFlags(Qt::TextSelectableByMouse);
    LabelResult->setWordWrap(true);
    HexView = new QPlainTextEdit(this);
    HexView->setObjectName(QStringLiteral("HexView"));
    HexView->setReadOnly(true);
    HexView->setLineWrapMode(QPlainTextEdit::NoWrap);
    HexView->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));

    auto* fields = new QFormLayout;
    fields->addRow(QStringLiteral("Memory"), ComboKind);
    fields->addRow(QStringLiteral("From"), EditFrom);
    fields->addRow(QStringLiteral("To"), EditTo);
    fields->addRow(QStringLiteral("Block size"), SpinBlock);
    fields->addRow(CheckVerify);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ButtonRead);
    buttons->addWidget(ButtonCancel);
    buttons->addWidget(ButtonSave);
    auto* left = new QVBoxLayout;
    left->addLayout(fields);
    left->addLayout(buttons);
    left->addWidget(Progress);
    left->addWidget(LabelProgress);
    left->addStretch(1);
    auto* top = new QHBoxLayout;
    top->addLayout(left, 2);
    top->addWidget(HexView, 5);
    // The result spans the dialog: its SHA-256 cannot wrap and would squeeze the hex view.
    auto* whole = new QVBoxLayout(this);
    whole->addLayout(top, 1);
    whole->addWidget(LabelResult);
    resize(980, 520);

    Timer = new QTimer(this);
    Timer->setInterval(100);
    connect(Timer, &QTimer::timeout, this, [this] { Form.GuardedTick([this] { Tick(); }); });
    connect(ButtonRead, &QPushButton::clicked, this, [this] { Form.Guarded([this] { Read(); }); });
    connect(ButtonCancel, &QPushButton::clicked, this, [this] { Form.Guarded([this] { Cancel(); }); });
    connect(ButtonSave, &QPushButton::clicked, this, [this] { Form.Guarded([this] { Save(); }); });
    UpdateButtons();
}

TMemoryDialog::~TMemoryDialog() = default;

void TMemoryDialog::Note(const std::string& line) {
    Form.Memo1->Append("Memory: " + line);
    LabelResult->setText(FromLatin1(line));
}

void TMemoryDialog::Read() {
    if (Job) return;
    TMemoryRange range;
    range.Kind = static_cast<TMemoryKind>(ComboKind->currentData().toInt());
    range.Block = SpinBlock->value();
    range.Verify = CheckVerify->isChecked();
    try {
        range.From = EcuAddressNumber(EditFrom->text());
        range.To = EcuAddressNumber(EditTo->text());
        Job = std::make_unique<TMemoryReadJob>(range);
    } catch (const std::exception& e) {
        Note(e.what());
        return;
    }
    if (!Form.GetCommThread()->IsRunning()) {
        Job.reset();
        Note("the communication is not running; nothing sent");
        return;
    }
    Job->SetQuiet(true);
    Kept.clear();
    HexView->clear();
    LabelResult->clear();
    Started = std::chrono::steady_clock::now();
    Progress->setRange(0, static_cast<int>(Job->TotalBytes()));
    Progress->setValue(0);
    ShowProgress();
    TopUp();
    if (Job && !Job->Finished()) Timer->start();
    UpdateButtons();
}

void TMemoryDialog::TopUp() {
    while (Job && Job->InFlight() < kInFlight) {
        std::unique_ptr<TSequenceList> list = Job->Next();
        if (!list) break;
        if (!Form.Session()->Queue(std::move(list))) Job->Abandon();
    }
    if (Job && Job->Finished()) Finish();
}

void TMemoryDialog::Cancel() {
    if (!Job) return;
    Job->Cancel();
    if (Job->Finished()) Finish();
    UpdateButtons();
}

void TMemoryDialog::Presented(const TSequenceObject& object) {
    if (!Job || !Job->Take(object)) return;
    ShowProgress();
    TopUp();
}

void TMemoryDialog::Tick() {
    if (!Job) return;
    // A failed exchange ends the communication: the blocks still queued never come back.
    if (!Form.GetCommThread()->IsRunning()) {
        Job->Abandon();
        Finish();
        return;
    }
    ShowProgress();
}

void TMemoryDialog::ShowProgress() {
    if (!Job) return;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Started).count();
    Progress->setValue(static_cast<int>(Job->BytesDone()));
    LabelProgress->setText(FromLatin1(ProgressText(Job->BytesDone(), Job->TotalBytes(), seconds)));
}

void TMemoryDialog::Finish() {
    Timer->stop();
    std::unique_ptr<TMemoryReadJob> job = std::move(Job);
    const TMemoryRange& range = job->Range();
    if (job->Succeeded()) {
        Kept = job->Data();
        QStringList lines;
        for (const std::string& line : HexDumpLines(Kept, range.From)) lines << FromLatin1(line);
        HexView->setPlainText(lines.join(QLatin1Char('\n')));
        Note(DumpSummary(range, Kept));
    } else if (job->FaultText().empty()) {
        Note("the read of " + MemoryRangeText(range) + " was cancelled after " + std::to_string(job->BytesDone()) +
             " bytes; nothing kept");
    } else {
        Note(MemoryRangeText(range) + ": " + job->FaultText() + "; nothing kept");
    }
    UpdateButtons();
}

void TMemoryDialog::Save() {
    if (Job || Kept.empty()) return;
    Form.DumpBuffer = Kept;
    Form.DumpLength = static_cast<int32_t>(Kept.size());
    Form.SaveBinToFile();
}

void TMemoryDialog::UpdateButtons() {
    const bool reading = Job != nullptr;
    ButtonRead->setEnabled(!reading);
    ButtonCancel->setEnabled(reading);
    ButtonSave->setEnabled(!reading && !Kept.empty());
    for (QWidget* w : {static_cast<QWidget*>(ComboKind), static_cast<QWidget*>(EditFrom),
                       static_cast<QWidget*>(EditTo), static_cast<QWidget*>(SpinBlock),
                       static_cast<QWidget*>(CheckVerify)})
        w->setEnabled(!reading);
}
