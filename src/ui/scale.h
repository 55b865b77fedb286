#pragma once
// Sizes are designed at 96 dpi and follow the screen's DPI.

#include <QWidget>

#include <cmath>

namespace ui {

inline double DpiFactor(const QWidget* widget) {
    const int dpi = widget != nullptr ? widget->logicalDpiX() : 96;
    return dpi > 0 ? dpi / 96.0 : 1.0;
}

inline int Scaled(const QWidget* widget, int pixels) {
    return static_cast<int>(std::lround(pixels * DpiFactor(widget)));
}

}  // namespace ui
