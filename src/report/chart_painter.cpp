// Drawing a chart: title on top, legend on the right, then either pies (when every series is
// one) or the axes with bars, lines, areas and points of each series over shared categories.

#include "report/chart.h"

#include "report/painter.h"
#include "report/template.h"

#include <QFontMetricsF>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace report {

namespace {

// One row of the legend. PaintChart fills it from PointColor or SeriesColor, the same functions
// PaintAxes takes its colours from, so swatches match what is plotted.
struct LegendEntry {
    QString text;
    QColor color;
};

// An invalid colour means the template gave none, so the palette entry at the series' own position
// is used. A series with its own colour still uses up its position: the third series gets the
// third palette colour whatever the first two have.
QColor SeriesColor(const ChartSpec& spec, std::size_t index) {
    const QColor& c = spec.series[index].color;
    return c.isValid() ? c : ChartPaletteColor(static_cast<int>(index));
}

// The colour of point `point` of series `index`: its own for a series coloured point by point.
QColor PointColor(const ChartSpec& spec, std::size_t index, std::size_t point) {
    return spec.series[index].colorEachPoint ? ChartPaletteColor(static_cast<int>(point)) : SeriesColor(spec, index);
}

// Ticks at 1, 2 or 5 times a power of ten, about five of them.
double NiceStep(double span) {
    // A zero span has no logarithm, so it gets a step of 1.
    if (span <= 0)
        return 1;
    // A span of 37 gives raw 7.4 and power 1; 1, 2 and 5 are too small, so the step is 10. A span
    // of 100 gives raw 20 and power 10, so the step is 20.
    const double raw = span / 5;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (raw <= m * power)
            return m * power;
    // Raw lies below ten powers by construction, so this is reached only if rounding in the
    // logarithm slips past the last multiple.
    return 10 * power;
}

QString TickText(double v, double step, QChar decimal) {
    // Just enough decimals to tell neighbouring ticks apart: a step of 0.5 gives 1, a step of 0.02
    // gives 2, and steps of 1 and up give none. Six is the limit.
    const int decimals = step >= 1 ? 0 : std::min(6, static_cast<int>(std::ceil(-std::log10(step))));
    // Adding steps up from a negative low can miss zero by a rounding error, which would print as
    // "-0" or, in powers of ten, as noise. Anything far smaller than a step is shown as plain
    // zero.
    const double shown = std::abs(v) < step * 1e-9 ? 0.0 : v;
    // Beyond a thousand billion in powers of ten, so a tick stays a few characters wide.
    QString t = std::abs(shown) >= 1e15 ? QString::number(shown, 'g', 6) : QString::number(shown, 'f', decimals);
    t.replace(QLatin1Char('.'), decimal);
    return t;
}

// Gives each series an equal column of the area and centres a circle in it, using 92% of the
// smaller side. It indexes data.series by the spec's positions and divides by the series count, so
// PaintChart calls it only with matching, non-empty lists.
void PaintPies(QPainter& p, const ChartSpec& spec, const ChartData& data, const QRectF& area) {
    const std::size_t count = spec.series.size();
    const double cellWidth = area.width() / static_cast<double>(count);
    for (std::size_t s = 0; s < count; ++s) {
        const ChartPoints& points = data.series[s];
        double total = 0;
        // Negative values have no sector, so they must stay out of the total as well, or the
        // remaining sectors would not add up to a full turn.
        for (double v : points.values)
            total += v > 0 ? v : 0;
        // A sum that overflows to infinity would make the sweeps meaningless; it is treated like
        // an empty pie, drawn as a grey outline.
        if (!std::isfinite(total))
            total = 0;
        const QRectF cell(area.left() + cellWidth * static_cast<double>(s), area.top(), cellWidth, area.height());
        const double d = std::min(cell.width(), cell.height()) * 0.92;
        const QRectF circle(cell.center().x() - d / 2, cell.center().y() - d / 2, d, d);
        if (total <= 0) {
            p.setPen(QPen(Qt::gray, 1));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(circle);
            continue;
        }
        // From twelve o'clock clockwise; Qt counts sixteenths of a degree counter-clockwise.
        double start = 90.0;
        p.setPen(QPen(Qt::white, std::max(1.0, d / 200)));
        for (std::size_t i = 0; i < points.values.size(); ++i) {
            // Skipped points still count in the index, so the later sectors keep the palette
            // colours the legend shows for their labels.
            if (points.values[i] <= 0)
                continue;
            // Values 1 and 3 give sweeps of 90 and 270 degrees: the first sector starts at 90 with
            // a span of -90, the second at 0 with -270. In Qt's units that is 1440, -1440 and 0,
            // -4320.
            const double sweep = points.values[i] / total * 360.0;
            p.setBrush(ChartPaletteColor(static_cast<int>(i)));
            // A single sector filling the circle is drawn as an ellipse, because drawPie would
            // also stroke a radius line from the centre to the edge.
            if (sweep >= 359.999)
                p.drawEllipse(circle);
            else
                p.drawPie(circle, static_cast<int>(std::lround(start * 16)), -static_cast<int>(std::lround(sweep * 16)));
            start -= sweep;
        }
    }
}

// Works out the value range and ticks first, then the plot rectangle from the width of their
// texts, and only then draws: grid, category labels, bars, areas, lines and points, axes. Later
// layers cover earlier ones, so the order matters. It needs one entry in data.series per spec
// series.
void PaintAxes(QPainter& p, const ChartSpec& spec, const ChartData& data, const QRectF& area, const QFont& font,
               double scale) {
    // The chart lies on its side only when every series is a horizontal bar; mixed with another
    // kind, horizontal bars are drawn upright. An empty series list also gives true here, but it
    // returns below for lack of categories.
    const bool horizontal = std::all_of(spec.series.begin(), spec.series.end(),
                                        [](const ChartSeries& s) { return s.kind == SeriesKind::HorizontalBar; });
    std::size_t categories = 0;
    // Starting both ends at zero keeps zero inside the range, so bars have a base line to grow
    // from even when the values are all positive or all negative.
    double low = 0, high = 0;
    for (const ChartPoints& points : data.series) {
        categories = std::max(categories, points.values.size());
        for (double v : points.values) {
            low = std::min(low, v);
            high = std::max(high, v);
        }
    }
    if (categories == 0) {
        // No points: the bare axes, no scale to read.
        if (spec.axes) {
            p.setPen(QPen(Qt::black, std::max(0.5, scale)));
            p.drawLine(area.bottomLeft(), area.bottomRight());
            p.drawLine(area.bottomLeft(), area.topLeft());
        }
        return;
    }
    // Series share the categories by position. Each category takes the first non-empty label found
    // in series order, so a series with missing labels can borrow them from a later one.
    QStringList labels;
    for (std::size_t i = 0; i < categories; ++i) {
        QString label;
        for (const ChartPoints& points : data.series)
            if (i < static_cast<std::size_t>(points.labels.size()) && !points.labels[static_cast<qsizetype>(i)].isEmpty()) {
                label = points.labels[static_cast<qsizetype>(i)];
                break;
            }
        labels << label;
    }
    // The ends are rounded outwards to whole steps. Values from -12 to 37 span 49, giving a step
    // of 10, a range of -20 to 40 and 6 intervals. When all values are zero the span counts as 1,
    // the step is 0.2 and the range 0 to 0.2, so its length is not zero and can be divided by.
    double step = NiceStep(high - low > 0 ? high - low : std::max(1.0, std::abs(high)));
    low = std::floor(low / step) * step;
    high = std::max(low + step, std::ceil(high / step) * step);
    // Values so far apart or so close to their size that the ticks cannot count them: five
    // even steps, or a plain scale when even those are lost.
    double ticksCount = std::round((high - low) / step);
    // The condition is written as a negation so that a NaN count, which fails both comparisons,
    // also lands here. Past this point the count is between 1 and 50, which makes the cast to int
    // below valid.
    if (!(ticksCount >= 1 && ticksCount <= 50)) {
        ticksCount = 5;
        step = (high - low) / 5;
        // Catches a span that overflowed and a step so small that adding it to low changes
        // nothing; either would make the divisions in the value mapping useless.
        if (!std::isfinite(step) || !(low + step > low)) {
            low = 0;
            high = 1;
            step = 0.2;
        }
    }

    const QFontMetricsF fm(font, p.device());
    const double gap = 3 * scale;
    QStringList ticks;
    double tickWidth = 0;
    for (int i = 0; i <= static_cast<int>(ticksCount); ++i) {
        ticks << TickText(low + step * i, step, data.decimalSeparator);
        tickWidth = std::max(tickWidth, fm.horizontalAdvance(ticks.back()));
    }
    double labelWidth = 0;
    for (const QString& l : labels)
        labelWidth = std::max(labelWidth, fm.horizontalAdvance(l));
    // The plot: room for the value ticks on its left (or below) and the labels below (or left).
    QRectF plot = area;
    if (horizontal) {
        // Category names may take at most a third of the width; longer ones are cut with an
        // ellipsis when drawn.
        plot.setLeft(area.left() + std::min(labelWidth, area.width() / 3) + gap);
        plot.setBottom(area.bottom() - fm.height() - gap);
    } else {
        plot.setLeft(area.left() + tickWidth + gap);
        plot.setBottom(area.bottom() - fm.height() - gap);
    }
    // On a horizontal chart the last tick's text is centred on the plot's right edge, so half of
    // it needs room beyond that edge.
    plot.setRight(plot.right() - fm.horizontalAdvance(ticks.back()) / 2);
    // The texts have left no room to plot in. Returning here keeps the slot size computed below
    // positive.
    if (plot.width() <= 1 || plot.height() <= 1)
        return;
    // Where a value lies along the value axis.
    auto at = [&](double v) {
        const double f = std::clamp((v - low) / (high - low), -0.05, 1.05);
        return horizontal ? plot.left() + f * plot.width() : plot.bottom() - f * plot.height();
    };
    p.setFont(font);
    // Grid and value ticks.
    for (qsizetype i = 0; spec.axes && i < ticks.size(); ++i) {
        const double pos = at(low + step * static_cast<double>(i));
        p.setPen(QPen(QColor(215, 215, 215), std::max(0.5, 0.5 * scale)));
        if (horizontal) {
            p.drawLine(QPointF(pos, plot.top()), QPointF(pos, plot.bottom()));
            p.setPen(Qt::black);
            // The box is twice the widest tick text and centred on the grid line, so every tick's
            // text fits without being cut.
            p.drawText(QRectF(pos - tickWidth, plot.bottom() + gap, 2 * tickWidth, fm.height()), Qt::AlignHCenter | Qt::AlignTop, ticks[i]);
        } else {
            p.drawLine(QPointF(plot.left(), pos), QPointF(plot.right(), pos));
            p.setPen(Qt::black);
            p.drawText(QRectF(area.left(), pos - fm.height() / 2, tickWidth, fm.height()), Qt::AlignRight | Qt::AlignVCenter, ticks[i]);
        }
    }
    // Each category gets an equal slot; categories is not zero here because the empty case
    // returned above.
    const double slot = (horizontal ? plot.height() : plot.width()) / static_cast<double>(categories);
    // Category labels, every k-th when they would overlap.
    const std::size_t every = horizontal ? std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(fm.height() / slot)))
                                         : std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil((labelWidth + gap) / slot)));
    p.setPen(Qt::black);
    for (std::size_t i = 0; spec.axes && i < categories; i += every) {
        const double mid = (horizontal ? plot.top() : plot.left()) + slot * (static_cast<double>(i) + 0.5);
        const QString& l = labels[static_cast<qsizetype>(i)];
        if (horizontal)
            p.drawText(QRectF(area.left(), mid - fm.height() / 2, plot.left() - gap - area.left(), fm.height()),
                       Qt::AlignRight | Qt::AlignVCenter, fm.elidedText(l, Qt::ElideRight, plot.left() - gap - area.left()));
        else
            p.drawText(QRectF(mid - slot * every / 2.0, plot.bottom() + gap, slot * every, fm.height()), Qt::AlignHCenter | Qt::AlignTop,
                       fm.elidedText(l, Qt::ElideRight, slot * every));
    }
    // Bars side by side within each slot, then areas, lines and points over them.
    std::vector<std::size_t> bars;
    // Pie series get here only when mixed with other kinds, since PaintChart sends all-pie charts
    // to PaintPies; they are drawn as bars.
    for (std::size_t s = 0; s < spec.series.size(); ++s)
        if (spec.series[s].kind == SeriesKind::Bar || spec.series[s].kind == SeriesKind::HorizontalBar ||
            spec.series[s].kind == SeriesKind::Pie)
            bars.push_back(s);
    const double base = at(std::clamp(0.0, low, high));
    // Bars share 70% of the slot, leaving 15% free on each side. With a slot of 100 and two bar
    // series each bar is 35 wide: the first runs from 15 to 50, the second from 50 to 85.
    const double barWidth = bars.empty() ? 0 : slot * 0.7 / static_cast<double>(bars.size());
    p.setPen(Qt::NoPen);
    for (std::size_t b = 0; b < bars.size(); ++b) {
        const std::size_t s = bars[b];
        const ChartPoints& points = data.series[s];
        for (std::size_t i = 0; i < points.values.size(); ++i) {
            const double start = slot * (static_cast<double>(i) + 0.15) + barWidth * static_cast<double>(b);
            const double end = at(points.values[i]);
            p.setBrush(PointColor(spec, s, i));
            // A negative value ends on the other side of the base line, so the corners are ordered
            // by min and max to keep the rectangle's size positive.
            if (horizontal)
                p.drawRect(QRectF(QPointF(std::min(base, end), plot.top() + start), QPointF(std::max(base, end), plot.top() + start + barWidth)));
            else
                p.drawRect(QRectF(QPointF(plot.left() + start, std::min(base, end)), QPointF(plot.left() + start + barWidth, std::max(base, end))));
        }
    }
    // Drawn in series order, so a later area can cover an earlier line or point.
    for (std::size_t s = 0; s < spec.series.size(); ++s) {
        const SeriesKind kind = spec.series[s].kind;
        if (kind != SeriesKind::Line && kind != SeriesKind::Area && kind != SeriesKind::Point)
            continue;
        const ChartPoints& points = data.series[s];
        QPolygonF line;
        for (std::size_t i = 0; i < points.values.size(); ++i) {
            // Points sit in the middle of their slot, in line with the category label and the
            // centre of the bar group.
            const double mid = slot * (static_cast<double>(i) + 0.5);
            line << (horizontal ? QPointF(at(points.values[i]), plot.top() + mid) : QPointF(plot.left() + mid, at(points.values[i])));
        }
        // A series without points must stop here, as the area below reads the first and last
        // point.
        if (line.isEmpty())
            continue;
        const QColor colour = SeriesColor(spec, s);
        if (kind == SeriesKind::Area) {
            QPolygonF shape = line;
            // Closes the area by going from the last point to the base line and back along it to
            // below the first point. With negative values the fill hangs from the base line
            // instead.
            shape << (horizontal ? QPointF(base, line.back().y()) : QPointF(line.back().x(), base))
                  << (horizontal ? QPointF(base, line.front().y()) : QPointF(line.front().x(), base));
            p.setPen(Qt::NoPen);
            p.setBrush(colour);
            p.drawPolygon(shape);
        } else if (kind == SeriesKind::Line) {
            p.setPen(QPen(colour, 2 * scale, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.setBrush(Qt::NoBrush);
            p.drawPolyline(line);
        }
        // Lines get small round markers as well, so a line series with a single point still shows.
        if (kind != SeriesKind::Area) {
            p.setPen(Qt::NoPen);
            p.setBrush(colour);
            const double r = (kind == SeriesKind::Point ? 3.5 : 2.5) * scale;
            for (const QPointF& pt : line)
                p.drawEllipse(pt, r, r);
        }
    }
    // The axes over everything.
    if (!spec.axes)
        return;
    p.setPen(QPen(Qt::black, std::max(0.5, scale)));
    p.setBrush(Qt::NoBrush);
    p.drawLine(plot.bottomLeft(), plot.bottomRight());
    p.drawLine(plot.bottomLeft(), plot.topLeft());
}

}  // namespace

