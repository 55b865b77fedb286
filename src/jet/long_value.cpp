#include "jet/long_value.h"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "jet/bytes.h"
#include "jet/data_page.h"
#include "jet/format.h"

namespace jet {

LongValueField LongValueField::parse(std::span<const std::uint8_t> field) {
    if (field.size() < format::kLongValueHeader) throwDamaged("a memo or OLE field is cut short");
    LongValueField f;
    const std::uint32_t head = load32(field.data());
    f.length = head & format::kLongValueLengthMask;
    f.kind = head & ~format::kLongValueLengthMask;
    f.pointer = load32(field.data() + 4);
    return f;
}

namespace {

// The bytes of one long value row, after checking the page is one.
std::span<const std::uint8_t> longValueRow(const PageRef& page, std::uint32_t pageNo, std::uint16_t row) {
    if ((*page)[0] != format::kDataPage)
        throwDamaged("a memo or OLE value points to page " + std::to_string(pageNo) + ", which is not a data page");
    const RowSlot slot = dataPageRow(*page, pageNo, row);
    return rowBytes(*page, slot);
}

}  // namespace

void readLongValue(const Pager& pager, std::span<const std::uint8_t> field, Bytes& out) {
    const LongValueField f = LongValueField::parse(field);
    out.clear();
    if (f.kind == format::kLongValueInline) {
        if (f.length > field.size() - format::kLongValueHeader)
            throwDamaged("an inline memo or OLE value is longer than its field");
        out.assign(field.begin() + format::kLongValueHeader, field.begin() + format::kLongValueHeader + f.length);
        return;
    }
    if (f.kind == format::kLongValueSinglePage) {
        const std::uint32_t pageNo = format::pointerPage(f.pointer);
        const PageRef page = pager.page(pageNo);
        const auto row = longValueRow(page, pageNo, format::pointerRow(f.pointer));
        if (f.length > row.size()) throwDamaged("a memo or OLE value is longer than its long value row");
        out.assign(row.begin(), row.begin() + f.length);
        return;
    }
    if (f.kind != 0) throwDamaged("a memo or OLE field has an unknown kind");
    // A chain: each row starts with the pointer to the next one.
    std::unordered_set<std::uint32_t> seen;
    std::uint32_t pointer = f.pointer;
    std::size_t remaining = f.length;
    while (remaining > 0) {
        if (pointer == 0) throwDamaged("a memo or OLE value chain ends before its length");
        if (!seen.insert(pointer).second) throwDamaged("a memo or OLE value chain loops");
        const std::uint32_t pageNo = format::pointerPage(pointer);
        const PageRef page = pager.page(pageNo);
        const auto row = longValueRow(page, pageNo, format::pointerRow(pointer));
        if (row.size() < 4) throwDamaged("a memo or OLE value chain row is cut short");
        const std::size_t take = std::min(remaining, row.size() - 4);
        out.insert(out.end(), row.begin() + 4, row.begin() + 4 + take);
        remaining -= take;
        pointer = load32(row.data());
    }
}

}  // namespace jet
