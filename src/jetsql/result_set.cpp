#include "jetsql/result_set.h"

#include <bit>
#include <cstring>
#include <functional>
#include <string_view>

#include "jetsql/values.h"

namespace jetsql {

namespace {

// A text or binary slot: offset into the arena in the high 40 bits, length in the low 24.
constexpr unsigned kLengthBits = 24;
constexpr std::uint64_t kMaxInline = (std::uint64_t{1} << kLengthBits) - 1;
constexpr std::uint64_t kMaxOffset = (std::uint64_t{1} << (64 - kLengthBits)) - 1;
// A text kept in `other`, being too long for a slot.
constexpr std::uint8_t kOtherText = 0x80 | 6;

std::uint64_t spanSlot(std::size_t offset, std::size_t length) {
    return (static_cast<std::uint64_t>(offset) << kLengthBits) | length;
}

}  // namespace

void RowStore::Cells::push(const jet::Value& v) {
    auto kind = static_cast<std::uint8_t>(v.index());
    std::uint64_t slot = 0;
    switch (kind) {
    case 0: kinds.push_back(0); return;
    case 1: slot = std::get<bool>(v) ? 1 : 0; break;
    case 2: slot = static_cast<std::uint64_t>(std::get<std::int64_t>(v)); break;
    case 3: slot = std::bit_cast<std::uint64_t>(std::get<double>(v)); break;
    case 4: slot = static_cast<std::uint64_t>(std::get<jet::Currency>(v).scaled); break;
    case 5: slot = std::bit_cast<std::uint64_t>(std::get<jet::DateTime>(v).days); break;
    case 6:
    case 7: {
        const char* data = nullptr;
        std::size_t length = 0;
        if (kind == 6) {
            const auto& s = std::get<std::string>(v);
            data = s.data();
            length = s.size();
        } else {
            const auto& b = std::get<jet::Bytes>(v);
            data = reinterpret_cast<const char*>(b.data());
            length = b.size();
        }
        if (length <= kMaxInline && bytes.size() <= kMaxOffset) {
            slot = storeBytes(data, length);
        } else {
            slot = other.size();
            other.push_back(v);
            kind |= 0x80;
        }
        break;
    }
    default:
        slot = other.size();
        other.push_back(v);
        break;
    }
    kinds.push_back(kind);
    if (slots.capacity() == 0) slots.reserve(kChunkRows);
    slots.resize(kinds.size() - 1);  // the nulls before the first value get slots now
    slots.push_back(slot);
}

std::uint64_t RowStore::Cells::storeBytes(const char* data, std::size_t length) {
    constexpr std::size_t kShort = 64, kRecent = 64;
    if (length == 0) return 0;
    std::uint64_t* entry = nullptr;
    if (length <= kShort) {
        if (recent.empty()) recent.assign(kRecent, 0);
        const std::size_t h = std::hash<std::string_view>{}(std::string_view(data, length));
        entry = &recent[h % kRecent];
        if (*entry != 0) {
            const std::uint64_t slot = *entry - 1;
            if ((slot & kMaxInline) == length &&
                std::memcmp(bytes.data() + (slot >> kLengthBits), data, length) == 0)
                return slot;
        }
    }
    const std::uint64_t slot = spanSlot(bytes.size(), length);
    bytes.insert(bytes.end(), data, data + length);
    if (entry) *entry = slot + 1;
    return slot;
}

std::string_view RowStore::Cells::textAt(std::size_t i) const {
    const std::uint64_t slot = slots[i];
    return {bytes.data() + (slot >> kLengthBits), static_cast<std::size_t>(slot & kMaxInline)};
}

jet::Value RowStore::Cells::get(std::size_t i) const {
    switch (kinds[i]) {
    case 0: return {};
    case 1: return jet::Value{slots[i] != 0};
    case 2: return jet::Value{static_cast<std::int64_t>(slots[i])};
    case 3: return jet::Value{std::bit_cast<double>(slots[i])};
    case 4: return jet::Value{jet::Currency{static_cast<std::int64_t>(slots[i])}};
    case 5: return jet::Value{jet::DateTime{std::bit_cast<double>(slots[i])}};
    case 6: return jet::Value{std::string(textAt(i))};
    case 7: {
        const std::string_view b = textAt(i);
        return jet::Value{jet::Bytes(reinterpret_cast<const std::uint8_t*>(b.data()),
                                     reinterpret_cast<const std::uint8_t*>(b.data()) + b.size())};
    }
    default: return other[static_cast<std::size_t>(slots[i])];
    }
}

void RowStore::Chunk::seal() {
    for (auto& c : columns) {
        c.bytes.shrink_to_fit();
        c.other.shrink_to_fit();
        c.recent = {};
    }
}

RowStore::Chunk& RowStore::chunkWithRoom() {
    if (rows_ % kChunkRows == 0) {
        Chunk& chunk = chunks_.emplace_back();
        chunk.columns.resize(width_);
        for (auto& c : chunk.columns) c.kinds.reserve(kChunkRows);
    }
    return chunks_.back();
}

std::vector<jet::Value> RowStore::row(std::size_t r) const {
    std::vector<jet::Value> out;
    out.reserve(width_);
    for (std::size_t c = 0; c < width_; ++c) out.push_back(value(r, c));
    return out;
}

std::optional<double> RowStore::number(std::size_t r, std::size_t c) const {
    const Cells& cs = cells(r, c);
    const std::size_t i = r % kChunkRows;
    switch (cs.kinds[i]) {
    case 1: return cs.slots[i] != 0 ? -1.0 : 0.0;
    case 2: return static_cast<double>(static_cast<std::int64_t>(cs.slots[i]));
    case 3: return std::bit_cast<double>(cs.slots[i]);
    case 4: return static_cast<double>(static_cast<std::int64_t>(cs.slots[i])) / 10000.0;
    case 5: return dateOrdinal(jet::DateTime{std::bit_cast<double>(cs.slots[i])});
    case 9: return numericValue(cs.get(i));
    default: return std::nullopt;
    }
}

std::string_view RowStore::text(std::size_t r, std::size_t c) const {
    const Cells& cs = cells(r, c);
    const std::size_t i = r % kChunkRows;
    switch (cs.kinds[i]) {
    case 6: return cs.textAt(i);
    case kOtherText: return std::get<std::string>(cs.other[static_cast<std::size_t>(cs.slots[i])]);
    default: return {};
    }
}

void RowStore::narrow(std::size_t width) {
    if (width >= width_) return;
    for (auto& chunk : chunks_) chunk.columns.resize(width);
    width_ = width;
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
