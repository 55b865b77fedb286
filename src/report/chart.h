#pragma once
// Charts (TfrxChartView): the series a template's chart holds, their values as one printing
// collects them, and their drawing. A chart's PropData carries the TeeChart component (its
// title, legend, axes and series with their kinds, titles and colours) and the series' data
// sources: a data set with the expressions of each point's label (X) and value (Y), or fixed
// values as texts separated by ';'. Bar, horizontal bar, line, area, point and pie series are
// drawn; a series of another kind is drawn as bars (the reader says so in the log), so a
// chart never prints blank for a kind it does not know.

#include <QColor>
#include <QPainter>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace report {

struct XmlElement;
struct ReportObject;

enum class SeriesKind { Bar, HorizontalBar, Line, Area, Point, Pie };

struct ChartSeries {
    SeriesKind kind = SeriesKind::Bar;
    QString className;  // TeeChart's, as the template names it
    QString title;
    QColor color;  // invalid: the next colour of the chart's palette
    bool colorEachPoint = false;
    // Where the points come from.
    bool fixedData = false;
    QString dataSetName, bandName;
    QString xSource, ySource;  // expressions for a data set; ';'-separated values when fixed
    int sortOrder = 0;         // 0 as they come, 1 ascending, 2 descending by value
    int topN = 0;              // above 0: the largest N points, the rest summed as one
    QString topNCaption;
};

struct ChartSpec {
    QString title;
    bool legend = true;
    bool axes = true;
    std::vector<ChartSeries> series;
};

// One series' points as printed.
struct ChartPoints {
    QStringList labels;
    std::vector<double> values;
};

struct ChartData {
    std::vector<ChartPoints> series;  // one per spec series
    QChar decimalSeparator = QLatin1Char(',');  // of the value axis' numbers
};

// The chart of a TfrxChartView element; never null.
std::shared_ptr<const ChartSpec> ReadChartView(const XmlElement& e);

// The points of a fixed series; texts that are no numbers count as 0.
ChartPoints FixedPoints(const ChartSeries& s);
// Sorted and cut to the top N as the series asks.
void ArrangePoints(const ChartSeries& s, ChartPoints& points);
// A value's text as a number: spaces between digit groups and either decimal separator
// accepted; false when it is none.
bool ChartNumber(const QString& text, double& out);

// The colour of series (or pie sector) `index` when the template gives none.
QColor ChartPaletteColor(int index);

// Draws the chart into `rect` (device units); `scale` is device units per template unit.
void PaintChart(QPainter& p, const ReportObject& o, const ChartData& data, const QRectF& rect, double scale);

}  // namespace report
