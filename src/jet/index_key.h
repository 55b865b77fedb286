#pragma once
// Index keys as Jet 4 writes them into .mdb index pages: one flag byte per column
// (value present or null, flipped for descending columns) followed by the value's bytes,
// chosen so that comparing keys byte by byte gives the index order. A Yes/No column, which
// has no null, is one byte and no flag.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "jet/value.h"

namespace jet::indexkey {

// Whether the engine can build keys for a column of this type (every type Access indexes).
bool typeSupported(ColumnType type);

// Whether a Text or Memo column's sort order (the column's sort order word and the version
// byte above its next word) is the one appendText writes: General, as Access 2000-2007 keep it.
// Access 2010 and later mark their own General order with version 1, whose codes differ.
bool textSortOrderSupported(std::uint16_t sortOrder, std::uint16_t sortOrderNext);

// Appends one column's key. Keys compare as the index orders its entries; for a descending
// Decimal column that is not numeric order across signs (the negative numbers come first, as
// Access 2000-2003 keep them). Throws Error for an unsupported type or a value of another kind;
// callers check the type first with typeSupported to name the index in the message.
void append(std::vector<std::uint8_t>& key, ColumnType type, const Value& value, bool ascending);

// The text part alone (no flag byte): the General sort order (Access 2000-2007) codes of the
// first 255 UTF-16 code units of `utf8`, trailing spaces left out. Every character has codes:
// those the sort order gives no weight to leave no trace, surrogates have computed ones.
void appendText(std::vector<std::uint8_t>& key, std::string_view utf8, bool ascending);

}  // namespace jet::indexkey
