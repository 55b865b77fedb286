#include "jet/writer.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <unordered_set>

#include "jet/bytes.h"
#include "jet/format.h"
#include "jet/index_key.h"
#include "jet/pager.h"
#include "jet/row_codec.h"
#include "jet/table_definition_write.h"
#include "jet/text_codec.h"

namespace jet {
namespace {

using format::kPageSize;
constexpr std::uint32_t kTablesContainerId = 0x0F000001;  // MSysObjects parent of every table
constexpr std::uint32_t kGlobalMapPointer = format::makePointer(1, 0);
constexpr std::size_t kDataHeader = format::kDataRowTable;
constexpr std::size_t kMaxRowsPerPage = 255;
// Jet marks a deleted row with both flag bits; some readers look only at one of them.
// Writes with at most this many index changes find each entry's leaf from the root.
constexpr std::size_t kFewIndexChanges = 64;
constexpr std::uint16_t kDeletedFlags = format::kRowDeleted | format::kRowOverflow;  // index entries keep the row number in one byte
constexpr std::size_t kIndexCapacity = kPageSize - format::kIndexEntriesStart;  // 3616
constexpr std::size_t kUsageRowBitmap = 64;
constexpr std::size_t kUsageRowSize = 1 + 4 + kUsageRowBitmap;
// A long value at most this long stays in the row when the row still fits.
constexpr std::size_t kInlineLongValue = 64;
// Data of one long value row on a page of its own.
constexpr std::size_t kLongValueChunk = kPageSize - kDataHeader - 2 - 4;

double nowAsJetDate() {
    using namespace std::chrono;
    const double seconds = duration<double>(system_clock::now().time_since_epoch()).count();
    return seconds / 86400.0 + 25569.0;  // 1970-01-01 is day 25569 after 1899-12-30
}

// ---- data pages -------------------------------------------------------------------------

std::uint16_t rowCount(const PageImage& p) { return load16(p.data() + format::kDataRowCount); }
std::uint16_t slotRaw(const PageImage& p, std::uint16_t i) { return load16(p.data() + kDataHeader + 2 * i); }

std::size_t lowestRowStart(const PageImage& p) {
    std::size_t low = kPageSize;
    for (std::uint16_t i = 0; i < rowCount(p); ++i)
        low = std::min<std::size_t>(low, slotRaw(p, i) & format::kRowOffsetMask);
    return low;
}

std::size_t dataFreeSpace(const PageImage& p) {
    const std::size_t used = kDataHeader + 2 * std::size_t(rowCount(p));
    const std::size_t low = lowestRowStart(p);
    return low > used ? low - used : 0;
}

void initDataPage(PageImage& p, std::uint32_t owner) {
    std::fill(p.begin(), p.end(), 0);
    p[0] = format::kDataPage;
    p[1] = 0x01;
    store32(p.data() + format::kDataOwner, owner);
    store16(p.data() + format::kDataFreeSpace, std::uint16_t(kPageSize - kDataHeader));
}

bool rowFits(const PageImage& p, std::size_t length) {
    return rowCount(p) < kMaxRowsPerPage && dataFreeSpace(p) >= length + 2;
}

std::uint16_t addRow(PageImage& p, std::span<const std::uint8_t> row) {
    const std::uint16_t n = rowCount(p);
    const std::size_t start = lowestRowStart(p) - row.size();
    std::memcpy(p.data() + start, row.data(), row.size());
    store16(p.data() + kDataHeader + 2 * n, std::uint16_t(start));
    store16(p.data() + format::kDataRowCount, std::uint16_t(n + 1));
    store16(p.data() + format::kDataFreeSpace, std::uint16_t(dataFreeSpace(p)));
    return n;
}

// Rows going in a delete, 8 bytes each (a node set took 48 per row of a million-row delete).
class RowSet {
public:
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

// ---- index pages ------------------------------------------------------------------------

struct IndexEntry {
    std::vector<std::uint8_t> key;
    std::uint32_t page = 0;
    std::uint8_t row = 0;
    std::size_t size() const { return key.size() + 4; }
    friend bool operator<(const IndexEntry& a, const IndexEntry& b) {
        if (a.key != b.key) return a.key < b.key;
        if (a.page != b.page) return a.page < b.page;
        return a.row < b.row;
    }
};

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
            throw Error("The database file is damaged: index page " + std::to_string(pageNumber) + " does not hold together.");
        std::vector<std::uint8_t> e;
        if (out.empty()) {
            e.assign(p.begin() + long(start), p.begin() + long(end));
            if (prefixLength > e.size())
                throw Error("The database file is damaged: index page " + std::to_string(pageNumber) + " has a bad prefix.");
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

// Lays out one index page from complete entries (each ending with its 4-byte pointer).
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

// A leaf entry from its whole bytes (key, then the 3-byte page and 1-byte row of its row).
IndexEntry decodeLeafEntry(std::vector<std::uint8_t> e) {
    if (e.size() < 4) throw Error("The database file is damaged: an index entry is too short.");
    IndexEntry ie;
    ie.page = load24be(e.data() + e.size() - 4);
    ie.row = e[e.size() - 1];
    e.resize(e.size() - 4);
    ie.key = std::move(e);
    return ie;
}

std::vector<std::uint8_t> leafBytes(const IndexEntry& e) {
    std::vector<std::uint8_t> b = e.key;
    b.push_back(std::uint8_t(e.page >> 16));
    b.push_back(std::uint8_t(e.page >> 8));
    b.push_back(std::uint8_t(e.page));
    b.push_back(e.row);
    return b;
}

}  // namespace

// ---- the writer -------------------------------------------------------------------------

struct Writer::Impl {
    Pager& pager;
    PageSession session;
    // The long-value page last written for each column's map (by the map's row pointer): the
    // next value of the column goes there while it has room, as Access packs them.
    std::map<std::uint32_t, std::uint32_t> lastLongValuePage;
    explicit Impl(Pager& p) : pager(p), session(p) {}

    void discard() {
        session.discard();
        lastLongValuePage.clear();  // those pages may be gone
    }

    // --- usage maps ---
    struct MapRow {
        std::uint32_t page;
        std::uint16_t row;
        std::size_t start;
        std::size_t end;
    };
    MapRow locate(std::uint32_t pointer) {
        const std::uint32_t pageNo = format::pointerPage(pointer);
        const std::uint16_t row = format::pointerRow(pointer);
        const PageImage& p = session.read(pageNo);
        if (p[0] != format::kDataPage || row >= rowCount(p))
            throw Error("The database file is damaged: a usage map is missing.");
        const std::size_t start = slotRaw(p, row) & format::kRowOffsetMask;
        const std::size_t end = row == 0 ? kPageSize : (slotRaw(p, std::uint16_t(row - 1)) & format::kRowOffsetMask);
        if (end <= start || end > kPageSize)
            throw Error("The database file is damaged: a usage map does not hold together.");
        return {pageNo, row, start, end};
    }

    void setInMap(std::uint32_t pointer, std::uint32_t page, bool on) {
        MapRow m = locate(pointer);
        PageImage& p = session.modify(m.page);
        std::uint8_t* row = p.data() + m.start;
        const std::size_t len = m.end - m.start;
        if (len < 5) throw Error("The database file is damaged: a usage map is too short.");
        if (row[0] == 0) {
            std::uint32_t start = load32(row + 1);
            const std::size_t bits = (len - 5) * 8;
            bool empty = std::all_of(row + 5, row + len, [](std::uint8_t b) { return b == 0; });
            if (empty && on && (page < start || page >= start + bits)) {
                start = page & ~7u;  // an empty map may move its window
                store32(row + 1, start);
            }
            if (page >= start && page < start + bits) {
                const std::size_t bit = page - start;
                if (on) row[5 + bit / 8] |= std::uint8_t(1u << (bit % 8));
                else row[5 + bit / 8] &= std::uint8_t(~(1u << (bit % 8)));
                return;
            }
            if (!on) return;
            // Outgrown its window: turn into a map of usage map pages.
            if (len < 1 + 4) throw Error("A usage map cannot grow.");
            std::vector<std::uint32_t> pagesSet;
            for (std::size_t bit = 0; bit < bits; ++bit)
                if ((row[5 + bit / 8] >> (bit % 8)) & 1) pagesSet.push_back(start + std::uint32_t(bit));
            std::fill(row, row + len, 0);
            row[0] = 1;
            for (std::uint32_t q : pagesSet) setInMap(pointer, q, true);
            setInMap(pointer, page, true);
            return;
        }
        // Kind 1: slot i covers pages [i * kPagesPerMapPage, ...).
        const std::size_t slot = page / format::kPagesPerMapPage;
        if (5 + 4 * slot > len + 4 - 4 && 1 + 4 * (slot + 1) > len)
            throw Error("The table has grown beyond what its usage map can hold.");
        std::uint32_t mapPage = load32(row + 1 + 4 * slot);
        if (mapPage == 0) {
            if (!on) return;
            mapPage = allocatePage();
            PageImage& mp = session.modify(mapPage);
            std::fill(mp.begin(), mp.end(), 0);
            mp[0] = format::kUsageMapPage;
            mp[1] = 0x01;
            // `row` may be stale after allocatePage touched pages: look it up again.
            MapRow again = locate(pointer);
            store32(session.modify(again.page).data() + again.start + 1 + 4 * slot, mapPage);
        }
        PageImage& mp = session.modify(mapPage);
        const std::size_t bit = page % format::kPagesPerMapPage;
        if (on) mp[format::kUsageMapPageHeader + bit / 8] |= std::uint8_t(1u << (bit % 8));
        else mp[format::kUsageMapPageHeader + bit / 8] &= std::uint8_t(~(1u << (bit % 8)));
    }

    std::vector<std::uint32_t> mapPages(std::uint32_t pointer) {
        std::vector<std::uint32_t> out;
        MapRow m = locate(pointer);
        const PageImage& p = session.read(m.page);
        const std::uint8_t* row = p.data() + m.start;
        const std::size_t len = m.end - m.start;
        if (row[0] == 0) {
            const std::uint32_t start = load32(row + 1);
            for (std::size_t bit = 0; bit < (len - 5) * 8; ++bit)
                if ((row[5 + bit / 8] >> (bit % 8)) & 1) out.push_back(start + std::uint32_t(bit));
        } else {
            std::vector<std::uint32_t> maps;
            for (std::size_t s = 0; 1 + 4 * (s + 1) <= len; ++s) maps.push_back(load32(row + 1 + 4 * s));
            for (std::size_t s = 0; s < maps.size(); ++s) {
                if (maps[s] == 0) continue;
                const PageImage& mp = session.read(maps[s]);
                for (std::size_t bit = 0; bit < (kPageSize - 4) * 8; ++bit)
                    if ((mp[4 + bit / 8] >> (bit % 8)) & 1)
                        out.push_back(std::uint32_t(s * format::kPagesPerMapPage + bit));
            }
        }
        return out;
    }

