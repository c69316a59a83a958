// The window's layout: at a small laptop's size, a large one and with a doubled font, every
// shown control lies inside the window and inside its frame, none overlaps another and none
// is squeezed below the size its text needs.
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "app/OrlavexMain.h"
#include "app/ValueGrid.h"
#include "WindowTestSupport.h"

namespace {
// Counts as a control only buttons, combo boxes, line edits, labels, scroll areas and group boxes;
// plain container widgets never enter the layout checks.
bool IsControl(const QWidget* w) {
    return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QComboBox*>(w) ||
           qobject_cast<const QLineEdit*>(w) || qobject_cast<const QLabel*>(w) ||
           qobject_cast<const QAbstractScrollArea*>(w) || qobject_cast<const QGroupBox*>(w);
}

// The shown controls of the form, not the parts a control is made of (a combo box's edit).
QList<QWidget*> ShownControls(QWidget* form) {
    QList<QWidget*> out;
    for (QWidget* w : form->findChildren<QWidget*>()) {
        // isVisibleTo(form) judges visibility relative to the form, and top-level children such as
        // popups are skipped because their geometry is not inside the form.
        if (!IsControl(w) || !w->isVisibleTo(form) || w->isWindow()) continue;
        bool part = false;
        // A control is kept only when every ancestor between it and the form is a group box; any
        // other ancestor marks it as a piece of a larger control, such as a scroll area's
        // viewport.
        for (QWidget* p = w->parentWidget(); p != form && p != nullptr; p = p->parentWidget())
            if (!qobject_cast<QGroupBox*>(p)) part = true;
        if (!part) out << w;
    }
    return out;
}

// Maps the widget's origin into form coordinates so that rectangles of widgets nested at different
// depths can be compared in one space.
QRect InForm(QWidget* form, QWidget* w) { return QRect(w->mapTo(form, QPoint(0, 0)), w->size()); }

// Falls back to the class name so that unnamed widgets still give a readable fault line.
QString Name(const QWidget* w) { return w->objectName().isEmpty() ? w->metaObject()->className() : w->objectName(); }

// True when outer is any ancestor of inner, not only its direct parent; a widget is not its own
// ancestor.
bool Contains(const QWidget* outer, const QWidget* inner) {
    for (const QWidget* p = inner->parentWidget(); p != nullptr; p = p->parentWidget())
        if (p == outer) return true;
    return false;
}

// Every fault found, one line each; empty when the window is sound at its current size.
QStringList LayoutFaults(QWidget* form) {
    QStringList faults;
    const QList<QWidget*> controls = ShownControls(form);
    for (QWidget* w : controls) {
        const QRect r = InForm(form, w);
        if (!form->rect().contains(r)) faults << Name(w) + " outside the window";
        // geometry() is in the parent's coordinates, the same space as the group's contentsRect,
        // so no mapping is needed here.
        if (auto* group = qobject_cast<QGroupBox*>(w->parentWidget()))
            if (!group->contentsRect().contains(w->geometry())) faults << Name(w) + " outside its frame";
        const QSize least = w->minimumSizeHint();
        // Scroll areas are exempt from the size check, as they can scroll what does not fit; a
        // control 80 wide whose hint is 90 is reported as cut.
        if (!qobject_cast<QAbstractScrollArea*>(w) && (w->width() < least.width() || w->height() < least.height()))
            faults << Name(w) + " cut";
    }
    // Each unordered pair is checked once; with 35 controls that is 595 checks.
    for (int i = 0; i < controls.size(); ++i)
        for (int j = i + 1; j < controls.size(); ++j) {
            QWidget* a = controls[i];
            QWidget* b = controls[j];
            // A group box always intersects the controls inside it, so ancestor and descendant
            // pairs are skipped.
            if (Contains(a, b) || Contains(b, a)) continue;
            if (InForm(form, a).intersects(InForm(form, b))) faults << Name(a) + " overlaps " + Name(b);
        }
    return faults;
}
}  // namespace

class TestWindowLayout : public QObject {
    Q_OBJECT
private slots:
    void init() {
        // Each test function gets a fresh scratch folder and a new form, so no state carries over
        // between rows.
        Folder = std::make_unique<TScratchCurrentFolder>();
        Form = std::make_unique<TOrlavexForm>();
    }
    void cleanup() {
        // Teardown runs in the reverse of creation order: the form goes first, then the folder.
        Form.reset();
        Folder.reset();
    }

