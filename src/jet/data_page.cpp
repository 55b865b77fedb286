#include "jet/data_page.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "jet/bytes.h"

namespace jet {

void throwTooManyRows(std::uint32_t pageNumber, std::uint16_t count) {
    throwDamaged("data page " + std::to_string(pageNumber) + " claims " + std::to_string(count) + " rows");
}

void throwNoSuchRow(std::uint32_t pageNumber, std::uint16_t row) {
    throwDamaged("row " + std::to_string(row) + " of page " + std::to_string(pageNumber) + " does not exist");
}

void throwRowOutsidePage(std::uint32_t pageNumber, std::uint16_t row) {
    throwDamaged("row " + std::to_string(row) + " of page " + std::to_string(pageNumber) +
                 " lies outside the page's row area");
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
