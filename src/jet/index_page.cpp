/*
 * Translates between the packed bytes of an index page and separate entries, in both directions.
 * For reading, the IndexPageLayout constructor validates the page and records entry ends in ends_;
 * the accessors slice by those offsets without checking again, so an index given to them must be
 * below size(). For writing, callers build whole entries with leafEntryBytes and nodeEntryBytes,
 * and writeIndexPage strips the shared prefix and sets the bitmap that the constructor later
 * scans.
 */
#include "jet/index_page.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "jet/bytes.h"
#include "jet/format.h"

namespace jet {
namespace {

constexpr std::size_t kMaskBytes = format::kIndexEntriesStart - format::kIndexEntryMask;

}  // namespace

IndexPageLayout::IndexPageLayout(std::span<const std::uint8_t> page, std::uint32_t number)
    : page_(page), number_(number) {
    if (page.size() != format::kPageSize) throwDamagedPage(number, "page " + std::to_string(number) + " is not a whole page");
    const std::uint8_t type = page[0];
    if (type != format::kIndexNodePage && type != format::kIndexLeafPage)
        throwDamagedPage(number, "page " + std::to_string(number) + " should be an index page but has type " + std::to_string(type));
    leaf_ = type == format::kIndexLeafPage;
    prefixLength_ = load16(page.data() + format::kIndexPrefixLength);
    const std::size_t freeSpace = load16(page.data() + format::kIndexFreeSpace);
    // Keeps dataEnd from falling before the first entry byte. A page with all 3616 bytes free
    // gives dataEnd equal to that start, so the scan never runs and the page is empty.
    if (freeSpace > format::kPageSize - format::kIndexEntriesStart)
        throwDamagedPage(number, "index page " + std::to_string(number) + " claims more free space than it has");
    const std::size_t dataEnd = format::kPageSize - freeSpace;

    // Each set bit marks where an entry ends, counted from the first entry byte; the entries
    // fill the page up to its free space, and bits beyond the last of them mean nothing.
    std::size_t start = format::kIndexEntriesStart;
    for (std::size_t byte = 0; byte < kMaskBytes && start < dataEnd; ++byte) {
        const std::uint8_t bits = page[format::kIndexEntryMask + byte];
        if (!bits) continue;
        for (std::size_t k = 0; k < 8 && start < dataEnd; ++k) {
            if (!((bits >> k) & 1)) continue;
            const std::size_t end = format::kIndexEntriesStart + byte * 8 + k;
            if (end <= start) continue;  // the first bit ends nothing
            if (end > dataEnd)
                throwDamagedPage(number, "an entry of index page " + std::to_string(number) + " runs past its data");
            // The first entry is stored in full and later ones without the prefix, so ends_ being
            // empty decides the sum: 3 stored bytes under a prefix of 6 make a whole entry of 9.
            const std::size_t whole = end - start + (ends_.empty() ? 0 : prefixLength_);
            // whole() copies the prefix out of the first entry, so it has to lie inside that
            // entry.
            if (ends_.empty() && prefixLength_ > end - start)
                throwDamagedPage(number, "index page " + std::to_string(number) + " has a prefix longer than its first entry");
            // Lets entry() and leafEntry() cut the pointers off the end without running below
            // zero.
            if (whole < pointerSize())
                throwDamagedPage(number, "an entry of index page " + std::to_string(number) + " is cut short");
            ends_.push_back(std::uint16_t(end));
            start = end;
        }
    }
}

std::uint32_t IndexPageLayout::owner() const { return load32(page_.data() + format::kIndexOwner); }
std::uint32_t IndexPageLayout::prev() const { return load32(page_.data() + format::kIndexPrevPage); }
std::uint32_t IndexPageLayout::next() const { return load32(page_.data() + format::kIndexNextPage); }
std::uint32_t IndexPageLayout::tail() const { return load32(page_.data() + format::kIndexTailPage); }

std::size_t IndexPageLayout::start(std::size_t i) const {
    return i == 0 ? format::kIndexEntriesStart : ends_[i - 1];
}

Bytes IndexPageLayout::whole(std::size_t i) const {
    const std::size_t shared = i == 0 ? 0 : prefixLength_;
    const auto first = page_.begin() + std::ptrdiff_t(format::kIndexEntriesStart);
    Bytes out;
    out.reserve(shared + ends_[i] - start(i));
    out.assign(first, first + std::ptrdiff_t(shared));
    out.insert(out.end(), page_.begin() + std::ptrdiff_t(start(i)), page_.begin() + std::ptrdiff_t(ends_[i]));
    return out;
}

IndexEntry IndexPageLayout::entry(std::size_t i) const {
    IndexEntry e;
    e.key = whole(i);
    // The key still carries its pointers here, so they are read before the erase below drops them.
    // A 15-byte node entry has its row pointer at offset 7 and its child at 11, and leaves a
    // 7-byte key.
    const std::uint8_t* pointers = e.key.data() + e.key.size() - pointerSize();
    e.row = RowId{load24be(pointers), pointers[3]};
    if (!leaf_) e.child = load32be(pointers + 4);
    e.key.erase(e.key.end() - std::ptrdiff_t(pointerSize()), e.key.end());
    return e;
}

LeafEntry IndexPageLayout::leafEntry(std::size_t i) const {
    Bytes w = whole(i);
    if (!leaf_) w.erase(w.end() - 4, w.end());
    return leafEntryOf(std::move(w));
}

RowId IndexPageLayout::row(std::size_t i) const {
    // The pointers are the entry's last bytes, unless the page's prefix reaches into them.
    if (ends_[i] - start(i) >= pointerSize()) {
        const std::uint8_t* pointers = page_.data() + ends_[i] - pointerSize();
        return RowId{load24be(pointers), pointers[3]};
    }
    // On a node page the prefix may cover part of the row pointer: with 5 bytes stored, 3 of the 8
    // pointer bytes are found only in the first entry, so the entry is rebuilt.
    return entry(i).row;
}

std::uint32_t IndexPageLayout::child(std::size_t i) const {
    if (ends_[i] - start(i) >= 4) return load32be(page_.data() + ends_[i] - 4);
    return entry(i).child;
}

// Copies everything out, so the result stays usable after the page bytes are gone.
IndexPage IndexPageLayout::decode() const {
    IndexPage page;
    page.number = number_;
    page.leaf = leaf_;
    page.owner = owner();
    page.prev = prev();
    page.next = next();
    page.tail = tail();
    page.prefixLength = prefixLength_;
    page.entries.reserve(ends_.size());
    for (std::size_t i = 0; i < ends_.size(); ++i) page.entries.push_back(entry(i));
    return page;
}

IndexPage decodeIndexPage(std::span<const std::uint8_t> page, std::uint32_t number) {
    return IndexPageLayout(page, number).decode();
}

void writeIndexPage(std::span<std::uint8_t> p, bool leaf, std::uint32_t owner, std::uint32_t prev,
                    std::uint32_t next, std::uint32_t tail, const std::vector<Bytes>& entries) {
    // The bitmap is built with OR, so stale bits would mark ends that do not exist.
    std::fill(p.begin(), p.end(), 0);
    p[0] = leaf ? format::kIndexLeafPage : format::kIndexNodePage;
    p[1] = 0x01;
    store32(p.data() + format::kIndexOwner, owner);
    setIndexPageLinks(p, prev, next);
    store32(p.data() + format::kIndexTailPage, tail);
    // Entries must come in key order: bytes shared by the first and last keys are then shared by
    // those between. The count test also keeps front() and back() off an empty list.
    const std::size_t prefix = entries.size() > 1 ? indexPagePrefix(entries.front(), entries.back()) : 0;
    store16(p.data() + format::kIndexPrefixLength, std::uint16_t(prefix));
    std::size_t pos = format::kIndexEntriesStart;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        const std::size_t skip = i == 0 ? 0 : prefix;
        std::memcpy(p.data() + pos, e.data() + skip, e.size() - skip);
        pos += e.size() - skip;
        // With entries of 13 and 12 bytes and a prefix of 5, the first sets bit 13 (byte 1, value
        // 0x20); the second stores 7 bytes and sets bit 20 (byte 2, value 0x10).
        const std::size_t bit = pos - format::kIndexEntriesStart;
        p[format::kIndexEntryMask + bit / 8] |= std::uint8_t(1u << (bit % 8));
    }
    store16(p.data() + format::kIndexFreeSpace, std::uint16_t(format::kPageSize - pos));
}

