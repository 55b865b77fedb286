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
