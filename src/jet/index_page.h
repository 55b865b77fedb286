#pragma once
// One index page, taken apart and put together in one place. Node pages (0x03) and leaf pages
// (0x04) share a header; a bitmap marks where each entry ends, and entries after the first omit
// a prefix they share with the first one. A leaf entry is the key bytes followed by the row
// pointer (3-byte page, big-endian, then the row); a node entry adds the child page (4 bytes,
// big-endian). Whoever reads an index page reads it through IndexPageLayout, so a page that does
// not hold together is refused with the same words wherever it is met.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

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

// A leaf entry as the writer handles it: the key, then the row it stands for.
struct LeafEntry {
    std::vector<std::uint8_t> key;
    std::uint32_t page = 0;
    std::uint8_t row = 0;
    std::size_t size() const { return key.size() + 4; }
    friend bool operator<(const LeafEntry& a, const LeafEntry& b) {
        if (a.key != b.key) return a.key < b.key;
        if (a.page != b.page) return a.page < b.page;
        return a.row < b.row;
    }
};

// The header of an index page and where each of its entries ends. The constructor checks the
// page once: its type, the free space it claims, every entry inside the used part and at least
// as long as its pointers, and the shared prefix within the first entry; a page that fails is
// an Error (ErrorKind::Damaged) naming the page. Entries are taken apart one at a time, so a walk
// that wants only row pointers or one end of a page decodes nothing more. The layout looks at
// the page's bytes, which must outlive it.
class IndexPageLayout {
public:
    IndexPageLayout(std::span<const std::uint8_t> page, std::uint32_t number);

    std::uint32_t number() const { return number_; }
    bool leaf() const { return leaf_; }
    std::uint32_t owner() const;
    std::uint32_t prev() const;
    std::uint32_t next() const;
    std::uint32_t tail() const;
    std::uint16_t prefixLength() const { return prefixLength_; }
    std::size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }

    // Entry `i` whole: the prefix put back, then its row pointer (and on a node page the child).
    Bytes whole(std::size_t i) const;
    IndexEntry entry(std::size_t i) const;
    LeafEntry leafEntry(std::size_t i) const;
    // The row an entry stands for, without copying its key.
    RowId row(std::size_t i) const;
    std::uint32_t child(std::size_t i) const;  // node pages only

    IndexPage decode() const;

private:
    std::size_t start(std::size_t i) const;
    std::size_t pointerSize() const { return leaf_ ? 4 : 8; }

    std::span<const std::uint8_t> page_;
    std::uint32_t number_;
    bool leaf_;
    std::uint16_t prefixLength_;
    std::vector<std::uint16_t> ends_;  // page offsets
};

// Every entry of the page, prefix restored.
IndexPage decodeIndexPage(std::span<const std::uint8_t> page, std::uint32_t number);

// Lays out one index page from whole entries (each ending with its pointers): the prefix the
// first and last entries share (never reaching into the pointers), the entry bitmap, the free
// space. The page is cleared first.
void writeIndexPage(std::span<std::uint8_t> page, bool leaf, std::uint32_t owner, std::uint32_t prev,
                    std::uint32_t next, std::uint32_t tail, const std::vector<Bytes>& entries);
// The prefix a page of entries from `first` to `last` stores once: what the two share, short of
// the last four bytes of either.
std::size_t indexPagePrefix(const Bytes& first, const Bytes& last);
// Changes only the sibling links of an index page.
void setIndexPageLinks(std::span<std::uint8_t> page, std::uint32_t prev, std::uint32_t next);

// Entries as whole bytes: a leaf entry, a node entry (a leaf entry's bytes and the child page),
// and back.
Bytes leafEntryBytes(const LeafEntry& e);
Bytes nodeEntryBytes(Bytes leafBytes, std::uint32_t child);
LeafEntry leafEntryOf(Bytes whole);
// The bound a node entry holds: the last leaf entry below its child.
LeafEntry nodeEntryBound(const Bytes& whole);
std::uint32_t nodeEntryChild(const Bytes& whole);

}  // namespace jet
