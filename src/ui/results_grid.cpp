#include "ui/results_grid.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QInputEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QPainter>
#include <QStyledItemDelegate>

#include <algorithm>

namespace ui {

namespace {

// Paints the current row as highlighted even when it is not among the selected rows.
class CurrentRowDelegate : public QStyledItemDelegate {
public:
    explicit CurrentRowDelegate(QTableView* view) : QStyledItemDelegate(view), view_(view) {}

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        const QModelIndex current = view_->currentIndex();
        if (current.isValid() && current.row() == index.row())
            option->state |= QStyle::State_Selected;
        option->state &= ~QStyle::State_HasFocus;
    }

private:
    QTableView* view_;
};

}  // namespace

ResultsGrid::ResultsGrid(QWidget* parent) : QTableView(parent) {
    setObjectName(QStringLiteral("StatDBGridEh"));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setTabKeyNavigation(true);
    setMouseTracking(true);  // hot-tracking of the cell under the mouse
    setAlternatingRowColors(false);
    setShowGrid(true);
    setWordWrap(false);
    setItemDelegate(new CurrentRowDelegate(this));
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);

    QHeaderView* header = horizontalHeader();
    header->setSectionsMovable(true);
    header->setSectionsClickable(true);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setHighlightSections(false);
    header->setSortIndicatorShown(false);
    header->setDefaultAlignment(Qt::AlignCenter);
    header->setStretchLastSection(false);

    // One line per row, its height fitted to the text. Fixed, so that a million rows need no
    // measuring.
    QHeaderView* rows = verticalHeader();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(fontMetrics().height() + 4);
    rows->setMinimumWidth(12);
    rows->setDefaultAlignment(Qt::AlignCenter);

    // The selection stays visible without focus.
    QPalette p = palette();
    p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(QPalette::Active, QPalette::Highlight));
    p.setColor(QPalette::Inactive, QPalette::HighlightedText,
               p.color(QPalette::Active, QPalette::HighlightedText));
    setPalette(p);
}

std::vector<int> ResultsGrid::selectedRows() const {
    std::vector<int> rows;
    if (selectionModel() == nullptr)
        return rows;
    for (const QItemSelectionRange& range : selectionModel()->selection())
        for (int r = range.top(); r <= range.bottom(); ++r)
            rows.push_back(r);
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

void ResultsGrid::moveToRow(int row) {
    if (model() == nullptr || row < 0 || row >= model()->rowCount())
        return;
    int column = currentIndex().isValid() ? currentIndex().column() : -1;
    if (column < 0 || isColumnHidden(column))
        column = horizontalHeader()->logicalIndex(0);
    for (int visual = 0; isColumnHidden(column) && visual < horizontalHeader()->count(); ++visual)
        column = horizontalHeader()->logicalIndex(visual);
    const QModelIndex target = model()->index(row, column);
    selectionModel()->setCurrentIndex(target, QItemSelectionModel::NoUpdate);
    scrollTo(target);
}

QItemSelectionModel::SelectionFlags ResultsGrid::selectionCommand(const QModelIndex& index,
                                                                  const QEvent* event) const {
    Qt::KeyboardModifiers modifiers = QGuiApplication::keyboardModifiers();
    if (event != nullptr) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            modifiers = static_cast<const QInputEvent*>(event)->modifiers();
            break;
        default:
            break;
        }
    }
    if (!(modifiers & (Qt::ControlModifier | Qt::ShiftModifier))) {
        // A plain move: the current row changes, the selection goes.
        return QItemSelectionModel::Clear;
    }
    if ((modifiers & Qt::ControlModifier) && event != nullptr && event->type() == QEvent::KeyPress) {
        // Ctrl with the arrow keys moves without touching the selection; Ctrl+Space toggles.
        const auto* key = static_cast<const QKeyEvent*>(event);
        if (key->key() == Qt::Key_Space)
            return QItemSelectionModel::Toggle | QItemSelectionModel::Rows;
        return QItemSelectionModel::NoUpdate;
    }
    return QTableView::selectionCommand(index, event);
}

void ResultsGrid::keyPressEvent(QKeyEvent* event) {
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if (event->key() == Qt::Key_Delete && mods == Qt::ControlModifier) {
        emit deleteRequested();
        return;
    }
    if (event->key() == Qt::Key_F && mods == Qt::ControlModifier) {
        emit findRequested();
        return;
    }
    QTableView::keyPressEvent(event);
}

void ResultsGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTableView::currentChanged(current, previous);
    // The whole old and new current rows change their look.
    viewport()->update();
}

}  // namespace ui
