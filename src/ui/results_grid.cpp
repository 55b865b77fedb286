#include "ui/results_grid.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QInputEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOptionHeader>
#include <QStyledItemDelegate>

#include <algorithm>
#include <cmath>

#include "ui/grid_model.h"

namespace ui {

namespace {

// Cells are painted selected only when their row is selected: the current row is told by the
// row indicator and the frame round it, never by the selection's colour.
class CellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->state &= ~QStyle::State_HasFocus;  // the grid frames the whole row instead
    }
};

// The row header: the row number, and beside it an arrow at the current row.
class RowIndicatorHeader : public QHeaderView {
public:
    explicit RowIndicatorHeader(QTableView* view) : QHeaderView(Qt::Vertical, view), view_(view) {}

    int indicatorWidth() const { return fontMetrics().height() / 2 + 4; }

protected:
    QSize sectionSizeFromContents(int logicalIndex) const override {
        QSize size = QHeaderView::sectionSizeFromContents(logicalIndex);
        size.rwidth() += indicatorWidth();
        return size;
    }

    void paintEvent(QPaintEvent* event) override {
        QHeaderView::paintEvent(event);
        const QModelIndex current = view_->currentIndex();
        if (!current.isValid())
            return;
        const int top = sectionViewportPosition(current.row());
        const int height = sectionSize(current.row());
        if (top + height < 0 || top > viewport()->height())
            return;
        const double h = std::max(4, fontMetrics().height() / 2);
        const double x = 3;
        const double y = top + height / 2.0;
        const QPointF arrow[3] = {QPointF(x, y - h / 2), QPointF(x + h / 2 + 1, y), QPointF(x, y + h / 2)};
        QPainter painter(viewport());
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette().color(QPalette::WindowText));
        painter.drawPolygon(arrow, 3);
    }

private:
    QTableView* view_;
};

// The sort arrow of the column titles, pointing up for SortUp and down for SortDown whatever
// the style: styles differ in which way they draw each (Fusion on Linux draws SortDown, which
// Qt hands it for an ascending order, downwards). Everything else is the application's style.
class SortArrowStyle : public QProxyStyle {
public:
    SortArrowStyle() : QProxyStyle(QApplication::style()->name()) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        const auto* header = qstyleoption_cast<const QStyleOptionHeader*>(option);
        if (element != PE_IndicatorHeaderArrow || header == nullptr ||
            header->sortIndicator == QStyleOptionHeader::None) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        const QRectF r = option->rect;
        // As high as half its base, the base about the width the style gives the arrow.
        const double h = std::max(4.0, std::floor(std::min(r.width(), r.height()) / 2));
        const QPointF c(std::round(r.center().x()), std::round(r.center().y()));
        const bool up = header->sortIndicator == QStyleOptionHeader::SortUp;
        const double tip = up ? c.y() - h / 2 : c.y() + h / 2;
        const double base = up ? c.y() + h / 2 : c.y() - h / 2;
        const QPointF arrow[3] = {QPointF(c.x(), tip), QPointF(c.x() + h, base), QPointF(c.x() - h, base)};
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(option->palette.color(QPalette::WindowText));
        painter->drawPolygon(arrow, 3);
        painter->restore();
    }
};

// The column titles: the sort arrow points up while the rows ascend and down while they descend,
// as in the grids users know from Windows.
class ColumnHeader : public QHeaderView {
public:
    explicit ColumnHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
        auto* arrows = new SortArrowStyle;
        arrows->setParent(this);
        setStyle(arrows);
    }

protected:
    void initStyleOptionForIndex(QStyleOptionHeader* option, int logicalIndex) const override {
        QHeaderView::initStyleOptionForIndex(option, logicalIndex);
        if (isSortIndicatorShown() && sortIndicatorSection() == logicalIndex)
            option->sortIndicator = sortIndicatorOrder() == Qt::AscendingOrder ? QStyleOptionHeader::SortUp
                                                                                : QStyleOptionHeader::SortDown;
    }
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
    setItemDelegate(new CellDelegate(this));
    setVerticalHeader(new RowIndicatorHeader(this));
    setHorizontalHeader(new ColumnHeader(this));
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
    rows->setDefaultAlignment(Qt::AlignRight | Qt::AlignVCenter);  // the arrow goes on the left

    // The selection stays visible without focus.
    QPalette p = palette();
    p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(QPalette::Active, QPalette::Highlight));
    p.setColor(QPalette::Inactive, QPalette::HighlightedText,
               p.color(QPalette::Active, QPalette::HighlightedText));
    setPalette(p);
}

int ResultsGrid::cellTextPadding() const {
    // The item delegate keeps this margin on either side of the text; the grid line takes one pixel.
    const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
    return 2 * margin + (showGrid() ? 1 : 0);
}

int ResultsGrid::fittedColumnWidth(int column, int designedWidth) const {
    QFont bold = font();
    bold.setBold(true);
    // Fractional widths rounded up, and a pixel to spare: the text is cut as soon as its laid-out
    // width exceeds the room by the least amount.
    const QFontMetricsF cell(bold);
    int width = designedWidth;
    for (const QString& text : UsualLongestTexts(column))
        width = std::max(width, static_cast<int>(std::ceil(cell.horizontalAdvance(text))) + 1 + cellTextPadding());
    if (model() != nullptr) {
        const QString title = model()->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
        const int headerMargin = style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, horizontalHeader());
        width = std::max(width, horizontalHeader()->fontMetrics().horizontalAdvance(title) + 2 * headerMargin + 2);
    }
    return width;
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
    // The frame and the row indicator move with the current row.
    viewport()->update();
    verticalHeader()->viewport()->update();
}

QRect ResultsGrid::currentRowRect() const {
    const QModelIndex current = currentIndex();
    if (!current.isValid())
        return {};
    const int top = rowViewportPosition(current.row());
    return QRect(-horizontalHeader()->offset(), top, horizontalHeader()->length(), rowHeight(current.row()));
}

void ResultsGrid::paintEvent(QPaintEvent* event) {
    QTableView::paintEvent(event);
    const QRect row = currentRowRect();
    if (row.isEmpty())
        return;
    // A dotted frame round the whole current row, inside its grid lines, in the text colour:
    // plain to see on a white row and on a selected one alike.
    QPainter painter(viewport());
    QPen pen(palette().color(QPalette::Text), 1, Qt::DotLine);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(row.adjusted(0, 0, -2, -2));
}

}  // namespace ui
