#include "jetsql/connection.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "jetsql/ast.h"
#include "jetsql/engine_scan.h"
#include "jetsql/error.h"
#include "jetsql/parser.h"
#include "jetsql/values.h"

namespace jetsql {

namespace {

using jet::Value;

// ---------------------------------------------------------------- expressions

enum class Tri : std::int8_t { False, True, Unknown };

// An expression whose columns are resolved to slots of the row being evaluated.
struct Bound {
    ast::ExprKind kind = ast::ExprKind::Literal;
    ast::CompareOp op = ast::CompareOp::Eq;
    bool negated = false;
    int slot = -1;
    Value literal;
    std::unique_ptr<Bound> left, right;
};

// The cells a statement reads from its first table, then those of the joined table.
struct RowView {
    std::span<const Value> first;
    std::span<const Value> second;
    const Value& operator[](int slot) const {
        const auto s = static_cast<std::size_t>(slot);
        return s < first.size() ? first[s] : second[s - first.size()];
    }
};

Tri truth(const Value& v) {
    if (jet::isNull(v)) return Tri::Unknown;
    const auto d = numericValue(v);
    if (!d) throw Error("Data type mismatch in criteria expression.");
    return *d != 0 ? Tri::True : Tri::False;
}

Tri predicate(const Bound& e, const RowView& row);

const Value& operandValue(const Bound& e, const RowView& row, Value& scratch) {
    switch (e.kind) {
    case ast::ExprKind::Literal: return e.literal;
    case ast::ExprKind::Column: return row[e.slot];
    default: {
        const Tri t = predicate(e, row);
        scratch = t == Tri::Unknown ? Value{} : Value{t == Tri::True};
        return scratch;
    }
    }
}

Tri predicate(const Bound& e, const RowView& row) {
    switch (e.kind) {
    case ast::ExprKind::Literal: return truth(e.literal);
    case ast::ExprKind::Column: return truth(row[e.slot]);
    case ast::ExprKind::Not: {
        const Tri t = predicate(*e.left, row);
        return t == Tri::Unknown ? t : (t == Tri::True ? Tri::False : Tri::True);
    }
    case ast::ExprKind::And: {
        const Tri a = predicate(*e.left, row);
        if (a == Tri::False) return a;
        const Tri b = predicate(*e.right, row);
        if (b == Tri::False) return b;
        return a == Tri::True && b == Tri::True ? Tri::True : Tri::Unknown;
    }
    case ast::ExprKind::Or: {
        const Tri a = predicate(*e.left, row);
        if (a == Tri::True) return a;
        const Tri b = predicate(*e.right, row);
        if (b == Tri::True) return b;
        return a == Tri::False && b == Tri::False ? Tri::False : Tri::Unknown;
    }
    case ast::ExprKind::IsNull: {
        Value scratch;
        const bool isNull = jet::isNull(operandValue(*e.left, row, scratch));
        return isNull != e.negated ? Tri::True : Tri::False;
    }
    case ast::ExprKind::Compare: {
        Value s1, s2;
        const auto c =
            compareValues(operandValue(*e.left, row, s1), operandValue(*e.right, row, s2));
        if (!c) return Tri::Unknown;
        bool r = false;
        switch (e.op) {
        case ast::CompareOp::Eq: r = *c == 0; break;
        case ast::CompareOp::Ne: r = *c != 0; break;
        case ast::CompareOp::Lt: r = *c < 0; break;
        case ast::CompareOp::Le: r = *c <= 0; break;
        case ast::CompareOp::Gt: r = *c > 0; break;
        case ast::CompareOp::Ge: r = *c >= 0; break;
        }
        return r ? Tri::True : Tri::False;
    }
    }
    return Tri::Unknown;
}

bool matches(const Bound* e, const RowView& row) { return !e || predicate(*e, row) == Tri::True; }

// ---------------------------------------------------------------- tables of a statement

struct Source {
    jet::Database* db = nullptr;
    const jet::TableDef* def = nullptr;
    std::string reference;        // the alias, or the table name as written
    std::vector<bool> needed;     // per column of def
    std::vector<int> picked;      // positions handed to scan, ascending
    std::vector<int> slotOf;      // column position -> slot within this source, -1 if not read
    int base = 0;                 // first slot of this source in a RowView

    int slot(int column) const { return base + slotOf[static_cast<std::size_t>(column)]; }

    void pick() {
        picked.clear();
        slotOf.assign(def->columns.size(), -1);
        for (std::size_t i = 0; i < needed.size(); ++i) {
            if (!needed[i]) continue;
            slotOf[i] = static_cast<int>(picked.size());
            picked.push_back(static_cast<int>(i));
        }
        // An empty pick would mean "all columns" to the engine: read the cheapest one instead.
        if (picked.empty() && !def->columns.empty()) {
            slotOf[0] = 0;
            picked.push_back(0);
        }
    }
};

struct ColumnRef {
    int source = 0;
    int column = 0;
};

std::string qualified(const std::string& table, const std::string& column) {
    return table.empty() ? column : table + "." + column;
}

// Opens the files named by IN for the statement's duration and finds tables in them.
class Files {
public:
    explicit Files(jet::Database& main) : main_(main) {}

