#pragma once
// ResultsView: the main window's document view, the results grid over the record query with
// the status bar below it. It shows the query's rows, keeps the grid's sort, column widths and
// order (section GridLayout and Sort of config.ini) and the status panels; the query itself is
// the window's.

#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <string>

#include "common/format_settings.h"
#include "records/adjustment.h"
#include "ui/environment.h"

class QLabel;
class QStatusBar;

namespace records {
class RecordQuery;
}

namespace report {
struct FreeFieldTitles;
}

namespace ui {

class FindDialog;
class RecordGridModel;
class ResultsGrid;

class ResultsView : public QWidget {
    Q_OBJECT
public:
    ResultsView(records::RecordQuery& query, common::FormatSettings& format, MessageBoxes& messages,
                QWidget* parent = nullptr);
    ~ResultsView() override;

    RecordGridModel& gridModel() { return *model_; }
    FindDialog* findDialog() const { return findDialog_; }

    // The query opened with `command` (a filter's), unsorted, no row selected; nothing when it
    // is open with that command already, unless `force`.
    void ShowRows(const std::string& command, bool force);
    // Closes and re-opens the record query with the grid's updates suspended. The grid comes
    // back on its first row with the status panels refreshed, also when the open fails.
    void reopenQuery(const std::function<void()>& open);
    // The query closed with the grid told (the window closes).
    void closeQuery();
    // While suspended (counted), moves through the query do not touch the status bar.
    void suspendGrid();
    void resumeGrid();
    // During a download the status bar says so.
    void setDownloading(bool downloading) { downloading_ = downloading; }

    // --- grid and status bar ---
    void ADOMainQueryAfterScroll();
    void StatDBGridEhSelectionChanged();
    void StatDBGridEhTitleClick(int column);
    // Sorts the rows by the column (the arrow in its title shows the direction); nothing while
    // the query is closed.
    void SortGrid(int column, bool ascending);
    QString statusText(int panel) const;
    // The adjustment rule of section Adjustment: the overdue tests' cells and the panel after
    // the three that counts them.
    void setAdjustmentRule(const records::AdjustmentRule& rule);
    QString overdueText() const;
    int sortColumn() const { return sortColumn_; }
    bool sortAscending() const { return sortAscending_; }
    // The find dialog over the grid; the grid has the focus after it.
    void FindButtonClick();
    // F3: the next row with the find dialog's last text ("Текст не найден." when there is
    // none); the find dialog itself while no text has been looked for.
    void FindNextClick();

    // The free fields of section Titles: the titled ones shown under their titles, the others
    // hidden; nothing when the section gives none.
    void ShowFreeFieldTitles(const report::FreeFieldTitles& titles);
    // Section GridLayout of the settings file: positions and widths of the columns.
    void SaveGridLayout(const QString& configPath);
    void RestoreGridLayout(const QString& configPath);
    // The sort in section Sort: kept when the window closes, applied at the end of the
    // activation sequence; a missing or bad entry, or a hidden column, leaves the grid unsorted.
    void SaveGridSort(const QString& configPath);
    void RestoreGridSort(const QString& configPath);

    ResultsGrid* StatDBGridEh;
    QStatusBar* InfoStatusBar;

private:
    void setStatus(int panel, const QString& text);
    void countOverdue();
    // Hides or shows a grid column; a hidden column keeps its width for saving and showing.
    void setColumnShown(int column, bool shown);
    int columnWidth(int column) const;  // pixels, also of a hidden column
    void setColumnWidth(int column, int width);

    records::RecordQuery& query_;
    MessageBoxes& messages_;
    RecordGridModel* model_ = nullptr;
    FindDialog* findDialog_ = nullptr;
    QLabel* panels_[3] = {};
    QLabel* overduePanel_ = nullptr;
    std::array<int, 20> hiddenWidth_{};
    bool downloading_ = false;
    int controlsDisabled_ = 0;
    int sortColumn_ = -1;
    bool sortAscending_ = true;
};

}  // namespace ui
