/*
 * Checks a database by working out from the stored rows what each index ought to contain and
 * comparing that with what its tree holds, collecting the differences as findings. System tables
 * go first, then the others; for a table the definition is read, the rows are decoded into
 * expected entries, and only then are the index trees walked and compared. Along the way pages are
 * claimed for the structure that reached them, in a record shared by the whole run. That record
 * exposes pages reached twice, and at the end it is held against the file's map of free pages, so
 * that step has to come last.
 */
#include "jet/integrity_check.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <unordered_map>

#include "jet/bytes.h"
#include "jet/database_impl.h"
#include "jet/format.h"
#include "jet/index_key.h"
#include "jet/index_reader.h"
#include "jet/index_writer.h"
#include "jet/row_codec.h"
#include "jet/table_scan.h"
#include "jet/usage_map.h"

namespace jet {
namespace {

// Lines of one kind (missing entries, say) named one by one for an index; the rest are counted.
constexpr std::size_t kNamedPerKind = 10;
// Deeper than any tree a 2 GB file can hold.
constexpr std::size_t kMostLevels = 32;

std::string rowName(std::uint32_t page, std::uint32_t row) {
    return std::to_string(page) + ":" + std::to_string(row);
}

// At most 24 bytes are printed, so a 30-byte key shows as 48 digits and an ellipsis. Two long keys
// that differ only after byte 24 therefore look alike in a message.
std::string hex(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    char b[4];
    for (std::size_t i = 0; i < bytes.size() && i < 24; ++i) {
        std::snprintf(b, sizeof b, "%02x", unsigned(bytes[i]));
        out += b;
    }
    if (bytes.size() > 24) out += "…";
    return out;
}

std::string entryName(const LeafEntry& e) {
    return "key " + hex(e.key) + " row " + rowName(e.page, e.row);
}

// Drops the child page and narrows the row number to a byte. The expected entries built from the
// rows narrow it the same way, which is what lets the two sides compare equal.
LeafEntry asLeafEntry(const IndexEntry& e) {
    LeafEntry out;
    out.key = e.key;
    out.page = e.row.page;
    out.row = std::uint8_t(e.row.row);
    return out;
}

// The key alone does not identify an entry: rows with equal keys have separate entries, told apart
// by page and row.
bool sameEntry(const LeafEntry& a, const LeafEntry& b) {
    return a.key == b.key && a.page == b.page && a.row == b.row;
}

// Good for one run only. The claims stay in owner_, so a second run on the same object would
// report the pages of the first as reached twice.
class Checker {
public:
    // owner_ is sized through pager_, which works because pager_ is declared before it; members
    // are initialised in the order of their declaration.
    Checker(const Database::Impl& db, IntegrityReport& report)
        : db_(db), pager_(*db.pager), report_(report), owner_(pager_.pageCount(), kNobody) {}

    void run() {
        for (const auto& slot : db_.systemTables) checkTable(slot, true);
        for (const auto& slot : db_.tables) checkTable(slot, false);
        checkFreePages();
    }

private:
    static constexpr std::uint32_t kNobody = 0xFFFFFFFFu;

    // Page 0 stands for a finding that belongs to no single page; line() then leaves the page out.
    void add(bool warning, const std::string& table, const std::string& index, std::uint32_t page, std::string what) {
        report_.findings.push_back({warning, table, index, page, std::move(what)});
    }

    // Takes `page` for one structure of the file; false (with a finding) when another part
    // of the file, or this one, already holds it.
    bool claim(std::uint32_t page, const std::string& table, const std::string& index) {
        // Page numbers come from the file itself, so the bound is tested before owner_ is indexed.
        if (page >= owner_.size()) {
            add(false, table, index, page, "the page lies beyond the end of the file");
            return false;
        }
        if (owner_[page] != kNobody) {
            // The first claim stands: the message names the earlier holder, and owner_ is not
            // overwritten.
            add(false, table, index, page, "the page is reached twice: it also belongs to " + structures_[owner_[page]]);
            return false;
        }
        // The page goes to the structure begun last, so beginStructure must come before a claim.
        // With none begun, the index would wrap to 0xFFFFFFFF, which is kNobody, and the page
        // would still look unclaimed.
        owner_[page] = std::uint32_t(structures_.size() - 1);
        return true;
    }
    void beginStructure(std::string name) { structures_.push_back(std::move(name)); }

