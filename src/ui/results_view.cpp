/*
 * Shows a record query in a grid through a model, with status panels below, and saves and restores
 * the grid's columns and sort. Each change to the rows goes through reopenQuery or closeQuery,
 * which bracket it with the model's beginReload and endReload. The grid's signals come back as
 * title clicks, row changes and selection changes, which sort the rows or rewrite the panels.
 * sortColumn_, sortAscending_ and hiddenWidth_ hold what the header cannot tell by itself. The
 * query is only referenced, so it must outlive the view.
 */
#include "ui/results_view.h"

#include <QComboBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QStatusBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <vector>

#include "records/record_query.h"
#include "records/result_evaluation.h"
#include "report/print_job.h"
#include "settings/config.h"
#include "settings/ini_file.h"
#include "ui/find_dialog.h"
#include "ui/grid_layout.h"
#include "ui/grid_model.h"
#include "ui/grid_sort_setting.h"
#include "ui/results_grid.h"
#include "ui/scale.h"

namespace ui {

namespace {

// Goes through UTF-16, so a path with Cyrillic or other non-ASCII letters does not depend on the
// narrow character encoding.
std::filesystem::path ToPath(const QString& path) {
    return std::filesystem::path(path.toStdU16String());
}

}  // namespace

ResultsView::ResultsView(records::RecordQuery& query, common::FormatSettings& format, MessageBoxes& messages,
                         QWidget* parent)
    : QWidget(parent), query_(query), messages_(messages) {
    setObjectName(QStringLiteral("ResultsView"));

    StatDBGridEh = new ResultsGrid(this);
    model_ = new RecordGridModel(format, this);
    model_->setQuery(&query_);
    StatDBGridEh->setModel(model_);
    // The model must be set by now, because fittedColumnWidth asks it for the column's title.
    for (int c = 0; c < kGridColumnCount; ++c) {
        StatDBGridEh->setColumnWidth(c, StatDBGridEh->fittedColumnWidth(c, Scaled(this, GridColumns()[c].width)));
        // Read back before the column may be hidden: a hidden column reports width 0, and
        // setColumnShown needs the real one later.
        hiddenWidth_[static_cast<std::size_t>(c)] = StatDBGridEh->columnWidth(c);
        StatDBGridEh->setColumnHidden(c, !GridColumns()[c].shownAtStart);
    }

    InfoStatusBar = new QStatusBar(this);
    InfoStatusBar->setObjectName(QStringLiteral("InfoStatusBar"));
    InfoStatusBar->setFixedHeight(Scaled(this, 19));
    InfoStatusBar->setSizeGripEnabled(false);
    const int widths[3] = {200, 300, 300};
    for (int i = 0; i < 3; ++i) {
        panels_[i] = new QLabel(InfoStatusBar);
        panels_[i]->setObjectName(QStringLiteral("InfoStatusBarPanel%1").arg(i));
        panels_[i]->setFixedWidth(Scaled(this, widths[i]));
        panels_[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        InfoStatusBar->addWidget(panels_[i]);
    }
    // Our own panel after the three: how many shown tests were made after their tester's
    // adjustment ran out.
    overduePanel_ = new QLabel(InfoStatusBar);
    overduePanel_->setObjectName(QStringLiteral("AdjustmentPanel"));
    // The stretch factor gives this panel the room the three fixed ones leave.
    InfoStatusBar->addWidget(overduePanel_, 1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(StatDBGridEh, 1);
    layout->addWidget(InfoStatusBar);

    findDialog_ = new FindDialog(*StatDBGridEh, messages_, this);

    connect(StatDBGridEh, &ResultsGrid::findRequested, this,
            [this] { RunHandler(window(), messages_, [this] { FindButtonClick(); }); });
    connect(StatDBGridEh->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int column) {
        RunHandler(window(), messages_, [this, column] { StatDBGridEhTitleClick(column); });
    });
    // The selection model exists only since setModel above. Another setModel call would replace
    // it, and these two connections would stay with the old one.
    connect(StatDBGridEh->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { ADOMainQueryAfterScroll(); });
    connect(StatDBGridEh->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { StatDBGridEhSelectionChanged(); });
}

ResultsView::~ResultsView() {
    // The query outlives the view only as long as its window; the grid may still ask the model
    // for its rows while the window closes, so the model lets go of the query first.
    model_->setQuery(nullptr);
}

// Calls may nest: the status bar stays suspended until resumeGrid has been called as many times.
void ResultsView::suspendGrid() {
    ++controlsDisabled_;
}

// A call without a matching suspendGrid is ignored, so the count never drops below zero.
void ResultsView::resumeGrid() {
    if (controlsDisabled_ > 0)
        --controlsDisabled_;
}

void ResultsView::reopenQuery(const std::function<void()>& open) {
    suspendGrid();
    model_->beginReload();
    // The work after the open sits in a destructor, so it also runs when close or open throws; the
    // exception then goes on to the caller. The order matters: the model ends its reload before
    // anything reads its rows, and the grid resumes before moveToRow so that the row change can
    // reach the panels. The last call is needed because moveToRow returns early on an empty
    // result, which would leave the old counts standing.
    struct Resume {
        ResultsView* v;
        ~Resume() {
            v->model_->endReload();
            v->countOverdue();
            v->resumeGrid();
            v->StatDBGridEh->moveToRow(0);
            v->ADOMainQueryAfterScroll();
        }
    } resume{this};
    query_.close();
    open();
}

void ResultsView::closeQuery() {
    model_->beginReload();
    query_.close();
    model_->endReload();
}

void ResultsView::ShowRows(const std::string& command, bool force) {
    // A query whose open failed holds its command but no rows: the same filter tries again.
    if (!force && query_.isOpen() && QString::fromStdString(command) == QString::fromStdString(query_.command()).trimmed())
        return;
    // Reset before the open, so the view counts as unsorted even if the open fails. The next title
    // click then sorts ascending, whichever column it hits.
    sortColumn_ = -1;
    StatDBGridEh->horizontalHeader()->setSortIndicatorShown(false);
    StatDBGridEh->clearSelection();
    reopenQuery([this, &command] { query_.open(command); });
}

// The panel must be 0 to 2; unlike in statusText, the index is not checked here.
void ResultsView::setStatus(int panel, const QString& text) {
    panels_[panel]->setText(text);
}

void ResultsView::setAdjustmentRule(const records::AdjustmentRule& rule) {
    model_->setAdjustmentRule(rule);
    countOverdue();
}

void ResultsView::countOverdue() {
    const std::size_t overdue = model_->overdueCount();
    overduePanel_->setText(overdue > 0 ? QStringLiteral("Регулировка просрочена: ") +
                                             QString::number(overdue)
                                       : QString());
}

QString ResultsView::overdueText() const { return overduePanel_->text(); }

QString ResultsView::statusText(int panel) const {
    return panel >= 0 && panel < 3 ? panels_[panel]->text() : QString();
}

// Downloading is tested before the suspension, so its text appears even while the grid is
// suspended. setDownloading only sets the flag: the panels change at the next call of this method.
void ResultsView::ADOMainQueryAfterScroll() {
    if (downloading_) {
        setStatus(0, QStringLiteral("Загрузка данных"));
        setStatus(1, QString());
        setStatus(2, QString());
        return;
    }
    if (controlsDisabled_ > 0)
        return;
    setStatus(0, QStringLiteral("Показано записей: ") + QString::number(model_->rowCount()));
    const QModelIndex current = StatDBGridEh->currentIndex();
    // Rows count from 1 for the user: model row 0 shows as 1, and 0 means there is no current row.
    setStatus(1, QStringLiteral("Текущая запись: ") + QString::number(current.isValid() ? current.row() + 1 : 0));
    StatDBGridEhSelectionChanged();
}

void ResultsView::StatDBGridEhSelectionChanged() {
    const std::size_t selected = StatDBGridEh->selectedRows().size();
    setStatus(2, selected > 0 ? QStringLiteral("Выбрано: ") + QString::number(selected) : QString());
}

// Clicks on columns 3, 3 and 5 in turn sort by 3 ascending, 3 descending and 5 ascending.
void ResultsView::StatDBGridEhTitleClick(int column) {
    SortGrid(column, column == sortColumn_ ? !sortAscending_ : true);
}

void ResultsView::SortGrid(int column, bool ascending) {
    // The query must be checked here, since reopenQuery closes it before the reorder below runs.
    if (!query_.isOpen() || column < 0 || column >= kGridColumnCount)
        return;
    reopenQuery([this, column, ascending] {
        // Results are texts ("Обнаружен", ">2,500", "1,186"): they sort by the value they stand
        // for, so the highest results come together. Every other column sorts as stored.
        if (column == kResultColumn)
            query_.reorder(GridColumns()[column].field, ascending, records::GetResultValue);
        else
            query_.reorder(GridColumns()[column].field, ascending);
    });
    // Set only after the reopen has returned: if the reorder throws, the recorded sort and the
    // title's arrow both keep their previous state.
    sortColumn_ = column;
    sortAscending_ = ascending;
    QHeaderView* header = StatDBGridEh->horizontalHeader();
    header->setSortIndicatorShown(true);
    header->setSortIndicator(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void ResultsView::FindButtonClick() {
    findDialog_->prepare();
    findDialog_->exec();
    StatDBGridEh->setFocus();
}

void ResultsView::FindNextClick() {
    if (findDialog_->patternBox()->currentText().isEmpty()) {
        FindButtonClick();
        return;
    }
    if (!findDialog_->findNext())
        messages_.show(window(), QStringLiteral("Поиск"), QStringLiteral("Текст не найден."), MessageIcon::Information);
    StatDBGridEh->setFocus();
}

void ResultsView::ShowFreeFieldTitles(const report::FreeFieldTitles& titles) {
    if (!titles.given)
        return;
    // All ten are hidden first, so a field without a title in this set does not stay visible from
    // an earlier call.
    for (int n = 0; n < 10; ++n)
        setColumnShown(kFirstFreeFieldColumn + n, false);
    QHeaderView* header = StatDBGridEh->horizontalHeader();
    for (const auto& [field, title] : titles.titles) {
        const int column = kFirstFreeFieldColumn + field;
        setColumnShown(column, true);
        model_->setTitle(column, title);
        // A title longer than the column was designed for widens it rather than being cut.
        const int needed = std::max(StatDBGridEh->fittedColumnWidth(column, 0), header->sectionSizeHint(column));
        if (columnWidth(column) < needed)
            setColumnWidth(column, needed);
    }
}

// Does nothing when the column is already in the wanted state. Without that check, hiding twice
// would overwrite the kept width with the 0 of a hidden column. A column 80 wide is stored as 80
// when hidden and gets 80 again when shown.
void ResultsView::setColumnShown(int column, bool shown) {
    const auto c = static_cast<std::size_t>(column);
    const bool hidden = StatDBGridEh->isColumnHidden(column);
    if (shown && hidden) {
        StatDBGridEh->setColumnHidden(column, false);
        StatDBGridEh->setColumnWidth(column, hiddenWidth_[c]);
    } else if (!shown && !hidden) {
        hiddenWidth_[c] = StatDBGridEh->columnWidth(column);
        StatDBGridEh->setColumnHidden(column, true);
    }
}

int ResultsView::columnWidth(int column) const {
    return StatDBGridEh->isColumnHidden(column) ? hiddenWidth_[static_cast<std::size_t>(column)]
                                                : StatDBGridEh->columnWidth(column);
}

// For a hidden column only the kept width changes; setColumnShown applies it when the column
// appears.
void ResultsView::setColumnWidth(int column, int width) {
    if (StatDBGridEh->isColumnHidden(column))
        hiddenWidth_[static_cast<std::size_t>(column)] = width;
    else
        StatDBGridEh->setColumnWidth(column, width);
}

void ResultsView::SaveGridLayout(const QString& configPath) {
    try {
        settings::IniFile ini(ToPath(configPath));
        ini.eraseSection(settings::kGridLayoutSection);
        const QHeaderView* header = StatDBGridEh->horizontalHeader();
        for (int visual = 0; visual < header->count(); ++visual) {
            const int logical = header->logicalIndex(visual);
            GridLayoutEntry entry;
            entry.position = visual;
            // Stored independent of the screen's scaling: 150 pixels at a factor of 1.5 are
            // written as 100, and RestoreGridLayout scales the number up again.
            entry.width = static_cast<int>(std::lround(columnWidth(logical) / DpiFactor(this)));
            // The marker is 2 for ascending, 1 for descending and 0 for a column that is not
            // sorted by. RestoreGridLayout does not read it back; the sort returns through
            // RestoreGridSort.
            entry.sortMarker = logical == sortColumn_ ? (sortAscending_ ? 2 : 1) : 0;
            entry.visible = !header->isSectionHidden(logical);
            entry.sortIndex = logical == sortColumn_ ? 1 : 0;
            ini.writeKey(settings::kGridLayoutSection, GridLayoutKey(GridColumns()[logical].field),
                         FormatGridLayoutValue(entry));
        }
    } catch (...) {
        // Housekeeping: the layout is simply not kept.
    }
}

void ResultsView::RestoreGridLayout(const QString& configPath) {
    try {
        const settings::IniFile ini(ToPath(configPath));
        const std::vector<std::string> entries = ini.readSection(settings::kGridLayoutSection);
        QHeaderView* header = StatDBGridEh->horizontalHeader();
        std::vector<int> order;      // logical columns in the current order
        std::vector<int> wanted;     // their wanted positions
        for (int visual = 0; visual < header->count(); ++visual) {
            const int logical = header->logicalIndex(visual);
            order.push_back(logical);
            // A column without an entry, or whose entry has no position, asks for the place it has
            // now.
            int position = visual;
            if (auto value = settings::findEntry(entries, GridLayoutKey(GridColumns()[logical].field))) {
                const ParsedGridLayout parsed = ParseGridLayoutValue(*value);
                if (parsed.position)
                    position = *parsed.position;
                if (parsed.width)
                    setColumnWidth(logical, Scaled(this, *parsed.width));
            }
            wanted.push_back(position);
        }
        // Places are filled from the left. Columns A B C wanting 2, 0, 1 become B A C at p = 0 and
        // B C A at p = 1, and A is then already in place. If two columns want the same place, only
        // the first in the old order is moved there; a position outside the header's range is
        // never matched.
        for (int p = 0; p < header->count(); ++p) {
            const auto it = std::find(wanted.begin(), wanted.end(), p);
            if (it == wanted.end())
                continue;
            const int logical = order[static_cast<std::size_t>(it - wanted.begin())];
            // The visual index is asked for afresh each time, because earlier moves have shifted
            // the sections; order and wanted still describe the arrangement before the first move.
            header->moveSection(header->visualIndex(logical), p);
        }
    } catch (...) {
        // Housekeeping: the grid keeps its layout.
    }
}

void ResultsView::SaveGridSort(const QString& configPath) {
    try {
        settings::IniFile ini(ToPath(configPath));
        std::optional<GridSort> sort;
        if (sortColumn_ >= 0)
            sort = GridSort{sortColumn_, sortAscending_};
        // Called for an unsorted grid too, with an empty optional, so the writer learns that there
        // is no sort.
        WriteGridSort(ini, sort);
    } catch (...) {
        // Housekeeping: the sort is simply not kept.
    }
}

void ResultsView::RestoreGridSort(const QString& configPath) {
    std::optional<GridSort> sort;
    try {
        sort = ParseGridSort(settings::IniFile(ToPath(configPath)).readSection(settings::kSortSection));
    } catch (...) {
        // Housekeeping: the grid stays unsorted.
    }
    // A column the settings hide would sort the grid with no arrow to tell by what.
    if (sort && !StatDBGridEh->isColumnHidden(sort->column))
        SortGrid(sort->column, sort->ascending);
}

}  // namespace ui
