#include "jetsql/insert.h"

#include <algorithm>
#include <cstddef>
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

// An autonumber a row brings: none, or a value that is not a whole number (renumbered).
constexpr std::int64_t kNoNumber = INT64_MIN;

std::int64_t numberOf(const Value& v) {
    const auto* n = std::get_if<std::int64_t>(&v);
    return n && *n != kNoNumber ? *n : kNoNumber;
}

// Gives each appended row's autonumber a value unique in the table. Rows copied from another
// file usually carry numbers we already hold; such a number, and a missing one in a statement
// that supplies numbers (`supplied`: some row brings a value), becomes the next number above
// every number the table has given or holds. The engine moves its own counter past explicit
// numbers, so later appends stay unique too. Without `supplied` the engine numbers them all.
void assignAutoNumbers(jet::Database& db, const jet::TableDef& def, std::size_t c, bool supplied,
                       std::vector<std::int64_t>& numbers) {
    if (!supplied) return;
    // The table's counter (repaired by the engine when a file stores it below the numbers
    // in use): numbers above it are free, so the table is read only when the statement
    // brings numbers at or below it.
    const std::int64_t last = std::max<std::int64_t>(0, db.lastAutoNumber(def.name));
    const bool mayClash = std::any_of(numbers.begin(), numbers.end(),
                                      [&](std::int64_t n) { return n != kNoNumber && n <= last; });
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
        const std::int64_t n = numbers[r];
        if (n != kNoNumber && !std::binary_search(existing.begin(), existing.end(), n) && kept.insert(n).second) {
            highest = std::max(highest, n);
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
        std::vector<std::int64_t> numbers;
        numbers.reserve(rows.size());
        bool supplied = false;
        for (const auto& row : rows) {
            numbers.push_back(numberOf(row[c]));
            supplied = supplied || !jet::isNull(row[c]);
        }
        if (!supplied) continue;
        assignAutoNumbers(db, def, c, supplied, numbers);
        for (std::size_t r = 0; r < rows.size(); ++r) rows[r][c] = numbers[r];
    }
}

// Inserts rows in batches, so a large copy never holds a second full copy of the cells. The
// rows of a batch are kept for the next one, so their cells' strings are reused. Keeps the
// table's name, not its definition: every write re-reads the catalog, which frees the
// definitions handed out before.
class Inserter {
public:
    // With `autoFlush`, a batch is written when full; otherwise only on flush().
    Inserter(jet::Database& db, std::string table, bool autoFlush = true)
        : db_(db), table_(std::move(table)), autoFlush_(autoFlush) {}

    void add(std::vector<Value> row) {
        if (used_ == batch_.size()) batch_.emplace_back();
        batch_[used_++] = std::move(row);
        if (autoFlush_ && used_ >= kBatchRows) flush();
    }

    // The next row to fill, `width` cells; it keeps what the row in its place held before,
    // so the caller sets every cell or keeps its cells the same from row to row.
    std::vector<Value>& next(std::size_t width) {
        if (used_ == batch_.size()) batch_.emplace_back(width);
        return batch_[used_++];
    }

    void flush() {
        if (used_ == 0) return;
        count_ += db_.insertRows(table_, std::span<const std::vector<Value>>(batch_.data(), used_));
        used_ = 0;
    }

    // Writes the full batches and keeps the rest for the next: the file comes out the same
    // however the rows were handed over (the index pages depend on where the batches end).
    void flushFull() {
        while (used_ >= kBatchRows) {
            count_ += db_.insertRows(table_, std::span<const std::vector<Value>>(batch_.data(), kBatchRows));
            std::rotate(batch_.begin(), batch_.begin() + kBatchRows, batch_.begin() + static_cast<std::ptrdiff_t>(used_));
            used_ -= kBatchRows;
        }
    }

    std::size_t finish() {
        flush();
        return count_;
    }