    // A new usage map row (kind 0, empty) on a page of map rows, or a fresh such page.
    std::uint32_t newMapRow(std::uint32_t& mapHolder) {
        std::vector<std::uint8_t> row(kUsageRowSize, 0);
        if (mapHolder != 0) {
            PageImage& p = session.modify(mapHolder);
            if (rowFits(p, row.size())) return format::makePointer(mapHolder, addRow(p, row));
        }
        mapHolder = allocatePage();
        PageImage& p = session.modify(mapHolder);
        initDataPage(p, 0);
        return format::makePointer(mapHolder, addRow(p, row));
    }

    // --- the file's own page map (page 1, row 0; a set bit is a free page) ---
    std::uint32_t allocatePage() {
        MapRow m = locate(kGlobalMapPointer);
        {
            const PageImage& p = session.read(m.page);
            const std::uint8_t* row = p.data() + m.start;
            if (row[0] == 0) {
                const std::uint32_t start = load32(row + 1);
                const std::size_t len = m.end - m.start;
                for (std::size_t i = 0; i + 5 < len; ++i) {
                    if (row[5 + i] == 0) continue;
                    for (int b = 0; b < 8; ++b) {
                        if (!((row[5 + i] >> b) & 1)) continue;
                        const std::uint32_t page = start + std::uint32_t(i * 8 + b);
                        if (page < 2 || page >= session.pageCount()) continue;
                        session.modify(m.page)[m.start + 5 + i] &= std::uint8_t(~(1u << b));
                        PageImage& fresh = session.modify(page);
                        std::fill(fresh.begin(), fresh.end(), 0);
                        return page;
                    }
                }
            }
        }
        const std::uint32_t page = session.append();
        // Jet marks the pages past the end of the file as free: this one is taken now.
        markInGlobalMap(page, false);
        return page;
    }

    void freePage(std::uint32_t page) {
        PageImage& p = session.modify(page);
        std::fill(p.begin(), p.end(), 0);
        markInGlobalMap(page, true);
    }

    void markInGlobalMap(std::uint32_t page, bool free) {
        coverInGlobalMap(page);
        MapRow m = locate(kGlobalMapPointer);
        PageImage& gp = session.modify(m.page);
        const std::uint32_t start = load32(gp.data() + m.start + 1);
        if (gp[m.start] != 0 || page < start) return;
        const std::size_t bit = page - start;
        if (5 + bit / 8 >= m.end - m.start) return;
        if (free) gp[m.start + 5 + bit / 8] |= std::uint8_t(1u << (bit % 8));
        else gp[m.start + 5 + bit / 8] &= std::uint8_t(~(1u << (bit % 8)));
    }

    // Grows the global map's bitmap (page 1 is rebuilt with a longer first row) so that it
    // covers `page`; new bits are 0, "in use".
    void coverInGlobalMap(std::uint32_t page) {
        MapRow m = locate(kGlobalMapPointer);
        const PageImage& p = session.read(m.page);
        if (p[m.start] != 0) return;
        const std::uint32_t start = load32(p.data() + m.start + 1);
        const std::size_t have = (m.end - m.start - 5) * 8;
        if (page < start + have) return;
        std::size_t needBytes = (page - start) / 8 + 1;
        needBytes = (needBytes + 31) / 32 * 32;
        std::vector<std::vector<std::uint8_t>> rows;
        for (std::uint16_t i = 0; i < rowCount(p); ++i) {
            const std::size_t s = slotRaw(p, i) & format::kRowOffsetMask;
            const std::size_t e = i == 0 ? kPageSize : (slotRaw(p, std::uint16_t(i - 1)) & format::kRowOffsetMask);
            rows.emplace_back(p.begin() + long(s), p.begin() + long(e));
        }
        rows[0].resize(5 + needBytes, 0);
        std::size_t total = kDataHeader + 2 * rows.size();
        for (auto& r : rows) total += r.size();
        if (total > kPageSize) return;  // the map stays as large as one page allows
        const std::uint32_t owner = load32(p.data() + format::kDataOwner);
        PageImage& w = session.modify(m.page);
        initDataPage(w, owner);
        for (auto& r : rows) addRow(w, r);
    }

    // --- table definitions ---
    TableDefinition readDefinition(std::uint32_t tdefPage) {
        std::vector<std::uint8_t> bytes;
        std::uint32_t next = tdefPage;
        std::unordered_set<std::uint32_t> seen;
        while (next != 0) {
            if (!seen.insert(next).second) throw Error("The database file is damaged: a table definition loops.");
            const PageImage& p = session.read(next);
            if (p[0] != format::kTableDefinitionPage)
                throw Error("The database file is damaged: page " + std::to_string(next) + " is not a table definition.");
            if (bytes.empty()) bytes.assign(p.begin(), p.end());
            else bytes.insert(bytes.end(), p.begin() + format::kTdefContinuationHeader, p.end());
            next = load32(p.data() + format::kTdefNextPage);
        }
        return parseTableDefinition(bytes, tdefPage);
    }

    // Onto the table's chain of definition pages, grown or shortened to the length it needs.
    void writeDefinition(const TableDefinition& def) {
        const std::vector<std::uint8_t> bytes = serializeTableDefinition(def);
        std::vector<std::uint32_t> chain{def.firstPage};
        for (std::uint32_t next = load32(session.read(def.firstPage).data() + format::kTdefNextPage); next != 0;) {
            if (std::find(chain.begin(), chain.end(), next) != chain.end() || next >= session.pageCount())
                throw Error("The database file is damaged: a table definition loops.");
            chain.push_back(next);
            next = load32(session.read(next).data() + format::kTdefNextPage);
        }
        const std::size_t need = tableDefinitionPageCount(bytes.size());
        while (chain.size() > need) {
            freePage(chain.back());
            chain.pop_back();
        }
        while (chain.size() < need) chain.push_back(allocatePage());
        const auto pages = tableDefinitionPages(bytes, chain);
        for (std::size_t i = 0; i < chain.size(); ++i) session.modify(chain[i]) = pages[i];
    }

    // --- rows ---
    std::vector<std::uint8_t> writeLongValue(const std::vector<std::uint8_t>& data, TableDefinition& def,
                                             const ColumnDefinition& col, std::size_t rowBudget) {
        std::vector<std::uint8_t> field(12, 0);
        const std::uint32_t length = std::uint32_t(data.size());
        if (data.size() <= kInlineLongValue && data.size() <= rowBudget) {
            store32(field.data(), length | format::kLongValueInline);
            field.insert(field.end(), data.begin(), data.end());
            return field;
        }
        std::uint32_t lvMap = 0;
        for (const auto& u : def.variableColumnUsage)
            if (u.columnNumber == col.number) lvMap = u.usedPages;
        auto placeRow = [&](std::span<const std::uint8_t> row) {
            if (lvMap) {
                const auto last = lastLongValuePage.find(lvMap);
                if (last != lastLongValuePage.end() && last->second < session.pageCount()) {
                    const PageImage& lp = session.read(last->second);
                    if (lp[0] == format::kDataPage && load32(lp.data() + format::kDataOwner) == format::kLongValueOwner &&
                        rowFits(lp, row.size()))
                        return format::makePointer(last->second, addRow(session.modify(last->second), row));
                }
            }
            std::uint32_t page = allocatePage();
            PageImage& p = session.modify(page);
            initDataPage(p, format::kLongValueOwner);
            const std::uint16_t r = addRow(p, row);
            if (lvMap) {
                setInMap(lvMap, page, true);
                lastLongValuePage[lvMap] = page;
            }
            return format::makePointer(page, r);
        };
        if (data.size() <= kLongValueChunk + 4) {
            store32(field.data(), length | format::kLongValueSinglePage);
            store32(field.data() + 4, placeRow(data));
            return field;
        }
        // A chain: each row starts with the pointer to the next one; written back to front.
        std::uint32_t next = 0;
        std::size_t chunks = (data.size() + kLongValueChunk - 1) / kLongValueChunk;
        for (std::size_t i = chunks; i-- > 0;) {
            const std::size_t from = i * kLongValueChunk;
            const std::size_t to = std::min(data.size(), from + kLongValueChunk);
            std::vector<std::uint8_t> row(4);
            store32(row.data(), next);
            row.insert(row.end(), data.begin() + long(from), data.begin() + long(to));
            next = placeRow(row);
        }
        store32(field.data(), length);
        store32(field.data() + 4, next);
        return field;
    }

