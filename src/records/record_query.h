#pragma once
// The record query behind the grid and the report: a client-side static cursor, all rows
// fetched at open. Rows are addressed by their position in the result (a bookmark is a
// position); cells by column position or name.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/format_settings.h"
#include "jet/value.h"

namespace records {

class Connection;

class RecordQuery {
public:
    explicit RecordQuery(Connection& connection);
    ~RecordQuery();
    RecordQuery(const RecordQuery&) = delete;
    RecordQuery& operator=(const RecordQuery&) = delete;

    // Runs the command (a SELECT over Tests); throws Error and leaves the query closed when
    // it fails or lacks a column of Tests. The command is kept even when the open fails.
    void open(const std::string& command);
    void close();
    bool isOpen() const;
    const std::string& command() const;

    // Re-reads with the same command, ordered by `column` (a Tests column name) instead of
    // the command's own ORDER BY; the command() then holds the rewritten text.
    void reorder(std::string_view column, bool ascending);
    // The same, but the rows are ordered by the number `key` makes of the column's stored text
    // (null as an empty text); rows of equal keys keep the column's own order.
    void reorder(std::string_view column, bool ascending, const std::function<double(std::string_view)>& key);

    std::size_t recordCount() const;
    const std::vector<std::string>& columnNames() const;
    int columnIndex(std::string_view name) const;  // case-insensitive, -1 when absent

    // The cell as a value of its own (the result keeps cells in compact form); null when out of range.
    jet::Value value(std::size_t row, int column) const;
    // Plain string conversion as the field gives it (null -> "", numbers with the user's
    // decimal separator, dates in the short date format).
    std::string text(std::size_t row, int column, const common::FormatSettings& fmt) const;
    double number(std::size_t row, int column) const;     // null -> 0
    double dateDays(std::size_t row, int column) const;   // days since 1899-12-30; null -> 0

    // Deletes the given rows from Tests (by Counter) and from this result; returns the count.
    std::size_t deleteRows(std::vector<std::size_t> rows);

private:
    struct State;  // the fetched result; null while closed
    Connection& connection_;
    std::string command_;
    std::unique_ptr<State> state_;
};

}  // namespace records
