#pragma once
// Walks a table's live rows in storage order: the pages of its usage map in ascending order,
// the rows of each page in slot order. Overflow pointers are followed to where the row lives;
// the row keeps the identity of its original slot (which the indexes point to).

#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>

#include "jet/data_page.h"
#include "jet/pager.h"
#include "jet/table_definition.h"
#include "jet/usage_map.h"
#include "jet/value.h"

namespace jet {

// Whether `page` is a data page of the table whose definition is on page `owner`.
bool ownedDataPage(const PageBuffer& page, std::uint32_t owner);

// The bytes of the row in `slot` of data page `pageNo`: in `page` itself or, after following
// overflow pointers, in `hopped`.
std::span<const std::uint8_t> resolveRow(const Pager& pager, const TableDefinition& def, const PageBuffer* page,
                                         std::uint32_t pageNo, RowSlot slot, PageRef& hopped);

// The live rows of one page of the table among its first `slots` slots, as scanStoredRows
// visits them; false when `visit` stopped. A page that is not the table's holds none.
template <class Visit>
bool scanStoredPage(const Pager& pager, const TableDefinition& def, std::uint32_t pageNo, std::uint16_t slots,
                    Visit&& visit) {
    const PageRef page = pager.page(pageNo);
    // Maps may hold stale bits: only the table's own data pages count.
    if (!ownedDataPage(*page, def.firstPage)) return true;
    const std::uint16_t count = std::min(slots, dataPageRowCount(*page, pageNo));
    bool more = true;
    for (std::uint16_t row = 0; row < count && more; ++row) {
        const RowSlot slot = dataPageRow(*page, pageNo, row);
        if (slot.deleted()) continue;
        PageRef hopped;
        more = visit(RowId{pageNo, row}, resolveRow(pager, def, page.get(), pageNo, slot, hopped));
    }
    return more;
}

// `visit(RowId, std::span<const std::uint8_t>)` returns false to stop. A template, so that a
// scan's per-row work is inlined into its loop.
template <class Visit>
void scanStoredRows(const Pager& pager, const TableDefinition& def, Visit&& visit) {
    const UsageMap map(pager, def.usedPages);
    map.forEachPage([&](std::uint32_t pageNo) { return scanStoredPage(pager, def, pageNo, 0xFFFF, visit); });
}

// The stored bytes of one row by its id, following an overflow pointer; false when the slot is
// deleted or does not belong to the table.
bool readStoredRow(const Pager& pager, const TableDefinition& def, RowId id,
                   const std::function<void(std::span<const std::uint8_t>)>& use);

}  // namespace jet
