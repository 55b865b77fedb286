#pragma once
// The order of ORDER BY and DISTINCT over fetched rows, as Jet orders a column.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "jetsql/result_set.h"

namespace jetsql {

// One number per row that orders the rows as Jet orders the column: nulls first (last when
// descending), text without regard to case, numbers and dates by value. Text, binary and GUID
// columns, and numbers that doubles would not order exactly, get dense ranks 0..buckets-1 with
// nulls in the first or last bucket, so they can be sorted by counting; whole numbers of 32
// bits get four-byte keys, other numbers doubles.
struct SortKey {
    std::vector<double> key;          // numbers and dates, unless `whole` or `buckets`
    std::vector<std::uint32_t> rank;  // dense ranks below `buckets`, or the keys of whole numbers
    std::size_t buckets = 0;
    bool whole = false;               // whole numbers of 32 bits, as keys in order in `rank`
};

// The key of one cell of every stored row; Error when the column mixes unlike values.
SortKey sortKey(const RowStore& store, std::size_t cell, bool descending);

// Sorts `order` by the keys, first key first, keeping the present order among equal rows.
void sortByKeys(std::vector<std::uint32_t>& order, const std::vector<SortKey>& keys);

}  // namespace jetsql