    jet::Database& get(const std::optional<std::string>& path, jet::OpenMode mode) {
        if (!path) return main_;
        for (auto& [p, db] : opened_) {
            if (p == *path) return *db;
        }
        if (path->empty()) throw Error("The file name after IN is empty.");
        opened_.emplace_back(*path, jet::Database::open(*path, mode));
        return *opened_.back().second;
    }

private:
    jet::Database& main_;
    std::vector<std::pair<std::string, std::unique_ptr<jet::Database>>> opened_;
};

const jet::TableDef& findTable(jet::Database& db, const ast::TableRef& ref) {
    if (!db.hasTable(ref.name)) {
        throw Error("Unknown table '" + ref.name + "'" +
                    (ref.inPath ? " in file '" + *ref.inPath + "'" : std::string()) + ".");
    }
    return db.table(ref.name);
}

class Scope {
public:
    std::vector<Source> sources;

    int sourceByName(const std::string& name) const {
        for (std::size_t i = 0; i < sources.size(); ++i) {
            if (compareTextNoCase(sources[i].reference, name) == 0 ||
                compareTextNoCase(sources[i].def->name, name) == 0)
                return static_cast<int>(i);
        }
        return -1;
    }

    std::optional<ColumnRef> tryResolve(const std::string& table, const std::string& column) const {
        if (!table.empty()) {
            const int s = sourceByName(table);
            if (s < 0) return std::nullopt;
            const int c = sources[static_cast<std::size_t>(s)].def->columnIndex(column);
            if (c < 0) return std::nullopt;
            return ColumnRef{s, c};
        }
        std::optional<ColumnRef> found;
        for (std::size_t i = 0; i < sources.size(); ++i) {
            const int c = sources[i].def->columnIndex(column);
            if (c < 0) continue;
            if (found) throw Error("Column '" + column + "' is ambiguous: it is in '" +
                                   sources[static_cast<std::size_t>(found->source)].reference +
                                   "' and in '" + sources[i].reference + "'.");
            found = ColumnRef{static_cast<int>(i), c};
        }
        return found;
    }

    ColumnRef resolve(const std::string& table, const std::string& column) const {
        if (!table.empty() && sourceByName(table) < 0)
            throw Error("Unknown table '" + table + "' in column '" + qualified(table, column) +
                        "'.");
        if (auto r = tryResolve(table, column)) return *r;
        throw Error("Unknown column '" + qualified(table, column) + "'.");
    }

    void need(const ColumnRef& r) {
        sources[static_cast<std::size_t>(r.source)].needed[static_cast<std::size_t>(r.column)] =
            true;
    }

    void needExpr(const ast::Expr* e) {
        if (!e) return;
        if (e->kind == ast::ExprKind::Column) need(resolve(e->table, e->column));
        needExpr(e->left.get());
        needExpr(e->right.get());
    }

    void pick() {
        int base = 0;
        for (auto& s : sources) {
            s.pick();
            s.base = base;
            base += static_cast<int>(s.picked.size());
        }
    }

    int slot(const ColumnRef& r) const {
        return sources[static_cast<std::size_t>(r.source)].slot(r.column);
    }

    std::unique_ptr<Bound> bind(const ast::Expr* e) const {
        if (!e) return nullptr;
        auto b = std::make_unique<Bound>();
        b->kind = e->kind;
        b->op = e->op;
        b->negated = e->negated;
        b->literal = e->literal;
        if (e->kind == ast::ExprKind::Column) b->slot = slot(resolve(e->table, e->column));
        if (e->kind == ast::ExprKind::Compare) checkComparable(*e->left, *e->right);
        b->left = bind(e->left.get());
        b->right = bind(e->right.get());
        return b;
    }

    // Jet refuses a comparison of unlike types when it compiles the statement, before any row
    // is read; so does this, for columns and literals whose types are known.
    void checkComparable(const ast::Expr& a, const ast::Expr& b) const {
        enum class Kind { Unknown, Text, Number, Date, Bytes, Guid };
        auto kindOf = [&](const ast::Expr& e) {
            if (e.kind == ast::ExprKind::Column) {
                switch (column(resolve(e.table, e.column)).type) {
                case jet::ColumnType::Text:
                case jet::ColumnType::Memo: return Kind::Text;
                case jet::ColumnType::DateTime: return Kind::Date;
                case jet::ColumnType::Binary:
                case jet::ColumnType::OLE: return Kind::Bytes;
                case jet::ColumnType::GUID: return Kind::Guid;
                default: return Kind::Number;
                }
            }
            if (e.kind != ast::ExprKind::Literal) return Kind::Number;  // a nested condition
            switch (e.literal.index()) {
            case 0: return Kind::Unknown;
            case 5: return Kind::Date;
            case 6: return Kind::Text;
            case 7: return Kind::Bytes;
            case 8: return Kind::Guid;
            default: return Kind::Number;
            }
        };
        const Kind x = kindOf(a), y = kindOf(b);
        if (x == Kind::Unknown || y == Kind::Unknown || x == y) return;
        const bool numeric = (x == Kind::Number || x == Kind::Date) && (y == Kind::Number || y == Kind::Date);
        if (numeric) return;
        // A text meets a date: a text literal must read as a date; a text column is read per row.
        if ((x == Kind::Text && y == Kind::Date) || (x == Kind::Date && y == Kind::Text)) {
            const ast::Expr& text = x == Kind::Text ? a : b;
            if (text.kind != ast::ExprKind::Literal ||
                parseDateLiteral(std::get<std::string>(text.literal)))
                return;
        }
        throw Error("Data type mismatch in criteria expression.");
    }

