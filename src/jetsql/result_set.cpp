#include "jetsql/result_set.h"

#include <mutex>

#include "jetsql/values.h"

namespace jetsql {

namespace {

// Chunks of finished result sets wait here for the next query. A re-query of a big table then
// writes into memory the process already holds instead of fresh pages from the system, which
// costs more than filling them. Bounded, so one huge result does not pin memory for good.
class ChunkPool {
public:
    std::vector<jet::Value> take(std::size_t capacity) {
        {
            std::lock_guard lock(mutex_);
            for (std::size_t i = free_.size(); i-- > 0;) {
                if (free_[i].capacity() < capacity) continue;
                std::vector<jet::Value> v = std::move(free_[i]);
                free_[i] = std::move(free_.back());
                free_.pop_back();
                pooled_ -= v.capacity();
                return v;
            }
        }
        std::vector<jet::Value> v;
        v.reserve(capacity);
        return v;
    }

    void give(std::vector<jet::Value>&& v) noexcept {
        v.clear();
        std::lock_guard lock(mutex_);
        if (v.capacity() == 0 || pooled_ + v.capacity() > kMaxPooled) return;
        pooled_ += v.capacity();
        try {
            free_.push_back(std::move(v));
        } catch (...) {
            pooled_ -= v.capacity();
        }
    }

private:
    static constexpr std::size_t kMaxPooled = (std::size_t{1} << 30) / sizeof(jet::Value);
    std::mutex mutex_;
    std::vector<std::vector<jet::Value>> free_;
    std::size_t pooled_ = 0;  // in cells
};

ChunkPool& chunkPool() {
    static ChunkPool pool;
    return pool;
}

}  // namespace

RowStore::RowStore(RowStore&& other) noexcept
    : width_(other.width_), rows_(other.rows_), chunks_(std::move(other.chunks_)) {
    other.chunks_.clear();
    other.rows_ = 0;
}

RowStore& RowStore::operator=(const RowStore& other) {
    if (this != &other) *this = RowStore(other);
    return *this;
}

RowStore& RowStore::operator=(RowStore&& other) noexcept {
    if (this == &other) return *this;
    release();
    width_ = other.width_;
    rows_ = other.rows_;
    chunks_ = std::move(other.chunks_);
    other.chunks_.clear();
    other.rows_ = 0;
    return *this;
}

RowStore::~RowStore() { release(); }

void RowStore::release() noexcept {
    for (auto& chunk : chunks_) chunkPool().give(std::move(chunk));
    chunks_.clear();
    rows_ = 0;
}

std::vector<jet::Value>& RowStore::chunkWithRoom() {
    if (rows_ % kChunkRows == 0) chunks_.push_back(chunkPool().take(kChunkRows * width_));
    return chunks_.back();
}

std::span<jet::Value> RowStore::appendRow() {
    auto& chunk = chunkWithRoom();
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
