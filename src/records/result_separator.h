#pragma once
// The one decimal separator of a database's stored results. A result is stored as a text
// ("0.250"), and a file keeps the separator its rows already use, whatever the locale of the
// process that adds to it; an empty file takes the one of its first rows. Files that hold both
// spellings from before stay as they are: the duplicate keys compare results as numbers.

#include <optional>
#include <string>
#include <string_view>

namespace jet { class Database; }

namespace records {

// '.' or ',' of a text that reads as a result number with a decimal separator; else nothing.
std::optional<char> ResultSeparatorOf(std::string_view text);

// The separator of the first result text in `table` (storage order, so the oldest rows decide)
// that has one; nothing when no row has one or the table has no AlcoholContent. Throws
// jet::Error like a scan.
std::optional<char> StoredResultSeparator(const jet::Database& db, std::string_view table);

}  // namespace records
