#pragma once
// Page usage maps: which pages belong to a table or an index (or have free space).
// Kind 0 keeps a start page and a bitmap in the map row itself; kind 1 lists usage map pages
// (type 0x05), each covering a fixed range of 32736 pages.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "jet/pager.h"

namespace jet {

class UsageMap {
public:
    // Reads the map row that `pointer` (row in the low byte, page above) designates.
    UsageMap(const Pager& pager, std::uint32_t pointer);

    std::uint8_t kind() const { return kind_; }
    std::uint32_t startPage() const { return start_; }           // kind 0
    std::size_t inlinePageCount() const { return bitmap_.size() * 8; }  // kind 0: pages from startPage()
    const std::vector<std::uint32_t>& mapPages() const { return mapPages_; }  // kind 1; 0 = none

    // Visits the pages marked in the map in ascending order; `visit` returns false to stop.
    // Pages marked beyond the end of the file are an Error.
    void forEachPage(const std::function<bool(std::uint32_t)>& visit) const;
    bool contains(std::uint32_t page) const;
    std::vector<std::uint32_t> pages() const;

private:
    const Pager& pager_;
    std::uint8_t kind_ = 0;
    std::uint32_t start_ = 0;
    std::vector<std::uint8_t> bitmap_;         // kind 0
    std::vector<std::uint32_t> mapPages_;      // kind 1
};

// Pages set in a bitmap (lowest bit of the first byte = `first`).
void forEachSetBit(std::span<const std::uint8_t> bitmap, std::uint32_t first,
                   const std::function<bool(std::uint32_t)>& visit);

}  // namespace jet