    void fits_data() {
        QTest::addColumn<int>("fontPixels");
        QTest::addColumn<QSize>("size");  // empty: the least size the window allows
        QTest::newRow("small laptop") << 11 << QSize(1024, 600);
        QTest::newRow("large screen") << 11 << QSize(1920, 1200);
        QTest::newRow("least size") << 11 << QSize();
        QTest::newRow("doubled font, least size") << 22 << QSize();
        QTest::newRow("doubled font, large screen") << 22 << QSize(2560, 1600);
    }
    void fits() {
        QFETCH(int, fontPixels);
        QFETCH(QSize, size);
        Form->setFont(WindowFont(fontPixels));
        Form->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form.get()));
        // boundedTo takes the smaller value per dimension, so this holds only when both are within
        // 1024x600; a hint of 1000x620 becomes 1000x600, fails, and the message prints "least size
        // 1000x620".
        if (fontPixels == 11) QVERIFY2(Form->minimumSizeHint().boundedTo(QSize(1024, 600)) == Form->minimumSizeHint(),
                                      qPrintable(QStringLiteral("least size %1x%2")
                                                     .arg(Form->minimumSizeHint().width())
                                                     .arg(Form->minimumSizeHint().height())));
        // An invalid (empty) size in the row means the window is shrunk to its own minimum size
        // hint.
        Form->resize(size.isValid() ? size : Form->minimumSizeHint());
        // processEvents lets the resize and its layout pass take effect before geometry is read.
        QApplication::processEvents();
        // Confirms the requested size was actually applied rather than clamped by a minimum size.
        if (size.isValid()) QCOMPARE(Form->size(), size);
        const QStringList faults = LayoutFaults(Form.get());
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
        // Guards against an empty control list, which would pass the fault check trivially.
        QVERIFY(ShownControls(Form.get()).size() >= 35);
    }

    // The memo and the grids take what a larger window adds; the buttons keep their height.
    void extraSpaceGoesToMemoAndGrids() {
        Form->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form.get()));
        Form->resize(1024, 600);
        QApplication::processEvents();
        // Sizes are recorded at 1024x600 and compared after growing the window by 576x400.
        const QSize memo = Form->Memo1->size();
        const int ram = Form->StringGrid_RAM_71->height();
        const int adc = Form->StringGrid_ADC_71->height();
        const int start = Form->ButtonStartCom->height();
        Form->resize(1600, 1000);
        QApplication::processEvents();
        QVERIFY(Form->Memo1->height() > memo.height() + 300);
        QVERIFY(Form->Memo1->width() > memo.width() + 150);
        QVERIFY(Form->StringGrid_RAM_71->height() > ram + 100);
        QVERIFY(Form->StringGrid_ADC_71->height() > adc + 50);
        // The button's height must stay exactly the same when the window grows.
        QCOMPARE(Form->ButtonStartCom->height(), start);
    }

    // Each field has a label beside it that names it and moves focus to it.
    void fieldsAreLabelled_data() {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("field");
        const char* pairs[][2] = {
            {"LabelComPort", "ComboBoxComPort"},    {"LabelBaudRate", "BaudRate"},
            {"LabelECU", "MaskEditEcuAddress"},     {"Label3", "MaskEditMaxNrKBs"},
            {"Label4", "MaskEditMaxTime55"},        {"Label5", "MaskEditMaxTimeKBs"},
            {"Label6", "MaskEditKB2CplTime"},       {"Label7", "MaskEditMaxEcuInt"},
            {"Label8", "MaskEditMaxEcu2Tester"},    {"Label9", "EditCplPause"},
        };
        // Each row is named after its field, so a failure names the field.
        for (const auto& p : pairs) QTest::newRow(p[1]) << QString::fromLatin1(p[0]) << QString::fromLatin1(p[1]);
    }
    void fieldsAreLabelled() {
        QFETCH(QString, label);
        QFETCH(QString, field);
        Form->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form.get()));
        auto* l = Form->findChild<QLabel*>(label);
        auto* f = Form->findChild<QWidget*>(field);
        QVERIFY(l && f);
        QCOMPARE(l->buddy(), f);
        const QRect lr = InForm(Form.get(), l);
        const QRect fr = InForm(Form.get(), f);
        // Left of the field on its row, or just above it.
        const bool beside = lr.right() < fr.left() && lr.top() < fr.bottom() && lr.bottom() > fr.top() &&
                            fr.left() - lr.right() < 40;
        // Above means the label ends at or above the field's top with a gap under 20 pixels and
        // starts left of the field's right edge.
        const bool above = lr.bottom() <= fr.top() && fr.top() - lr.bottom() < 20 && lr.left() < fr.right();
        QVERIFY2(beside || above, qPrintable(label));
    }

    // Another window's button goes into the tools row with one call, after those there.
    void toolButtonsAppend() {
        // The buttons have no parent yet; the test expects AddToolButton to give them the form as
        // parent, so the form owns them.
        auto* first = new QPushButton(QStringLiteral("First tool"));
        auto* second = new QPushButton(QStringLiteral("Second tool"));
        Form->AddToolButton(first);
        Form->AddToolButton(second);
        Form->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form.get()));
        Form->resize(1024, 600);
        QApplication::processEvents();
        QCOMPARE(first->parentWidget(), Form.get());
        QVERIFY(first->isVisible());
        // The added buttons follow ButtonLoadDef on the same row, in the order they were added.
        QVERIFY(Form->ButtonLoadDef->x() < first->x());
        QVERIFY(first->x() < second->x());
        QCOMPARE(first->y(), Form->ButtonLoadDef->y());
        // Adding buttons must not push any control out of the window or into another at the small
        // laptop size.
        const QStringList faults = LayoutFaults(Form.get());
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    }

private:
    // Folder is declared before Form, so on destruction of the test object the form is destroyed
    // first.
    std::unique_ptr<TScratchCurrentFolder> Folder;
    std::unique_ptr<TOrlavexForm> Form;
};

QTEST_MAIN(TestWindowLayout)
#include "WindowLayoutTest.moc"
