#pragma once
// Runs Jet SQL statements over an open database of our engine. Each statement is all or
// nothing: its writes go into one engine transaction, and a make-table into another file
// writes that file in one transaction of its own.

#include <cstddef>
#include <string_view>

#include "jet/database.h"
#include "jetsql/result_set.h"

namespace jetsql {

struct Result {
    bool hasRows = false;         // a SELECT without INTO
    ResultSet rows;               // its rows
    std::size_t rowsAffected = 0; // rows written by INSERT, DELETE, SELECT ... INTO; 0 for DDL
};

class Connection {
public:
    explicit Connection(jet::Database& db) : db_(db) {}

    jet::Database& database() const { return db_; }

    // Any statement. Throws Error: syntax (with position and word), unknown table or column
    // (named), type mismatch, and the engine's failures with their text.
    Result execute(std::string_view sql);

    // A row-returning SELECT; throws Error for any other statement.
    ResultSet query(std::string_view sql);

    // A statement that returns no rows; the number of rows it affected.
    std::size_t executeNonQuery(std::string_view sql);

private:
    jet::Database& db_;
};

}  // namespace jetsql
