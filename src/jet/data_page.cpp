#include "jet/data_page.h"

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

}  // namespace jet
