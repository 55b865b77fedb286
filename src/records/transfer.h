#pragma once
// Export of the filtered rows into a new Access file, and import of such a file.

#include <cstddef>
#include <string>

namespace records {

class Connection;

// Thrown when the target file cannot be replaced or created ("Невозможно создать базу данных!").
class CreateDatabaseError : public std::exception {
public:
    const char* what() const noexcept override { return "cannot create database"; }
};

// Deletes an existing file at `path`, creates an empty database there, and copies the rows
// of Tests selected by `condition` into its table TestsExport. Returns the rows copied.
// Throws CreateDatabaseError for the file steps, Error when the copy fails.
std::size_t ExportTests(Connection& connection, const std::string& path, const std::string& condition);

struct ImportCounts {
    std::size_t inFile = 0;  // n: rows of the file's TestsExport
    std::size_t added = 0;   // m: rows new to Tests
};

// Copies TestsExport of the file into ExportTable, appends the rows Tests does not hold and
// drops ExportTable, all in one all-or-nothing unit (a leftover ExportTable is dropped first).
// Throws Error on failure; the database file is then unchanged.
// Rows already in Tests (same SerialNo, DeviceID, DateTime and AlcoholContent, an empty value
// equal to an empty one) are not appended again; appended rows get Tests' next Counter numbers.
// Throws Error, saying why, when the database cannot be written.
ImportCounts ImportTests(Connection& connection, const std::string& path);

// The user's texts of the export and the import.
std::string NoDataToExportText();         // "Нет данных для экспорта!"
std::string CannotCreateDatabaseText();   // "Невозможно создать базу данных!"
std::string ExportSummaryText(std::size_t exported);
std::string ImportFailedText();           // "Ошибка импорта данных!"
std::string ImportSummaryText(const ImportCounts& counts);

}  // namespace records