    const jet::Column& column(const ColumnRef& r) const {
        return sources[static_cast<std::size_t>(r.source)]
            .def->columns[static_cast<std::size_t>(r.column)];
    }
};

// ---------------------------------------------------------------- sorting

// One number per row that orders the rows as Jet orders the column: nulls first (last when
// descending), text without regard to case, numbers and dates by value. Text, binary and GUID
// columns get dense ranks 0..buckets-1 with nulls in the first or last bucket, so they can be
// sorted by counting.
struct SortKey {
    std::vector<double> key;
    std::size_t buckets = 0;  // > 0: key holds dense whole numbers below this
};

SortKey sortKey(const RowStore& store, std::size_t cell, bool descending) {
    SortKey out;
    const std::size_t n = store.size();
    std::size_t first = 0;
    while (first < n && store.isNull(first, cell)) ++first;
    const bool numeric = first < n && store.kind(first, cell) != 6 && store.number(first, cell).has_value();
    if (first == n || numeric) {
        const double inf = std::numeric_limits<double>::infinity();
        out.key.assign(n, descending ? inf : -inf);
        for (std::size_t i = first; i < n; ++i) {
            if (store.isNull(i, cell)) continue;
            const auto d = store.number(i, cell);
            if (!d) throw Error("Data type mismatch in ORDER BY.");
            out.key[i] = descending ? -*d : *d;
        }
        return out;
    }
    // Ranks through the distinct values.
    std::vector<std::uint32_t> idOf(n, 0);
    std::vector<std::uint32_t> byValue;  // distinct ids in ascending order
    if (store.kind(first, cell) == 6) {
        // Texts as stored first, so that each distinct spelling is case-folded once; the
        // views point into the store, which no longer changes.
        std::unordered_map<std::string_view, std::uint32_t> bySpelling;
        std::unordered_map<std::string, std::uint32_t> ids;
        std::vector<const std::string*> distinct;
        for (std::size_t i = first; i < n; ++i) {
            const std::size_t kind = store.kind(i, cell);
            if (kind == 0) continue;
            if (kind != 6) throw Error("Data type mismatch in ORDER BY.");
            const std::string_view s = store.text(i, cell);
            auto [sp, fresh] = bySpelling.try_emplace(s, 0);
            if (fresh) {
                auto [it, inserted] = ids.try_emplace(foldCase(s), 0);
                if (inserted) {
                    it->second = static_cast<std::uint32_t>(distinct.size());
                    distinct.push_back(&it->first);
                }
                sp->second = it->second;
            }
            idOf[i] = sp->second;
        }
        byValue.resize(distinct.size());
        std::iota(byValue.begin(), byValue.end(), 0u);
        std::sort(byValue.begin(), byValue.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return *distinct[a] < *distinct[b]; });
    } else {
        // Binary and GUID: few in practice; rank by comparing the values themselves.
        std::vector<std::size_t> idx;
        std::vector<Value> values(n);
        for (std::size_t i = first; i < n; ++i) {
            if (store.isNull(i, cell)) continue;
            idx.push_back(i);
            values[i] = store.value(i, cell);
        }
        std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) {
            return *compareValues(values[a], values[b]) < 0;
        });
        std::uint32_t id = 0;
        for (std::size_t k = 0; k < idx.size(); ++k) {
            if (k > 0 && *compareValues(values[idx[k - 1]], values[idx[k]]) != 0) ++id;
            idOf[idx[k]] = id;
        }
        const std::uint32_t count = idx.empty() ? 0 : id + 1;
        byValue.resize(count);
        std::iota(byValue.begin(), byValue.end(), 0u);
    }
    const std::size_t d = byValue.size();
    std::vector<double> rank(d);
    for (std::size_t r = 0; r < d; ++r)
        rank[byValue[r]] = descending ? static_cast<double>(d - 1 - r) : static_cast<double>(r + 1);
    const double nullKey = descending ? static_cast<double>(d) : 0.0;
    out.key.assign(n, nullKey);
    for (std::size_t i = first; i < n; ++i)
        if (!store.isNull(i, cell)) out.key[i] = rank[idOf[i]];
    out.buckets = d + 1;
    return out;
}

