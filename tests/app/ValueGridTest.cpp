// The value grids: fill, wrapping rows that only grow, and the look of the current cell.
#include <QHeaderView>
#include <QScrollBar>
#include <QtTest>

#include "app/ValueGrid.h"

namespace {
std::vector<std::string> Texts(const char* prefix, int n) {
    std::vector<std::string> v;
    for (int i = 0; i < n; ++i) v.push_back(prefix + std::to_string(i));
    return v;
}

QStringList Column(const TStringGrid& grid, int column) {
    QStringList texts;
    for (int r = 0; r < grid.rowCount(); ++r) texts << grid.CellText(r, column);
    return texts;
}
}  // namespace

class TestValueGrid : public QObject {
    Q_OBJECT
private slots:
    // After a fill the grid holds exactly the rows of that reading, each with its time:
    // it grows for a long entry and drops the rows of an older, longer one.
    void fill_data() {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("second");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("7 into 5 rows") << 5 << 7 << -1 << QStringList({"n0", "n1", "n2", "n3", "n4", "n5", "n6"});
        QTest::newRow("two-row ADC entry") << 1 << 2 << -1 << QStringList({"n0", "n1"});
        QTest::newRow("2 after 5") << 5 << 5 << 2 << QStringList({"m0", "m1"});
        QTest::newRow("8 after 2") << 5 << 2 << 8 << QStringList({"m0", "m1", "m2", "m3", "m4", "m5", "m6", "m7"});
        QTest::newRow("3 into 5 rows") << 5 << 3 << -1 << QStringList({"n0", "n1", "n2"});
        QTest::newRow("empty after 3") << 5 << 3 << 0 << QStringList();
    }
    void fill() {
        QFETCH(int, rows);
        QFETCH(int, first);
        QFETCH(int, second);
        QFETCH(QStringList, names);
        TStringGrid grid(rows);
        grid.Fill(Texts("n", first), Texts("v", first), Texts("u", first));
        if (second >= 0) grid.Fill(Texts("m", second), Texts("w", second), Texts("x", second));
        QCOMPARE(Column(grid, 0), names);
        QCOMPARE(grid.rowCount(), static_cast<int>(names.size()));
        const QString prefix = second >= 0 ? QStringLiteral("w") : QStringLiteral("v");
        for (int r = 0; r < grid.rowCount(); ++r) {
            QCOMPARE(grid.CellText(r, 1), prefix + QString::number(r));
            QVERIFY(QTime::fromString(grid.CellText(r, 3), QStringLiteral("HH:mm:ss")).isValid());
        }
    }

    // A list shorter than the others leaves its cells empty, not an older reading's text.
    void shortListLeavesEmptyCells() {
        TStringGrid grid(5);
        grid.Fill(Texts("n", 4), Texts("v", 4), Texts("u", 4));
        grid.Fill(Texts("m", 3), Texts("w", 3), Texts("x", 1));
        QCOMPARE(Column(grid, 2), QStringList({"x0", "", ""}));
    }

    // A long reading in a small grid can be scrolled to its last row.
    void longReadingScrolls() {
        TStringGrid grid(5);
        grid.resize(505, 137);
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        grid.Fill(Texts("n", 12), Texts("v", 12), Texts("u", 12));
        QApplication::processEvents();
        QVERIFY(grid.verticalScrollBar()->maximum() > 0);
        grid.scrollToBottom();
        QApplication::processEvents();
        QVERIFY(grid.viewport()->rect().intersects(grid.visualRect(grid.model()->index(11, 0))));
    }

    void widths() {
        TStringGrid grid(5);
        for (int c = 0; c < 3; ++c) QCOMPARE(grid.columnWidth(c), 100);
        QCOMPARE(grid.rowHeight(0), 24);
        grid.Fill({"a"}, {"b"}, {"c"});
        QCOMPARE(grid.columnWidth(0), 200);
        QCOMPARE(grid.columnWidth(1), 240);
        QCOMPARE(grid.columnWidth(2), 50);
    }

    void latin1Texts() {
        TStringGrid grid(1);
        grid.Fill({"T\xB0"}, {"12.5"}, {"\xB0" "C"});
        QCOMPARE(grid.CellText(0, 0), QString::fromUtf8("T\u00B0"));
        QCOMPARE(grid.CellText(0, 2), QString::fromUtf8("\u00B0C"));
    }

