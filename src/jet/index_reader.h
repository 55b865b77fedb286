#pragma once
// Index B-trees read through the pager: one page (its layout is jet/index_page.h), or the
// leaf entries in key order.

#include <cstdint>
#include <functional>
#include <vector>

#include "jet/index_page.h"
#include "jet/pager.h"
#include "jet/value.h"

namespace jet {

IndexPage readIndexPage(const Pager& pager, std::uint32_t number);

// Visits all leaf entries from the root page in key order: down the first children to the
// leftmost leaf, then along the leaves' next pointers. Loops and overlong walks are Errors.
// A root that is still an empty data page (new, small tables) has no entries.
void forEachIndexEntry(const Pager& pager, std::uint32_t rootPage,
                       const std::function<bool(const IndexEntry&)>& visit);

// As forEachIndexEntry, from the first entry whose key is not below `from` (byte order), found
// down the tree: the cost of reaching it grows with the tree's depth, not its size.
void forEachIndexEntryFrom(const Pager& pager, std::uint32_t rootPage, const Bytes& from,
                           const std::function<bool(const IndexEntry&)>& visit);

}  // namespace jet
