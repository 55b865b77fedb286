#include "jetsql/engine_scan.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "jet/database_impl.h"
#include "jet/format.h"
#include "jet/row_codec.h"
#include "jet/table_scan.h"
#include "jet/usage_map.h"

namespace jetsql {

namespace {

// The table's parts a scan needs, with its column numbers checked.
const jet::TableSlot::Loaded& tableFor(const jet::Database& db, std::string_view table,
                                      std::initializer_list<std::span<const int>> lists) {
    const jet::Database::Impl& impl = db.internals();
    const jet::TableSlot& slot = impl.require(table);
    const jet::TableSlot::Loaded& t = impl.loaded(slot);
    for (std::span<const int> list : lists) {
        for (int c : list) {
            if (c < 0 || static_cast<std::size_t>(c) >= t.layout.fields.size())
                throw jet::Error("The table '" + slot.name + "' has no column number " +
                                 std::to_string(c) + ".");
        }
    }
    return t;
}

// Runs `scan` with the engine's failures named by table and file, as jet::Database::scan does.
template <class Scan>
void namingFailures(const jet::Database& db, std::string_view table, Scan&& scan) {
    try {
        scan();
    } catch (const jet::Error& e) {
        jet::ErrorFacts facts = e.facts();
        if (facts.path.empty()) facts.path = db.path();
        if (facts.table.empty()) facts.table = db.internals().require(table).name;
        throw jet::Error("The table '" + db.internals().require(table).name + "' in '" + db.path() +
                             "' cannot be read: " + e.what(),
                         e.kind(), std::move(facts));
    }
}

// Every row of the table, or the rows `only` names, as (id, stored bytes).
template <class Visit>
void forEachRow(const jet::Database& db, const jet::TableSlot::Loaded& t, const std::vector<jet::RowId>* only,
                Visit&& visit) {
    const jet::Pager& pager = *db.internals().pager;
    if (!only) {
        jet::scanStoredRows(pager, t.definition, visit);
        return;
    }
    bool more = true;
    for (const jet::RowId& id : *only) {
        jet::readStoredRow(pager, t.definition, id, [&](std::span<const std::uint8_t> row) { more = visit(id, row); });
        if (!more) return;
    }
}

}  // namespace

void filteredScan(const jet::Database& db, std::string_view table,
                  std::span<const int> filterColumns, const RowFilter& keep,
                  std::span<const int> columns, const jet::Database::RowVisitor& visit,
                  const std::vector<jet::RowId>* only) {
    const jet::TableSlot::Loaded& t = tableFor(db, table, {filterColumns, columns});
    jet::RowReader reader(*db.internals().pager, t.layout);
    std::vector<jet::Value> filterCells(filterColumns.size());
    std::vector<jet::Value> cells(columns.size());
    namingFailures(db, table, [&] {
        forEachRow(db, t, only, [&](jet::RowId id, std::span<const std::uint8_t> row) {
                                reader.decode(row, filterColumns, filterCells);
                                if (!keep(filterCells)) return true;
                                reader.decode(row, columns, cells);
                                return visit(id, cells);
                            });
    });
}

std::vector<TablePage> listTablePages(const jet::Database& db, std::string_view table, bool asItIs) {
    const jet::TableSlot::Loaded& t = tableFor(db, table, {});
    const jet::Pager& pager = *db.internals().pager;
    std::vector<TablePage> pages;
    namingFailures(db, table, [&] {
        jet::UsageMap(pager, t.definition.usedPages).forEachPage([&](std::uint32_t pageNo) {
            if (!asItIs) {
                pages.push_back({pageNo, 0xFFFF});
                return true;
            }
            // A stale bit of the map may name a page that an append later makes the table's.
            const jet::PageRef page = pager.page(pageNo);
            if (jet::ownedDataPage(*page, t.definition.firstPage))
                pages.push_back({pageNo, jet::dataPageRowCount(*page, pageNo)});
            return true;
        });
    });
    return pages;
}

void filteredScanPart(const jet::Database& db, std::string_view table, std::span<const int> filterColumns,
                      const RowFilter& keep, std::span<const int> columns, const jet::Database::RowVisitor& visit,
                      std::span<const TablePage> pages, std::span<const jet::RowId> ids) {
    const jet::TableSlot::Loaded& t = tableFor(db, table, {filterColumns, columns});
    const jet::Pager& pager = *db.internals().pager;
    jet::RowReader reader(pager, t.layout);
    std::vector<jet::Value> filterCells(filterColumns.size());
    std::vector<jet::Value> cells(columns.size());
    auto each = [&](jet::RowId id, std::span<const std::uint8_t> row) {
        if (!filterColumns.empty()) {
            reader.decode(row, filterColumns, filterCells);
            if (!keep(filterCells)) return true;
        }
        reader.decode(row, columns, cells);
        return visit(id, cells);
    };
    namingFailures(db, table, [&] {
        if (!ids.empty()) {
            bool more = true;
            for (const jet::RowId& id : ids) {
                jet::readStoredRow(pager, t.definition, id, [&](std::span<const std::uint8_t> row) { more = each(id, row); });
                if (!more) return;
            }
            return;
        }
        for (const TablePage& p : pages)
            if (!jet::scanStoredPage(pager, t.definition, p.page, p.slots, each)) return;
    });
}

std::size_t storedRowCountHint(const jet::Database& db, std::string_view table) {
    const jet::TableSlot::Loaded& t = tableFor(db, table, {});
    // A row takes at least its slot, column count and null mask: five bytes of a page.
    const std::size_t most = std::size_t{db.internals().pager->pageCount()} * (jet::format::kPageSize / 5);
    return std::min<std::size_t>(t.definition.rowCount, most);
}

jet::Value StoredRow::value(std::size_t i) const {
    jet::Value v;
    reader_.decode(bytes_, columns_.subspan(i, 1), std::span<jet::Value>(&v, 1));
    return v;
}

void storedScan(const jet::Database& db, std::string_view table, std::span<const int> filterColumns,
                const RowFilter& keep, std::span<const int> columns, const StoredRowVisitor& visit,
                const std::vector<jet::RowId>* only) {
    const jet::TableSlot::Loaded& t = tableFor(db, table, {filterColumns, columns});
    jet::RowReader reader(*db.internals().pager, t.layout);
    std::vector<jet::Value> filterCells(filterColumns.size());
    namingFailures(db, table, [&] {
        forEachRow(db, t, only, [&](jet::RowId id, std::span<const std::uint8_t> row) {
                                if (!filterColumns.empty()) {
                                    reader.decode(row, filterColumns, filterCells);
                                    if (!keep(filterCells)) return true;
                                }
                                return visit(id, StoredRow(reader, columns, row));
                            });
    });
}

}  // namespace jetsql
