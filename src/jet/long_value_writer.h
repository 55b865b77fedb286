#pragma once
// Memo and OLE values as the writer stores them (jet/long_value.h reads them): in the row when
// short, else in long value rows on pages of their own, one row or a chain of them.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "jet/page_allocator.h"
#include "jet/page_session.h"
#include "jet/row_codec.h"
#include "jet/table_definition.h"

namespace jet {

class LongValueWriter {
public:
    LongValueWriter(PageSession& session, PageAllocator& pages) : session_(session), pages_(pages) {}

    // The 12-byte field of a value (followed by the data when it stays in the row, which it
    // does when at most 64 bytes and within `rowBudget`); the long value pages are marked in
    // the column's usage map.
    std::vector<std::uint8_t> writeLongValue(const std::vector<std::uint8_t>& data, TableDefinition& def,
                                             const ColumnDefinition& col, std::size_t rowBudget);

    // The long value rows (memo and OLE data kept outside the row) a stored row points to,
    // with the usage map of each row's column; nothing for values kept in the row.
    struct LongValueRow {
        std::uint32_t page = 0;
        std::uint16_t row = 0;
        std::uint32_t map = 0;
    };
    void longValueRowsOf(const TableDefinition& def, const RowLayout& layout, std::span<const std::uint8_t> r,
                         std::vector<LongValueRow>& out);
    // Marks long value rows deleted and gives back each page left without a live row.
    void freeLongValueRows(std::vector<LongValueRow>& rows);

private:
    PageSession& session_;
    PageAllocator& pages_;
};

}  // namespace jet
