#pragma once
// One entry of section GridLayout: key "StatDBGridEh.<field>", value nine integers.

#include <optional>
#include <string>
#include <string_view>

namespace ui {

inline constexpr std::string_view kGridName = "StatDBGridEh";

struct GridLayoutEntry {
    int position = 0;
    int width = 0;
    int sortMarker = 0;    // 0 none, 1 arrow down (descending), 2 arrow up (ascending)
    bool visible = true;
    int sortIndex = 0;
    // Drop-down and in-row settings the program never changes: the grid's defaults.
    int dropDownRows = 7;
    int dropDownWidth = 0;
    int inRowLinePosition = 0;
    int inRowLineHeight = 1;
};

std::string GridLayoutKey(std::string_view field);
std::string FormatGridLayoutValue(const GridLayoutEntry& entry);

// Only the position and the width are read back; a field that is no number stays unset.
struct ParsedGridLayout {
    std::optional<int> position;
    std::optional<int> width;
};
// Fields are separated by commas and blanks, a run of them counting as one.
ParsedGridLayout ParseGridLayoutValue(std::string_view value);

}  // namespace ui
