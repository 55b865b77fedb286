#pragma once
// The writing counterpart of parseTableDefinition: the definition bytes as Jet lays them out.

#include <cstdint>
#include <vector>

#include "jet/table_definition.h"

namespace jet {

// Jet's creation stamp for structures it writes into a definition (seen as 0x0659 in files Jet
// made); readers do not interpret it.
inline constexpr std::uint32_t kDefinitionTag = 0x0659;

// The whole definition, 8-byte page header included, for a single page.
std::vector<std::uint8_t> serializeTableDefinition(const TableDefinition& def);

}  // namespace jet
