// The value grids: name, value, unit and the time of the reading; cells wrap their text and
// rows grow to the height the text needs. A fill holds exactly the rows of its reading.
#pragma once

#include <string>
#include <vector>

#include <QStyledItemDelegate>
#include <QTableWidget>

#include "session/Presentation.h"

class QPainter;

// The three flags a cell is drawn with.
struct TGridDrawState {
    bool Fixed = false;
    bool Focused = false;
    bool Selected = false;
};

class TStringGrid : public QTableWidget, public TValueGrid {
    Q_OBJECT
public:
    TStringGrid(int rows, QWidget* parent = nullptr);
    // Widths 200, 240, 50 and the time's; one row per entry of the longest list, each with the time.
    void Fill(const std::vector<std::string>& names, const std::vector<std::string>& values,
              const std::vector<std::string>& units) override;
    QString CellText(int row, int column) const;
    void SetCellText(int row, int column, const QString& text);
    // The height a row needs for this text in a column of that width.
    int NeededRowHeight(const QString& text, int columnWidth) const;
    // Raises the row to `needed` when it is lower.
    void GrowRow(int row, int needed);
    // Whether the focused cell is drawn as selected; off in both grids.
    bool DrawFocusSelected = false;
    // The time column's width: "HH:mm:ss" whole in the grid's font, at least 64.
    int TimeColumnWidth() const;

protected:
    void changeEvent(QEvent* event) override;
};

// Draws one cell of a grid into painter.
void StringGridDrawCell(TStringGrid* grid, int column, int row, const QRect& rect, TGridDrawState state,
                        QPainter& painter);

class TGridCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit TGridCellDelegate(TStringGrid* grid);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    TStringGrid* Grid;
};
