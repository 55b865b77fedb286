#pragma once
// Row slots of a data page (table rows and long value rows share the layout).

#include <cstdint>
#include <span>

#include "jet/bytes.h"
#include "jet/format.h"
#include "jet/page_session.h"
#include "jet/pager.h"

namespace jet {

struct RowSlot {
    std::uint16_t raw = 0;        // offset with flags
    std::uint16_t start = 0;
    std::uint16_t end = 0;        // one past the row's last byte
    bool deleted() const { return (raw & format::kRowDeleted) != 0; }
    bool overflow() const { return !deleted() && (raw & format::kRowOverflow) != 0; }
};

// The damage a data page's slots can show, reported out of line.
[[noreturn]] void throwTooManyRows(std::uint32_t pageNumber, std::uint16_t count);
[[noreturn]] void throwNoSuchRow(std::uint32_t pageNumber, std::uint16_t row);
[[noreturn]] void throwRowOutsidePage(std::uint32_t pageNumber, std::uint16_t row);

// Number of slots, checked against the page: the slot table must fit.
inline std::uint16_t dataPageRowCount(const PageBuffer& page, std::uint32_t pageNumber) {
    const std::uint16_t count = load16(page.data() + format::kDataRowCount);
    if (format::kDataRowTable + std::size_t(count) * 2 > format::kPageSize) throwTooManyRows(pageNumber, count);
    return count;
}

// Where row `row` lies on the page; an Error when the slot does not hold together. Inline:
// a scan asks for every row.
inline RowSlot dataPageRow(const PageBuffer& page, std::uint32_t pageNumber, std::uint16_t row) {
    const std::uint16_t count = dataPageRowCount(page, pageNumber);
    if (row >= count) throwNoSuchRow(pageNumber, row);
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
        if (!slot.deleted()) throwRowOutsidePage(pageNumber, row);
        slot.start = slot.end = std::uint16_t(tableEnd);
    }
    return slot;
}

inline std::span<const std::uint8_t> rowBytes(const PageBuffer& page, const RowSlot& slot) {
    return std::span<const std::uint8_t>(page.data() + slot.start, slot.end - slot.start);
}

// ---- the writing side: pages held by a PageSession, laid out as Jet lays them out ----

inline constexpr std::size_t kMaxRowsPerPage = 255;

std::uint16_t rowCount(const PageImage& p);
std::uint16_t slotRaw(const PageImage& p, std::uint16_t i);  // offset with flags
// Where the lowest row starts (rows fill the page from its end).
std::size_t lowestRowStart(const PageImage& p);
std::size_t dataFreeSpace(const PageImage& p);
// Clears the page into an empty data page of `owner` (a definition page, or a long value mark).
void initDataPage(PageImage& p, std::uint32_t owner);
bool rowFits(const PageImage& p, std::size_t length);
// Adds a row below the lowest one; the caller checked rowFits. Returns its slot number.
std::uint16_t addRow(PageImage& p, std::span<const std::uint8_t> row);

}  // namespace jet