    std::vector<std::uint8_t> encodeRow(TableDefinition& def, const std::vector<const Value*>& byNumber,
                                        const std::string& tableName) {
        std::uint16_t columnCount = 0;
        std::size_t fixedSize = 0;
        std::uint16_t varCount = 0;
        for (const auto& c : def.columns) {
            columnCount = std::max<std::uint16_t>(columnCount, std::uint16_t(c.number + 1));
            if (c.fixed()) {
                if (c.type != ColumnType::Boolean) fixedSize = std::max<std::size_t>(fixedSize, c.fixedOffset + c.length);
            } else {
                varCount = std::max<std::uint16_t>(varCount, std::uint16_t(c.varIndex + 1));
            }
        }
        columnCount = std::max(columnCount, def.maxColumns);
        std::vector<std::uint8_t> nullMask((columnCount + 7) / 8, 0);
        std::vector<std::uint8_t> fixed(fixedSize, 0);
        std::vector<std::vector<std::uint8_t>> vars(varCount);
        std::vector<bool> varPresent(varCount, false);
        auto setBit = [&](std::uint16_t n) { nullMask[n / 8] |= std::uint8_t(1u << (n % 8)); };
        auto problem = [&](const ColumnDefinition& c, const std::string& why) {
            return Error("Cannot write column '" + c.name + "' of table '" + tableName + "': " + why + ".");
        };
        auto integer = [&](const ColumnDefinition& c, const Value& v) -> std::int64_t {
            if (auto p = std::get_if<std::int64_t>(&v)) return *p;
            if (auto p = std::get_if<bool>(&v)) return *p ? -1 : 0;
            if (auto p = std::get_if<double>(&v)) {
                if (!std::isfinite(*p)) throw problem(c, "the number is not finite");
                return std::int64_t(std::llround(*p));
            }
            throw problem(c, "the value is not a number");
        };
        auto real = [&](const ColumnDefinition& c, const Value& v) -> double {
            if (auto p = std::get_if<double>(&v)) return *p;
            if (auto p = std::get_if<std::int64_t>(&v)) return double(*p);
            if (auto p = std::get_if<DateTime>(&v)) return p->days;
            if (auto p = std::get_if<Currency>(&v)) return double(p->scaled) / 10000.0;
            throw problem(c, "the value is not a number");
        };
        std::size_t longBudget = 2000;
        for (const auto& c : def.columns) {
            const Value* v = c.number < byNumber.size() ? byNumber[c.number] : nullptr;
            if (!v || isNull(*v)) {
                if (!(c.flags & format::kColumnNullable) && !c.autoNumber() && def.tableType == format::kUserTable)
                    throw problem(c, "a value is required");
                continue;
            }
            // Access stores some numbers among the variable-length columns (its own tables do);
            // they are written where the row reader looks for them, in the variable area.
            std::array<std::uint8_t, 17> looseNumber{};
            const bool inFixedArea = c.fixed() && c.type != ColumnType::Boolean;
            std::uint8_t* f = inFixedArea ? fixed.data() + c.fixedOffset : looseNumber.data();
            std::vector<std::uint8_t> var;
            switch (c.type) {
            case ColumnType::Boolean: {
                bool b = false;
                if (auto p = std::get_if<bool>(v)) b = *p;
                else b = integer(c, *v) != 0;
                if (b) setBit(c.number);
                continue;  // no bytes: the null mask bit is the value
            }
            case ColumnType::Byte: {
                std::int64_t x = integer(c, *v);
                if (x < 0 || x > 255) throw problem(c, "the number is out of range for a byte");
                f[0] = std::uint8_t(x);
                break;
            }
            case ColumnType::Integer: {
                std::int64_t x = integer(c, *v);
                if (x < -32768 || x > 32767) throw problem(c, "the number is out of range for an integer");
                store16(f, std::uint16_t(x));
                break;
            }
            case ColumnType::Long: {
                std::int64_t x = integer(c, *v);
                if (x < INT32_MIN || x > INT32_MAX) throw problem(c, "the number is out of range for a long integer");
                store32(f, std::uint32_t(x));
                break;
            }
            case ColumnType::Currency: {
                std::int64_t scaled;
                if (auto p = std::get_if<Currency>(v)) scaled = p->scaled;
                else scaled = std::int64_t(std::llround(real(c, *v) * 10000.0));
                store64(f, std::uint64_t(scaled));
                break;
            }
            case ColumnType::Single: {
                float x = float(real(c, *v));
                std::uint32_t bits;
                std::memcpy(&bits, &x, 4);
                store32(f, bits);
                break;
            }
            case ColumnType::Double:
            case ColumnType::DateTime:
                storeDouble(f, real(c, *v));
                break;
            case ColumnType::GUID: {
                auto p = std::get_if<Guid>(v);
                if (!p) throw problem(c, "the value is not a GUID");
                std::memcpy(f, p->bytes.data(), 16);
                break;
            }
            case ColumnType::Numeric: {
                auto p = std::get_if<Decimal>(v);
                if (!p) throw problem(c, "the value is not a decimal");
                // Sign byte, then four 32-bit words, the most significant first.
                f[0] = p->negative ? 0x80 : 0x00;
                store32(f + 1, 0);
                store32(f + 5, p->magnitude[2]);
                store32(f + 9, p->magnitude[1]);
                store32(f + 13, p->magnitude[0]);
                break;
            }
            case ColumnType::Text: {
                auto p = std::get_if<std::string>(v);
                if (!p) throw problem(c, "the value is not text");
                if (utf16Length(*p) > c.length / 2u)
                    throw problem(c, "the text is longer than " + std::to_string(c.length / 2) + " characters");
                var = encodeText(*p, c.compressedText() && !c.fixed());
                if (inFixedArea) {  // a fixed-length text, padded to its length already
                    if (var.size() != c.length) throw problem(c, "the text does not fill the fixed-length field");
                    std::memcpy(f, var.data(), var.size());
                }
                break;
            }
            default:  // types the engine knows only as bytes (Access keeps its own objects in one)
                if (!std::holds_alternative<Bytes>(*v)) throw problem(c, "its type cannot be written");
                [[fallthrough]];
            case ColumnType::Binary: {
                auto p = std::get_if<Bytes>(v);
                if (!p) throw problem(c, "the value is not binary data");
                if (p->size() > c.length) throw problem(c, "the data is longer than the column");
                var = *p;
                if (inFixedArea) {
                    if (var.size() != c.length) throw problem(c, "the data does not fill the fixed-length field");
                    std::memcpy(f, var.data(), var.size());
                }
                break;
            }
            case ColumnType::Memo:
            case ColumnType::OLE: {
                std::vector<std::uint8_t> data;
                if (auto p = std::get_if<std::string>(v)) data = encodeText(*p, true);
                else if (auto q = std::get_if<Bytes>(v)) data = *q;
                else throw problem(c, "the value is neither text nor data");
                var = writeLongValue(data, def, c, longBudget);
                if (var.size() > 12) longBudget -= std::min(longBudget, var.size());
                break;
            }
            }
            setBit(c.number);
            if (!c.fixed() && fixedSizeOf(c.type) != 0)
                var.assign(looseNumber.begin(), looseNumber.begin() + long(fixedSizeOf(c.type)));
            if (!c.fixed()) {
                vars[c.varIndex] = std::move(var);
                varPresent[c.varIndex] = true;
            }
        }
        std::vector<std::uint8_t> row(2);
        store16(row.data(), columnCount);
        row.insert(row.end(), fixed.begin(), fixed.end());
        std::vector<std::uint16_t> offsets(varCount);
        for (std::uint16_t i = 0; i < varCount; ++i) {
            offsets[i] = std::uint16_t(row.size());
            row.insert(row.end(), vars[i].begin(), vars[i].end());
        }
        const std::uint16_t eod = std::uint16_t(row.size());
        auto put16 = [&](std::uint16_t x) {
            row.push_back(std::uint8_t(x));
            row.push_back(std::uint8_t(x >> 8));
        };
        put16(eod);
        for (std::uint16_t i = varCount; i-- > 0;) put16(offsets[i]);
        put16(varCount);
        row.insert(row.end(), nullMask.begin(), nullMask.end());
        if (row.size() > kPageSize - kDataHeader - 2)
            throw Error("A row of table '" + tableName + "' is too large for a page.");
        return row;
    }

    // Appends rows to the table's pages; returns where each went.
    std::vector<RowId> placeRows(TableDefinition& def, const std::vector<std::vector<std::uint8_t>>& rows) {
        std::vector<RowId> out;
        out.reserve(rows.size());
        std::vector<std::uint32_t> used = mapPages(def.usedPages);
        std::uint32_t current = 0;
        for (auto it = used.rbegin(); it != used.rend(); ++it) {
            const PageImage& p = session.read(*it);
            if (p[0] == format::kDataPage && load32(p.data() + format::kDataOwner) == def.firstPage) {
                current = *it;
                break;
            }
        }
        for (const auto& row : rows) {
            if (current == 0 || !rowFits(session.read(current), row.size())) {
                if (current != 0 && dataFreeSpace(session.read(current)) < 64) setInMap(def.freePages, current, false);
                current = allocatePage();
                initDataPage(session.modify(current), def.firstPage);
                setInMap(def.usedPages, current, true);
                setInMap(def.freePages, current, true);
            }
            PageImage& p = session.modify(current);
            out.push_back(RowId{current, addRow(p, row)});
        }
        return out;
    }

    // --- indexes ---
    std::vector<std::uint32_t> indexPages(const RealIndexDefinition& ri) {
        std::vector<std::uint32_t> out;
        std::vector<std::uint32_t> level{ri.firstPage};
        std::unordered_set<std::uint32_t> seen;
        while (!level.empty()) {
            std::vector<std::uint32_t> next;
            for (std::uint32_t page : level) {
                if (!seen.insert(page).second) continue;
                out.push_back(page);
                const PageImage& p = session.read(page);
                if (p[0] != format::kIndexNodePage) continue;
                for (auto& e : pageEntries(p, page)) next.push_back(load32be(e.data() + e.size() - 4));
                if (std::uint32_t tail = load32(p.data() + format::kIndexTailPage)) next.push_back(tail);
            }
            level = std::move(next);
        }
        return out;
    }

