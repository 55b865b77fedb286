#include "jet/index_writer.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "jet/bytes.h"
#include "jet/format.h"
#include "jet/index_key.h"

namespace jet {
namespace {

using format::kPageSize;
constexpr std::size_t kIndexCapacity = kPageSize - format::kIndexEntriesStart;  // 3616

// Splits sorted entries into index pages, filling each page as far as it goes.
std::vector<std::pair<std::size_t, std::size_t>> packPages(const std::vector<std::vector<std::uint8_t>>& items) {
    std::vector<std::pair<std::size_t, std::size_t>> groups;
    std::size_t from = 0;
    while (from < items.size()) {
        if (items[from].size() > kIndexCapacity) throw Error("An index key is too long.");
        std::size_t sum = items[from].size();
        std::size_t to = from + 1;
        for (; to < items.size(); ++to) {
            const std::size_t prefix = indexPagePrefix(items[from], items[to]);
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

}  // namespace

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
            const IndexPageLayout node(p, page);
            for (std::size_t i = 0; i < node.size(); ++i) next.push_back(node.child(i));
            if (std::uint32_t tail = node.tail()) next.push_back(tail);
        }
        level = std::move(next);
    }
    return out;
}

// The leaves of one index in chain order, and its node pages. Leaves are taken apart lazily:
// most of a big index is only scanned for row pointers, and only the pages that change are
// decoded.
class IndexWriter::LeafChain {
public:
    struct Leaf {
        std::uint32_t page = 0;
        std::vector<LeafEntry> entries;
        bool changed = false;
        std::uint32_t prev = 0, next = 0;
        bool parsed = false;
        std::size_t count = 0;
        std::optional<KeyRun> before;  // the keys the page held, once it is taken apart
    };

    explicit LeafChain(PageSession& session) : session_(session) {}

    std::vector<Leaf> leaves;
    std::vector<std::uint32_t> nodes;

    void parse(Leaf& leaf) {
        if (leaf.parsed) return;
        const IndexPageLayout layout(session_.read(leaf.page), leaf.page);
        for (std::size_t i = 0; i < layout.size(); ++i) leaf.entries.push_back(layout.leafEntry(i));
        leaf.before = KeyRun::of(leaf.entries);
        leaf.parsed = true;
    }
    // First or last entry of a leaf that holds some, without taking it apart.
    LeafEntry edge(Leaf& leaf, bool last) {
        if (leaf.parsed) return last ? leaf.entries.back() : leaf.entries.front();
        const IndexPageLayout layout(session_.read(leaf.page), leaf.page);
        return layout.leafEntry(last ? layout.size() - 1 : 0);
    }
    static bool empty(const Leaf& leaf) { return leaf.parsed ? leaf.entries.empty() : leaf.count == 0; }
    bool changed() const {
        return std::any_of(leaves.begin(), leaves.end(), [](const Leaf& l) { return l.changed; });
    }

    // Puts the sorted new entries into the leaves they belong to; the leaves that grew.
    std::vector<std::size_t> mergeAdded(std::vector<LeafEntry> added) {
        std::vector<std::size_t> grown;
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
        return grown;
    }

