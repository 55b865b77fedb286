#pragma once
// The catalog: rows of MSysObjects, whose definition always starts at page 2.

#include <cstdint>
#include <string>
#include <vector>

#include "jet/value.h"

namespace jet {

class Pager;

struct CatalogEntry {
    std::int32_t id = 0;
    std::int32_t parentId = 0;
    std::string name;
    std::int32_t type = 0;
    std::uint32_t flags = 0;
    RowId row;  // where the entry is stored (the writer deletes it when a table is dropped)

    static constexpr std::int32_t kTable = 1;
    static constexpr std::uint32_t kSystemFlags = 0x80000002u;

    // A table's id holds its definition page in the low three bytes.
    std::uint32_t definitionPage() const { return std::uint32_t(id) & 0x00FFFFFFu; }
    bool isTable() const { return type == kTable; }
    bool isUserTable() const { return isTable() && (flags & kSystemFlags) == 0; }
};

// Every catalog row, in storage order.
std::vector<CatalogEntry> readCatalog(const Pager& pager);

}  // namespace jet