    // An unreadable definition ends the check of this table, though the table is still listed in
    // the report. Unreadable rows do not end it: the index trees are still walked, and just the
    // comparison with the rows is left out.
    void checkTable(const TableSlot& slot, bool system) {
        TableCheck tc;
        tc.name = slot.name;
        tc.system = system;
        const std::string& t = slot.name;
        TableDefinition def;
        try {
            def = readTableDefinition(pager_, slot.definitionPage);
        } catch (const Error& e) {
            add(false, t, {}, slot.definitionPage, std::string("the definition cannot be read: ") + e.what());
            report_.tables.push_back(tc);
            return;
        }
        tc.indexes = def.realIndexes.size();
        claimDefinitionPages(def, t);
        claimMapPages(def.usedPages, "the usage map of table " + t, t, {});

        // The rows, every cell decoded (long values followed), and the key each index should
        // hold for each of them.
        const RowLayout layout(def);
        RowReader reader(pager_, layout);
        std::vector<int> positions(layout.fields.size());
        // Positions 0, 1, 2 and so on ask for all the fields, so cells[i] receives the value of
        // field i.
        for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = int(i);
        std::vector<Value> cells(positions.size());
        std::uint16_t maxNumber = 0;
        // Column numbers can have gaps, so the array is sized by the highest number plus one.
        // Columns numbered 0, 1 and 4 give five slots, of which 2 and 3 stay null.
        for (const auto& c : def.columns) maxNumber = std::max<std::uint16_t>(maxNumber, std::uint16_t(c.number + 1));
        std::vector<const Value*> byNumber(maxNumber, nullptr);
        struct Expected {
            std::vector<LeafEntry> entries;
            std::size_t unkeyable = 0;  // rows whose key this program cannot form
            std::string why;
        };
        // One Expected per real index, in the order of def.realIndexes; expected, allNull and the
        // definition share the subscript r.
        std::vector<Expected> expected(def.realIndexes.size());
        std::vector<std::size_t> allNull(def.realIndexes.size());
        for (std::size_t r = 0; r < allNull.size(); ++r) allNull[r] = IndexWriter::allNullKeyLength(def, def.realIndexes[r]);
        // Turns false as soon as one row, or the scan itself, fails. From then on the row count
        // and the expected entries are incomplete, and comparing them would report faults the
        // indexes do not have.
        bool rowsWhole = true;
        beginStructure("the data pages of table " + t);
        try {
            const UsageMap map(pager_, def.usedPages);
            map.forEachPage([&](std::uint32_t page) {
                const PageRef p = pager_.page(page);
                if (ownedDataPage(*p, def.firstPage)) claim(page, t, {});
                return true;
            });
            scanStoredRows(pager_, def, [&](RowId id, std::span<const std::uint8_t> bytes) {
                // Counted before decoding, so the figure in the report includes rows that turn out
                // to be unreadable.
                ++tc.rows;
                try {
                    reader.decode(bytes, positions, cells);
                } catch (const Error& e) {
                    rowsWhole = false;
                    add(false, t, {}, id.page, "row " + rowName(id.page, id.row) + " cannot be read: " + e.what());
                    return true;
                }
                // Pairs cells with columns by position, which relies on the layout's fields
                // running in the same order as the definition's columns.
                for (std::size_t i = 0; i < def.columns.size(); ++i) byNumber[def.columns[i].number] = &cells[i];
                for (std::size_t r = 0; r < def.realIndexes.size(); ++r) {
                    const auto& ri = def.realIndexes[r];
                    LeafEntry e;
                    try {
                        e.key = IndexWriter::entryKey(def, ri, byNumber);
                    } catch (const Error& err) {
                        // The row is left out of this index alone; its other indexes still get
                        // their entries. The first reason is kept for the warning.
                        ++expected[r].unkeyable;
                        if (expected[r].why.empty()) expected[r].why = err.what();
                        continue;
                    }
                    // An index that ignores nulls should have no entry for a row whose key is null
                    // flags only. If its tree holds one all the same, the comparison reports it as
                    // an entry that stands for no row.
                    if ((ri.flags & format::kIndexIgnoreNulls) && e.key.size() == allNull[r]) continue;
                    e.page = id.page;
                    e.row = std::uint8_t(id.row);
                    expected[r].entries.push_back(std::move(e));
                }
                return true;
            });
        } catch (const Error& e) {
            rowsWhole = false;
            add(false, t, {}, 0, std::string("the rows cannot be read: ") + e.what());
        }
        // The first argument is the warning flag, so a wrong row count is a mere warning in a
        // system table and an error in the others.
        if (rowsWhole && tc.rows != def.rowCount)
            add(system, t, {}, slot.definitionPage,
                "the definition counts " + std::to_string(def.rowCount) + " rows, the table holds " + std::to_string(tc.rows));

        for (std::size_t r = 0; r < def.realIndexes.size(); ++r) {
            const std::string name = indexNameOf(def, r);
            auto& ex = expected[r];
            // Entries were gathered in scan order, while compareEntries merges two sorted lists.
            std::sort(ex.entries.begin(), ex.entries.end());
            // The tree is walked even when the rows could not all be read, because the walk
            // reports its own findings and claims the index's pages for the final check of free
            // pages.
            const auto tree = checkTree(def, def.realIndexes[r], t, name);
            if (!tree || !rowsWhole) continue;
            // One row without a formable key is enough to skip the comparison: its entry in the
            // tree would otherwise be reported as standing for no row.
            if (ex.unkeyable) {
                add(true, t, name, 0,
                    "the keys of " + std::to_string(ex.unkeyable) + " rows are not compared: " + ex.why);
                continue;
            }
            compareEntries(def, def.realIndexes[r], *tree, ex.entries, t, name);
        }
        report_.tables.push_back(tc);
    }

