#pragma once
// Keeping windows on the screen: a window never reaches past the screen's available area
// (task bars excluded), also when the screen is small or its scale factor large.

#include <QMargins>
#include <QRect>

class QWidget;

namespace ui {

// The client rectangle for a window that wants `wanted` (client area) with a frame of
// `frame` on a screen whose available area is `available`: as wanted where it fits, else
// shrunk to fit (frame included) and moved inside, top-left corner first.
QRect FitInside(const QRect& wanted, const QMargins& frame, const QRect& available);

// The frame the window system puts round `window`: its real margins once it is shown, an
// estimate from the style's title bar height before.
QMargins WindowFrame(const QWidget* window);

// Moves and, where needed, shrinks a top-level window (and its minimum size) so that it lies
// inside the available area of its screen.
void KeepInsideScreen(QWidget* window);

// Puts `window` centred over `owner`'s window, then inside the screen.
void CentreOver(QWidget* window, const QWidget* owner);

}  // namespace ui
