#pragma once
// The rows of a SELECT, fetched completely when the statement runs (a client-side static
// cursor): column definitions with names and Jet types, then the cells row by row.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "jet/value.h"

namespace jetsql {

// Rows of a fixed width in chunks, so that a million rows never need one huge reallocation.
class RowStore {
public:
    RowStore() = default;
    explicit RowStore(std::size_t width) : width_(width) {}
    RowStore(const RowStore&) = default;
    RowStore(RowStore&& other) noexcept;
    RowStore& operator=(const RowStore& other);
    RowStore& operator=(RowStore&& other) noexcept;
    ~RowStore();

    std::size_t width() const { return width_; }
    std::size_t size() const { return rows_; }
    // A new row of nulls to fill in.
    std::span<jet::Value> appendRow();
    // A new row whose cells are copies of get(0) .. get(width - 1).
    template <class Get>
    void appendRowFrom(Get&& get) {
        std::vector<jet::Value>& chunk = chunkWithRoom();
        for (std::size_t i = 0; i < width_; ++i) chunk.push_back(get(i));
        ++rows_;
    }
    std::span<const jet::Value> row(std::size_t r) const {
        return {chunks_[r / kChunkRows].data() + (r % kChunkRows) * width_, width_};
    }
    std::span<jet::Value> row(std::size_t r) {
        return {chunks_[r / kChunkRows].data() + (r % kChunkRows) * width_, width_};
    }

private:
    void release() noexcept;
    std::vector<jet::Value>& chunkWithRoom();

    static constexpr std::size_t kChunkRows = 4096;
    std::size_t width_ = 0;
    std::size_t rows_ = 0;
    std::vector<std::vector<jet::Value>> chunks_;
};

class ResultSet {
public:
    ResultSet() = default;
    // `order` lists stored rows in the order to show them; empty means as stored.
    ResultSet(std::vector<jet::Column> columns, RowStore cells, std::vector<std::uint32_t> order,
              std::vector<jet::RowId> rowIds);

    // Output columns: name as the statement yields it, type, length and autonumber of the source.
    const std::vector<jet::Column>& columns() const { return columns_; }
    std::size_t columnCount() const { return columns_.size(); }
    // Position of a column by name without regard to case; -1 when absent.
    int columnIndex(std::string_view name) const;

    std::size_t rowCount() const { return rows_; }
    std::span<const jet::Value> row(std::size_t r) const { return cells_.row(physical(r)); }
    const jet::Value& at(std::size_t r, std::size_t column) const { return row(r)[column]; }

    // Where each row lives in its table, for a SELECT over one table without DISTINCT;
    // empty otherwise.
    bool hasRowIds() const { return hasRowIds_; }
    jet::RowId rowId(std::size_t r) const { return rowIds_[physical(r)]; }

private:
    std::size_t physical(std::size_t r) const { return order_.empty() ? r : order_[r]; }

    std::vector<jet::Column> columns_;
    RowStore cells_;                      // in the order the rows were read
    std::vector<std::uint32_t> order_;    // the sorted order, empty when unsorted
    std::vector<jet::RowId> rowIds_;
    std::size_t rows_ = 0;
    bool hasRowIds_ = false;
};

}  // namespace jetsql