QColor ChartPaletteColor(int index) {
    static const QColor palette[] = {QColor(0x4E, 0x79, 0xA7), QColor(0xF2, 0x8E, 0x2B), QColor(0x59, 0xA1, 0x4F),
                                     QColor(0xE1, 0x57, 0x59), QColor(0x76, 0xB7, 0xB2), QColor(0xED, 0xC9, 0x48),
                                     QColor(0xB0, 0x7A, 0xA1), QColor(0xFF, 0x9D, 0xA7), QColor(0x9C, 0x75, 0x5F),
                                     QColor(0xBA, 0xB0, 0xAC)};
    constexpr int n = static_cast<int>(std::size(palette));
    // Wraps around in both directions: with ten colours, index 10 gives the first and -1 the last.
    // The second remainder is needed because % keeps the sign of a negative index.
    return palette[((index % n) + n) % n];
}

// Works by shrinking one rectangle: the margin, the title and the legend each take their part of
// area, and PaintPies or PaintAxes gets what is left. Pen, brush, font and clip changes are undone
// by the save and restore pair, so a return added between them must restore too.
void PaintChart(QPainter& p, const ReportObject& o, const ChartData& data, const QRectF& r, double scale) {
    if (!o.chart)
        return;
    const ChartSpec& spec = *o.chart;
    p.save();
    // Intersecting keeps a clip the caller has already set instead of replacing it.
    p.setClipRect(r, Qt::IntersectClip);
    if (o.fill.isValid())
        p.fillRect(r, o.fill);
    const QFont font = MakeFont(o.font);
    const QFontMetricsF fm(font, p.device());
    const double gap = 4 * scale;
    QRectF area = r.adjusted(gap, gap, -gap, -gap);
    p.setPen(Qt::black);
    if (!spec.title.isEmpty()) {
        QFont titleFont = font;
        titleFont.setBold(true);
        p.setFont(titleFont);
        const double h = QFontMetricsF(titleFont, p.device()).height();
        p.drawText(QRectF(area.left(), area.top(), area.width(), h), Qt::AlignHCenter | Qt::AlignTop, spec.title);
        area.setTop(area.top() + h + gap);
    }
    // all_of is true for an empty list, hence the extra check: PaintPies would divide by a count
    // of zero, while PaintAxes draws bare axes for a chart without series.
    const bool pies = !spec.series.empty() && std::all_of(spec.series.begin(), spec.series.end(),
                                                          [](const ChartSeries& s) { return s.kind == SeriesKind::Pie; });
    // Points by their labels when one series is coloured point by point, series by their titles otherwise.
    std::vector<LegendEntry> legend;
    // When the data does not match the spec in length, both the legend and the plot are left out,
    // because both index the two lists together; the title and frame are still drawn.
    if (spec.legend && !spec.series.empty() && data.series.size() == spec.series.size()) {
        if (spec.series.size() == 1 && spec.series[0].colorEachPoint) {
            const ChartPoints& points = data.series[0];
            for (qsizetype i = 0; i < points.labels.size(); ++i)
                legend.push_back({points.labels[i], PointColor(spec, 0, static_cast<std::size_t>(i))});
        } else {
            for (std::size_t s = 0; s < spec.series.size(); ++s)
                legend.push_back({spec.series[s].title.isEmpty() ? QStringLiteral("Серия %1").arg(s + 1) : spec.series[s].title,
                                  SeriesColor(spec, s)});
        }
    }
    if (!legend.empty()) {
        const double swatch = fm.height() * 0.7;
        double width = 0;
        for (const LegendEntry& e : legend)
            width = std::max(width, fm.horizontalAdvance(e.text));
        // Three gaps: before the swatch, between swatch and text, and after the text. The cap of
        // 40% leaves most of the area to the plot; texts that no longer fit are shortened below.
        width = std::min(width + swatch + 3 * gap, area.width() * 0.4);
        const QRectF box(area.right() - width, area.top(), width, area.height());
        p.setFont(font);
        double y = box.top();
        for (const LegendEntry& e : legend) {
            // Only rows that fit whole are drawn; the rest of the legend is dropped.
            if (y + fm.height() > box.bottom())
                break;
            p.setPen(Qt::NoPen);
            p.setBrush(e.color);
            p.drawRect(QRectF(box.left() + gap, y + (fm.height() - swatch) / 2, swatch, swatch));
            p.setPen(Qt::black);
            const double textLeft = box.left() + 2 * gap + swatch;
            p.drawText(QRectF(textLeft, y, box.right() - textLeft, fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                       fm.elidedText(e.text, Qt::ElideRight, box.right() - textLeft));
            y += fm.height();
        }
        area.setRight(box.left() - gap);
    }
    if (data.series.size() == spec.series.size() && area.width() > 1 && area.height() > 1) {
        if (pies)
            PaintPies(p, spec, data, area);
        else
            PaintAxes(p, spec, data, area, font, scale);
    }
    // Drawn last and around the full rectangle, not the shrunken area, so the plot cannot cover
    // it. Each side has its own bit in lines.
    if (o.frame.lines) {
        QPen pen(o.frame.color, std::max(0.5, o.frame.width * scale));
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        if (o.frame.lines & static_cast<int>(FrameLine::Left)) p.drawLine(r.topLeft(), r.bottomLeft());
        if (o.frame.lines & static_cast<int>(FrameLine::Right)) p.drawLine(r.topRight(), r.bottomRight());
        if (o.frame.lines & static_cast<int>(FrameLine::Top)) p.drawLine(r.topLeft(), r.topRight());
        if (o.frame.lines & static_cast<int>(FrameLine::Bottom)) p.drawLine(r.bottomLeft(), r.bottomRight());
    }
    p.restore();
}

// Accepts "1 234,5" as 1234.5. Text with both separators, such as "1,234.5", ends up with two
// points and is refused. On failure out keeps its old value, which FixedPoints relies on for its
// zero.
bool ChartNumber(const QString& text, double& out) {
    QString t = text.trimmed();
    t.remove(QLatin1Char(' '));
    // No-break and narrow no-break spaces, which are often used between digit groups.
    t.remove(QChar(0x00A0));
    t.remove(QChar(0x202F));
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return false;
    out = v;
    return true;
}

// The values decide how many points there are: labels beyond them are ignored, and values beyond
// the labels get an empty one. Empty label texts are kept by the split, so "a;;c" still gives the
// third value the label "c".
ChartPoints FixedPoints(const ChartSeries& s) {
    ChartPoints points;
    const QStringList xs = s.xSource.split(QLatin1Char(';'));
    const QStringList ys = s.ySource.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < ys.size(); ++i) {
        double v = 0;
        ChartNumber(ys[i], v);
        points.values.push_back(v);
        points.labels << (i < xs.size() ? xs[i].trimmed() : QString());
    }
    return points;
}

