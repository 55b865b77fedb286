#include "jet/index_reader.h"

#include <string>
#include <algorithm>
#include <unordered_set>

#include "jet/bytes.h"
#include "jet/format.h"

namespace jet {

IndexPage readIndexPage(const Pager& pager, std::uint32_t number) {
    const PageRef ref = pager.page(number);
    return decodeIndexPage(*ref, number);
}

void forEachIndexEntry(const Pager& pager, std::uint32_t rootPage,
                       const std::function<bool(const IndexEntry&)>& visit) {
    // No key is below the empty one: the walk starts at the first leaf entry.
    forEachIndexEntryFrom(pager, rootPage, Bytes{}, visit);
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
