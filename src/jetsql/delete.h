#pragma once
// DELETE FROM ... [WHERE ...] in one engine transaction.

#include <cstddef>

#include "jet/database.h"
#include "jetsql/ast.h"

namespace jetsql {

// The number of rows deleted.
std::size_t runDelete(const ast::Delete& del, jet::Database& db);

}  // namespace jetsql
