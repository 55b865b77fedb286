/*
 * Packs rows into column chunks and reads single cells back. A cell arrives through push as a
 * jet::Value or through pushStored from its stored bytes; non-null cells of both end in pushSlot,
 * which records a kind and a slot, while a null records its kind alone. Readers go the other way:
 * the kind decides how the slot is read, so a slot means nothing without it. Text and binary slots
 * point into the arena of their own column and chunk, so the tables of recent texts must not
 * outlive a chunk. chunkWithRoom has to run before a row's cells are pushed and rows_ goes up.
 */
#include "jetsql/result_set.h"

#include <bit>
#include <cstring>
#include <functional>
#include <string_view>

#include "jet/bytes.h"
#include "jet/text_codec.h"
#include "jetsql/engine_scan.h"
#include "jetsql/values.h"

namespace jetsql {

namespace {

// A text or binary slot: offset into the arena in the high 40 bits, length in the low 24.
constexpr unsigned kLengthBits = 24;
constexpr std::uint64_t kMaxInline = (std::uint64_t{1} << kLengthBits) - 1;
constexpr std::uint64_t kMaxOffset = (std::uint64_t{1} << (64 - kLengthBits)) - 1;
// A text kept in `other`, being too long for a slot.
constexpr std::uint8_t kOtherText = 0x80 | 6;

// Nothing is masked here: a length above kMaxInline would run into the offset bits, so the limits
// must hold before the call. Offset 2 and length 5 give 2 * 16777216 + 5 = 33554437.
std::uint64_t spanSlot(std::size_t offset, std::size_t length) {
    return (static_cast<std::uint64_t>(offset) << kLengthBits) | length;
}

}  // namespace

namespace {

// A slot in four bytes, while every slot of the column fits: whole numbers of 32 bits, texts
// and binaries of fewer than 256 bytes at offsets below 16 MB, indexes into `other`. Dates,
// doubles and currency never fit.
inline bool narrowSlot(std::uint8_t kind, std::uint64_t slot, std::uint32_t& out) {
    switch (kind) {
    case 2:
        // The test is on the signed value, so -1 fits although its 64-bit pattern is all ones,
        // while 3000000000 does not and widens the column.
        if (static_cast<std::int64_t>(slot) != static_cast<std::int32_t>(slot)) return false;
        out = static_cast<std::uint32_t>(slot);
        return true;
    case 3:
    case 4:
    case 5: return false;
    case 6:
    case 7: {
        // The packing changes from 40 + 24 bits to 24 + 8: offset 300 with length 5 becomes 300 *
        // 256 + 5 = 76805. wideSlot must undo exactly this layout.
        const std::uint64_t offset = slot >> kLengthBits, length = slot & kMaxInline;
        if (length > 0xFF || offset > 0xFFFFFF) return false;
        out = static_cast<std::uint32_t>((offset << 8) | length);
        return true;
    }
    default:
        if (slot > 0xFFFFFFFFu) return false;
        out = static_cast<std::uint32_t>(slot);
        return true;
    }
}

// The inverse of narrowSlot, correct only with the kind the slot was narrowed under: a whole
// number gets its sign back, a span is repacked, and the rest is zero-extended. The zero slots
// that pad nulls stay zero.
inline std::uint64_t wideSlot(std::uint8_t kind, std::uint32_t slot) {
    switch (kind) {
    case 2: return static_cast<std::uint64_t>(std::int64_t{static_cast<std::int32_t>(slot)});
    case 6:
    case 7: return spanSlot(slot >> 8, slot & 0xFF);
    default: return slot;
    }
}

}  // namespace

// Valid only for a non-null cell. Nulls at the end of a column have no slot yet, so an index taken
// from one can lie past the end of the vector.
std::uint64_t RowStore::Cells::slot(std::size_t i) const {
    return wide ? slots[i] : wideSlot(kindAt(i), smallSlots[i]);
}

void RowStore::Cells::widen() {
    slots.reserve(kChunkRows);
    // Each old slot is expanded under its own cell's kind. The cell now being pushed already has
    // its kind recorded but no slot, so the loop runs over the slots, not over `count`.
    for (std::size_t i = 0; i < smallSlots.size(); ++i) slots.push_back(wideSlot(kindAt(i), smallSlots[i]));
    smallSlots = {};
    wide = true;
}

void RowStore::Cells::addMixedKind(std::uint8_t kind) {
    if (!mixed) {
        kinds.reserve(kChunkRows);
        // The kinds so far are written out before the new one is added and `count` rises: three
        // nulls followed by a whole number give 0, 0, 0, 2.
        kinds.assign(count, sameKind);
        mixed = true;
    }
    kinds.push_back(kind);
    ++count;
}

// The common case inline: a slot that fits four bytes after others that did.
[[gnu::always_inline]] inline void RowStore::Cells::pushSlot(std::uint8_t kind, std::uint64_t slot) {
    addKind(kind);
    std::uint32_t small = 0;
    // addKind has already counted this cell, so size + 1 == count means that no nulls since the
    // last slot are waiting for padding. With such a gap, placeSlot fills it first.
    if (!wide && smallSlots.size() + 1 == count && narrowSlot(kind, slot, small)) {
        smallSlots.push_back(small);
        return;
    }
    placeSlot(kind, slot);
}

// After addKind: the first slots of a column (nulls before it get slots now), a slot
// too wide for four bytes, or a column already wide.
void RowStore::Cells::placeSlot(std::uint8_t kind, std::uint64_t slot) {
    if (!wide) {
        std::uint32_t small = 0;
        if (narrowSlot(kind, slot, small)) {
            if (smallSlots.capacity() == 0) smallSlots.reserve(kChunkRows);
            // Nulls skipped their slots, so zeros bring the vector level with the row index. After
            // three nulls, a first value has count 4: three zeros are filled in and the value
            // lands at index 3.
            smallSlots.resize(count - 1);
            smallSlots.push_back(small);
            return;
        }
        // One value that does not fit converts the whole column of this chunk, and it stays wide
        // until the chunk ends. The next chunk starts narrow again.
        widen();
    }
    if (slots.size() + 1 != count) {
        if (slots.capacity() == 0) slots.reserve(kChunkRows);
        slots.resize(count - 1);
    }
    slots.push_back(slot);
}

// The variant index of the value becomes the kind. Whatever has no slot form of its own is copied
// into `other`, with its index there as the slot.
void RowStore::Cells::push(const jet::Value& v) {
    auto kind = static_cast<std::uint8_t>(v.index());
    std::uint64_t slot = 0;
    switch (kind) {
    case 0: addKind(0); return;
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
            // The high bit tells get and text that the slot is an index into `other`, not a span.
            // RowStore::kind masks it off, so callers still see 6 or 7.
            kind |= 0x80;
        }
        break;
    }
    default:
        slot = other.size();
        other.push_back(v);
        break;
    }
    pushSlot(kind, slot);
}

