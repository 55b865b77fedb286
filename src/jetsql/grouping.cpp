#include "jetsql/grouping.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "jetsql/error.h"
#include "jetsql/expression.h"
#include "jetsql/join.h"
#include "jetsql/sort_keys.h"
#include "jetsql/value_hash.h"
#include "jetsql/values.h"

namespace jetsql {

using jet::ColumnType;
using jet::Value;

namespace {

// Exact sums of whole numbers, Currency (in ten-thousandths) and Decimal (at their scale).
__extension__ typedef __int128 Wide;
constexpr Wide kDecimalLimit = (Wide(1) << 96) - 1;   // the largest Decimal magnitude
constexpr Wide kRescaleLimit = Wide(1) << 120;        // beyond this a rescaled sum might not fit

Wide pow10(int n) {
    Wide p = 1;
    while (n-- > 0) p *= 10;
    return p;
}

Wide fromDecimal(const jet::Decimal& d) {
    const Wide m = (Wide(d.magnitude[2]) << 64) | (Wide(d.magnitude[1]) << 32) | Wide(d.magnitude[0]);
    return d.negative ? -m : m;
}

jet::Decimal toDecimal(Wide v, int scale) {
    jet::Decimal d;
    d.negative = v < 0;
    const Wide m = v < 0 ? -v : v;
    if (m > kDecimalLimit) throw Error(ErrorKind::Overflow, "Overflow.");
    d.scale = static_cast<std::uint8_t>(scale);
    d.magnitude = {static_cast<std::uint32_t>(m), static_cast<std::uint32_t>(m >> 32),
                   static_cast<std::uint32_t>(m >> 64)};
    return d;
}

// a / b rounded half to even, as Jet rounds Currency.
Wide divideRounded(Wide a, Wide b) {
    Wide q = a / b, r = a % b;
    if (r < 0) r = -r;
    const Wide twice = 2 * r;
    if (twice > b || (twice == b && q % 2 != 0)) q += a < 0 ? -1 : 1;
    return q;
}

bool isInteger(ColumnType t) {
    return t == ColumnType::Boolean || t == ColumnType::Byte || t == ColumnType::Integer || t == ColumnType::Long;
}

std::string aggregateName(ast::AggregateKind kind) {
    switch (kind) {
    case ast::AggregateKind::Count: return "Count";
    case ast::AggregateKind::Sum: return "Sum";
    case ast::AggregateKind::Min: return "Min";
    case ast::AggregateKind::Max: return "Max";
    case ast::AggregateKind::Avg: return "Avg";
    }
    return {};
}

// One aggregate of the statement: what it sums up and how.
struct AggregateTerm {
    ast::AggregateKind kind = ast::AggregateKind::Count;
    bool everyRow = false;  // COUNT(*)
    ColumnRef ref;
    jet::Column column;     // the column summed up (not for COUNT(*))
    int slot = -1;          // its cell in a scanned row
};

// The running state of one aggregate in one group.
struct Accumulator {
    std::int64_t count = 0;  // values that were not null (rows, for COUNT(*))
    Wide whole = 0;          // whole numbers, Currency, Decimal
    int scale = 0;           // Decimal: the scale of `whole`
    double real = 0;         // Single, Double, dates
    Value extreme;           // MIN, MAX
};

void refuseUnsummable(const AggregateTerm& a) {
    if (a.everyRow || a.kind == ast::AggregateKind::Count) return;
    const ColumnType t = a.column.type;
    if (t == ColumnType::OLE || t == ColumnType::Memo)
        throw Error("Cannot have a Memo or OLE Object column in an aggregate function ('" + a.column.name + "').");
    if (a.kind == ast::AggregateKind::Min || a.kind == ast::AggregateKind::Max) return;
    if (t == ColumnType::Text || t == ColumnType::Binary || t == ColumnType::GUID)
        throw Error(ErrorKind::TypeMismatch,
                    "Data type mismatch: " + aggregateName(a.kind) + " cannot add up the column '" + a.column.name + "'.",
                    {{}, a.column.name});
}

void accumulate(const AggregateTerm& a, Accumulator& acc, const Value& v) {
    if (a.everyRow) {
        ++acc.count;
        return;
    }
    if (jet::isNull(v)) return;
    ++acc.count;
    switch (a.kind) {
    case ast::AggregateKind::Count: return;
    case ast::AggregateKind::Min:
    case ast::AggregateKind::Max: {
        if (jet::isNull(acc.extreme)) {
            acc.extreme = v;
            return;
        }
        const int c = *compareValues(v, acc.extreme);
        if (a.kind == ast::AggregateKind::Min ? c < 0 : c > 0) acc.extreme = v;
        return;
    }
    case ast::AggregateKind::Sum:
    case ast::AggregateKind::Avg: break;
    }
    if (const auto* i = std::get_if<std::int64_t>(&v)) {
        acc.whole += *i;
    } else if (const auto* b = std::get_if<bool>(&v)) {
        acc.whole += *b ? -1 : 0;
    } else if (const auto* c = std::get_if<jet::Currency>(&v)) {
        acc.whole += c->scaled;
    } else if (const auto* d = std::get_if<jet::Decimal>(&v)) {
        Wide x = fromDecimal(*d);
        if (d->scale > acc.scale) {
            if (acc.whole > kRescaleLimit || acc.whole < -kRescaleLimit) throw Error(ErrorKind::Overflow, "Overflow.");
            acc.whole *= pow10(d->scale - acc.scale);
            acc.scale = d->scale;
        } else if (d->scale < acc.scale) {
            x *= pow10(acc.scale - d->scale);
        }
        acc.whole += x;
        if (acc.whole > kRescaleLimit || acc.whole < -kRescaleLimit) throw Error(ErrorKind::Overflow, "Overflow.");
    } else if (const auto* t = std::get_if<jet::DateTime>(&v)) {
        acc.real += t->days;
    } else if (const auto* r = std::get_if<double>(&v)) {
        acc.real += *r;
    } else {
        throw Error(ErrorKind::TypeMismatch,
                    "Data type mismatch: " + aggregateName(a.kind) + " cannot add up the column '" + a.column.name + "'.",
                    {{}, a.column.name});
    }
}

// The type of an aggregate's result column. `wholeSumsFit`: every group's sum of a whole
// number column fits a Long.
jet::Column resultColumn(const AggregateTerm& a, bool wholeSumsFit) {
    jet::Column c;
    c.type = ColumnType::Double;
    if (a.kind == ast::AggregateKind::Count) {
        c.type = ColumnType::Long;
        return c;
    }
    if (a.kind == ast::AggregateKind::Min || a.kind == ast::AggregateKind::Max) {
        c = a.column;
        c.autoNumber = false;
        c.required = false;
        return c;
    }
    const ColumnType t = a.column.type;
    if (t == ColumnType::Currency) {
        c.type = ColumnType::Currency;
    } else if (a.kind == ast::AggregateKind::Sum && isInteger(t)) {
        c.type = wholeSumsFit ? ColumnType::Long : ColumnType::Double;
    } else if (a.kind == ast::AggregateKind::Sum && t == ColumnType::Numeric) {
        c.type = ColumnType::Numeric;
        c.precision = 28;
        c.scale = a.column.scale;
    } else if (a.kind == ast::AggregateKind::Avg && t == ColumnType::DateTime) {
        c.type = ColumnType::DateTime;
    }
    return c;
}

Value result(const AggregateTerm& a, const Accumulator& acc, const jet::Column& type) {
    if (a.kind == ast::AggregateKind::Count) return acc.count;
    if (acc.count == 0) return {};  // SUM, AVG, MIN, MAX of no values
    if (a.kind == ast::AggregateKind::Min || a.kind == ast::AggregateKind::Max) return acc.extreme;
    const ColumnType t = a.column.type;
    const bool avg = a.kind == ast::AggregateKind::Avg;
    if (t == ColumnType::Currency) {
        const Wide v = avg ? divideRounded(acc.whole, acc.count) : acc.whole;
        if (v > std::numeric_limits<std::int64_t>::max() || v < std::numeric_limits<std::int64_t>::min())
            throw Error(ErrorKind::Overflow, "Overflow.");
        return jet::Currency{static_cast<std::int64_t>(v)};
    }
    if (t == ColumnType::Numeric) {
        if (!avg) return toDecimal(acc.whole, acc.scale);
        return static_cast<double>(acc.whole) / std::pow(10.0, acc.scale) / static_cast<double>(acc.count);
    }
    if (isInteger(t)) {
        if (avg) return static_cast<double>(acc.whole) / static_cast<double>(acc.count);
        if (type.type == ColumnType::Long) return static_cast<std::int64_t>(acc.whole);
        return static_cast<double>(acc.whole);
    }
    if (t == ColumnType::DateTime && avg) return jet::DateTime{acc.real / static_cast<double>(acc.count)};
    return avg ? acc.real / static_cast<double>(acc.count) : acc.real;
}

bool sameColumn(const ColumnRef& a, const ColumnRef& b) { return a.source == b.source && a.column == b.column; }

// What the statement sums up and by what: its group columns and aggregates, each row of a
// group laid out as the group's values, then the aggregates' results.
class GroupPlan {
public:
    GroupPlan(const ast::Select& sel, Scope& scope) : sel_(sel), scope_(scope) {
        for (const auto& term : sel.groupBy) {
            const ColumnRef r = scope.resolve(term.table, term.column);
            const jet::Column& c = scope.column(r);
            if (c.type == ColumnType::Memo || c.type == ColumnType::OLE)
                throw Error("Cannot group on a Memo or OLE Object column ('" + c.name + "').");
            groups.push_back(r);
        }
    }

