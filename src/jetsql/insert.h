#pragma once
// INSERT INTO ... VALUES / SELECT, and SELECT ... INTO (make-table), each in one engine
// transaction of the file it writes.

#include <cstddef>

#include "jet/database.h"
#include "jetsql/ast.h"
#include "jetsql/scope.h"

namespace jetsql {

// The number of rows appended.
std::size_t runInsert(const ast::Insert& ins, Files& files, jet::Database& db);

// Makes the INTO table and copies the rows into it; the number of rows.
std::size_t runSelectInto(const ast::Select& sel, Files& files);

}  // namespace jetsql
