#pragma once
// Index keys as Jet 4 writes them into .mdb index pages: one flag byte per column
// (value present or null, flipped for descending columns) followed by the value's bytes,
// chosen so that comparing keys byte by byte gives the index order. A Yes/No column, which
// has no null, is one byte and no flag.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jet/value.h"

namespace jet::indexkey {

// Whether the engine can build keys for a column of this type.
bool typeSupported(ColumnType type);

// First character of `utf8` that the General sort order tables we carry do not cover
// (they cover Latin-1, Windows-1251 and the Cyrillic block), or nothing when all are covered.
std::optional<char32_t> unsupportedCharacter(std::string_view utf8);

// Appends one column's key. Throws Error for an unsupported type or character; callers
// check first with typeSupported/unsupportedCharacter to name the index in the message.
void append(std::vector<std::uint8_t>& key, ColumnType type, const Value& value, bool ascending);

// The text part alone (no flag byte): General sort order codes for `utf8`.
void appendText(std::vector<std::uint8_t>& key, std::string_view utf8, bool ascending);

}  // namespace jet::indexkey