namespace {

// Short stored texts are hashed and compared eight bytes at a time, inline: a call to the
// library's memcmp for each of millions of cells costs more than the comparison.
inline std::uint64_t word(const std::uint8_t* p) {
    std::uint64_t w;
    // memcpy reads from any address, while a cast pointer would need alignment. The byte order is
    // the machine's own, which is enough for values compared only within the process.
    std::memcpy(&w, p, 8);
    return w;
}

inline std::uint64_t word4(const std::uint8_t* p) {
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

// The bytes from `i` to the end (i < n, fewer than eight) as one number; the eight bytes
// before the end when there are that many, overlapping words already read.
inline std::uint64_t tailWord(const std::uint8_t* p, std::size_t i, std::size_t n) {
    // With n = 11 the loops before have read bytes 0 to 7, and this word covers 3 to 10. Reading
    // back from the end never passes the buffer.
    if (n >= 8) return word(p + n - 8);
    // Lengths 4 to 7 use two words that may overlap: for n = 6 they are bytes 0 to 3 and 2 to 5,
    // so no byte is missed.
    if (n >= 4) return (word4(p) << 32) | word4(p + n - 4);
    std::uint64_t w = 0;
    for (; i < n; ++i) w = (w << 8) | p[i];
    return w;
}

inline std::uint64_t storedHash(std::span<const std::uint8_t> b) {
    const std::size_t n = b.size();
    // The length goes into the seed. The hash only picks an entry, and sameBytes decides on a
    // match, so a collision costs a decode and never gives a wrong text.
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        h = (h ^ word(b.data() + i)) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
    }
    if (i < n) h = (h ^ tailWord(b.data(), i, n)) * 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 29);
}