// Sorts a list of indexes instead of the points, so values and labels move together. Asking for a
// top N sorts by value even when sortOrder is 0. Values 5, 1, 9, 2 with a top N of 2 then become
// 9, 5 and a last point of 3, the sum of the others.
void ArrangePoints(const ChartSeries& s, ChartPoints& points) {
    std::vector<std::size_t> order(points.values.size());
    std::iota(order.begin(), order.end(), 0);
    const bool sort = s.sortOrder != 0 || s.topN > 0;
    if (sort) {
        const bool ascending = s.sortOrder == 1;
        // A stable sort keeps points of equal value in the order they came.
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return ascending ? points.values[a] < points.values[b] : points.values[a] > points.values[b];
        });
    }
    ChartPoints out;
    double rest = 0;
    bool hasRest = false;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const std::size_t i = order[k];
        if (s.topN > 0 && k >= static_cast<std::size_t>(s.topN)) {
            rest += points.values[i];
            hasRest = true;
            continue;
        }
        out.values.push_back(points.values[i]);
        out.labels << (static_cast<qsizetype>(i) < points.labels.size() ? points.labels[static_cast<qsizetype>(i)] : QString());
    }
    // The summed point exists only if something was cut, so a top N at or above the number of
    // points adds nothing.
    if (hasRest) {
        out.values.push_back(rest);
        out.labels << (s.topNCaption.isEmpty() ? QStringLiteral("Прочие") : s.topNCaption);
    }
    points = std::move(out);
}

}  // namespace report
