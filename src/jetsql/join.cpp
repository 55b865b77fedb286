#include "jetsql/join.h"

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "jetsql/value_hash.h"

namespace jetsql {

using jet::Value;

namespace {

// Columns whose values can be equal to each other: only such an equality is hashed.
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

// The joined table's cells stay whole values, as the probes read them, in chunks of rows so
// that a big table never needs one huge reallocation.
class JoinedRows {
public:
    explicit JoinedRows(std::size_t width) : width_(width) {}

    void append(std::span<const Value> cells) {
        if (rows_ % kChunkRows == 0) chunks_.emplace_back().reserve(kChunkRows * width_);
        chunks_.back().insert(chunks_.back().end(), cells.begin(), cells.end());
        ++rows_;
    }
    std::size_t size() const { return rows_; }
    std::span<const Value> row(std::size_t r) const {
        return {chunks_[r / kChunkRows].data() + (r % kChunkRows) * width_, width_};
    }

private:
    static constexpr std::size_t kChunkRows = 4096;
    std::size_t width_ = 0, rows_ = 0;
    std::vector<std::vector<Value>> chunks_;
};

// The key hash of a row's cells at the given slots; false when a key cell is null, which
// never equals anything.
template <class Slot>
bool keyHash(std::span<const Value> cells, const std::vector<KeyPair>& keys, Slot slotOf,
             std::uint64_t& h) {
    h = kHashSeed;
    for (const auto& k : keys) {
        if (!hashValue(h, cells[static_cast<std::size_t>(slotOf(k))])) return false;
    }
    return true;
}

}  // namespace

void scanJoined(const Scope& scope, const ast::Join& join, const Bound& on,
                const std::function<void(const RowView&)>& visit) {
    const Source& first = scope.sources[0];
    const Source& second = scope.sources[1];
    JoinedRows right(second.picked.size());
    second.db->scan(
        second.def->name,
        [&](jet::RowId, std::span<const Value> cells) {
            right.append(cells);
            return true;
        },
        second.picked);

    std::vector<KeyPair> keys;
    collectEquiKeys(join.on.get(), scope, keys);
    const auto firstSlot = [](const KeyPair& k) { return k.firstSlot; };
    const auto secondSlot = [](const KeyPair& k) { return k.secondSlot; };
    HashChains index(keys.empty() ? 0 : right.size());
    if (!keys.empty()) {
        std::uint64_t h = 0;
        for (std::size_t r = 0; r < right.size(); ++r) {
            if (keyHash(right.row(r), keys, secondSlot, h)) index.add(h, static_cast<std::uint32_t>(r));
        }
    }

    const std::vector<Value> nullRow(second.picked.size());
    first.db->scan(
        first.def->name,
        [&](jet::RowId, std::span<const Value> cells) {
            bool matched = false;
            auto tryRow = [&](std::span<const Value> rcells) {
                const RowView row{cells, rcells};
                if (predicate(on, row) != Tri::True) return;
                matched = true;
                visit(row);
            };
            if (keys.empty()) {
                for (std::size_t r = 0; r < right.size(); ++r) tryRow(right.row(r));
            } else if (std::uint64_t h = 0; keyHash(cells, keys, firstSlot, h)) {
                for (std::uint32_t r = index.first(h); r != HashChains::kNone; r = index.next(r))
                    tryRow(right.row(r));
            }
            if (!matched && join.left) visit(RowView{cells, nullRow});
            return true;
        },
        first.picked);
}

}  // namespace jetsql