    // A value wider than its column wraps; the row takes the wrapped height plus 3 and
    // keeps it when a shorter text follows.
    void rowsGrowAndNeverShrink() {
        TStringGrid grid(5);
        const QFontMetrics fm(grid.font());
        std::string longValue;
        while (fm.horizontalAdvance(QString::fromStdString(longValue)) < 2 * 240) longValue += "word ";
        grid.Fill({"name", "second"}, {longValue, "short"}, {"u", "v"});
        const int lineHeight = fm.boundingRect(QRect(0, 0, 237, 1000), Qt::TextWordWrap, QStringLiteral("word")).height();
        const int tall = grid.rowHeight(0);
        QVERIFY2(tall >= 2 * lineHeight + 3, qPrintable(QString::number(tall)));
        QCOMPARE(tall, grid.NeededRowHeight(QString::fromStdString(longValue), 240));
        QCOMPARE(grid.rowHeight(1), 24);
        grid.Fill({"name"}, {"x"}, {"u"});
        QCOMPARE(grid.rowHeight(0), tall);
        // A short text in a narrow column still fits the default height.
        QVERIFY(grid.NeededRowHeight(QStringLiteral("rpm"), 50) <= 24);
    }

    // Drawing finds a row too low for a text set behind the fill's back and grows it.
    void drawingGrowsTheRow() {
        TStringGrid grid(1);
        grid.resize(505, 25);
        grid.setColumnWidth(1, 60);
        grid.SetCellText(0, 1, QStringLiteral("several words that cannot fit in sixty pixels"));
        QCOMPARE(grid.rowHeight(0), 24);
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        grid.grab();
        QTRY_VERIFY(grid.rowHeight(0) > 24);
        QCOMPARE(grid.rowHeight(0), grid.NeededRowHeight(grid.CellText(0, 1), 60));
        // The tall row of the one-row grid can be scrolled through.
        QVERIFY(grid.verticalScrollBar()->maximum() > 0);
    }

    // Without the focus the current cell shows the selection colours; with it, the grid's own.
    void currentCellColours() {
        TStringGrid grid(5);
        grid.resize(505, 137);
        grid.Fill({"a", "b"}, {"1", "2"}, {"u", "v"});
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        grid.setCurrentCell(1, 1);
        const QRect cell = grid.visualRect(grid.model()->index(1, 1));
        const QPoint probe = cell.bottomRight() - QPoint(4, 4);  // clear of text and focus frame
        grid.clearFocus();
        QTRY_VERIFY(!grid.hasFocus());
        const QColor highlight = grid.palette().color(QPalette::Active, QPalette::Highlight);
        const QColor base = grid.palette().color(QPalette::Active, QPalette::Base);
        QTRY_COMPARE(grid.viewport()->grab().toImage().pixelColor(probe), highlight);
        grid.activateWindow();
        grid.setFocus();
        QTRY_VERIFY(grid.hasFocus());
        QTRY_COMPARE(grid.viewport()->grab().toImage().pixelColor(probe), base);
        // Other cells keep the grid's colour.
        const QRect other = grid.visualRect(grid.model()->index(0, 0));
        QCOMPARE(grid.viewport()->grab().toImage().pixelColor(other.bottomRight() - QPoint(4, 4)), base);
    }

    void notEditable() {
        TStringGrid grid(1);
        QCOMPARE(grid.editTriggers(), QAbstractItemView::NoEditTriggers);
        QCOMPARE(grid.selectionMode(), QAbstractItemView::SingleSelection);
        QVERIFY(grid.verticalHeader()->isHidden());
    }

    // A header row names the columns, and the time is never cut, in any font size.
    void headerAndWholeTime() {
        for (int pixels : {11, 13, 20}) {
            TStringGrid grid(1);
            QFont f = grid.font();
            f.setPixelSize(pixels);
            grid.setFont(f);
            grid.resize(700, 120);
            grid.show();
            QVERIFY(QTest::qWaitForWindowExposed(&grid));
            QVERIFY(!grid.horizontalHeader()->isHidden());
            QStringList labels;
            for (int c = 0; c < grid.columnCount(); ++c) labels << grid.horizontalHeaderItem(c)->text();
            QCOMPARE(labels, (QStringList{"Name", "Value", "Unit", "Time"}));
            for (int pass = 0; pass < 2; ++pass) {
                const int needed = QFontMetrics(grid.font()).horizontalAdvance(QStringLiteral("23:59:59")) + 6;
                QVERIFY2(grid.columnWidth(3) >= needed,
                         qPrintable(QStringLiteral("%1 px font: time column %2, text needs %3")
                                        .arg(pixels).arg(grid.columnWidth(3)).arg(needed)));
                grid.Fill({"a"}, {"b"}, {"c"});
            }
            QCOMPARE(grid.rowCount(), 1);
            QVERIFY(grid.visualRect(grid.model()->index(0, 0)).top() >= 0);
        }
    }
};

QTEST_MAIN(TestValueGrid)
#include "ValueGridTest.moc"
