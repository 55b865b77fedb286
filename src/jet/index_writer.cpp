#include "jet/index_writer.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_set>

#include "jet/bytes.h"
#include "jet/format.h"
#include "jet/index_key.h"

namespace jet {
namespace {

using format::kPageSize;
constexpr std::size_t kIndexCapacity = kPageSize - format::kIndexEntriesStart;  // 3616

// Entries of one index page with the page's common prefix put back; node entries keep their
// 4-byte child page at the end of `raw`.
std::vector<std::vector<std::uint8_t>> pageEntries(const PageImage& p, std::uint32_t pageNumber) {
    std::vector<std::vector<std::uint8_t>> out;
    const std::size_t prefixLength = load16(p.data() + format::kIndexPrefixLength);
    std::vector<std::uint8_t> prefix;
    std::size_t start = format::kIndexEntriesStart;
    for (std::size_t bit = 1; bit < (format::kIndexEntriesStart - format::kIndexEntryMask) * 8; ++bit) {
        if (!((p[format::kIndexEntryMask + bit / 8] >> (bit % 8)) & 1)) continue;
        const std::size_t end = format::kIndexEntriesStart + bit;
        if (end > kPageSize || end <= start)
            throw Error("The database file is damaged: index page " + std::to_string(pageNumber) + " does not hold together.", ErrorKind::Damaged);
        std::vector<std::uint8_t> e;
        if (out.empty()) {
            e.assign(p.begin() + long(start), p.begin() + long(end));
            if (prefixLength > e.size())
                throw Error("The database file is damaged: index page " + std::to_string(pageNumber) + " has a bad prefix.", ErrorKind::Damaged);
            prefix.assign(e.begin(), e.begin() + long(prefixLength));
        } else {
            e = prefix;
            e.insert(e.end(), p.begin() + long(start), p.begin() + long(end));
        }
        out.push_back(std::move(e));
        start = end;
    }
    return out;
}

std::size_t commonPrefix(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    std::size_t n = std::min(a.size(), b.size());
    std::size_t i = 0;
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

// Splits sorted entries into index pages, filling each page as far as it goes.
std::vector<std::pair<std::size_t, std::size_t>> packPages(const std::vector<std::vector<std::uint8_t>>& items) {
    std::vector<std::pair<std::size_t, std::size_t>> groups;
    std::size_t from = 0;
    while (from < items.size()) {
        if (items[from].size() > kIndexCapacity) throw Error("An index key is too long.");
        std::size_t sum = items[from].size();
        std::size_t to = from + 1;
        for (; to < items.size(); ++to) {
            std::size_t prefix = commonPrefix(items[from], items[to]);
            prefix = std::min({prefix, items[from].size() - 4, items[to].size() - 4});
            const std::size_t size = sum + items[to].size() - (to - from) * prefix;
            if (size > kIndexCapacity) break;
            sum += items[to].size();
        }
        groups.emplace_back(from, to);
        from = to;
    }
    return groups;
}

// Node pages packed as full as they go, except that the last page takes an entry from the one
// before it rather than hold a single child: a node of one child is all tail, which other
// readers take for damaged.
std::vector<std::pair<std::size_t, std::size_t>> packNodePages(const std::vector<std::vector<std::uint8_t>>& items) {
    auto groups = packPages(items);
    if (groups.size() < 2) return groups;
    auto& before = groups[groups.size() - 2];
    auto& last = groups.back();
    if (last.second - last.first != 1 || before.second - before.first < 3) return groups;
    const std::vector<std::vector<std::uint8_t>> moved{items[before.second - 1], items[last.first]};
    if (packPages(moved).size() != 1) return groups;
    --before.second;
    --last.first;
    return groups;
}

// Pieces of one overflowing leaf. An entry added at the right end of the index keeps the left
// page full (keys that only grow fill page after page); anywhere else the entries are shared
// out evenly, so that keys arriving out of order do not leave pages nearly empty.
std::vector<std::pair<std::size_t, std::size_t>> splitLeaf(const std::vector<std::vector<std::uint8_t>>& items,
                                                           bool appendAtRightEnd) {
    auto groups = packPages(items);
    if (groups.size() < 2 || appendAtRightEnd) return groups;
    std::vector<std::pair<std::size_t, std::size_t>> even;
    const std::size_t n = groups.size();
    for (std::size_t g = 0; g < n; ++g) even.emplace_back(items.size() * g / n, items.size() * (g + 1) / n);
    for (auto [a, b] : even) {
        const std::vector<std::vector<std::uint8_t>> piece(items.begin() + long(a), items.begin() + long(b));
        if (a == b || packPages(piece).size() != 1) return groups;
    }
    return even;
}

// A leaf entry from its whole bytes (key, then the 3-byte page and 1-byte row of its row).
LeafEntry decodeLeafEntry(std::vector<std::uint8_t> e) {
    if (e.size() < 4) throw Error("The database file is damaged: an index entry is too short.", ErrorKind::Damaged);
    LeafEntry ie;
    ie.page = load24be(e.data() + e.size() - 4);
    ie.row = e[e.size() - 1];
    e.erase(e.end() - 4, e.end());  // (a shrinking resize here trips a false GCC 12 overflow warning)
    ie.key = std::move(e);
    return ie;
}

std::vector<std::uint8_t> leafBytes(const LeafEntry& e) {
    std::vector<std::uint8_t> b = e.key;
    b.push_back(std::uint8_t(e.page >> 16));
    b.push_back(std::uint8_t(e.page >> 8));
    b.push_back(std::uint8_t(e.page));
    b.push_back(e.row);
    return b;
}

LeafEntry nodeEntryBound(const std::vector<std::uint8_t>& raw) {
    if (raw.size() < 8) throw Error("The database file is damaged: an index entry is too short.", ErrorKind::Damaged);
    return decodeLeafEntry(std::vector<std::uint8_t>(raw.begin(), raw.end() - 4));
}

// The keys of a run of entries in index order, as the statistics see them: how many entries,
// how many distinct keys, and the keys at either end.
struct KeyRun {
    std::size_t entries = 0;
    std::size_t distinct = 0;
    std::vector<std::uint8_t> first, last;
    void add(const std::vector<std::uint8_t>& key) {
        if (entries == 0) first = key;
        if (entries == 0 || key != last) {
            ++distinct;
            last = key;
        }
        ++entries;
    }
    static KeyRun of(const std::vector<LeafEntry>& v) {
        KeyRun run;
        for (const auto& e : v) run.add(e.key);
        return run;
    }
};

std::vector<std::uint8_t> withChild(std::vector<std::uint8_t> e, std::uint32_t page) {
    for (int k = 3; k >= 0; --k) e.push_back(std::uint8_t(page >> (8 * k)));
    return e;
}

}  // namespace

void writeIndexPage(PageImage& p, bool leaf, std::uint32_t owner, std::uint32_t prev, std::uint32_t next,
                    std::uint32_t tail, const std::vector<std::vector<std::uint8_t>>& entries) {
    std::fill(p.begin(), p.end(), 0);
    p[0] = leaf ? format::kIndexLeafPage : format::kIndexNodePage;
    p[1] = 0x01;
    store32(p.data() + format::kIndexOwner, owner);
    store32(p.data() + format::kIndexPrevPage, prev);
    store32(p.data() + format::kIndexNextPage, next);
    store32(p.data() + format::kIndexTailPage, tail);
    std::size_t prefix = 0;
    if (entries.size() > 1) {
        // The pointer bytes never belong to the prefix.
        prefix = commonPrefix(entries.front(), entries.back());
        prefix = std::min({prefix, entries.front().size() - 4, entries.back().size() - 4});
    }
    store16(p.data() + format::kIndexPrefixLength, std::uint16_t(prefix));
    std::size_t pos = format::kIndexEntriesStart;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        const std::size_t skip = i == 0 ? 0 : prefix;
        std::memcpy(p.data() + pos, e.data() + skip, e.size() - skip);
        pos += e.size() - skip;
        const std::size_t bit = pos - format::kIndexEntriesStart;
        p[format::kIndexEntryMask + bit / 8] |= std::uint8_t(1u << (bit % 8));
    }
    store16(p.data() + format::kIndexFreeSpace, std::uint16_t(kPageSize - pos));
}

std::vector<std::uint32_t> IndexWriter::indexPages(const RealIndexDefinition& ri) {
    std::vector<std::uint32_t> out;
    std::vector<std::uint32_t> level{ri.firstPage};
    std::unordered_set<std::uint32_t> seen;
    while (!level.empty()) {
        std::vector<std::uint32_t> next;
        for (std::uint32_t page : level) {
            if (!seen.insert(page).second) continue;
            out.push_back(page);
            const PageImage& p = session_.read(page);
            if (p[0] != format::kIndexNodePage) continue;
            for (auto& e : pageEntries(p, page)) next.push_back(load32be(e.data() + e.size() - 4));
            if (std::uint32_t tail = load32(p.data() + format::kIndexTailPage)) next.push_back(tail);
        }
        level = std::move(next);
    }
    return out;
}

std::size_t IndexWriter::updateIndex(std::uint32_t owner, RealIndexDefinition& ri,
                                     const RowSet& removed,
                                     std::vector<LeafEntry> added, bool unique, std::size_t allNull,
                                     const std::string& what) {
    // Leaves are read lazily: most of a big index is only scanned for row pointers, and
    // only the pages that change are taken apart.
    struct Leaf {
        std::uint32_t page = 0;
        std::vector<LeafEntry> entries;
        bool changed = false;
        std::uint32_t prev = 0, next = 0;
        bool parsed = false;
        std::size_t count = 0;
        std::optional<KeyRun> before;  // the keys the page held, once it is taken apart
    };
    const auto decode = decodeLeafEntry;
    // Entry ends on a leaf page, from its bitmap.
    auto ends = [](const PageImage& p) {
        std::vector<std::size_t> out;
        const std::size_t maskBytes = format::kIndexEntriesStart - format::kIndexEntryMask;
        for (std::size_t i = 0; i < maskBytes; ++i) {
            const std::uint8_t b = p[format::kIndexEntryMask + i];
            if (!b) continue;
            for (int k = 0; k < 8; ++k)
                if ((b >> k) & 1) {
                    const std::size_t bit = i * 8 + std::size_t(k);
                    if (bit == 0) continue;
                    out.push_back(format::kIndexEntriesStart + bit);
                }
        }
        return out;
    };
    // Entry `i` whole (prefix put back), from the page bytes and its entry ends.
    auto entryAt = [](const PageImage& p, const std::vector<std::size_t>& e, std::size_t i, std::uint32_t pageNo) {
        const std::size_t start = i == 0 ? format::kIndexEntriesStart : e[i - 1];
        const std::size_t prefix = i == 0 ? 0 : load16(p.data() + format::kIndexPrefixLength);
        if (e[i] > kPageSize || e[i] <= start || prefix > e[0] - format::kIndexEntriesStart)
            throw Error("The database file is damaged: index page " + std::to_string(pageNo) + " does not hold together.", ErrorKind::Damaged);
        std::vector<std::uint8_t> out(p.begin() + long(format::kIndexEntriesStart),
                                      p.begin() + long(format::kIndexEntriesStart + prefix));
        out.insert(out.end(), p.begin() + long(start), p.begin() + long(e[i]));
        return out;
    };
    std::vector<Leaf> leaves;
    std::vector<std::uint32_t> nodes;
    {
        const PageImage& root = session_.read(ri.firstPage);
        if (root[0] == format::kIndexLeafPage || root[0] == format::kIndexNodePage) {
            for (std::uint32_t page : indexPages(ri))
                if (session_.read(page)[0] == format::kIndexNodePage) nodes.push_back(page);
            std::uint32_t page = ri.firstPage;
            std::unordered_set<std::uint32_t> seen;
            for (;;) {  // down the left edge
                if (!seen.insert(page).second) throw Error("The database file is damaged: an index loops.", ErrorKind::Damaged);
                const PageImage& p = session_.read(page);
                if (p[0] == format::kIndexLeafPage) break;
                if (p[0] != format::kIndexNodePage) throw Error("The database file is damaged: an index page is missing.", ErrorKind::Damaged);
                auto es = pageEntries(p, page);
                page = es.empty() ? load32(p.data() + format::kIndexTailPage)
                                  : load32be(es.front().data() + es.front().size() - 4);
            }
            while (page != 0) {
                const PageImage& p = session_.read(page);
                if (p[0] != format::kIndexLeafPage) throw Error("The database file is damaged: an index leaf is missing.", ErrorKind::Damaged);
                Leaf leaf;
                leaf.page = page;
                leaf.prev = load32(p.data() + format::kIndexPrevPage);
                leaf.next = load32(p.data() + format::kIndexNextPage);
                const auto e = ends(p);
                leaf.count = e.size();
                bool hit = false;
                if (!removed.empty())
                    for (std::size_t i = 0; i < e.size() && !hit; ++i) {
                        // The row pointer: the entry's last 4 bytes, unless the page prefix
                        // reaches into them (then the whole entry is put together).
                        const std::size_t start = i == 0 ? format::kIndexEntriesStart : e[i - 1];
                        std::uint32_t rp;
                        std::uint8_t rr;
                        if (e[i] >= start + 4 && e[i] <= kPageSize) {
                            rp = load24be(p.data() + e[i] - 4);
                            rr = p[e[i] - 1];
                        } else {
                            LeafEntry ie = decode(entryAt(p, e, i, page));
                            rp = ie.page;
                            rr = ie.row;
                        }
                        hit = removed.contains(rp, rr);
                    }
                if (hit) {
                    // Only the entries that stay are kept: deleting a whole table holds
                    // none of its entries.
                    KeyRun held;
                    for (auto& raw : pageEntries(p, page)) {
                        LeafEntry x = decode(std::move(raw));
                        held.add(x.key);
                        if (removed.contains(x.page, x.row)) leaf.changed = true;
                        else leaf.entries.push_back(std::move(x));
                    }
                    leaf.entries.shrink_to_fit();
                    leaf.before = std::move(held);
                    leaf.parsed = true;
                    leaf.count = leaf.entries.size();
                }
                leaves.push_back(std::move(leaf));
                const std::uint32_t next = leaves.back().next;
                if (next != 0 && !seen.insert(next).second) throw Error("The database file is damaged: an index loops.", ErrorKind::Damaged);
                page = next;
            }
        }
    }
    if (leaves.empty()) {
        Leaf root;
        root.page = ri.firstPage;
        root.changed = true;
        root.parsed = true;
        root.before = KeyRun{};
        leaves.push_back(std::move(root));
    }
    auto parse = [&](Leaf& leaf) {
        if (leaf.parsed) return;
        for (auto& raw : pageEntries(session_.read(leaf.page), leaf.page)) leaf.entries.push_back(decode(std::move(raw)));
        leaf.before = KeyRun::of(leaf.entries);
        leaf.parsed = true;
    };
    // First and last entries of a leaf without taking it apart.
    auto edge = [&](Leaf& leaf, bool last) -> LeafEntry {
        if (leaf.parsed) return last ? leaf.entries.back() : leaf.entries.front();
        const PageImage& p = session_.read(leaf.page);
        const auto e = ends(p);
        return decode(entryAt(p, e, last ? e.size() - 1 : 0, leaf.page));
    };
    auto empty = [](const Leaf& leaf) { return leaf.parsed ? leaf.entries.empty() : leaf.count == 0; };
    std::vector<std::size_t> grown;
    {
        std::size_t li = 0;
        std::vector<LeafEntry> pending;
        auto flush = [&]() {
            if (pending.empty()) return;
            parse(leaves[li]);
            auto& v = leaves[li].entries;
            std::vector<LeafEntry> merged;
            merged.reserve(v.size() + pending.size());
            std::merge(std::make_move_iterator(v.begin()), std::make_move_iterator(v.end()),
                       std::make_move_iterator(pending.begin()), std::make_move_iterator(pending.end()),
                       std::back_inserter(merged));
            v = std::move(merged);
            leaves[li].changed = true;
            grown.push_back(li);
            pending.clear();
        };
        // The last entry of leaves[li], taken apart once per leaf: the entries pending for a
        // leaf are never above it, so it stays its last until the walk moves on.
        std::optional<LeafEntry> lastOfLeaf;
        for (auto& e : added) {
            while (li + 1 < leaves.size()) {
                if (!empty(leaves[li])) {
                    if (!lastOfLeaf) lastOfLeaf = edge(leaves[li], true);
                    if (!(*lastOfLeaf < e)) break;
                }
                flush();
                ++li;
                lastOfLeaf.reset();
            }
            pending.push_back(std::move(e));
        }
        flush();
    }
    if (unique) {
        // New entries meet their neighbours in their own leaf or across its edges.
        auto clash = [&](const LeafEntry& a, const LeafEntry& b) { return a.key == b.key && a.key.size() != allNull; };
        for (std::size_t li : grown) {
            const auto& v = leaves[li].entries;
            for (std::size_t i = 1; i < v.size(); ++i)
                if (clash(v[i - 1], v[i])) throw Error(what);
            for (std::size_t k = li; k-- > 0;)
                if (!empty(leaves[k])) {
                    if (clash(edge(leaves[k], true), v.front())) throw Error(what);
                    break;
                }
            for (std::size_t k = li + 1; k < leaves.size(); ++k)
                if (!empty(leaves[k])) {
                    if (clash(v.back(), edge(leaves[k], false))) throw Error(what);
                    break;
                }
        }
    }
    std::size_t total = 0;
    for (const auto& leaf : leaves) total += leaf.parsed ? leaf.entries.size() : leaf.count;

    if (std::none_of(leaves.begin(), leaves.end(), [](const Leaf& l) { return l.changed; })) return ri.rowCount;

    // The statistics: distinct keys are those that differ from the entry before them. The
    // changed leaves count theirs again, and the keys that meet across a leaf edge next to a
    // change (or across leaves emptied in between) are compared before and after; edges far
    // from any change are the same both times and are not read.
    std::int64_t distinct = std::int64_t(ri.rowCount);
    for (const auto& leaf : leaves)
        if (leaf.changed) distinct += std::int64_t(KeyRun::of(leaf.entries).distinct) - std::int64_t(leaf.before->distinct);
    auto sharedEdges = [&](bool after) {
        std::int64_t shared = 0;
        std::optional<std::size_t> prev;
        bool changeBetween = false;
        std::vector<std::uint8_t> prevLast;
        for (std::size_t i = 0; i < leaves.size(); ++i) {
            Leaf& leaf = leaves[i];
            const bool had = leaf.before && !after ? leaf.before->entries > 0 : !empty(leaf);
            if (!had) {
                changeBetween = changeBetween || leaf.changed;
                continue;
            }
            if (prev && (changeBetween || leaf.changed || leaves[*prev].changed)) {
                if (prevLast.empty()) {
                    Leaf& p = leaves[*prev];
                    prevLast = p.before && !after ? p.before->last : edge(p, true).key;
                }
                const auto first = leaf.before && !after ? leaf.before->first : edge(leaf, false).key;
                if (first == prevLast) ++shared;
            }
            prev = i;
            prevLast.clear();
            changeBetween = false;
        }
        return shared;
    };
    distinct -= sharedEdges(true) - sharedEdges(false);
    const std::size_t keys = std::size_t(std::clamp<std::int64_t>(distinct, total ? 1 : 0, std::int64_t(total)));

    // New leaf layout.
    std::vector<Leaf> layout;
    std::vector<std::uint32_t> freed;
    for (auto& leaf : leaves) {
        if (!leaf.changed) {
            layout.push_back(std::move(leaf));
            continue;
        }
        if (leaf.entries.empty()) {
            freed.push_back(leaf.page);
            continue;
        }
        std::vector<std::vector<std::uint8_t>> items;
        items.reserve(leaf.entries.size());
        for (const auto& e : leaf.entries) items.push_back(leafBytes(e));
        bool first = true;
        for (auto [from, to] : packPages(items)) {
            Leaf part;
            part.page = first ? leaf.page : 0;
            part.changed = true;
            part.parsed = true;
            part.entries.assign(std::make_move_iterator(leaf.entries.begin() + long(from)),
                                std::make_move_iterator(leaf.entries.begin() + long(to)));
            layout.push_back(std::move(part));
            first = false;
        }
    }
    for (std::uint32_t page : nodes)
        if (page != ri.firstPage) freed.push_back(page);
    auto release = [&](std::uint32_t page) {
        if (page == ri.firstPage) return;
        pages_.setInMap(ri.usedPages, page, false);
        pages_.freePage(page);
    };
    if (layout.size() <= 1) {
        // One leaf: it is the root.
        Leaf only = layout.empty() ? Leaf{} : std::move(layout.front());
        if (only.page != 0) parse(only);
        if (only.page != 0 && only.page != ri.firstPage) freed.push_back(only.page);
        for (std::uint32_t page : freed) release(page);
        std::vector<std::vector<std::uint8_t>> items;
        for (const auto& e : only.entries) items.push_back(leafBytes(e));
        writeIndexPage(session_.modify(ri.firstPage), true, owner, 0, 0, 0, items);
        pages_.setInMap(ri.usedPages, ri.firstPage, true);
        return keys;
    }
    for (std::uint32_t page : freed) release(page);
    for (auto& leaf : layout) {
        if (leaf.page == ri.firstPage || leaf.page == 0) {
            leaf.page = pages_.allocatePage();
            pages_.setInMap(ri.usedPages, leaf.page, true);
            leaf.changed = true;
        }
    }
    for (std::size_t i = 0; i < layout.size(); ++i) {
        Leaf& leaf = layout[i];
        const std::uint32_t prev = i ? layout[i - 1].page : 0;
        const std::uint32_t next = i + 1 < layout.size() ? layout[i + 1].page : 0;
        if (leaf.changed) {
            std::vector<std::vector<std::uint8_t>> items;
            items.reserve(leaf.entries.size());
            for (const auto& e : leaf.entries) items.push_back(leafBytes(e));
            writeIndexPage(session_.modify(leaf.page), true, owner, prev, next, 0, items);
        } else if (leaf.prev != prev || leaf.next != next) {
            PageImage& p = session_.modify(leaf.page);
            store32(p.data() + format::kIndexPrevPage, prev);
            store32(p.data() + format::kIndexNextPage, next);
        }
    }
    // Node levels: an entry (the last leaf entry below plus the child page) for each child
    // but the last, which is the node's tail.
    struct Child {
        std::uint32_t page;
        std::vector<std::uint8_t> lastLeaf;
    };
    std::vector<Child> children;
    for (auto& leaf : layout) children.push_back({leaf.page, leafBytes(edge(leaf, true))});
    for (;;) {
        std::vector<std::vector<std::uint8_t>> items;
        for (const auto& c : children) items.push_back(withChild(c.lastLeaf, c.page));
        const auto groups = packNodePages(items);
        const bool root = groups.size() == 1;
        std::vector<std::uint32_t> pages(groups.size());
        for (auto& pg : pages) {
            pg = root ? ri.firstPage : pages_.allocatePage();
            pages_.setInMap(ri.usedPages, pg, true);
        }
        std::vector<Child> parents;
        for (std::size_t g = 0; g < groups.size(); ++g) {
            auto [a, b] = groups[g];
            std::vector<std::vector<std::uint8_t>> own(items.begin() + long(a), items.begin() + long(b) - 1);
            const Child& tail = children[b - 1];
            writeIndexPage(session_.modify(pages[g]), false, owner, g ? pages[g - 1] : 0,
                           g + 1 < pages.size() ? pages[g + 1] : 0, tail.page, own);
            parents.push_back({pages[g], tail.lastLeaf});
        }
        if (root) return keys;
        children = std::move(parents);
    }
}

// The path from the root to the leaf `target` belongs to; empty when the root is a leaf,
// nullopt when the tree is not one of index pages.
std::optional<std::vector<IndexWriter::NodeStep>> IndexWriter::descend(const RealIndexDefinition& ri,
                                                                       const LeafEntry& target, std::uint32_t& leaf) {
    std::vector<NodeStep> path;
    std::uint32_t page = ri.firstPage;
    for (int depth = 0; depth < 32; ++depth) {
        if (page == 0 || page >= session_.pageCount()) return std::nullopt;
        const PageImage& p = session_.read(page);
        if (p[0] == format::kIndexLeafPage) {
            leaf = page;
            return path;
        }
        if (p[0] != format::kIndexNodePage) return std::nullopt;
        NodeStep step;
        step.page = page;
        step.entries = pageEntries(p, page);
        step.tail = load32(p.data() + format::kIndexTailPage);
        step.slot = step.entries.size();
        for (std::size_t i = 0; i < step.entries.size(); ++i)
            if (!(nodeEntryBound(step.entries[i]) < target)) {
                step.slot = i;
                break;
            }
        page = step.slot < step.entries.size() ? load32be(step.entries[step.slot].data() + step.entries[step.slot].size() - 4)
                                               : step.tail;
        path.push_back(std::move(step));
    }
    return std::nullopt;
}

std::vector<LeafEntry> IndexWriter::leafEntries(std::uint32_t page) {
    std::vector<LeafEntry> out;
    for (auto& raw : pageEntries(session_.read(page), page)) out.push_back(decodeLeafEntry(std::move(raw)));
    return out;
}

// Writes the pages of one level that replace `page` (split when they do not fit one page)
// and returns the (page, last entry) of each but the last, which stays on `page`. `pieces` holds each page's entries; `tails` the node tails (leaves: none).
std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>>
IndexWriter::writeSplit(RealIndexDefinition& ri, std::uint32_t owner, std::uint32_t page, bool leaf,
                        std::vector<std::vector<std::vector<std::uint8_t>>> pieces, std::vector<std::uint32_t> tails,
                        std::vector<std::vector<std::uint8_t>> lasts) {
    const PageImage& old = session_.read(page);
    const std::uint32_t prev = load32(old.data() + format::kIndexPrevPage);
    const std::uint32_t next = load32(old.data() + format::kIndexNextPage);
    // The last piece keeps the page, so the parent's entry for it stays as it is.
    std::vector<std::uint32_t> pages(pieces.size(), page);
    for (std::size_t g = 0; g + 1 < pages.size(); ++g) {
        pages[g] = pages_.allocatePage();
        pages_.setInMap(ri.usedPages, pages[g], true);
    }
    for (std::size_t g = 0; g < pages.size(); ++g)
        writeIndexPage(session_.modify(pages[g]), leaf, owner, g ? pages[g - 1] : prev,
                       g + 1 < pages.size() ? pages[g + 1] : next, tails[g], pieces[g]);
    if (prev != 0 && pages.size() > 1) store32(session_.modify(prev).data() + format::kIndexNextPage, pages.front());
    std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> out;
    for (std::size_t g = 0; g + 1 < pages.size(); ++g) out.emplace_back(pages[g], std::move(lasts[g]));
    return out;
}

// Puts new children (page, last leaf entry) before slot `step.slot` of each node up the
// path, splitting nodes that overflow; a root that splits gets a new level below it.
void IndexWriter::growPath(RealIndexDefinition& ri, std::uint32_t owner, std::vector<NodeStep>& path,
                           std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> added) {
    for (std::size_t level = path.size(); level-- > 0 && !added.empty();) {
        NodeStep& step = path[level];
        std::vector<std::vector<std::uint8_t>> items;
        for (auto& [page, last] : added) items.push_back(withChild(std::move(last), page));
        step.entries.insert(step.entries.begin() + long(step.slot), std::make_move_iterator(items.begin()),
                            std::make_move_iterator(items.end()));
        const auto groups = packPages(step.entries);
        if (groups.size() == 1 && groups.front().second == step.entries.size()) {
            const PageImage& old = session_.read(step.page);
            const std::uint32_t prev = load32(old.data() + format::kIndexPrevPage);
            const std::uint32_t next = load32(old.data() + format::kIndexNextPage);
            writeIndexPage(session_.modify(step.page), false, owner, prev, next, step.tail, step.entries);
            return;
        }
        // Each group but the last hands its last child to the page's tail.
        std::vector<std::vector<std::vector<std::uint8_t>>> pieces;
        std::vector<std::uint32_t> tails;
        std::vector<std::vector<std::uint8_t>> lasts;
        for (std::size_t g = 0; g < groups.size(); ++g) {
            auto [a, b] = groups[g];
            const bool lastGroup = g + 1 == groups.size();
            std::vector<std::vector<std::uint8_t>> own(step.entries.begin() + long(a),
                                                       step.entries.begin() + long(lastGroup ? b : b - 1));
            if (lastGroup) {
                tails.push_back(step.tail);
                lasts.emplace_back();
            } else {
                const auto& t = step.entries[b - 1];
                tails.push_back(load32be(t.data() + t.size() - 4));
                lasts.emplace_back(t.begin(), t.end() - 4);
            }
            pieces.push_back(std::move(own));
        }
        if (step.page == ri.firstPage) {
            // The root keeps its page: its halves move to new pages under it.
            std::vector<std::uint32_t> pages(pieces.size());
            for (auto& pg : pages) {
                pg = pages_.allocatePage();
                pages_.setInMap(ri.usedPages, pg, true);
            }
            std::vector<std::vector<std::uint8_t>> rootEntries;
            for (std::size_t g = 0; g < pages.size(); ++g) {
                writeIndexPage(session_.modify(pages[g]), false, owner, g ? pages[g - 1] : 0,
                               g + 1 < pages.size() ? pages[g + 1] : 0, tails[g], pieces[g]);
                if (g + 1 < pages.size()) rootEntries.push_back(withChild(lasts[g], pages[g]));
            }
            writeIndexPage(session_.modify(ri.firstPage), false, owner, 0, 0, pages.back(), rootEntries);
            return;
        }
        added = writeSplit(ri, owner, step.page, false, std::move(pieces), std::move(tails), std::move(lasts));
    }
}

bool IndexWriter::insertEntryDown(std::uint32_t owner, RealIndexDefinition& ri, const LeafEntry& e, bool unique,
                                  std::size_t allNull, const std::string& what, bool& newKey) {
    std::uint32_t leafPage = 0;
    auto path = descend(ri, e, leafPage);
    if (!path || path->empty()) return false;
    std::vector<LeafEntry> entries = leafEntries(leafPage);
    if (entries.empty()) return false;
    const PageImage& lp = session_.read(leafPage);
    const std::uint32_t prev = load32(lp.data() + format::kIndexPrevPage);
    const std::uint32_t next = load32(lp.data() + format::kIndexNextPage);
    const std::size_t pos = std::size_t(std::lower_bound(entries.begin(), entries.end(), e) - entries.begin());
    std::optional<LeafEntry> before, after;
    if (pos > 0) before = entries[pos - 1];
    else if (prev != 0) {
        auto v = leafEntries(prev);
        if (v.empty()) return false;
        before = v.back();
    }
    if (pos < entries.size()) after = entries[pos];
    else if (next != 0) {
        auto v = leafEntries(next);
        if (v.empty()) return false;
        after = v.front();
    }
    if ((before && !(*before < e)) || (after && !(e < *after))) return false;
    auto clash = [&](const std::optional<LeafEntry>& x) { return x && x->key == e.key && e.key.size() != allNull; };
    if (unique && (clash(before) || clash(after))) throw Error(what);
    auto sameKey = [&](const std::optional<LeafEntry>& x) { return x && x->key == e.key; };
    newKey = !sameKey(before) && !sameKey(after);
    const bool newLast = pos == entries.size();
    entries.insert(entries.begin() + long(pos), e);
    std::vector<std::vector<std::uint8_t>> items;
    items.reserve(entries.size());
    for (const auto& x : entries) items.push_back(leafBytes(x));
    const auto groups = splitLeaf(items, newLast && next == 0);
    if (groups.size() == 1) {
        writeIndexPage(session_.modify(leafPage), true, owner, prev, next, 0, items);
    } else {
        std::vector<std::vector<std::vector<std::uint8_t>>> pieces;
        std::vector<std::vector<std::uint8_t>> lasts;
        for (auto [a, b] : groups) {
            pieces.emplace_back(items.begin() + long(a), items.begin() + long(b));
            lasts.push_back(items[b - 1]);
        }
        std::vector<std::uint32_t> tails(pieces.size(), 0);
        growPath(ri, owner, *path, writeSplit(ri, owner, leafPage, true, std::move(pieces), std::move(tails), std::move(lasts)));
    }
    // The leaf keeps its page and its last piece: a new last entry there is the new bound of
    // the leaf in the node above (a bound left above its leaf's last entry lets the entry in).
    if (newLast) carryLastEntryUp(owner, ri, e);
    return true;
}

bool IndexWriter::removeEntryDown(std::uint32_t owner, RealIndexDefinition& ri, const LeafEntry& e, bool& lastOfKey) {
    std::uint32_t leafPage = 0;
    auto path = descend(ri, e, leafPage);
    if (!path || path->empty()) return false;
    std::vector<LeafEntry> entries = leafEntries(leafPage);
    const auto it = std::lower_bound(entries.begin(), entries.end(), e);
    if (it == entries.end() || it->key != e.key || it->page != e.page || it->row != e.row) return false;
    if (entries.size() == 1) return false;
    const PageImage& lp = session_.read(leafPage);
    const std::uint32_t prev = load32(lp.data() + format::kIndexPrevPage);
    const std::uint32_t next = load32(lp.data() + format::kIndexNextPage);
    // The neighbours, on this leaf or at the near end of the next one, tell whether the key
    // stays in the index.
    std::optional<std::vector<std::uint8_t>> before, after;
    if (it != entries.begin()) before = std::prev(it)->key;
    else if (prev != 0) {
        auto v = leafEntries(prev);
        if (v.empty()) return false;
        before = v.back().key;
    }
    if (it + 1 != entries.end()) after = std::next(it)->key;
    else if (next != 0) {
        auto v = leafEntries(next);
        if (v.empty()) return false;
        after = v.front().key;
    }
    const bool wasLast = it + 1 == entries.end();
    const std::vector<std::uint8_t> key = it->key;
    entries.erase(it);
    std::vector<std::vector<std::uint8_t>> items;
    items.reserve(entries.size());
    for (const auto& x : entries) items.push_back(leafBytes(x));
    if (packPages(items).size() != 1) return false;
    lastOfKey = before != key && after != key;
    writeIndexPage(session_.modify(leafPage), true, owner, prev, next, 0, items);
    // The node entry that named the removed entry as its child's last names the new last one.
    if (wasLast) carryLastEntryUp(owner, ri, entries.back());
    return true;
}

void IndexWriter::carryLastEntryUp(std::uint32_t owner, RealIndexDefinition& ri, const LeafEntry& last) {
    std::uint32_t leafPage = 0;
    auto path = descend(ri, last, leafPage);
    if (!path) return;
    // Up through the tails (a tail's bound is its node's, one level higher) to the first node
    // that names the child in an entry of its own.
    for (std::size_t level = path->size(); level-- > 0;) {
        NodeStep& step = (*path)[level];
        if (step.slot == step.entries.size()) continue;
        const auto& entry = step.entries[step.slot];
        const LeafEntry bound = nodeEntryBound(entry);
        if (bound.key == last.key && bound.page == last.page && bound.row == last.row) return;
        const std::uint32_t child = load32be(entry.data() + entry.size() - 4);
        step.entries.erase(step.entries.begin() + long(step.slot));
        path->resize(level + 1);
        // A longer key may not fit the node any more: the entry goes back in as a new child would.
        growPath(ri, owner, *path, {{child, leafBytes(last)}});
        return;
    }
}

std::optional<LeafEntry> IndexWriter::lastEntry(const RealIndexDefinition& ri) {
    std::uint32_t page = ri.firstPage;
    for (int depth = 0; depth < 32; ++depth) {
        if (page == 0 || page >= session_.pageCount()) return std::nullopt;
        const PageImage& p = session_.read(page);
        if (p[0] != format::kIndexLeafPage && p[0] != format::kIndexNodePage) return std::nullopt;
        auto entries = pageEntries(p, page);
        if (p[0] == format::kIndexNodePage) {
            const std::uint32_t tail = load32(p.data() + format::kIndexTailPage);
            if (tail != 0) page = tail;
            else if (!entries.empty()) page = load32be(entries.back().data() + entries.back().size() - 4);
            else return std::nullopt;
            continue;
        }
        if (entries.empty()) return std::nullopt;
        return decodeLeafEntry(std::move(entries.back()));
    }
    return std::nullopt;
}

std::size_t IndexWriter::allNullKeyLength(const TableDefinition& def, const RealIndexDefinition& ri) {
    for (const auto& ic : ri.columns)
        for (const auto& c : def.columns)
            if (c.number == ic.columnNumber && c.type == ColumnType::Boolean) return SIZE_MAX;
    return ri.columns.size();
}

std::vector<std::uint8_t> IndexWriter::entryKey(const TableDefinition& def, const RealIndexDefinition& ri,
                                                const std::vector<const Value*>& byNumber) {
    std::vector<std::uint8_t> key;
    for (const auto& ic : ri.columns) {
        const ColumnDefinition* col = nullptr;
        for (const auto& c : def.columns)
            if (c.number == ic.columnNumber) col = &c;
        static const Value null;
        const Value* v = col && ic.columnNumber < byNumber.size() && byNumber[ic.columnNumber]
                             ? byNumber[ic.columnNumber] : &null;
        indexkey::append(key, col ? col->type : ColumnType::Long, *v, ic.ascending);
    }
    return key;
}

}  // namespace jet