    void claimDefinitionPages(const TableDefinition& def, const std::string& t) {
        beginStructure("the definition of table " + t);
        std::uint32_t page = def.firstPage;
        for (std::size_t n = 0; page != 0 && n < owner_.size(); ++n) {
            // Claiming before reading keeps the page number inside the file, and also ends a chain
            // that loops back, since the repeated page is already taken.
            if (!claim(page, t, {})) return;
            const PageRef p = pager_.page(page);
            page = load32(p->data() + format::kTdefNextPage);
        }
    }

    // The usage map pages of a map that lists them.
    void claimMapPages(std::uint32_t pointer, const std::string& structure, const std::string& t, const std::string& index) {
        try {
            const UsageMap map(pager_, pointer);
            // Returns before beginStructure, so a map without pages of its own adds no name to
            // structures_.
            if (map.kind() != 1) return;
            beginStructure(structure);
            // A zero in the list names no page and is skipped.
            for (std::uint32_t page : map.mapPages())
                if (page != 0) claim(page, t, index);
        } catch (const Error& e) {
            add(false, t, index, format::pointerPage(pointer), std::string("the usage map cannot be read: ") + e.what());
        }
    }

    // Walks the tree level by level; the leaf entries in order, or nothing when the tree
    // cannot be followed (the findings say why).
    std::optional<std::vector<LeafEntry>> checkTree(const TableDefinition& def, const RealIndexDefinition& ri,
                                                    const std::string& t, const std::string& name) {
        claimMapPages(ri.usedPages, "the usage map of index " + name + " of table " + t, t, name);
        beginStructure("index " + name + " of table " + t);
        std::vector<LeafEntry> leafEntries;
        if (ri.firstPage == 0 || ri.firstPage >= pager_.pageCount()) {
            add(false, t, name, ri.firstPage, "the index's root page lies outside the file");
            return std::nullopt;
        }
        {
            const PageRef root = pager_.page(ri.firstPage);
            // A new table's index may still be an empty data page.
            if ((*root)[0] == format::kDataPage) {
                // The result is an empty list, not nullopt, so the comparison still runs and any
                // rows that should be indexed are reported as having no entry.
                claim(ri.firstPage, t, name);
                return leafEntries;
            }
        }
        std::optional<UsageMap> map;
        try {
            // A failure here is passed over because claimMapPages has just reported it for the
            // same pointer. Without the map, the test that it marks each page is skipped.
            map.emplace(pager_, ri.usedPages);
        } catch (const Error&) {
        }
        std::vector<std::vector<IndexPage>> levels;
        // Holds the page numbers of one level from left to right, starting with the root alone;
        // each pass replaces it with the children of that level.
        std::vector<std::uint32_t> level{ri.firstPage};
        bool whole = true;
        for (std::size_t depth = 0; !level.empty(); ++depth) {
            if (depth == kMostLevels) {
                add(false, t, name, level.front(), "the tree is deeper than any index can be");
                return std::nullopt;
            }
            std::vector<IndexPage> pages;
            for (std::uint32_t number : level) {
                // A page already reached is refused here, so a child pointer leading back up the
                // tree cannot make the walk go round. The rest of the level is still examined, to
                // gather its findings before giving up.
                if (!claim(number, t, name)) {
                    whole = false;
                    continue;
                }
                try {
                    pages.push_back(readIndexPage(pager_, number));
                } catch (const Error& e) {
                    add(false, t, name, number, e.what());
                    whole = false;
                    continue;
                }
                const IndexPage& p = pages.back();
                if (p.owner != def.firstPage)
                    add(false, t, name, number, "the page names table page " + std::to_string(p.owner) + " as its owner");
                if (map && !map->contains(number))
                    add(false, t, name, number, "the index's usage map does not mark the page");
                if (p.leaf && p.tail != 0) add(false, t, name, number, "a leaf page names a tail page");
                if (!p.leaf && p.entries.empty())
                    add(false, t, name, number,
                        p.tail ? "a node page holds only its tail (other readers take it for damaged)" : "a node page is empty");
                // The order must be strict, so a repeated entry counts as a fault too. One finding
                // per page is enough.
                for (std::size_t i = 1; i < p.entries.size(); ++i)
                    if (!(asLeafEntry(p.entries[i - 1]) < asLeafEntry(p.entries[i]))) {
                        add(false, t, name, number, "entry " + std::to_string(i) + " is not above the one before it");
                        break;
                    }
            }
            // With a page absent, its neighbours' links and the children below could not be
            // judged. Passing this test also means pages is not empty, which front() needs.
            if (!whole) return std::nullopt;
            const bool leaves = pages.front().leaf;
            for (const auto& p : pages)
                if (p.leaf != leaves) {
                    add(false, t, name, p.number, "leaf and node pages meet on one level of the tree");
                    return std::nullopt;
                }
            // Sibling links must follow the order the parents give. For a level of pages 40, 41
            // and 57, page 41 must name 40 and 57; the first page's previous link and the last
            // page's next link must be 0.
            for (std::size_t k = 0; k < pages.size(); ++k) {
                const std::uint32_t prev = k ? pages[k - 1].number : 0;
                const std::uint32_t next = k + 1 < pages.size() ? pages[k + 1].number : 0;
                if (pages[k].prev != prev)
                    add(false, t, name, pages[k].number,
                        "the previous page is " + std::to_string(pages[k].prev) + ", the tree says " + std::to_string(prev));
                if (pages[k].next != next)
                    add(false, t, name, pages[k].number,
                        "the next page is " + std::to_string(pages[k].next) + ", the tree says " + std::to_string(next));
            }
            // Children are listed in entry order with the tail last, which keeps the next level in
            // key order. A leaf level adds none, and the empty list ends the walk.
            std::vector<std::uint32_t> below;
            if (!leaves)
                for (const auto& p : pages) {
                    for (const auto& e : p.entries) below.push_back(e.child);
                    if (p.tail) below.push_back(p.tail);
                }
            levels.push_back(std::move(pages));
            level = std::move(below);
        }
        // Each node entry is the last leaf entry below its child; the lowest level first.
        std::unordered_map<std::uint32_t, std::optional<LeafEntry>> lastBelow;
        // Counts down from the deepest level to the root, so lastBelow is filled for the children
        // before their parents look them up. With three levels, d takes the values 2, 1 and 0.
        for (std::size_t d = levels.size(); d-- > 0;) {
            for (const auto& p : levels[d]) {
                if (p.leaf) {
                    lastBelow[p.number] = p.entries.empty() ? std::nullopt : std::optional(asLeafEntry(p.entries.back()));
                    continue;
                }
                for (const auto& e : p.entries) {
                    const auto& last = lastBelow[e.child];
                    const LeafEntry bound = asLeafEntry(e);
                    // Nothing below the child means there is no entry for the bound to equal, so
                    // this is reported apart from a bound that is merely wrong.
                    if (!last)
                        add(false, t, name, p.number, "child page " + std::to_string(e.child) + " holds no entries");
                    else if (!sameEntry(bound, *last))
                        add(false, t, name, p.number,
                            "the entry for child page " + std::to_string(e.child) + " (" + entryName(bound) +
                                ") is not the child's last entry (" + entryName(*last) + ")");
                }
                // The tail lies beyond the entries, so it supplies the node's last entry when
                // there is one. A node with children 12 and 15 and tail 20 passes up the last
                // entry of page 20; without the tail, that of page 15.
                const std::uint32_t lastChild = p.tail ? p.tail : p.entries.empty() ? 0 : p.entries.back().child;
                lastBelow[p.number] = lastChild ? lastBelow[lastChild] : std::nullopt;
            }
        }
        for (const auto& p : levels.back())
            for (const auto& e : p.entries) {
                LeafEntry le = asLeafEntry(e);
                // This also compares the first entry of a page with the last of the page before,
                // which the check within single pages cannot see. An entry out of order is still
                // kept, so that it is not reported as missing as well.
                if (!leafEntries.empty() && !(leafEntries.back() < le)) {
                    add(false, t, name, p.number, "the leaves are out of order: " + entryName(le) + " follows " +
                                                      entryName(leafEntries.back()));
                }
                leafEntries.push_back(std::move(le));
            }
        return leafEntries;
    }

