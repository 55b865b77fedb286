#pragma once
// WHERE through an index: the conditions joined by AND at the top of a WHERE that an index of
// the table can answer — a column equal to a value or IN a list of values, or within a range,
// on the leading columns of the index — give the ranges of index keys to read instead of every
// row. The rows found are a superset of those that pass: the caller still judges each by the
// whole WHERE, so the result is the scan's. Numbers and dates are looked up; texts (compared
// without letter case, which the keys keep) and values that the column's type cannot hold
// exactly leave the work to the scan.

#include <optional>
#include <string_view>
#include <vector>

#include "jet/database.h"
#include "jetsql/ast.h"
#include "jetsql/scope.h"

namespace jetsql {

struct KeyRange {
    jet::Bytes from;                 // the first key read
    std::optional<jet::Bytes> upTo;  // reading stops past the keys that begin with at most this
};

struct IndexLookup {
    std::uint32_t root = 0;  // the index's root page
    std::vector<KeyRange> ranges;
};

// The best index for `where` over the first table of `scope`; nothing when no index helps.
std::optional<IndexLookup> planIndexLookup(const jet::Database& db, const Scope& scope, const ast::Expr* where);

// The rows the ranges hold, in storage order, each once.
std::vector<jet::RowId> lookupRows(const jet::Database& db, const IndexLookup& lookup);

// The rows a WHERE over one table needs to judge: through an index when one helps, else
// nothing (every row).
std::optional<std::vector<jet::RowId>> candidateRows(const jet::Database& db, const Scope& scope,
                                                     const ast::Expr* where);

}  // namespace jetsql
