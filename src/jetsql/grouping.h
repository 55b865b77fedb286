#pragma once
// SELECT with aggregate functions, GROUP BY and HAVING: the rows that pass WHERE summed up
// into one row per group (one row in all without GROUP BY), as Jet sums them.

#include "jetsql/ast.h"
#include "jetsql/scope.h"
#include "jetsql/select.h"

namespace jetsql {

// `scope` holds the statement's tables, none of their columns read yet. Groups come in the
// order of their GROUP BY values, as Jet gives them, unless ORDER BY says otherwise.
SelectOutput runGroupedSelect(const ast::Select& sel, Scope& scope);

}  // namespace jetsql
