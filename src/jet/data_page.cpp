#include "jet/data_page.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "jet/bytes.h"

namespace jet {

std::uint16_t dataPageRowCount(const PageBuffer& page, std::uint32_t pageNumber) {
    const std::uint16_t count = load16(page.data() + format::kDataRowCount);
    if (format::kDataRowTable + std::size_t(count) * 2 > format::kPageSize)
        throwDamaged("data page " + std::to_string(pageNumber) + " claims " + std::to_string(count) + " rows");
    return count;
}

RowSlot dataPageRow(const PageBuffer& page, std::uint32_t pageNumber, std::uint16_t row) {
    const std::uint16_t count = dataPageRowCount(page, pageNumber);
    if (row >= count)
        throwDamaged("row " + std::to_string(row) + " of page " + std::to_string(pageNumber) + " does not exist");
    RowSlot slot;
    slot.raw = load16(page.data() + format::kDataRowTable + 2 * row);
    slot.start = slot.raw & format::kRowOffsetMask;
    // Rows fill the page from its end: each ends where the previous one starts.
    slot.end = row == 0 ? std::uint16_t(format::kPageSize)
                        : std::uint16_t(load16(page.data() + format::kDataRowTable + 2 * (row - 1)) &
                                        format::kRowOffsetMask);
    const std::size_t tableEnd = format::kDataRowTable + std::size_t(count) * 2;
    const bool fits = slot.start >= tableEnd && slot.start <= slot.end && slot.end <= format::kPageSize;
    if (!fits) {
        // A deleted slot's bytes are never read: an empty row is enough for it.
        if (!slot.deleted())
            throwDamaged("row " + std::to_string(row) + " of page " + std::to_string(pageNumber) +
                         " lies outside the page's row area");
        slot.start = slot.end = std::uint16_t(tableEnd);
    }
    return slot;
}

namespace {
using format::kPageSize;
constexpr std::size_t kDataHeader = format::kDataRowTable;
}  // namespace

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

}  // namespace jet
