#pragma once
// The rows of a SELECT, fetched completely when the statement runs (a client-side static
// cursor): column definitions with names and Jet types, then the cells row by row.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include "jet/row_codec.h"
#include "jet/value.h"

namespace jetsql {

class StoredRow;

// Rows of a fixed width in chunks of 4,096 rows, each chunk kept column by column in compact
// form: one kind byte per cell, a slot per cell once the column holds a non-null value
// (numbers, dates, currency, booleans; texts and binaries as offset and length into the
// column's byte arena), GUIDs and decimals aside. Slots take four bytes in a column whose
// values all fit (whole numbers, short texts), eight otherwise. A million rows of 21 cells then take a few
// hundred megabytes less than as jet::Value, whose every cell is 40 bytes. Cells come back as
// jet::Value on access; the typed readers serve loops that must not build one per cell.
class RowStore {
public:
    RowStore() = default;
    explicit RowStore(std::size_t width) : width_(width) {}

    std::size_t width() const { return width_; }
    std::size_t size() const { return rows_; }

    // A new row whose cells are copies of get(0) .. get(width - 1).
    template <class Get>
    void appendRowFrom(Get&& get) {
        Chunk& chunk = chunkWithRoom();
        for (std::size_t i = 0; i < width_; ++i) chunk.columns[i].push(get(i));
        ++rows_;
        if (rows_ % kChunkRows == 0) chunk.seal();
    }
    void appendRow(std::span<const jet::Value> cells) {
        appendRowFrom([&](std::size_t i) -> const jet::Value& { return cells[i]; });
    }
    // A new row whose cell i is row.cell(cellOf[i]) as stored in the file, taken apart here
    // without a jet::Value; `row.value(k)` serves the kinds kept as values (long values, GUIDs,
    // decimals). A text that repeats one of the last few of its column is not decoded again.
    void appendStoredRow(const StoredRow& row, std::span<const int> cellOf);

    // The variant index of the cell's jet::Value (0: null, 6: text, ...).
    std::size_t kind(std::size_t r, std::size_t c) const { return cells(r, c).kindAt(r % kChunkRows) & 0x7F; }
    bool isNull(std::size_t r, std::size_t c) const { return kind(r, c) == 0; }
    jet::Value value(std::size_t r, std::size_t c) const { return cells(r, c).get(r % kChunkRows); }
    std::vector<jet::Value> row(std::size_t r) const;
    // As numericValue() of the cell, without building it.
    std::optional<double> number(std::size_t r, std::size_t c) const;
    // The text of a text cell (kind 6); empty for any other kind.
    std::string_view text(std::size_t r, std::size_t c) const;

    // Keeps only the first `width` cells of every row.
    void narrow(std::size_t width);

private:
    static constexpr std::size_t kChunkRows = 4096;

    // Stored texts of one column recently taken into the chunk being filled, by hash, with
    // the slot their decoded text got.
    struct SeenTexts {
        static constexpr std::size_t kShort = 64;  // longer texts are decoded every time
        struct Entry {
            std::uint64_t slot = 0;
            std::uint32_t offset = 0;  // of the stored bytes in `stored`
            std::uint32_t length = 0;
            bool used = false;
        };
        std::vector<Entry> entries;
        std::vector<std::uint8_t> stored;
        std::size_t last = SIZE_MAX;  // the entry of the column's text in the row before
        void clear() {
            entries.assign(entries.size(), Entry{});
            stored.clear();
            last = SIZE_MAX;
        }
    };

    struct Cells {  // one column of one chunk
        // The kind of each cell, kept only from the first cell whose kind differs from those
        // before it: until then (in most columns for good) every cell is of `sameKind`.
        std::vector<std::uint8_t> kinds;
        std::uint8_t sameKind = 0;
        bool mixed = false;       // whether `kinds` is kept
        std::uint32_t count = 0;  // cells in the column
        std::uint8_t kindAt(std::size_t i) const { return mixed ? kinds[i] : sameKind; }
        void addKind(std::uint8_t kind) {
            if (!mixed && (kind == sameKind || count == 0)) {
                sameKind = kind;
                ++count;
                return;
            }
            addMixedKind(kind);
        }
        void addMixedKind(std::uint8_t kind);
        // Slots, empty while every cell so far is null: four bytes each while every slot of
        // the chunk's column fits (most texts and whole numbers), else eight.
        std::vector<std::uint32_t> smallSlots;
        std::vector<std::uint64_t> slots;
        bool wide = false;
        std::vector<char> bytes;           // texts and binaries
        std::vector<jet::Value> other;     // GUIDs, decimals, huge texts
        // While the chunk fills: slots of recent short texts by hash, so that the repeats a
        // column is full of (units, modes, instruments) share their bytes. Slot + 1; 0 is free.
        std::vector<std::uint64_t> recent;

        std::uint64_t storeBytes(const char* data, std::size_t length);  // sharing recent repeats
        std::uint64_t appendBytes(const char* data, std::size_t length);

        void push(const jet::Value& v);
        // False for the kinds push() must take as a jet::Value.
        bool pushStored(const jet::StoredCell& c, SeenTexts& seen, std::string& decoded);
        // The slot of a stored text, decoded unless seen; false when too long for a slot.
        bool storedTextSlot(std::span<const std::uint8_t> stored, SeenTexts& seen, std::string& decoded, std::uint64_t& slot);
        void pushSlot(std::uint8_t kind, std::uint64_t slot);
        void placeSlot(std::uint8_t kind, std::uint64_t slot);  // pushSlot's rarer cases
        void widen();  // from four-byte slots to eight
        std::uint64_t slot(std::size_t i) const;
        jet::Value get(std::size_t i) const;
        std::string_view textAt(std::size_t i) const;
    };
    struct Chunk {
        std::vector<Cells> columns;
        void seal();  // full: gives back the arenas' spare room
    };

    const Cells& cells(std::size_t r, std::size_t c) const { return chunks_[r / kChunkRows].columns[c]; }
    Chunk& chunkWithRoom();

    std::size_t width_ = 0;
    std::size_t rows_ = 0;
    std::vector<Chunk> chunks_;
    std::vector<SeenTexts> seen_;  // per column, for the chunk being filled
    std::string decoded_;          // a text being decoded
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
    std::vector<jet::Value> row(std::size_t r) const { return cells_.row(physical(r)); }
    jet::Value at(std::size_t r, std::size_t column) const { return cells_.value(physical(r), column); }
    bool isNull(std::size_t r, std::size_t column) const { return cells_.isNull(physical(r), column); }
    // As numericValue() of the cell (numbers, dates, booleans), without building a jet::Value.
    std::optional<double> number(std::size_t r, std::size_t column) const {
        return cells_.number(physical(r), column);
    }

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