    // Merges the two sorted lists. With rows giving A, B, D and the tree holding A, C, D: A
    // matches, B is below C and has no entry, C is below D and stands for no row, D matches.
    // `expected` must arrive sorted; `held` is a copy sorted here, as the leaves may be out of
    // order.
    void compareEntries(const TableDefinition& def, const RealIndexDefinition& ri, std::vector<LeafEntry> held, const std::vector<LeafEntry>& expected,
                        const std::string& t, const std::string& name) {
        std::sort(held.begin(), held.end());
        std::size_t missing = 0, extra = 0;
        std::size_t i = 0, j = 0;
        while (i < expected.size() || j < held.size()) {
            // The end of `held` is tested first, so held[j] is not read past it; the next branch
            // guards `expected` likewise.
            if (j == held.size() || (i < expected.size() && expected[i] < held[j])) {
                // The counter goes on past the limit so that the rest can be summed up afterwards:
                // 13 missing entries give ten named lines and one saying 3 more.
                if (missing++ < kNamedPerKind)
                    add(false, t, name, expected[i].page, "row " + rowName(expected[i].page, expected[i].row) +
                                                               " has no entry (" + entryName(expected[i]) + ")");
                ++i;
            } else if (i == expected.size() || held[j] < expected[i]) {
                if (extra++ < kNamedPerKind)
                    add(false, t, name, held[j].page, "an entry stands for no row with its key (" + entryName(held[j]) + ")");
                ++j;
            } else {
                ++i;
                ++j;
            }
        }
        if (missing > kNamedPerKind) add(false, t, name, 0, std::to_string(missing - kNamedPerKind) + " more rows have no entry");
        if (extra > kNamedPerKind) add(false, t, name, 0, std::to_string(extra - kNamedPerKind) + " more entries stand for no row");
        // One missing and one extra entry leave the sizes equal, so this line adds to the findings
        // above and cannot replace them.
        if (held.size() != expected.size())
            add(false, t, name, 0,
                "the index holds " + std::to_string(held.size()) + " entries for " + std::to_string(expected.size()) + " rows");
        std::size_t distinct = 0;
        // Sorting has put equal keys side by side, so a key counts when it differs from the one
        // before: a, a, b gives 2. The count comes from the rows, and a difference is only a
        // warning because it concerns statistics, not entries.
        for (std::size_t k = 0; k < expected.size(); ++k)
            if (k == 0 || expected[k].key != expected[k - 1].key) ++distinct;
        if (ri.rowCount != distinct)
            add(true, t, name, 0,
                "the index's statistics count " + std::to_string(ri.rowCount) + " distinct keys, it holds " +
                    std::to_string(distinct));
        if (ri.flags & format::kIndexUnique) {
            const std::size_t allNull = IndexWriter::allNullKeyLength(def, ri);
            // Duplicates are sought among the keys formed from the rows, where equal ones are
            // neighbours. Keys of null flags only may repeat, and the first real duplicate ends
            // the search.
            for (std::size_t k = 1; k < expected.size(); ++k)
                if (expected[k].key == expected[k - 1].key && expected[k].key.size() != allNull) {
                    add(false, t, name, expected[k].page, "a unique index holds " + hex(expected[k].key) + " twice");
                    break;
                }
        }
    }

