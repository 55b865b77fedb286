/*
 * Searches the results grid for a text and moves the grid to the row that has it. The dialog's
 * controls are read into a FindOptions, FindNextRow walks the model's rows in the chosen
 * direction, and the row it returns becomes the grid's current row, from which the next search
 * goes on. The dialog keeps no search position of its own. prepare() has to run before a search,
 * since it fills the column list that options() reads.
 */
#include "ui/find_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "ui/environment.h"
#include "ui/scale.h"
#include "ui/grid_model.h"
#include "ui/results_grid.h"

namespace ui {

namespace {

// WholeField asks for equality, so "12" does not match a cell "123", while the other two ways do.
// An empty pattern is contained in any cell, but as a whole field it matches empty cells only.
bool Matches(const QString& cell, const FindOptions& options) {
    const Qt::CaseSensitivity cs = options.caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
    switch (options.match) {
    case FindOptions::Match::WholeField: return cell.compare(options.pattern, cs) == 0;
    case FindOptions::Match::FieldStart: return cell.startsWith(options.pattern, cs);
    case FindOptions::Match::AnyPart: break;
    }
    return cell.contains(options.pattern, cs);
}

bool RowMatches(const RecordGridModel& model, int row, const FindOptions& options) {
    for (int column : options.columns) {
        // The two texts can differ: a zero calibration date is turned into "Не известно" by
        // cellText, so those words are searched for with useFormat on.
        const QString cell = options.useFormat ? model.cellText(row, column) : model.plainText(row, column);
        if (Matches(cell, options))
            return true;
    }
    return false;
}

}  // namespace

int FindNextRow(const RecordGridModel& model, int currentRow, const FindOptions& options) {
    const int rows = model.rowCount();
    if (rows == 0 || options.columns.empty())
        return -1;
    switch (options.direction) {
    case FindOptions::Direction::Up:
        // A current row beyond the end is brought back, so the search starts at the last row. With
        // no current row (-1) the loop does not run and going up finds nothing.
        for (int r = std::min(currentRow, rows) - 1; r >= 0; --r)
            if (RowMatches(model, r, options))
                return r;
        return -1;
    case FindOptions::Direction::Down:
        // No current row (-1) gives row 0 as the start; from the last row there is nothing left to
        // try.
        for (int r = std::max(currentRow + 1, 0); r < rows; ++r)
            if (RowMatches(model, r, options))
                return r;
        return -1;
    case FindOptions::Direction::All:
        break;
    }
    // From the row after the current one round to the current one itself.
    const int start = currentRow < 0 ? 0 : currentRow + 1;
    // With 5 rows and row 3 current the order is 4, 0, 1, 2, 3. The current row comes last, so a
    // match there is returned when no other row has one.
    for (int i = 0; i < rows; ++i) {
        const int r = (start + i) % rows;
        if (RowMatches(model, r, options))
            return r;
    }
    return -1;
}

FindDialog::FindDialog(ResultsGrid& grid, MessageBoxes& messages, QWidget* parent)
    : QDialog(parent), grid_(grid), messages_(messages) {
    setObjectName(QStringLiteral("FindDialog"));
    setFont(DesignFont());
    setWindowTitle(QStringLiteral("Поиск"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);

    pattern_ = new QComboBox(this);
    pattern_->setObjectName(QStringLiteral("PatternComboBox"));
    pattern_->setEditable(true);
    pattern_->setInsertPolicy(QComboBox::NoInsert);
    pattern_->setMinimumWidth(220);
    column_ = new QComboBox(this);
    column_->setObjectName(QStringLiteral("ColumnComboBox"));
    match_ = new QComboBox(this);
    match_->setObjectName(QStringLiteral("MatchComboBox"));
    // The order of these items must stay that of FindOptions::Match, because options() casts the
    // chosen index to the enum. The directions below depend on FindOptions::Direction in the same
    // way.
    match_->addItems({QStringLiteral("С любой части поля"), QStringLiteral("Поля целиком"),
                      QStringLiteral("С начала поля")});
    direction_ = new QComboBox(this);
    direction_->setObjectName(QStringLiteral("DirectionComboBox"));
    direction_->addItems({QStringLiteral("Вверх"), QStringLiteral("Вниз"), QStringLiteral("Все")});
    direction_->setCurrentIndex(2);
    case_ = new QCheckBox(QStringLiteral("С учетом ре&гистра"), this);
    case_->setObjectName(QStringLiteral("CaseCheckBox"));
    format_ = new QCheckBox(QStringLiteral("С у&четом формата"), this);
    format_->setObjectName(QStringLiteral("FormatCheckBox"));
    format_->setChecked(true);

    auto* fields = new QGridLayout;
    auto addRow = [&](int row, const QString& text, QWidget* field) {
        auto* label = new QLabel(text, this);
        // The letter after "&" in a label moves the focus to its buddy, so the label needs to know
        // its field.
        label->setBuddy(field);
        fields->addWidget(label, row, 0);
        fields->addWidget(field, row, 1);
    };
    addRow(0, QStringLiteral("&Образец:"), pattern_);
    addRow(1, QStringLiteral("&Поиск в:"), column_);
    addRow(2, QStringLiteral("&Совпадение:"), match_);
    addRow(3, QStringLiteral("Прос&мотр:"), direction_);
    fields->addWidget(case_, 4, 1);
    fields->addWidget(format_, 5, 1);

    auto* findButton = new QPushButton(QStringLiteral("На&йти далее"), this);
    findButton->setObjectName(QStringLiteral("FindNextButton"));
    findButton->setDefault(true);
    auto* closeButton = new QPushButton(QStringLiteral("&Закрыть"), this);
    closeButton->setObjectName(QStringLiteral("CloseButton"));
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(findButton);
    buttons->addWidget(closeButton);
    buttons->addStretch();

    // The layouts made without a parent are taken over by this one, which belongs to the dialog.
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(fields);
    layout->addLayout(buttons);

    connect(findButton, &QPushButton::clicked, this, [this] {
        if (!findNext())
            messages_.show(this, QStringLiteral("Поиск"), QStringLiteral("Текст не найден."),
                           MessageIcon::Information);
    });
    connect(closeButton, &QPushButton::clicked, this, &QDialog::reject);
}

void FindDialog::prepare() {
    pattern_->setEditText(QString());
    column_->clear();
    const auto* model = qobject_cast<const RecordGridModel*>(grid_.model());
    const QHeaderView* header = grid_.horizontalHeader();
    const int currentColumn = grid_.currentIndex().isValid() ? grid_.currentIndex().column() : -1;
    int chosen = -1;
    // Offered in the order the user sees the columns.
    for (int visual = 0; visual < header->count(); ++visual) {
        // Each entry carries the logical column as its data, since the position in the list
        // follows the user's column order and skips hidden columns.
        const int logical = header->logicalIndex(visual);
        if (header->isSectionHidden(logical))
            continue;
        // The count before the entry is added is the index it will get. If the visible columns are
        // 4, 0, 3 and 3 is current, chosen becomes 2.
        if (logical == currentColumn)
            chosen = column_->count();
        column_->addItem(model ? model->title(logical) : QString::number(logical), logical);
    }
    // -1 cannot be a column number, so it marks the entry for all fields. It also keeps the list
    // from being empty when every column is hidden.
    column_->addItem(QStringLiteral("Все поля"), -1);
    column_->setCurrentIndex(chosen >= 0 ? chosen : 0);
}

FindOptions FindDialog::options() const {
    FindOptions o;
    o.pattern = pattern_->currentText();
    // An empty list would give 0 here and so mean column 0, which is why prepare() must have
    // filled it.
    const int column = column_->currentData().toInt();
    if (column >= 0) {
        o.columns.push_back(column);
    } else {
        // All fields means the columns listed by prepare(); the -1 entry itself is left out, and
        // hidden columns are not searched.
        for (int i = 0; i < column_->count(); ++i)
            if (column_->itemData(i).toInt() >= 0)
                o.columns.push_back(column_->itemData(i).toInt());
    }
    o.match = static_cast<FindOptions::Match>(match_->currentIndex());
    o.direction = static_cast<FindOptions::Direction>(direction_->currentIndex());
    o.caseSensitive = case_->isChecked();
    o.useFormat = format_->isChecked();
    return o;
}

bool FindDialog::findNext() {
    const auto* model = qobject_cast<const RecordGridModel*>(grid_.model());
    // A grid without a RecordGridModel counts as no match, so the button reports that the text was
    // not found.
    if (model == nullptr)
        return false;
    const QModelIndex current = grid_.currentIndex();
    const int row = FindNextRow(*model, current.isValid() ? current.row() : -1, options());
    if (row < 0)
        return false;
    grid_.moveToRow(row);
    return true;
}

}  // namespace ui
