/*
 * Turns the grid's sort into two ini entries and back. ParseGridSort looks the stored field name
 * up in GridColumns() to recover an index, and WriteGridSort stores that column's field name
 * rather than its index, so a saved sort still finds its column after the columns are reordered.
 */
#include "ui/grid_sort_setting.h"

#include "settings/config.h"
#include "settings/ini_file.h"
#include "ui/grid_model.h"

namespace ui {

std::optional<GridSort> ParseGridSort(const std::vector<std::string>& entries) {
    const std::optional<std::string> field = settings::findEntry(entries, settings::kSortColumnKey);
    const std::optional<std::string> order = settings::findEntry(entries, settings::kSortOrderKey);
    if (!field || !order)
        return std::nullopt;
    GridSort sort;
    if (settings::namesEqual(*order, settings::kSortAscending))
        sort.ascending = true;
    else if (settings::namesEqual(*order, settings::kSortDescending))
        sort.ascending = false;
    else
        return std::nullopt;
    for (int column = 0; column < kGridColumnCount; ++column) {
        if (settings::namesEqual(*field, GridColumns()[column].field)) {
            sort.column = column;
            return sort;
        }
    }
    return std::nullopt;
}

bool WriteGridSort(settings::IniFile& ini, const std::optional<GridSort>& sort) {
    if (!sort)
        return ini.eraseSection(settings::kSortSection);
    // The index is used on GridColumns() below, so one outside 0 to kGridColumnCount - 1 ends here
    // with nothing written.
    if (sort->column < 0 || sort->column >= kGridColumnCount)
        return false;
    return ini.writeKey(settings::kSortSection, settings::kSortColumnKey, GridColumns()[sort->column].field) &&
           ini.writeKey(settings::kSortSection, settings::kSortOrderKey,
                         sort->ascending ? settings::kSortAscending : settings::kSortDescending);
}

}  // namespace ui
