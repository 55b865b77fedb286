/*
 * Exports chosen query rows as an Excel workbook or a CSV file. The query is first wrapped in a
 * table of titles plus a callback that makes one typed cell on demand, and both writers pull cells
 * from it row by row without knowing about the query. The cell's kind then decides how each writer
 * spells it: a number with a date format in the workbook, formatted text in CSV. Failures to write
 * are reported as Error with a message for the user.
 */
#include "records/sheet_export.h"

#include <xlsxwriter.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

#include "common/c_numeric_locale.h"
#include "common/number_text.h"
#include "jet/value_text.h"
#include "records/connection.h"
#include "records/record_query.h"
#include "records/result_evaluation.h"

namespace records {

namespace {

bool IsField(const std::string& field, const char* name) {
    // Equal lengths are settled first, so the loop can index name without running past its end.
    if (field.size() != std::char_traits<char>::length(name)) return false;
    for (std::size_t i = 0; i < field.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(field[i])) != std::tolower(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

// A whole text that is a number ("+21", "-3,5"), else nothing.
std::optional<double> WholeNumber(const std::string& text) {
    if (text.empty()) return std::nullopt;
    std::string plain = text;
    for (char& c : plain)
        if (c == ',') c = '.';
    char* end = nullptr;
    const double value = std::strtod(plain.c_str(), &end);
    // The whole text must be consumed, so "12A" and "1,2,3" are no numbers. strtod also accepts
    // words such as "inf", which the finite check turns away.
    if (end != plain.c_str() + plain.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// With dayFirst the last day of 2024 is written 31.12.2024, otherwise 2024-12-31. The time follows
// only for the DateTime kind.
std::string CsvDate(const SheetCell& cell, bool dayFirst) {
    const jet::CivilDateTime t = jet::toCivil(jet::DateTime{cell.number});
    char buffer[64];
    if (dayFirst)
        std::snprintf(buffer, sizeof buffer, "%02d.%02d.%04d", t.day, t.month, t.year);
    else
        std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", t.year, t.month, t.day);
    std::string text = buffer;
    if (cell.kind == SheetCell::Kind::DateTime) {
        std::snprintf(buffer, sizeof buffer, " %02d:%02d:%02d", t.hour, t.minute, t.second);
        text += buffer;
    }
    return text;
}

std::string CsvField(const std::string& text, char separator) {
    // Quotes are added only when the text holds the separator in use, a quote or a line break:
    // with ';' as separator "0,25" stays bare, while a"b becomes "a""b".
    if (text.find_first_of(std::string{separator, '"', '\r', '\n'}) == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string CannotWriteText(const std::string& path) {
    return "Не удалось записать файл «" + path + "». Проверьте, что папка существует и доступна для записи, а "
           "файл не открыт в другой программе.";
}

}  // namespace

// Puts a unit column directly after the result column, unless the caller's columns have one
// already. Without a result column the list comes back unchanged.
std::vector<SheetColumn> WithResultUnit(std::vector<SheetColumn> columns) {
    bool hasUnit = false;
    for (const SheetColumn& c : columns) hasUnit = hasUnit || IsField(c.field, "Units");
    if (hasUnit) return columns;
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (IsField(columns[i].field, "AlcoholContent")) {
            columns.insert(columns.begin() + static_cast<std::ptrdiff_t>(i) + 1, SheetColumn{"Units", "Ед.измер."});
            // Stopping here keeps it to one unit column even if the result column is listed twice.
            break;
        }
    return columns;
}

// Chooses the kind of one cell from its field name and value. Dates are settled before any text is
// made, so they keep their day number; the result column has its own rules, and whatever matches
// no rule is exported as text. An unknown column, a null or an empty text gives the default cell.
SheetCell ExportCell(const RecordQuery& query, std::size_t row, const std::string& field,
                     const common::FormatSettings& format) {
    const int column = query.columnIndex(field);
    SheetCell cell;
    if (column < 0) return cell;
    const jet::Value value = query.value(row, column);
    if (std::holds_alternative<std::monostate>(value)) return cell;
    const bool withTime = IsField(field, "DateTime");
    if (withTime || IsField(field, "Calibr")) {
        const double days = query.dateDays(row, column);
        if (days == 0 || !std::isfinite(days)) return cell;  // 0 stands for a missing date
        cell.kind = withTime ? SheetCell::Kind::DateTime : SheetCell::Kind::Date;
        cell.number = days;
        return cell;
    }
    const std::string text = query.text(row, column, format);
    if (text.empty()) return cell;
    if (IsField(field, "AlcoholContent")) {
        // The two codes become words, but a result above the display limit is not capped here:
        // "3.1" is exported as the number 3.1, although GetResultText would give the capped text.
        const double result = GetResultValue(text);
        if (result == kDetectedCode || result == kNotDetectedCode) {
            cell.kind = SheetCell::Kind::Text;
            cell.text = GetResultText(text, format);
        } else if (result < 0) {
            // Covers unreadable text as well as negative numbers; both are exported as they stand,
            // so nothing stored is lost.
            cell.kind = SheetCell::Kind::Text;
            cell.text = text;
        } else {
            cell.kind = SheetCell::Kind::Number;
            cell.number = result;
        }
        return cell;
    }
    if (IsField(field, "SerialNo") || IsField(field, "Temp")) {
        // "+21" becomes the number 21, while a serial number with letters falls through and stays
        // text.
        if (const std::optional<double> number = WholeNumber(text)) {
            cell.kind = SheetCell::Kind::Number;
            cell.number = *number;
            return cell;
        }
    }
    cell.kind = SheetCell::Kind::Text;
    cell.text = text;
    return cell;
}

namespace {

SheetTable QueryTable(const RecordQuery& query, const std::vector<std::size_t>& rows,
                      const std::vector<SheetColumn>& columns, const common::FormatSettings& format) {
    SheetTable table;
    for (const SheetColumn& c : columns) {
        table.titles.push_back(c.title);
        table.dateColumns.push_back(IsField(c.field, "DateTime") || IsField(c.field, "Calibr"));
    }
    table.rows = rows.size();
    // The callback holds references, not copies: the query, rows, columns and format must outlive
    // the table. Here r is a position in the selection, and rows[r] the position in the query.
    table.cell = [&query, &rows, &columns, &format](std::size_t r, std::size_t c) {
        return ExportCell(query, rows[r], columns[c].field, format);
    };
    return table;
}

}  // namespace

void WriteXlsxTable(const SheetTable& table, const std::string& path, const std::string& sheetName) {
    // Checked before the workbook is created, so a refused export leaves a file already at this
    // path alone. The heading takes one of the sheet's 1,048,576 rows, which leaves 1,048,575 for
    // records.
    if (table.rows > kMaxXlsxRows)
        throw Error("В лист Excel помещается не более 1 048 575 записей, а выбрано " + std::to_string(table.rows) +
                    ". Выберите меньше записей (например, за более короткий промежуток) или сохраните их в CSV.");
    // Rows go out one after the other, so the workbook keeps only the current row in memory.
    const common::CNumericLocale pointDecimals;  // the workbook's XML wants 0.5, never 0,5
    lxw_workbook_options options{};
    // In this mode a row is flushed once a later one is begun, so the loops below must finish each
    // row before the next and never go back.
    options.constant_memory = LXW_TRUE;
    lxw_workbook* workbook = workbook_new_opt(path.c_str(), &options);
    if (workbook == nullptr) throw Error(CannotWriteText(path));
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, sheetName.c_str());
    lxw_format* bold = workbook_add_format(workbook);
    format_set_bold(bold);
    // Excel stores a date as a day number, and only the format makes it look like one: 45292.5
    // shows as 01.01.2024 12:00:00 with the second format. The workbook owns these formats and
    // frees them on closing.
    lxw_format* date = workbook_add_format(workbook);
    format_set_num_format(date, "dd.mm.yyyy");
    lxw_format* dateTime = workbook_add_format(workbook);
    format_set_num_format(dateTime, "dd.mm.yyyy hh:mm:ss");
    for (std::size_t c = 0; c < table.titles.size(); ++c) {
        // A table may give fewer date flags than titles; columns without a flag count as ordinary
        // ones.
        const bool isDate = c < table.dateColumns.size() && table.dateColumns[c];
        worksheet_set_column(sheet, lxw_col_t(c), lxw_col_t(c), isDate ? 19 : 13, nullptr);
        worksheet_write_string(sheet, 0, lxw_col_t(c), table.titles[c].c_str(), bold);
    }
    for (std::size_t row = 0; row < table.rows; ++row) {
        // Sheet row 0 holds the titles, so record 0 goes to row 1.
        const auto out = lxw_row_t(row + 1);
        for (std::size_t c = 0; c < table.titles.size(); ++c) {
            const SheetCell cell = table.cell(row, c);
            const auto col = lxw_col_t(c);
            switch (cell.kind) {
            case SheetCell::Kind::Empty: break;
            case SheetCell::Kind::Text: worksheet_write_string(sheet, out, col, cell.text.c_str(), nullptr); break;
            case SheetCell::Kind::Number: worksheet_write_number(sheet, out, col, cell.number, nullptr); break;
            case SheetCell::Kind::Date: worksheet_write_number(sheet, out, col, cell.number, date); break;
            case SheetCell::Kind::DateTime: worksheet_write_number(sheet, out, col, cell.number, dateTime); break;
            }
        }
    }
    worksheet_freeze_panes(sheet, 1, 0);
    // Closing is what assembles the file, so most write errors appear only here. It also frees the
    // workbook, even on failure, so the pointer must not be used afterwards; the partial file is
    // removed.
    if (workbook_close(workbook) != LXW_NO_ERROR) {
        std::remove(path.c_str());
        throw Error(CannotWriteText(path));
    }
}

void WriteCsvTable(const SheetTable& table, const std::string& path, const common::FormatSettings& format) {
    const bool decimalComma = format.decimalSeparator == ',';
    // A decimal comma would clash with a comma between fields, so such users get ';'. The same
    // flag selects day-first dates.
    const char separator = decimalComma ? ';' : ',';
    // The path is taken as UTF-8 whatever the system code page, which Cyrillic names need on
    // Windows. Binary mode keeps the "\r\n" line ends from being translated.
    std::ofstream file(std::filesystem::path(std::u8string(path.begin(), path.end())), std::ios::binary | std::ios::trunc);
    if (!file) throw Error(CannotWriteText(path));
    // The UTF-8 byte order mark lets Excel recognise the encoding; it must come before the first
    // title.
    std::string line = "\xEF\xBB\xBF";
    for (std::size_t c = 0; c < table.titles.size(); ++c) {
        if (c > 0) line += separator;
        line += CsvField(table.titles[c], separator);
    }
    line += "\r\n";
    file << line;
    for (std::size_t row = 0; row < table.rows; ++row) {
        line.clear();
        for (std::size_t c = 0; c < table.titles.size(); ++c) {
            if (c > 0) line += separator;
            const SheetCell cell = table.cell(row, c);
            switch (cell.kind) {
            // The separator is already written, so an empty cell still holds its place and later
            // columns stay aligned, as in "1;;3".
            case SheetCell::Kind::Empty: break;
            case SheetCell::Kind::Text: line += CsvField(cell.text, separator); break;
            case SheetCell::Kind::Number: line += common::NumberText(cell.number, format.decimalSeparator); break;
            case SheetCell::Kind::Date:
            case SheetCell::Kind::DateTime: line += CsvDate(cell, decimalComma); break;
            }
        }
        line += "\r\n";
        file << line;
    }
    // Buffered data may fail to reach the disk only at the close, so the stream is tested after
    // it.
    file.close();
    if (!file) throw Error(CannotWriteText(path));
}

// Rows are positions in the query result and are written in the order given, which need not be the
// query's own.
void WriteXlsxSheet(const RecordQuery& query, const std::vector<std::size_t>& rows,
                    const std::vector<SheetColumn>& columns, const std::string& path,
                    const common::FormatSettings& format) {
    WriteXlsxTable(QueryTable(query, rows, columns, format), path, "Записи");
}

void WriteCsvSheet(const RecordQuery& query, const std::vector<std::size_t>& rows,
                   const std::vector<SheetColumn>& columns, const std::string& path,
                   const common::FormatSettings& format) {
    // The format serves twice: the table uses it to turn fields into text, the writer to choose
    // separators and date order.
    WriteCsvTable(QueryTable(query, rows, columns, format), path, format);
}

std::string SheetSavedText(std::size_t rows, const std::string& path) {
    return "Записи (" + std::to_string(rows) + ") сохранены в файле «" + path + "».";
}

}  // namespace records
