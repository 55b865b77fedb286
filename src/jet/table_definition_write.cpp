#include "jet/table_definition_write.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "jet/bytes.h"
#include "jet/format.h"
#include "jet/text_codec.h"

namespace jet {
namespace {

void put8(std::vector<std::uint8_t>& b, std::uint8_t v) { b.push_back(v); }
void put16(std::vector<std::uint8_t>& b, std::uint16_t v) {
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}
void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}
void putName(std::vector<std::uint8_t>& b, const std::string& name) {
    std::vector<std::uint8_t> u = utf8ToUtf16(name);
    put16(b, std::uint16_t(u.size()));
    b.insert(b.end(), u.begin(), u.end());
}

}  // namespace

std::vector<std::uint8_t> serializeTableDefinition(const TableDefinition& def) {
    std::vector<std::uint8_t> b;
    b.reserve(1024);
    put8(b, format::kTableDefinitionPage);
    put8(b, 0x01);
    put16(b, 0);  // free space, set below
    put32(b, 0);  // next page
    put32(b, 0);  // length, set below
    put32(b, kDefinitionTag);
    put32(b, def.rowCount);
    put32(b, def.nextAutoNumber);
    put8(b, def.autoNumberFlag ? def.autoNumberFlag : 0x01);
    put8(b, 0);
    put8(b, 0);
    put8(b, 0);
    put32(b, def.complexAutoNumber);
    put32(b, 0);
    put32(b, 0);
    put8(b, def.tableType);
    std::uint16_t maxColumns = def.maxColumns;
    std::uint16_t varCount = 0;
    for (const auto& c : def.columns) {
        maxColumns = std::max<std::uint16_t>(maxColumns, std::uint16_t(c.number + 1));
        if (!c.fixed()) ++varCount;
    }
    put16(b, maxColumns);
    put16(b, varCount);
    put16(b, std::uint16_t(def.columns.size()));
    put32(b, std::uint32_t(def.logicalIndexes.size()));
    put32(b, std::uint32_t(def.realIndexes.size()));
    put32(b, def.usedPages);
    put32(b, def.freePages);
    for (const auto& ri : def.realIndexes) {
        put32(b, 0);
        put32(b, ri.rowCount);
        put32(b, 0);
    }
    for (const auto& c : def.columns) {
        put8(b, std::uint8_t(c.type));
        put32(b, c.tag ? c.tag : kDefinitionTag);
        put16(b, c.number);
        put16(b, c.varIndex);
        put16(b, c.number2);
        put16(b, c.misc);
        put16(b, c.miscExt);
        put8(b, c.flags);
        put8(b, c.extraFlags);
        put32(b, 0);
        put16(b, c.fixedOffset);
        put16(b, c.length);
    }
    for (const auto& c : def.columns) putName(b, c.name);
    for (const auto& ri : def.realIndexes) {
        put32(b, ri.tag ? ri.tag : kDefinitionTag);
        for (std::size_t k = 0; k < format::kMaxIndexColumns; ++k) {
            if (k < ri.columns.size()) {
                put16(b, ri.columns[k].columnNumber);
                put8(b, ri.columns[k].ascending ? 0x01 : 0x00);
            } else {
                put16(b, 0xFFFF);
                put8(b, 0);
            }
        }
        put32(b, ri.usedPages);
        put32(b, ri.firstPage);
        put32(b, 0);
        put8(b, ri.flags);
        for (int k = 0; k < 5; ++k) put8(b, 0);
    }
    for (const auto& li : def.logicalIndexes) {
        put32(b, li.tag ? li.tag : kDefinitionTag);
        put32(b, li.number);
        put32(b, li.realIndex);
        put8(b, li.relatedTableType);
        put32(b, std::uint32_t(li.relatedIndex));
        put32(b, li.relatedTablePage);
        put8(b, li.cascadeUpdates);
        put8(b, li.cascadeDeletes);
        put8(b, li.kind);
        put32(b, 0);
    }
    for (const auto& li : def.logicalIndexes) putName(b, li.name);
    for (const auto& u : def.variableColumnUsage) {
        put16(b, u.columnNumber);
        put32(b, u.usedPages);
        put32(b, u.freePages);
    }
    put16(b, 0xFFFF);
    store32(b.data() + format::kTdefLength, std::uint32_t(b.size()));
    return b;
}

std::size_t tableDefinitionPageCount(std::size_t length) {
    if (length <= format::kPageSize) return 1;
    const std::size_t perPage = format::kPageSize - format::kTdefContinuationHeader;
    return 1 + (length - format::kPageSize + perPage - 1) / perPage;
}

std::vector<std::vector<std::uint8_t>> tableDefinitionPages(const std::vector<std::uint8_t>& bytes,
                                                            std::span<const std::uint32_t> pages) {
    if (pages.size() != tableDefinitionPageCount(bytes.size()))
        throw Error("A table definition needs " + std::to_string(tableDefinitionPageCount(bytes.size())) + " pages.");
    std::vector<std::vector<std::uint8_t>> out;
    std::size_t from = 0;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        std::vector<std::uint8_t> p(format::kPageSize, 0);
        const std::size_t header = i == 0 ? 0 : format::kTdefContinuationHeader;
        const std::size_t n = std::min(bytes.size() - from, format::kPageSize - header);
        std::copy(bytes.begin() + long(from), bytes.begin() + long(from + n), p.begin() + long(header));
        from += n;
        p[0] = format::kTableDefinitionPage;
        p[1] = 0x01;
        // Free bytes as Jet counts them: none on a full page.
        store16(p.data() + 2, std::uint16_t(std::max<long>(0, long(format::kPageSize) - long(header + n) - 8)));
        store32(p.data() + format::kTdefNextPage, i + 1 < pages.size() ? pages[i + 1] : 0);
        out.push_back(std::move(p));
    }
    return out;
}

TableDefinition readDefinition(PageSession& session, std::uint32_t tdefPage) {
    const auto bytes = gatherTableDefinitionBytes(tdefPage, [&](std::uint32_t n) {
        return std::span<const std::uint8_t>(session.read(n));
    });
    return parseTableDefinition(bytes, tdefPage);
}

void writeDefinition(PageSession& session, PageAllocator& pages, const TableDefinition& def) {
    const std::vector<std::uint8_t> bytes = serializeTableDefinition(def);
    std::vector<std::uint32_t> chain{def.firstPage};
    for (std::uint32_t next = load32(session.read(def.firstPage).data() + format::kTdefNextPage); next != 0;) {
        if (std::find(chain.begin(), chain.end(), next) != chain.end() || next >= session.pageCount())
            throw Error("The database file is damaged: a table definition loops.");
        chain.push_back(next);
        next = load32(session.read(next).data() + format::kTdefNextPage);
    }
    const std::size_t need = tableDefinitionPageCount(bytes.size());
    while (chain.size() > need) {
        pages.freePage(chain.back());
        chain.pop_back();
    }
    while (chain.size() < need) chain.push_back(pages.allocatePage());
    const auto images = tableDefinitionPages(bytes, chain);
    for (std::size_t i = 0; i < chain.size(); ++i) session.modify(chain[i]) = images[i];
}

}  // namespace jet
