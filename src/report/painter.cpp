/*
 * Draws prepared pages with a QPainter and writes whole reports to PDF. PaintPage turns the
 * device's dpi into a scale from the page's 96-per-inch units, orders the items by layer and hands
 * each to the routine for its object's kind. Those routines share the one painter and set the pen,
 * brush or font they need themselves. WritePdf feeds pages to PaintPage one after another and must
 * set a page's layout before that page begins.
 */
#include "report/painter.h"

#include "report/barcode.h"
#include "report/chart.h"
#include "report/error.h"

#include <QFile>
#include <QFont>
#include <QPdfWriter>

#include <algorithm>
#include <cmath>

namespace report {

namespace {

// The width is kept to at least half a device dot so that thin frames stay visible at small
// scales: width 1 gives 3.125 at 300 dpi, but 0.5 at scale 0.3. Square caps reach past the end
// points, which closes the corners where separately drawn sides meet.
QPen FramePen(const FrameSpec& fr, double scale) {
    QPen pen(fr.color);
    pen.setWidthF(std::max(0.5, fr.width * scale));
    pen.setStyle(fr.style);
    pen.setCapStyle(Qt::SquareCap);
    return pen;
}

QRectF Scaled(const QRectF& r, double s) { return QRectF(r.left() * s, r.top() * s, r.width() * s, r.height() * s); }

void PaintMemo(QPainter& p, const PreparedItem& item, double scale) {
    const ReportObject& o = *item.object;
    const QRectF r = Scaled(item.rect, scale);
    // An invalid colour stands for no background, and what lies beneath shows through.
    if (o.fill.isValid())
        p.fillRect(r, o.fill);
    if (!item.text.isEmpty()) {
        QString text = item.text;
        // Each line break must reach drawText as one character.
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        p.setFont(MakeFont(o.font));
        p.setPen(o.font.color);
        const QRectF inner = r.adjusted(o.gapX * scale, o.gapY * scale, -o.gapX * scale, -o.gapY * scale);
        int flags = static_cast<int>(o.hAlign | o.vAlign);
        if (o.wordWrap)
            flags |= Qt::TextWordWrap;
        // A memo's text never runs outside its frame.
        p.save();
        // Intersecting keeps a clip that the caller has already set; replacing it could let text
        // out of the caller's area.
        p.setClipRect(r, Qt::IntersectClip);
        // The stored angle counts counterclockwise while QPainter turns clockwise, hence the
        // minus. Angles other than 90 and 270 print upright.
        if (o.rotation == 90 || o.rotation == 270) {
            p.save();
            p.translate(r.center());
            p.rotate(-o.rotation);
            // Width and height are swapped around the origin, so that the quarter turn lays this
            // rectangle exactly over r. A memo 20 wide and 100 high gives (-50, -10, 100, 20).
            const QRectF turned(-r.height() / 2, -r.width() / 2, r.height(), r.width());
            p.drawText(turned, flags, text);
            p.restore();
        } else {
            p.drawText(inner, flags, text);
        }
        // The clip ends before the frame is drawn, because the frame's lines straddle the edge of
        // r and would lose their outer half.
        p.restore();
    }
    if (o.frame.lines) {
        p.setPen(FramePen(o.frame, scale));
        if (o.frame.lines & static_cast<int>(FrameLine::Left))
            p.drawLine(r.topLeft(), r.bottomLeft());
        if (o.frame.lines & static_cast<int>(FrameLine::Right))
            p.drawLine(r.topRight(), r.bottomRight());
        if (o.frame.lines & static_cast<int>(FrameLine::Top))
            p.drawLine(r.topLeft(), r.topRight());
        if (o.frame.lines & static_cast<int>(FrameLine::Bottom))
            p.drawLine(r.bottomLeft(), r.bottomRight());
    }
}

void PaintShape(QPainter& p, const PreparedItem& item, double scale) {
    const ReportObject& o = *item.object;
    const QRectF r = Scaled(item.rect, scale);
    p.setPen(FramePen(o.frame, scale));
    p.setBrush(o.fill.isValid() ? QBrush(o.fill) : QBrush(Qt::NoBrush));
    switch (o.shape) {
    case ShapeKind::Rectangle: p.drawRect(r); break;
    // The corner radii follow the sides: a 200 by 50 shape gets 20 across and 5 down.
    case ShapeKind::RoundRectangle: p.drawRoundedRect(r, r.width() / 10, r.height() / 10); break;
    case ShapeKind::Ellipse: p.drawEllipse(r); break;
    case ShapeKind::Triangle: {
        const QPointF pts[3] = {QPointF(r.center().x(), r.top()), r.bottomRight(), r.bottomLeft()};
        p.drawPolygon(pts, 3);
        break;
    }
    case ShapeKind::Diamond: {
        const QPointF pts[4] = {QPointF(r.center().x(), r.top()), QPointF(r.right(), r.center().y()),
                                QPointF(r.center().x(), r.bottom()), QPointF(r.left(), r.center().y())};
        p.drawPolygon(pts, 4);
        break;
    }
    case ShapeKind::Diagonal1: p.drawLine(r.bottomLeft(), r.topRight()); break;
    case ShapeKind::Diagonal2: p.drawLine(r.topLeft(), r.bottomRight()); break;
    }
    // PaintPage does not save the painter between items, so a fill left set here would carry over
    // to later ones.
    p.setBrush(Qt::NoBrush);
}

void PaintPicture(QPainter& p, const PreparedItem& item, double scale) {
    const ReportObject& o = *item.object;
    const QRectF r = Scaled(item.rect, scale);
    if (!o.picture.isNull()) {
        // Unstretched, a picture's pixel counts as one 96-per-inch unit: 200 pixels take 625 dots
        // at 300 dpi. Stretched with its aspect kept, a 400 by 200 picture in a 100 by 100 place
        // becomes 100 by 50, set at the top left.
        QSizeF size = o.picture.size();
        if (o.stretchPicture)
            size.scale(r.size(), o.keepAspect ? Qt::KeepAspectRatio : Qt::IgnoreAspectRatio);
        else
            size *= scale;
        const QRectF target(r.topLeft(), size);
        p.drawImage(target, o.picture);
    }
    if (o.frame.lines) {
        p.setPen(FramePen(o.frame, scale));
        p.setBrush(Qt::NoBrush);
        p.drawRect(r);
    }
}

}  // namespace

QFont MakeFont(const FontSpec& f) {
    QFont font(f.family);
    // Pixel heights count at 96 per inch, so 16 becomes 12 points. The size isn't multiplied by
    // the painting scale, since Qt converts points by the device's own resolution.
    font.setPointSizeF(f.pixelHeight * 72.0 / 96.0);
    font.setBold(f.bold);
    font.setItalic(f.italic);
    font.setUnderline(f.underline);
    font.setStrikeOut(f.strikeOut);
    // No ligatures: a PDF's text must read back letter by letter ("fi", not one glyph).
    font.setStyleStrategy(QFont::PreferNoShaping);
    return font;
}

void PaintPage(QPainter& painter, const PreparedPage& page, double dpi) {
    const double scale = dpi / 96.0;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    // Items paint by layer, in list order within one.
    std::vector<const PreparedItem*> order;
    order.reserve(page.items.size());
    for (const PreparedItem& item : page.items)
        order.push_back(&item);
    // Pointers are sorted because the page is const. The sort must be stable, or items of equal
    // layer could change places and with them which one covers the other.
    std::stable_sort(order.begin(), order.end(), [](const PreparedItem* a, const PreparedItem* b) { return a->layer < b->layer; });
    for (const PreparedItem* itemPointer : order) {
        const PreparedItem& item = *itemPointer;
        switch (item.object->kind) {
        case ObjectKind::Memo: PaintMemo(painter, item, scale); break;
        case ObjectKind::Shape: PaintShape(painter, item, scale); break;
        case ObjectKind::Picture: PaintPicture(painter, item, scale); break;
        case ObjectKind::Barcode: PaintBarcode(painter, *item.object, item.text, Scaled(item.rect, scale), scale); break;
        case ObjectKind::Chart:
            if (item.chart)
                PaintChart(painter, *item.object, *item.chart, Scaled(item.rect, scale), scale);
            break;
        case ObjectKind::Subreport:  // its page's bands printed in its place
        case ObjectKind::CrossTab: break;  // its cells printed as memos in its place
        case ObjectKind::Line: {
            const ReportObject& o = *item.object;
            const QRectF r = Scaled(item.rect, scale);
            painter.setPen(FramePen(o.frame, scale));
            // The rectangle's diagonal is the line: zero height gives a horizontal one, zero width
            // a vertical one.
            painter.drawLine(r.topLeft(), r.bottomRight());
            break;
        }
        }
    }
    painter.restore();
}

QPageLayout PageLayoutOf(const PreparedPage& page) {
    // The paper is given as it lies (landscape sizes already swapped), so it is used as is.
    const QPageSize size(QSizeF(page.widthMm, page.heightMm), QPageSize::Millimeter, QString(), QPageSize::ExactMatch);
    // Landscape would make Qt swap the sides again, so a 297 by 210 mm sheet stays wide only with
    // Portrait.
    return QPageLayout(size, QPageLayout::Portrait, QMarginsF(0, 0, 0, 0));
}

void WritePdf(const PreparedReport& report, const QString& path) {
    {
        // Opening for writing creates or empties the file, so a bad path is reported before any
        // painting. The block closes the probe before the writer opens the same path.
        QFile probe(path);
        if (!probe.open(QIODevice::WriteOnly))
            throw Error("Не удалось записать файл " + path.toStdString());
    }
    QPdfWriter writer(path);
    writer.setResolution(300);
    writer.setCreator(QStringLiteral("breathlog"));
    writer.setTitle(QStringLiteral("Отчёт"));
    // The first page starts with painter.begin, so its layout is set before that, and the loop
    // calls newPage only from the second page on.
    if (!report.pages.empty())
        writer.setPageLayout(PageLayoutOf(report.pages.front()));
    QPainter painter;
    if (!painter.begin(&writer))
        throw Error("Не удалось записать файл " + path.toStdString());
    for (std::size_t i = 0; i < report.pages.size(); ++i) {
        if (i > 0) {
            // A layout applies to pages begun after it, so it precedes newPage; this lets pages
            // differ in size.
            writer.setPageLayout(PageLayoutOf(report.pages[i]));
            writer.newPage();
        }
        PaintPage(painter, report.pages[i], writer.resolution());
    }
    painter.end();
}

}  // namespace report