    // Changes an index in place: only the leaves that gain or lose entries are written (split
    // when they overflow, dropped when emptied); the node levels above are rebuilt, they are
    // few. `added` is sorted. Returns the number of entries. `unique` refuses a second entry
    // with a key of values (keys of null flags only, `allNull` bytes long, may repeat).
    std::size_t updateIndex(std::uint32_t owner, RealIndexDefinition& ri,
                            const RowSet& removed,
                            std::vector<IndexEntry> added, bool unique, std::size_t allNull,
                            const std::string& what) {
        // Leaves are read lazily: most of a big index is only scanned for row pointers, and
        // only the pages that change are taken apart.
        struct Leaf {
            std::uint32_t page = 0;
            std::vector<IndexEntry> entries;
            bool changed = false;
            std::uint32_t prev = 0, next = 0;
            bool parsed = false;
            std::size_t count = 0;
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
                throw Error("The database file is damaged: index page " + std::to_string(pageNo) + " does not hold together.");
            std::vector<std::uint8_t> out(p.begin() + long(format::kIndexEntriesStart),
                                          p.begin() + long(format::kIndexEntriesStart + prefix));
            out.insert(out.end(), p.begin() + long(start), p.begin() + long(e[i]));
            return out;
        };
        std::vector<Leaf> leaves;
        std::vector<std::uint32_t> nodes;
        {
            const PageImage& root = session.read(ri.firstPage);
            if (root[0] == format::kIndexLeafPage || root[0] == format::kIndexNodePage) {
                for (std::uint32_t page : indexPages(ri))
                    if (session.read(page)[0] == format::kIndexNodePage) nodes.push_back(page);
                std::uint32_t page = ri.firstPage;
                std::unordered_set<std::uint32_t> seen;
                for (;;) {  // down the left edge
                    if (!seen.insert(page).second) throw Error("The database file is damaged: an index loops.");
                    const PageImage& p = session.read(page);
                    if (p[0] == format::kIndexLeafPage) break;
                    if (p[0] != format::kIndexNodePage) throw Error("The database file is damaged: an index page is missing.");
                    auto es = pageEntries(p, page);
                    page = es.empty() ? load32(p.data() + format::kIndexTailPage)
                                      : load32be(es.front().data() + es.front().size() - 4);
                }
                while (page != 0) {
                    const PageImage& p = session.read(page);
                    if (p[0] != format::kIndexLeafPage) throw Error("The database file is damaged: an index leaf is missing.");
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
                                IndexEntry ie = decode(entryAt(p, e, i, page));
                                rp = ie.page;
                                rr = ie.row;
                            }
                            hit = removed.contains(rp, rr);
                        }
                    if (hit) {
                        // Only the entries that stay are kept: deleting a whole table holds
                        // none of its entries.
                        for (auto& raw : pageEntries(p, page)) {
                            IndexEntry x = decode(std::move(raw));
                            if (removed.contains(x.page, x.row)) leaf.changed = true;
                            else leaf.entries.push_back(std::move(x));
                        }
                        leaf.entries.shrink_to_fit();
                        leaf.parsed = true;
                        leaf.count = leaf.entries.size();
                    }
                    leaves.push_back(std::move(leaf));
                    const std::uint32_t next = leaves.back().next;
                    if (next != 0 && !seen.insert(next).second) throw Error("The database file is damaged: an index loops.");
                    page = next;
                }
            }
        }
        if (leaves.empty()) {
            Leaf root;
            root.page = ri.firstPage;
            root.changed = true;
            root.parsed = true;
            leaves.push_back(std::move(root));
        }
        auto parse = [&](Leaf& leaf) {
            if (leaf.parsed) return;
            for (auto& raw : pageEntries(session.read(leaf.page), leaf.page)) leaf.entries.push_back(decode(std::move(raw)));
            leaf.parsed = true;
        };
        // First and last entries of a leaf without taking it apart.
        auto edge = [&](Leaf& leaf, bool last) -> IndexEntry {
            if (leaf.parsed) return last ? leaf.entries.back() : leaf.entries.front();
            const PageImage& p = session.read(leaf.page);
            const auto e = ends(p);
            return decode(entryAt(p, e, last ? e.size() - 1 : 0, leaf.page));
        };
        auto empty = [](const Leaf& leaf) { return leaf.parsed ? leaf.entries.empty() : leaf.count == 0; };
        std::vector<std::size_t> grown;
        {
            std::size_t li = 0;
            std::vector<IndexEntry> pending;
            auto flush = [&]() {
                if (pending.empty()) return;
                parse(leaves[li]);
                auto& v = leaves[li].entries;
                std::vector<IndexEntry> merged;
                merged.reserve(v.size() + pending.size());
                std::merge(std::make_move_iterator(v.begin()), std::make_move_iterator(v.end()),
                           std::make_move_iterator(pending.begin()), std::make_move_iterator(pending.end()),
                           std::back_inserter(merged));
                v = std::move(merged);
                leaves[li].changed = true;
                grown.push_back(li);
                pending.clear();
            };
            for (auto& e : added) {
                while (li + 1 < leaves.size() && (empty(leaves[li]) || edge(leaves[li], true) < e)) {
                    flush();
                    ++li;
                }
                pending.push_back(std::move(e));
            }
            flush();
        }
        if (unique) {
            // New entries meet their neighbours in their own leaf or across its edges.
            auto clash = [&](const IndexEntry& a, const IndexEntry& b) { return a.key == b.key && a.key.size() != allNull; };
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

        if (std::none_of(leaves.begin(), leaves.end(), [](const Leaf& l) { return l.changed; })) return total;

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
            setInMap(ri.usedPages, page, false);
            freePage(page);
        };
        if (layout.size() <= 1) {
            // One leaf: it is the root.
            Leaf only = layout.empty() ? Leaf{} : std::move(layout.front());
            if (only.page != 0) parse(only);
            if (only.page != 0 && only.page != ri.firstPage) freed.push_back(only.page);
            for (std::uint32_t page : freed) release(page);
            std::vector<std::vector<std::uint8_t>> items;
            for (const auto& e : only.entries) items.push_back(leafBytes(e));
            writeIndexPage(session.modify(ri.firstPage), true, owner, 0, 0, 0, items);
            setInMap(ri.usedPages, ri.firstPage, true);
            return total;
        }
        for (std::uint32_t page : freed) release(page);
        for (auto& leaf : layout) {
            if (leaf.page == ri.firstPage || leaf.page == 0) {
                leaf.page = allocatePage();
                setInMap(ri.usedPages, leaf.page, true);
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
                writeIndexPage(session.modify(leaf.page), true, owner, prev, next, 0, items);
            } else if (leaf.prev != prev || leaf.next != next) {
                PageImage& p = session.modify(leaf.page);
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
        auto withChild = [](std::vector<std::uint8_t> e, std::uint32_t page) {
            for (int k = 3; k >= 0; --k) e.push_back(std::uint8_t(page >> (8 * k)));
            return e;
        };
        for (;;) {
            std::vector<std::vector<std::uint8_t>> items;
            for (const auto& c : children) items.push_back(withChild(c.lastLeaf, c.page));
            const auto groups = packPages(items);
            const bool root = groups.size() == 1;
            std::vector<std::uint32_t> pages(groups.size());
            for (auto& pg : pages) {
                pg = root ? ri.firstPage : allocatePage();
                setInMap(ri.usedPages, pg, true);
            }
            std::vector<Child> parents;
            for (std::size_t g = 0; g < groups.size(); ++g) {
                auto [a, b] = groups[g];
                std::vector<std::vector<std::uint8_t>> own(items.begin() + long(a), items.begin() + long(b) - 1);
                const Child& tail = children[b - 1];
                writeIndexPage(session.modify(pages[g]), false, owner, g ? pages[g - 1] : 0,
                               g + 1 < pages.size() ? pages[g + 1] : 0, tail.page, own);
                parents.push_back({pages[g], tail.lastLeaf});
            }
            if (root) return total;
            children = std::move(parents);
        }
    }

    // --- one entry at a time, down the tree ---
    // A write of a few rows changes an index by descending from the root to the leaf each entry
    // belongs to, so its cost grows with the tree's depth, not its size. A node entry is the
    // last leaf entry below its child (the tail child takes what lies beyond). Anything this
    // path does not expect (a one-page index, a leaf that would empty, a tree whose entries do
    // not bracket the key) makes it step back before changing a page, and the caller changes
    // the index through the whole leaf chain instead.
    struct NodeStep {
        std::uint32_t page = 0;
        std::vector<std::vector<std::uint8_t>> entries;  // whole entries, child page last
        std::uint32_t tail = 0;
        std::size_t slot = 0;  // the child taken: an entry, or entries.size() for the tail
    };

    static IndexEntry nodeEntryBound(const std::vector<std::uint8_t>& raw) {
        if (raw.size() < 8) throw Error("The database file is damaged: an index entry is too short.");
        return decodeLeafEntry(std::vector<std::uint8_t>(raw.begin(), raw.end() - 4));
    }

    // The path from the root to the leaf `target` belongs to; empty when the root is a leaf,
    // nullopt when the tree is not one of index pages.
    std::optional<std::vector<NodeStep>> descend(const RealIndexDefinition& ri, const IndexEntry& target,
                                                 std::uint32_t& leaf) {
        std::vector<NodeStep> path;
        std::uint32_t page = ri.firstPage;
        for (int depth = 0; depth < 32; ++depth) {
            if (page == 0 || page >= session.pageCount()) return std::nullopt;
            const PageImage& p = session.read(page);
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

    std::vector<IndexEntry> leafEntries(std::uint32_t page) {
        std::vector<IndexEntry> out;
        for (auto& raw : pageEntries(session.read(page), page)) out.push_back(decodeLeafEntry(std::move(raw)));
        return out;
    }

    static std::vector<std::uint8_t> withChild(std::vector<std::uint8_t> e, std::uint32_t page) {
        for (int k = 3; k >= 0; --k) e.push_back(std::uint8_t(page >> (8 * k)));
        return e;
    }

    // Writes the pages of one level that replace `page` (split when they do not fit one page)
    // and returns the (page, last entry) of each but the last, which stays on `page`. `pieces` holds each page's entries; `tails` the node tails (leaves: none).
    std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>>
    writeSplit(RealIndexDefinition& ri, std::uint32_t owner, std::uint32_t page, bool leaf,
               std::vector<std::vector<std::vector<std::uint8_t>>> pieces, std::vector<std::uint32_t> tails,
               std::vector<std::vector<std::uint8_t>> lasts) {
        const PageImage& old = session.read(page);
        const std::uint32_t prev = load32(old.data() + format::kIndexPrevPage);
        const std::uint32_t next = load32(old.data() + format::kIndexNextPage);
        // The last piece keeps the page, so the parent's entry for it stays as it is.
        std::vector<std::uint32_t> pages(pieces.size(), page);
        for (std::size_t g = 0; g + 1 < pages.size(); ++g) {
            pages[g] = allocatePage();
            setInMap(ri.usedPages, pages[g], true);
        }
        for (std::size_t g = 0; g < pages.size(); ++g)
            writeIndexPage(session.modify(pages[g]), leaf, owner, g ? pages[g - 1] : prev,
                           g + 1 < pages.size() ? pages[g + 1] : next, tails[g], pieces[g]);
        if (prev != 0 && pages.size() > 1) store32(session.modify(prev).data() + format::kIndexNextPage, pages.front());
        std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> out;
        for (std::size_t g = 0; g + 1 < pages.size(); ++g) out.emplace_back(pages[g], std::move(lasts[g]));
        return out;
    }

    // Puts new children (page, last leaf entry) before slot `step.slot` of each node up the
    // path, splitting nodes that overflow; a root that splits gets a new level below it.
    void growPath(RealIndexDefinition& ri, std::uint32_t owner, std::vector<NodeStep>& path,
                  std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> added) {
        for (std::size_t level = path.size(); level-- > 0 && !added.empty();) {
            NodeStep& step = path[level];
            std::vector<std::vector<std::uint8_t>> items;
            for (auto& [page, last] : added) items.push_back(withChild(std::move(last), page));
            step.entries.insert(step.entries.begin() + long(step.slot), std::make_move_iterator(items.begin()),
                                std::make_move_iterator(items.end()));
            const auto groups = packPages(step.entries);
            if (groups.size() == 1 && groups.front().second == step.entries.size()) {
                const PageImage& old = session.read(step.page);
                const std::uint32_t prev = load32(old.data() + format::kIndexPrevPage);
                const std::uint32_t next = load32(old.data() + format::kIndexNextPage);
                writeIndexPage(session.modify(step.page), false, owner, prev, next, step.tail, step.entries);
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
                    pg = allocatePage();
                    setInMap(ri.usedPages, pg, true);
                }
                std::vector<std::vector<std::uint8_t>> rootEntries;
                for (std::size_t g = 0; g < pages.size(); ++g) {
                    writeIndexPage(session.modify(pages[g]), false, owner, g ? pages[g - 1] : 0,
                                   g + 1 < pages.size() ? pages[g + 1] : 0, tails[g], pieces[g]);
                    if (g + 1 < pages.size()) rootEntries.push_back(withChild(lasts[g], pages[g]));
                }
                writeIndexPage(session.modify(ri.firstPage), false, owner, 0, 0, pages.back(), rootEntries);
                return;
            }
            added = writeSplit(ri, owner, step.page, false, std::move(pieces), std::move(tails), std::move(lasts));
        }
    }

    // Adds one entry down the tree; false (nothing changed) when the caller must take the long way.
    bool insertEntryDown(std::uint32_t owner, RealIndexDefinition& ri, const IndexEntry& e, bool unique,
                         std::size_t allNull, const std::string& what) {
        std::uint32_t leafPage = 0;
        auto path = descend(ri, e, leafPage);
        if (!path || path->empty()) return false;
        std::vector<IndexEntry> entries = leafEntries(leafPage);
        if (entries.empty()) return false;
        const PageImage& lp = session.read(leafPage);
        const std::uint32_t prev = load32(lp.data() + format::kIndexPrevPage);
        const std::uint32_t next = load32(lp.data() + format::kIndexNextPage);
        const std::size_t pos = std::size_t(std::lower_bound(entries.begin(), entries.end(), e) - entries.begin());
        std::optional<IndexEntry> before, after;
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
        auto clash = [&](const std::optional<IndexEntry>& x) { return x && x->key == e.key && e.key.size() != allNull; };
        if (unique && (clash(before) || clash(after))) throw Error(what);
        entries.insert(entries.begin() + long(pos), e);
        std::vector<std::vector<std::uint8_t>> items;
        items.reserve(entries.size());
        for (const auto& x : entries) items.push_back(leafBytes(x));
        const auto groups = packPages(items);
        if (groups.size() == 1) {
            writeIndexPage(session.modify(leafPage), true, owner, prev, next, 0, items);
            return true;
        }
        std::vector<std::vector<std::vector<std::uint8_t>>> pieces;
        std::vector<std::vector<std::uint8_t>> lasts;
        for (auto [a, b] : groups) {
            pieces.emplace_back(items.begin() + long(a), items.begin() + long(b));
            lasts.push_back(items[b - 1]);
        }
        std::vector<std::uint32_t> tails(pieces.size(), 0);
        growPath(ri, owner, *path, writeSplit(ri, owner, leafPage, true, std::move(pieces), std::move(tails), std::move(lasts)));
        return true;
    }

    // Removes one entry down the tree; false (nothing changed) when the caller must take the
    // long way. A node entry above may keep the removed entry as its bound: it still parts its
    // child from the next one.
    bool removeEntryDown(std::uint32_t owner, RealIndexDefinition& ri, const IndexEntry& e) {
        std::uint32_t leafPage = 0;
        auto path = descend(ri, e, leafPage);
        if (!path || path->empty()) return false;
        std::vector<IndexEntry> entries = leafEntries(leafPage);
        const auto it = std::lower_bound(entries.begin(), entries.end(), e);
        if (it == entries.end() || it->key != e.key || it->page != e.page || it->row != e.row) return false;
        if (entries.size() == 1) return false;
        entries.erase(it);
        std::vector<std::vector<std::uint8_t>> items;
        items.reserve(entries.size());
        for (const auto& x : entries) items.push_back(leafBytes(x));
        if (packPages(items).size() != 1) return false;
        const PageImage& lp = session.read(leafPage);
        const std::uint32_t prev = load32(lp.data() + format::kIndexPrevPage);
        const std::uint32_t next = load32(lp.data() + format::kIndexNextPage);
        writeIndexPage(session.modify(leafPage), true, owner, prev, next, 0, items);
        return true;
    }

    // The bytes of a stored row, following a moved row to where it lives; empty when the
    // slot does not hold together.
    std::vector<std::uint8_t> storedRow(std::uint32_t page, std::uint16_t row) {
        for (int hop = 0; hop < 2; ++hop) {
            if (page >= session.pageCount()) return {};
            const PageImage& p = session.read(page);
            if (p[0] != format::kDataPage || row >= rowCount(p)) return {};
            const std::uint16_t raw = slotRaw(p, row);
            const std::size_t start = raw & format::kRowOffsetMask;
            const std::size_t end = row == 0 ? kPageSize : (slotRaw(p, std::uint16_t(row - 1)) & format::kRowOffsetMask);
            if (end <= start || end > kPageSize) return {};
            if (!(raw & format::kRowOverflow) || hop == 1)
                return std::vector<std::uint8_t>(p.begin() + long(start), p.begin() + long(end));
            if (end - start < 4) return {};
            const std::uint32_t target = load32(p.data() + start);
            page = format::pointerPage(target);
            row = format::pointerRow(target);
        }
        return {};
    }

    // The long value rows (memo and OLE data kept outside the row) a stored row points to,
    // with the usage map of each row's column; nothing for values kept in the row.
    struct LongValueRow {
        std::uint32_t page = 0;
        std::uint16_t row = 0;
        std::uint32_t map = 0;
    };
    void longValueRowsOf(const TableDefinition& def, const RowLayout& layout, std::span<const std::uint8_t> r,
                         std::vector<LongValueRow>& out) {
        const std::size_t n = r.size();
        if (n < 2 || layout.varColumnCount == 0) return;
        const std::uint16_t rowColumns = load16(r.data());
        const std::size_t maskLength = (std::size_t(rowColumns) + 7) / 8;
        if (2 + maskLength + 4 > n) return;
        const std::uint8_t* mask = r.data() + n - maskLength;
        std::size_t dataEnd = n - maskLength;
        const std::size_t varCount = load16(r.data() + dataEnd - 2);
        if ((varCount + 1) * 2 + 4 > dataEnd) return;
        const std::uint8_t* varTable = r.data() + dataEnd - 4;
        dataEnd -= 2 + (varCount + 1) * 2;
        for (const auto& f : layout.fields) {
            if (f.type != ColumnType::Memo && f.type != ColumnType::OLE) continue;
            if (f.number >= rowColumns || !((mask[f.number / 8] >> (f.number % 8)) & 1) || f.varIndex >= varCount) continue;
            const std::size_t start = load16(varTable - 2 * std::size_t(f.varIndex));
            const std::size_t end = load16(varTable - 2 * (std::size_t(f.varIndex) + 1));
            if (start > end || end > dataEnd || end - start < 12) continue;
            const std::uint32_t head = load32(r.data() + start);
            if (head & format::kLongValueInline) continue;
            std::uint32_t map = 0;
            for (const auto& u : def.variableColumnUsage)
                if (u.columnNumber == f.number) map = u.usedPages;
            std::uint32_t pointer = load32(r.data() + start + 4);
            const bool chain = !(head & format::kLongValueSinglePage);
            for (int hop = 0; pointer != 0 && hop < 1 << 20; ++hop) {
                const std::uint32_t page = format::pointerPage(pointer);
                const std::uint16_t row = format::pointerRow(pointer);
                if (page >= session.pageCount()) break;
                const PageImage& p = session.read(page);
                if (p[0] != format::kDataPage || load32(p.data() + format::kDataOwner) != format::kLongValueOwner ||
                    row >= rowCount(p) || (slotRaw(p, row) & format::kRowDeleted))
                    break;
                out.push_back({page, row, map});
                if (!chain) break;
                const std::size_t at = slotRaw(p, row) & format::kRowOffsetMask;
                if (at + 4 > kPageSize) break;
                pointer = load32(p.data() + at);
            }
        }
    }

    // Marks long value rows deleted and gives back each page left without a live row.
    void freeLongValueRows(std::vector<LongValueRow>& rows) {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> touched;  // page, map
        for (const auto& lv : rows) {
            PageImage& p = session.modify(lv.page);
            const std::uint16_t raw = slotRaw(p, lv.row);
            if (raw & format::kRowDeleted) continue;
            store16(p.data() + kDataHeader + 2 * lv.row, std::uint16_t(raw | format::kRowDeleted));
            touched.emplace_back(lv.page, lv.map);
        }
        std::sort(touched.begin(), touched.end());
        touched.erase(std::unique(touched.begin(), touched.end(),
                                  [](const auto& a, const auto& b) { return a.first == b.first; }),
                      touched.end());
        for (const auto& [page, map] : touched) {
            const PageImage& p = session.read(page);
            bool live = false;
            for (std::uint16_t i = 0; i < rowCount(p) && !live; ++i) live = !(slotRaw(p, i) & format::kRowDeleted);
            if (live) continue;
            if (map) setInMap(map, page, false);
            freePage(page);
        }
    }

    // The highest number of the table's autonumber column, read from the last entry of an
    // ascending index that begins with it (a few pages down the right edge); nothing when no
    // index orders the column or the table is empty.
    std::optional<std::int64_t> highestAutoNumber(const TableDefinition& def) {
        const ColumnDefinition* counter = nullptr;
        std::size_t position = 0;
        for (std::size_t i = 0; i < def.columns.size(); ++i)
            if (def.columns[i].autoNumber() && def.columns[i].type == ColumnType::Long) {
                counter = &def.columns[i];
                position = i;
            }
        if (!counter) return std::nullopt;
        for (const auto& ri : def.realIndexes) {
            if (ri.columns.empty() || ri.columns[0].columnNumber != counter->number || !ri.columns[0].ascending) continue;
            std::uint32_t page = ri.firstPage;
            for (int depth = 0; depth < 32; ++depth) {
                if (page == 0 || page >= session.pageCount()) return std::nullopt;
                const PageImage& p = session.read(page);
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
                const IndexEntry last = decodeLeafEntry(std::move(entries.back()));
                const auto bytes = storedRow(last.page, last.row);
                if (bytes.empty()) return std::nullopt;
                const RowLayout layout(def);
                RowReader reader(pager, layout);
                const int at = int(position);
                Value v;
                reader.decode(bytes, std::span<const int>(&at, 1), std::span<Value>(&v, 1));
                if (auto n = std::get_if<std::int64_t>(&v)) return *n;
                return std::nullopt;
            }
            return std::nullopt;
        }
        return std::nullopt;
    }

    // Access-made files may store a next autonumber below the highest number in use; counting
    // on from there would give numbers twice. Moves it up to the highest number.
    void repairAutoNumber(TableDefinition& def) {
        if (auto highest = highestAutoNumber(def); highest && *highest > std::int64_t(def.nextAutoNumber) && *highest <= INT32_MAX)
            def.nextAutoNumber = std::uint32_t(*highest);
    }

    std::vector<std::uint8_t> entryKey(const TableDefinition& def, const RealIndexDefinition& ri,
                                       const std::vector<const Value*>& byNumber) {
        std::vector<std::uint8_t> key;
        for (const auto& ic : ri.columns) {
            const ColumnDefinition* col = nullptr;
            for (const auto& c : def.columns)
                if (c.number == ic.columnNumber) col = &c;
            static const Value null;
            const Value* v = col && ic.columnNumber < byNumber.size() && byNumber[ic.columnNumber]
                                 ? byNumber[ic.columnNumber] : &null;
            if (col && col->type == ColumnType::Boolean) {
                // Boolean keys are not maintained; checkIndexesWritable refuses them first.
                throw Error("index on a Yes/No column");
            }
            indexkey::append(key, col ? col->type : ColumnType::Long, *v, ic.ascending);
        }
        return key;
    }
};

namespace {

// A fixed-length text or binary value is stored, and indexed, at the field's full length:
// texts padded with spaces as Access pads them, data with zero bytes. Values that are too long
// are left for encodeRow to refuse by name.
void padFixedLength(const ColumnDefinition& c, Value& v) {
    if (c.type == ColumnType::Text) {
        if (auto* s = std::get_if<std::string>(&v)) {
            const std::size_t units = utf16Length(*s);
            if (units < c.length / 2u) s->append(c.length / 2u - units, ' ');
        }
    } else if (c.type == ColumnType::Binary) {
        if (auto* b = std::get_if<Bytes>(&v); b && b->size() < c.length) b->resize(c.length, 0);
    }
}

std::string indexNameOf(const TableDefinition& def, std::size_t real) {
    for (const auto& li : def.logicalIndexes)
        if (li.realIndex == real) return li.name;
    return "#" + std::to_string(real);
}

}  // namespace

Writer::Writer(Pager& pager) : pager_(pager), impl_(std::make_unique<Impl>(pager)) {
    if (pager.mode() != OpenMode::ReadWrite) throw Error("The database '" + pager.path() + "' is open read-only.");
}
Writer::~Writer() = default;

void Writer::begin() { ++depth_; }

void Writer::commit() {
    if (depth_ == 0) return;
    if (--depth_ > 0) return;
    impl_->session.commit();
}

void Writer::rollback() {
    depth_ = 0;
    impl_->discard();
}

template <class F>
auto Writer::operation(F&& f) -> decltype(f()) {
    const bool outer = depth_ == 0;
    try {
        if constexpr (std::is_void_v<decltype(f())>) {
            f();
            if (outer) impl_->session.commit();
            else impl_->session.showToReaders();
        } else {
            auto r = f();
            if (outer) impl_->session.commit();
            else impl_->session.showToReaders();
            return r;
        }
    } catch (const Error&) {
        // A failed step spoils the whole unit, inside a transaction too.
        impl_->discard();
        depth_ = 0;
        throw;
    }
}

void Writer::checkIndexesWritable(const TableDefinition& def, const std::string& tableName) {
    for (std::size_t r = 0; r < def.realIndexes.size(); ++r) {
        for (const auto& ic : def.realIndexes[r].columns) {
            const ColumnDefinition* col = nullptr;
            for (const auto& c : def.columns)
                if (c.number == ic.columnNumber) col = &c;
            if (!col || !indexkey::typeSupported(col->type))
                throw Error("Table '" + tableName + "' cannot be written: its index '" + indexNameOf(def, r) +
                            "' is on a column type this program cannot maintain.");
            if (col->type == ColumnType::Text && col->misc != 0x0409)
                throw Error("Table '" + tableName + "' cannot be written: its index '" + indexNameOf(def, r) +
                            "' uses a sort order other than General.");
        }
    }
}

std::size_t Writer::insertRows(std::uint32_t tdefPage, const std::string& tableName,
                               std::span<const std::vector<Value>> rows) {
    return operation([&]() -> std::size_t { return insertUnit(tdefPage, tableName, rows); });
}

std::size_t Writer::insertUnit(std::uint32_t tdefPage, const std::string& tableName,
                               std::span<const std::vector<Value>> rows) {
    {
        Impl& m = *impl_;
        TableDefinition def = m.readDefinition(tdefPage);
        checkIndexesWritable(def, tableName);
        m.repairAutoNumber(def);
        // Values in the caller's column order (by number); autonumbers filled in.
        std::vector<std::vector<Value>> filled(rows.begin(), rows.end());
        std::vector<std::vector<std::uint8_t>> encoded;
        encoded.reserve(rows.size());
        std::vector<std::vector<const Value*>> byNumber(rows.size());
        std::uint16_t maxNumber = 0;
        for (const auto& c : def.columns) maxNumber = std::max<std::uint16_t>(maxNumber, std::uint16_t(c.number + 1));
        for (std::size_t r = 0; r < filled.size(); ++r) {
            auto& row = filled[r];
            if (row.size() != def.columns.size())
                throw Error("A row for table '" + tableName + "' has " + std::to_string(row.size()) +
                            " values; the table has " + std::to_string(def.columns.size()) + " columns.");
            byNumber[r].assign(maxNumber, nullptr);
            for (std::size_t i = 0; i < def.columns.size(); ++i) {
                const auto& c = def.columns[i];
                if (c.autoNumber() && c.type == ColumnType::Long) {
                    if (isNull(row[i])) {
                        row[i] = std::int64_t(++def.nextAutoNumber);
                    } else if (auto p = std::get_if<std::int64_t>(&row[i]); p && *p > std::int64_t(def.nextAutoNumber) &&
                                                                          *p <= INT32_MAX) {
                        def.nextAutoNumber = std::uint32_t(*p);
                    }
                }
                if (c.fixed() && !isNull(row[i])) padFixedLength(c, row[i]);
                byNumber[r][c.number] = &row[i];
                if (c.type == ColumnType::Text && !isNull(row[i])) {
                    // Text keys outside the sort-order tables cannot be placed in an index.
                    for (std::size_t ri = 0; ri < def.realIndexes.size(); ++ri)
                        for (const auto& ic : def.realIndexes[ri].columns)
                            if (ic.columnNumber == c.number)
                                if (auto s = std::get_if<std::string>(&row[i]))
                                    if (auto bad = indexkey::unsupportedCharacter(*s))
                                        throw Error("Table '" + tableName + "' cannot be written: the index '" +
                                                    indexNameOf(def, ri) + "' cannot sort the character U+" +
                                                    [&] { char b[16]; std::snprintf(b, sizeof b, "%04X", unsigned(*bad)); return std::string(b); }() +
                                                    " of column '" + c.name + "'.");
                }
            }
            encoded.push_back(m.encodeRow(def, byNumber[r], tableName));
        }
        std::vector<RowId> placed = m.placeRows(def, encoded);
        for (std::size_t ri = 0; ri < def.realIndexes.size(); ++ri) {
            auto& index = def.realIndexes[ri];
            std::vector<IndexEntry> added;
            added.reserve(filled.size());
            // A key of null flags only (one byte per column) is a row with no value to index.
            const std::size_t allNull = index.columns.size();
            const bool ignoreNulls = (index.flags & format::kIndexIgnoreNulls) != 0;
            for (std::size_t r = 0; r < filled.size(); ++r) {
                IndexEntry e;
                e.key = m.entryKey(def, index, byNumber[r]);
                if (ignoreNulls && e.key.size() == allNull) continue;
                e.page = placed[r].page;
                e.row = std::uint8_t(placed[r].row);
                added.push_back(std::move(e));
            }
            std::sort(added.begin(), added.end());
            // Like Access, a unique index takes any number of rows without a value.
            const bool unique = (index.flags & format::kIndexUnique) != 0;
            const std::string clash = "Cannot add the rows to table '" + tableName + "': the index '" +
                                      indexNameOf(def, ri) + "' allows each value only once.";
            if (added.size() <= kFewIndexChanges) {
                std::vector<IndexEntry> rest;
                for (auto& e : added) {
                    if (m.insertEntryDown(def.firstPage, index, e, unique, allNull, clash)) ++index.rowCount;
                    else rest.push_back(std::move(e));
                }
                if (rest.empty()) continue;
                added = std::move(rest);
            }
            index.rowCount = std::uint32_t(m.updateIndex(def.firstPage, index, {}, std::move(added), unique, allNull, clash));
        }
        def.rowCount += std::uint32_t(filled.size());
        m.writeDefinition(def);
        return filled.size();
    }
}

std::int64_t Writer::lastAutoNumber(std::uint32_t tdefPage) {
    TableDefinition def = impl_->readDefinition(tdefPage);
    impl_->repairAutoNumber(def);
    return std::int64_t(def.nextAutoNumber);
}

std::size_t Writer::deleteRows(std::uint32_t tdefPage, const std::string& tableName, std::span<const RowId> rows) {
    return operation([&]() -> std::size_t { return deleteUnit(tdefPage, tableName, rows); });
}

std::size_t Writer::deleteUnit(std::uint32_t tdefPage, const std::string& tableName, std::span<const RowId> rows) {
    {
        Impl& m = *impl_;
        TableDefinition def = m.readDefinition(tdefPage);
        checkIndexesWritable(def, tableName);
        RowSet gone;  // a row named twice is found deleted the second time
        // Memo and OLE data outside the rows goes with them; its pages are given back.
        const RowLayout lvLayout(def);
        const bool longValues = std::any_of(def.columns.begin(), def.columns.end(), [](const ColumnDefinition& c) {
            return c.type == ColumnType::Memo || c.type == ColumnType::OLE;
        });
        std::vector<Impl::LongValueRow> longValueRows;
        // The stored bytes of the rows going, while few: their index entries are then found
        // by key, down each index, instead of through every leaf.
        std::vector<std::pair<RowId, std::vector<std::uint8_t>>> goneRows;
        for (const RowId& id : rows) {
            if (id.page >= m.session.pageCount())
                throw Error("Table '" + tableName + "' has no row " + std::to_string(id.page) + ":" +
                            std::to_string(id.row) + " to delete.");
            const PageImage& p = m.session.read(id.page);
            if (p[0] != format::kDataPage || load32(p.data() + format::kDataOwner) != tdefPage || id.row >= rowCount(p))
                throw Error("Table '" + tableName + "' has no row " + std::to_string(id.page) + ":" +
                            std::to_string(id.row) + " to delete.");
            const std::uint16_t raw = slotRaw(p, id.row);
            if (raw & format::kRowDeleted) continue;
            gone.add(id.page, id.row);
            if (raw & format::kRowOverflow) {
                // The row was moved: its slot holds a pointer to where it lives now.
                const std::size_t at = raw & format::kRowOffsetMask;
                if (at + 4 > kPageSize) throw Error("The database file is damaged: a moved row's pointer is cut short.");
                const std::uint32_t target = load32(p.data() + at);
                const std::uint32_t tp = format::pointerPage(target);
                const std::uint16_t tr = format::pointerRow(target);
                if (tp < m.session.pageCount()) {
                    PageImage& t = m.session.modify(tp);
                    if (t[0] == format::kDataPage && tr < rowCount(t))
                        store16(t.data() + kDataHeader + 2 * tr, std::uint16_t(slotRaw(t, tr) | kDeletedFlags));
                }
            }
            if (gone.size() <= kFewIndexChanges || longValues) {
                auto bytes = m.storedRow(id.page, id.row);
                if (longValues) m.longValueRowsOf(def, lvLayout, bytes, longValueRows);
                if (gone.size() <= kFewIndexChanges) goneRows.emplace_back(id, std::move(bytes));
            }
            PageImage& w = m.session.modify(id.page);
            store16(w.data() + kDataHeader + 2 * id.row, std::uint16_t(slotRaw(w, id.row) | kDeletedFlags));
        }
        if (gone.empty()) return 0;
        gone.seal();
        m.freeLongValueRows(longValueRows);
        const bool down = gone.size() <= kFewIndexChanges && goneRows.size() == gone.size();
        const RowLayout layout(def);
        RowReader reader(m.pager, layout);
        std::uint16_t maxNumber = 0;
        for (const auto& c : def.columns) maxNumber = std::max<std::uint16_t>(maxNumber, std::uint16_t(c.number + 1));
        for (auto& index : def.realIndexes) {
            RowSet rest;
            if (down) {
                std::vector<int> positions;
                for (const auto& ic : index.columns)
                    for (std::size_t i = 0; i < def.columns.size(); ++i)
                        if (def.columns[i].number == ic.columnNumber) positions.push_back(int(i));
                std::vector<Value> cells(positions.size());
                std::vector<const Value*> byNumber(maxNumber, nullptr);
                const std::size_t allNull = index.columns.size();
                const bool ignoreNulls = (index.flags & format::kIndexIgnoreNulls) != 0;
                for (const auto& [id, bytes] : goneRows) {
                    bool removed = false;
                    if (!bytes.empty() && positions.size() == index.columns.size()) {
                        reader.decode(bytes, positions, cells);
                        std::fill(byNumber.begin(), byNumber.end(), nullptr);
                        for (std::size_t k = 0; k < positions.size(); ++k)
                            byNumber[def.columns[std::size_t(positions[k])].number] = &cells[k];
                        IndexEntry e;
                        e.key = m.entryKey(def, index, byNumber);
                        e.page = id.page;
                        e.row = std::uint8_t(id.row);
                        if (ignoreNulls && e.key.size() == allNull) removed = true;  // never entered
                        else removed = m.removeEntryDown(def.firstPage, index, e);
                        if (removed && !(ignoreNulls && e.key.size() == allNull) && index.rowCount > 0) --index.rowCount;
                    }
                    if (!removed) rest.add(id.page, id.row);
                }
                if (rest.empty()) continue;
                rest.seal();
            }
            index.rowCount = std::uint32_t(m.updateIndex(def.firstPage, index, down ? rest : gone, {}, false, 0, {}));
        }
        def.rowCount = def.rowCount >= gone.size() ? def.rowCount - std::uint32_t(gone.size()) : 0;
        m.writeDefinition(def);
        return gone.size();
    }
}


namespace {

std::uint16_t fixedSize(ColumnType t) {
    switch (t) {
    case ColumnType::Boolean: return 1;
    case ColumnType::Byte: return 1;
    case ColumnType::Integer: return 2;
    case ColumnType::Long: return 4;
    case ColumnType::Currency: return 8;
    case ColumnType::Single: return 4;
    case ColumnType::Double: return 8;
    case ColumnType::DateTime: return 8;
    case ColumnType::GUID: return 16;
    case ColumnType::Numeric: return 17;
    default: return 0;
    }
}

bool isLongValue(ColumnType t) { return t == ColumnType::Memo || t == ColumnType::OLE; }

ColumnDefinition columnDefinition(const Column& c, std::uint16_t number, std::uint16_t& fixedEnd,
                                  std::uint16_t& varNext, bool system) {
    ColumnDefinition d;
    d.name = c.name;
    d.type = c.type;
    d.tag = kDefinitionTag;
    d.number = number;
    d.misc = 0x0409;
    if (c.type == ColumnType::Numeric)
        d.misc = std::uint16_t((c.precision & 0xFF) | ((c.scale & 0xFF) << 8));
    const std::uint16_t size = fixedSize(c.type);
    if (size) {
        d.flags = format::kColumnFixed;
        d.length = size;
        if (c.type != ColumnType::Boolean) {
            d.fixedOffset = fixedEnd;
            fixedEnd = std::uint16_t(fixedEnd + size);
        }
    } else if (c.fixedLength && (c.type == ColumnType::Text || c.type == ColumnType::Binary)) {
        // Stored uncompressed at full length among the fixed columns, as Access stores them.
        const int units = c.length > 0 ? c.length : c.type == ColumnType::Text ? 255 : 510;
        if (units > 255 && c.type == ColumnType::Text)
            throw Error("The text column '" + c.name + "' may hold at most 255 characters.");
        if (units > 510) throw Error("The binary column '" + c.name + "' may hold at most 510 bytes.");
        d.flags = format::kColumnFixed;
        d.length = std::uint16_t(c.type == ColumnType::Text ? 2 * units : units);
        d.fixedOffset = fixedEnd;
        fixedEnd = std::uint16_t(fixedEnd + d.length);
    } else {
        d.varIndex = varNext++;
        if (c.type == ColumnType::Text) {
            const int chars = c.length > 0 ? c.length : 255;
            if (chars > 255) throw Error("The text column '" + c.name + "' may hold at most 255 characters.");
            d.length = std::uint16_t(2 * chars);
            if (!system) d.extraFlags = format::kColumnCompressedText;
        } else if (c.type == ColumnType::Binary) {
            d.length = std::uint16_t(c.length > 0 ? std::min(c.length, 510) : 510);
        } else if (c.type == ColumnType::Memo) {
            if (!system) d.extraFlags = format::kColumnCompressedText;
        } else if (!isLongValue(c.type)) {
            throw Error("The column '" + c.name + "' has a type that cannot be created.");
        }
    }
    if (!c.required) d.flags |= format::kColumnNullable;
    if (c.autoNumber) {
        if (c.type != ColumnType::Long) throw Error("Only a Long column can be an autonumber ('" + c.name + "').");
        d.flags |= format::kColumnAutoLong;
    }
    if (system) d.flags |= 0x10;
    return d;
}

}  // namespace

std::uint32_t Writer::buildTable(const TableDef& def, std::uint32_t tdefPage, bool system) {
    Impl& m = *impl_;
    if (def.columns.empty()) throw Error("The table '" + def.name + "' needs at least one column.");
    TableDefinition td;
    td.firstPage = tdefPage;
    td.tableType = system ? format::kSystemTable : format::kUserTable;
    std::uint16_t fixedEnd = 0, varNext = 0;
    for (std::size_t i = 0; i < def.columns.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j)
            if (sameName(def.columns[i].name, def.columns[j].name))
                throw Error("The table '" + def.name + "' names the column '" + def.columns[i].name + "' twice.");
        td.columns.push_back(columnDefinition(def.columns[i], std::uint16_t(i), fixedEnd, varNext, system));
    }
    td.maxColumns = std::uint16_t(td.columns.size());
    std::uint32_t holder = 0;
    td.usedPages = m.newMapRow(holder);
    td.freePages = m.newMapRow(holder);
    for (const auto& c : td.columns)
        if (isLongValue(c.type)) {
            VariableColumnUsage u;
            u.columnNumber = c.number;
            u.usedPages = m.newMapRow(holder);
            u.freePages = m.newMapRow(holder);
            td.variableColumnUsage.push_back(u);
        }
    for (std::size_t i = 0; i < def.indexes.size(); ++i) {
        const Index& ix = def.indexes[i];
        if (ix.columns.empty() || ix.columns.size() > format::kMaxIndexColumns)
            throw Error("The index '" + ix.name + "' must have 1 to 10 columns.");
        RealIndexDefinition ri;
        ri.tag = kDefinitionTag;
        for (const auto& ic : ix.columns) {
            const int pos = def.columnIndex(ic.column);
            if (pos < 0) throw Error("The index '" + ix.name + "' names a missing column '" + ic.column + "'.");
            ri.columns.push_back({std::uint16_t(pos), ic.ascending});
        }
        if (ix.primaryKey || ix.unique) ri.flags |= format::kIndexUnique;
        if (ix.ignoreNulls) ri.flags |= format::kIndexIgnoreNulls;
        if (ix.primaryKey || ix.required) ri.flags |= format::kIndexRequired;
        ri.usedPages = m.newMapRow(holder);
        ri.firstPage = m.allocatePage();
        writeIndexPage(m.session.modify(ri.firstPage), true, tdefPage, 0, 0, 0, {});
        m.setInMap(ri.usedPages, ri.firstPage, true);
        td.realIndexes.push_back(std::move(ri));
        LogicalIndexDefinition li;
        li.name = ix.name;
        li.tag = kDefinitionTag;
        li.number = std::uint32_t(i);
        li.realIndex = std::uint32_t(i);
        li.relatedIndex = -1;
        li.cascadeUpdates = 0x04;  // as Jet writes them for indexes without a relationship
        li.cascadeDeletes = 0x04;
        li.kind = ix.primaryKey ? format::kLogicalPrimaryKey : ix.foreignKey ? format::kLogicalForeignKey : 0;
        td.logicalIndexes.push_back(std::move(li));
    }
    checkIndexesWritable(td, def.name);
    PageImage& p = m.session.modify(tdefPage);
    std::fill(p.begin(), p.end(), 0);
    m.writeDefinition(td);
    return tdefPage;
}

namespace {

// The MSysObjects row of a table or container.
std::vector<Value> catalogRow(const TableDefinition& objects, std::int64_t id, std::int64_t parent,
                              const std::string& name, std::int64_t type, double when, std::uint32_t flags,
                              Bytes owner) {
    std::vector<Value> row(objects.columns.size());
    for (std::size_t i = 0; i < objects.columns.size(); ++i) {
        const std::string& c = objects.columns[i].name;
        if (c == "Id") row[i] = id;
        else if (c == "ParentId") row[i] = parent;
        else if (c == "Name") row[i] = name;
        else if (c == "Type") row[i] = type;
        else if (c == "DateCreate" || c == "DateUpdate") row[i] = DateTime{when};
        else if (c == "Owner") row[i] = owner;
        else if (c == "Flags") row[i] = std::int64_t(std::int32_t(flags));
    }
    return row;
}

const Bytes kAdminOwner{0x65, 0x89};
constexpr std::int64_t kFullAccess = 0xFFFFF;  // every right, as Jet grants a new object's users
const Bytes kEngineOwner{0x64, 0x8B};

}  // namespace

std::uint32_t Writer::createTable(const TableDef& def, const Bytes& owner, const std::vector<Bytes>& aceSids,
                                  std::uint32_t acesPage) {
    return operation([&]() -> std::uint32_t {
        Impl& m = *impl_;
        const std::uint32_t page = m.allocatePage();
        buildTable(def, page, false);
        TableDefinition objects = m.readDefinition(format::kCatalogPage);
        const double now = nowAsJetDate();
        std::vector<std::vector<Value>> rows{catalogRow(objects, std::int64_t(page), kTablesContainerId, def.name, 1,
                                                        now, 0, owner.empty() ? kEngineOwner : owner)};
        insertUnit(format::kCatalogPage, "MSysObjects", rows);
        if (acesPage != 0 && !aceSids.empty()) {
            TableDefinition aces = m.readDefinition(acesPage);
            std::vector<std::vector<Value>> aceRows;
            for (const Bytes& sid : aceSids) {
                std::vector<Value> r(aces.columns.size());
                for (std::size_t i = 0; i < aces.columns.size(); ++i) {
                    const std::string& c = aces.columns[i].name;
                    if (c == "ObjectId") r[i] = std::int64_t(page);
                    else if (c == "SID") r[i] = sid;
                    else if (c == "ACM") r[i] = std::int64_t(kFullAccess);
                    else if (c == "FInheritable") r[i] = false;
                }
                aceRows.push_back(std::move(r));
            }
            insertUnit(acesPage, "MSysACEs", aceRows);
        }
        return page;
    });
}

void Writer::createSystemCatalog(double created) {
    operation([&] {
        Impl& m = *impl_;
        const std::uint32_t pages[4] = {m.allocatePage(), m.allocatePage(), m.allocatePage(), m.allocatePage()};
        if (pages[0] != format::kCatalogPage) throw Error("A new database must start empty.");
        auto col = [](const char* name, ColumnType t, int len = 0) {
            Column c;
            c.name = name;
            c.type = t;
            c.length = len;
            return c;
        };
        auto idx = [](const char* name, std::vector<const char*> cols, bool pk, bool unique, bool ignoreNulls) {
            Index i;
            i.name = name;
            for (auto c : cols) i.columns.push_back({c, true});
            i.primaryKey = pk;
            i.unique = unique;
            i.ignoreNulls = ignoreNulls;
            return i;
        };
        TableDef objects{"MSysObjects",
                         {col("Id", ColumnType::Long), col("ParentId", ColumnType::Long),
                          col("Name", ColumnType::Text, 255), col("Type", ColumnType::Integer),
                          col("DateCreate", ColumnType::DateTime), col("DateUpdate", ColumnType::DateTime),
                          col("Owner", ColumnType::Binary, 255), col("Flags", ColumnType::Long),
                          col("Database", ColumnType::Memo), col("Connect", ColumnType::Memo),
                          col("ForeignName", ColumnType::Text, 255), col("RmtInfoShort", ColumnType::Binary, 255),
                          col("RmtInfoLong", ColumnType::OLE), col("Lv", ColumnType::OLE),
                          col("LvProp", ColumnType::OLE), col("LvModule", ColumnType::OLE),
                          col("LvExtra", ColumnType::OLE)},
                         {idx("ParentIdName", {"ParentId", "Name"}, false, true, false),
                          idx("Id", {"Id"}, true, true, false)}};
        TableDef aces{"MSysACEs",
                      {col("ObjectId", ColumnType::Long), col("SID", ColumnType::Binary, 255),
                       col("ACM", ColumnType::Long), col("FInheritable", ColumnType::Boolean)},
                      {idx("ObjectId", {"ObjectId"}, false, false, false)}};
        TableDef queries{"MSysQueries",
                         {col("ObjectId", ColumnType::Long), col("Attribute", ColumnType::Byte),
                          col("Order", ColumnType::Binary, 255), col("Name1", ColumnType::Text, 255),
                          col("Name2", ColumnType::Text, 255), col("Expression", ColumnType::Memo),
                          col("Flag", ColumnType::Integer), col("LvExtra", ColumnType::Long)},
                         {idx("ObjectIdAttribute", {"ObjectId", "Attribute"}, false, false, false)}};
        TableDef relationships{"MSysRelationships",
                               {col("szRelationship", ColumnType::Text, 255), col("grbit", ColumnType::Long),
                                col("ccolumn", ColumnType::Long), col("icolumn", ColumnType::Long),
                                col("szObject", ColumnType::Text, 255), col("szColumn", ColumnType::Text, 255),
                                col("szReferencedObject", ColumnType::Text, 255),
                                col("szReferencedColumn", ColumnType::Text, 255)},
                               {idx("szObject", {"szObject"}, false, false, true),
                                idx("szReferencedObject", {"szReferencedObject"}, false, false, true),
                                idx("szRelationship", {"szRelationship"}, false, false, true)}};
        buildTable(objects, pages[0], true);
        buildTable(aces, pages[1], true);
        buildTable(queries, pages[2], true);
        buildTable(relationships, pages[3], true);

        TableDefinition od = m.readDefinition(format::kCatalogPage);
        const std::uint32_t sys = 0x80000000u;
        std::vector<std::vector<Value>> rows{
            catalogRow(od, 0x0F000001, 0x0F000000, "Tables", 3, created, sys, kAdminOwner),
            catalogRow(od, 0x0F000002, 0x0F000000, "Databases", 3, created, sys, kAdminOwner),
            catalogRow(od, 0x0F000003, 0x0F000000, "Relationships", 3, created, sys, kAdminOwner),
            catalogRow(od, 0x10000000, 0x0F000002, "MSysDb", 2, created, sys, kEngineOwner),
            catalogRow(od, pages[0], 0x0F000001, "MSysObjects", 1, created, sys, kAdminOwner),
            catalogRow(od, pages[1], 0x0F000001, "MSysACEs", 1, created, sys, kAdminOwner),
            catalogRow(od, pages[2], 0x0F000001, "MSysQueries", 1, created, sys, kAdminOwner),
            catalogRow(od, pages[3], 0x0F000001, "MSysRelationships", 1, created, sys, kAdminOwner)};
        insertUnit(format::kCatalogPage, "MSysObjects", rows);
        // Access rights as Jet grants them in a new file.
        TableDefinition ad = m.readDefinition(pages[1]);
        auto ace = [&](std::int64_t object, const Bytes& sid, std::int64_t acm, bool inheritable) {
            std::vector<Value> r(ad.columns.size());
            for (std::size_t i = 0; i < ad.columns.size(); ++i) {
                const std::string& c = ad.columns[i].name;
                if (c == "ObjectId") r[i] = object;
                else if (c == "SID") r[i] = sid;
                else if (c == "ACM") r[i] = acm;
                else if (c == "FInheritable") r[i] = inheritable;
            }
            return r;
        };
        std::vector<std::vector<Value>> aceRows{
            ace(pages[0], kEngineOwner, 393216, false), ace(pages[1], kEngineOwner, 393216, false),
            ace(pages[2], kEngineOwner, 393216, false), ace(pages[3], kEngineOwner, 917504, false),
            ace(0x0F000001, kAdminOwner, 983294, true), ace(0x0F000001, kEngineOwner, 393217, false),
            ace(0x0F000003, kAdminOwner, 983294, true), ace(0x0F000003, kEngineOwner, 393217, false),
            ace(0x0F000002, kEngineOwner, 393216, false)};
        insertUnit(pages[1], "MSysACEs", aceRows);
    });
}

std::vector<std::uint32_t> Writer::createTablesLike(std::span<const TableDefinition> sources) {
    return operation([&] {
        Impl& m = *impl_;
        std::vector<std::uint32_t> pages;
        std::map<std::uint32_t, std::uint32_t> moved;
        for (const TableDefinition& s : sources) {
            pages.push_back(m.allocatePage());
            moved[s.firstPage] = pages.back();
        }
        std::uint32_t holder = 0;  // usage map rows of all the tables share pages
        for (std::size_t i = 0; i < sources.size(); ++i) {
            TableDefinition td = sources[i];
            td.firstPage = pages[i];
            td.rowCount = 0;
            td.usedPages = m.newMapRow(holder);
            td.freePages = m.newMapRow(holder);
            for (auto& u : td.variableColumnUsage) {
                u.usedPages = m.newMapRow(holder);
                u.freePages = m.newMapRow(holder);
            }
            for (auto& ri : td.realIndexes) {
                ri.rowCount = 0;
                ri.usedPages = m.newMapRow(holder);
                ri.firstPage = m.allocatePage();
                writeIndexPage(m.session.modify(ri.firstPage), true, td.firstPage, 0, 0, 0, {});
                m.setInMap(ri.usedPages, ri.firstPage, true);
            }
            for (auto& li : td.logicalIndexes) {
                if (li.relatedTablePage == 0) continue;
                const auto to = moved.find(li.relatedTablePage);
                li.relatedTablePage = to == moved.end() ? 0 : to->second;  // a table that is gone links nowhere
            }
            PageImage& p = m.session.modify(td.firstPage);
            std::fill(p.begin(), p.end(), 0);
            m.writeDefinition(td);
        }
        return pages;
    });
}

void Writer::addColumn(std::uint32_t tdefPage, const Column& column) {
    operation([&] {
        Impl& m = *impl_;
        TableDefinition def = m.readDefinition(tdefPage);
        std::uint16_t number = def.maxColumns, fixedEnd = 0, varNext = 0;
        for (const auto& c : def.columns) {
            number = std::max<std::uint16_t>(number, std::uint16_t(c.number + 1));
            if (c.fixed() && c.type != ColumnType::Boolean)
                fixedEnd = std::max<std::uint16_t>(fixedEnd, std::uint16_t(c.fixedOffset + c.length));
            if (!c.fixed()) varNext = std::max<std::uint16_t>(varNext, std::uint16_t(c.varIndex + 1));
        }
        if (column.autoNumber)
            throw Error("An autonumber column cannot be added to an existing table ('" + column.name + "').");
        const Column& c = column;
        ColumnDefinition d = columnDefinition(c, number, fixedEnd, varNext, def.tableType == format::kSystemTable);
        def.columns.push_back(d);
        def.maxColumns = std::uint16_t(number + 1);
        if (isLongValue(d.type)) {
            std::uint32_t holder = format::pointerPage(def.usedPages);
            VariableColumnUsage u;
            u.columnNumber = d.number;
            u.usedPages = m.newMapRow(holder);
            u.freePages = m.newMapRow(holder);
            def.variableColumnUsage.push_back(u);
        }
        m.writeDefinition(def);
    });
}

void Writer::dropTable(std::uint32_t tdefPage, RowId catalogRow) {
    operation([&] {
        Impl& m = *impl_;
        TableDefinition def = m.readDefinition(tdefPage);
        std::set<std::uint32_t> pages;
        for (std::uint32_t p : m.mapPages(def.usedPages)) pages.insert(p);
        for (const auto& u : def.variableColumnUsage)
            for (std::uint32_t p : m.mapPages(u.usedPages)) pages.insert(p);
        for (const auto& ri : def.realIndexes)
            for (std::uint32_t p : m.indexPages(ri)) pages.insert(p);
        std::vector<RowId> row{catalogRow};
        if (deleteUnit(format::kCatalogPage, "MSysObjects", row) != 1)
            throw Error("The catalog entry of the table is missing.");
        pages.insert(tdefPage);
        // Pages of usage map rows that belong to this table alone go too.
        std::set<std::uint32_t> maps{def.usedPages, def.freePages};
        for (const auto& u : def.variableColumnUsage) maps.insert({u.usedPages, u.freePages});
        for (const auto& ri : def.realIndexes) maps.insert(ri.usedPages);
        std::set<std::uint32_t> holders;
        for (std::uint32_t ptr : maps) holders.insert(format::pointerPage(ptr));
        for (std::uint32_t h : holders) {
            if (h <= 1) continue;
            const PageImage& hp = m.session.read(h);
            bool own = hp[0] == format::kDataPage && load32(hp.data() + format::kDataOwner) == 0;
            for (std::uint16_t r = 0; own && r < rowCount(hp); ++r)
                own = maps.count(format::makePointer(h, r)) != 0;
            if (own) pages.insert(h);
        }
        for (std::uint32_t p : pages)
            if (p > 1 && p < m.session.pageCount()) m.freePage(p);
    });
}

}  // namespace jet