// packPages sizes its groups with this same function, so what it counts as fitting matches what
// writeIndexPage stores.
std::size_t indexPagePrefix(const Bytes& first, const Bytes& last) {
    // The last four bytes (a leaf's row pointer, a node's child page) are stored whole.
    const std::size_t shorter = std::min(first.size(), last.size());
    // Entries of 13 and 12 bytes compare at most 8; the test for 4 keeps the unsigned subtraction
    // from wrapping.
    const std::size_t n = shorter < 4 ? 0 : shorter - 4;
    std::size_t i = 0;
    while (i < n && first[i] == last[i]) ++i;
    return i;
}

void setIndexPageLinks(std::span<std::uint8_t> p, std::uint32_t prev, std::uint32_t next) {
    store32(p.data() + format::kIndexPrevPage, prev);
    store32(p.data() + format::kIndexNextPage, next);
}

Bytes leafEntryBytes(const LeafEntry& e) {
    Bytes b;
    b.reserve(e.size());
    b = e.key;
    // Only the low 24 bits are stored: page 0x012345 becomes 01 23 45.
    b.push_back(std::uint8_t(e.page >> 16));
    b.push_back(std::uint8_t(e.page >> 8));
    b.push_back(std::uint8_t(e.page));
    b.push_back(e.row);
    return b;
}

Bytes nodeEntryBytes(Bytes leafBytes, std::uint32_t child) {
    for (int k = 3; k >= 0; --k) leafBytes.push_back(std::uint8_t(child >> (8 * k)));
    return leafBytes;
}

LeafEntry leafEntryOf(Bytes e) {
    // Exactly four bytes is allowed and yields an empty key.
    if (e.size() < 4) throwDamaged("an index entry is too short");
    LeafEntry ie;
    ie.page = load24be(e.data() + e.size() - 4);
    ie.row = e[e.size() - 1];
    e.erase(e.end() - 4, e.end());  // (a shrinking resize here trips a false GCC 12 overflow warning)
    ie.key = std::move(e);
    return ie;
}

LeafEntry nodeEntryBound(const Bytes& whole) {
    // Eight bytes are the row pointer and the child; cutting off the last four leaves a leaf
    // entry, which descend compares with its target.
    if (whole.size() < 8) throwDamaged("an index entry is too short");
    return leafEntryOf(Bytes(whole.begin(), whole.end() - 4));
}

std::uint32_t nodeEntryChild(const Bytes& whole) {
    if (whole.size() < 8) throwDamaged("an index entry is too short");
    return load32be(whole.data() + whole.size() - 4);
}

}  // namespace jet
