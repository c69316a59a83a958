// The form's controls: where each sits, its mask and first text, and the reading of
// masked and timing fields.
#include "app/OrlavexMain.h"


#include <clocale>

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QKeySequence>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QVBoxLayout>

#include "app/DebugMemo.h"
#include "app/ErrorBox.h"
#include "app/FaultTable.h"
#include "app/PortList.h"
#include "app/QtWindowLink.h"
#include "app/ValueGrid.h"
#include "dump/DumpFile.h"
#include "session/DeviceFactory.h"
#include "session/TesterSession.h"
#include "base/NumberRule.h"
#include "protocol/Kwp71Protocol.h"
#include "line/Sequence.h"

namespace {
// Qt parents own every control; this is the one place they are created.
template <class T, class... Args>
T* Control(QWidget* parent, const char* name, Args&&... args) {
    T* w = new T(std::forward<Args>(args)..., parent);
    w->setObjectName(QLatin1String(name));
    return w;
}

QRect Place(int left, int top, int width, int height) { return QRect(left, top, width, height); }

// Masks in Qt's notation: \0\x literal, N a letter or digit, 0 an optional digit.
const QString HexByteMask = QStringLiteral("\\0\\xNN;_");
const QString HexWordMask = QStringLiteral("\\0\\xNNNN;_");
const QString TwoDigitMask = QStringLiteral("00; ");
const QString FiveDigitMask = QStringLiteral("00000; ");

// A field as wide as its longest text, so the layout does not stretch it; again when the font changes.
void FitWidth(QLineEdit* e) {
    const int places = e->property("places").toInt();
    const int textWidth = e->fontMetrics().horizontalAdvance(QString(places + 1, QLatin1Char('0')));
    e->setFixedWidth(std::max(textWidth + 12, e->minimumSizeHint().width()));
}

QLineEdit* MaskEdit(QWidget* parent, const char* name, const QString& mask, const QString& text, int places) {
    QLineEdit* e = Control<QLineEdit>(parent, name);
    if (!mask.isEmpty()) e->setInputMask(mask);
    e->setText(text);
    if (places > 0) {
        e->setProperty("places", places);
        FitWidth(e);
    }
    return e;
}

}  // namespace

QString MaskedText(const QLineEdit* edit) {
    const QString mask = edit->inputMask();
    const qsizetype semi = mask.lastIndexOf(QLatin1Char(';'));
    QString text = edit->displayText();
    if (semi >= 0 && semi + 1 < mask.size()) text.replace(mask.at(semi + 1), QLatin1Char(' '));
    return text;
}

int32_t ControlNumber(const QString& text) { return ControlStrToInt(text.toStdString()); }

int32_t EcuAddressNumber(const QString& text) {
    QString t = text.trimmed();
    // A bare "11" is hexadecimal here, as the field always was; the number rule reads the rest.
    const bool prefixed = t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) || t.startsWith(QLatin1Char('$')) ||
                          t.startsWith(QLatin1Char('x'), Qt::CaseInsensitive);
    if (!prefixed && !t.isEmpty()) t.prepend(QLatin1String("0x"));
    try {
        return ControlNumber(t);
    } catch (const EConvertError&) {
        throw EConvertError::Integer(text.toStdString());
    }
}

int32_t TimingNumber(const QString& text) {
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text.at(first).unicode() <= ' ') ++first;
    while (last > first && text.at(last - 1).unicode() <= ' ') --last;
    return ControlNumber(text.mid(first, last - first));
}

QFont WindowFont(int pixelHeight) {
    // The narrow sans-serifs first; DejaVu Sans, the usual fallback, is wide, so condensed.
    const QStringList families = QFontDatabase::families();
    QFont font(QStringLiteral("Sans Serif"));
    for (const char* name : {"MS Sans Serif", "Microsoft Sans Serif", "Liberation Sans", "Arimo", "Arial"}) {
        if (families.contains(QLatin1String(name))) {
            font = QFont(QLatin1String(name));
            break;
        }
    }
    if (font.family() == QLatin1String("Sans Serif")) font.setStretch(QFont::SemiCondensed);
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelHeight);
    return font;
}

