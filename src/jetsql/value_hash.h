#pragma once
// Hashes of cell values that agree with Jet's equality (text without regard to case, numbers
// by value whatever their type), for the hash join and for DISTINCT.

#include <cstddef>
#include <cstdint>

#include "jet/value.h"

namespace jetsql {

inline constexpr std::uint64_t kHashSeed = 14695981039346656037ull;

void hashBytes(std::uint64_t& h, const void* data, std::size_t n);

// Mixes the value into h, consistent with compareValues()==0 for values of one kind of
// column (text, number, binary, GUID); false, with h unchanged, for a null.
bool hashValue(std::uint64_t& h, const jet::Value& v);

}  // namespace jetsql
