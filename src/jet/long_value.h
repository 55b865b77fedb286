#pragma once
// Memo and OLE values: a 12-byte field in the row that holds the data inline, points to one
// long value row, or starts a chain of them.

#include <cstdint>
#include <span>

#include "jet/pager.h"
#include "jet/value.h"

namespace jet {

struct LongValueField {
    std::uint32_t length = 0;     // total bytes of the value
    std::uint32_t kind = 0;       // format::kLongValueInline / kLongValueSinglePage / 0 (chain)
    std::uint32_t pointer = 0;    // first long value row (row in the low byte)
    static LongValueField parse(std::span<const std::uint8_t> field);
};

// Reads the whole value into `out` (replacing its contents). A chain that loops, ends early or
// leaves the file is an Error; the value never grows past what the chain actually holds.
void readLongValue(const Pager& pager, std::span<const std::uint8_t> field, Bytes& out);

}  // namespace jet
