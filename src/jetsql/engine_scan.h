#pragma once
// A scan that decodes a row's remaining cells only when its filter cells pass: a WHERE over a
// million rows then costs one or two decoded columns per rejected row instead of all of them.
// It reaches into the engine's inner parts; its place is jet::Database, where it can move
// unchanged once the engine offers it.

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "jet/database.h"
#include "jet/row_codec.h"

namespace jetsql {

using RowFilter = std::function<bool(std::span<const jet::Value>)>;

// `keep` sees the cells of `filterColumns`; for rows it keeps, `visit` gets those of `columns`
// (neither list may be empty). Throws jet::Error like jet::Database::scan. With `only`, the
// rows read are those (in storage order, as an index lookup gives them), not every row.
void filteredScan(const jet::Database& db, std::string_view table,
                  std::span<const int> filterColumns, const RowFilter& keep,
                  std::span<const int> columns, const jet::Database::RowVisitor& visit,
                  const std::vector<jet::RowId>* only = nullptr);

// One data page of a table as a scan in parts reads it: its rows among its first `slots` slots.
struct TablePage {
    std::uint32_t page = 0;
    std::uint16_t slots = 0xFFFF;
};

// The table's data pages in storage order, for a scan in parts between which the caller writes.
// With `asItIs`, only the pages that are the table's now, each with the slots it holds now: read
// later, they give the rows of this moment, whatever rows were appended to the table meanwhile
// (an append adds slots to the table's last page and adds pages, nothing else).
std::vector<TablePage> listTablePages(const jet::Database& db, std::string_view table, bool asItIs);

// As filteredScan, over the rows of `pages`, or over the rows `ids` names when it is not empty.
// Without `filterColumns` every row is kept and `keep` is not called. Reads the table afresh on
// every call, so the caller may write to the file between calls.
void filteredScanPart(const jet::Database& db, std::string_view table, std::span<const int> filterColumns,
                      const RowFilter& keep, std::span<const int> columns, const jet::Database::RowVisitor& visit,
                      std::span<const TablePage> pages, std::span<const jet::RowId> ids);

// One stored row that a scan keeps: its cells located on demand, not decoded, for a caller
// that keeps them in a form of its own (the result set) and would only take a jet::Value apart
// again.
class StoredRow {
public:
    StoredRow(jet::RowReader& reader, std::span<const int> columns, std::span<const std::uint8_t> bytes)
        : reader_(reader), columns_(columns), bytes_(bytes), frame_(reader.frame(bytes)) {}

    // Where cell i of the scan's `columns` lies.
    jet::StoredCell cell(std::size_t i) const { return reader_.cell(frame_, columns_[i]); }
    // Cell i decoded: for the kinds the caller does not take apart itself (long values).
    jet::Value value(std::size_t i) const;

private:
    jet::RowReader& reader_;
    std::span<const int> columns_;
    std::span<const std::uint8_t> bytes_;
    jet::RowReader::Frame frame_;
};

// How many rows the file says the table holds, bounded by what the file could hold: a hint
// for reserving room, not a promise.
std::size_t storedRowCountHint(const jet::Database& db, std::string_view table);

using StoredRowVisitor = std::function<bool(jet::RowId, const StoredRow&)>;

// As filteredScan, with the kept rows handed over as stored cells. Without `filterColumns`
// every row is kept and `keep` is not called.
void storedScan(const jet::Database& db, std::string_view table, std::span<const int> filterColumns,
                const RowFilter& keep, std::span<const int> columns, const StoredRowVisitor& visit,
                const std::vector<jet::RowId>* only = nullptr);

}  // namespace jetsql
