#pragma once
// The stored row of a Jet 4 table:
//   column count (2) | fixed columns | variable columns | end of data (2) |
//   variable offsets, last first (2 each) | variable count (2) | null mask
// The null mask has one bit per column number, 1 = present; a Boolean's value is its bit.
// Columns numbered past the row's column count were added later and read as null.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "jet/bytes.h"
#include "jet/table_definition.h"
#include "jet/value.h"

namespace jet {

class Pager;

// Where one cell of a stored row lies: for readers that keep cells in a form of their own and
// would only take them apart again as Values.
struct StoredCell {
    enum class Kind : std::uint8_t {
        Null,
        Boolean,    // the value is `flag`
        Fixed,      // `bytes` hold a fixed-size value of `type` (decodeFixedValue)
        Text,       // `bytes` hold a stored text (decodeText)
        Bytes,      // Binary: `bytes` are the value
        LongValue,  // Memo and OLE: `bytes` point to pages elsewhere; RowReader::decode reads them
    };
    Kind kind = Kind::Null;
    ColumnType type = ColumnType::Text;
    std::uint8_t scale = 0;
    bool flag = false;
    std::span<const std::uint8_t> bytes;
};

struct RowLayout {
    struct Field {
        ColumnType type = ColumnType::Text;
        std::uint16_t number = 0;
        std::uint16_t varIndex = 0;
        std::uint16_t fixedOffset = 0;
        std::uint16_t length = 0;
        bool fixed = false;
        std::uint8_t scale = 0;
        // Worked out once for every row: the byte size of a fixed-size value (0 for texts,
        // binaries and long values), how a present cell is read and where its null bit lies.
        std::uint16_t valueSize = 0;
        StoredCell::Kind presentKind = StoredCell::Kind::Null;
        std::uint8_t maskBit = 0;       // the column's bit in its byte of the null mask
        std::uint16_t maskByte = 0;
    };
    std::vector<Field> fields;          // in the table's column order
    std::uint16_t varColumnCount = 0;   // whether rows carry a variable offset table at all

    RowLayout() = default;
    explicit RowLayout(const TableDefinition& def);
};

// Byte sizes of the fixed-size types; 0 for variable ones.
std::size_t fixedSizeOf(ColumnType type);

// Decodes one fixed-size value from its bytes (`bytes.size()` must be the type's size).
void decodeFixedValue(ColumnType type, std::uint8_t scale, std::span<const std::uint8_t> bytes, Value& out);


// Decodes selected cells of stored rows. Keeps scratch buffers so a scan allocates only what
// the values themselves need.
class RowReader {
public:
    RowReader(const Pager& pager, const RowLayout& layout);

    // `positions` index RowLayout::fields; out[i] receives the cell of positions[i].
    void decode(std::span<const std::uint8_t> row, std::span<const int> positions, std::span<Value> out);

    // The row's parts that every cell is found through, checked once per row.
    struct Frame {
        const std::uint8_t* row = nullptr;
        std::uint16_t rowColumns = 0;
        const std::uint8_t* mask = nullptr;
        std::size_t dataEnd = 0;
        std::size_t varCount = 0;
        const std::uint8_t* varTable = nullptr;  // entry i at varTable - 2*i
    };
    Frame frame(std::span<const std::uint8_t> row) const;
    // Where the cell of field `position` lies in the row, nothing decoded; the same checks as
    // decode. Inline: readers that keep cells in a form of their own call it for every cell.
    StoredCell cell(const Frame& fr, int position) const;

private:
    // Where a present cell's bytes lie, checked against the row: a fixed column's, or a variable
    // one's (none when the row stores fewer variable columns); a stored variable cell as a
    // StoredCell of its field's kind.
    static std::span<const std::uint8_t> fixedBytes(const Frame& fr, const RowLayout::Field& f);
    static std::optional<std::span<const std::uint8_t>> varBytes(const Frame& fr, const RowLayout::Field& f);
    static StoredCell storedCell(const RowLayout::Field& f, std::span<const std::uint8_t> bytes);

    void decodeCell(const StoredCell& c, Value& out, std::size_t i);

