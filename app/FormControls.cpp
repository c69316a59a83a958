// The form's controls: where each sits, its mask and first text, and the reading of
// masked and timing fields.
#include "app/OrlavexMain.h"


#include <clocale>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>

#include "app/DebugMemo.h"
#include "app/ErrorBox.h"
#include "app/PortList.h"
#include "app/QtWindowLink.h"
#include "app/ValueGrid.h"
#include "session/DumpFile.h"
#include "session/DeviceFactory.h"
#include "session/TesterSession.h"
#include "base/NumberRule.h"
#include "protocol/Kwp71Protocol.h"
#include "line/Sequence.h"

namespace {
// Qt parents own every control; this is the one place they are created.
template <class T, class... Args>
T* Control(QWidget* parent, const char* name, QRect place, Args&&... args) {
    T* w = new T(std::forward<Args>(args)..., parent);
    w->setObjectName(QLatin1String(name));
    w->setGeometry(place);
    return w;
}

QRect Place(int left, int top, int width, int height) { return QRect(left, top, width, height); }

QLabel* AutoLabel(QWidget* parent, const char* name, int left, int top, const QString& text) {
    QLabel* l = Control<QLabel>(parent, name, Place(left, top, 10, 10), text);
    l->adjustSize();
    return l;
}

// Masks in Qt's notation: \0\x literal, N a letter or digit, 0 an optional digit.
const QString HexByteMask = QStringLiteral("\\0\\xNN;_");
const QString HexWordMask = QStringLiteral("\\0\\xNNNN;_");
const QString TwoDigitMask = QStringLiteral("00; ");
const QString FiveDigitMask = QStringLiteral("00000; ");

QLineEdit* MaskEdit(QWidget* parent, const char* name, QRect place, const QString& mask, const QString& text) {
    QLineEdit* e = Control<QLineEdit>(parent, name, place);
    e->setInputMask(mask);
    e->setText(text);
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
    resize(876, 540);
    if (const QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());

    ComboBoxComPort = Control<QComboBox>(this, "ComboBoxComPort", Place(16, 8, 129, 21));
    ComboBoxComPort->setEditable(true);
    PortBox = std::make_unique<TPortBox>(ComboBoxComPort);
    CheckBoxRcvEcho = Control<QCheckBox>(this, "CheckBoxRcvEcho", Place(176, 8, 105, 17), QStringLiteral("Echo after send"));
    CheckBoxRcvEcho->setChecked(true);
    CheckBoxSetDTR = Control<QCheckBox>(this, "CheckBoxSetDTR", Place(176, 24, 105, 17), QStringLiteral("Set DTR (+12V)"));
    BaudRate = Control<QComboBox>(this, "BaudRate", Place(312, 8, 81, 21));
    BaudRate->setEditable(true);
    BaudRate->addItems({"38400", "19200", "10400", "9600", "8192", "4800", "1200"});
    BaudRate->setEditText(QStringLiteral("4800"));
    AbortAction = Control<QPushButton>(this, "AbortAction", Place(319, 56, 74, 25), QStringLiteral("Kill Thread"));

    RadioGroupSubType = Control<QGroupBox>(this, "RadioGroupSubType", Place(432, 0, 89, 49), QStringLiteral("Prot SubType"));
    const char* subTypes[3] = {"Auto", "KWP71", "KWP81 ??"};
    for (int i = 0; i < 3; ++i) {
        SubTypeButtons[i] = Control<QRadioButton>(RadioGroupSubType, subTypes[i], Place(8, 13 + 11 * i, 78, 12),
                                                  QLatin1String(subTypes[i]));
    }
    SubTypeButtons[0]->setChecked(true);

    LabelECU = Control<QLabel>(this, "LabelECU", Place(536, 8, 28, 16), QStringLiteral("ECU"));
    LabelECU->setFont(WindowFont(13));
    MaskEditEcuAddress = MaskEdit(this, "MaskEditEcuAddress", Place(536, 24, 33, 21), HexByteMask, QStringLiteral("0x10"));
    ButtonOpenCom = Control<QPushButton>(this, "ButtonOpenCom", Place(15, 48, 129, 41), QStringLiteral("Open Com Port"));
    ButtonCloseCom = Control<QPushButton>(this, "ButtonCloseCom", Place(167, 48, 129, 41), QStringLiteral("Close Com Port"));
    ButtonStartCom = Control<QPushButton>(this, "ButtonStartCom", Place(583, 16, 129, 41), QStringLiteral("Start Comm"));
    ButtonStopCom = Control<QPushButton>(this, "ButtonStopCom", Place(727, 16, 129, 41), QStringLiteral("Stop Comm"));

    Label3 = AutoLabel(this, "Label3", 400, 56, QStringLiteral("Max nr KB"));
    MaskEditMaxNrKBs = MaskEdit(this, "MaskEditMaxNrKBs", Place(472, 56, 25, 21), TwoDigitMask, QStringLiteral("5 "));
    Label4 = AutoLabel(this, "Label4", 400, 72, QStringLiteral("Max time 55"));
    MaskEditMaxTime55 = MaskEdit(this, "MaskEditMaxTime55", Place(472, 72, 41, 21), FiveDigitMask, QStringLiteral("1500 "));
    Label5 = AutoLabel(this, "Label5", 400, 88, QStringLiteral("Max time KB"));
    MaskEditMaxTimeKBs = MaskEdit(this, "MaskEditMaxTimeKBs", Place(472, 88, 41, 21), FiveDigitMask, QStringLiteral("1000 "));
    Label6 = AutoLabel(this, "Label6", 400, 104, QStringLiteral("KB 2Cpl time"));
    MaskEditKB2CplTime = MaskEdit(this, "MaskEditKB2CplTime", Place(472, 104, 41, 21), FiveDigitMask, QStringLiteral("30   "));
    Label7 = AutoLabel(this, "Label7", 520, 72, QStringLiteral("Max Ecu Int"));
    MaskEditMaxEcuInt = MaskEdit(this, "MaskEditMaxEcuInt", Place(584, 72, 41, 21), FiveDigitMask, QStringLiteral("150  "));
    Label8 = AutoLabel(this, "Label8", 520, 88, QStringLiteral("Max Ecu 2 T"));
    MaskEditMaxEcu2Tester = MaskEdit(this, "MaskEditMaxEcu2Tester", Place(584, 88, 41, 21), FiveDigitMask, QStringLiteral("400  "));
    // The least pause before a complement: "auto" or ms, so no digit mask.
    Label9 = AutoLabel(this, "Label9", 632, 72, QStringLiteral("Cpl pause"));
    EditCplPause = Control<QLineEdit>(this, "EditCplPause", Place(684, 72, 41, 21));
    EditCplPause->setMaxLength(5);
    EditCplPause->setText(QStringLiteral("auto"));

    Memo1 = Control<TMemo>(this, "Memo1", Place(8, 96, 337, 345));
    for (const char* line : {"Orlavex", "test version", "", "DebugScreen"}) Memo1->Append(line);

    ButtonLoadDef = Control<QPushButton>(this, "ButtonLoadDef", Place(392, 144, 113, 33), QStringLiteral("Load Definition File"));
    ButtonIdentification = Control<QPushButton>(this, "ButtonIdentification", Place(727, 72, 129, 41), QStringLiteral("Identification"));
    ButtonReadFaultcodes = Control<QPushButton>(this, "ButtonReadFaultcodes", Place(583, 120, 129, 41), QStringLiteral("Read Faultcodes"));
    ButtonClearFaultcodes = Control<QPushButton>(this, "ButtonClearFaultcodes", Place(727, 120, 129, 41), QStringLiteral("Clear Faultcodes"));
    ComboBox_ADC_71 = Control<QComboBox>(this, "ComboBox_ADC_71", Place(376, 184, 153, 21));
    ComboBox_ADC_71->setMaxVisibleItems(15);
    ButtonReadADC71 = Control<QPushButton>(this, "ButtonReadADC71", Place(535, 184, 98, 25), QStringLiteral("Read ADC channel"));
    StringGrid_ADC_71 = Control<TStringGrid>(this, "StringGrid_ADC_71", Place(352, 216, 505, 25), 1);
    ComboBox_RAM_71 = Control<QComboBox>(this, "ComboBox_RAM_71", Place(376, 248, 153, 21));
    ComboBox_RAM_71->setMaxVisibleItems(15);
    ButtonReadRAM71 = Control<QPushButton>(this, "ButtonReadRAM71", Place(535, 248, 98, 25), QStringLiteral("Read RAM"));
    StringGrid_RAM_71 = Control<TStringGrid>(this, "StringGrid_RAM_71", Place(352, 280, 505, 137), 5);

    // Present but not shown.
    ButtonReadEEPROM = Control<QPushButton>(this, "ButtonReadEEPROM", Place(32, 448, 64, 41), QStringLiteral("Read EEPROM"));
    ButtonReadRAMall = Control<QPushButton>(this, "ButtonReadRAMall", Place(96, 448, 64, 41), QStringLiteral("Read RAM"));
    ButtonReadRom = Control<QPushButton>(this, "ButtonReadRom", Place(160, 448, 64, 41), QStringLiteral("Read ROM"));
    ButtonLogin = Control<QPushButton>(this, "ButtonLogin", Place(224, 448, 64, 41), QStringLiteral("Login"));
    ComboBoxLogin = Control<QComboBox>(this, "ComboBoxLogin", Place(296, 456, 41, 21));
    ComboBoxLogin->setEditable(true);
    ComboBoxLogin->setEditText(QStringLiteral("0"));
    MaskEditChannel = MaskEdit(this, "MaskEditChannel", Place(448, 440, 33, 21), HexByteMask, QStringLiteral("0x5b"));
    ComboBoxAdap = Control<QComboBox>(this, "ComboBoxAdap", Place(416, 464, 65, 21));
    ComboBoxAdap->setEditable(true);
    ComboBoxAdap->setEditText(QStringLiteral("0"));
    ButtonAdapRead = Control<QPushButton>(this, "ButtonAdapRead", Place(488, 440, 41, 41), QStringLiteral("Read"));
    ButtonAdapTest = Control<QPushButton>(this, "ButtonAdapTest", Place(528, 440, 41, 41), QStringLiteral("Test"));
    ButtonAdapSave = Control<QPushButton>(this, "ButtonAdapSave", Place(568, 440, 41, 41), QStringLiteral("Save"));
    ButtonReadSnapShot = Control<QPushButton>(this, "ButtonReadSnapShot", Place(616, 440, 81, 41), QStringLiteral("Read SnapShot"));
    MaskEditSnapShot = MaskEdit(this, "MaskEditSnapShot", Place(704, 448, 33, 21), HexByteMask, QStringLiteral("0x02"));
    ButtonReadRAM2 = Control<QPushButton>(this, "ButtonReadRAM2", Place(760, 440, 81, 25), QStringLiteral("Read RAM"));
    Label1 = Control<QLabel>(this, "Label1", Place(760, 464, 29, 13), QStringLiteral("length"));
    MaskEditLength = MaskEdit(this, "MaskEditLength", Place(760, 480, 33, 21), HexByteMask, QStringLiteral("0x02"));
    Label2 = Control<QLabel>(this, "Label2", Place(800, 464, 37, 13), QStringLiteral("address"));
    MaskEditAddress = MaskEdit(this, "MaskEditAddress", Place(792, 480, 49, 21), HexWordMask, QStringLiteral("0x003A"));
    CGauge1 = Control<QProgressBar>(this, "CGauge1", Place(232, 368, 113, 57));
    CGauge1->setRange(0, 256);
    CGauge1->setValue(10);
    for (QWidget* w : std::initializer_list<QWidget*>{
             ButtonReadEEPROM, ButtonReadRAMall, ButtonReadRom, ButtonLogin, ComboBoxLogin, MaskEditChannel,
             ComboBoxAdap, ButtonAdapRead, ButtonAdapTest, ButtonAdapSave, ButtonReadSnapShot, MaskEditSnapShot,
             ButtonReadRAM2, Label1, MaskEditLength, Label2, MaskEditAddress, CGauge1})
        w->setVisible(false);
    for (QWidget* w : std::initializer_list<QWidget*>{ButtonReadSnapShot, MaskEditSnapShot, ButtonReadRAM2, Label1,
                                                      MaskEditLength, Label2, MaskEditAddress})
        w->setEnabled(false);

    OpenDialog1 = new QFileDialog(this);  // owned by the window (Qt parent)
    OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
    SaveDialog1 = new QFileDialog(this);
    SaveDialog1->setObjectName(QStringLiteral("SaveDialog1"));
    SaveDialog1->setAcceptMode(QFileDialog::AcceptSave);
    SaveDialog1->setFileMode(QFileDialog::AnyFile);
}
