#include "jetsql/engine_scan.h"

#include <string>
#include <vector>

#include "jet/database_impl.h"
#include "jet/row_codec.h"
#include "jet/table_scan.h"

namespace jetsql {

void filteredScan(const jet::Database& db, std::string_view table,
                  std::span<const int> filterColumns, const RowFilter& keep,
                  std::span<const int> columns, const jet::Database::RowVisitor& visit) {
    const jet::Database::Impl& impl = db.internals();
    const jet::TableSlot& slot = impl.require(table);
    const jet::TableSlot::Loaded& t = impl.loaded(slot);
    for (std::span<const int> list : {filterColumns, columns}) {
        for (int c : list) {
            if (c < 0 || static_cast<std::size_t>(c) >= t.layout.fields.size())
                throw jet::Error("The table '" + slot.name + "' has no column number " +
                                 std::to_string(c) + ".");
        }
    }
    jet::RowReader reader(*impl.pager, t.layout);
    std::vector<jet::Value> filterCells(filterColumns.size());
    std::vector<jet::Value> cells(columns.size());
    try {
        jet::scanStoredRows(*impl.pager, t.definition,
                            [&](jet::RowId id, std::span<const std::uint8_t> row) {
                                reader.decode(row, filterColumns, filterCells);
                                if (!keep(filterCells)) return true;
                                reader.decode(row, columns, cells);
                                return visit(id, cells);
                            });
    } catch (const jet::Error& e) {
        throw jet::Error("The table '" + slot.name + "' in '" + db.path() +
                         "' cannot be read: " + e.what());
    }
}

}  // namespace jetsql
