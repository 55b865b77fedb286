#include "jet/long_value_writer.h"

#include <algorithm>

#include "jet/bytes.h"
#include "jet/data_page.h"
#include "jet/format.h"

namespace jet {
namespace {

using format::kPageSize;
constexpr std::size_t kDataHeader = format::kDataRowTable;
// A long value at most this long stays in the row when the row still fits.
constexpr std::size_t kInlineLongValue = 64;
// Data of one long value row on a page of its own.
constexpr std::size_t kLongValueChunk = kPageSize - kDataHeader - 2 - 4;

}  // namespace

std::vector<std::uint8_t> LongValueWriter::writeLongValue(const std::vector<std::uint8_t>& data, TableDefinition& def,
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
        std::uint32_t page = pages_.allocatePage();
        PageImage& p = session_.modify(page);
        initDataPage(p, format::kLongValueOwner);
        const std::uint16_t r = addRow(p, row);
        if (lvMap) pages_.setInMap(lvMap, page, true);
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

void LongValueWriter::longValueRowsOf(const TableDefinition& def, const RowLayout& layout, std::span<const std::uint8_t> r,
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
            if (page >= session_.pageCount()) break;
            const PageImage& p = session_.read(page);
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

void LongValueWriter::freeLongValueRows(std::vector<LongValueRow>& rows) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> touched;  // page, map
    for (const auto& lv : rows) {
        PageImage& p = session_.modify(lv.page);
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
        const PageImage& p = session_.read(page);
        bool live = false;
        for (std::uint16_t i = 0; i < rowCount(p) && !live; ++i) live = !(slotRaw(p, i) & format::kRowDeleted);
        if (live) continue;
        if (map) pages_.setInMap(map, page, false);
        pages_.freePage(page);
    }
}

}  // namespace jet
