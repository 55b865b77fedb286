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

// Tahoma 8 pt: the metrics of the MS Sans Serif 8 pt that the windows were laid out for, with a
// real bold face and Cyrillic. Windows has it; on Linux the copy in Wine's font package
// (fonts-wine) is registered on the first call. Without either, a sans serif of similar width.
QFont DesignFont();

}  // namespace ui
