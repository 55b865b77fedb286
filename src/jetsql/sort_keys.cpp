#include "jetsql/sort_keys.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>
#include <limits>
#include <numeric>
#include <string>
#include <string_view>
#include <unordered_map>

#include "jetsql/error.h"
#include "jetsql/values.h"

namespace jetsql {

using jet::Value;

namespace {

// Dense ranks of a column's values from its first non-null row on.
SortKey rankedKey(const RowStore& store, std::size_t cell, std::size_t first, bool descending) {
    SortKey out;
    const std::size_t n = store.size();
    // Ranks through the distinct values.
    std::vector<std::uint32_t> idOf(n, 0);
    std::vector<std::uint32_t> byValue;  // distinct ids in ascending order
    if (store.kind(first, cell) == 6) {
        // Texts as stored first, so that each distinct spelling is case-folded once; the
        // views point into the store, which no longer changes.
        std::unordered_map<std::string_view, std::uint32_t> bySpelling;
        std::unordered_map<std::string, std::uint32_t> ids;
        std::vector<const std::string*> distinct;
        // Repeats the store shares have one address: a small table by address spares most
        // lookups by spelling.
        struct ByAddress {
            const char* data = nullptr;
            std::size_t size = 0;
            std::uint32_t id = 0;
            bool used = false;
        };
        std::vector<ByAddress> byAddress(1024);
        for (std::size_t i = first; i < n; ++i) {
            const std::size_t kind = store.kind(i, cell);
            if (kind == 0) continue;
            if (kind != 6) throw Error(ErrorKind::TypeMismatch, "Data type mismatch in ORDER BY.");
            const std::string_view s = store.text(i, cell);
            ByAddress& known =
                byAddress[((reinterpret_cast<std::uintptr_t>(s.data()) >> 2) ^ s.size()) % byAddress.size()];
            if (known.used && known.data == s.data() && known.size == s.size()) {
                idOf[i] = known.id;
                continue;
            }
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
            known = {s.data(), s.size(), sp->second, true};
        }
        byValue.resize(distinct.size());
        std::iota(byValue.begin(), byValue.end(), 0u);
        std::sort(byValue.begin(), byValue.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return *distinct[a] < *distinct[b]; });
    } else {
        // Binary, GUID and numbers doubles cannot tell apart: few in practice; rank by
        // comparing the values themselves.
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
    // The ids become ranks in place: the key needs no second array of a million.
    const std::size_t d = byValue.size();
    std::vector<std::uint32_t> rankOf(d);
    for (std::size_t r = 0; r < d; ++r)
        rankOf[byValue[r]] = static_cast<std::uint32_t>(descending ? d - 1 - r : r + 1);
    const auto nullRank = static_cast<std::uint32_t>(descending ? d : 0);
    for (std::size_t i = 0; i < n; ++i) idOf[i] = i >= first && !store.isNull(i, cell) ? rankOf[idOf[i]] : nullRank;
    out.rank = std::move(idOf);
    out.buckets = d + 1;
    return out;
}

}  // namespace

SortKey sortKey(const RowStore& store, std::size_t cell, bool descending) {
    SortKey out;
    const std::size_t n = store.size();
    std::size_t first = 0;
    while (first < n && store.isNull(first, cell)) ++first;
    const bool numeric = first < n && store.kind(first, cell) != 6 && store.number(first, cell).has_value();
    if (first == n || numeric) {
        // Whole numbers of 32 bits (counters, serial numbers) become four-byte keys in order,
        // nulls first (last when descending); any other number sends the column to doubles.
        std::vector<std::uint32_t> whole(n, descending ? 0xFFFFFFFFu : 0u);
        bool fits = true;
        for (std::size_t i = first; i < n && fits; ++i) {
            if (store.isNull(i, cell)) continue;
            const auto d = store.number(i, cell);
            if (!d) throw Error(ErrorKind::TypeMismatch, "Data type mismatch in ORDER BY.");
            fits = *d > std::numeric_limits<std::int32_t>::min() && *d <= std::numeric_limits<std::int32_t>::max() &&
                   *d == std::trunc(*d);
            if (fits) {
                const std::uint32_t u = static_cast<std::uint32_t>(static_cast<std::int32_t>(*d)) ^ 0x80000000u;  // 1 and up
                whole[i] = descending ? ~u : u;
            }
        }
        if (fits) {
            out.rank = std::move(whole);
            out.whole = true;
            return out;
        }
        const double inf = std::numeric_limits<double>::infinity();
        out.key.assign(n, descending ? inf : -inf);
        for (std::size_t i = first; i < n; ++i) {
            if (store.isNull(i, cell)) continue;
            const auto d = store.number(i, cell);
            if (!d) throw Error(ErrorKind::TypeMismatch, "Data type mismatch in ORDER BY.");
            // Doubles hold neither every Decimal nor the Currency values past 2^53
            // ten-thousandths: such a column is ranked by exact comparison instead.
            const std::size_t kind = store.kind(i, cell);
            if (kind == 9 || (kind == 4 && std::abs(*d) >= 9.0e11)) return rankedKey(store, cell, first, descending);
            out.key[i] = descending ? -*d : *d;
        }
        return out;
    }
    return rankedKey(store, cell, first, descending);
}

namespace {

// A number whose unsigned order is the order of the double (zeros of either sign alike).
std::uint64_t orderedBits(double d) {
    if (d == 0) d = 0.0;
    const auto b = std::bit_cast<std::uint64_t>(d);
    return (b >> 63) != 0 ? ~b : b | (std::uint64_t{1} << 63);
}

// Sorts the rows of `order` by the key `bitsOf(row)` of `Bytes` bytes, stably: least
// significant byte first, by counting, leaving out the bytes every key has alike (most of them,
// for whole numbers and dates). The passes move row numbers between `order` and `spare` and
// look each key up again: a million rows then need no copy of their keys beside the rows.
template <unsigned Bytes, class BitsOf>
void radixSort(std::vector<std::uint32_t>& order, std::vector<std::uint32_t>& spare, BitsOf bitsOf) {
    const std::size_t n = order.size();
    std::array<std::array<std::size_t, 256>, Bytes> counts{};
    for (std::uint32_t row : order) {
        const std::uint64_t bits = bitsOf(row);
        for (unsigned byte = 0; byte < Bytes; ++byte) ++counts[byte][(bits >> (8 * byte)) & 0xFF];
    }
    spare.resize(n);
    for (unsigned byte = 0; byte < Bytes; ++byte) {
        auto& count = counts[byte];
        if (std::find(count.begin(), count.end(), n) != count.end()) continue;  // one value
        std::size_t start = 0;
        for (auto& c : count) start += std::exchange(c, start);
        for (std::uint32_t row : order) spare[count[(bitsOf(row) >> (8 * byte)) & 0xFF]++] = row;
        order.swap(spare);
    }
}

}  // namespace

// One stable pass per key from the last to the first, by counting for ranked keys and by
// bytes for numbers.
void sortByKeys(std::vector<std::uint32_t>& order, const std::vector<SortKey>& keys) {
    const std::size_t n = order.size();
    std::vector<std::uint32_t> next(n);
    for (std::size_t t = keys.size(); t-- > 0;) {
        const SortKey& k = keys[t];
        if (k.buckets > 0) {
            std::vector<std::size_t> start(k.buckets + 1, 0);
            for (std::uint32_t row : order) ++start[std::size_t{k.rank[row]} + 1];
            for (std::size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
            for (std::uint32_t row : order) next[start[k.rank[row]]++] = row;
        } else if (k.whole) {
            radixSort<4>(order, next, [&](std::uint32_t row) { return std::uint64_t{k.rank[row]}; });
            continue;
        } else {
            radixSort<8>(order, next, [&](std::uint32_t row) { return orderedBits(k.key[row]); });
            continue;
        }
        order.swap(next);
    }
}

}  // namespace jetsql
