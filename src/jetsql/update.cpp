#include "jetsql/update.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "jetsql/engine_scan.h"
#include "jetsql/error.h"
#include "jetsql/expression.h"
#include "jetsql/index_plan.h"
#include "jetsql/scope.h"
#include "jetsql/values.h"

namespace jetsql {

using jet::Value;

namespace {

// One SET: the column it changes and where its value comes from.
struct Change {
    int column = 0;
    std::optional<Value> fixed;  // a literal, converted once
    int slot = -1;               // else a column of the row itself
};

}  // namespace

std::size_t runUpdate(const ast::Update& update, jet::Database& db) {
    // A copy: the definition the database hands out lasts only until its next write.
    const jet::TableDef def = findTable(db, update.table);
    // Asks the engine whether the table may be written, before anything is read.
    db.insertRows(def.name, {});
    Scope scope;
    scope.addSource(db, update.table);
    // The new rows are whole rows: every column is read.
    std::fill(scope.sources[0].needed.begin(), scope.sources[0].needed.end(), true);
    scope.pick();

    std::vector<Change> changes;
    for (const auto& a : update.assignments) {
        const int column = def.columnIndex(a.column.name);
        if (column < 0) throw Error(ErrorKind::UnknownColumn, "Unknown column '" + a.column.name + "' in UPDATE.", {def.name, a.column.name});
        const jet::Column& c = def.columns[std::size_t(column)];
        if (c.autoNumber) throw Error("Cannot update '" + c.name + "'; the column is an autonumber.");
        for (const Change& done : changes)
            if (done.column == column) throw Error("The column '" + c.name + "' is set twice in UPDATE.");
        Change change;
        change.column = column;
        const ast::Expr& e = *a.value;
        if (e.kind == ast::ExprKind::Column) {
            change.slot = scope.slot(scope.resolve(e.table, e.column));
        } else if (e.kind == ast::ExprKind::Literal) {
            // Decimal and Currency take a number literal from its digits as written.
            const bool exact = !e.number.empty() &&
                               (c.type == jet::ColumnType::Numeric || c.type == jet::ColumnType::Currency);
            change.fixed = coerceToColumn(exact ? Value(e.number) : e.literal, c);
            if (jet::isNull(*change.fixed) && c.required)
                throw Error(ErrorKind::NullNotAllowed, "The column '" + c.name + "' cannot hold a null.", {def.name, c.name});
        } else {
            throw Error("UPDATE sets a column to a value or another column.");
        }
        changes.push_back(std::move(change));
    }

    // The rows that pass, judged on the columns of WHERE alone. They are all found before the
    // first write: rows written meanwhile must not be met again.
    Scope filter;
    filter.addSource(db, update.table);
    filter.needExpr(update.where.get());
    filter.pick();
    const auto judge = filter.bind(update.where.get());
    std::vector<jet::RowId> ids;
    const auto pass = [&](jet::RowId id, std::span<const Value> cells) {
        if (matches(judge.get(), RowView{cells, {}})) ids.push_back(id);
        return true;
    };
    const std::vector<int>& whereColumns = filter.sources[0].picked;
    const auto everyRow = [](std::span<const Value>) { return true; };
    if (whereColumns.empty()) {
        const int first = 0;
        db.scan(def.name, pass, std::span<const int>(&first, 1));
    } else if (const auto candidates = candidateRows(db, filter, update.where.get())) {
        filteredScan(db, def.name, whereColumns, everyRow, whereColumns, pass, &*candidates);
    } else {
        db.scan(def.name, pass, whereColumns);
    }
    if (ids.empty()) return 0;

    // Then in batches, so that an update of a whole table holds one batch of rows at a time: each
    // batch's rows read whole, given their new values and handed to the engine, all in one
    // transaction.
    constexpr std::size_t kBatch = 10'000;
    const std::vector<int>& all = scope.sources[0].picked;
    jet::Database::Transaction tx(db);
    std::size_t changed = 0;
    std::vector<jet::RowId> batchIds;
    std::vector<std::vector<Value>> rows;
    for (std::size_t at = 0; at < ids.size(); at += kBatch) {
        const std::vector<jet::RowId> batch(ids.begin() + std::ptrdiff_t(at),
                                            ids.begin() + std::ptrdiff_t(std::min(ids.size(), at + kBatch)));
        batchIds.clear();
        rows.clear();
        filteredScan(db, def.name, all, everyRow, all, [&](jet::RowId id, std::span<const Value> cells) {
            std::vector<Value> row(cells.begin(), cells.end());
            for (const Change& change : changes) {
                const jet::Column& c = def.columns[std::size_t(change.column)];
                Value v = change.fixed ? *change.fixed : coerceToColumn(cells[std::size_t(change.slot)], c);
                if (jet::isNull(v) && c.required) throw Error(ErrorKind::NullNotAllowed, "The column '" + c.name + "' cannot hold a null.", {def.name, c.name});
                row[std::size_t(change.column)] = std::move(v);
            }
            batchIds.push_back(id);
            rows.push_back(std::move(row));
            return true;
        }, &batch);
        changed += db.updateRows(def.name, batchIds, rows);
    }
    tx.commit();
    return changed;
}

}  // namespace jetsql
