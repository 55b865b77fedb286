#pragma once
// The writing counterpart of parseTableDefinition: the definition bytes as Jet lays them out,
// read and written through the writer's page session.

#include <cstdint>
#include <vector>

#include "jet/page_session.h"
#include "jet/table_definition.h"

namespace jet {

// Jet's creation stamp for structures it writes into a definition (seen as 0x0659 in files Jet
// made); readers do not interpret it.
inline constexpr std::uint32_t kDefinitionTag = 0x0659;

// The whole definition, 8-byte page header included, for a single page.
std::vector<std::uint8_t> serializeTableDefinition(const TableDefinition& def);

// A table's definition as the session sees it, continuation pages included.
TableDefinition readDefinition(PageSession& session, std::uint32_t tdefPage);
// Writes the definition back over its first page; one spread over several pages is refused.
void writeDefinition(PageSession& session, const TableDefinition& def);

}  // namespace jet
