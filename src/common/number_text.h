#pragma once
// A number as plain text with the given decimal separator: up to 15 significant digits, no
// thousands grouping, no locale read.

#include <cstdio>
#include <string>

namespace common {

inline std::string NumberText(double value, char decimalSeparator) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.15g", value);
    std::string text = buffer;
    for (char& c : text)
        if (c == '.') c = decimalSeparator;
    return text;
}

}  // namespace common
