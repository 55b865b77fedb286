#include "jetsql/result_set.h"

#include "jetsql/values.h"

namespace jetsql {

std::span<jet::Value> RowStore::appendRow() {
    if (rows_ % kChunkRows == 0) {
        chunks_.emplace_back();
        chunks_.back().reserve(kChunkRows * width_);
    }
    auto& chunk = chunks_.back();
    chunk.resize(chunk.size() + width_);
    ++rows_;
    return {chunk.data() + chunk.size() - width_, width_};
}

ResultSet::ResultSet(std::vector<jet::Column> columns, RowStore cells,
                     std::vector<std::uint32_t> order, std::vector<jet::RowId> rowIds)
    : columns_(std::move(columns)),
      cells_(std::move(cells)),
      order_(std::move(order)),
      rowIds_(std::move(rowIds)) {
    const std::size_t stored = cells_.size();
    rows_ = order_.empty() ? stored : order_.size();
    hasRowIds_ = rowIds_.size() == stored && !columns_.empty();
}

int ResultSet::columnIndex(std::string_view name) const {
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (compareTextNoCase(columns_[i].name, name) == 0) return static_cast<int>(i);
    }
    return -1;
}


}  // namespace jetsql
