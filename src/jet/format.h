#pragma once
// Fixed facts of the Jet 4 file layout shared by the reading and the writing code.
// Offsets were checked against files written by Jet itself, not only taken from public notes.

#include <cstddef>
#include <cstdint>

namespace jet::format {

inline constexpr std::size_t kPageSize = 4096;

enum PageType : std::uint8_t {
    kDatabaseDefinitionPage = 0x00,
    kDataPage = 0x01,
    kTableDefinitionPage = 0x02,
    kIndexNodePage = 0x03,
    kIndexLeafPage = 0x04,
    kUsageMapPage = 0x05,
};

// MSysObjects' definition always starts here; the catalog is bootstrapped from it.
inline constexpr std::uint32_t kCatalogPage = 2;

// Data pages (also long value pages, which carry "LVAL" where the owner page would be).
inline constexpr std::size_t kDataFreeSpace = 0x02;
inline constexpr std::size_t kDataOwner = 0x04;
inline constexpr std::size_t kDataRowCount = 0x0C;
inline constexpr std::size_t kDataRowTable = 0x0E;
inline constexpr std::uint32_t kLongValueOwner = 0x4C41564C;  // "LVAL"
inline constexpr std::uint16_t kRowOffsetMask = 0x1FFF;
// A slot with this bit is not a row of its own: deleted, or the target of an overflow pointer.
inline constexpr std::uint16_t kRowDeleted = 0x8000;
// A slot with only this bit holds a 4-byte pointer to where the row now lives.
inline constexpr std::uint16_t kRowOverflow = 0x4000;

// Table definition pages.
inline constexpr std::size_t kTdefNextPage = 0x04;
inline constexpr std::size_t kTdefLength = 0x08;
inline constexpr std::size_t kTdefRowCount = 0x10;
inline constexpr std::size_t kTdefAutoNumber = 0x14;
inline constexpr std::size_t kTdefAutoNumberFlag = 0x18;
inline constexpr std::size_t kTdefComplexAutoNumber = 0x1C;
inline constexpr std::size_t kTdefTableType = 0x28;
inline constexpr std::size_t kTdefMaxColumns = 0x29;
inline constexpr std::size_t kTdefVarColumns = 0x2B;
inline constexpr std::size_t kTdefColumns = 0x2D;
inline constexpr std::size_t kTdefLogicalIndexes = 0x2F;
inline constexpr std::size_t kTdefRealIndexes = 0x33;
inline constexpr std::size_t kTdefUsedPages = 0x37;
inline constexpr std::size_t kTdefFreePages = 0x3B;
inline constexpr std::size_t kTdefBlockEnd = 0x3F;
inline constexpr std::size_t kTdefContinuationHeader = 8;
inline constexpr std::size_t kRealIndexCountEntry = 12;
inline constexpr std::size_t kColumnEntry = 25;
inline constexpr std::size_t kRealIndexEntry = 52;
inline constexpr std::size_t kLogicalIndexEntry = 28;
inline constexpr std::size_t kMaxIndexColumns = 10;
inline constexpr std::size_t kMaxIndexes = 32;  // logical indexes of one table, as Access allows
inline constexpr std::uint8_t kUserTable = 0x4E;
inline constexpr std::uint8_t kSystemTable = 0x53;

// Column flags in the definition.
inline constexpr std::uint8_t kColumnFixed = 0x01;
inline constexpr std::uint8_t kColumnNullable = 0x02;
inline constexpr std::uint8_t kColumnAutoLong = 0x04;
inline constexpr std::uint8_t kColumnAutoGuid = 0x40;
inline constexpr std::uint8_t kColumnHyperlink = 0x80;
inline constexpr std::uint8_t kColumnCompressedText = 0x01;  // in the second flag byte

// Index flags (real index block, offset 46; some public notes put them 4 bytes earlier).
inline constexpr std::uint8_t kIndexUnique = 0x01;
inline constexpr std::uint8_t kIndexIgnoreNulls = 0x02;
inline constexpr std::uint8_t kIndexRequired = 0x08;
inline constexpr std::uint8_t kLogicalPrimaryKey = 0x01;
inline constexpr std::uint8_t kLogicalForeignKey = 0x02;

// Index pages. Jet 4 has 4 more bytes before prev/next/tail than Jet 3.
inline constexpr std::size_t kIndexFreeSpace = 0x02;
inline constexpr std::size_t kIndexOwner = 0x04;
inline constexpr std::size_t kIndexPrevPage = 0x0C;
inline constexpr std::size_t kIndexNextPage = 0x10;
inline constexpr std::size_t kIndexTailPage = 0x14;
inline constexpr std::size_t kIndexPrefixLength = 0x18;
inline constexpr std::size_t kIndexEntryMask = 0x1B;
inline constexpr std::size_t kIndexEntriesStart = 0x1E0;

// Usage map pages (type 0x05): the bitmap follows a 4-byte header.
inline constexpr std::size_t kUsageMapPageHeader = 4;
inline constexpr std::uint32_t kPagesPerMapPage = (kPageSize - kUsageMapPageHeader) * 8;

// Long value field in a row: 12-byte header, maybe followed by the data itself.
inline constexpr std::size_t kLongValueHeader = 12;
inline constexpr std::uint32_t kLongValueInline = 0x80000000u;
inline constexpr std::uint32_t kLongValueSinglePage = 0x40000000u;
inline constexpr std::uint32_t kLongValueLengthMask = 0x3FFFFFFFu;

// A row pointer as stored in definitions and long value fields: row number in the low byte.
inline constexpr std::uint32_t pointerPage(std::uint32_t p) { return p >> 8; }
inline constexpr std::uint16_t pointerRow(std::uint32_t p) { return static_cast<std::uint16_t>(p & 0xFF); }
inline constexpr std::uint32_t makePointer(std::uint32_t page, std::uint16_t row) {
    return (page << 8) | (row & 0xFFu);
}

}  // namespace jet::format