// Both buffers must hold n bytes, so the lengths are compared before the call. For n = 0 the
// result is true without a read.
inline bool sameBytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        if (word(a + i) != word(b + i)) return false;
    }
    return i == n || tailWord(a, i, n) == tailWord(b, i, n);
}

}  // namespace

bool RowStore::Cells::storedTextSlot(std::span<const std::uint8_t> stored, SeenTexts& seen, std::string& decoded,
                                     std::uint64_t& slot) {
    constexpr std::size_t kSeen = 256;
    const std::uint8_t* p = stored.data();
    SeenTexts::Entry* entry = nullptr;
    if (stored.size() <= SeenTexts::kShort) {
        // pushStored has tried the column's last text.
        const auto same = [&](const SeenTexts::Entry& e) {
            return e.used && e.length == stored.size() && sameBytes(seen.stored.data() + e.offset, p, stored.size());
        };
        if (seen.entries.empty()) seen.entries.resize(kSeen);
        const std::size_t at = storedHash(stored) % kSeen;
        entry = &seen.entries[at];
        // Set on a hit and on a miss alike, so pushStored looks at this entry first for the next
        // row. It compares the bytes again, so an entry that holds another text does no harm.
        seen.last = at;
        if (same(*entry)) {
            slot = entry->slot;
            return true;
        }
    }
    jet::decodeText(stored, decoded);
    // Refusing before anything is appended leaves the arena as it was, and push can then put the
    // text into `other`.
    if (decoded.size() > kMaxInline || bytes.size() > kMaxOffset) return false;
    slot = appendBytes(decoded.data(), decoded.size());
    if (entry) {
        *entry = {slot, static_cast<std::uint32_t>(seen.stored.size()), static_cast<std::uint32_t>(stored.size()), true};
        // An entry that is replaced leaves its old bytes behind until clear. At most 4096 texts of
        // 64 bytes are added per chunk, 262144 bytes, so the 32-bit offsets suffice.
        seen.stored.insert(seen.stored.end(), stored.begin(), stored.end());
    }
    return true;
}

// Inline in appendStoredRow's loop over millions of cells; texts and binaries go out of line.
[[gnu::always_inline]] inline bool RowStore::Cells::pushStored(const jet::StoredCell& c, SeenTexts& seen, std::string& decoded) {
    using Kind = jet::StoredCell::Kind;
    // Each false return comes before a kind is recorded. appendStoredRow then calls push for the
    // same cell, and a kind added here as well would count it twice and shift the rows below.
    const std::uint8_t* p = c.bytes.data();
    std::uint64_t slot = 0;
    switch (c.kind) {
    case Kind::Null: addKind(0); return true;
    case Kind::Boolean: pushSlot(1, c.flag ? 1 : 0); return true;
    case Kind::Fixed:
        switch (c.type) {
        case jet::ColumnType::Byte: pushSlot(2, p[0]); return true;
        // The cast to int16_t comes before the widening so that the sign carries over: stored
        // 0xFFFF becomes -1, not 65535. Long does the same with 32 bits, while Byte is unsigned.
        case jet::ColumnType::Integer: pushSlot(2, static_cast<std::uint64_t>(std::int64_t(std::int16_t(jet::load16(p))))); return true;
        case jet::ColumnType::Long: pushSlot(2, static_cast<std::uint64_t>(std::int64_t(std::int32_t(jet::load32(p))))); return true;
        case jet::ColumnType::Currency: pushSlot(4, jet::load64(p)); return true;
        // Widened to double because kind 3 is always read back as the bits of a double.
        case jet::ColumnType::Single: pushSlot(3, std::bit_cast<std::uint64_t>(double(jet::loadFloat(p)))); return true;
        case jet::ColumnType::Double: pushSlot(3, jet::load64(p)); return true;
        case jet::ColumnType::DateTime: pushSlot(5, jet::load64(p)); return true;
        default: return false;  // GUIDs and decimals
        }
    case Kind::Text:
        // The column's last text first: runs of one value are common (an instrument's rows,
        // units, modes).
        if (c.bytes.size() <= SeenTexts::kShort && seen.last < seen.entries.size()) {
            // `last` is SIZE_MAX after clear, so the bounds test also covers the first text of a
            // chunk.
            const SeenTexts::Entry& e = seen.entries[seen.last];
            if (e.used && e.length == c.bytes.size() && sameBytes(seen.stored.data() + e.offset, p, c.bytes.size())) {
                pushSlot(6, e.slot);
                return true;
            }
        }
        if (!storedTextSlot(c.bytes, seen, decoded, slot)) return false;
        pushSlot(6, slot);
        return true;
    case Kind::Bytes:
        if (c.bytes.size() > kMaxInline || bytes.size() > kMaxOffset) return false;
        pushSlot(7, storeBytes(reinterpret_cast<const char*>(p), c.bytes.size()));
        return true;
    case Kind::LongValue: return false;
    default: return false;
    }
}

