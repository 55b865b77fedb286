#pragma once
// Index B-trees as the writer keeps them (jet/index_reader.h reads them): entries added and
// removed one at a time down the tree, or by rewriting the leaves a larger write touches.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "jet/index_page.h"
#include "jet/page_allocator.h"
#include "jet/page_session.h"
#include "jet/table_definition.h"
#include "jet/value.h"

namespace jet {

// Rows going in a delete, 8 bytes each (a node set took 48 per row of a million-row delete).
class RowSet {
public:
    void reserve(std::size_t rows) { keys_.reserve(rows); }
    void add(std::uint32_t page, std::uint16_t row) { keys_.push_back(key(page, row)); }
    void seal() {  // before contains()
        std::sort(keys_.begin(), keys_.end());
        keys_.erase(std::unique(keys_.begin(), keys_.end()), keys_.end());
    }
    bool contains(std::uint32_t page, std::uint16_t row) const {
        return std::binary_search(keys_.begin(), keys_.end(), key(page, row));
    }
    bool empty() const { return keys_.empty(); }
    std::size_t size() const { return keys_.size(); }

private:
    static std::uint64_t key(std::uint32_t page, std::uint16_t row) { return (std::uint64_t(page) << 16) | row; }
    std::vector<std::uint64_t> keys_;
};

class IndexWriter {
public:
    IndexWriter(PageSession& session, PageAllocator& pages) : session_(session), pages_(pages) {}

    // Every page of the index, the root first.
    std::vector<std::uint32_t> indexPages(const RealIndexDefinition& ri);

    // Changes an index in place: only the leaves that gain or lose entries are written (split
    // when they overflow, dropped when emptied); the node levels above are rebuilt, they are
    // few. `added` is sorted. Returns the number of distinct keys: the index's count moved by
    // the keys that came and went (bounded by the entries). `unique` refuses a second entry
    // with a key of values (keys of null flags only, `allNull` bytes long, may repeat).
    std::size_t updateIndex(std::uint32_t owner, RealIndexDefinition& ri, const RowSet& removed,
                            std::vector<LeafEntry> added, bool unique, std::size_t allNull, const std::string& what);

    // Down the tree: a write of a few rows changes an index by descending from the root to the leaf each entry
    // belongs to, so its cost grows with the tree's depth, not its size. A node entry is the
    // last leaf entry below its child (the tail child takes what lies beyond). Anything this
    // path does not expect (a one-page index, a leaf that would empty, a tree whose entries do
    // not bracket the key) makes it step back before changing a page, and the caller changes
    // the index through the whole leaf chain instead.
    // Adds one entry down the tree; false (nothing changed) when the caller must take the long way.
    // `newKey`: no entry held the key before.
    bool insertEntryDown(std::uint32_t owner, RealIndexDefinition& ri, const LeafEntry& e, bool unique,
                         std::size_t allNull, const std::string& what, bool& newKey);
    // Removes one entry down the tree; false (nothing changed) when the caller must take the
    // long way. Every node entry stays equal to the last leaf entry below its child, as strict
    // readers require: a leaf that loses or gains its last entry has its bound carried up.
    // `lastOfKey`: no other entry holds the key.
    bool removeEntryDown(std::uint32_t owner, RealIndexDefinition& ri, const LeafEntry& e, bool& lastOfKey);

    // The index's last entry, found down the right edge; nothing when the index is empty or
    // its pages are not index pages.
    std::optional<LeafEntry> lastEntry(const RealIndexDefinition& ri);

    // The length of a key of null flags only, a row with no value to index (ignored by
    // indexes that ignore nulls, repeatable in unique ones); none when a Yes/No column, which
    // is never null, is part of the key.
    static std::size_t allNullKeyLength(const TableDefinition& def, const RealIndexDefinition& ri);

    // The key of a row's entry, from its values by column number.
    static std::vector<std::uint8_t> entryKey(const TableDefinition& def, const RealIndexDefinition& ri,
                                              const std::vector<const Value*>& byNumber);

private:
    // The bulk change of updateIndex: the leaf chain read (leaves that lose entries taken
    // apart), the new entries merged into their leaves, then the changed leaves written and the
    // node levels built afresh.
    class LeafChain;
    LeafChain readLeafChain(const RealIndexDefinition& ri, const RowSet& removed);
    void rebuildTree(std::uint32_t owner, RealIndexDefinition& ri, LeafChain& chain);

    struct NodeStep {
        std::uint32_t page = 0;
        std::vector<std::vector<std::uint8_t>> entries;  // whole entries, child page last
        std::uint32_t tail = 0;
        std::size_t slot = 0;  // the child taken: an entry, or entries.size() for the tail
    };
    std::optional<std::vector<NodeStep>> descend(const RealIndexDefinition& ri, const LeafEntry& target,
                                                 std::uint32_t& leaf);
    std::vector<LeafEntry> leafEntries(std::uint32_t page);
    std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>>
    writeSplit(RealIndexDefinition& ri, std::uint32_t owner, std::uint32_t page, bool leaf,
               std::vector<std::vector<std::vector<std::uint8_t>>> pieces, std::vector<std::uint32_t> tails,
               std::vector<std::vector<std::uint8_t>> lasts);
    void growPath(RealIndexDefinition& ri, std::uint32_t owner, std::vector<NodeStep>& path,
                  std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> added);
    // Makes `last`, now the last entry of its leaf, the bound that the node entries above name
    // for that leaf.
    void carryLastEntryUp(std::uint32_t owner, RealIndexDefinition& ri, const LeafEntry& last);

    PageSession& session_;
    PageAllocator& pages_;
};

}  // namespace jet
