#include "jetsql/index_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "jet/database_impl.h"
#include "jet/format.h"
#include "jet/index_key.h"
#include "jet/index_reader.h"

namespace jetsql {

using jet::Bytes;
using jet::ColumnType;
using jet::Value;

namespace {

// More value combinations than this over a compound index's columns: the scan is as good.
constexpr std::size_t kMaxRanges = 4096;

// What the conditions say about one column: the values it must equal (when `equal`), and
// a lowest and highest value.
struct ColumnLimits {
    bool equal = false;
    std::vector<Value> values;
    std::optional<Value> low, high;
};

// Whether a text holds only characters below U+0500 (Latin, Greek, Cyrillic): there texts the
// comparison calls equal have one index key (the index tests try them both ways); past it the
// comparison's and the sort order's letter cases are not known to agree. UTF-8 lead bytes from
// 0xD4 on begin the characters past U+04FF.
bool withinCheckedScripts(std::string_view utf8) {
    for (const char c : utf8)
        if (static_cast<unsigned char>(c) >= 0xD4) return false;
    return true;
}

// The literal as the column stores it, when the column can hold it exactly: an index key
// made of anything else might miss rows the comparison finds.
std::optional<Value> exactValue(ColumnType type, const Value& v) {
    const auto* i = std::get_if<std::int64_t>(&v);
    const auto* d = std::get_if<double>(&v);
    auto within = [&](std::int64_t lo, std::int64_t hi) -> std::optional<Value> {
        if (i && *i >= lo && *i <= hi) return *i;
        if (d && std::isfinite(*d) && *d == std::floor(*d) && *d >= double(lo) && *d <= double(hi))
            return static_cast<std::int64_t>(*d);
        return std::nullopt;
    };
    switch (type) {
    case ColumnType::Byte: return within(0, 255);
    case ColumnType::Integer: return within(INT16_MIN, INT16_MAX);
    case ColumnType::Long: return within(INT32_MIN, INT32_MAX);
    case ColumnType::Currency:
        if (auto w = within(-900000000000000, 900000000000000)) return jet::Currency{std::get<std::int64_t>(*w) * 10000};
        return std::nullopt;
    case ColumnType::Double:
        if (d) return *d;
        if (i && std::llabs(*i) < (std::int64_t(1) << 53)) return static_cast<double>(*i);
        return std::nullopt;
    case ColumnType::Single: {
        const double x = d ? *d : i && std::llabs(*i) < (std::int64_t(1) << 24) ? double(*i) : NAN;
        if (std::isfinite(x) && double(float(x)) == x) return x;
        return std::nullopt;
    }
    case ColumnType::DateTime:
        if (const auto* t = std::get_if<jet::DateTime>(&v)) return *t;
        return std::nullopt;
    case ColumnType::Text: {
        // Texts that compare equal (without letter case) have one key; a key may stand for
        // texts that differ (accents, trailing blanks, the part past the key's length), which
        // the WHERE judged on each row found then tells apart. Only equality: the keys' order
        // is the General sort order, not the comparison's.
        const auto* t = std::get_if<std::string>(&v);
        if (t && withinCheckedScripts(*t)) return *t;
        return std::nullopt;
    }
    default: return std::nullopt;
    }
}

void conjuncts(const ast::Expr* e, std::vector<const ast::Expr*>& out) {
    if (!e) return;
    if (e->kind == ast::ExprKind::And) {
        conjuncts(e->left.get(), out);
        conjuncts(e->right.get(), out);
    } else {
        out.push_back(e);
    }
}

// Column position in the first table, for a column of it.
std::optional<int> firstTableColumn(const Scope& scope, const ast::Expr& e) {
    if (e.kind != ast::ExprKind::Column) return std::nullopt;
    const auto r = scope.tryResolve(e.table, e.column);
    if (!r || r->source != 0) return std::nullopt;
    return r->column;
}

// The limits the conditions set, per column of the first table.
std::vector<ColumnLimits> columnLimits(const Scope& scope, const ast::Expr* where) {
    const jet::TableDef& def = *scope.sources[0].def;
    std::vector<ColumnLimits> limits(def.columns.size());
    std::vector<const ast::Expr*> parts;
    conjuncts(where, parts);
    for (const ast::Expr* e : parts) {
        if (e->kind == ast::ExprKind::In && !e->negated) {
            const auto c = firstTableColumn(scope, *e->left);
            if (!c || limits[std::size_t(*c)].equal) continue;
            std::vector<Value> values;
            bool exact = true;
            for (const auto& item : e->list) {
                if (jet::isNull(item->literal)) continue;  // never equal
                auto v = exactValue(def.columns[std::size_t(*c)].type, item->literal);
                if (!v) exact = false;
                else values.push_back(std::move(*v));
            }
            if (!exact) continue;
            limits[std::size_t(*c)].equal = true;
            limits[std::size_t(*c)].values = std::move(values);
            continue;
        }
        if (e->kind != ast::ExprKind::Compare || e->op == ast::CompareOp::Ne) continue;
        ast::CompareOp op = e->op;
        auto c = firstTableColumn(scope, *e->left);
        const ast::Expr* literal = e->right.get();
        if (!c) {
            c = firstTableColumn(scope, *e->right);
            literal = e->left.get();
            // value < column is column > value
            if (op == ast::CompareOp::Lt) op = ast::CompareOp::Gt;
            else if (op == ast::CompareOp::Le) op = ast::CompareOp::Ge;
            else if (op == ast::CompareOp::Gt) op = ast::CompareOp::Lt;
            else if (op == ast::CompareOp::Ge) op = ast::CompareOp::Le;
        }
        if (!c || literal->kind != ast::ExprKind::Literal || jet::isNull(literal->literal)) continue;
        auto v = exactValue(def.columns[std::size_t(*c)].type, literal->literal);
        if (!v) continue;
        if (op != ast::CompareOp::Eq && def.columns[std::size_t(*c)].type == ColumnType::Text) continue;
        ColumnLimits& l = limits[std::size_t(*c)];
        if (op == ast::CompareOp::Eq) {
            if (!l.equal) l.values = {std::move(*v)};
            l.equal = true;
        } else if (op == ast::CompareOp::Gt || op == ast::CompareOp::Ge) {
            l.low = std::move(*v);
        } else {
            l.high = std::move(*v);
        }
    }
    return limits;
}

Bytes keyOf(ColumnType type, const Value& v, bool ascending) {
    Bytes key;
    jet::indexkey::append(key, type, v, ascending);
    return key;
}

struct Candidate {
    const jet::RealIndexDefinition* index = nullptr;
    std::vector<int> positions;  // column positions of its key columns
    std::size_t equalColumns = 0;
    bool range = false;
};

}  // namespace

std::optional<IndexLookup> planIndexLookup(const jet::Database& db, const Scope& scope, const ast::Expr* where) {
    if (!where || scope.sources.size() != 1) return std::nullopt;
    const std::vector<ColumnLimits> limits = columnLimits(scope, where);
    const jet::Database::Impl& impl = db.internals();
    const jet::TableDefinition& def = impl.loaded(impl.require(scope.sources[0].def->name)).definition;

    std::optional<Candidate> best;
    for (const auto& ri : def.realIndexes) {
        // A compound index that leaves out rows with nulls may lack rows whose leading
        // columns hold values; only a one-column one is known to hold every row with a value.
        if ((ri.flags & jet::format::kIndexIgnoreNulls) && ri.columns.size() > 1) continue;
        if (ri.firstPage == 0 || ri.firstPage >= impl.pager->pageCount()) continue;
        Candidate c;
        c.index = &ri;
        for (const auto& ic : ri.columns) {
            int pos = -1;
            for (std::size_t i = 0; i < def.columns.size(); ++i)
                if (def.columns[i].number == ic.columnNumber) pos = int(i);
            if (pos < 0) break;
            c.positions.push_back(pos);
        }
        if (c.positions.size() != ri.columns.size()) continue;
        std::size_t combinations = 1;
        while (c.equalColumns < c.positions.size()) {
            const ColumnLimits& l = limits[std::size_t(c.positions[c.equalColumns])];
            if (!l.equal || combinations * std::max<std::size_t>(l.values.size(), 1) > kMaxRanges) break;
            combinations *= std::max<std::size_t>(l.values.size(), 1);
            ++c.equalColumns;
        }
        if (c.equalColumns < c.positions.size()) {
            const ColumnLimits& l = limits[std::size_t(c.positions[c.equalColumns])];
            c.range = !l.equal && (l.low || l.high);
        }
        if (c.equalColumns == 0 && !c.range) continue;
        const auto score = [](const Candidate& x) { return x.equalColumns * 2 + (x.range ? 1 : 0); };
        if (!best || score(c) > score(*best)) best = std::move(c);
    }
    if (!best) return std::nullopt;

    IndexLookup lookup;
    lookup.root = best->index->firstPage;
    // Every combination of the equal columns' values as a key prefix.
    std::vector<Bytes> prefixes{Bytes{}};
    for (std::size_t k = 0; k < best->equalColumns; ++k) {
        const auto pos = std::size_t(best->positions[k]);
        const bool ascending = best->index->columns[k].ascending;
        std::vector<Bytes> longer;
        for (const Bytes& p : prefixes)
            for (const Value& v : limits[pos].values) {
                Bytes key = p;
                const Bytes part = keyOf(def.columns[pos].type, v, ascending);
                key.insert(key.end(), part.begin(), part.end());
                longer.push_back(std::move(key));
            }
        prefixes = std::move(longer);  // none: an IN of nulls only, which no row passes
    }
    for (const Bytes& p : prefixes) {
        KeyRange r;
        r.from = p;
        r.upTo = p;
        if (best->range) {
            const std::size_t k = best->equalColumns;
            const auto pos = std::size_t(best->positions[k]);
            const bool ascending = best->index->columns[k].ascending;
            const ColumnLimits& l = limits[pos];
            // A descending column keeps its highest value first.
            const std::optional<Value>& first = ascending ? l.low : l.high;
            const std::optional<Value>& last = ascending ? l.high : l.low;
            if (first) {
                const Bytes part = keyOf(def.columns[pos].type, *first, ascending);
                r.from.insert(r.from.end(), part.begin(), part.end());
            }
            if (last) {
                const Bytes part = keyOf(def.columns[pos].type, *last, ascending);
                r.upTo->insert(r.upTo->end(), part.begin(), part.end());
            } else if (p.empty()) {
                r.upTo.reset();
            }
        }
        lookup.ranges.push_back(std::move(r));
    }
    return lookup;
}

std::vector<jet::RowId> lookupRows(const jet::Database& db, const IndexLookup& lookup) {
    std::vector<jet::RowId> rows;
    const jet::Pager& pager = *db.internals().pager;
    for (const KeyRange& r : lookup.ranges) {
        jet::forEachIndexEntryFrom(pager, lookup.root, r.from, [&](const jet::IndexEntry& e) {
            if (r.upTo) {
                const std::size_t n = std::min(e.key.size(), r.upTo->size());
                if (std::lexicographical_compare(r.upTo->begin(), r.upTo->end(), e.key.begin(), e.key.begin() + n))
                    return false;  // past the range
            }
            rows.push_back(e.row);
            return true;
        });
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

std::optional<std::vector<jet::RowId>> candidateRows(const jet::Database& db, const Scope& scope,
                                                     const ast::Expr* where) {
    const auto lookup = planIndexLookup(db, scope, where);
    if (!lookup) return std::nullopt;
    return lookupRows(db, *lookup);
}

}  // namespace jetsql