void TOrlavexForm::BuildControls() {
    setObjectName(QStringLiteral("OrlavexForm"));
    setWindowTitle(QStringLiteral("Orlavex"));
    setFont(WindowFont(11));

    ComboBoxComPort = Control<QComboBox>(this, "ComboBoxComPort");
    ComboBoxComPort->setEditable(true);
    PortBox = std::make_unique<TPortBox>(ComboBoxComPort);
    ComboBoxComPort->setMinimumContentsLength(12);
    CheckBoxRcvEcho = Control<QCheckBox>(this, "CheckBoxRcvEcho", QStringLiteral("Echo after send"));
    CheckBoxRcvEcho->setChecked(TStartSettings{}.Echo);
    CheckBoxSetDTR = Control<QCheckBox>(this, "CheckBoxSetDTR", QStringLiteral("Set DTR (+12V)"));
    CheckBoxSetDTR->setChecked(TStartSettings{}.Dtr);
    BaudRate = Control<QComboBox>(this, "BaudRate");
    BaudRate->setEditable(true);
    BaudRate->addItems({"38400", "19200", "10400", "9600", "8192", "4800", "1200"});
    BaudRate->setEditText(QString::fromStdString(DefaultText(StartSetting("BaudRate"))));
    BaudRate->setMinimumContentsLength(6);
    AbortAction = Control<QPushButton>(this, "AbortAction", QStringLiteral("Kill Thread"));

    RadioGroupSubType = Control<QGroupBox>(this, "RadioGroupSubType", QStringLiteral("Prot SubType"));
    const char* subTypes[3] = {"Auto", "KWP71", "KWP81 ??"};
    auto* subTypeColumn = new QVBoxLayout(RadioGroupSubType);
    subTypeColumn->setSpacing(2);
    for (int i = 0; i < 3; ++i) {
        SubTypeButtons[i] = Control<QRadioButton>(RadioGroupSubType, subTypes[i], QLatin1String(subTypes[i]));
        subTypeColumn->addWidget(SubTypeButtons[i]);
    }
    SubTypeButtons[TStartSettings{}.SubType]->setChecked(true);

    LabelECU = Control<QLabel>(this, "LabelECU", QStringLiteral("ECU"));
    LabelECU->setFont(WindowFont(13));
    // Hexadecimal with or without its prefix: "0x11", "11" and "$11" are the same address.
    MaskEditEcuAddress =
        MaskEdit(this, "MaskEditEcuAddress", QString(), QString::fromStdString(DefaultText(StartSetting("EcuAddress"))), 4);
    MaskEditEcuAddress->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("(0[xX]|[xX]|\\$)?[0-9A-Fa-f]{0,2}")), MaskEditEcuAddress));
    MaskEditEcuAddress->setToolTip(QStringLiteral("ECU address for the 5-baud wake-up, hexadecimal: 0x11, 11 or $11"));
    LabelECU->setBuddy(MaskEditEcuAddress);
    ButtonOpenCom = Control<QPushButton>(this, "ButtonOpenCom", QStringLiteral("Open Com Port"));
    ButtonCloseCom = Control<QPushButton>(this, "ButtonCloseCom", QStringLiteral("Close Com Port"));
    ButtonStartCom = Control<QPushButton>(this, "ButtonStartCom", QStringLiteral("Start Comm"));
    ButtonStopCom = Control<QPushButton>(this, "ButtonStopCom", QStringLiteral("Stop Comm"));

    // Each timing field's label and first text come from its setting.
    auto timingField = [this](QLabel*& label, const char* labelName, QLineEdit*& field, const char* fieldName,
                              const QString& mask, int places, const char* setting) {
        const TStartSetting& row = StartSetting(setting);
        label = Control<QLabel>(this, labelName, QLatin1String(row.Label));
        field = MaskEdit(this, fieldName, mask, QString::fromStdString(DefaultText(row)), places);
    };
    timingField(Label3, "Label3", MaskEditMaxNrKBs, "MaskEditMaxNrKBs", TwoDigitMask, 2, "MaxKeyBytes");
    timingField(Label4, "Label4", MaskEditMaxTime55, "MaskEditMaxTime55", FiveDigitMask, 5, "SyncTimeout");
    timingField(Label5, "Label5", MaskEditMaxTimeKBs, "MaskEditMaxTimeKBs", FiveDigitMask, 5, "KeyBytesTimeout");
    timingField(Label6, "Label6", MaskEditKB2CplTime, "MaskEditKB2CplTime", FiveDigitMask, 5, "KB2ComplementDelay");
    timingField(Label7, "Label7", MaskEditMaxEcuInt, "MaskEditMaxEcuInt", FiveDigitMask, 5, "MaxEcuInterByteTime");
    timingField(Label8, "Label8", MaskEditMaxEcu2Tester, "MaskEditMaxEcu2Tester", FiveDigitMask, 5, "MaxEcu2TesterTime");
    // The least pause before a complement: "auto" or ms, so no digit mask.
    timingField(Label9, "Label9", EditCplPause, "EditCplPause", QString(), 5, "ComplementPause");
    EditCplPause->setMaxLength(5);

    Memo1 = Control<TMemo>(this, "Memo1");
    for (const char* line : {"Orlavex", "test version", "", "DebugScreen"}) Memo1->Append(line);

    ButtonLoadDef = Control<QPushButton>(this, "ButtonLoadDef", QStringLiteral("Load Definition File"));
    ButtonIdentification = Control<QPushButton>(this, "ButtonIdentification", QStringLiteral("Identification"));
    ButtonReadFaultcodes = Control<QPushButton>(this, "ButtonReadFaultcodes", QStringLiteral("Read Faultcodes"));
    ButtonClearFaultcodes = Control<QPushButton>(this, "ButtonClearFaultcodes", QStringLiteral("Clear Faultcodes"));
    ComboBox_ADC_71 = Control<QComboBox>(this, "ComboBox_ADC_71");
    ComboBox_ADC_71->setMaxVisibleItems(15);
    ButtonReadADC71 = Control<QPushButton>(this, "ButtonReadADC71", QStringLiteral("Read ADC channel"));
    StringGrid_ADC_71 = Control<TStringGrid>(this, "StringGrid_ADC_71", 1);
    ComboBox_RAM_71 = Control<QComboBox>(this, "ComboBox_RAM_71");
    ComboBox_RAM_71->setMaxVisibleItems(15);
    ButtonReadRAM71 = Control<QPushButton>(this, "ButtonReadRAM71", QStringLiteral("Read RAM"));
    StringGrid_RAM_71 = Control<TStringGrid>(this, "StringGrid_RAM_71", 5);
    for (QComboBox* box : {ComboBox_ADC_71, ComboBox_RAM_71}) {
        box->setMinimumContentsLength(18);
        box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    }

    // Present but not shown; outside the layouts, at their old places and sizes.
    ButtonReadEEPROM = Control<QPushButton>(this, "ButtonReadEEPROM", QStringLiteral("Read EEPROM"));
    ButtonReadRAMall = Control<QPushButton>(this, "ButtonReadRAMall", QStringLiteral("Read RAM"));
    ButtonReadRom = Control<QPushButton>(this, "ButtonReadRom", QStringLiteral("Read ROM"));
    ButtonLogin = Control<QPushButton>(this, "ButtonLogin", QStringLiteral("Login"));
    ComboBoxLogin = Control<QComboBox>(this, "ComboBoxLogin");
    ComboBoxLogin->setEditable(true);
    ComboBoxLogin->setEditText(QStringLiteral("0"));
    MaskEditChannel = MaskEdit(this, "MaskEditChannel", HexByteMask, QStringLiteral("0x5b"), 0);
    ComboBoxAdap = Control<QComboBox>(this, "ComboBoxAdap");
    ComboBoxAdap->setEditable(true);
    ComboBoxAdap->setEditText(QStringLiteral("0"));
    ButtonAdapRead = Control<QPushButton>(this, "ButtonAdapRead", QStringLiteral("Read"));
    ButtonAdapTest = Control<QPushButton>(this, "ButtonAdapTest", QStringLiteral("Test"));
    ButtonAdapSave = Control<QPushButton>(this, "ButtonAdapSave", QStringLiteral("Save"));
    ButtonReadSnapShot = Control<QPushButton>(this, "ButtonReadSnapShot", QStringLiteral("Read SnapShot"));
    MaskEditSnapShot = MaskEdit(this, "MaskEditSnapShot", HexByteMask, QStringLiteral("0x02"), 0);
    ButtonReadRAM2 = Control<QPushButton>(this, "ButtonReadRAM2", QStringLiteral("Read RAM"));
    Label1 = Control<QLabel>(this, "Label1", QStringLiteral("length"));
    MaskEditLength = MaskEdit(this, "MaskEditLength", HexByteMask, QStringLiteral("0x02"), 0);
    Label2 = Control<QLabel>(this, "Label2", QStringLiteral("address"));
    MaskEditAddress = MaskEdit(this, "MaskEditAddress", HexWordMask, QStringLiteral("0x003A"), 0);
    CGauge1 = Control<QProgressBar>(this, "CGauge1");
    CGauge1->setRange(0, 256);
    CGauge1->setValue(10);
    const struct {
        QWidget* Widget;
        QRect Place;
    } hidden[] = {
        {ButtonReadEEPROM, Place(32, 448, 64, 41)},   {ButtonReadRAMall, Place(96, 448, 64, 41)},
        {ButtonReadRom, Place(160, 448, 64, 41)},     {ButtonLogin, Place(224, 448, 64, 41)},
        {ComboBoxLogin, Place(296, 456, 41, 21)},     {MaskEditChannel, Place(448, 440, 33, 21)},
        {ComboBoxAdap, Place(416, 464, 65, 21)},      {ButtonAdapRead, Place(488, 440, 41, 41)},
        {ButtonAdapTest, Place(528, 440, 41, 41)},    {ButtonAdapSave, Place(568, 440, 41, 41)},
        {ButtonReadSnapShot, Place(616, 440, 81, 41)}, {MaskEditSnapShot, Place(704, 448, 33, 21)},
        {ButtonReadRAM2, Place(760, 440, 81, 25)},    {Label1, Place(760, 464, 29, 13)},
        {MaskEditLength, Place(760, 480, 33, 21)},    {Label2, Place(800, 464, 37, 13)},
        {MaskEditAddress, Place(792, 480, 49, 21)},   {CGauge1, Place(232, 368, 113, 57)},
    };
    for (const auto& h : hidden) {
        h.Widget->setGeometry(h.Place);
        h.Widget->setVisible(false);
    }
    for (QWidget* w : std::initializer_list<QWidget*>{ButtonReadSnapShot, MaskEditSnapShot, ButtonReadRAM2, Label1,
                                                      MaskEditLength, Label2, MaskEditAddress})
        w->setEnabled(false);

    OpenDialog1 = new QFileDialog(this);  // owned by the window (Qt parent)
    OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
    SaveDialog1 = new QFileDialog(this);
    SaveDialog1->setObjectName(QStringLiteral("SaveDialog1"));
    SaveDialog1->setAcceptMode(QFileDialog::AcceptSave);
    SaveDialog1->setFileMode(QFileDialog::AnyFile);

    AddHelp();
    BuildLayout();
    resize(QSize(876, 540).expandedTo(minimumSizeHint()));
    if (const QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
}