// Sorts `order` by the keys, first key first, keeping the present order among equal rows:
// one stable pass per key from the last to the first, by counting for ranked keys.
void sortByKeys(std::vector<std::uint32_t>& order, const std::vector<SortKey>& keys) {
    const std::size_t n = order.size();
    std::vector<std::uint32_t> next(n);
    for (std::size_t t = keys.size(); t-- > 0;) {
        const SortKey& k = keys[t];
        if (k.buckets > 0) {
            std::vector<std::size_t> start(k.buckets + 1, 0);
            for (std::uint32_t row : order) ++start[static_cast<std::size_t>(k.key[row]) + 1];
            for (std::size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
            for (std::uint32_t row : order) next[start[static_cast<std::size_t>(k.key[row])]++] = row;
        } else {
            std::vector<std::pair<double, std::uint32_t>> pairs(n);
            for (std::size_t i = 0; i < n; ++i)
                pairs[i] = {k.key[order[i]], static_cast<std::uint32_t>(i)};
            std::sort(pairs.begin(), pairs.end());
            for (std::size_t i = 0; i < n; ++i) next[i] = order[pairs[i].second];
        }
        order.swap(next);
    }
}

// ---------------------------------------------------------------- join hashing

enum class KeyClass { Text, Number, Bytes, Guid };

KeyClass keyClass(jet::ColumnType t) {
    switch (t) {
    case jet::ColumnType::Text:
    case jet::ColumnType::Memo: return KeyClass::Text;
    case jet::ColumnType::Binary:
    case jet::ColumnType::OLE: return KeyClass::Bytes;
    case jet::ColumnType::GUID: return KeyClass::Guid;
    default: return KeyClass::Number;
    }
}

void hashBytes(std::uint64_t& h, const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 1099511628211ull;
    }
}

// Hash consistent with compareValues()==0 for values of one key class; false for null.
bool hashValue(std::uint64_t& h, const Value& v) {
    if (jet::isNull(v)) return false;
    if (const auto* s = std::get_if<std::string>(&v)) {
        bool ascii = true;
        for (char c : *s) {
            unsigned char u = static_cast<unsigned char>(c);
            if (u >= 0x80) {
                ascii = false;
                break;
            }
        }
        if (ascii) {
            for (char c : *s) {
                unsigned char u = static_cast<unsigned char>(c);
                if (u >= 'A' && u <= 'Z') u = static_cast<unsigned char>(u + 32);
                h ^= u;
                h *= 1099511628211ull;
            }
        } else {
            const std::string f = foldCase(*s);
            hashBytes(h, f.data(), f.size());
        }
        h ^= 0xFF;  // end of text
        h *= 1099511628211ull;
        return true;
    }
    if (const auto* b = std::get_if<jet::Bytes>(&v)) {
        hashBytes(h, b->data(), b->size());
        return true;
    }
    if (const auto* g = std::get_if<jet::Guid>(&v)) {
        hashBytes(h, g->bytes.data(), g->bytes.size());
        return true;
    }
    if (auto d = numericValue(v)) {
        double x = *d == 0 ? 0.0 : *d;
        std::uint64_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        hashBytes(h, &bits, sizeof bits);
        return true;
    }
    return false;
}

// Rows of the joined table by the hash of their key: open addressing over the hashes, rows of
// one hash chained through an array, nothing allocated per row.
class HashChains {
public:
    static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

    explicit HashChains(std::size_t rows) : chain_(rows, kNone) {
        std::size_t capacity = 16;
        while (capacity < rows * 2) capacity *= 2;
        mask_ = capacity - 1;
        hashes_.assign(capacity, 0);
        heads_.assign(capacity, kNone);
    }

    void add(std::uint64_t h, std::uint32_t row) {
        const std::size_t i = slot(h);
        if (heads_[i] == kNone) {
            hashes_[i] = h;
        } else {
            chain_[row] = heads_[i];
        }
        heads_[i] = row;
    }

    std::uint32_t first(std::uint64_t h) const { return heads_[slot(h)]; }
    std::uint32_t next(std::uint32_t row) const { return chain_[row]; }

private:
    std::size_t slot(std::uint64_t h) const {
        std::uint64_t x = h;  // splitmix64 finaliser spreads the bits over the table
        x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
        x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
        x ^= x >> 31;
        std::size_t i = static_cast<std::size_t>(x) & mask_;
        while (heads_[i] != kNone && hashes_[i] != h) i = (i + 1) & mask_;
        return i;
    }

    std::size_t mask_ = 0;
    std::vector<std::uint64_t> hashes_;
    std::vector<std::uint32_t> heads_;
    std::vector<std::uint32_t> chain_;
};

struct KeyPair {
    int firstSlot;
    int secondSlot;  // slot within the joined table's cells
};

