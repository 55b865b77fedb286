#include "jetsql/select.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <unordered_map>

#include "jetsql/engine_scan.h"
#include "jetsql/error.h"
#include "jetsql/expression.h"
#include "jetsql/grouping.h"
#include "jetsql/index_plan.h"
#include "jetsql/join.h"
#include "jetsql/sort_keys.h"
#include "jetsql/value_hash.h"
#include "jetsql/values.h"

namespace jetsql {

using jet::Value;

namespace {

struct OutputColumn {
    ColumnRef ref;
    std::string name;
};

// The FROM table, then the joined one, opened through `files`.
Scope openTables(const ast::Select& sel, Files& files) {
    Scope scope;
    scope.addSource(files.get(sel.from.inPath, jet::OpenMode::ReadOnly), sel.from);
    if (sel.join) scope.addSource(files.get(sel.join->table.inPath, jet::OpenMode::ReadOnly), sel.join->table);
    return scope;
}

// The select list as columns with the names the result gives them. `*` over a join names a
// column that is in both tables with its table, as Jet does.
std::vector<OutputColumn> outputColumns(const ast::Select& sel, const Scope& scope) {
    const bool joined = scope.sources.size() > 1;
    std::vector<OutputColumn> outs;
    auto addAll = [&](int s) {
        const Source& src = scope.sources[static_cast<std::size_t>(s)];
        for (std::size_t c = 0; c < src.def->columns.size(); ++c) {
            std::string name = src.def->columns[c].name;
            if (joined && scope.sources[static_cast<std::size_t>(1 - s)].def->columnIndex(name) >= 0)
                name = src.reference + "." + name;
            outs.push_back({{s, static_cast<int>(c)}, std::move(name)});
        }
    };
    for (const auto& item : sel.items) {
        switch (item.kind) {
        case ast::SelectItem::Kind::All:
            for (int s = 0; s < static_cast<int>(scope.sources.size()); ++s) addAll(s);
            break;
        case ast::SelectItem::Kind::TableAll: {
            const int s = scope.sourceByName(item.table);
            if (s < 0) throw Error(ErrorKind::UnknownTable, "Unknown table '" + item.table + "' in '" + item.table + ".*'.", {item.table, {}});
            const Source& src = scope.sources[static_cast<std::size_t>(s)];
            for (std::size_t c = 0; c < src.def->columns.size(); ++c)
                outs.push_back({{s, static_cast<int>(c)}, src.def->columns[c].name});
            break;
        }
        case ast::SelectItem::Kind::Column: {
            const ColumnRef r = scope.resolve(item.table, item.column);
            outs.push_back({r, item.alias.empty() ? scope.column(r).name : item.alias});
            break;
        }
        case ast::SelectItem::Kind::Aggregate:  // runGroupedSelect's work
            throw Error("An aggregate function needs a grouped query.");
        }
    }
    return outs;
}

// ORDER BY terms: source columns, or an output name given with AS.
std::vector<ColumnRef> orderColumns(const ast::Select& sel, const Scope& scope,
                                    const std::vector<OutputColumn>& outs) {
    std::vector<ColumnRef> orderRefs;
    for (const auto& term : sel.orderBy) {
        std::optional<ColumnRef> r;
        if (term.table.empty()) {
            for (const auto& o : outs) {
                if (compareTextNoCase(o.name, term.column) == 0) {
                    r = o.ref;
                    break;
                }
            }
        }
        if (!r) r = scope.resolve(term.table, term.column);
        if (sel.distinct) {
            const bool inOutput = std::any_of(outs.begin(), outs.end(), [&](const OutputColumn& o) {
                return o.ref.source == r->source && o.ref.column == r->column;
            });
            if (!inOutput)
                throw Error("ORDER BY column '" + qualified(term.table, term.column) +
                            "' is not among the selected columns of SELECT DISTINCT.");
        }
        orderRefs.push_back(*r);
    }
    return orderRefs;
}

// What the scan reads, how it judges rows, and what it keeps of them.
struct ScanPlan {
    // Over one table the WHERE is judged on its own columns first (`filterScope`); the others
    // are decoded only for the rows it keeps.
    bool filterFirst = false;
    Scope filterScope;
    std::unique_ptr<Bound> filter;
    std::unique_ptr<Bound> where;  // judged on the whole row read (a join)
    std::unique_ptr<Bound> on;
    std::vector<int> storeSlots;         // each stored row: the output cells, then ORDER BY cells that are not output
    std::vector<std::size_t> orderCell;  // per ORDER BY term: its cell in a stored row
};

ScanPlan planScan(const ast::Select& sel, Scope& scope, const std::vector<OutputColumn>& outs,
                  const std::vector<ColumnRef>& orderRefs) {
    ScanPlan plan;
    plan.filterFirst = scope.sources.size() == 1 && sel.where;
    if (plan.filterFirst) {
        plan.filterScope.sources.push_back(scope.sources[0]);
        plan.filterScope.needExpr(sel.where.get());
        plan.filterScope.pick();
        plan.filter = plan.filterScope.bind(sel.where.get());
    }
    for (const auto& o : outs) scope.need(o.ref);
    for (const auto& r : orderRefs) scope.need(r);
    if (!plan.filterFirst) scope.needExpr(sel.where.get());
    if (sel.join) scope.needExpr(sel.join->on.get());
    scope.pick();
    if (!plan.filterFirst) plan.where = scope.bind(sel.where.get());
    if (sel.join) plan.on = scope.bind(sel.join->on.get());

    for (const auto& o : outs) plan.storeSlots.push_back(scope.slot(o.ref));
    for (const auto& r : orderRefs) {
        const int slot = scope.slot(r);
        auto it = std::find(plan.storeSlots.begin(), plan.storeSlots.end(), slot);
        if (it == plan.storeSlots.end()) it = plan.storeSlots.insert(plan.storeSlots.end(), slot);
        plan.orderCell.push_back(static_cast<std::size_t>(it - plan.storeSlots.begin()));
    }
    return plan;
}

// Stores the cells of each row the scan keeps. DISTINCT keeps only the first of equal rows
// as they come, so a million rows of fifty instruments never pile up.
class RowCollector {
public:
    RowCollector(const std::vector<int>& storeSlots, bool distinct, RowStore& cells)
        : slots_(storeSlots), distinct_(distinct), cells_(cells) {}

