/*
 * Keeps a top-level window, frame included, within the available area of a screen. The fitting
 * itself is plain rectangle arithmetic on the client area, with the frame margins taken off the
 * screen instead of added to the window. Keeping a window inside feeds its geometry and frame
 * margins to that arithmetic and applies the result; centring moves the window first and then goes
 * through the same step.
 */
#include "ui/window_geometry.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace ui {

QRect FitInside(const QRect& wanted, const QMargins& frame, const QRect& available) {
    // The room is at least 1 pixel, so a frame wider than the screen still leaves a size that is
    // not empty. An available width of 800 with side margins of 4 each gives 792.
    const int roomWidth = std::max(1, available.width() - frame.left() - frame.right());
    const int roomHeight = std::max(1, available.height() - frame.top() - frame.bottom());
    QRect client(wanted.topLeft(), QSize(std::min(wanted.width(), roomWidth), std::min(wanted.height(), roomHeight)));
    // Right and bottom edges first, then left and top, so that the title bar stays reachable.
    const QRect inner = available.marginsRemoved(frame);
    if (client.right() > inner.right())
        client.moveRight(inner.right());
    if (client.bottom() > inner.bottom())
        client.moveBottom(inner.bottom());
    if (client.left() < inner.left())
        client.moveLeft(inner.left());
    if (client.top() < inner.top())
        client.moveTop(inner.top());
    return client;
}

QMargins WindowFrame(const QWidget* window) {
    // A hidden window, or a visible one whose margins are still null, falls through to the
    // estimate below.
    if (const QWindow* handle = window->windowHandle(); handle != nullptr && window->isVisible()) {
        const QMargins margins = handle->frameMargins();
        if (!margins.isNull())
            return margins;
    }
    const int border = 4;
    const int title = window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window);
    return QMargins(border, title + border, border, border);
}

void KeepInsideScreen(QWidget* window) {
    if (window->isMaximized() || window->isFullScreen())
        return;
    const QScreen* screen = window->screen() != nullptr ? window->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    const QRect available = screen->availableGeometry();
    const QMargins frame = WindowFrame(window);
    const QRect fitted = FitInside(window->geometry(), frame, available);
    // A minimum size that cannot be met on this screen gives way to it.
    window->setMinimumSize(std::min(window->minimumWidth(), fitted.width()),
                           std::min(window->minimumHeight(), fitted.height()));
    // The minimum size had to be lowered first: setGeometry would otherwise enlarge the rectangle
    // to the old minimum.
    if (fitted != window->geometry())
        window->setGeometry(fitted);
}

void CentreOver(QWidget* window, const QWidget* owner) {
    if (owner != nullptr) {
        const QRect over = owner->window()->frameGeometry();
        QRect client = window->geometry();
        client.moveCenter(over.center());
        // move() places the frame's corner while geometry() is the client area, so the offset
        // between the two is added to the target.
        window->move(client.topLeft() + (window->frameGeometry().topLeft() - window->geometry().topLeft()));
    }
    KeepInsideScreen(window);
}

}  // namespace ui