void collectEquiKeys(const ast::Expr* e, const Scope& scope, std::vector<KeyPair>& out) {
    if (!e) return;
    if (e->kind == ast::ExprKind::And) {
        collectEquiKeys(e->left.get(), scope, out);
        collectEquiKeys(e->right.get(), scope, out);
        return;
    }
    if (e->kind != ast::ExprKind::Compare || e->op != ast::CompareOp::Eq) return;
    if (e->left->kind != ast::ExprKind::Column || e->right->kind != ast::ExprKind::Column) return;
    ColumnRef a = scope.resolve(e->left->table, e->left->column);
    ColumnRef b = scope.resolve(e->right->table, e->right->column);
    if (a.source == b.source) return;
    if (a.source == 1) std::swap(a, b);
    if (keyClass(scope.column(a).type) != keyClass(scope.column(b).type)) return;
    const auto& second = scope.sources[1];
    out.push_back({scope.slot(a), second.slotOf[static_cast<std::size_t>(b.column)]});
}

// ---------------------------------------------------------------- SELECT

struct SelectOutput {
    std::vector<jet::Column> columns;
    RowStore cells;
    std::vector<std::uint32_t> order;  // empty: as stored
    std::vector<jet::RowId> rowIds;

    std::size_t size() const { return order.empty() ? cells.size() : order.size(); }
    std::vector<Value> row(std::size_t r) const { return cells.row(order.empty() ? r : order[r]); }
};

