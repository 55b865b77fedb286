#pragma once
// The writing counterpart of parseTableDefinition: the definition bytes as Jet lays them out,
// read and written through the writer's page session.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "jet/page_allocator.h"
#include "jet/page_session.h"
#include "jet/table_definition.h"

namespace jet {

// Jet's creation stamp for structures it writes into a definition (seen as 0x0659 in files Jet
// made); readers do not interpret it.
inline constexpr std::uint32_t kDefinitionTag = 0x0659;

// The whole definition, 8-byte page header included (its next page and free space left to
// tableDefinitionPages); longer than a page when the table has many columns or indexes.
std::vector<std::uint8_t> serializeTableDefinition(const TableDefinition& def);

// How many pages a definition of `length` bytes takes: the first page whole, then continuation
// pages that each begin with an 8-byte header of their own.
std::size_t tableDefinitionPageCount(std::size_t length);
// The definition's pages, chained in the order of `pages` (as many as tableDefinitionPageCount).
std::vector<std::vector<std::uint8_t>> tableDefinitionPages(const std::vector<std::uint8_t>& bytes,
                                                            std::span<const std::uint32_t> pages);

// A table's definition as the session sees it, continuation pages included.
TableDefinition readDefinition(PageSession& session, std::uint32_t tdefPage);
// Writes the definition onto the table's chain of definition pages, grown or shortened to the
// length it needs.
void writeDefinition(PageSession& session, PageAllocator& pages, const TableDefinition& def);

}  // namespace jet