    // No page in use may be marked free in the file's page map (page 1, row 0), nor lie past
    // an inline map, which Access takes for free.
    void checkFreePages() {
        std::optional<UsageMap> freeMap;
        try {
            freeMap.emplace(pager_, format::makePointer(1, 0));
        } catch (const Error& e) {
            add(false, {}, {}, 1, std::string("the page map cannot be read: ") + e.what());
            return;
        }
        std::size_t named = 0, more = 0;
        for (std::uint32_t page = 0; page < owner_.size(); ++page) {
            // Unclaimed pages are passed over: the check looks for pages in use that count as
            // free, not for the reverse.
            if (owner_[page] == kNobody) continue;
            std::string why;
            if (freeMap->contains(page)) why = "is marked free in the page map";
            else if (freeMap->kind() == 0 && (page < freeMap->startPage() ||
                                              page - freeMap->startPage() >= freeMap->inlinePageCount()))
                why = "lies outside the page map, which counts it free";
            if (why.empty()) continue;
            if (named++ < kNamedPerKind) add(false, {}, {}, page, "the page of " + structures_[owner_[page]] + " " + why);
            else ++more;
        }
        if (more) add(false, {}, {}, 0, std::to_string(more) + " more pages in use are counted free");
    }

    const Database::Impl& db_;
    const Pager& pager_;
    IntegrityReport& report_;
    std::vector<std::uint32_t> owner_;     // per page: index into structures_, or kNobody
    std::vector<std::string> structures_;  // what holds a claimed page, for the messages
};

}  // namespace

// Empty parts drop out, so a finding about the whole file is just its text, while a full one reads
// like "warning: T: index I: page 57: ...".
std::string IntegrityFinding::line() const {
    std::string out = warning ? "warning: " : "";
    if (!table.empty()) out += table + ": ";
    if (!index.empty()) out += "index " + index + ": ";
    if (page != 0) out += "page " + std::to_string(page) + ": ";
    return out + what;
}

// Warnings do not count against the file, and a report without findings is sound.
bool IntegrityReport::sound() const {
    return std::none_of(findings.begin(), findings.end(), [](const IntegrityFinding& f) { return !f.warning; });
}

// The checker holds a reference to the report and fills it during run(), so the report has to
// outlive it.
IntegrityReport checkIntegrity(const Database& db) {
    IntegrityReport report;
    Checker(db.internals(), report).run();
    return report;
}

}  // namespace jet