void TOrlavexForm::BuildLayout() {
    // Connection: the port and how it is driven.
    auto* connection = new QGroupBox(QStringLiteral("Connection"), this);
    connection->setObjectName(QStringLiteral("GroupConnection"));
    auto* connectionGrid = new QGridLayout(connection);
    LabelComPort = Control<QLabel>(this, "LabelComPort", QStringLiteral("&Port"));
    LabelComPort->setBuddy(ComboBoxComPort);
    LabelBaudRate = Control<QLabel>(this, "LabelBaudRate", QStringLiteral("&Baud"));
    LabelBaudRate->setBuddy(BaudRate);
    connectionGrid->addWidget(LabelComPort, 0, 0);
    connectionGrid->addWidget(ComboBoxComPort, 0, 1);
    connectionGrid->addWidget(LabelBaudRate, 0, 2);
    connectionGrid->addWidget(BaudRate, 0, 3);
    auto* switches = new QHBoxLayout;
    switches->addWidget(CheckBoxRcvEcho);
    switches->addWidget(CheckBoxSetDTR);
    switches->addStretch(1);
    connectionGrid->addLayout(switches, 1, 0, 1, 4);
    auto* portButtons = new QHBoxLayout;
    portButtons->addWidget(ButtonOpenCom);
    portButtons->addWidget(ButtonCloseCom);
    portButtons->addWidget(AbortAction);
    connectionGrid->addLayout(portButtons, 2, 0, 1, 4);

    auto* ecu = new QVBoxLayout;
    ecu->addWidget(LabelECU);
    ecu->addWidget(MaskEditEcuAddress);
    ecu->addStretch(1);

    // Wake-up and timing values, label beside field.
    auto* timing = new QGroupBox(QStringLiteral("Timing (ms)"), this);
    timing->setObjectName(QStringLiteral("GroupTiming"));
    auto* timingGrid = new QGridLayout(timing);
    const struct {
        QLabel* Label;
        QLineEdit* Field;
        int Row, Column;
    } fields[] = {
        {Label3, MaskEditMaxNrKBs, 0, 0},   {Label4, MaskEditMaxTime55, 1, 0}, {Label5, MaskEditMaxTimeKBs, 2, 0},
        {Label6, MaskEditKB2CplTime, 3, 0}, {Label7, MaskEditMaxEcuInt, 0, 2}, {Label8, MaskEditMaxEcu2Tester, 1, 2},
        {Label9, EditCplPause, 2, 2},
    };
    for (const auto& f : fields) {
        f.Label->setBuddy(f.Field);
        timingGrid->addWidget(f.Label, f.Row, f.Column);
        timingGrid->addWidget(f.Field, f.Row, f.Column + 1);
    }
    timingGrid->setColumnMinimumWidth(2, 0);
    timingGrid->setHorizontalSpacing(6);
    timingGrid->setVerticalSpacing(2);

    auto* settingsRow = new QHBoxLayout;
    settingsRow->addWidget(connection);
    settingsRow->addWidget(RadioGroupSubType);
    settingsRow->addLayout(ecu);
    settingsRow->addWidget(timing);
    settingsRow->addStretch(1);

    // What is asked of the ECU.
    auto* commandRow = new QHBoxLayout;
    for (QPushButton* b : {ButtonStartCom, ButtonStopCom, ButtonIdentification, ButtonReadFaultcodes,
                           ButtonClearFaultcodes})
        commandRow->addWidget(b);
    commandRow->addStretch(1);

    // Tools: the definition file first, then every tool that opens its own window.
    ToolButtons = new QHBoxLayout;
    ToolButtons->setObjectName(QStringLiteral("ToolButtons"));
    ToolButtons->addWidget(ButtonLoadDef);
    ToolButtons->addStretch(1);

    // Values: a selector and its button above each grid; the grids take the height.
    auto* values = new QVBoxLayout;
    auto* adcRow = new QHBoxLayout;
    adcRow->addWidget(ComboBox_ADC_71, 1);
    adcRow->addWidget(ButtonReadADC71);
    values->addLayout(adcRow);
    values->addWidget(StringGrid_ADC_71, 1);
    auto* ramRow = new QHBoxLayout;
    ramRow->addWidget(ComboBox_RAM_71, 1);
    ramRow->addWidget(ButtonReadRAM71);
    values->addLayout(ramRow);
    values->addWidget(StringGrid_RAM_71, 2);
    // The fault codes of the last read, with what can be done with them.
    auto* faultRow = new QHBoxLayout;
    LabelFaults = Control<QLabel>(this, "LabelFaults", QStringLiteral("Fault codes: not read yet"));
    LabelFaults->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    ButtonCopyFaults = Control<QPushButton>(this, "ButtonCopyFaults", QStringLiteral("Copy"));
    ButtonCopyFaults->setToolTip(QStringLiteral("Copy the fault codes, tab-separated, to paste into a sheet"));
    ButtonSaveFaults = Control<QPushButton>(this, "ButtonSaveFaults", QStringLiteral("Save CSV..."));
    ButtonSaveFaults->setToolTip(QStringLiteral("Save the fault codes as a CSV file"));
    ButtonReport = Control<QPushButton>(this, "ButtonReport", QStringLiteral("Report..."));
    ButtonReport->setToolTip(QStringLiteral("Save the session report (PDF or text): settings, identification, "
                                            "fault codes and the Live Data values of this moment"));
    faultRow->addWidget(LabelFaults, 1);
    for (QPushButton* b : {ButtonCopyFaults, ButtonSaveFaults, ButtonReport}) faultRow->addWidget(b);
    values->addLayout(faultRow);
    FaultTable = new TFaultTable(this);
    FaultTable->setMinimumHeight(FaultTable->horizontalHeader()->sizeHint().height() +
                                 2 * FaultTable->verticalHeader()->defaultSectionSize() + 4);
    values->addWidget(FaultTable, 2);
    for (TStringGrid* grid : {StringGrid_ADC_71, StringGrid_RAM_71}) {
        grid->setMinimumHeight(grid->horizontalHeader()->sizeHint().height() + 2 * grid->verticalHeader()->defaultSectionSize() + 4);
        grid->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }
    Memo1->setMinimumSize(200, 120);
    Memo1->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    auto* body = new QHBoxLayout;
    body->addWidget(Memo1, 2);
    body->addLayout(values, 3);

    auto* whole = new QVBoxLayout(this);
    whole->setContentsMargins(8, 8, 8, 8);
    whole->addLayout(settingsRow);
    whole->addLayout(commandRow);
    whole->addLayout(ToolButtons);
    whole->addLayout(body, 1);

}

