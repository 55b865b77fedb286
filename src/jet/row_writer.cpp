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

std::vector<std::uint8_t> RowWriter::encodeRow(TableDefinition& def, const std::vector<const Value*>& byNumber,
                                               const std::string& tableName) {
    std::uint16_t columnCount = 0;
    std::size_t fixedSize = 0;
    std::uint16_t varCount = 0;
    for (const auto& c : def.columns) {
        columnCount = std::max<std::uint16_t>(columnCount, std::uint16_t(c.number + 1));
        if (c.fixed()) {
            if (c.type != ColumnType::Boolean) fixedSize = std::max<std::size_t>(fixedSize, c.fixedOffset + c.length);
        } else {
            varCount = std::max<std::uint16_t>(varCount, std::uint16_t(c.varIndex + 1));
        }
    }
    columnCount = std::max(columnCount, def.maxColumns);
    std::vector<std::uint8_t> nullMask((columnCount + 7) / 8, 0);
    std::vector<std::uint8_t> fixed(fixedSize, 0);
    std::vector<std::vector<std::uint8_t>> vars(varCount);
    std::vector<bool> varPresent(varCount, false);
    auto setBit = [&](std::uint16_t n) { nullMask[n / 8] |= std::uint8_t(1u << (n % 8)); };
    auto problem = [&](const ColumnDefinition& c, const std::string& why) {
        return Error("Cannot write column '" + c.name + "' of table '" + tableName + "': " + why + ".");
    };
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
        if (auto p = std::get_if<Currency>(&v)) return double(p->scaled) / 10000.0;
        throw problem(c, "the value is not a number");
    };
    std::size_t longBudget = 2000;
    for (const auto& c : def.columns) {
        const Value* v = c.number < byNumber.size() ? byNumber[c.number] : nullptr;
        if (!v || isNull(*v)) {
            if (!(c.flags & format::kColumnNullable) && !c.autoNumber() && def.tableType == format::kUserTable)
                throw problem(c, "a value is required");
            continue;
        }
        // Access stores some numbers among the variable-length columns (its own tables do);
        // they are written where the row reader looks for them, in the variable area.
        std::array<std::uint8_t, 17> looseNumber{};
        const bool inFixedArea = c.fixed() && c.type != ColumnType::Boolean;
        std::uint8_t* f = inFixedArea ? fixed.data() + c.fixedOffset : looseNumber.data();
        std::vector<std::uint8_t> var;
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
            store32(f + 1, 0);
            store32(f + 5, p->magnitude[2]);
            store32(f + 9, p->magnitude[1]);
            store32(f + 13, p->magnitude[0]);
            break;
        }
        case ColumnType::Text: {
            auto p = std::get_if<std::string>(v);
            if (!p) throw problem(c, "the value is not text");
            if (utf16Length(*p) > c.length / 2u)
                throw problem(c, "the text is longer than " + std::to_string(c.length / 2) + " characters");
            var = encodeText(*p, c.compressedText() && !c.fixed());
            if (inFixedArea) {  // a fixed-length text, padded to its length already
                if (var.size() != c.length) throw problem(c, "the text does not fill the fixed-length field");
                std::memcpy(f, var.data(), var.size());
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
            var = *p;
            if (inFixedArea) {
                if (var.size() != c.length) throw problem(c, "the data does not fill the fixed-length field");
                std::memcpy(f, var.data(), var.size());
            }
            break;
        }
        case ColumnType::Memo:
        case ColumnType::OLE: {
            std::vector<std::uint8_t> data;
            if (auto p = std::get_if<std::string>(v)) data = encodeText(*p, true);
            else if (auto q = std::get_if<Bytes>(v)) data = *q;
            else throw problem(c, "the value is neither text nor data");
            var = longValues_.writeLongValue(data, def, c, longBudget);
            if (var.size() > 12) longBudget -= std::min(longBudget, var.size());
            break;
        }
        }
        setBit(c.number);
        if (!c.fixed() && fixedSizeOf(c.type) != 0)
            var.assign(looseNumber.begin(), looseNumber.begin() + long(fixedSizeOf(c.type)));
        if (!c.fixed()) {
            vars[c.varIndex] = std::move(var);
            varPresent[c.varIndex] = true;
        }
    }
    std::vector<std::uint8_t> row(2);
    store16(row.data(), columnCount);
    row.insert(row.end(), fixed.begin(), fixed.end());
    std::vector<std::uint16_t> offsets(varCount);
    for (std::uint16_t i = 0; i < varCount; ++i) {
        offsets[i] = std::uint16_t(row.size());
        row.insert(row.end(), vars[i].begin(), vars[i].end());
    }
    const std::uint16_t eod = std::uint16_t(row.size());
    auto put16 = [&](std::uint16_t x) {
        row.push_back(std::uint8_t(x));
        row.push_back(std::uint8_t(x >> 8));
    };
    put16(eod);
    for (std::uint16_t i = varCount; i-- > 0;) put16(offsets[i]);
    put16(varCount);
    row.insert(row.end(), nullMask.begin(), nullMask.end());
    if (row.size() > kPageSize - kDataHeader - 2)
        throw Error("A row of table '" + tableName + "' is too large for a page.");
    return row;
}

std::vector<RowId> RowWriter::placeRows(TableDefinition& def, const std::vector<std::vector<std::uint8_t>>& rows) {
    std::vector<RowId> out;
    out.reserve(rows.size());
    // New rows go on the table's last data page while they fit.
    std::uint32_t current = pages_.lastInMap(def.usedPages, [&](std::uint32_t page) {
        if (page >= session_.pageCount()) return false;
        const PageImage& p = session_.read(page);
        return p[0] == format::kDataPage && load32(p.data() + format::kDataOwner) == def.firstPage;
    });
    for (const auto& row : rows) {
        if (current == 0 || !rowFits(session_.read(current), row.size())) {
            if (current != 0 && dataFreeSpace(session_.read(current)) < 64) pages_.setInMap(def.freePages, current, false);
            current = pages_.allocatePage();
            initDataPage(session_.modify(current), def.firstPage);
            pages_.setInMap(def.usedPages, current, true);
            pages_.setInMap(def.freePages, current, true);
        }
        PageImage& p = session_.modify(current);
        out.push_back(RowId{current, addRow(p, row)});
    }
    return out;
}

std::vector<std::uint8_t> RowWriter::storedRow(std::uint32_t page, std::uint16_t row) {
    for (int hop = 0; hop < 2; ++hop) {
        if (page >= session_.pageCount()) return {};
        const PageImage& p = session_.read(page);
        if (p[0] != format::kDataPage || row >= rowCount(p)) return {};
        const std::uint16_t raw = slotRaw(p, row);
        const std::size_t start = raw & format::kRowOffsetMask;
        const std::size_t end = row == 0 ? kPageSize : (slotRaw(p, std::uint16_t(row - 1)) & format::kRowOffsetMask);
        if (end <= start || end > kPageSize) return {};
        if (!(raw & format::kRowOverflow) || hop == 1)
            return std::vector<std::uint8_t>(p.begin() + long(start), p.begin() + long(end));
        if (end - start < 4) return {};
        const std::uint32_t target = load32(p.data() + start);
        page = format::pointerPage(target);
        row = format::pointerRow(target);
    }
    return {};
}

}  // namespace jet
