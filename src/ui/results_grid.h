#pragma once
// The results grid StatDBGridEh: whole rows, read-only. A plain move only moves the current
// row and clears the selection; Ctrl toggles a row, Shift selects a range. Only selected rows
// take the selection's colour; the current row has an arrow in the row header and a dotted frame,
// and the selection stays visible without focus.

#include <QTableView>

namespace ui {

class ResultsGrid : public QTableView {
    Q_OBJECT
public:
    explicit ResultsGrid(QWidget* parent = nullptr);

    // Model rows of the selection, ascending.
    std::vector<int> selectedRows() const;
    // The designed width, or more where the column's usual texts (UsualLongestTexts) or its
    // title would be cut in the grid's bold cell font.
    int fittedColumnWidth(int column, int designedWidth) const;
    // Pixels a text needs in a cell beside its own width: the text margins and the grid line.
    int cellTextPadding() const;

    // Makes `row` the current row (in the current column) without touching the selection.
    void moveToRow(int row);

signals:
    void deleteRequested();    // Ctrl+Del
    void findRequested();      // Ctrl+F

protected:
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event) const override;
    void keyPressEvent(QKeyEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QRect currentRowRect() const;  // in viewport coordinates; empty without a current row
};

}  // namespace ui