    // Throws `what` when a new entry has the key of its neighbour, in its own leaf or across
    // its edges (keys of null flags only, `allNull` bytes long, may repeat).
    void refuseDuplicates(const std::vector<std::size_t>& grown, std::size_t allNull, const std::string& what) {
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

    // The index's count of distinct keys after the change, from `counted` before it: distinct
    // keys are those that differ from the entry before them. The changed leaves count theirs
    // again, and the keys that meet across a leaf edge next to a change (or across leaves
    // emptied in between) are compared before and after; edges far from any change are the
    // same both times and are not read.
    std::size_t distinctKeys(std::size_t counted) {
        std::size_t total = 0;
        for (const auto& leaf : leaves) total += leaf.parsed ? leaf.entries.size() : leaf.count;
        std::int64_t distinct = std::int64_t(counted);
        for (const auto& leaf : leaves)
            if (leaf.changed) distinct += std::int64_t(KeyRun::of(leaf.entries).distinct) - std::int64_t(leaf.before->distinct);
        distinct -= sharedEdges(true) - sharedEdges(false);
        return std::size_t(std::clamp<std::int64_t>(distinct, total ? 1 : 0, std::int64_t(total)));
    }

private:
    // How many leaf edges near a change join two equal keys, after the change or before it.
    std::int64_t sharedEdges(bool after) {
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
    }

    PageSession& session_;
};

std::size_t IndexWriter::updateIndex(std::uint32_t owner, RealIndexDefinition& ri,
                                     const RowSet& removed,
                                     std::vector<LeafEntry> added, bool unique, std::size_t allNull,
                                     const std::string& what) {
    LeafChain chain = readLeafChain(ri, removed);
    const std::vector<std::size_t> grown = chain.mergeAdded(std::move(added));
    if (unique) chain.refuseDuplicates(grown, allNull, what);
    if (!chain.changed()) return ri.rowCount;
    const std::size_t keys = chain.distinctKeys(ri.rowCount);
    rebuildTree(owner, ri, chain);
    return keys;
}

// Down the left edge of the tree to the first leaf, then along the leaves; a leaf holding an
// entry of a removed row is taken apart at once and keeps only the entries that stay (deleting
// a whole table holds none of its entries). An index that is still an empty data page gets its
// root as one empty leaf.
IndexWriter::LeafChain IndexWriter::readLeafChain(const RealIndexDefinition& ri, const RowSet& removed) {
    LeafChain chain(session_);
    auto& leaves = chain.leaves;
    const PageImage& root = session_.read(ri.firstPage);
    if (root[0] == format::kIndexLeafPage || root[0] == format::kIndexNodePage) {
        for (std::uint32_t page : indexPages(ri))
            if (session_.read(page)[0] == format::kIndexNodePage) chain.nodes.push_back(page);
        std::uint32_t page = ri.firstPage;
        std::unordered_set<std::uint32_t> seen;
        for (;;) {  // down the left edge
            if (!seen.insert(page).second) throw Error("The database file is damaged: an index loops.", ErrorKind::Damaged);
            const PageImage& p = session_.read(page);
            if (p[0] == format::kIndexLeafPage) break;
            if (p[0] != format::kIndexNodePage) throw Error("The database file is damaged: an index page is missing.", ErrorKind::Damaged);
            const IndexPageLayout node(p, page);
            page = node.empty() ? node.tail() : node.child(0);
        }
        while (page != 0) {
            const PageImage& p = session_.read(page);
            if (p[0] != format::kIndexLeafPage) throw Error("The database file is damaged: an index leaf is missing.", ErrorKind::Damaged);
            const IndexPageLayout layout(p, page);
            LeafChain::Leaf leaf;
            leaf.page = page;
            leaf.prev = layout.prev();
            leaf.next = layout.next();
            leaf.count = layout.size();
            bool hit = false;
            if (!removed.empty())
                for (std::size_t i = 0; i < layout.size() && !hit; ++i) {
                    const RowId row = layout.row(i);
                    hit = removed.contains(row.page, row.row);
                }
            if (hit) {
                KeyRun held;
                for (std::size_t i = 0; i < layout.size(); ++i) {
                    LeafEntry x = layout.leafEntry(i);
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
    if (leaves.empty()) {
        LeafChain::Leaf first;
        first.page = ri.firstPage;
        first.changed = true;
        first.parsed = true;
        first.before = KeyRun{};
        leaves.push_back(std::move(first));
    }
    return chain;
}

// Writes the leaves that changed (split where they overflow, dropped where they emptied),
// links the chain again, and builds the node levels above it afresh: an entry (the last leaf
// entry below plus the child page) for each child but the last, which is the node's tail.
void IndexWriter::rebuildTree(std::uint32_t owner, RealIndexDefinition& ri, LeafChain& chain) {
    using Leaf = LeafChain::Leaf;
    // New leaf layout. A leaf left empty goes, also one that was already empty, which no node
    // could name by a last entry.
    std::vector<Leaf> layout;
    std::vector<std::uint32_t> freed;
    for (auto& leaf : chain.leaves) {
        if (!leaf.changed && !LeafChain::empty(leaf)) {
            layout.push_back(std::move(leaf));
            continue;
        }
        if (leaf.entries.empty()) {
            freed.push_back(leaf.page);
            continue;
        }
        std::vector<std::vector<std::uint8_t>> items;
        items.reserve(leaf.entries.size());
        for (const auto& e : leaf.entries) items.push_back(leafEntryBytes(e));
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
    for (std::uint32_t page : chain.nodes)
        if (page != ri.firstPage) freed.push_back(page);
    auto release = [&](std::uint32_t page) {
        if (page == ri.firstPage) return;
        pages_.setInMap(ri.usedPages, page, false);
        pages_.freePage(page);
    };
    if (layout.size() <= 1) {
        // One leaf: it is the root.
        Leaf only = layout.empty() ? Leaf{} : std::move(layout.front());
        if (only.page != 0) chain.parse(only);
        if (only.page != 0 && only.page != ri.firstPage) freed.push_back(only.page);
        for (std::uint32_t page : freed) release(page);
        std::vector<std::vector<std::uint8_t>> items;
        for (const auto& e : only.entries) items.push_back(leafEntryBytes(e));
        writeIndexPage(session_.modify(ri.firstPage), true, owner, 0, 0, 0, items);
        pages_.setInMap(ri.usedPages, ri.firstPage, true);
        return;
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
            for (const auto& e : leaf.entries) items.push_back(leafEntryBytes(e));
            writeIndexPage(session_.modify(leaf.page), true, owner, prev, next, 0, items);
        } else if (leaf.prev != prev || leaf.next != next) {
            setIndexPageLinks(session_.modify(leaf.page), prev, next);
        }
    }
    struct Child {
        std::uint32_t page;
        std::vector<std::uint8_t> lastLeaf;
    };
    std::vector<Child> children;
    for (auto& leaf : layout) children.push_back({leaf.page, leafEntryBytes(chain.edge(leaf, true))});
    for (;;) {
        std::vector<std::vector<std::uint8_t>> items;
        for (const auto& c : children) items.push_back(nodeEntryBytes(c.lastLeaf, c.page));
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
        if (root) return;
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
        const IndexPageLayout node(p, page);
        NodeStep step;
        step.page = page;
        step.entries.reserve(node.size());
        for (std::size_t i = 0; i < node.size(); ++i) step.entries.push_back(node.whole(i));
        step.tail = node.tail();
        step.slot = step.entries.size();
        for (std::size_t i = 0; i < step.entries.size(); ++i)
            if (!(nodeEntryBound(step.entries[i]) < target)) {
                step.slot = i;
                break;
            }
        page = step.slot < step.entries.size() ? nodeEntryChild(step.entries[step.slot]) : step.tail;
        path.push_back(std::move(step));
    }
    return std::nullopt;
}

std::vector<LeafEntry> IndexWriter::leafEntries(std::uint32_t page) {
    const IndexPageLayout leaf(session_.read(page), page);
    std::vector<LeafEntry> out;
    out.reserve(leaf.size());
    for (std::size_t i = 0; i < leaf.size(); ++i) out.push_back(leaf.leafEntry(i));
    return out;
}

// Writes the pages of one level that replace `page` (split when they do not fit one page)
// and returns the (page, last entry) of each but the last, which stays on `page`. `pieces` holds each page's entries; `tails` the node tails (leaves: none).
std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>>
IndexWriter::writeSplit(RealIndexDefinition& ri, std::uint32_t owner, std::uint32_t page, bool leaf,
                        std::vector<std::vector<std::vector<std::uint8_t>>> pieces, std::vector<std::uint32_t> tails,
                        std::vector<std::vector<std::uint8_t>> lasts) {
    const IndexPageLayout old(session_.read(page), page);
    const std::uint32_t prev = old.prev();
    const std::uint32_t next = old.next();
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
        for (auto& [page, last] : added) items.push_back(nodeEntryBytes(std::move(last), page));
        step.entries.insert(step.entries.begin() + long(step.slot), std::make_move_iterator(items.begin()),
                            std::make_move_iterator(items.end()));
        const auto groups = packPages(step.entries);
        if (groups.size() == 1 && groups.front().second == step.entries.size()) {
            const IndexPageLayout old(session_.read(step.page), step.page);
            const std::uint32_t prev = old.prev();
            const std::uint32_t next = old.next();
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
                tails.push_back(nodeEntryChild(t));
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
                if (g + 1 < pages.size()) rootEntries.push_back(nodeEntryBytes(lasts[g], pages[g]));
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
    const IndexPageLayout leaf(session_.read(leafPage), leafPage);
    const std::uint32_t prev = leaf.prev();
    const std::uint32_t next = leaf.next();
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
    for (const auto& x : entries) items.push_back(leafEntryBytes(x));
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
    const IndexPageLayout leaf(session_.read(leafPage), leafPage);
    const std::uint32_t prev = leaf.prev();
    const std::uint32_t next = leaf.next();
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
    for (const auto& x : entries) items.push_back(leafEntryBytes(x));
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
        const std::uint32_t child = nodeEntryChild(entry);
        step.entries.erase(step.entries.begin() + long(step.slot));
        path->resize(level + 1);
        // A longer key may not fit the node any more: the entry goes back in as a new child would.
        growPath(ri, owner, *path, {{child, leafEntryBytes(last)}});
        return;
    }
}

std::optional<LeafEntry> IndexWriter::lastEntry(const RealIndexDefinition& ri) {
    std::uint32_t page = ri.firstPage;
    for (int depth = 0; depth < 32; ++depth) {
        if (page == 0 || page >= session_.pageCount()) return std::nullopt;
        const PageImage& p = session_.read(page);
        if (p[0] != format::kIndexLeafPage && p[0] != format::kIndexNodePage) return std::nullopt;
        const IndexPageLayout layout(p, page);
        if (!layout.leaf()) {
            if (layout.tail() != 0) page = layout.tail();
            else if (!layout.empty()) page = layout.child(layout.size() - 1);
            else return std::nullopt;
            continue;
        }
        if (layout.empty()) return std::nullopt;
        return layout.leafEntry(layout.size() - 1);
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