    static constexpr std::size_t kBatchRows = 2048;

private:
    jet::Database& db_;
    const std::string table_;
    const bool autoFlush_;
    std::vector<std::vector<Value>> batch_;
    std::size_t used_ = 0;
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

// The INSERT's target column for each output column of the query.
std::vector<int> targetsFor(const jet::TableDef& def, const std::vector<jet::Column>& outputs, std::vector<int> targets) {
    if (targets.empty()) {
        // Without a column list Jet appends by name.
        for (const auto& c : outputs) addTarget(def, c.name, targets);
    } else if (targets.size() != outputs.size()) {
        throw Error("The INSERT names " + std::to_string(targets.size()) + " columns but the SELECT yields " +
                    std::to_string(outputs.size()) + ".");
    }
    return targets;
}

// INSERT ... SELECT of a query that needs its rows together (sorted, grouped, distinct or
// joined): the query's result is kept in its compact form and each row converted as it goes
// in; only the autonumbers are worked out for all rows first. The caller's transaction takes
// back a conversion that fails midway.
std::size_t appendFromResult(const ast::Select& sel, Files& files, jet::Database& db, const jet::TableDef& def,
                             std::vector<int> targets) {
    const SelectOutput out = runSelect(sel, files, false);
    targets = targetsFor(def, out.columns, std::move(targets));
    std::vector<std::pair<std::size_t, std::vector<std::int64_t>>> autoNumbers;  // target, its values
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const auto pos = static_cast<std::size_t>(targets[i]);
        if (!def.columns[pos].autoNumber) continue;
        std::vector<std::int64_t> numbers;
        numbers.reserve(out.size());
        bool supplied = false;
        for (std::size_t r = 0; r < out.size(); ++r) {
            const Value v = coerceToColumn(out.cells.value(out.order.empty() ? r : out.order[r], i), def.columns[pos]);
            numbers.push_back(numberOf(v));
            supplied = supplied || !jet::isNull(v);
        }
        if (!supplied) continue;
        assignAutoNumbers(db, def, pos, supplied, numbers);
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
        for (auto& [i, numbers] : autoNumbers) row[static_cast<std::size_t>(targets[i])] = numbers[r];
        inserter.add(std::move(row));
    }
    return inserter.finish();
}

// INSERT ... SELECT: the query's rows appended to the table. A query of one table's rows as
// they come is run twice without keeping its rows: once for the autonumbers the rows bring
// (eight bytes a row, and only when the target has an autonumber among its columns), then
// for the rows, which go to the engine a part at a time as the scan reads them, all in the
// caller's one transaction. A query of the table it appends to reads the table as it was
// before the first row went in, as Jet does. Other queries keep their result first.
std::size_t appendFromSelect(const ast::Select& sel, Files& files, jet::Database& db, const jet::TableDef& def,
                             std::vector<int> targets) {
    if (!streamable(sel)) return appendFromResult(sel, files, db, def, std::move(targets));
    targets = targetsFor(def, selectColumns(sel, files), std::move(targets));
    jet::Database& source = files.get(sel.from.inPath, jet::OpenMode::ReadOnly);
    const bool ownTable = &source == &db && compareTextNoCase(findTable(source, sel.from).name, def.name) == 0;

    std::vector<std::pair<std::size_t, std::vector<std::int64_t>>> autoNumbers;  // target, its values
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const auto pos = static_cast<std::size_t>(targets[i]);
        if (!def.columns[pos].autoNumber) continue;
        std::vector<std::int64_t> numbers;
        bool supplied = false;
        const std::size_t only[1] = {i};
        streamSelect(
            sel, files, only, false, Inserter::kBatchRows,
            [&](std::span<const Value> cells) {
                const Value v = coerceToColumn(cells[i], def.columns[pos]);
                numbers.push_back(numberOf(v));
                supplied = supplied || !jet::isNull(v);
            },
            [] {});
        if (!supplied) continue;
        assignAutoNumbers(db, def, pos, supplied, numbers);
        autoNumbers.emplace_back(i, std::move(numbers));
    }

    Inserter inserter(db, def.name, false);
    std::size_t r = 0;
    streamSelect(
        sel, files, {}, ownTable, Inserter::kBatchRows,
        [&](std::span<const Value> cells) {
            std::vector<Value>& row = inserter.next(def.columns.size());
            for (std::size_t i = 0; i < targets.size(); ++i) {
                const auto pos = static_cast<std::size_t>(targets[i]);
                if (!def.columns[pos].autoNumber) coerceToColumnInto(cells[i], def.columns[pos], row[pos]);
            }
            for (auto& [i, numbers] : autoNumbers) {
                // The first run's rows are the second's: a table read as it was cannot change
                // between them, nothing having been written yet.
                if (r >= numbers.size()) throw Error("The rows of the SELECT changed while they were appended.");
                row[static_cast<std::size_t>(targets[i])] = numbers[r];
            }
            ++r;
        },
        [&] { inserter.flushFull(); });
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
    // A query of one table's rows as they come goes into the new table a part at a time as the
    // scan reads it; other queries keep their result first.
    const bool stream = streamable(sel);
    SelectOutput out;
    if (stream) out.columns = selectColumns(sel, files);
    else out = runSelect(sel, files, false);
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
        const std::size_t width = out.columns.size();
        if (stream) {
            Inserter ins(target, def.name, false);
            streamSelect(
                sel, files, {}, false, Inserter::kBatchRows,
                [&](std::span<const Value> cells) {
                    std::vector<Value>& row = ins.next(width);
                    std::copy(cells.begin(), cells.end(), row.begin());
                },
                [&] { ins.flushFull(); });
            return ins.finish();
        }
        Inserter ins(target, def.name);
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
