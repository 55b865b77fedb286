#pragma once
// UPDATE ... SET ... [WHERE ...] in one engine transaction.

#include <cstddef>

#include "jet/database.h"
#include "jetsql/ast.h"

namespace jetsql {

// The number of rows changed: every row that passes WHERE, whether or not a value differs.
std::size_t runUpdate(const ast::Update& update, jet::Database& db);

}  // namespace jetsql
