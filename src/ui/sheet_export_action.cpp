/*
 * Turns what the grid shows into a sheet file. The export settles the rows first and stops with a
 * message when there are none, then asks for a path, and only after that collects the columns and
 * calls the writer for the chosen kind. A cancelled file choice ends silently; otherwise one
 * message reports the saved rows or the writer's error.
 */
#include "ui/sheet_export_action.h"

#include <QHeaderView>

#include <filesystem>

#include "records/connection.h"
#include "records/record_query.h"
#include "settings/config.h"
#include "ui/environment.h"
#include "ui/grid_model.h"
#include "ui/results_grid.h"

namespace ui {

std::vector<records::SheetColumn> ShownSheetColumns(const ResultsGrid& grid, const RecordGridModel& model) {
    std::vector<records::SheetColumn> columns;
    const QHeaderView* header = grid.horizontalHeader();
    for (int visual = 0; visual < header->count(); ++visual) {
        // The loop counts positions on screen, and logicalIndex turns each into a model column. If
        // the user dragged column 2 to the front, position 0 gives logical 2 and that column is
        // exported first.
        const int logical = header->logicalIndex(visual);
        // Hidden sections still count in the header, so they have to be skipped here. The range
        // check protects the index into GridColumns().
        if (logical < 0 || logical >= kGridColumnCount || grid.isColumnHidden(logical)) continue;
        columns.push_back({GridColumns()[static_cast<std::size_t>(logical)].field, model.title(logical).toStdString()});
    }
    return records::WithResultUnit(std::move(columns));
}

std::vector<std::size_t> RowsToExport(const ResultsGrid& grid, const RecordGridModel& model) {
    const std::vector<int> selected = grid.selectedRows();
    std::vector<std::size_t> rows;
    // A single selected row counts as no selection: in a grid of 200 rows, one selected row
    // exports all 200, while three export just those three.
    if (selected.size() > 1) {
        rows.assign(selected.begin(), selected.end());
        return rows;
    }
    rows.resize(static_cast<std::size_t>(model.rowCount()));
    for (std::size_t r = 0; r < rows.size(); ++r) rows[r] = r;
    return rows;
}

void ExportGridToSheet(QWidget* parent, SheetKind kind, const ResultsGrid& grid, const RecordGridModel& model,
                       const records::RecordQuery& query, FileDialogs& files, MessageBoxes& messages,
                       const common::FormatSettings& format) {
    // A closed query gives an empty list without asking the grid, and so ends in the same message
    // as an empty grid.
    const std::vector<std::size_t> rows = query.isOpen() ? RowsToExport(grid, model) : std::vector<std::size_t>{};
    if (rows.empty()) {
        messages.show(parent, QStringLiteral("Информация."), QStringLiteral("Нет записей для экспорта."),
                      MessageIcon::Information);
        return;
    }
    const bool xlsx = kind == SheetKind::Xlsx;
    FileDialogRequest request;
    request.save = true;
    request.title = xlsx ? QStringLiteral("Экспорт в Excel") : QStringLiteral("Экспорт в CSV");
    request.filter = xlsx ? QStringLiteral("Книга Excel (*.xlsx)") : QStringLiteral("Текст CSV (*.csv)");
    request.defaultSuffix = xlsx ? QStringLiteral("xlsx") : QStringLiteral("csv");
    request.proposedName = xlsx ? QStringLiteral("записи.xlsx") : QStringLiteral("записи.csv");
    request.folderKey = settings::kSheetFolderKey;
    const QString path = files.choose(parent, request);
    if (path.isEmpty()) return;
    const std::string file = path.toStdString();
    try {
        const std::vector<records::SheetColumn> columns = ShownSheetColumns(grid, model);
        if (xlsx)
            records::WriteXlsxSheet(query, rows, columns, file, format);
        else
            records::WriteCsvSheet(query, rows, columns, file, format);
    } catch (const records::Error& e) {
        // Only records::Error becomes a message; an exception of another type passes on to the
        // caller.
        messages.show(parent, QStringLiteral("Ошибка!"), QString::fromStdString(e.what()), MessageIcon::Warning);
        return;
    }
    messages.show(parent, QStringLiteral("Информация."), QString::fromStdString(records::SheetSavedText(rows.size(), file)),
                  MessageIcon::Information);
}

}  // namespace ui
