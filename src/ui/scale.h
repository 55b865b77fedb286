#pragma once
// The windows' look: sizes designed at 96 dpi that follow the screen's DPI, and the designed
// small font.

#include <QFont>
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

// The designed small font: MS Sans Serif 8 pt, or on Linux a font of nearly its metrics that
// the setup installs (DejaVu Sans Condensed).
QFont DesignFont();

}  // namespace ui
