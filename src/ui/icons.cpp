/*
 * Draws small button pictures with QPainter instead of loading image files. Each public function
 * hands a drawing routine to Drawn, which runs it once per pixel size on a 16 by 16 grid, so the
 * routines need not know the real size.
 */
#include "ui/icons.h"

#include <QFont>
#include <QPainter>
#include <QPixmap>

#include <functional>

namespace ui {

namespace {

// One 16-unit picture at 1x, 2x and 3x device pixels.
QIcon Drawn(const std::function<void(QPainter&)>& draw) {
    QIcon icon;
    for (const int scale : {1, 2, 3}) {
        QPixmap pixmap(16 * scale, 16 * scale);
        // A new pixmap's content is undefined until filled.
        pixmap.fill(Qt::transparent);
        {
            // The inner block ends the painter before the pixmap is used again.
            QPainter p(&pixmap);
            p.setRenderHint(QPainter::Antialiasing);
            p.setRenderHint(QPainter::TextAntialiasing);
            p.scale(scale, scale);
            draw(p);
        }
        // Set after painting: the painter would otherwise apply the ratio on top of its own scale,
        // making the 2x picture four times as large.
        pixmap.setDevicePixelRatio(scale);
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace

QIcon NumberIcon() {
    return Drawn([](QPainter& p) {
        p.setPen(QPen(QColor(70, 70, 70), 1));
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(0.5, 2.5, 15, 11), 1.5, 1.5);
        QFont font(QStringLiteral("DejaVu Sans"));
        // Sized in pixels, so the sign grows with the grid whatever the screen's DPI.
        font.setPixelSize(10);
        font.setBold(true);
        p.setFont(font);
        p.setPen(QColor(0, 0, 160));
        p.drawText(QRectF(0, 2, 16, 12), Qt::AlignCenter, QStringLiteral("№"));
    });
}

QIcon DateRangeIcon() {
    return Drawn([](QPainter& p) {
        // The page, its red top and the rings that hold it.
        p.setPen(QPen(QColor(70, 70, 70), 1));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(1.5, 2.5, 13, 12));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(200, 40, 40));
        p.drawRect(QRectF(2, 3, 12, 3));
        p.setBrush(QColor(70, 70, 70));
        p.drawRect(QRectF(4, 1, 1.5, 3));
        p.drawRect(QRectF(10.5, 1, 1.5, 3));
        // Days, with a run of them marked as the chosen range.
        for (int row = 0; row < 3; ++row) {
            for (int col = 0; col < 4; ++col) {
                // Marks the last two days of the first row and all of the second, six in a row.
                const bool chosen = row == 1 || (row == 0 && col >= 2);
                p.setBrush(chosen ? QColor(30, 90, 200) : QColor(150, 150, 150));
                p.drawRect(QRectF(3 + col * 2.75, 7.25 + row * 2.5, 1.75, 1.5));
            }
        }
    });
}

}  // namespace ui
