#include "app/ValueGrid.h"

#include <algorithm>

#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QTime>

namespace {
constexpr int TextMargin = 3;
constexpr int WrapFlags = Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop;

QRect MeasureText(const QFontMetrics& metrics, const QRect& textRect, const QString& text) {
    // A very tall frame so the measure is never clipped by the row's current height.
    QRect frame(textRect.left(), textRect.top(), std::max(textRect.width(), 1), 1 << 20);
    QRect measured = metrics.boundingRect(frame, WrapFlags, text);
    measured.moveTopLeft(textRect.topLeft());
    return measured;
}
}  // namespace

TStringGrid::TStringGrid(int rows, QWidget* parent) : QTableWidget(rows, 4, parent) {
    // A header row names the columns; it is no grid row, so a fill's rows stay as they are.
    setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Value"), QStringLiteral("Unit"), QStringLiteral("Time")});
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setHighlightSections(false);
    verticalHeader()->hide();
    horizontalHeader()->setMinimumSectionSize(0);
    verticalHeader()->setMinimumSectionSize(0);
    horizontalHeader()->setDefaultSectionSize(100);
    verticalHeader()->setDefaultSectionSize(24);
    for (int c = 0; c < 3; ++c) setColumnWidth(c, 100);
    setColumnWidth(3, TimeColumnWidth());
    for (int r = 0; r < rows; ++r) setRowHeight(r, 24);
    setShowGrid(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A row taller than the view must be reachable in part, not only row by row.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setWordWrap(true);
    setItemDelegate(new TGridCellDelegate(this));  // owned by the grid (Qt parent)
    setCurrentCell(0, 0);
}

QString TStringGrid::CellText(int row, int column) const {
    const QTableWidgetItem* it = item(row, column);
    return it ? it->text() : QString();
}

void TStringGrid::SetCellText(int row, int column, const QString& text) {
    if (QTableWidgetItem* it = item(row, column)) {
        it->setText(text);
        return;
    }
    auto* it = new QTableWidgetItem(text);  // the table owns its items
    it->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    setItem(row, column, it);
}

int TStringGrid::NeededRowHeight(const QString& text, int columnWidth) const {
    const QRect textRect(TextMargin, TextMargin, columnWidth - TextMargin, 1);
    return MeasureText(QFontMetrics(font()), textRect, text).height() + TextMargin;
}

void TStringGrid::GrowRow(int row, int needed) {
    if (row >= 0 && row < rowCount() && rowHeight(row) < needed) setRowHeight(row, needed);
}

int TStringGrid::TimeColumnWidth() const {
    // The widest digits, the text margin and the grid line; the header's word as well.
    const QFontMetrics cells(font());
    const int time = cells.horizontalAdvance(QStringLiteral("88:88:88")) + 2 * TextMargin + 2;
    const int header = horizontalHeader()->fontMetrics().horizontalAdvance(QStringLiteral("Time")) + 16;
    return std::max({64, time, header});
}

void TStringGrid::changeEvent(QEvent* event) {
    QTableWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) setColumnWidth(3, std::max(columnWidth(3), TimeColumnWidth()));
}

void TStringGrid::Fill(const std::vector<std::string>& names, const std::vector<std::string>& values,
                       const std::vector<std::string>& units) {
    const int Widths[4] = {200, 240, 50, TimeColumnWidth()};
    for (int c = 0; c < 4; ++c) setColumnWidth(c, Widths[c]);
    // Exactly the rows of this reading: an older, longer one must not linger below it.
    const std::vector<std::string>* lists[3] = {&names, &values, &units};
    size_t rows = 0;
    for (const auto* list : lists) rows = std::max(rows, list->size());
    clearContents();
    setRowCount(static_cast<int>(rows));
    const QString readAt = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
    for (int r = 0; r < rowCount(); ++r) {
        for (int c = 0; c < 3; ++c) {
            const std::vector<std::string>& list = *lists[c];
            const std::string s = static_cast<size_t>(r) < list.size() ? list[static_cast<size_t>(r)] : std::string();
            SetCellText(r, c, QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())));
        }
        SetCellText(r, 3, readAt);
    }
    setToolTip(rows > 0 ? QStringLiteral("Read at ") + readAt : QString());
    // Grow now as drawing would, so the heights hold also before the next paint.
    for (int r = 0; r < rowCount(); ++r)
        for (int c = 0; c < 4; ++c) GrowRow(r, NeededRowHeight(CellText(r, c), columnWidth(c)));
}

void StringGridDrawCell(TStringGrid* grid, int column, int row, const QRect& rect, TGridDrawState state,
                        QPainter& painter) {
    Q_ASSERT_X(grid != nullptr, "StringGridDrawCell", "StringGrid != NULL");
    if (grid == nullptr) return;
    painter.save();
    painter.setFont(grid->font());
    const QString text = grid->CellText(row, column);
    QRect textRect = rect;
    if (!grid->DrawFocusSelected && state.Selected && state.Focused) state.Selected = false;

    const QPalette& pal = grid->palette();
    QColor background;
    QColor textColour;
    if (state.Fixed) {
        background = pal.color(QPalette::Active, QPalette::Button);
        textColour = pal.color(QPalette::Active, QPalette::ButtonText);
    } else if (state.Selected) {
        background = pal.color(QPalette::Active, QPalette::Highlight);
        textColour = pal.color(QPalette::Active, QPalette::HighlightedText);
    } else {
        background = pal.color(QPalette::Active, QPalette::Base);
        textColour = pal.color(QPalette::Active, QPalette::Text);
    }
    painter.fillRect(rect, background);
    if (state.Fixed) {
        // Raised 1-pixel border: light top and left, dark bottom and right.
        painter.setPen(pal.color(QPalette::Active, QPalette::Light));
        painter.drawLine(rect.topLeft(), rect.topRight());
        painter.drawLine(rect.topLeft(), rect.bottomLeft());
        painter.setPen(pal.color(QPalette::Active, QPalette::Dark));
        painter.drawLine(rect.bottomLeft(), rect.bottomRight());
        painter.drawLine(rect.topRight(), rect.bottomRight());
    }
    if (state.Focused) {
        QStyleOptionFocusRect focus;
        focus.initFrom(grid);
        focus.rect = textRect;
        focus.backgroundColor = background;
        grid->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, grid);
    }
    textRect.adjust(TextMargin, TextMargin, 0, 0);
    const QRect measured = MeasureText(QFontMetrics(grid->font()), textRect, text);
    const int needed = measured.height() + TextMargin;
    if (grid->rowHeight(row) < needed) {
        // Grow after this paint; the grid then draws the row again with the text.
        QMetaObject::invokeMethod(grid, [grid, row, needed] { grid->GrowRow(row, needed); }, Qt::QueuedConnection);
    } else {
        painter.fillRect(measured, background);
        painter.setPen(textColour);
        painter.drawText(measured, WrapFlags, text);
    }
    painter.restore();
}

TGridCellDelegate::TGridCellDelegate(TStringGrid* grid) : QStyledItemDelegate(grid), Grid(grid) {}

void TGridCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    TGridDrawState state;
    state.Selected = (option.state & QStyle::State_Selected) != 0;
    state.Focused = (option.state & QStyle::State_HasFocus) != 0;
    StringGridDrawCell(Grid, index.column(), index.row(), option.rect, state, *painter);
}
