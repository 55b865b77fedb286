#pragma once
// "Экспорт в Excel" and "Экспорт в CSV" in the grid's context menu: the grid's rows (the selected
// ones when several are selected) with its shown columns in their order on screen and their
// titles, written by records/sheet_export.h to a file the user chooses.

#include <vector>

#include "common/format_settings.h"
#include "records/sheet_export.h"

namespace records { class RecordQuery; }

class QWidget;

namespace ui {

class FileDialogs;
class MessageBoxes;
class RecordGridModel;
class ResultsGrid;

enum class SheetKind { Xlsx, Csv };

// The shown columns of the grid, left to right as on screen, with their titles.
std::vector<records::SheetColumn> ShownSheetColumns(const ResultsGrid& grid, const RecordGridModel& model);

// The rows to export: the selection when it holds more than one row, else every row; in the
// grid's order.
std::vector<std::size_t> RowsToExport(const ResultsGrid& grid, const RecordGridModel& model);

// Asks for the file, writes it and says where it went (or why it could not be written).
void ExportGridToSheet(QWidget* parent, SheetKind kind, const ResultsGrid& grid, const RecordGridModel& model,
                       const records::RecordQuery& query, FileDialogs& files, MessageBoxes& messages,
                       const common::FormatSettings& format);

}  // namespace ui