    const ast::Select& sel_;
    Scope& scope_;
    std::vector<ColumnRef> groups;
    std::vector<AggregateTerm> aggregates;

    // The group row's cell of a column the statement names outside an aggregate.
    int groupCell(const std::string& table, const std::string& column) const {
        const ColumnRef r = scope_.resolve(table, column);
        for (std::size_t g = 0; g < groups.size(); ++g)
            if (sameColumn(groups[g], r)) return static_cast<int>(g);
        throw Error("The column '" + qualified(table, column) +
                    "' is neither grouped nor summed up: name it in GROUP BY or in an aggregate function.");
    }

    // The group row's cell of an aggregate, added to the plan when new.
    int aggregateCell(const ast::Expr& e) {
        AggregateTerm a;
        a.kind = e.aggregate;
        a.everyRow = e.column.empty();
        if (!a.everyRow) {
            a.ref = scope_.resolve(e.table, e.column);
            a.column = scope_.column(a.ref);
        }
        refuseUnsummable(a);
        for (std::size_t i = 0; i < aggregates.size(); ++i) {
            const AggregateTerm& b = aggregates[i];
            if (b.kind == a.kind && b.everyRow == a.everyRow && (a.everyRow || sameColumn(a.ref, b.ref)))
                return static_cast<int>(groups.size() + i);
        }
        aggregates.push_back(a);
        return static_cast<int>(groups.size() + aggregates.size() - 1);
    }

