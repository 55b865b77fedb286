#include "jetsql/update.h"

#include <numeric>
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
    const auto where = scope.bind(update.where.get());

    std::vector<Change> changes;
    for (const auto& a : update.assignments) {
        const int column = def.columnIndex(a.column.name);
        if (column < 0) throw Error("Unknown column '" + a.column.name + "' in UPDATE.");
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
                throw Error("The column '" + c.name + "' cannot hold a null.");
        } else {
            throw Error("UPDATE sets a column to a value or another column.");
        }
        changes.push_back(std::move(change));
    }

    // The rows that pass and what they become; every value is converted before the first write.
    std::vector<jet::RowId> ids;
    std::vector<std::vector<Value>> rows;
    const auto collect = [&](jet::RowId id, std::span<const Value> cells) {
        if (!matches(where.get(), RowView{cells, {}})) return true;
        std::vector<Value> row(cells.begin(), cells.end());
        for (const Change& change : changes) {
            const jet::Column& c = def.columns[std::size_t(change.column)];
            Value v = change.fixed ? *change.fixed : coerceToColumn(cells[std::size_t(change.slot)], c);
            if (jet::isNull(v) && c.required) throw Error("The column '" + c.name + "' cannot hold a null.");
            row[std::size_t(change.column)] = std::move(v);
        }
        ids.push_back(id);
        rows.push_back(std::move(row));
        return true;
    };
    const std::vector<int>& all = scope.sources[0].picked;
    if (const auto candidates = candidateRows(db, scope, update.where.get())) {
        filteredScan(db, def.name, all, [](std::span<const Value>) { return true; }, all, collect, &*candidates);
    } else {
        db.scan(def.name, collect, all);
    }
    if (ids.empty()) return 0;
    jet::Database::Transaction tx(db);
    const std::size_t n = db.updateRows(def.name, ids, rows);
    tx.commit();
    return n;
}

}  // namespace jetsql
