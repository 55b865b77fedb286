#pragma once
// The rows of FROM a [LEFT|INNER] JOIN b ON ...: the joined table is read once and kept,
// hashed on the equalities of ON when it has any, and each row of the first table is
// matched against it.

#include <functional>

#include "jetsql/ast.h"
#include "jetsql/expression.h"
#include "jetsql/scope.h"

namespace jetsql {

// Calls `visit` for every pair of rows that meets `on`, in the first table's order, and for
// a LEFT JOIN also for each first-table row without a match, paired with nulls.
void scanJoined(const Scope& scope, const ast::Join& join, const Bound& on,
                const std::function<void(const RowView&)>& visit);

}  // namespace jetsql
