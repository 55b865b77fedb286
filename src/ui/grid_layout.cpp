/*
 * Turns one column's grid settings into a text of comma-separated integers and reads the first two
 * of them back. The key joins the grid's name and the field's name with a dot.
 */
#include "ui/grid_layout.h"

#include <charconv>
#include <vector>

namespace ui {

std::string GridLayoutKey(std::string_view field) {
    std::string key(kGridName);
    key += '.';
    key += field;
    return key;
}

std::string FormatGridLayoutValue(const GridLayoutEntry& e) {
    // The order is the stored format, and the parser relies on position and width coming first.
    // Position 3 and width 75 with the other defaults give "3,75,0,1,0,7,0,0,1".
    const int values[9] = {e.position,     e.width,         e.sortMarker,        e.visible ? 1 : 0,  e.sortIndex,
                           e.dropDownRows, e.dropDownWidth, e.inRowLinePosition, e.inRowLineHeight};
    std::string text;
    for (int i = 0; i < 9; ++i) {
        if (i > 0)
            text += ',';
        text += std::to_string(values[i]);
    }
    return text;
}

namespace {

std::optional<int> ReadInteger(std::string_view field) {
    if (field.empty())
        return std::nullopt;
    // from_chars does not accept a leading plus, so it is stepped over.
    std::size_t start = field.front() == '+' ? 1 : 0;
    int value = 0;
    const char* first = field.data() + start;
    const char* last = field.data() + field.size();
    const auto [end, error] = std::from_chars(first, last, value, 10);
    // The whole field has to be a number: "75px" and a value too large for int both stay unset.
    if (error != std::errc() || end != last || first == last)
        return std::nullopt;
    return value;
}

}  // namespace

ParsedGridLayout ParseGridLayoutValue(std::string_view value) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    auto separator = [](char c) { return c == ',' || c == ' ' || c == '\t'; };
    while (i < value.size()) {
        // Separators in a row leave no empty field: "3,,75" reads as position 3 and width 75.
        while (i < value.size() && separator(value[i]))
            ++i;
        const std::size_t start = i;
        while (i < value.size() && !separator(value[i]))
            ++i;
        if (i > start)
            fields.push_back(value.substr(start, i - start));
    }
    ParsedGridLayout parsed;
    if (!fields.empty())
        parsed.position = ReadInteger(fields[0]);
    if (fields.size() > 1)
        parsed.width = ReadInteger(fields[1]);
    return parsed;
}

}  // namespace ui