    // False when DISTINCT dropped the row as one already stored.
    bool add(const RowView& row) {
        if (distinct_ && alreadySeen(row)) return false;
        cells_.appendRowFrom([&](std::size_t i) -> const Value& { return row[slots_[i]]; });
        return true;
    }

private:
    bool alreadySeen(const RowView& row) {
        std::uint64_t h = kHashSeed;
        for (int slot : slots_) {
            if (!hashValue(h, row[slot])) hashBytes(h, "\0null", 5);
        }
        auto& bucket = seen_[h];
        for (std::uint32_t stored : bucket) {
            bool same = true;
            for (std::size_t i = 0; i < slots_.size() && same; ++i) {
                const Value a = cells_.value(stored, i);
                const Value& b = row[slots_[i]];
                same = jet::isNull(a) || jet::isNull(b) ? jet::isNull(a) && jet::isNull(b)
                                                        : *compareValues(a, b) == 0;
            }
            if (same) return true;
        }
        bucket.push_back(static_cast<std::uint32_t>(cells_.size()));
        return false;
    }

    const std::vector<int>& slots_;
    const bool distinct_;
    RowStore& cells_;
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> seen_;
};

// Reads the tables and stores the rows that pass.
void collectRows(const ast::Select& sel, const Scope& scope, const ScanPlan& plan,
                 bool wantRowIds, SelectOutput& out) {
    out.cells = RowStore(plan.storeSlots.size());
    RowCollector collector(plan.storeSlots, sel.distinct, out.cells);
    const Source& first = scope.sources[0];
    if (sel.join) {
        scanJoined(scope, *sel.join, *plan.on, [&](const RowView& row) {
            if (matches(plan.where.get(), row)) collector.add(row);
        });
        return;
    }
    // A WHERE that an index answers reads only the rows it finds.
    const std::optional<std::vector<jet::RowId>> candidates =
        plan.filterFirst ? candidateRows(*first.db, scope, sel.where.get()) : std::nullopt;
    const std::vector<jet::RowId>* only = candidates ? &*candidates : nullptr;
    if (!sel.distinct) {
        // The common case, a plain query of one table: cells go from the file into the result
        // without a jet::Value each.
        const std::span<const int> filterColumns =
            plan.filterFirst ? std::span<const int>(plan.filterScope.sources[0].picked) : std::span<const int>();
        if (wantRowIds && !plan.filterFirst) out.rowIds.reserve(storedRowCountHint(*first.db, first.def->name));
        storedScan(
            *first.db, first.def->name, filterColumns,
            [&](std::span<const Value> cells) { return matches(plan.filter.get(), RowView{cells, {}}); },
            first.picked,
            [&](jet::RowId id, const StoredRow& row) {
                out.cells.appendStoredRow(row, plan.storeSlots);
                if (wantRowIds) out.rowIds.push_back(id);
                return true;
            },
            only);
        return;
    }
    // DISTINCT over one table: the rows as values, which the collector compares with those it
    // keeps; no row ids, as a row may stand for others.
    auto keep = [&](jet::RowId, std::span<const Value> cells) {
        collector.add(RowView{cells, {}});
        return true;
    };
    if (plan.filterFirst) {
        filteredScan(
            *first.db, first.def->name, plan.filterScope.sources[0].picked,
            [&](std::span<const Value> cells) { return matches(plan.filter.get(), RowView{cells, {}}); },
            first.picked, keep, only);
    } else {
        first.db->scan(first.def->name, keep, first.picked);  // no WHERE: every row
    }
}

// DISTINCT: Jet finds distinct rows by sorting them; its result comes in that order. The rows
// are distinct already (RowCollector judged them with the exact comparison); this only sorts.
std::vector<std::uint32_t> distinctOrder(const RowStore& cells, std::size_t width) {
    std::vector<SortKey> keys;
    for (std::size_t c = 0; c < width; ++c) keys.push_back(sortKey(cells, c, false));
    std::vector<std::uint32_t> order(cells.size());
    std::iota(order.begin(), order.end(), 0u);
    sortByKeys(order, keys);
    return order;
}

// ORDER BY over the stored rows, in the order DISTINCT left them, or as stored.
void sortRows(const ast::Select& sel, const ScanPlan& plan, SelectOutput& out) {
    std::vector<SortKey> keys;
    for (std::size_t t = 0; t < plan.orderCell.size(); ++t)
        keys.push_back(sortKey(out.cells, plan.orderCell[t], sel.orderBy[t].descending));
    if (out.order.empty()) {
        out.order.resize(out.cells.size());
        std::iota(out.order.begin(), out.order.end(), 0u);
    }
    sortByKeys(out.order, keys);
}

}  // namespace

SelectOutput runSelect(const ast::Select& sel, Files& files, bool wantRowIds) {
    Scope scope = openTables(sel, files);
    if (sel.grouped()) return runGroupedSelect(sel, scope);
    const std::vector<OutputColumn> outs = outputColumns(sel, scope);
    const std::vector<ColumnRef> orderRefs = orderColumns(sel, scope, outs);
    const ScanPlan plan = planScan(sel, scope, outs, orderRefs);

    SelectOutput out;
    collectRows(sel, scope, plan, wantRowIds, out);
    if (out.cells.size() > std::numeric_limits<std::uint32_t>::max())
        throw Error("The query returns too many rows.");
    if (sel.distinct) out.order = distinctOrder(out.cells, outs.size());
    if (!orderRefs.empty()) sortRows(sel, plan, out);

    for (const auto& o : outs) {
        jet::Column c = scope.column(o.ref);
        c.name = o.name;
        out.columns.push_back(std::move(c));
    }
    return out;
}

bool streamable(const ast::Select& sel) {
    return !sel.grouped() && !sel.distinct && !sel.join && sel.orderBy.empty();
}

std::vector<jet::Column> selectColumns(const ast::Select& sel, Files& files) {
    const Scope scope = openTables(sel, files);
    std::vector<jet::Column> columns;
    for (const auto& o : outputColumns(sel, scope)) {
        jet::Column c = scope.column(o.ref);
        c.name = o.name;
        columns.push_back(std::move(c));
    }
    return columns;
}

void streamSelect(const ast::Select& sel, Files& files, std::span<const std::size_t> outputs, bool asItWas,
                  std::size_t partRows, const std::function<void(std::span<const Value>)>& row,
                  const std::function<void()>& partDone) {
    Scope scope = openTables(sel, files);
    const std::vector<OutputColumn> all = outputColumns(sel, scope);
    std::vector<OutputColumn> read;  // the outputs the scan reads
    if (outputs.empty()) {
        read = all;
    } else {
        for (std::size_t i : outputs) read.push_back(all.at(i));
    }
    const ScanPlan plan = planScan(sel, scope, read, {});
    const Source& first = scope.sources[0];
    jet::Database& db = *first.db;
    // The caller's writes re-read the catalog and free the definitions the scope points to:
    // nothing of them is used once the first part is handed over.
    const std::string table = first.def->name;
    const std::vector<int> picked = first.picked;
    const std::vector<int> filterColumns =
        plan.filterFirst ? plan.filterScope.sources[0].picked : std::vector<int>();
    const std::optional<std::vector<jet::RowId>> candidates =
        plan.filterFirst ? candidateRows(db, scope, sel.where.get()) : std::nullopt;
    const std::vector<TablePage> pages = candidates ? std::vector<TablePage>() : listTablePages(db, table, asItWas);
    const std::span<const jet::RowId> ids = candidates ? std::span<const jet::RowId>(*candidates) : std::span<const jet::RowId>();

    std::vector<std::size_t> position;  // output position of each cell read
    if (outputs.empty()) {
        for (std::size_t i = 0; i < all.size(); ++i) position.push_back(i);
    } else {
        position.assign(outputs.begin(), outputs.end());
    }
    std::vector<Value> cells(all.size());
    std::size_t pagePos = 0, idPos = 0;
    while ((candidates && idPos < ids.size()) || (!candidates && pagePos < pages.size())) {
        std::size_t taken = 0;
        std::uint32_t lastPage = 0;
        std::optional<jet::RowId> stoppedAt;
        filteredScanPart(
            db, table, filterColumns,
            [&](std::span<const Value> filterCells) { return matches(plan.filter.get(), RowView{filterCells, {}}); },
            picked,
            [&](jet::RowId id, std::span<const Value> rowCells) {
                // A part ends between pages (or between the ids an index found), so the next
                // one starts where this one stopped.
                if (taken >= partRows && (candidates || id.page != lastPage)) {
                    stoppedAt = id;
                    return false;
                }
                lastPage = id.page;
                ++taken;
                for (std::size_t i = 0; i < position.size(); ++i)
                    cells[position[i]] = rowCells[static_cast<std::size_t>(plan.storeSlots[i])];
                row(cells);
                return true;
            },
            std::span<const TablePage>(pages).subspan(pagePos), ids.subspan(idPos));
        partDone();
        if (!stoppedAt) break;
        if (candidates) {
            while (ids[idPos].page != stoppedAt->page || ids[idPos].row != stoppedAt->row) ++idPos;
        } else {
            while (pages[pagePos].page != stoppedAt->page) ++pagePos;
        }
    }
}

RowStore outputCells(SelectOutput& out) {
    const std::size_t width = out.columns.size();
    out.cells.narrow(width);
    return std::move(out.cells);
}

}  // namespace jetsql