SelectOutput runSelect(const ast::Select& sel, Files& files, bool wantRowIds) {
    Scope scope;
    auto addSource = [&](const ast::TableRef& ref) {
        Source s;
        s.db = &files.get(ref.inPath, jet::OpenMode::ReadOnly);
        s.def = &findTable(*s.db, ref);
        s.reference = ref.alias.empty() ? ref.name : ref.alias;
        s.needed.assign(s.def->columns.size(), false);
        scope.sources.push_back(std::move(s));
    };
    addSource(sel.from);
    if (sel.join) addSource(sel.join->table);
    const bool joined = scope.sources.size() > 1;

    // Output columns.
    struct Out {
        ColumnRef ref;
        std::string name;
    };
    std::vector<Out> outs;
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
            if (s < 0) throw Error("Unknown table '" + item.table + "' in '" + item.table + ".*'.");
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
        }
    }

    // ORDER BY terms: source columns, or an output name given with AS.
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
            const bool inOutput = std::any_of(outs.begin(), outs.end(), [&](const Out& o) {
                return o.ref.source == r->source && o.ref.column == r->column;
            });
            if (!inOutput)
                throw Error("ORDER BY column '" + qualified(term.table, term.column) +
                            "' is not among the selected columns of SELECT DISTINCT.");
        }
        orderRefs.push_back(*r);
    }

    // Over one table the WHERE is judged on its own columns first; the others are decoded
    // only for the rows it keeps.
    const bool filterFirst = !joined && sel.where;
    Scope filterScope;
    std::unique_ptr<Bound> filter;
    if (filterFirst) {
        filterScope.sources.push_back(scope.sources[0]);
        filterScope.needExpr(sel.where.get());
        filterScope.pick();
        filter = filterScope.bind(sel.where.get());
    }
    for (const auto& o : outs) scope.need(o.ref);
    for (const auto& r : orderRefs) scope.need(r);
    if (!filterFirst) scope.needExpr(sel.where.get());
    if (sel.join) scope.needExpr(sel.join->on.get());
    scope.pick();
    const auto where = filterFirst ? nullptr : scope.bind(sel.where.get());
    const auto on = sel.join ? scope.bind(sel.join->on.get()) : nullptr;

    // Each stored row: the output cells, then ORDER BY cells that are not output.
    std::vector<int> storeSlots;
    for (const auto& o : outs) storeSlots.push_back(scope.slot(o.ref));
    std::vector<std::size_t> orderCell;
    for (const auto& r : orderRefs) {
        const int slot = scope.slot(r);
        auto it = std::find(storeSlots.begin(), storeSlots.end(), slot);
        if (it == storeSlots.end()) it = storeSlots.insert(storeSlots.end(), slot);
        orderCell.push_back(static_cast<std::size_t>(it - storeSlots.begin()));
    }

    SelectOutput out;
    out.cells = RowStore(storeSlots.size());
    // DISTINCT keeps only the first of equal rows as they come, so a million rows of fifty
    // instruments never pile up.
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> seen;
    auto alreadySeen = [&](const RowView& row) {
        std::uint64_t h = 14695981039346656037ull;
        for (int slot : storeSlots) {
            if (!hashValue(h, row[slot])) hashBytes(h, "\0null", 5);
        }
        auto& bucket = seen[h];
        for (std::uint32_t stored : bucket) {
            bool same = true;
            for (std::size_t i = 0; i < storeSlots.size() && same; ++i) {
                const Value a = out.cells.value(stored, i);
                const Value& b = row[storeSlots[i]];
                same = jet::isNull(a) || jet::isNull(b) ? jet::isNull(a) && jet::isNull(b)
                                                        : *compareValues(a, b) == 0;
            }
            if (same) return true;
        }
        bucket.push_back(static_cast<std::uint32_t>(out.cells.size()));
        return false;
    };
    auto emit = [&](const RowView& row) {
        if (sel.distinct && alreadySeen(row)) return;
        out.cells.appendRowFrom([&](std::size_t i) -> const Value& { return row[storeSlots[i]]; });
    };

    const Source& first = scope.sources[0];
    wantRowIds = wantRowIds && !joined && !sel.distinct;
    if (filterFirst) {
        filteredScan(
            *first.db, first.def->name, filterScope.sources[0].picked,
            [&](std::span<const Value> cells) { return matches(filter.get(), RowView{cells, {}}); },
            first.picked,
            [&](jet::RowId id, std::span<const Value> cells) {
                emit(RowView{cells, {}});
                if (wantRowIds) out.rowIds.push_back(id);
                return true;
            });
    } else if (!joined) {
        first.db->scan(
            first.def->name,
            [&](jet::RowId id, std::span<const Value> cells) {
                const RowView row{cells, {}};
                if (!matches(where.get(), row)) return true;
                emit(row);
                if (wantRowIds) out.rowIds.push_back(id);
                return true;
            },
            first.picked);
    } else {
        const Source& second = scope.sources[1];
        // The joined table's cells stay whole values, as the probes read them, in chunks of
        // rows so that a big table never needs one huge reallocation.
        constexpr std::size_t kChunkRows = 4096;
        struct {
            std::size_t width = 0, rows = 0;
            std::vector<std::vector<Value>> chunks;
            std::size_t size() const { return rows; }
            std::span<const Value> row(std::size_t r) const {
                return {chunks[r / kChunkRows].data() + (r % kChunkRows) * width, width};
            }
        } right{second.picked.size(), 0, {}};
        second.db->scan(
            second.def->name,
            [&](jet::RowId, std::span<const Value> cells) {
                if (right.rows % kChunkRows == 0)
                    right.chunks.emplace_back().reserve(kChunkRows * right.width);
                right.chunks.back().insert(right.chunks.back().end(), cells.begin(), cells.end());
                ++right.rows;
                return true;
            },
            second.picked);

        std::vector<KeyPair> keys;
        collectEquiKeys(sel.join->on.get(), scope, keys);
        HashChains index(keys.empty() ? 0 : right.size());
        if (!keys.empty()) {
            for (std::size_t r = 0; r < right.size(); ++r) {
                const auto cells = right.row(r);
                std::uint64_t h = 14695981039346656037ull;
                bool ok = true;
                for (const auto& k : keys) ok = ok && hashValue(h, cells[static_cast<std::size_t>(k.secondSlot)]);
                if (ok) index.add(h, static_cast<std::uint32_t>(r));  // a null key never equals anything
            }
        }
        const std::vector<Value> nullRow(second.picked.size());
        first.db->scan(
            first.def->name,
            [&](jet::RowId, std::span<const Value> cells) {
                bool matched = false;
                auto tryRow = [&](std::span<const Value> rcells) {
                    const RowView row{cells, rcells};
                    if (predicate(*on, row) != Tri::True) return;
                    matched = true;
                    if (matches(where.get(), row)) emit(row);
                };
                if (keys.empty()) {
                    for (std::size_t r = 0; r < right.size(); ++r) tryRow(right.row(r));
                } else {
                    std::uint64_t h = 14695981039346656037ull;
                    bool ok = true;
                    for (const auto& k : keys) ok = ok && hashValue(h, cells[static_cast<std::size_t>(k.firstSlot)]);
                    if (ok) {
                        for (std::uint32_t r = index.first(h); r != HashChains::kNone; r = index.next(r))
                            tryRow(right.row(r));
                    }
                }
                if (!matched && sel.join->left) {
                    const RowView row{cells, nullRow};
                    if (matches(where.get(), row)) emit(row);
                }
                return true;
            },
            first.picked);
    }

    const std::size_t n = out.cells.size();
    if (n > std::numeric_limits<std::uint32_t>::max())
        throw Error("The query returns too many rows.");
    auto keyOf = [&](std::size_t cell, bool descending) {
        return sortKey(out.cells, cell, descending);
    };
    if (sel.distinct) {
        // Jet finds distinct rows by sorting them; its result comes in that order.
        std::vector<SortKey> keys;
        for (std::size_t c = 0; c < outs.size(); ++c) keys.push_back(keyOf(c, false));
        std::vector<std::uint32_t> order(n);
        std::iota(order.begin(), order.end(), 0u);
        sortByKeys(order, keys);
        std::vector<std::uint32_t> kept;
        for (std::size_t i = 0; i < order.size(); ++i) {
            const bool same =
                i > 0 && std::all_of(keys.begin(), keys.end(), [&](const SortKey& k) {
                    return k.key[order[i]] == k.key[order[i - 1]];
                });
            if (!same) kept.push_back(order[i]);
        }
        out.order = std::move(kept);
    }
    if (!orderRefs.empty()) {
        std::vector<SortKey> keys;
        for (std::size_t t = 0; t < orderRefs.size(); ++t)
            keys.push_back(keyOf(orderCell[t], sel.orderBy[t].descending));
        if (out.order.empty()) {
            out.order.resize(n);
            std::iota(out.order.begin(), out.order.end(), 0u);
        }
        sortByKeys(out.order, keys);
    }

    for (const auto& o : outs) {
        jet::Column c = scope.column(o.ref);
        c.name = o.name;
        out.columns.push_back(std::move(c));
    }
    return out;
}

