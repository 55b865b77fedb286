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

// MS Sans Serif 8 pt where it exists; elsewhere a sans serif of similar width, so that the
// texts fit the designed sizes.
inline QFont DesignFont() {
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                      QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans Narrow"),
                      QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("DejaVu Sans")});
    font.setPointSize(8);
    return font;
}

}  // namespace ui
