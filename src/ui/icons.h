#pragma once
// Pictures of the main window's small buttons that the style has no icon for, drawn so that
// they stay sharp at any scale factor.

#include <QIcon>

namespace ui {

// "№" on a field: the button that asks for an instrument's number.
QIcon NumberIcon();
// A calendar page: the toggle that limits the rows to the chosen dates.
QIcon DateRangeIcon();

}  // namespace ui