    // HAVING bound to the cells of a group row.
    std::unique_ptr<Bound> bindHaving(const ast::Expr* e) {
        if (!e) return nullptr;
        auto b = std::make_unique<Bound>();
        b->kind = e->kind;
        b->op = e->op;
        b->negated = e->negated;
        b->literal = e->literal;
        b->pattern = e->pattern;
        if (e->kind == ast::ExprKind::Column) {
            b->slot = groupCell(e->table, e->column);
        } else if (e->kind == ast::ExprKind::Aggregate) {
            b->kind = ast::ExprKind::Column;
            b->slot = aggregateCell(*e);
        }
        for (const auto& item : e->list) b->list.push_back(item->literal);
        b->left = bindHaving(e->left.get());
        b->right = bindHaving(e->right.get());
        return b;
    }
};

struct OutputCell {
    int cell = 0;  // in the group row
    std::string name;
};

// Groups keyed by their values as Jet compares them: texts without letter case, nulls together.
class GroupTable {
public:
    explicit GroupTable(std::size_t aggregates) : aggregates_(aggregates) {}

    // The accumulators of the row's group; the group is made with the row's values when new.
    Accumulator* groupOf(const RowView& row, const std::vector<int>& slots) {
        std::uint64_t h = kHashSeed;
        for (int slot : slots)
            if (!hashValue(h, row[slot])) hashBytes(h, "\0null", 5);
        auto& bucket = index_[h];
        for (std::size_t g : bucket) {
            bool same = true;
            for (std::size_t i = 0; i < slots.size() && same; ++i) {
                const Value& a = keys[g * slots.size() + i];
                const Value& b = row[slots[i]];
                same = jet::isNull(a) || jet::isNull(b) ? jet::isNull(a) && jet::isNull(b) : *compareValues(a, b) == 0;
            }
            if (same) return &state[g * aggregates_];
        }
        const std::size_t g = count();
        bucket.push_back(g);
        for (int slot : slots) keys.push_back(row[slot]);
        state.resize(state.size() + aggregates_);
        ++groups_;
        return &state[g * aggregates_];
    }