void RowStore::appendStoredRow(const StoredRow& row, std::span<const int> cellOf) {
    Chunk& chunk = chunkWithRoom();
    if (seen_.size() != width_) seen_.resize(width_);
    for (std::size_t i = 0; i < width_; ++i) {
        // `cellOf` needs an entry for each of the width_ columns, none of them negative, since the
        // cast would turn -1 into a huge index.
        const auto k = static_cast<std::size_t>(cellOf[i]);
        if (!chunk.columns[i].pushStored(row.cell(k), seen_[i], decoded_)) chunk.columns[i].push(row.value(k));
    }
    ++rows_;
    if (rows_ % kChunkRows == 0) chunk.seal();
}

std::uint64_t RowStore::Cells::storeBytes(const char* data, std::size_t length) {
    constexpr std::size_t kShort = 64, kRecent = 64;
    if (length == 0) return 0;
    std::uint64_t* entry = nullptr;
    if (length <= kShort) {
        // Entries hold slot + 1, so zero can mean free. The table is made only when a short value
        // arrives, and seal drops it again.
        if (recent.empty()) recent.assign(kRecent, 0);
        const std::size_t h = std::hash<std::string_view>{}(std::string_view(data, length));
        entry = &recent[h % kRecent];
        if (*entry != 0) {
            const std::uint64_t slot = *entry - 1;
            // Different values can share an entry, so the length and then the bytes are checked.
            // On a mismatch the new value takes the entry over, and the older one is merely stored
            // again if it returns.
            if ((slot & kMaxInline) == length &&
                std::memcmp(bytes.data() + (slot >> kLengthBits), data, length) == 0)
                return slot;
        }
    }
    const std::uint64_t slot = appendBytes(data, length);
    if (entry) *entry = slot + 1;
    return slot;
}

std::uint64_t RowStore::Cells::appendBytes(const char* data, std::size_t length) {
    // Slot 0 reads back as a view of length 0, so empty values take no arena room.
    if (length == 0) return 0;
    const std::uint64_t slot = spanSlot(bytes.size(), length);
    bytes.insert(bytes.end(), data, data + length);
    return slot;
}

// Only for kinds 6 and 7. The view points into the arena and is lost when a later append makes the
// arena grow.
std::string_view RowStore::Cells::textAt(std::size_t i) const {
    const std::uint64_t slot = this->slot(i);
    return {bytes.data() + (slot >> kLengthBits), static_cast<std::size_t>(slot & kMaxInline)};
}

jet::Value RowStore::Cells::get(std::size_t i) const {
    switch (kindAt(i)) {
    case 0: return {};
    case 1: return jet::Value{slot(i) != 0};
    case 2: return jet::Value{static_cast<std::int64_t>(slot(i))};
    case 3: return jet::Value{std::bit_cast<double>(slot(i))};
    case 4: return jet::Value{jet::Currency{static_cast<std::int64_t>(slot(i))}};
    case 5: return jet::Value{jet::DateTime{std::bit_cast<double>(slot(i))}};
    case 6: return jet::Value{std::string(textAt(i))};
    case 7: {
        const std::string_view b = textAt(i);
        return jet::Value{jet::Bytes(reinterpret_cast<const std::uint8_t*>(b.data()),
                                     reinterpret_cast<const std::uint8_t*>(b.data()) + b.size())};
    }
    default: return other[static_cast<std::size_t>(slot(i))];
    }
}

