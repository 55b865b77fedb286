#pragma once
// A table's definition as stored on its TDEF page chain: the raw facts the reader needs and the
// writer must write back. parseTableDefinition reads them; the public TableDef is derived.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "jet/value.h"

namespace jet {

class Pager;

struct ColumnDefinition {
    std::string name;
    ColumnType type = ColumnType::Text;
    std::uint32_t tag = 0;          // bytes 1-4 of the entry; Jet repeats it in the logical indexes
    std::uint16_t number = 0;       // position in the row's null mask; counts deleted columns
    std::uint16_t varIndex = 0;     // slot in the row's variable offset table
    std::uint16_t number2 = 0;
    std::uint16_t misc = 0;         // text: sort order; numeric: precision (low) and scale (high)
    std::uint16_t miscExt = 0;
    std::uint8_t flags = 0;         // format::kColumn*
    std::uint8_t extraFlags = 0;    // format::kColumnCompressedText
    std::uint16_t fixedOffset = 0;  // from the end of the row's column count
    std::uint16_t length = 0;       // bytes (text: twice the characters)

    bool fixed() const;
    bool autoNumber() const;
    bool compressedText() const;
    std::uint8_t precision() const { return std::uint8_t(misc & 0xFF); }
    std::uint8_t scale() const { return std::uint8_t(misc >> 8); }
};

struct IndexColumnReference {
    std::uint16_t columnNumber = 0;  // ColumnDefinition::number
    bool ascending = true;
};

// The physical index: its key columns and its B-tree.
struct RealIndexDefinition {
    std::uint32_t rowCount = 0;          // from the 12-byte block before the columns
    std::uint32_t tag = 0;
    std::vector<IndexColumnReference> columns;
    std::uint32_t usedPages = 0;         // row pointer to the index's usage map
    std::uint32_t firstPage = 0;         // root page of the B-tree
    std::uint8_t flags = 0;              // format::kIndex*
};

// What SQL calls an index; several may share one real index.
struct LogicalIndexDefinition {
    std::string name;
    std::uint32_t tag = 0;
    std::uint32_t number = 0;
    std::uint32_t realIndex = 0;
    std::uint8_t relatedTableType = 0;
    std::int32_t relatedIndex = -1;
    std::uint32_t relatedTablePage = 0;
    std::uint8_t cascadeUpdates = 0;
    std::uint8_t cascadeDeletes = 0;
    std::uint8_t kind = 0;               // format::kLogicalPrimaryKey / kLogicalForeignKey
};

struct VariableColumnUsage {
    std::uint16_t columnNumber = 0;
    std::uint32_t usedPages = 0;
    std::uint32_t freePages = 0;
};

struct TableDefinition {
    std::uint32_t firstPage = 0;
    std::uint32_t rowCount = 0;       // as Jet counted; system tables may carry stale counts
    std::uint32_t nextAutoNumber = 0;
    std::uint8_t autoNumberFlag = 0;
    std::uint32_t complexAutoNumber = 0;
    std::uint8_t tableType = 0;       // format::kUserTable / kSystemTable
    std::uint16_t maxColumns = 0;     // never shrinks: deleted columns keep their numbers
    std::uint16_t varColumnCount = 0;
    std::uint32_t usedPages = 0;      // row pointer to the table's page usage map
    std::uint32_t freePages = 0;      // row pointer to the map of pages with free space
    std::vector<ColumnDefinition> columns;  // sorted by number, the table's column order
    std::vector<RealIndexDefinition> realIndexes;
    std::vector<LogicalIndexDefinition> logicalIndexes;
    std::vector<VariableColumnUsage> variableColumnUsage;
};

// The definition bytes of a table: the first page whole, then each continuation page without
// its 8-byte header, `page(n)` giving the bytes of page n (from the file, or from a write
// session). The chain is bounded by the file's page count and may not revisit a page.
std::vector<std::uint8_t> gatherTableDefinitionBytes(std::uint32_t firstPage,
                                                     const std::function<std::span<const std::uint8_t>(std::uint32_t)>& page);
std::vector<std::uint8_t> readTableDefinitionBytes(const Pager& pager, std::uint32_t firstPage);

TableDefinition parseTableDefinition(std::span<const std::uint8_t> bytes, std::uint32_t firstPage);

inline TableDefinition readTableDefinition(const Pager& pager, std::uint32_t firstPage) {
    return parseTableDefinition(readTableDefinitionBytes(pager, firstPage), firstPage);
}

// The name of a real index: its first logical index's, else "#" and its number.
std::string indexNameOf(const TableDefinition& def, std::size_t real);

// The public view: columns by name and type, indexes by name with their columns and flags.
TableDef toTableDef(const TableDefinition& def, const std::string& name);

}  // namespace jet
