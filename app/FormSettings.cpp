// What the window keeps between starts: the connection, the timing fields, the last
// definition file and its own place on the screen.
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QRadioButton>
#include <QSettings>

#include "app/DebugMemo.h"
#include "app/OrlavexMain.h"
#include "app/WindowOptions.h"

namespace {
// The key of each timing field is its object name.
QList<QLineEdit*> TimingFields(const TOrlavexForm& form) {
    return {form.MaskEditMaxNrKBs,  form.MaskEditMaxTime55,     form.MaskEditMaxTimeKBs, form.MaskEditKB2CplTime,
            form.MaskEditMaxEcuInt, form.MaskEditMaxEcu2Tester, form.EditCplPause};
}
}  // namespace

void TOrlavexForm::SaveSettings(QSettings& settings) const {
    settings.beginGroup(QStringLiteral("Window"));
    settings.setValue(QStringLiteral("port"), ComboBoxComPort->currentText());
    settings.setValue(QStringLiteral("baud"), BaudRate->currentText());
    settings.setValue(QStringLiteral("ecuAddress"), MaskedText(MaskEditEcuAddress));
    int subType = 0;
    for (int i = 0; i < 3; ++i)
        if (SubTypeButtons[i]->isChecked()) subType = i;
    settings.setValue(QStringLiteral("subType"), subType);
    settings.setValue(QStringLiteral("echo"), CheckBoxRcvEcho->isChecked());
    settings.setValue(QStringLiteral("dtr"), CheckBoxSetDTR->isChecked());
    for (QLineEdit* field : TimingFields(*this))
        settings.setValue(QStringLiteral("timing/") + field->objectName(), MaskedText(field));
    settings.setValue(QStringLiteral("definitionFile"), LastDefinitionFile);
    for (const TFileField* f : {&BaudField, &EcuField, &CplPauseField}) settings.setValue(QLatin1String(f->Key), f->ByHand);
    settings.setValue(QStringLiteral("geometry"), saveGeometry());
    settings.endGroup();
}

void TOrlavexForm::RestoreSettings(QSettings& settings, bool loadLastDefinitions) {
    settings.beginGroup(QStringLiteral("Window"));
    auto text = [&](const char* key, auto apply) {
        const QVariant v = settings.value(QLatin1String(key));
        if (v.isValid()) apply(v.toString());
    };
    text("port", [this](const QString& s) { ComboBoxComPort->setEditText(s); });
    text("baud", [this](const QString& s) { BaudRate->setEditText(s); });
    text("ecuAddress", [this](const QString& s) { MaskEditEcuAddress->setText(s); });
    const int subType = settings.value(QStringLiteral("subType"), 0).toInt();
    if (subType >= 0 && subType < 3) SubTypeButtons[subType]->setChecked(true);
    CheckBoxRcvEcho->setChecked(settings.value(QStringLiteral("echo"), CheckBoxRcvEcho->isChecked()).toBool());
    CheckBoxSetDTR->setChecked(settings.value(QStringLiteral("dtr"), CheckBoxSetDTR->isChecked()).toBool());
    for (QLineEdit* field : TimingFields(*this)) {
        const QVariant v = settings.value(QStringLiteral("timing/") + field->objectName());
        if (v.isValid()) field->setText(v.toString());
    }
    const QByteArray geometry = settings.value(QStringLiteral("geometry")).toByteArray();
    const QString last = settings.value(QStringLiteral("definitionFile")).toString();
    for (TFileField* f : {&BaudField, &EcuField, &CplPauseField})
        f->ByHand = settings.value(QLatin1String(f->Key), false).toBool();
    settings.endGroup();
    if (!geometry.isEmpty()) restoreGeometry(geometry);
    if (!loadLastDefinitions || last.isEmpty()) return;
    // A file moved or deleted since is only mentioned: nothing else was asked for.
    if (!QFileInfo(last).isFile()) {
        Memo1->Append("Last definition file not found: " + QFile::encodeName(last).toStdString());
        return;
    }
    // The file of last time: what was set by hand after it was loaded stays.
    LastDefinitionFile = QFileInfo(last).absoluteFilePath();
    Guarded([&] { LoadDefinitions(QFile::encodeName(last).toStdString()); });
}

QString TOrlavexForm::FileFieldText(const TFileField& field) const {
    if (&field == &BaudField) return BaudRate->currentText();
    if (&field == &EcuField) return MaskedText(MaskEditEcuAddress);
    return MaskedText(EditCplPause);
}

void TOrlavexForm::SetFileFieldText(const TFileField& field, const QString& text) {
    if (&field == &BaudField) BaudRate->setEditText(text);
    else if (&field == &EcuField) MaskEditEcuAddress->setText(text);
    else EditCplPause->setText(text);
}

void TOrlavexForm::FollowHandEdits() {
    // Only the operator's own edits count: texts set by the program send no textEdited.
    connect(BaudRate->lineEdit(), &QLineEdit::textEdited, this, [this] { BaudField.ByHand = true; });
    connect(BaudRate, &QComboBox::activated, this, [this] { BaudField.ByHand = true; });
    connect(MaskEditEcuAddress, &QLineEdit::textEdited, this, [this] { EcuField.ByHand = true; });
    connect(EditCplPause, &QLineEdit::textEdited, this, [this] { CplPauseField.ByHand = true; });
}

void TOrlavexForm::ApplyFileValue(TFileField& field, const std::string& text) {
    const QString before = FileFieldText(field);
    const QString value = QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
    const std::string label = field.Label;
    if (field.ByHand && LoadingSameFile) {
        if (value.trimmed() == before.trimmed()) return;
        Memo1->Append(label + " " + before.toLatin1().toStdString() + " kept, set by hand after " +
                      "the definition file was loaded; its " + field.Directive + " " + text + " not used");
        return;
    }
    SetFileFieldText(field, value);
    field.ByHand = false;
    const QString after = FileFieldText(field);
    if (after != before)
        Memo1->Append(label + " " + before.toLatin1().toStdString() + " replaced by " + after.toLatin1().toStdString() +
                      " from the definition file (" + field.Directive + ")");
}

void TOrlavexForm::StartUp(QSettings& settings, const TWindowOptions& options) {
    RestoreSettings(settings, !options.HaveDef);
    if (options.HavePort) ComboBoxComPort->setEditText(QFile::decodeName(options.Port.c_str()));
    if (options.HaveDef) Guarded([&] { LoadDefinitions(options.DefFile); });
}
