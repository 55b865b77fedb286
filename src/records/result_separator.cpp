/*
 * Detects which decimal separator stored results use, by scanning one column until a text that
 * reads as a number contains a point or comma.
 */
#include "records/result_separator.h"

#include <span>

#include "jet/database.h"
#include "records/result_evaluation.h"

namespace records {

std::optional<char> ResultSeparatorOf(std::string_view text) {
    const std::size_t at = text.find_first_of(".,");
    if (at == std::string_view::npos || !ReadResultNumber(text)) return std::nullopt;
    // A number has one separator: a text holding a '.' reads with '.', any other with ','.
    return text.find('.') != std::string_view::npos ? '.' : ',';
}

std::optional<char> StoredResultSeparator(const jet::Database& db, std::string_view table) {
    const int column = db.table(table).columnIndex("AlcoholContent");
    if (column < 0) return std::nullopt;
    std::optional<char> found;
    db.scan(
        table,
        [&](jet::RowId, std::span<const jet::Value> cells) {
            // The scan asks for a single column, so it is cell 0. A text without a separator, such
            // as "13", leaves found empty and the scan goes on; the first hit returns false, which
            // ends it.
            if (const auto* text = std::get_if<std::string>(&cells[0])) found = ResultSeparatorOf(*text);
            return !found;
        },
        std::span<const int>(&column, 1));
    return found;
}

}  // namespace records
