#pragma once
// Page allocation for the writer. The file's own page map (page 1, row 0; a set bit is a free
// page) hands pages out and takes them back; the usage maps of tables and indexes record the
// pages each one holds, in both kinds that jet/usage_map.h reads.
//
// The page map starts inline (kind 0) and its row grows with the file. Access counts a page
// outside an inline map as free, so a file larger than page 1 can map inline (about 31,700
// pages, 124 MB) gets the form Access gives large files: a list of map pages (kind 1).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "jet/page_session.h"

namespace jet {

class PageAllocator {
public:
    explicit PageAllocator(PageSession& session) : session_(session) {}

    // A zero-filled page: the first free one the page map shows, else a new one at the end.
    std::uint32_t allocatePage();
    // Clears the page and marks it free in the page map.
    void freePage(std::uint32_t page);

    // Sets or clears `page` in the usage map row at `pointer`. A map whose window cannot take
    // the page turns into a map of usage map pages.
    void setInMap(std::uint32_t pointer, std::uint32_t page, bool on);
    // The pages marked in the usage map row at `pointer`, ascending.
    std::vector<std::uint32_t> mapPages(std::uint32_t pointer);
    // The highest page marked in the usage map row at `pointer` that `accept` takes, looking
    // from the top down; 0 when there is none. Finds a table's last data page without listing
    // all of its pages.
    std::uint32_t lastInMap(std::uint32_t pointer, const std::function<bool(std::uint32_t)>& accept);
    // A new usage map row (kind 0, empty) on the page of map rows `mapHolder`, or on a fresh
    // such page, which `mapHolder` then names.
    std::uint32_t newMapRow(std::uint32_t& mapHolder);

private:
    struct MapRow {
        std::uint32_t page;
        std::uint16_t row;
        std::size_t start;
        std::size_t end;
    };
    MapRow locate(std::uint32_t pointer);
    // One bitmap of a usage map row: bytes [from, to) of page `holder`, whose lowest bit stands
    // for page `first`.
    struct MapBitmap {
        std::uint32_t holder;
        std::size_t from;
        std::size_t to;
        std::uint32_t first;
    };
    // The bitmaps of the map row at `pointer` in page order: the row's own (kind 0), or those of
    // the map pages it lists (kind 1).
    std::vector<MapBitmap> bitmaps(std::uint32_t pointer);
    // A page the page map shows free, taken; 0 when there is none.
    std::uint32_t takeFreePage();
    void markInGlobalMap(std::uint32_t page, bool free);
    void coverInGlobalMap(std::uint32_t page);
    void globalMapToPages();

    PageSession& session_;
};

}  // namespace jet
