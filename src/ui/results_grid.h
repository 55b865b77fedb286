#pragma once
// The results grid StatDBGridEh: whole rows, read-only. A plain move only moves the current
// row and clears the selection; Ctrl toggles a row, Shift selects a range. The current row is
// highlighted whether or not it is selected, and the selection stays visible without focus.

#include <QTableView>

namespace ui {

class ResultsGrid : public QTableView {
    Q_OBJECT
public:
    explicit ResultsGrid(QWidget* parent = nullptr);

    // Model rows of the selection, ascending.
    std::vector<int> selectedRows() const;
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
};

}  // namespace ui
