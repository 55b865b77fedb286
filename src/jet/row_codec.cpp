#include "jet/row_codec.h"

#include <algorithm>
#include <string>

#include "jet/bytes.h"
#include "jet/format.h"
#include "jet/long_value.h"
#include "jet/text_codec.h"

namespace jet {

RowLayout::RowLayout(const TableDefinition& def) : varColumnCount(def.varColumnCount) {
    fields.reserve(def.columns.size());
    for (const auto& c : def.columns) {
        Field f;
        f.type = c.type;
        f.number = c.number;
        f.varIndex = c.varIndex;
        f.fixedOffset = c.fixedOffset;
        f.length = c.length;
        f.fixed = c.fixed();
        f.scale = c.scale();
        const std::size_t typeSize = fixedSizeOf(c.type);
        f.valueSize = std::uint16_t(f.fixed && typeSize == 0 ? c.length : typeSize);
        using Kind = StoredCell::Kind;
        if (c.type == ColumnType::Boolean) f.presentKind = Kind::Boolean;
        else if (f.fixed) f.presentKind = Kind::Fixed;
        else if (c.type == ColumnType::Text) f.presentKind = Kind::Text;
        else if (c.type == ColumnType::Memo || c.type == ColumnType::OLE) f.presentKind = Kind::LongValue;
        else f.presentKind = typeSize == 0 ? Kind::Bytes : Kind::Fixed;
        f.maskByte = std::uint16_t(c.number / 8);
        f.maskBit = std::uint8_t(1u << (c.number % 8));
        fields.push_back(f);
    }
}

std::size_t fixedSizeOf(ColumnType type) {
    switch (type) {
        case ColumnType::Boolean: return 0;
        case ColumnType::Byte: return 1;
        case ColumnType::Integer: return 2;
        case ColumnType::Long: return 4;
        case ColumnType::Currency: return 8;
        case ColumnType::Single: return 4;
        case ColumnType::Double: return 8;
        case ColumnType::DateTime: return 8;
        case ColumnType::GUID: return 16;
        case ColumnType::Numeric: return 17;
        default: return 0;
    }
}

namespace {

// Reuse the string or byte buffer a cell already holds: no allocation once warmed up.
std::string& textSlot(Value& v) {
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    return v.emplace<std::string>();
}
Bytes& bytesSlot(Value& v) {
    if (auto* b = std::get_if<Bytes>(&v)) return *b;
    return v.emplace<Bytes>();
}

}  // namespace

namespace {

// Inline in the row loop: a scan decodes millions of these.
[[gnu::always_inline]] inline void fixedValue(ColumnType type, std::uint8_t scale, std::span<const std::uint8_t> b, Value& out) {
    const std::uint8_t* p = b.data();
    switch (type) {
        case ColumnType::Byte: out = std::int64_t(p[0]); return;
        case ColumnType::Integer: out = std::int64_t(std::int16_t(load16(p))); return;
        case ColumnType::Long: out = std::int64_t(std::int32_t(load32(p))); return;
        case ColumnType::Currency: out = Currency{std::int64_t(load64(p))}; return;
        case ColumnType::Single: out = double(loadFloat(p)); return;
        case ColumnType::Double: out = loadDouble(p); return;
        case ColumnType::DateTime: out = DateTime{loadDouble(p)}; return;
        case ColumnType::GUID: {
            Guid g;
            std::copy(b.begin(), b.begin() + 16, g.bytes.begin());
            out = g;
            return;
        }
        case ColumnType::Numeric: {
            // Sign byte, then four 32-bit little-endian words, most significant word first.
            Decimal d;
            d.negative = (p[0] & 0x80) != 0;
            d.scale = scale;
            if (load32(p + 1) != 0) throwDamaged("a Decimal value exceeds 96 bits");
            d.magnitude[2] = load32(p + 5);
            d.magnitude[1] = load32(p + 9);
            d.magnitude[0] = load32(p + 13);
            out = d;
            return;
        }
        case ColumnType::Text:
        case ColumnType::Memo: decodeText(b, textSlot(out)); return;
        default: bytesSlot(out).assign(b.begin(), b.end()); return;
    }
}

}  // namespace

void decodeFixedValue(ColumnType type, std::uint8_t scale, std::span<const std::uint8_t> b, Value& out) {
    fixedValue(type, scale, b, out);
}

// A text cell that becomes null leaves its buffer aside for the next text of that cell: the
// optional texts of a table (a fifth or a quarter of the rows) then cost no allocation per row.
inline void RowReader::setNull(Value& cell, std::size_t i) {
    if (auto* s = std::get_if<std::string>(&cell)) {
        if (spare_.size() <= i) spare_.resize(i + 1);
        spare_[i] = std::move(*s);
    }
    cell = std::monostate{};
}

inline std::string& RowReader::textSlot(Value& cell, std::size_t i) {
    if (auto* s = std::get_if<std::string>(&cell)) return *s;
    if (i < spare_.size()) return cell.emplace<std::string>(std::move(spare_[i]));
    return cell.emplace<std::string>();
}


[[gnu::always_inline]] inline void RowReader::decodeCell(const StoredCell& c, Value& out, std::size_t i) {
    switch (c.kind) {
        case StoredCell::Kind::Null:
            if (out.index() != 0) setNull(out, i);
            return;
        case StoredCell::Kind::Boolean: out = c.flag; return;
        case StoredCell::Kind::Fixed: fixedValue(c.type, c.scale, c.bytes, out); return;
        case StoredCell::Kind::Text: decodeText(c.bytes, textSlot(out, i)); return;
        case StoredCell::Kind::Bytes: bytesSlot(out).assign(c.bytes.begin(), c.bytes.end()); return;
        case StoredCell::Kind::LongValue:
            if (c.type == ColumnType::Memo) {
                readLongValue(pager_, c.bytes, scratch_);
                decodeText(scratch_, textSlot(out, i));
            } else {
                readLongValue(pager_, c.bytes, bytesSlot(out));
            }
            return;
    }
}

RowReader::RowReader(const Pager& pager, const RowLayout& layout) : pager_(pager), layout_(layout) {
    std::size_t bytes = 0;
    for (const auto& f : layout.fields) bytes = std::max<std::size_t>(bytes, f.maskByte + 1u);
    mask_.resize(bytes);
}

// The same reading as cell() followed by decodeCell(), written as one pass: a scan decodes
// every cell of every row here, and the cell's kind is known from its field before the row is.
void RowReader::decode(std::span<const std::uint8_t> row, std::span<const int> positions, std::span<Value> out) {
    using Kind = StoredCell::Kind;
    const Frame fr = frame(row);
    // The row's null mask where every field's byte can be read: a cell's null test is then one
    // load, whatever the row's column count.
    std::uint8_t* const mask = mask_.data();
    const std::size_t whole = std::min<std::size_t>(fr.rowColumns / 8, mask_.size());
    for (std::size_t b = 0; b < whole; ++b) mask[b] = fr.mask[b];
    for (std::size_t b = whole; b < mask_.size(); ++b) mask[b] = 0;
    if (whole < mask_.size() && fr.rowColumns % 8 != 0)
        mask[whole] = std::uint8_t(fr.mask[whole] & ((1u << (fr.rowColumns % 8)) - 1));
    const RowLayout::Field* const fields = layout_.fields.data();
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const RowLayout::Field& f = fields[positions[i]];
        Value& v = out[i];
        const bool present = (mask[f.maskByte] & f.maskBit) != 0;
        if (f.presentKind == Kind::Boolean) {
            v = present;
            continue;
        }
        if (!present) {
            if (v.index() != 0) setNull(v, i);
            continue;
        }
        if (f.fixed) {
            fixedValue(f.type, f.scale, fixedBytes(fr, f), v);
            continue;
        }
        const auto bytes = varBytes(fr, f);
        if (!bytes) {
            if (v.index() != 0) setNull(v, i);
        } else if (f.presentKind == Kind::Text) {
            decodeText(*bytes, textSlot(v, i));
        } else {
            decodeCell(storedCell(f, *bytes), v, i);
        }
    }
}

}  // namespace jet
