#pragma once
// SELECT: the rows of one table or a join, filtered by WHERE, made DISTINCT and ordered,
// fetched whole.

#include <cstdint>
#include <vector>

#include "jet/database.h"
#include "jetsql/ast.h"
#include "jetsql/result_set.h"
#include "jetsql/scope.h"

namespace jetsql {

struct SelectOutput {
    std::vector<jet::Column> columns;
    RowStore cells;                    // output cells, then ORDER BY cells that are not output
    std::vector<std::uint32_t> order;  // empty: as stored
    std::vector<jet::RowId> rowIds;

    std::size_t size() const { return order.empty() ? cells.size() : order.size(); }
    std::vector<jet::Value> row(std::size_t r) const { return cells.row(order.empty() ? r : order[r]); }
};

// Runs the statement's query part (INTO is left to the caller). Row ids are kept when asked
// for and the rows come from one table without DISTINCT.
SelectOutput runSelect(const ast::Select& sel, Files& files, bool wantRowIds);

// Drops the ORDER BY-only cells that follow the output cells of each row.
RowStore outputCells(SelectOutput& out);

}  // namespace jetsql
