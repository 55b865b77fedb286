#include "jet/index_reader.h"

#include <string>
#include <algorithm>
#include <unordered_set>

#include "jet/bytes.h"
#include "jet/format.h"

namespace jet {

IndexPage readIndexPage(const Pager& pager, std::uint32_t number) {
    const PageRef ref = pager.page(number);
    const PageBuffer& p = *ref;
    if (p[0] != format::kIndexNodePage && p[0] != format::kIndexLeafPage)
        throwDamaged("page " + std::to_string(number) + " should be an index page but has type " + std::to_string(p[0]));
    IndexPage page;
    page.number = number;
    page.leaf = p[0] == format::kIndexLeafPage;
    page.owner = load32(p.data() + format::kIndexOwner);
    page.prev = load32(p.data() + format::kIndexPrevPage);
    page.next = load32(p.data() + format::kIndexNextPage);
    page.tail = load32(p.data() + format::kIndexTailPage);
    page.prefixLength = load16(p.data() + format::kIndexPrefixLength);
    const std::size_t freeSpace = load16(p.data() + format::kIndexFreeSpace);
    if (freeSpace > format::kPageSize - format::kIndexEntriesStart)
        throwDamaged("index page " + std::to_string(number) + " claims more free space than it has");
    const std::size_t dataEnd = format::kPageSize - freeSpace;
    const std::size_t trailer = page.leaf ? 4 : 8;

    Bytes prefix;
    std::size_t start = format::kIndexEntriesStart;
    const std::size_t maskBits = (format::kIndexEntriesStart - format::kIndexEntryMask) * 8;
    for (std::size_t bit = 0; bit < maskBits && start < dataEnd; ++bit) {
        if (!((p[format::kIndexEntryMask + bit / 8] >> (bit % 8)) & 1)) continue;
        const std::size_t end = format::kIndexEntriesStart + bit;
        if (end <= start) continue;
        if (end > dataEnd) throwDamaged("an entry of index page " + std::to_string(number) + " runs past its data");
        const bool first = page.entries.empty();
        const std::size_t shared = first ? 0 : page.prefixLength;
        const std::size_t stored = end - start;
        if (stored < trailer) throwDamaged("an entry of index page " + std::to_string(number) + " is cut short");
        IndexEntry e;
        e.key.reserve(shared + stored - trailer);
        e.key.assign(prefix.begin(), prefix.begin() + std::ptrdiff_t(shared));
        e.key.insert(e.key.end(), p.begin() + std::ptrdiff_t(start), p.begin() + std::ptrdiff_t(end - trailer));
        const std::uint8_t* tail = p.data() + end - trailer;
        e.row = RowId{load24be(tail), tail[3]};
        if (!page.leaf) e.child = load32be(tail + 4);
        if (first) {
            if (page.prefixLength > stored) throwDamaged("index page " + std::to_string(number) + " has a prefix longer than its first entry");
            prefix.assign(p.begin() + std::ptrdiff_t(start), p.begin() + std::ptrdiff_t(start + page.prefixLength));
        }
        page.entries.push_back(std::move(e));
        start = end;
    }
    return page;
}

void forEachIndexEntry(const Pager& pager, std::uint32_t rootPage,
                       const std::function<bool(const IndexEntry&)>& visit) {
    std::unordered_set<std::uint32_t> seen;
    std::uint32_t pageNo = rootPage;
    {
        const PageRef root = pager.page(rootPage);
        if ((*root)[0] == format::kDataPage) return;
    }
    // Down to the leftmost leaf.
    IndexPage page = readIndexPage(pager, pageNo);
    while (!page.leaf) {
        if (!seen.insert(pageNo).second) throwDamaged("an index tree loops at page " + std::to_string(pageNo));
        if (page.entries.empty()) {
            if (page.tail == 0) return;
            pageNo = page.tail;
        } else {
            pageNo = page.entries.front().child;
        }
        page = readIndexPage(pager, pageNo);
    }
    // Along the leaves.
    for (;;) {
        if (!seen.insert(pageNo).second) throwDamaged("the leaves of an index loop at page " + std::to_string(pageNo));
        for (const auto& e : page.entries)
            if (!visit(e)) return;
        if (page.next == 0) return;
        pageNo = page.next;
        page = readIndexPage(pager, pageNo);
        if (!page.leaf) throwDamaged("index leaf page links to a node page " + std::to_string(pageNo));
    }
}

void forEachIndexEntryFrom(const Pager& pager, std::uint32_t rootPage, const Bytes& from,
                           const std::function<bool(const IndexEntry&)>& visit) {
    std::unordered_set<std::uint32_t> seen;
    std::uint32_t pageNo = rootPage;
    {
        const PageRef root = pager.page(rootPage);
        if ((*root)[0] == format::kDataPage) return;
    }
    // Down to the first leaf that can hold `from`: a node entry is the last key below its
    // child, so the first entry not below `from` leads there (the tail child when none).
    IndexPage page = readIndexPage(pager, pageNo);
    while (!page.leaf) {
        if (!seen.insert(pageNo).second) throwDamaged("an index tree loops at page " + std::to_string(pageNo));
        const auto it = std::find_if(page.entries.begin(), page.entries.end(),
                                     [&](const IndexEntry& e) { return !(e.key < from); });
        if (it != page.entries.end()) pageNo = it->child;
        else if (page.tail != 0) pageNo = page.tail;
        else if (!page.entries.empty()) pageNo = page.entries.back().child;
        else return;
        page = readIndexPage(pager, pageNo);
    }
    // Along the leaves from the first entry not below `from`.
    for (;;) {
        if (!seen.insert(pageNo).second) throwDamaged("the leaves of an index loop at page " + std::to_string(pageNo));
        for (const auto& e : page.entries)
            if (!(e.key < from) && !visit(e)) return;
        if (page.next == 0) return;
        pageNo = page.next;
        page = readIndexPage(pager, pageNo);
        if (!page.leaf) throwDamaged("index leaf page links to a node page " + std::to_string(pageNo));
    }
}

}  // namespace jet