    std::size_t count() const { return groups_; }

    std::vector<Value> keys;          // each group's values, in the order the groups were met
    std::vector<Accumulator> state;   // each group's accumulators

private:
    std::size_t aggregates_;
    std::size_t groups_ = 0;
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> index_;
};

}  // namespace

SelectOutput runGroupedSelect(const ast::Select& sel, Scope& scope) {
    GroupPlan plan(sel, scope);

    // The select list: group columns and aggregates; an aggregate without AS is named ExprNNNN.
    std::vector<OutputCell> outs;
    int unnamed = 0;
    for (const auto& item : sel.items) {
        switch (item.kind) {
        case ast::SelectItem::Kind::All:
        case ast::SelectItem::Kind::TableAll:
            throw Error("Cannot select '*' in a query that groups or sums up rows.");
        case ast::SelectItem::Kind::Column: {
            const int cell = plan.groupCell(item.table, item.column);
            outs.push_back({cell, item.alias.empty() ? scope.column(plan.groups[std::size_t(cell)]).name : item.alias});
            break;
        }
        case ast::SelectItem::Kind::Aggregate: {
            const int cell = plan.aggregateCell(*item.aggregate);
            outs.push_back({cell, item.alias.empty() ? "Expr" + std::to_string(1000 + unnamed++) : item.alias});
            break;
        }
        }
    }
    const std::unique_ptr<Bound> having = plan.bindHaving(sel.having.get());

    // ORDER BY: an output name, or a group column.
    std::vector<int> orderCells;
    for (const auto& term : sel.orderBy) {
        std::optional<int> cell;
        if (term.table.empty())
            for (const auto& o : outs)
                if (compareTextNoCase(o.name, term.column) == 0) {
                    cell = o.cell;
                    break;
                }
        orderCells.push_back(cell ? *cell : plan.groupCell(term.table, term.column));
    }

    // The scan reads the group columns, the summed columns, and those of WHERE and ON.
    for (const auto& r : plan.groups) scope.need(r);
    for (const auto& a : plan.aggregates)
        if (!a.everyRow) scope.need(a.ref);
    scope.needExpr(sel.where.get());
    if (sel.join) scope.needExpr(sel.join->on.get());
    Source& first = scope.sources[0];
    if (std::find(first.needed.begin(), first.needed.end(), true) == first.needed.end())
        first.needed[0] = true;  // COUNT(*) alone: one column is enough to find the rows
    scope.pick();
    const std::unique_ptr<Bound> where = scope.bind(sel.where.get());
    const std::unique_ptr<Bound> on = sel.join ? scope.bind(sel.join->on.get()) : nullptr;
    std::vector<int> groupSlots;
    for (const auto& r : plan.groups) groupSlots.push_back(scope.slot(r));
    for (auto& a : plan.aggregates)
        if (!a.everyRow) a.slot = scope.slot(a.ref);

    GroupTable table(plan.aggregates.size());
    const Value none;
    auto add = [&](const RowView& row) {
        if (!matches(where.get(), row)) return;
        Accumulator* acc = table.groupOf(row, groupSlots);
        for (std::size_t i = 0; i < plan.aggregates.size(); ++i) {
            const AggregateTerm& a = plan.aggregates[i];
            accumulate(a, acc[i], a.everyRow ? none : row[a.slot]);
        }
    };
    if (sel.join) {
        scanJoined(scope, *sel.join, *on, add);
    } else {
        first.db->scan(first.def->name, [&](jet::RowId, std::span<const Value> cells) {
            add(RowView{cells, {}});
            return true;
        }, first.picked);
    }
    // Without GROUP BY the whole table is one group, even when no row passed.
    if (plan.groups.empty() && table.count() == 0) table.state.resize(plan.aggregates.size());
    const std::size_t groupCount = plan.groups.empty() ? 1 : table.count();

    // Result types: a sum of whole numbers is a Long while every group's sum fits one.
    std::vector<jet::Column> types;
    for (const auto& a : plan.aggregates) {
        bool fits = true;
        const std::size_t i = types.size();
        for (std::size_t g = 0; g < groupCount; ++g) {
            const Wide w = table.state[g * plan.aggregates.size() + i].whole;
            fits = fits && w >= std::numeric_limits<std::int32_t>::min() && w <= std::numeric_limits<std::int32_t>::max();
        }
        types.push_back(resultColumn(a, fits));
    }

    // Each kept group: its output cells, then its whole group row for the order.
    const std::size_t rowWidth = plan.groups.size() + plan.aggregates.size();
    SelectOutput out;
    out.cells = RowStore(outs.size() + rowWidth);
    std::vector<Value> groupRow(rowWidth);
    for (std::size_t g = 0; g < groupCount; ++g) {
        for (std::size_t k = 0; k < plan.groups.size(); ++k) groupRow[k] = table.keys[g * plan.groups.size() + k];
        for (std::size_t i = 0; i < plan.aggregates.size(); ++i)
            groupRow[plan.groups.size() + i] =
                result(plan.aggregates[i], table.state[g * plan.aggregates.size() + i], types[i]);
        if (!matches(having.get(), RowView{groupRow, {}})) continue;
        out.cells.appendRowFrom([&](std::size_t c) -> const Value& {
            return c < outs.size() ? groupRow[std::size_t(outs[c].cell)] : groupRow[c - outs.size()];
        });
    }

    // Jet groups by sorting: the groups come in the order of their values.
    std::vector<SortKey> keys;
    for (std::size_t k = 0; k < plan.groups.size(); ++k) keys.push_back(sortKey(out.cells, outs.size() + k, false));
    out.order.resize(out.cells.size());
    std::iota(out.order.begin(), out.order.end(), 0u);
    sortByKeys(out.order, keys);
    if (!orderCells.empty()) {
        std::vector<SortKey> orderKeys;
        for (std::size_t t = 0; t < orderCells.size(); ++t)
            orderKeys.push_back(sortKey(out.cells, outs.size() + std::size_t(orderCells[t]), sel.orderBy[t].descending));
        sortByKeys(out.order, orderKeys);
    }

    for (const auto& o : outs) {
        const std::size_t cell = std::size_t(o.cell);
        jet::Column c = cell < plan.groups.size() ? scope.column(plan.groups[cell]) : types[cell - plan.groups.size()];
        c.name = o.name;
        out.columns.push_back(std::move(c));
    }
    return out;
}

}  // namespace jetsql
