#pragma once
// SELECT: the rows of one table or a join, filtered by WHERE, made DISTINCT and ordered,
// fetched whole.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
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

// Whether streamSelect can run the query: rows of one table, no DISTINCT, grouping or ORDER BY.
bool streamable(const ast::Select& sel);

// The query's output columns, named as runSelect names them.
std::vector<jet::Column> selectColumns(const ast::Select& sel, Files& files);

// Runs a streamable query without keeping its rows: `row` gets each row's output cells as the
// scan reads them (with `outputs`, only those output positions are read and the others are
// null), and `partDone` is called after each part of about `partRows` rows and after the last.
// Between parts the caller may write to the files. With `asItWas` the rows are those the table
// held when the call began, whatever the caller appends to it meanwhile, as Jet reads a query's
// source; without it, rows appended to the table read may be met too.
void streamSelect(const ast::Select& sel, Files& files, std::span<const std::size_t> outputs, bool asItWas,
                  std::size_t partRows, const std::function<void(std::span<const jet::Value>)>& row,
                  const std::function<void()>& partDone);

// Drops the ORDER BY-only cells that follow the output cells of each row.
RowStore outputCells(SelectOutput& out);

}  // namespace jetsql