void TOrlavexForm::AddHelp() {
    for (const auto& [field, row] : TimingFieldRows()) field->setToolTip(QString::fromStdString(SettingTooltip(*row)));
    SubTypeButtons[2]->setToolTip(QStringLiteral("Protocol sub-type 2: the KWP81 block framing; untried on real ECUs"));
    RadioGroupSubType->setToolTip(QStringLiteral("Protocol sub-type: Auto takes it from the key bytes"));

    const struct {
        QPushButton* Button;
        QKeySequence Keys;
        const char* Text;
    } keys[] = {
        {ButtonOpenCom, QKeySequence(Qt::CTRL | Qt::Key_O), "Open the serial port"},
        {ButtonCloseCom, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O), "Close the serial port"},
        {ButtonStartCom, QKeySequence(Qt::Key_F5), "Wake the ECU and start the communication"},
        {ButtonStopCom, QKeySequence(Qt::SHIFT | Qt::Key_F5), "End the communication"},
        {ButtonIdentification, QKeySequence(Qt::CTRL | Qt::Key_I), "Read the identification"},
        {ButtonReadFaultcodes, QKeySequence(Qt::CTRL | Qt::Key_F), "Read the fault codes"},
        {ButtonLoadDef, QKeySequence(Qt::CTRL | Qt::Key_D),
         "Load orlavex.def from the current folder; without one (or with Shift) choose a file"},
    };
    for (const auto& k : keys) {
        k.Button->setShortcut(k.Keys);
        k.Button->setToolTip(QLatin1String(k.Text) + QStringLiteral(" (") +
                             k.Keys.toString(QKeySequence::NativeText) + QLatin1Char(')'));
    }
    ButtonClearFaultcodes->setToolTip(QStringLiteral("Clear the fault codes in the ECU (asks first)"));
}

void TOrlavexForm::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange)
        for (QLineEdit* e : findChildren<QLineEdit*>())
            if (e->property("places").isValid()) FitWidth(e);
    QWidget::changeEvent(event);
}

void TOrlavexForm::AddToolButton(QPushButton* button, TSessionAction need) {
    button->setParent(this);
    ToolButtons->insertWidget(ToolButtons->count() - 1, button);
    FollowState(button, need);
}
