#include "jet/page_allocator.h"

#include <algorithm>
#include <span>
#include <string>

#include "jet/bytes.h"
#include "jet/data_page.h"
#include "jet/format.h"
#include "jet/usage_map.h"

namespace jet {
namespace {

using format::kPageSize;
constexpr std::uint32_t kGlobalMapPointer = format::makePointer(1, 0);
constexpr std::size_t kDataHeader = format::kDataRowTable;
constexpr std::size_t kUsageRowBitmap = 64;
constexpr std::size_t kUsageRowSize = 1 + 4 + kUsageRowBitmap;
// The page map as a list of map pages: its 17 pointers cover 556,512 pages, more than the
// 2 GB a Jet file may have.
constexpr std::size_t kGlobalMapRowSize = kUsageRowSize;

}  // namespace

PageAllocator::MapRow PageAllocator::locate(std::uint32_t pointer) {
    const std::uint32_t pageNo = format::pointerPage(pointer);
    const std::uint16_t row = format::pointerRow(pointer);
    const PageImage& p = session_.read(pageNo);
    if (p[0] != format::kDataPage || row >= rowCount(p))
        throw Error("The database file is damaged: a usage map is missing.", ErrorKind::Damaged);
    const std::size_t start = slotRaw(p, row) & format::kRowOffsetMask;
    const std::size_t end = row == 0 ? kPageSize : (slotRaw(p, std::uint16_t(row - 1)) & format::kRowOffsetMask);
    // Every form of map has at least its kind byte and a 4-byte start or pointer.
    if (end < start + 5 || end > kPageSize)
        throw Error("The database file is damaged: a usage map does not hold together.", ErrorKind::Damaged);
    return {pageNo, row, start, end};
}

void PageAllocator::setInMap(std::uint32_t pointer, std::uint32_t page, bool on) {
    MapRow m = locate(pointer);
    PageImage& p = session_.modify(m.page);
    std::uint8_t* row = p.data() + m.start;
    const std::size_t len = m.end - m.start;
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
    if (1 + 4 * (slot + 1) > len)  // the slot's 4-byte pointer must lie inside the row
        throw Error("The table has grown beyond what its usage map can hold.");
    std::uint32_t mapPage = load32(row + 1 + 4 * slot);
    if (mapPage == 0) {
        if (!on) return;
        mapPage = allocatePage();
        PageImage& mp = session_.modify(mapPage);
        std::fill(mp.begin(), mp.end(), 0);
        mp[0] = format::kUsageMapPage;
        mp[1] = 0x01;
        // `row` may be stale after allocatePage touched pages: look it up again.
        MapRow again = locate(pointer);
        store32(session_.modify(again.page).data() + again.start + 1 + 4 * slot, mapPage);
    }
    PageImage& mp = session_.modify(mapPage);
    const std::size_t bit = page % format::kPagesPerMapPage;
    if (on) mp[format::kUsageMapPageHeader + bit / 8] |= std::uint8_t(1u << (bit % 8));
    else mp[format::kUsageMapPageHeader + bit / 8] &= std::uint8_t(~(1u << (bit % 8)));
}

std::vector<PageAllocator::MapBitmap> PageAllocator::bitmaps(std::uint32_t pointer) {
    const MapRow m = locate(pointer);
    const PageImage& p = session_.read(m.page);
    const std::uint8_t* row = p.data() + m.start;
    const std::size_t len = m.end - m.start;
    if (row[0] == 0) return {{m.page, m.start + 5, m.end, load32(row + 1)}};
    std::vector<MapBitmap> out;
    const std::uint32_t pages = session_.pageCount();
    for (std::size_t s = 0; 1 + 4 * (s + 1) <= len; ++s) {
        const std::uint32_t mapPage = load32(row + 1 + 4 * s);
        // A slot may be empty; one that names no map page is passed over, as Access does.
        if (mapPage == 0 || mapPage >= pages || session_.read(mapPage)[0] != format::kUsageMapPage) continue;
        out.push_back({mapPage, format::kUsageMapPageHeader, kPageSize, std::uint32_t(s * format::kPagesPerMapPage)});
    }
    return out;
}

std::vector<std::uint32_t> PageAllocator::mapPages(std::uint32_t pointer) {
    std::vector<std::uint32_t> out;
    for (const MapBitmap& b : bitmaps(pointer)) {
        const PageImage& holder = session_.read(b.holder);
        forEachSetBit(std::span<const std::uint8_t>(holder.data() + b.from, b.to - b.from), b.first, [&](std::uint32_t page) {
            out.push_back(page);
            return true;
        });
    }
    return out;
}

std::uint32_t PageAllocator::lastInMap(std::uint32_t pointer, const std::function<bool(std::uint32_t)>& accept) {
    const std::vector<MapBitmap> maps = bitmaps(pointer);
    for (auto b = maps.rbegin(); b != maps.rend(); ++b) {
        // The bits are copied out first: `accept` may read pages, after which a page read
        // earlier need no longer be held.
        const PageImage& holder = session_.read(b->holder);
        const std::vector<std::uint8_t> bits(holder.begin() + long(b->from), holder.begin() + long(b->to));
        for (std::size_t i = bits.size(); i-- > 0;) {
            if (bits[i] == 0) continue;
            for (int bit = 7; bit >= 0; --bit) {
                const auto page = std::uint32_t(b->first + i * 8 + std::size_t(bit));
                if ((bits[i] >> bit) & 1 && accept(page)) return page;
            }
        }
    }
    return 0;
}

std::uint32_t PageAllocator::newMapRow(std::uint32_t& mapHolder) {
    std::vector<std::uint8_t> row(kUsageRowSize, 0);
    if (mapHolder != 0) {
        PageImage& p = session_.modify(mapHolder);
        if (rowFits(p, row.size())) return format::makePointer(mapHolder, addRow(p, row));
    }
    mapHolder = allocatePage();
    PageImage& p = session_.modify(mapHolder);
    initDataPage(p, 0);
    return format::makePointer(mapHolder, addRow(p, row));
}

std::uint32_t PageAllocator::allocatePage() {
    if (const std::uint32_t page = takeFreePage()) {
        PageImage& fresh = session_.modify(page);
        std::fill(fresh.begin(), fresh.end(), 0);
        return page;
    }
    const std::uint32_t page = session_.append();
    // Jet marks the pages past the end of the file as free: this one is taken now.
    markInGlobalMap(page, false);
    return page;
}

std::uint32_t PageAllocator::takeFreePage() {
    // Jet marks the pages past the end of the file free: no need to look at their bits.
    const std::uint32_t pages = session_.pageCount();
    for (const MapBitmap& b : bitmaps(kGlobalMapPointer)) {
        if (b.first >= pages) break;
        const PageImage& holder = session_.read(b.holder);
        const std::size_t to = std::min<std::size_t>(b.to, b.from + (std::size_t(pages - b.first) + 7) / 8);
        for (std::size_t i = b.from; i < to; ++i) {
            if (holder[i] == 0) continue;
            for (int bit = 0; bit < 8; ++bit) {
                if (!((holder[i] >> bit) & 1)) continue;
                const std::uint64_t page = b.first + std::uint64_t(i - b.from) * 8 + std::uint64_t(bit);
                if (page < 2 || page >= pages) continue;
                session_.modify(b.holder)[i] &= std::uint8_t(~(1u << bit));
                return std::uint32_t(page);
            }
        }
    }
    return 0;
}

void PageAllocator::freePage(std::uint32_t page) {
    PageImage& p = session_.modify(page);
    std::fill(p.begin(), p.end(), 0);
    markInGlobalMap(page, true);
}

void PageAllocator::markInGlobalMap(std::uint32_t page, bool free) {
    coverInGlobalMap(page);
    const MapRow m = locate(kGlobalMapPointer);
    PageImage& gp = session_.modify(m.page);
    const std::size_t len = m.end - m.start;
    if (gp[m.start] == 0) {
        const std::uint32_t start = load32(gp.data() + m.start + 1);
        if (page < start) return;
        const std::size_t bit = page - start;
        if (5 + bit / 8 >= len) return;
        if (free) gp[m.start + 5 + bit / 8] |= std::uint8_t(1u << (bit % 8));
        else gp[m.start + 5 + bit / 8] &= std::uint8_t(~(1u << (bit % 8)));
        return;
    }
    const std::size_t slot = page / format::kPagesPerMapPage;
    if (1 + 4 * (slot + 1) > len)
        throw Error("The database file cannot grow any further: its page map covers at most " +
                    std::to_string(((len - 1) / 4) * std::size_t(format::kPagesPerMapPage) / 256) + " MB.",
                    ErrorKind::FileFull);
    std::uint32_t mapPage = load32(gp.data() + m.start + 1 + 4 * slot);
    if (mapPage == 0) {
        // Every page of the file lies on a map page, so none is left for Access to take as free.
        mapPage = session_.append();
        PageImage& mp = session_.modify(mapPage);
        mp[0] = format::kUsageMapPage;
        mp[1] = 0x01;
        store32(session_.modify(m.page).data() + m.start + 1 + 4 * slot, mapPage);
        markInGlobalMap(mapPage, false);  // may start the next map page
    }
    PageImage& mp = session_.modify(mapPage);
    const std::size_t bit = page % format::kPagesPerMapPage;
    if (free) mp[format::kUsageMapPageHeader + bit / 8] |= std::uint8_t(1u << (bit % 8));
    else mp[format::kUsageMapPageHeader + bit / 8] &= std::uint8_t(~(1u << (bit % 8)));
}

// Grows the inline map's bitmap (page 1 is rebuilt with a longer first row) so that it covers
// `page`; new bits are 0, "in use". When page 1 cannot hold a longer row, the map becomes a list
// of map pages instead.
void PageAllocator::coverInGlobalMap(std::uint32_t page) {
    MapRow m = locate(kGlobalMapPointer);
    const PageImage& p = session_.read(m.page);
    if (p[m.start] != 0) return;
    const std::uint32_t start = load32(p.data() + m.start + 1);
    const std::size_t have = (m.end - m.start - 5) * 8;
    if (page >= start && page < start + have) return;
    if (page < start) {
        globalMapToPages();
        return;
    }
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
    if (total > kPageSize) {
        globalMapToPages();
        return;
    }
    const std::uint32_t owner = load32(p.data() + format::kDataOwner);
    PageImage& w = session_.modify(m.page);
    initDataPage(w, owner);
    for (auto& r : rows) addRow(w, r);
}

// Turns the inline map into a list of map pages (kind 1), each covering kPagesPerMapPage pages
// from page 0; the free pages of the file stay free, pages past its end count as in use.
void PageAllocator::globalMapToPages() {
    const MapRow m = locate(kGlobalMapPointer);
    std::vector<std::uint32_t> freePages;
    std::vector<std::vector<std::uint8_t>> rows;
    std::uint32_t owner = 0;
    {
        const PageImage& p = session_.read(m.page);
        const std::uint8_t* row = p.data() + m.start;
        forEachSetBit(std::span<const std::uint8_t>(row + 5, m.end - m.start - 5), load32(row + 1),
                      [&](std::uint32_t page) {
                          if (page >= 2 && page < session_.pageCount()) freePages.push_back(page);
                          return true;
                      });
        for (std::uint16_t i = 0; i < rowCount(p); ++i) {
            const std::size_t s = slotRaw(p, i) & format::kRowOffsetMask;
            const std::size_t e = i == 0 ? kPageSize : (slotRaw(p, std::uint16_t(i - 1)) & format::kRowOffsetMask);
            rows.emplace_back(p.begin() + long(s), p.begin() + long(e));
        }
        owner = load32(p.data() + format::kDataOwner);
    }
    rows[0].assign(kGlobalMapRowSize, 0);
    rows[0][0] = 1;
    PageImage& w = session_.modify(m.page);
    initDataPage(w, owner);
    for (auto& r : rows) addRow(w, r);
    // Map pages for every page of the file; markInGlobalMap adds one for each range it reaches.
    const std::uint32_t last = session_.pageCount() - 1;
    for (std::uint32_t first = 0; first <= last; first += format::kPagesPerMapPage) markInGlobalMap(first, false);
    for (std::uint32_t page : freePages) markInGlobalMap(page, true);
}

}  // namespace jet
