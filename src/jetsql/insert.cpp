#include "jetsql/insert.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "jetsql/error.h"
#include "jetsql/expression.h"
#include "jetsql/select.h"
#include "jetsql/values.h"

namespace jetsql {

using jet::Value;

namespace {

// Gives each appended row's autonumber a value unique in the table. Rows copied from another
// file usually carry numbers we already hold; such a number, and a missing one in a statement
// that supplies numbers, becomes the next number above every number the table has given or
// holds. The engine moves its own counter past explicit numbers, so later appends stay unique too.
void assignAutoNumbers(jet::Database& db, const jet::TableDef& def, std::size_t c, std::vector<Value>& numbers) {
    const bool supplied = std::any_of(numbers.begin(), numbers.end(), [](const Value& v) { return !jet::isNull(v); });
    if (!supplied) return;  // the engine numbers them all
    // The table's counter (repaired by the engine when a file stores it below the numbers
    // in use): numbers above it are free, so the table is read only when the statement
    // brings numbers at or below it.
    const std::int64_t last = std::max<std::int64_t>(0, db.lastAutoNumber(def.name));
    const bool mayClash = std::any_of(numbers.begin(), numbers.end(), [&](const Value& v) {
        const auto* n = std::get_if<std::int64_t>(&v);
        return n && *n <= last;
    });
    // Numbers in the table: sorted, they come mostly in order already.
    std::vector<std::int64_t> existing;
    const int column = static_cast<int>(c);
    if (mayClash)
        db.scan(
            def.name,
            [&](jet::RowId, std::span<const Value> cells) {
                if (const auto* n = std::get_if<std::int64_t>(&cells[0])) existing.push_back(*n);
                return true;
            },
            std::span<const int>(&column, 1));
    if (!std::is_sorted(existing.begin(), existing.end())) std::sort(existing.begin(), existing.end());
    std::unordered_set<std::int64_t> kept;  // explicit numbers of this statement
    std::vector<bool> renumber(numbers.size(), false);
    std::int64_t highest = std::max(last, existing.empty() ? 0 : existing.back());
    for (std::size_t r = 0; r < numbers.size(); ++r) {
        const auto* n = std::get_if<std::int64_t>(&numbers[r]);
        if (n && !std::binary_search(existing.begin(), existing.end(), *n) && kept.insert(*n).second) {
            highest = std::max(highest, *n);
        } else {
            renumber[r] = true;
        }
    }
    for (std::size_t r = 0; r < numbers.size(); ++r) {
        if (!renumber[r]) continue;
        if (highest >= INT32_MAX) throw Error("No autonumber is left for table '" + def.name + "'.");
        numbers[r] = ++highest;
    }
}

// As above for whole rows.
void assignAutoNumbers(jet::Database& db, const jet::TableDef& def, std::vector<std::vector<Value>>& rows) {
    for (std::size_t c = 0; c < def.columns.size(); ++c) {
        if (!def.columns[c].autoNumber) continue;
        std::vector<Value> numbers;
        numbers.reserve(rows.size());
        for (const auto& row : rows) numbers.push_back(row[c]);
        assignAutoNumbers(db, def, c, numbers);
        for (std::size_t r = 0; r < rows.size(); ++r) rows[r][c] = std::move(numbers[r]);
    }
}

// Inserts rows in batches, so a large copy never holds a second full copy of the cells.
// Keeps the table's name, not its definition: every write re-reads the catalog, which
// frees the definitions handed out before.
class Inserter {
public:
    Inserter(jet::Database& db, std::string table) : db_(db), table_(std::move(table)) {}

    void add(std::vector<Value> row) {
        batch_.push_back(std::move(row));
        if (batch_.size() >= 2048) flush();
    }

    std::size_t finish() {
        flush();
        return count_;
    }

private:
    void flush() {
        if (batch_.empty()) return;
        count_ += db_.insertRows(table_, batch_);
        batch_.clear();
    }