    void setNull(Value& cell, std::size_t i);
    std::string& textSlot(Value& cell, std::size_t i);

    const Pager& pager_;
    const RowLayout& layout_;
    Bytes scratch_;
    // decode's copy of a row's null mask, long enough for every field's byte: the bytes past the
    // row's mask and the bits of columns past its column count are 0.
    std::vector<std::uint8_t> mask_;
    std::vector<std::string> spare_;  // per cell: the buffer of its last text while it is null
};

[[gnu::always_inline]] inline RowReader::Frame RowReader::frame(std::span<const std::uint8_t> row) const {
    Frame fr;
    const std::size_t n = row.size();
    if (n < 2) throwDamaged("a row is shorter than its column count");
    fr.row = row.data();
    fr.rowColumns = load16(fr.row);
    const std::size_t maskLength = (std::size_t(fr.rowColumns) + 7) / 8;
    if (2 + maskLength > n) throwDamaged("a row is shorter than its null mask");
    fr.mask = fr.row + n - maskLength;
    fr.dataEnd = n - maskLength;  // fixed and variable data lie before this
    if (layout_.varColumnCount > 0) {
        if (fr.dataEnd < 4) throwDamaged("a row is shorter than its variable column count");
        fr.varCount = load16(fr.row + fr.dataEnd - 2);
        // varCount offsets plus the end-of-data entry
        if (std::size_t(fr.varCount + 1) * 2 + 2 + 2 > fr.dataEnd) throwDamaged("a row's variable offset table does not fit");
        fr.varTable = fr.row + fr.dataEnd - 4;
        fr.dataEnd = fr.dataEnd - 2 - std::size_t(fr.varCount + 1) * 2;
    }
    return fr;
}

[[gnu::always_inline]] inline std::span<const std::uint8_t> RowReader::fixedBytes(const Frame& fr, const RowLayout::Field& f) {
    const std::size_t start = 2 + std::size_t(f.fixedOffset);
    if (start + f.valueSize > fr.dataEnd) throwDamaged("a fixed-size column lies outside its row");
    return {fr.row + start, f.valueSize};
}

[[gnu::always_inline]] inline std::optional<std::span<const std::uint8_t>> RowReader::varBytes(const Frame& fr,
                                                                                             const RowLayout::Field& f) {
    if (f.varIndex >= fr.varCount) return std::nullopt;
    const std::size_t start = load16(fr.varTable - 2 * std::size_t(f.varIndex));
    const std::size_t end = load16(fr.varTable - 2 * (std::size_t(f.varIndex) + 1));
    if (start > end || end > fr.dataEnd) throwDamaged("a variable-size column lies outside its row");
    return std::span<const std::uint8_t>{fr.row + start, end - start};
}

inline StoredCell RowReader::storedCell(const RowLayout::Field& f, std::span<const std::uint8_t> bytes) {
    StoredCell c;
    c.kind = f.presentKind;
    c.type = f.type;
    c.scale = f.scale;
    c.bytes = bytes;
    if (c.kind == StoredCell::Kind::Fixed) {
        // A fixed-size type kept among the variable columns.
        if (bytes.size() < f.valueSize) throwDamaged("a variable-size column is too short for its type");
        c.bytes = bytes.first(f.valueSize);
    }
    return c;
}

inline StoredCell RowReader::cell(const Frame& fr, int position) const {
    const auto& f = layout_.fields[std::size_t(position)];
    const bool present = f.number < fr.rowColumns && (fr.mask[f.maskByte] & f.maskBit) != 0;
    StoredCell c;
    c.type = f.type;
    c.scale = f.scale;
    if (f.presentKind == StoredCell::Kind::Boolean) {
        c.kind = StoredCell::Kind::Boolean;
        c.flag = present;
        return c;
    }
    if (!present) return c;
    if (f.fixed) {
        c.kind = StoredCell::Kind::Fixed;
        c.bytes = fixedBytes(fr, f);
        return c;
    }
    const auto bytes = varBytes(fr, f);
    return bytes ? storedCell(f, *bytes) : c;
}

}  // namespace jet
