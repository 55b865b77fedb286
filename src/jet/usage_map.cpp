#include "jet/usage_map.h"

#include <bit>
#include <string>

#include "jet/bytes.h"
#include "jet/data_page.h"

namespace jet {

void forEachSetBit(std::span<const std::uint8_t> bitmap, std::uint32_t first,
                   const std::function<bool(std::uint32_t)>& visit) {
    for (std::size_t i = 0; i < bitmap.size(); ++i) {
        std::uint8_t b = bitmap[i];
        while (b) {
            const int bit = std::countr_zero(b);
            b = std::uint8_t(b & (b - 1));
            if (!visit(first + std::uint32_t(i * 8 + bit))) return;
        }
    }
}

UsageMap::UsageMap(const Pager& pager, std::uint32_t pointer) : pager_(pager) {
    const std::uint32_t pageNo = format::pointerPage(pointer);
    const PageRef page = pager.page(pageNo);
    if ((*page)[0] != format::kDataPage)
        throwDamaged("the usage map at page " + std::to_string(pageNo) + " is not on a data page");
    const RowSlot slot = dataPageRow(*page, pageNo, format::pointerRow(pointer));
    if (slot.deleted() || slot.end - slot.start < 1)
        throwDamaged("the usage map at page " + std::to_string(pageNo) + " is missing");
    const auto row = rowBytes(*page, slot);
    kind_ = row[0];
    if (kind_ == 0) {
        if (row.size() < 5) throwDamaged("the usage map at page " + std::to_string(pageNo) + " is cut short");
        start_ = load32(row.data() + 1);
        bitmap_.assign(row.begin() + 5, row.end());
    } else if (kind_ == 1) {
        for (std::size_t i = 1; i + 4 <= row.size(); i += 4) mapPages_.push_back(load32(row.data() + i));
    } else {
        throwDamaged("the usage map at page " + std::to_string(pageNo) + " has unknown kind " +
                     std::to_string(kind_));
    }
}

void UsageMap::forEachPage(const std::function<bool(std::uint32_t)>& visit) const {
    const std::uint32_t limit = pager_.pageCount();
    bool stop = false;
    auto checked = [&](std::uint32_t p) {
        if (p >= limit)
            throwDamaged("a usage map marks page " + std::to_string(p) + ", beyond the end of the file");
        if (!visit(p)) stop = true;
        return !stop;
    };
    if (kind_ == 0) {
        forEachSetBit(bitmap_, start_, checked);
        return;
    }
    for (std::size_t i = 0; i < mapPages_.size() && !stop; ++i) {
        const std::uint32_t mp = mapPages_[i];
        if (mp == 0) continue;
        const PageRef page = pager_.page(mp);
        if ((*page)[0] != format::kUsageMapPage)
            throwDamaged("page " + std::to_string(mp) + " should be a usage map page");
        const std::uint64_t first = std::uint64_t(i) * format::kPagesPerMapPage;
        if (first >= limit) {
            // Only an error if it actually marks something there.
            for (std::size_t k = format::kUsageMapPageHeader; k < format::kPageSize; ++k)
                if ((*page)[k]) throwDamaged("a usage map marks pages beyond the end of the file");
            continue;
        }
        forEachSetBit(std::span<const std::uint8_t>(page->data() + format::kUsageMapPageHeader,
                                                    format::kPageSize - format::kUsageMapPageHeader),
                      std::uint32_t(first), checked);
    }
}

bool UsageMap::contains(std::uint32_t page) const {
    if (kind_ == 0) {
        if (page < start_) return false;
        const std::uint64_t bit = page - start_;
        return bit / 8 < bitmap_.size() && (bitmap_[bit / 8] >> (bit % 8)) & 1;
    }
    const std::uint64_t index = page / format::kPagesPerMapPage;
    if (index >= mapPages_.size() || mapPages_[index] == 0) return false;
    const PageRef p = pager_.page(mapPages_[index]);
    const std::uint32_t bit = page % format::kPagesPerMapPage;
    return ((*p)[format::kUsageMapPageHeader + bit / 8] >> (bit % 8)) & 1;
}

std::vector<std::uint32_t> UsageMap::pages() const {
    std::vector<std::uint32_t> out;
    forEachPage([&](std::uint32_t p) { out.push_back(p); return true; });
    return out;
}

}  // namespace jet
