#include "jet/table_definition.h"

#include <algorithm>
#include <unordered_set>

#include "jet/bytes.h"
#include "jet/format.h"
#include "jet/pager.h"
#include "jet/text_codec.h"

namespace jet {

bool ColumnDefinition::fixed() const { return (flags & format::kColumnFixed) != 0; }
bool ColumnDefinition::autoNumber() const { return (flags & format::kColumnAutoLong) != 0; }
bool ColumnDefinition::compressedText() const { return (extraFlags & format::kColumnCompressedText) != 0; }

std::vector<std::uint8_t> gatherTableDefinitionBytes(std::uint32_t firstPage,
                                                     const std::function<std::span<const std::uint8_t>(std::uint32_t)>& page) {
    std::vector<std::uint8_t> bytes;
    std::unordered_set<std::uint32_t> seen;
    std::uint32_t next = firstPage;
    while (next != 0) {
        if (!seen.insert(next).second)
            throwDamaged("the definition chain of the table at page " + std::to_string(firstPage) +
                         " loops back to page " + std::to_string(next));
        const std::span<const std::uint8_t> p = page(next);
        if (p[0] != format::kTableDefinitionPage)
            throwDamaged("page " + std::to_string(next) + " should hold a table definition but has type " +
                         std::to_string(p[0]));
        if (bytes.empty())
            bytes.assign(p.begin(), p.end());
        else
            bytes.insert(bytes.end(), p.begin() + format::kTdefContinuationHeader, p.end());
        next = load32(p.data() + format::kTdefNextPage);
    }
    return bytes;
}

std::vector<std::uint8_t> readTableDefinitionBytes(const Pager& pager, std::uint32_t firstPage) {
    PageRef held;
    return gatherTableDefinitionBytes(firstPage, [&](std::uint32_t n) {
        held = pager.page(n);
        return std::span<const std::uint8_t>(*held);
    });
}

namespace {

std::string readName(const ByteView& v, std::size_t& pos) {
    const std::uint16_t len = v.u16(pos);
    pos += 2;
    std::string name = decodeText(v.slice(pos, len));
    pos += len;
    return name;
}

}  // namespace

TableDefinition parseTableDefinition(std::span<const std::uint8_t> bytes, std::uint32_t firstPage) {
    const std::string what = "the table definition at page " + std::to_string(firstPage);
    ByteView v(bytes, what.c_str());
    TableDefinition def;
    def.firstPage = firstPage;
    def.rowCount = v.u32(format::kTdefRowCount);
    def.nextAutoNumber = v.u32(format::kTdefAutoNumber);
    def.autoNumberFlag = v.u8(format::kTdefAutoNumberFlag);
    def.complexAutoNumber = v.u32(format::kTdefComplexAutoNumber);
    def.tableType = v.u8(format::kTdefTableType);
    def.maxColumns = v.u16(format::kTdefMaxColumns);
    def.varColumnCount = v.u16(format::kTdefVarColumns);
    const std::uint16_t columnCount = v.u16(format::kTdefColumns);
    const std::uint32_t logicalCount = v.u32(format::kTdefLogicalIndexes);
    const std::uint32_t realCount = v.u32(format::kTdefRealIndexes);
    def.usedPages = v.u32(format::kTdefUsedPages);
    def.freePages = v.u32(format::kTdefFreePages);

    // Counts come from the file: check they fit before sizing anything by them.
    std::size_t pos = format::kTdefBlockEnd;
    v.need(pos, std::size_t(realCount) * format::kRealIndexCountEntry);
    v.need(pos + std::size_t(realCount) * format::kRealIndexCountEntry,
           std::size_t(columnCount) * format::kColumnEntry);
    if (logicalCount > bytes.size() / format::kLogicalIndexEntry) throwDamaged(what + " counts too many indexes");

    def.realIndexes.resize(realCount);
    for (auto& ri : def.realIndexes) {
        ri.rowCount = v.u32(pos + 4);
        pos += format::kRealIndexCountEntry;
    }

    def.columns.resize(columnCount);
    for (auto& c : def.columns) {
        c.type = static_cast<ColumnType>(v.u8(pos));
        c.tag = v.u32(pos + 1);
        c.number = v.u16(pos + 5);
        c.varIndex = v.u16(pos + 7);
        c.number2 = v.u16(pos + 9);
        c.misc = v.u16(pos + 11);
        c.miscExt = v.u16(pos + 13);
        c.flags = v.u8(pos + 15);
        c.extraFlags = v.u8(pos + 16);
        c.fixedOffset = v.u16(pos + 21);
        c.length = v.u16(pos + 23);
        pos += format::kColumnEntry;
    }
    for (auto& c : def.columns) c.name = readName(v, pos);

    for (auto& ri : def.realIndexes) {
        v.need(pos, format::kRealIndexEntry);
        ri.tag = v.u32(pos);
        for (std::size_t k = 0; k < format::kMaxIndexColumns; ++k) {
            const std::uint16_t number = v.u16(pos + 4 + 3 * k);
            if (number == 0xFFFF) continue;
            ri.columns.push_back({number, (v.u8(pos + 6 + 3 * k) & 0x01) != 0});  // 0x01 ascending, 0x00 descending
        }
        ri.usedPages = v.u32(pos + 34);
        ri.firstPage = v.u32(pos + 38);
        ri.flags = v.u8(pos + 46);
        pos += format::kRealIndexEntry;
    }

    def.logicalIndexes.resize(logicalCount);
    for (auto& li : def.logicalIndexes) {
        v.need(pos, format::kLogicalIndexEntry);
        li.tag = v.u32(pos);
        li.number = v.u32(pos + 4);
        li.realIndex = v.u32(pos + 8);
        li.relatedTableType = v.u8(pos + 12);
        li.relatedIndex = std::int32_t(v.u32(pos + 13));
        li.relatedTablePage = v.u32(pos + 17);
        li.cascadeUpdates = v.u8(pos + 21);
        li.cascadeDeletes = v.u8(pos + 22);
        li.kind = v.u8(pos + 23);
        if (li.realIndex >= realCount)
            throwDamaged(what + ": an index refers to a missing index block");
        pos += format::kLogicalIndexEntry;
    }
    for (auto& li : def.logicalIndexes) li.name = readName(v, pos);

    // The list of per-column usage maps ends with 0xFFFF; a definition may also just end.
    while (pos + 2 <= bytes.size()) {
        const std::uint16_t number = v.u16(pos);
        if (number == 0xFFFF || pos + 10 > bytes.size()) break;
        def.variableColumnUsage.push_back({number, v.u32(pos + 2), v.u32(pos + 6)});
        pos += 10;
    }

    std::stable_sort(def.columns.begin(), def.columns.end(),
                     [](const ColumnDefinition& a, const ColumnDefinition& b) { return a.number < b.number; });
    for (std::size_t i = 1; i < def.columns.size(); ++i)
        if (def.columns[i].number == def.columns[i - 1].number)
            throwDamaged(what + ": two columns share the number " + std::to_string(def.columns[i].number));
    return def;
}

TableDef toTableDef(const TableDefinition& def, const std::string& name) {
    TableDef out;
    out.name = name;
    out.columns.reserve(def.columns.size());
    for (const auto& c : def.columns) {
        Column col;
        col.name = c.name;
        col.type = c.type;
        col.length = c.type == ColumnType::Text ? c.length / 2 : c.length;
        col.autoNumber = c.autoNumber();
        col.fixedLength = c.fixed() && (c.type == ColumnType::Text || c.type == ColumnType::Binary);
        if (c.type == ColumnType::Numeric) {
            col.precision = c.precision();
            col.scale = c.scale();
        }
        out.columns.push_back(std::move(col));
    }
    auto columnName = [&](std::uint16_t number) -> std::string {
        for (const auto& c : def.columns)
            if (c.number == number) return c.name;
        return {};
    };
    for (const auto& li : def.logicalIndexes) {
        const RealIndexDefinition& ri = def.realIndexes[li.realIndex];
        Index idx;
        idx.name = li.name;
        for (const auto& ic : ri.columns) idx.columns.push_back({columnName(ic.columnNumber), ic.ascending});
        idx.primaryKey = li.kind == format::kLogicalPrimaryKey;
        idx.foreignKey = li.kind == format::kLogicalForeignKey;
        idx.unique = (ri.flags & format::kIndexUnique) != 0;
        idx.ignoreNulls = (ri.flags & format::kIndexIgnoreNulls) != 0;
        idx.required = (ri.flags & format::kIndexRequired) != 0;
        out.indexes.push_back(std::move(idx));
    }
    return out;
}

int TableDef::columnIndex(std::string_view columnName) const {
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (sameName(columns[i].name, columnName)) return int(i);
    return -1;
}

std::string indexNameOf(const TableDefinition& def, std::size_t real) {
    for (const auto& li : def.logicalIndexes)
        if (li.realIndex == real) return li.name;
    return "#" + std::to_string(real);
}

}  // namespace jet
