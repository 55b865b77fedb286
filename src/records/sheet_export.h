#pragma once
// "Экспорт в Excel" and "Экспорт в CSV": the rows of the record query as a table people can
// total: a title row, results as numbers (the unit in a column of its own), dates as dates.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "common/format_settings.h"

namespace records {

class RecordQuery;

// A column of the sheet: a Tests field and the title it has in the grid.
struct SheetColumn {
    std::string field;
    std::string title;
};

// One cell as exported. Dates are days since 1899-12-30, as Excel counts them.
struct SheetCell {
    enum class Kind { Empty, Text, Number, Date, DateTime } kind = Kind::Empty;
    std::string text;
    double number = 0;
    friend bool operator==(const SheetCell&, const SheetCell&) = default;
};

// The given columns, and Units after AlcoholContent when the result is there without its unit.
std::vector<SheetColumn> WithResultUnit(std::vector<SheetColumn> columns);

// The cell of `field` in the query's row: DateTime a date with time and Calibr a date (missing,
// stored as 0: empty); AlcoholContent a number, "Обнаружен"/"Не обнаружен" for a qualitative
// result, the text itself when it reads as no number; SerialNo a number; Temp a number when
// its text is one ("+21"); every other field its text.
SheetCell ExportCell(const RecordQuery& query, std::size_t row, const std::string& field,
                     const common::FormatSettings& format);

// Any table as a sheet: titles over columns, each cell asked for when it is written (so a
// million rows never sit in memory at once).
struct SheetTable {
    std::vector<std::string> titles;
    std::vector<bool> dateColumns;  // wider columns; may be empty
    std::size_t rows = 0;
    std::function<SheetCell(std::size_t row, std::size_t column)> cell;
};

// The most rows one Excel sheet takes besides its title row.
inline constexpr std::size_t kMaxXlsxRows = 1048575;

// Writes the rows of the query (positions, in this order) to a new xlsx file: one sheet, the
// title row in bold, dates with the format "dd.mm.yyyy" or "dd.mm.yyyy hh:mm:ss". Throws Error
// (Russian) when the file cannot be written or has more rows than a sheet takes.
void WriteXlsxSheet(const RecordQuery& query, const std::vector<std::size_t>& rows,
                    const std::vector<SheetColumn>& columns, const std::string& path,
                    const common::FormatSettings& format);

// The same as CSV in UTF-8 with a byte-order mark and CR LF line ends, in the form the user's
// spreadsheet reads under its locale: with a decimal comma, fields are separated by ";" and dates
// written "dd.mm.yyyy hh:mm:ss" (as a Russian Excel reads them); with a decimal point, by "," and
// "yyyy-mm-dd hh:mm:ss". Fields holding the separator, a quote or a line end are quoted.
void WriteCsvSheet(const RecordQuery& query, const std::vector<std::size_t>& rows,
                   const std::vector<SheetColumn>& columns, const std::string& path,
                   const common::FormatSettings& format);

// The table as xlsx (sheet `sheetName`) and as CSV, in the forms and with the errors above.
void WriteXlsxTable(const SheetTable& table, const std::string& path, const std::string& sheetName);
void WriteCsvTable(const SheetTable& table, const std::string& path, const common::FormatSettings& format);

// "Записи (N) сохранены в файле «path»."
std::string SheetSavedText(std::size_t rows, const std::string& path);

}  // namespace records
