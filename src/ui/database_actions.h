#pragma once
// DatabaseActions: what the main window does to stat.mdb itself — the download from the tester,
// the export and the import of Access files, the compaction and the deletion of rows — with
// their questions and summaries. The grid's context menu, where the database's upkeep lives, is
// built here and nowhere else (the window has no menu bar).

#include <QObject>

#include <functional>

#include "common/format_settings.h"
#include "ui/environment.h"

class QAction;
class QMenu;
class QWidget;

namespace records {
class Connection;
class RecordQuery;
}

namespace ui {

class FilterPanel;
class ResultsView;
class TLoadForm;

class DatabaseActions : public QObject {
    Q_OBJECT
public:
    // `window` is the parent of the dialogs and boxes; `applyFilter(force)` shows the filter's
    // rows again (the window's ApplyFilter).
    DatabaseActions(records::Connection& connection, records::RecordQuery& query, ResultsView& view,
                    FilterPanel& filter, common::FormatSettings& format, Environment environment, QWidget* window,
                    std::function<void(bool force)> applyFilter);

    void setLoadForm(TLoadForm* load) { LoadForm_ = load; }

    void LoadBitBtnClick();
    void ExportBitBtnClick();
    void ImportBitBtnClick();
    // "Сжать базу данных" in the grid's context menu: stat.mdb compacted in its place, the
    // grid shown again with the same filter; the sizes before and after, or why nothing changed.
    void CompactDatabaseClick();
    // Ctrl+Del in the grid: the selected rows, or the current one, after a question.
    void DeleteRows();

    QMenu* StatDBGridMenu;           // the grid's context menu
    QAction* CompactDatabaseAction;  // "Сжать базу данных"
    QAction* StatisticsAction;       // "Статистика" (Ctrl+T): the window answers statisticsRequested

signals:
    void statisticsRequested();

public:

private:
    void buildGridContextMenu();
    // "Экспорт в Excel", "Экспорт в CSV" and "Восстановить из копии…" (database_actions_sheet_backup.cpp).
    void AddSheetAndBackupActions();
    void showMessage(const QString& caption, const QString& text, MessageIcon icon);

    records::Connection& connection_;
    records::RecordQuery& query_;
    ResultsView& view_;
    FilterPanel& filter_;
    common::FormatSettings& format_;
    Environment env_;
    QWidget* window_;
    std::function<void(bool)> applyFilter_;
    TLoadForm* LoadForm_ = nullptr;
};

}  // namespace ui
