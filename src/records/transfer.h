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

// Copies TestsExport of the file into ExportTable, appends the rows Tests does not hold,
// drops ExportTable (also a leftover one). Throws Error on failure; Tests is then unchanged.
ImportCounts ImportTests(Connection& connection, const std::string& path);

}  // namespace records
