#pragma once
// Index B-trees. Node pages (0x03) and leaf pages (0x04) share a header; a bitmap marks where
// each entry ends, and entries after the first omit a prefix they share with the first one.
// A leaf entry is the key bytes followed by the row pointer (3-byte page, big-endian, then the
// row); a node entry adds the child page (4 bytes, big-endian).

#include <cstdint>
#include <functional>
#include <vector>

#include "jet/pager.h"
#include "jet/value.h"

namespace jet {

struct IndexEntry {
    Bytes key;                   // the encoded key, prefix restored
    RowId row;                   // the data row this entry stands for
    std::uint32_t child = 0;     // node pages only: the page below
};

struct IndexPage {
    std::uint32_t number = 0;
    bool leaf = false;
    std::uint32_t owner = 0;     // the table's definition page
    std::uint32_t prev = 0;
    std::uint32_t next = 0;
    std::uint32_t tail = 0;
    std::uint16_t prefixLength = 0;
    std::vector<IndexEntry> entries;
};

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