// Drops the ORDER BY-only cells that follow the output cells of each row.
RowStore outputCells(SelectOutput& out) {
    const std::size_t width = out.columns.size();
    out.cells.narrow(width);
    return std::move(out.cells);
}

// ---------------------------------------------------------------- writing

// Gives each appended row's autonumber a value unique in the table. Rows copied from another
// file usually carry numbers we already hold; such a number, and a missing one in a statement
// that supplies numbers, becomes the next number above every number the table has given or
// holds. The engine moves its own counter past explicit numbers, so later appends stay unique too.
void assignAutoNumbers(jet::Database& db, const jet::TableDef& def,
                       std::vector<std::vector<Value>>& rows) {
    for (std::size_t c = 0; c < def.columns.size(); ++c) {
        if (!def.columns[c].autoNumber) continue;
        const bool supplied = std::any_of(rows.begin(), rows.end(), [&](const std::vector<Value>& r) {
            return !jet::isNull(r[c]);
        });
        if (!supplied) continue;  // the engine numbers them all
        // The table's counter (repaired by the engine when a file stores it below the numbers
        // in use): numbers above it are free, so the table is read only when the statement
        // brings numbers at or below it.
        const std::int64_t last = std::max<std::int64_t>(0, db.lastAutoNumber(def.name));
        const bool mayClash = std::any_of(rows.begin(), rows.end(), [&](const std::vector<Value>& r) {
            const auto* n = std::get_if<std::int64_t>(&r[c]);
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
        std::vector<bool> renumber(rows.size(), false);
        std::int64_t highest = std::max(last, existing.empty() ? 0 : existing.back());
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const auto* n = std::get_if<std::int64_t>(&rows[r][c]);
            if (n && !std::binary_search(existing.begin(), existing.end(), *n) && kept.insert(*n).second) {
                highest = std::max(highest, *n);
            } else {
                renumber[r] = true;
            }
        }
        for (std::size_t r = 0; r < rows.size(); ++r) {
            if (!renumber[r]) continue;
            if (highest >= INT32_MAX) throw Error("No autonumber is left for table '" + def.name + "'.");
            rows[r][c] = ++highest;
        }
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

std::size_t selectInto(const ast::Select& sel, Files& files) {
    SelectOutput out = runSelect(sel, files, false);
    const ast::TableRef& into = *sel.into;
    jet::Database& target = files.get(into.inPath, jet::OpenMode::ReadWrite);
    if (target.hasTable(into.name)) throw Error("Table '" + into.name + "' already exists.");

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

std::size_t insert(const ast::Insert& ins, Files& files, jet::Database& db) {
    // A copy: the definition the database hands out lasts only until its next write.
    const jet::TableDef def = findTable(db, ins.table);
    std::vector<int> targets;  // target column per supplied value
    for (const auto& c : ins.columns) {
        const int pos = def.columnIndex(c.name);
        if (pos < 0) throw Error("Unknown column '" + c.name + "' in table '" + def.name + "'.");
        if (std::find(targets.begin(), targets.end(), pos) != targets.end())
            throw Error("Column '" + c.name + "' is named twice.");
        targets.push_back(pos);
    }

    if (ins.select) {
        SelectOutput out = runSelect(*ins.select, files, false);
        if (targets.empty()) {
            // Without a column list Jet appends by name.
            for (const auto& c : out.columns) {
                const int pos = def.columnIndex(c.name);
                if (pos < 0)
                    throw Error("Unknown column '" + c.name + "' in table '" + def.name + "'.");
                if (std::find(targets.begin(), targets.end(), pos) != targets.end())
                    throw Error("Column '" + c.name + "' is named twice.");
                targets.push_back(pos);
            }
        } else if (targets.size() != out.columns.size()) {
            throw Error("The INSERT names " + std::to_string(targets.size()) +
                        " columns but the SELECT yields " + std::to_string(out.columns.size()) + ".");
        }
        // Convert everything before the first write, so a bad value leaves no trace.
        std::vector<std::vector<Value>> rows;
        rows.reserve(out.size());
        for (std::size_t r = 0; r < out.size(); ++r) {
            const auto cells = out.row(r);
            std::vector<Value> row(def.columns.size());
            for (std::size_t i = 0; i < targets.size(); ++i) {
                const auto pos = static_cast<std::size_t>(targets[i]);
                row[pos] = coerceToColumn(cells[i], def.columns[pos]);
            }
            rows.push_back(std::move(row));
        }
        out = SelectOutput{};
        assignAutoNumbers(db, def, rows);
        jet::Database::Transaction tx(db);
        Inserter inserter(db, def.name);
        for (auto& row : rows) inserter.add(std::move(row));
        const std::size_t n = inserter.finish();
        tx.commit();
        return n;
    }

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
    assignAutoNumbers(db, def, rows);
    jet::Database::Transaction tx(db);
    Inserter inserter(db, def.name);
    for (auto& row : rows) inserter.add(std::move(row));
    const std::size_t n = inserter.finish();
    tx.commit();
    return n;
}

std::size_t deleteRows(const ast::Delete& del, jet::Database& db) {
    Scope scope;
    Source s;
    s.db = &db;
    s.def = &findTable(db, del.table);
    s.reference = del.table.name;
    s.needed.assign(s.def->columns.size(), false);
    scope.sources.push_back(std::move(s));
    scope.needExpr(del.where.get());
    scope.pick();
    const auto where = scope.bind(del.where.get());
    std::vector<jet::RowId> ids;
    db.scan(
        scope.sources[0].def->name,
        [&](jet::RowId id, std::span<const Value> cells) {
            if (matches(where.get(), RowView{cells, {}})) ids.push_back(id);
            return true;
        },
        scope.sources[0].picked);
    if (ids.empty()) return 0;
    jet::Database::Transaction tx(db);
    const std::size_t n = db.deleteRows(scope.sources[0].def->name, ids);
    tx.commit();
    return n;
}

Result run(const ast::Statement& statement, jet::Database& db) {
    Files files(db);
    Result result;
    if (const auto* sel = std::get_if<ast::Select>(&statement)) {
        if (sel->into) {
            result.rowsAffected = selectInto(*sel, files);
            return result;
        }
        SelectOutput out = runSelect(*sel, files, true);
        RowStore cells = outputCells(out);
        result.hasRows = true;
        result.rows = ResultSet(std::move(out.columns), std::move(cells), std::move(out.order),
                                std::move(out.rowIds));
        return result;
    }
    if (const auto* ins = std::get_if<ast::Insert>(&statement)) {
        result.rowsAffected = insert(*ins, files, db);
        return result;
    }
    if (const auto* del = std::get_if<ast::Delete>(&statement)) {
        result.rowsAffected = deleteRows(*del, db);
        return result;
    }
    if (const auto* drop = std::get_if<ast::DropTable>(&statement)) {
        findTable(db, drop->table);
        jet::Database::Transaction tx(db);
        db.dropTable(drop->table.name);
        tx.commit();
        return result;
    }
    if (const auto* create = std::get_if<ast::CreateTable>(&statement)) {
        if (db.hasTable(create->table.name))
            throw Error("Table '" + create->table.name + "' already exists.");
        const auto& def = create->def;
        for (std::size_t i = 0; i < def.columns.size(); ++i) {
            for (std::size_t j = 0; j < i; ++j) {
                if (compareTextNoCase(def.columns[i].name, def.columns[j].name) == 0)
                    throw Error("Column '" + def.columns[i].name + "' is defined twice.");
            }
        }
        for (const auto& ix : def.indexes) {
            for (const auto& c : ix.columns) {
                if (def.columnIndex(c.column) < 0)
                    throw Error("Unknown column '" + c.column + "' in index '" + ix.name + "'.");
            }
        }
        jet::Database::Transaction tx(db);
        db.createTable(def);
        tx.commit();
        return result;
    }
    const auto& add = std::get<ast::AddColumn>(statement);
    const std::string table = findTable(db, add.table).name;  // the definition goes with the write
    if (db.table(table).columnIndex(add.column.name) >= 0)
        throw Error("Column '" + add.column.name + "' already exists in table '" + table + "'.");
    jet::Database::Transaction tx(db);
    db.addColumn(table, add.column);
    tx.commit();
    return result;
}

}  // namespace

Result Connection::execute(std::string_view sql) {
    const ast::Statement statement = parse(sql);
    try {
        return run(statement, db_);
    } catch (const jet::Error& e) {
        throw Error(e.what());
    }
}

ResultSet Connection::query(std::string_view sql) {
    // Refused before it runs: a statement that writes must not write when asked for rows.
    const ast::Statement statement = parse(sql);
    const auto* sel = std::get_if<ast::Select>(&statement);
    if (!sel || sel->into) throw Error("The statement returns no rows; execute it instead.");
    try {
        return std::move(run(statement, db_).rows);
    } catch (const jet::Error& e) {
        throw Error(e.what());
    }
}

std::size_t Connection::executeNonQuery(std::string_view sql) {
    const ast::Statement statement = parse(sql);
    if (const auto* sel = std::get_if<ast::Select>(&statement); sel && !sel->into)
        throw Error("The statement returns rows; run it as a query.");
    try {
        return run(statement, db_).rowsAffected;
    } catch (const jet::Error& e) {
        throw Error(e.what());
    }
}

}  // namespace jetsql
