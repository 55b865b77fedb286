/*
 * Draws a barcode object by having Zint encode the data into a list of shapes in memory, then
 * painting those shapes scaled into the object's rectangle, with the readable text beneath linear
 * codes. The painter is turned first, so all later drawing works in an upright box whose top left
 * corner is the origin. An unknown type, data that cannot be encoded or a build without Zint gives
 * a framed notice instead, so the gap on the page explains itself.
 */
#include "report/barcode.h"

#include "report/painter.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <memory>

#ifdef BREATHLOG_HAVE_ZINT
#include <zint.h>
#endif

namespace report {

namespace {

// A framed notice where the code would be.
void PaintNotice(QPainter& p, const ReportObject& o, const QRectF& r, const QString& text, double scale) {
    p.save();
    // The frame stays at least one unit thick at small scales, and the text below is held to 7
    // points so that a long notice has a chance to fit.
    p.setPen(QPen(Qt::black, std::max(1.0, scale)));
    p.setBrush(Qt::NoBrush);
    p.drawRect(r);
    QFont font = MakeFont(o.font);
    font.setPointSizeF(std::min(font.pointSizeF(), 7.0));
    p.setFont(font);
    p.drawText(r.adjusted(2 * scale, scale, -2 * scale, -scale), Qt::AlignCenter | Qt::TextWordWrap, text);
    p.restore();
}

#ifdef BREATHLOG_HAVE_ZINT

// The box the code is drawn in before it is turned: the object's, sides swapped for a quarter turn.
struct Turned {
    QSizeF box;
    int quarterTurns = 0;
};

// Moves the painter's origin and axes, so the caller must save the painter before and restore it
// after.
Turned TurnInto(QPainter& p, const ReportObject& o, const QRectF& r) {
    Turned t;
    // Rounds to the nearest quarter turn after bringing the angle into 0 to 359: -90 becomes 270
    // and gives 3, while 350 gives 395 / 90 = 4, which wraps to 0.
    t.quarterTurns = ((o.rotation % 360 + 360) % 360 + 45) / 90 % 4;
    t.box = t.quarterTurns % 2 ? QSizeF(r.height(), r.width()) : r.size();
    p.translate(r.center());
    p.rotate(-90.0 * t.quarterTurns);  // the template turns counter-clockwise
    p.translate(-t.box.width() / 2, -t.box.height() / 2);
    return t;
}

struct Symbology {
    int id;
    bool takesChecksum;  // CalcCheckSum adds the optional check digit
};

// The template's BarType without letter case or underscores.
bool SymbologyOf(const QString& barType, Symbology& out) {
    static const QHash<QString, Symbology> known = {
        {QStringLiteral("bccode25interleaved"), {BARCODE_C25INTER, true}},
        {QStringLiteral("bccode25industrial"), {BARCODE_C25IND, true}},
        {QStringLiteral("bccode25matrix"), {BARCODE_C25STANDARD, true}},
        {QStringLiteral("bccode39"), {BARCODE_CODE39, true}},
        {QStringLiteral("bccode39extended"), {BARCODE_EXCODE39, true}},
        {QStringLiteral("bccode128"), {BARCODE_CODE128, false}},
        {QStringLiteral("bccode128a"), {BARCODE_CODE128, false}},
        {QStringLiteral("bccode128b"), {BARCODE_CODE128B, false}},
        {QStringLiteral("bccode128c"), {BARCODE_CODE128, false}},
        {QStringLiteral("bccode93"), {BARCODE_CODE93, false}},
        {QStringLiteral("bccode93extended"), {BARCODE_CODE93, false}},
        {QStringLiteral("bccodemsi"), {BARCODE_MSI_PLESSEY, false}},
        {QStringLiteral("bccodepostnet"), {BARCODE_POSTNET, false}},
        {QStringLiteral("bccodecodabar"), {BARCODE_CODABAR, false}},
        {QStringLiteral("bccodeean8"), {BARCODE_EANX, false}},
        {QStringLiteral("bccodeean13"), {BARCODE_EANX, false}},
        {QStringLiteral("bccodeupca"), {BARCODE_UPCA, false}},
        {QStringLiteral("bccodeupce0"), {BARCODE_UPCE, false}},
        {QStringLiteral("bccodeupce1"), {BARCODE_UPCE, false}},
        {QStringLiteral("bccodeean128"), {BARCODE_GS1_128, false}},
        {QStringLiteral("bccodeean128a"), {BARCODE_GS1_128, false}},
        {QStringLiteral("bccodeean128b"), {BARCODE_GS1_128, false}},
        {QStringLiteral("bccodeean128c"), {BARCODE_GS1_128, false}},
        {QStringLiteral("bccodeqr"), {BARCODE_QRCODE, false}},
        {QStringLiteral("bccodepdf417"), {BARCODE_PDF417, false}},
        {QStringLiteral("bccodedatamatrix"), {BARCODE_DATAMATRIX, false}},
        {QStringLiteral("bccodeaztec"), {BARCODE_AZTEC, false}},
        {QStringLiteral("bccodemaxicode"), {BARCODE_MAXICODE, false}},
    };
    // Both sides of the lookup must be in this form, so a new table key has to be lower case
    // without underscores. An unknown type leaves `out` as it was.
    QString key = barType.toLower();
    key.remove(QLatin1Char('_'));
    const auto it = known.find(key);
    if (it == known.end())
        return false;
    out = *it;
    return true;
}

// Deleting the symbol also frees the vector shapes hanging from it.
struct SymbolDeleter {
    void operator()(zint_symbol* s) const { ZBarcode_Delete(s); }
};

#endif

}  // namespace

// Settled at compile time; when false, PaintBarcode draws nothing but its notice.
bool BarcodesAvailable() {
#ifdef BREATHLOG_HAVE_ZINT
    return true;
#else
    return false;
#endif
}

void PaintBarcode(QPainter& p, const ReportObject& o, const QString& data, const QRectF& rect, double scale) {
#ifndef BREATHLOG_HAVE_ZINT
    (void)data;
    PaintNotice(p, o, rect, QStringLiteral("Штрихкод не напечатан: программа собрана без библиотеки штрихкодов"), scale);
#else
    Symbology symbology{};
    // Checked before the data, so an unsupported type is reported even when there is nothing to
    // encode; empty data of a known type leaves the place blank.
    if (!SymbologyOf(o.barType, symbology)) {
        PaintNotice(p, o, rect, QStringLiteral("Штрихкод %1 не поддерживается").arg(o.barType), scale);
        return;
    }
    if (data.isEmpty())
        return;
    std::unique_ptr<zint_symbol, SymbolDeleter> symbol(ZBarcode_Create());
    if (!symbol)
        return;
    symbol->symbology = symbology.id;
    symbol->input_mode = UNICODE_MODE;
    // Zint expects GS1 application identifiers in square brackets unless told that they stand in
    // parentheses.
    if (symbology.id == BARCODE_GS1_128 && data.contains(QLatin1Char('(')))
        symbol->input_mode |= GS1PARENS_MODE;
    if (symbology.takesChecksum && o.checksum)
        symbol->option_2 = 1;
    symbol->show_hrt = 0;  // the text is ours, in the object's font
    const QByteArray utf8 = data.toUtf8();
    // The angle is 0 because the painter does the turning. Results below ZINT_ERROR are warnings,
    // and such a code is still drawn.
    const int result = ZBarcode_Encode_and_Buffer_Vector(symbol.get(), reinterpret_cast<const unsigned char*>(utf8.constData()),
                                                         static_cast<int>(utf8.size()), 0);
    // Owned by the symbol, which therefore has to live until the last shape is painted.
    const zint_vector* vector = symbol->vector;
    if (result >= ZINT_ERROR || !vector || vector->width <= 0 || vector->height <= 0) {
        PaintNotice(p, o, rect, QStringLiteral("Данные «%1» не подходят для штрихкода %2").arg(data, o.barType), scale);
        return;
    }
    p.save();
    const Turned turned = TurnInto(p, o, rect);
    const QSizeF box = turned.box;
    double sx = 0, sy = 0;
    double barsHeight = box.height();
    QFont font;
    const bool text = o.showText && !o.twoDimensional;
    if (text) {
        font = MakeFont(o.font);
        // Measured for the painter's device, since a font size in points gives different heights
        // on a screen and a printer.
        const QFontMetricsF fm(font, p.device());
        // The text takes its line height from the bars, but never more than half the box: of a
        // height of 40, a line of 12 leaves 28 for the bars and a line of 30 leaves 20.
        barsHeight = std::max(box.height() / 2, box.height() - fm.height());
    }
    if (o.twoDimensional) {
        // One factor for both directions keeps the modules square. A 50 by 50 symbol in a box of
        // 100 by 60 gets 1.2 and covers 60 by 60 from the top left corner.
        sx = sy = std::min(box.width() / vector->width, box.height() / vector->height);
    } else {
        // A module a template unit at zoom 1, whatever the object's designed width.
        sx = symbol->width > 0 ? o.zoom * scale * symbol->width / vector->width : box.width() / vector->width;
        sy = barsHeight / vector->height;
    }
    // No outline, as a pen would widen the bars and narrow the gaps between them.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    for (const zint_vector_rect* r = vector->rectangles; r; r = r->next)
        p.drawRect(QRectF(r->x * sx, r->y * sy, r->width * sx, r->height * sy));
    for (const zint_vector_hexagon* h = vector->hexagons; h; h = h->next) {
        const double d = h->diameter * sx / 2;
        QPolygonF hexagon;
        for (int i = 0; i < 6; ++i) {
            // Corners at 30, 90, 150 degrees and so on put one point straight up and one straight
            // down; the diameter is taken from corner to corner.
            const double a = (30.0 + 60.0 * i) * 3.14159265358979 / 180.0;
            hexagon << QPointF(h->x * sx + d * std::cos(a), h->y * sy + d * std::sin(a));
        }
        p.drawPolygon(hexagon);
    }
    // Painted in list order, so a white disc covers a black one drawn before it. Pen and brush are
    // both set for every circle because the previous one may have been of the other sort.
    for (const zint_vector_circle* c = vector->circles; c; c = c->next) {
        const double radius = c->diameter * sx / 2;
        const QColor colour = c->colour ? Qt::white : Qt::black;
        if (c->width > 0) {  // a ring
            p.setPen(QPen(colour, c->width * sx));
            p.setBrush(Qt::NoBrush);
        } else {
            p.setPen(Qt::NoPen);
            p.setBrush(colour);
        }
        p.drawEllipse(QPointF(c->x * sx, c->y * sy), radius, radius);
    }
    if (text) {
        // Centred under the code as drawn, not in the box, since the two widths can differ.
        const double width = vector->width * sx;
        p.setFont(font);
        // The shapes may have left the painter without a pen, and text is drawn with the pen.
        p.setPen(o.font.color);
        p.drawText(QRectF(0, barsHeight, std::max(width, 1.0), box.height() - barsHeight), Qt::AlignHCenter | Qt::AlignTop,
                   data);
    }
    p.restore();
#endif
}

}  // namespace report