void RowStore::Chunk::seal() {
    for (auto& c : columns) {
        // Arenas are sized from the chunk before (see chunkWithRoom): copied to fit only when
        // a quarter of one would stay unused.
        if (c.bytes.capacity() - c.bytes.size() > c.bytes.size() / 4) c.bytes.shrink_to_fit();
        c.other.shrink_to_fit();
        // Only pushes use this table, and a full chunk gets no more of them.
        c.recent = {};
    }
}

RowStore::Chunk& RowStore::chunkWithRoom() {
    if (rows_ % kChunkRows == 0) {
        // Slots of texts seen belong to the chunk they were stored in.
        seen_.resize(width_);
        for (auto& s : seen_) s.clear();
        // A column's texts take about as much room in one chunk as in the one before: the
        // arena starts at that size instead of doubling its way there, copying as it goes.
        std::vector<std::size_t> arenas(width_, 0);
        // The sizes are read before emplace_back, after which back() would be the new, empty
        // chunk. An arena of 8000 bytes leads to a reserve of 9000.
        if (!chunks_.empty())
            for (std::size_t i = 0; i < width_; ++i) arenas[i] = chunks_.back().columns[i].bytes.size();
        Chunk& chunk = chunks_.emplace_back();
        chunk.columns.resize(width_);
        for (std::size_t i = 0; i < width_; ++i)
            if (arenas[i] > 0) chunk.columns[i].bytes.reserve(arenas[i] + arenas[i] / 8);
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
    switch (cs.kindAt(i)) {
    // True counts as -1, as in Jet.
    case 1: return cs.slot(i) != 0 ? -1.0 : 0.0;
    case 2: return static_cast<double>(static_cast<std::int64_t>(cs.slot(i)));
    case 3: return std::bit_cast<double>(cs.slot(i));
    // Currency is held as a whole number of ten-thousandths: 125000 reads as 12.5.
    case 4: return static_cast<double>(static_cast<std::int64_t>(cs.slot(i))) / 10000.0;
    case 5: return dateOrdinal(jet::DateTime{std::bit_cast<double>(cs.slot(i))});
    // Kind 9 lives in `other`, so this is the one case that builds a jet::Value. Nulls, texts and
    // binaries give no number.
    case 9: return numericValue(cs.get(i));
    default: return std::nullopt;
    }
}

std::string_view RowStore::text(std::size_t r, std::size_t c) const {
    const Cells& cs = cells(r, c);
    const std::size_t i = r % kChunkRows;
    switch (cs.kindAt(i)) {
    case 6: return cs.textAt(i);
    case kOtherText: return std::get<std::string>(cs.other[static_cast<std::size_t>(cs.slot(i))]);
    default: return {};
    }
}

// Dropping the columns from the chunk being filled as well keeps it in step with width_, so rows
// can still be appended afterwards. A larger width changes nothing.
void RowStore::narrow(std::size_t width) {
    if (width >= width_) return;
    for (auto& chunk : chunks_) chunk.columns.resize(width);
    width_ = width;
    if (seen_.size() > width) seen_.resize(width);
}

ResultSet::ResultSet(std::vector<jet::Column> columns, RowStore cells,
                     std::vector<std::uint32_t> order, std::vector<jet::RowId> rowIds)
    : columns_(std::move(columns)),
      cells_(std::move(cells)),
      order_(std::move(order)),
      rowIds_(std::move(rowIds)) {
    // Read from the member, since the parameter has been moved from. An order of 10 entries over
    // 500 stored rows shows 10; row ids are indexed by stored row, so their number is checked
    // against 500.
    const std::size_t stored = cells_.size();
    rows_ = order_.empty() ? stored : order_.size();
    hasRowIds_ = rowIds_.size() == stored && !columns_.empty();
}

// When several columns share a name, the first one is found.
int ResultSet::columnIndex(std::string_view name) const {
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (compareTextNoCase(columns_[i].name, name) == 0) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace jetsql
