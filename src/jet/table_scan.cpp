#include "jet/table_scan.h"

#include <string>

#include "jet/bytes.h"
#include "jet/data_page.h"
#include "jet/format.h"
#include "jet/usage_map.h"

namespace jet {

bool ownedDataPage(const PageBuffer& page, std::uint32_t owner) {
    return page[0] == format::kDataPage && load32(page.data() + format::kDataOwner) == owner;
}

// The hops are bounded because Jet moves a row once, and a damaged file must not send us
// round in circles.
std::span<const std::uint8_t> resolveRow(const Pager& pager, const TableDefinition& def,
                                         const PageBuffer* page, std::uint32_t pageNo, RowSlot slot,
                                         PageRef& hopped) {
    for (int hop = 0; hop < 8; ++hop) {
        if (!slot.overflow()) return rowBytes(*page, slot);
        const auto pointerBytes = rowBytes(*page, slot);
        if (pointerBytes.size() < 4) throwDamaged("an overflow row pointer on page " + std::to_string(pageNo) + " is cut short");
        const std::uint32_t pointer = load32(pointerBytes.data());
        pageNo = format::pointerPage(pointer);
        hopped = pager.page(pageNo);
        page = hopped.get();
        if (!ownedDataPage(*page, def.firstPage))
            throwDamaged("an overflow row points to page " + std::to_string(pageNo) + ", which is not the table's");
        slot = dataPageRow(*page, pageNo, format::pointerRow(pointer));
        // The target slot carries the deleted bit (so scans skip it there); it is read here.
        slot.raw = std::uint16_t(slot.raw & ~(format::kRowDeleted | format::kRowOverflow));
        if (slot.start > slot.end) throwDamaged("an overflow row on page " + std::to_string(pageNo) + " is misplaced");
    }
    throwDamaged("overflow row pointers form a chain that does not end");
}

bool readStoredRow(const Pager& pager, const TableDefinition& def, RowId id,
                   const std::function<void(std::span<const std::uint8_t>)>& use) {
    const PageRef page = pager.page(id.page);
    if (!ownedDataPage(*page, def.firstPage)) return false;
    if (id.row >= dataPageRowCount(*page, id.page)) return false;
    const RowSlot slot = dataPageRow(*page, id.page, id.row);
    if (slot.deleted()) return false;
    PageRef hopped;
    use(resolveRow(pager, def, page.get(), id.page, slot, hopped));
    return true;
}

}  // namespace jet
