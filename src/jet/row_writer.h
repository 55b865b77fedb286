#pragma once
// Table rows as the writer stores them (jet/row_codec.h reads them) and the data pages they go
// on: encoding a row from its values, placing rows on the table's pages, reading one back.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "jet/long_value_writer.h"
#include "jet/page_allocator.h"
#include "jet/page_session.h"
#include "jet/table_definition.h"
#include "jet/value.h"

namespace jet {

// A fixed-length text or binary value is stored, and indexed, at the field's full length:
// texts padded with spaces as Access pads them, data with zero bytes. Values that are too long
// are left for encodeRow to refuse by name.
void padFixedLength(const ColumnDefinition& c, Value& v);

class RowWriter {
public:
    RowWriter(PageSession& session, PageAllocator& pages, LongValueWriter& longValues)
        : session_(session), pages_(pages), longValues_(longValues) {}

    // Appends to `out` the stored bytes of a row whose values `byNumber` holds by column number
    // (null: no value); memo and OLE data that does not stay in the row is written out first.
    void encodeRow(TableDefinition& def, std::span<const Value* const> byNumber, const std::string& tableName,
                   std::vector<std::uint8_t>& out);
    // Appends rows to the table's pages; returns where each went. Row i is the bytes of `rows`
    // from the end of row i - 1 (or the start) to `ends[i]`.
    std::vector<RowId> placeRows(TableDefinition& def, std::span<const std::uint8_t> rows,
                                 std::span<const std::size_t> ends);
    // The bytes of a stored row, following a moved row to where it lives; empty when the
    // slot does not hold together.
    std::vector<std::uint8_t> storedRow(std::uint32_t page, std::uint16_t row);

private:
    PageSession& session_;
    PageAllocator& pages_;
    LongValueWriter& longValues_;
    // encodeRow's working buffers, kept from row to row.
    struct VarSpan {
        std::size_t start = 0;
        std::size_t size = 0;
    };
    std::vector<std::uint8_t> nullMask_;
    std::vector<std::uint8_t> varBytes_;
    std::vector<VarSpan> varSpans_;
};

}  // namespace jet
