#pragma once
// The grid's sort in section Sort of config.ini, so that the grid comes up sorted as it was left:
//   [Sort]
//   Column=DateTime
//   Order=Descending

#include <optional>
#include <string>
#include <vector>

namespace settings { class IniFile; }

namespace ui {

struct GridSort {
    int column = 0;  // index into GridColumns()
    bool ascending = true;
};

// The sort the entries of section Sort name. Field and direction names compare without letter
// case; nullopt when either key is missing or names no grid column or direction.
std::optional<GridSort> ParseGridSort(const std::vector<std::string>& entries);

// Keeps `sort` in section Sort, replacing the keys in place; no sort erases the section. False
// when the file could not be written.
bool WriteGridSort(settings::IniFile& ini, const std::optional<GridSort>& sort);

}  // namespace ui
