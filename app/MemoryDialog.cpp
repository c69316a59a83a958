#include "app/MemoryDialog.h"

#include <ctime>

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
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

QString FromLatin1(const std::string& s) { return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())); }

// How many bytes the range holds.
size_t RangeBytes(const TMemoryRange& range) { return static_cast<size_t>(range.To - range.From + 1); }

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
    ButtonResume = new QPushButton(QStringLiteral("Resume"), this);
    ButtonResume->setObjectName(QStringLiteral("ButtonResume"));
    ButtonResume->setToolTip(QStringLiteral("Read on from the address after the part kept"));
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
    buttons->addWidget(ButtonResume);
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

    Runner = std::make_unique<TJobRunner>(*Form.Session());
    Runner->OnFinished = [this] { Finish(); };
    Timer = new QTimer(this);
    Timer->setInterval(100);
    connect(Timer, &QTimer::timeout, this, [this] {
        Form.GuardedTick([this] {
            // A failed exchange ends the communication: the blocks still queued never come back.
            Runner->Tick();
            ShowProgress();
        });
    });
    connect(ButtonRead, &QPushButton::clicked, this, [this] { Form.Guarded([this] { Read(); }); });
    connect(ButtonCancel, &QPushButton::clicked, this, [this] { Form.Guarded([this] { Cancel(); }); });
    connect(ButtonResume, &QPushButton::clicked, this, [this] { Form.Guarded([this] { Resume(); }); });
    connect(ButtonSave, &QPushButton::clicked, this, [this] { Form.Guarded([this] { Save(); }); });
    UpdateButtons();
}

TMemoryDialog::~TMemoryDialog() = default;

void TMemoryDialog::Note(const std::string& line) {
    Form.Memo1->Append("Memory: " + line);
    LabelResult->setText(FromLatin1(line));
}

void TMemoryDialog::Read() {
    if (Runner->Busy()) return;
    TMemoryRange range;
    range.Kind = static_cast<TMemoryKind>(ComboKind->currentData().toInt());
    range.Block = SpinBlock->value();
    range.Verify = CheckVerify->isChecked();
    std::unique_ptr<TMemoryReadJob> job;
    try {
        range.From = EcuAddressNumber(EditFrom->text());
        range.To = EcuAddressNumber(EditTo->text());
        job = std::make_unique<TMemoryReadJob>(range);
    } catch (const std::exception& e) {
        Note(e.what());
        return;
    }
    if (!Form.Session()->Running()) {
        Note("the communication is not running; nothing sent");
        return;
    }
    Wanted = range;
    HasWanted = true;
    Kept.clear();
    HexView->clear();
    Begin(std::move(job));
}

void TMemoryDialog::Resume() {
    if (Runner->Busy() || !HasWanted || Kept.size() >= RangeBytes(Wanted)) return;
    TMemoryRange rest = Wanted;
    rest.From = Wanted.From + static_cast<int32_t>(Kept.size());
    if (!Form.Session()->Running()) {
        Note("the communication is not running; nothing sent");
        return;
    }
    Begin(std::make_unique<TMemoryReadJob>(rest));
}

void TMemoryDialog::Begin(std::unique_ptr<TMemoryReadJob> job) {
    job->SetQuiet(true);
    LabelResult->clear();
    Progress->setRange(0, static_cast<int>(RangeBytes(Wanted)));
    Progress->setValue(static_cast<int>(Kept.size()));
    Runner->Start(std::move(job), JobLimit::kMemoryDialog);
    ShowProgress();
    if (Runner->Busy()) Timer->start();
    UpdateButtons();
}

void TMemoryDialog::Cancel() {
    // What was read is proven by one more answer before the job ends.
    Runner->Cancel();
    UpdateButtons();
}

void TMemoryDialog::Presented(const TSequenceObject& object) {
    if (Runner->OnPresented(object)) ShowProgress();
}

void TMemoryDialog::ShowProgress() {
    const auto* job = static_cast<const TMemoryReadJob*>(Runner->Busy() ? Runner->Current() : nullptr);
    if (job == nullptr) return;
    Progress->setValue(static_cast<int>(Kept.size() + job->BytesDone()));
    LabelProgress->setText(FromLatin1(Runner->ProgressLine()));
}

TMemoryRange TMemoryDialog::KeptRange() const { return LeadingPart(Wanted, Kept.size()); }

QString TMemoryDialog::SuggestedFileName() const {
    return FromLatin1(DumpFileName(Form.EcuIdentification(), KeptRange(), std::time(nullptr)));
}

void TMemoryDialog::Finish() {
    Timer->stop();
    const std::unique_ptr<TSessionJob> finished = Runner->TakeFinished();
    if (!finished) return;
    const auto* job = static_cast<const TMemoryReadJob*>(finished.get());
    const std::vector<uint8_t> part = job->ProvenData();
    Kept.insert(Kept.end(), part.begin(), part.end());
    QStringList lines;
    for (const std::string& line : HexDumpLines(Kept, Wanted.From)) lines << FromLatin1(line);
    HexView->setPlainText(lines.join(QLatin1Char('\n')));
    if (job->Succeeded() && Kept.size() == RangeBytes(Wanted)) {
        Note(DumpSummary(Wanted, Kept));
    } else {
        const std::string what =
            job->FaultText().empty()
                ? "the read of " + MemoryRangeText(job->Range()) + " was cancelled after " +
                      std::to_string(job->BytesDone()) + " bytes"
                : MemoryRangeText(job->Range()) + ": " + job->FaultText();
        if (Kept.empty()) {
            Note(what + "; nothing kept");
        } else {
            const TMemoryRange kept = KeptRange();
            Note(what + "; " + MemoryRangeText(kept) + " kept (" + std::to_string(Kept.size()) +
                 " bytes); Resume reads on from 0x" + HexText(static_cast<uint32_t>(kept.To + 1), 4));
        }
    }
    UpdateButtons();
}

void TMemoryDialog::Save() {
    if (Runner->Busy() || Kept.empty()) return;
    Form.SaveDialog1->selectFile(SuggestedFileName());
    Form.DumpBuffer = Kept;
    Form.DumpLength = static_cast<int32_t>(Kept.size());
    Form.SaveBinToFile();
}

void TMemoryDialog::UpdateButtons() {
    const bool reading = Runner->Busy();
    ButtonRead->setEnabled(!reading);
    ButtonCancel->setEnabled(reading);
    ButtonResume->setEnabled(!reading && HasWanted && Kept.size() < RangeBytes(Wanted));
    ButtonSave->setEnabled(!reading && !Kept.empty());
    for (QWidget* w : {static_cast<QWidget*>(ComboKind), static_cast<QWidget*>(EditFrom),
                       static_cast<QWidget*>(EditTo), static_cast<QWidget*>(SpinBlock),
                       static_cast<QWidget*>(CheckVerify)})
        w->setEnabled(!reading);
}
