#pragma once
// Walks a table's live rows in storage order: the pages of its usage map in ascending order,
// the rows of each page in slot order. Overflow pointers are followed to where the row lives;
// the row keeps the identity of its original slot (which the indexes point to).

#include <cstdint>
#include <functional>
#include <span>

#include "jet/pager.h"
#include "jet/table_definition.h"
#include "jet/value.h"

namespace jet {

using StoredRowVisitor = std::function<bool(RowId, std::span<const std::uint8_t>)>;

void scanStoredRows(const Pager& pager, const TableDefinition& def, const StoredRowVisitor& visit);

// The stored bytes of one row by its id, following an overflow pointer; false when the slot is
// deleted or does not belong to the table.
bool readStoredRow(const Pager& pager, const TableDefinition& def, RowId id,
                   const std::function<void(std::span<const std::uint8_t>)>& use);

}  // namespace jet
