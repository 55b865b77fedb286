/*
 * Turns column values into the bytes of a stored row, puts such rows on a table's data pages and
 * reads a stored row back. encodeRow appends to its output, so several rows can lie back to back
 * in one buffer, the form placeRows takes together with their end offsets. Fixed-length values
 * must be filled up by padFixedLength first, because encodeRow refuses short ones. Long values go
 * through longValues_ while the row is being encoded, before the row itself has a page. The null
 * mask and variable-value buffers belong to the writer and are reset for each row.
 */
#include "jet/row_writer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "jet/bytes.h"
#include "jet/data_page.h"
#include "jet/format.h"
#include "jet/text_codec.h"

namespace jet {
namespace {

using format::kPageSize;
constexpr std::size_t kDataHeader = format::kDataRowTable;

}  // namespace

// The column length is in bytes and a UTF-16 unit takes two, so a text column of length 20 pads
// "abc" with 7 spaces to 10 units. Binary data is filled with zero bytes. Longer values stay as
// they are and encodeRow rejects them. The column's fixed flag is not looked at here, so the
// caller decides which columns to pad.
void padFixedLength(const ColumnDefinition& c, Value& v) {
    if (c.type == ColumnType::Text) {
        if (auto* s = std::get_if<std::string>(&v)) {
            const std::size_t units = utf16Length(*s);
            if (units < c.length / 2u) s->append(c.length / 2u - units, ' ');
        }
    } else if (c.type == ColumnType::Binary) {
        if (auto* b = std::get_if<Bytes>(&v); b && b->size() < c.length) b->resize(c.length, 0);
    }
}

// `byNumber` is indexed by column number, not by place in def.columns; a null pointer or a number
// past its end counts as null. An Error can come after `out` has grown, so a caller that goes on
// must cut it back to its earlier size.
void RowWriter::encodeRow(TableDefinition& def, std::span<const Value* const> byNumber, const std::string& tableName,
                          std::vector<std::uint8_t>& out) {
    std::uint16_t columnCount = 0;
    std::size_t fixedSize = 0;
    std::uint16_t varCount = 0;
    // These are highest number plus one, not tallies: columns numbered 0, 1 and 4 give a column
    // count of 5, so the mask has a bit for the unused numbers as well.
    for (const auto& c : def.columns) {
        columnCount = std::max<std::uint16_t>(columnCount, std::uint16_t(c.number + 1));
        if (c.fixed()) {
            if (c.type != ColumnType::Boolean) fixedSize = std::max<std::size_t>(fixedSize, c.fixedOffset + c.length);
        } else {
            varCount = std::max<std::uint16_t>(varCount, std::uint16_t(c.varIndex + 1));
        }
    }
    columnCount = std::max(columnCount, def.maxColumns);
    // The row is put together in `out` in place: column count and fixed area first; the
    // variable values, which come in column order, gather in a buffer of their own and follow
    // in the order of their slots. The buffers live as long as the writer, so a row costs no
    // allocation once they have grown.
    const std::size_t start = out.size();
    // Zero-filled, so a null fixed column still takes its place in the row and later fixed offsets
    // hold.
    out.resize(start + 2 + fixedSize, 0);
    store16(out.data() + start, columnCount);
    const std::size_t fixedAt = start + 2;
    nullMask_.assign((columnCount + 7) / 8, 0);
    varBytes_.clear();
    // A slot that gets no value keeps an empty span; its offset is still written, equal to that of
    // the slot after it.
    varSpans_.assign(varCount, VarSpan{});
    // Column 10 sets bit 2 of byte 1, the place RowLayout works out for reading.
    auto setBit = [&](std::uint16_t n) { nullMask_[n / 8] |= std::uint8_t(1u << (n % 8)); };
    auto problem = [&](const ColumnDefinition& c, const std::string& why) {
        return Error("Cannot write column '" + c.name + "' of table '" + tableName + "': " + why + ".");
    };
    // True counts as -1 and doubles round to the nearest integer, halves away from zero: 2.5 gives
    // 3. The range of the target type is checked by the caller.
    auto integer = [&](const ColumnDefinition& c, const Value& v) -> std::int64_t {
        if (auto p = std::get_if<std::int64_t>(&v)) return *p;
        if (auto p = std::get_if<bool>(&v)) return *p ? -1 : 0;
        if (auto p = std::get_if<double>(&v)) {
            if (!std::isfinite(*p)) throw problem(c, "the number is not finite");
            return std::int64_t(std::llround(*p));
        }
        throw problem(c, "the value is not a number");
    };
    auto real = [&](const ColumnDefinition& c, const Value& v) -> double {
        if (auto p = std::get_if<double>(&v)) return *p;
        if (auto p = std::get_if<std::int64_t>(&v)) return double(*p);
        if (auto p = std::get_if<DateTime>(&v)) return p->days;
        // Currency holds ten-thousandths: a scaled value of 12345 is 1.2345.
        if (auto p = std::get_if<Currency>(&v)) return double(p->scaled) / 10000.0;
        throw problem(c, "the value is not a number");
    };
    // Shared by all long values of the row, in column order: what one of them puts into the row
    // leaves less for the next.
    std::size_t longBudget = 2000;
    for (const auto& c : def.columns) {
        const Value* v = c.number < byNumber.size() ? byNumber[c.number] : nullptr;
        if (!v || isNull(*v)) {
            // Only user tables insist on a value, and an autonumber column may still come without
            // one. A null that passes leaves its mask bit 0, which for a Boolean reads back as
            // false.
            if (!(c.flags & format::kColumnNullable) && !c.autoNumber() && def.tableType == format::kUserTable)
                throw problem(c, "a value is required");
            continue;
        }
        // Access stores some numbers among the variable-length columns (its own tables do);
        // they are written where the row reader looks for them, in the variable area.
        std::array<std::uint8_t, 17> looseNumber{};
        const bool inFixedArea = c.fixed() && c.type != ColumnType::Boolean;
        // This may point into `out`, so `out` must not be resized before the column loop ends. The
        // spare array has 17 bytes, the size of the largest fixed-size type, Numeric.
        std::uint8_t* f = inFixedArea ? out.data() + fixedAt + c.fixedOffset : looseNumber.data();
        const std::size_t varStart = varBytes_.size();  // where this column's variable bytes begin
        switch (c.type) {
        case ColumnType::Boolean: {
            bool b = false;
            if (auto p = std::get_if<bool>(v)) b = *p;
            else b = integer(c, *v) != 0;
            if (b) setBit(c.number);
            continue;  // no bytes: the null mask bit is the value
        }
        case ColumnType::Byte: {
            std::int64_t x = integer(c, *v);
            if (x < 0 || x > 255) throw problem(c, "the number is out of range for a byte");
            f[0] = std::uint8_t(x);
            break;
        }
        case ColumnType::Integer: {
            std::int64_t x = integer(c, *v);
            if (x < -32768 || x > 32767) throw problem(c, "the number is out of range for an integer");
            store16(f, std::uint16_t(x));
            break;
        }
        case ColumnType::Long: {
            std::int64_t x = integer(c, *v);
            if (x < INT32_MIN || x > INT32_MAX) throw problem(c, "the number is out of range for a long integer");
            store32(f, std::uint32_t(x));
            break;
        }
        case ColumnType::Currency: {
            std::int64_t scaled;
            // A Currency value is copied exactly; other numbers are scaled and rounded, so 1.23456
            // is stored as 12346.
            if (auto p = std::get_if<Currency>(v)) scaled = p->scaled;
            else scaled = std::int64_t(std::llround(real(c, *v) * 10000.0));
            store64(f, std::uint64_t(scaled));
            break;
        }
        case ColumnType::Single: {
            float x = float(real(c, *v));
            std::uint32_t bits;
            std::memcpy(&bits, &x, 4);
            store32(f, bits);
            break;
        }
        case ColumnType::Double:
        case ColumnType::DateTime:
            storeDouble(f, real(c, *v));
            break;
        case ColumnType::GUID: {
            auto p = std::get_if<Guid>(v);
            if (!p) throw problem(c, "the value is not a GUID");
            std::memcpy(f, p->bytes.data(), 16);
            break;
        }
        case ColumnType::Numeric: {
            auto p = std::get_if<Decimal>(v);
            if (!p) throw problem(c, "the value is not a decimal");
            // Sign byte, then four 32-bit words, the most significant first.
            f[0] = p->negative ? 0x80 : 0x00;
            // The reader rejects a value whose top word is not 0. The scale is not stored in the
            // row: reading takes it from the column, so the value must already be in the column's
            // scale.
            store32(f + 1, 0);
            store32(f + 5, p->magnitude[2]);
            store32(f + 9, p->magnitude[1]);
            store32(f + 13, p->magnitude[0]);
            break;
        }
        case ColumnType::Text: {
            auto p = std::get_if<std::string>(v);
            if (!p) throw problem(c, "the value is not text");
            // A fixed-length text is never compressed, since it has to fill exactly c.length
            // bytes. The limit below counts UTF-16 units, not stored bytes: a length of 100 allows
            // 50 units even if compression makes them shorter.
            const std::size_t units = appendEncodedText(*p, c.compressedText() && !c.fixed(), varBytes_);
            if (units > c.length / 2u)
                throw problem(c, "the text is longer than " + std::to_string(c.length / 2) + " characters");
            if (inFixedArea) {  // a fixed-length text, padded to its length already
                if (varBytes_.size() - varStart != c.length) throw problem(c, "the text does not fill the fixed-length field");
                std::memcpy(f, varBytes_.data() + varStart, c.length);
                // The text was encoded in the variable buffer only on its way to the fixed area;
                // cutting it off keeps it out of the row's variable data.
                varBytes_.resize(varStart);
            }
            break;
        }
        default:  // types the engine knows only as bytes (Access keeps its own objects in one)
            if (!std::holds_alternative<Bytes>(*v)) throw problem(c, "its type cannot be written");
            [[fallthrough]];
        case ColumnType::Binary: {
            auto p = std::get_if<Bytes>(v);
            if (!p) throw problem(c, "the value is not binary data");
            if (p->size() > c.length) throw problem(c, "the data is longer than the column");
            if (inFixedArea) {
                if (p->size() != c.length) throw problem(c, "the data does not fill the fixed-length field");
                std::memcpy(f, p->data(), p->size());
            } else {
                varBytes_.insert(varBytes_.end(), p->begin(), p->end());
            }
            break;
        }
        case ColumnType::Memo:
        case ColumnType::OLE: {
            std::vector<std::uint8_t> data;
            if (auto p = std::get_if<std::string>(v)) data = encodeText(*p, true);
            else if (auto q = std::get_if<Bytes>(v)) data = *q;
            else throw problem(c, "the value is neither text nor data");
            const std::vector<std::uint8_t> var = longValues_.writeLongValue(data, def, c, longBudget);
            // With 2000 left, a result of 500 bytes leaves 1500, while one of 12 bytes or fewer
            // costs nothing. The min keeps the unsigned budget from wrapping below 0.
            if (var.size() > 12) longBudget -= std::min(longBudget, var.size());
            varBytes_.insert(varBytes_.end(), var.begin(), var.end());
            break;
        }
        }
        // Nulls and Booleans have left the loop body by now. Empty binary data does get here, so
        // it is stored as present with size 0 and stays distinct from null.
        setBit(c.number);
        // A number kept among the variable columns was built in the spare array and moves to the
        // variable buffer here, at exactly its type's size.
        if (!c.fixed() && fixedSizeOf(c.type) != 0) {
            varBytes_.resize(varStart);
            varBytes_.insert(varBytes_.end(), looseNumber.begin(), looseNumber.begin() + long(fixedSizeOf(c.type)));
        }
        // Values gather in the order of def.columns, while the row needs them by slot; the span
        // lets the copy below put them in slot order.
        if (!c.fixed()) varSpans_[c.varIndex] = VarSpan{varStart, varBytes_.size() - varStart};
    }
    // Variable values in slot order, then the offsets (last slot first), their count and the
    // null mask.
    std::size_t varTotal = 0;
    for (const VarSpan& span : varSpans_) varTotal += span.size;
    // Two entries come on top of the slots' offsets: the end of the data and the count. With 8
    // fixed bytes, values of 3 and 2 bytes and one mask byte this is 2 + 8 + 5 + 8 + 1 = 24.
    const std::size_t rowSize = 2 + fixedSize + varTotal + 2 * (std::size_t{varCount} + 2) + nullMask_.size();
    if (rowSize > kPageSize - kDataHeader - 2)
        throw Error("A row of table '" + tableName + "' is too large for a page.");
    out.resize(start + rowSize);
    // Taken only after the resize, which may move the buffer.
    std::uint8_t* const row = out.data() + start;
    std::size_t at = 2 + fixedSize;
    std::uint8_t* const offsets = row + 2 + fixedSize + varTotal + 2;  // slot 0's offset is last
    // In that 24-byte row the values start at 10 and 13. Byte 15 holds the end, 15; byte 17 holds
    // 13, byte 19 holds 10, byte 21 the count 2, and byte 23 is the mask.
    for (std::uint16_t i = 0; i < varCount; ++i) {
        store16(offsets + 2 * (varCount - 1 - i), std::uint16_t(at));
        const VarSpan& span = varSpans_[i];
        // An empty buffer may have a null data pointer, which memcpy must not be given even for
        // size 0.
        if (span.size) std::memcpy(row + at, varBytes_.data() + span.start, span.size);
        at += span.size;
    }
    // The reader ends each value where the next slot starts; this entry does that for the last
    // slot.
    store16(row + at, std::uint16_t(at));  // the end of the variable data
    store16(offsets + 2 * varCount, varCount);
    std::memcpy(offsets + 2 * varCount + 2, nullMask_.data(), nullMask_.size());
}

// `ends` holds where each row stops in `rows`: 24 and 50 mean bytes 0 to 24 and 24 to 50. The ids
// come back in the same order.
std::vector<RowId> RowWriter::placeRows(TableDefinition& def, std::span<const std::uint8_t> rows,
                                       std::span<const std::size_t> ends) {
    std::vector<RowId> out;
    out.reserve(ends.size());
    // New rows go on the table's last data page while they fit.
    std::uint32_t current = pages_.lastInMap(def.usedPages, [&](std::uint32_t page) {
        // The page number comes from the usage map, so it is checked against the file before the
        // page is read. The page must also be a data page owned by this table.
        if (page >= session_.pageCount()) return false;
        const PageImage& p = session_.read(page);
        return p[0] == format::kDataPage && load32(p.data() + format::kDataOwner) == def.firstPage;
    });
    std::size_t begin = 0;
    for (const std::size_t end : ends) {
        const std::span<const std::uint8_t> row = rows.subspan(begin, end - begin);
        begin = end;
        // Page 0 stands for no page found. When a row does not fit, a new page is allocated;
        // earlier pages with room are not searched.
        if (current == 0 || !rowFits(session_.read(current), row.size())) {
            // A page left behind with under 64 free bytes leaves the free map; one with more stays
            // listed there.
            if (current != 0 && dataFreeSpace(session_.read(current)) < 64) pages_.setInMap(def.freePages, current, false);
            current = pages_.allocatePage();
            // The owner has to be written before rows go in: the search above recognises the
            // table's pages by it on the next call.
            initDataPage(session_.modify(current), def.firstPage);
            pages_.setInMap(def.usedPages, current, true);
            pages_.setInMap(def.freePages, current, true);
        }
        PageImage& p = session_.modify(current);
        out.push_back(RowId{current, addRow(p, row)});
    }
    return out;
}

// Returns a copy of the row's bytes, following one overflow pointer if the row has moved to
// another page. Page numbers, page types, slots and offsets that do not hold up give an empty
// result, not an Error.
std::vector<std::uint8_t> RowWriter::storedRow(std::uint32_t page, std::uint16_t row) {
    for (int hop = 0; hop < 2; ++hop) {
        if (page >= session_.pageCount()) return {};
        const PageImage& p = session_.read(page);
        if (p[0] != format::kDataPage || row >= rowCount(p)) return {};
        const std::uint16_t raw = slotRaw(p, row);
        const std::size_t start = raw & format::kRowOffsetMask;
        // Rows fill the page from its end downwards, so a row stops where the one before it
        // starts: with slots 4000 and 3900, row 1 is bytes 3900 to 4000.
        const std::size_t end = row == 0 ? kPageSize : (slotRaw(p, std::uint16_t(row - 1)) & format::kRowOffsetMask);
        if (end <= start || end > kPageSize) return {};
        if (!(raw & format::kRowOverflow) || hop == 1)
            return std::vector<std::uint8_t>(p.begin() + long(start), p.begin() + long(end));
        // An overflow row holds a 4-byte pointer in place of its data. The target goes through the
        // same checks on the second round, whose bytes are returned without following a further
        // pointer.
        if (end - start < 4) return {};
        const std::uint32_t target = load32(p.data() + start);
        page = format::pointerPage(target);
        row = format::pointerRow(target);
    }
    return {};
}

}  // namespace jet