    jet::Database& db_;
    const std::string table_;
    std::vector<std::vector<Value>> batch_;
    std::size_t count_ = 0;
};

// Appends the column named to the INSERT's target columns.
void addTarget(const jet::TableDef& def, const std::string& name, std::vector<int>& targets) {
    const int pos = def.columnIndex(name);
    if (pos < 0) throw Error(ErrorKind::UnknownColumn, "Unknown column '" + name + "' in table '" + def.name + "'.",
                             {def.name, name});
    if (std::find(targets.begin(), targets.end(), pos) != targets.end())
        throw Error("Column '" + name + "' is named twice.");
    targets.push_back(pos);
}

// INSERT ... SELECT: the query's rows appended to the table. The query's result is kept in
// its compact form and each row converted as it goes in, so the statement never holds every
// row as values (a kilobyte a row of the program's table); only the autonumbers are worked
// out for all rows first. The caller's transaction takes back a conversion that fails midway.
std::size_t appendFromSelect(const ast::Select& sel, Files& files, jet::Database& db, const jet::TableDef& def,
                             std::vector<int> targets) {
    const SelectOutput out = runSelect(sel, files, false);
    if (targets.empty()) {
        // Without a column list Jet appends by name.
        for (const auto& c : out.columns) addTarget(def, c.name, targets);
    } else if (targets.size() != out.columns.size()) {
        throw Error("The INSERT names " + std::to_string(targets.size()) +
                    " columns but the SELECT yields " + std::to_string(out.columns.size()) + ".");
    }
    std::vector<std::pair<std::size_t, std::vector<Value>>> autoNumbers;  // target, its values
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const auto pos = static_cast<std::size_t>(targets[i]);
        if (!def.columns[pos].autoNumber) continue;
        std::vector<Value> numbers;
        numbers.reserve(out.size());
        for (std::size_t r = 0; r < out.size(); ++r)
            numbers.push_back(coerceToColumn(out.cells.value(out.order.empty() ? r : out.order[r], i), def.columns[pos]));
        assignAutoNumbers(db, def, pos, numbers);
        autoNumbers.emplace_back(i, std::move(numbers));
    }
    Inserter inserter(db, def.name);
    for (std::size_t r = 0; r < out.size(); ++r) {
        const auto cells = out.row(r);
        std::vector<Value> row(def.columns.size());
        for (std::size_t i = 0; i < targets.size(); ++i) {
            const auto pos = static_cast<std::size_t>(targets[i]);
            row[pos] = coerceToColumn(cells[i], def.columns[pos]);
        }
        for (auto& [i, numbers] : autoNumbers) row[static_cast<std::size_t>(targets[i])] = std::move(numbers[r]);
        inserter.add(std::move(row));
    }
    return inserter.finish();
}

// INSERT ... VALUES: the value lists as rows of the table; without a column list they fill
// the columns in order.
std::vector<std::vector<Value>> rowsFromValues(const ast::Insert& ins, const jet::TableDef& def,
                                               std::vector<int> targets) {
    if (targets.empty()) {
        for (std::size_t c = 0; c < def.columns.size(); ++c) targets.push_back(static_cast<int>(c));
    }
    Scope none;
    std::vector<std::vector<Value>> rows;
    for (const auto& values : ins.values) {
        if (values.size() != targets.size())
            throw Error("The INSERT has " + std::to_string(targets.size()) + " columns but " +
                        std::to_string(values.size()) + " values.");
        std::vector<Value> row(def.columns.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            const auto bound = none.bind(values[i].get());  // a column name here is unknown
            Value scratch;
            const Value& v = operandValue(*bound, RowView{}, scratch);
            const auto pos = static_cast<std::size_t>(targets[i]);
            const jet::Column& column = def.columns[pos];
            const ast::Expr& e = *values[i];
            // Decimal and Currency take a number literal from its digits as written.
            const bool exact = e.kind == ast::ExprKind::Literal && !e.number.empty() &&
                               (column.type == jet::ColumnType::Numeric || column.type == jet::ColumnType::Currency);
            row[pos] = coerceToColumn(exact ? Value(e.number) : v, column);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace

std::size_t runSelectInto(const ast::Select& sel, Files& files) {
    SelectOutput out = runSelect(sel, files, false);
    const ast::TableRef& into = *sel.into;
    jet::Database& target = files.get(into.inPath, jet::OpenMode::ReadWrite);
    if (target.hasTable(into.name)) throw Error(ErrorKind::TableExists, "Table '" + into.name + "' already exists.", {into.name, {}});

    jet::TableDef def;
    def.name = into.name;
    for (const auto& c : out.columns) {
        for (const auto& d : def.columns) {
            if (compareTextNoCase(c.name, d.name) == 0)
                throw Error("The new table '" + into.name + "' would hold column '" + c.name +
                            "' twice; name one of them with AS.");
        }
        jet::Column col = c;
        col.required = false;  // a make-table copies types and sizes, not validation rules
        def.columns.push_back(std::move(col));
    }

    auto copyRows = [&]() {
        Inserter ins(target, def.name);
        const std::size_t width = out.columns.size();
        for (std::size_t r = 0; r < out.size(); ++r) {
            std::vector<Value> cells = out.row(r);
            cells.resize(width);
            ins.add(std::move(cells));
        }
        return ins.finish();
    };
    {
        jet::Database::Transaction tx(target);
        target.createTable(def);
        if (target.hasTable(def.name)) {
            const std::size_t n = copyRows();
            tx.commit();
            return n;
        }
        tx.commit();
    }
    // The engine shows a table made inside a transaction only after its commit: the rows then
    // go in by a second transaction, and a failure takes the new table away again.
    try {
        jet::Database::Transaction tx(target);
        const std::size_t n = copyRows();
        tx.commit();
        return n;
    } catch (...) {
        try {
            target.dropTable(def.name);
        } catch (...) {
        }
        throw;
    }
}

std::size_t runInsert(const ast::Insert& ins, Files& files, jet::Database& db) {
    // A copy: the definition the database hands out lasts only until its next write.
    const jet::TableDef def = findTable(db, ins.table);
    // An empty insert only asks the engine whether the table may be written: a system table is
    // refused here, also when the statement would append no row.
    db.insertRows(def.name, {});
    std::vector<int> targets;  // target column per supplied value
    for (const auto& c : ins.columns) addTarget(def, c.name, targets);
    if (ins.select) {
        jet::Database::Transaction tx(db);
        const std::size_t n = appendFromSelect(*ins.select, files, db, def, targets);
        tx.commit();
        return n;
    }
    // Every row is converted before the first write, so a bad value leaves no trace.
    std::vector<std::vector<Value>> rows = rowsFromValues(ins, def, targets);
    assignAutoNumbers(db, def, rows);
    jet::Database::Transaction tx(db);
    Inserter inserter(db, def.name);
    for (auto& row : rows) inserter.add(std::move(row));
    const std::size_t n = inserter.finish();
    tx.commit();
    return n;
}

}  // namespace jetsql
