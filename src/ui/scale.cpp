#include "ui/scale.h"

#include <QStringList>

namespace ui {

QFont DesignFont() {
    // The windows were laid out for MS Sans Serif 8 pt. Where that family's outline sibling or
    // Tahoma is missing (Linux), DejaVu Sans Condensed 8 pt (fonts-dejavu-extra) has nearly its
    // widths and the same line height, a real bold for the grid's cells, and Cyrillic.
    QFont font;
    font.setFamilies({QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Tahoma"),
                      QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans")});
    font.setPointSize(8);
    return font;
}

}  // namespace ui
