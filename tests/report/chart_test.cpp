// Charts read from the designer's PropData and drawn by our painter: the series' kinds,
// colours and sources as the template stores them, bars and pie sectors in their colours at
// their places (read back by pixels), the labels under their bars (read back from the PDF),
// and a chart inside the band walking the same data set leaving the band's rows whole.

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include "../settings/temp_dir.h"
#include "../shared_samples.h"
#include "delphi_stream.h"
#include "report/chart.h"
#include "report/dataset.h"
#include "report/painter.h"
#include "report_fixture.h"

using namespace testing_support;
using namespace testing_support::delphi;
using namespace report;

namespace {

QString Source(const QString& attributes) { return QLatin1Char(' ') + attributes; }

QByteArray ChartXml(const QString& propData, const QString& geometry = QStringLiteral("Left=\"0\" Top=\"0\" Width=\"400\" Height=\"240\"")) {
    return TemplateXml(QStringLiteral("<TfrxReportTitle Name=\"T\" Top=\"0\" Height=\"300\"><TfrxChartView Name=\"C\" ") + geometry +
                       QStringLiteral(" PropData=\"") + propData + QStringLiteral("\"/></TfrxReportTitle>"));
}

const ChartSpec& SpecOf(const ReportTemplate& t) {
    const ReportObject* o = t.findObject(QStringLiteral("C"));
    EXPECT_TRUE(o && o->kind == ObjectKind::Chart && o->chart);
    return *o->chart;
}

// The page drawn at 96 dpi: a pixel a template unit.
QImage Render(const PreparedPage& page) {
    QImage image(static_cast<int>(page.widthMm * kUnitsPerMm), static_cast<int>(page.heightMm * kUnitsPerMm), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    PaintPage(p, page, 96);
    return image;
}

struct Extent {
    int count = 0, top = 1 << 30, bottom = -1, left = 1 << 30, right = -1;
};

Extent Find(const QImage& image, const QColor& colour, const QRect& area) {
    Extent e;
    const QRgb want = colour.rgb();
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixel(x, y) == want) {
                ++e.count;
                e.top = std::min(e.top, y);
                e.bottom = std::max(e.bottom, y);
                e.left = std::min(e.left, x);
                e.right = std::max(e.right, x);
            }
    return e;
}

// The runs of columns holding `colour` along row `y`.
std::vector<std::pair<int, int>> Runs(const QImage& image, const QColor& colour, int y) {
    std::vector<std::pair<int, int>> runs;
    for (int x = 0; x < image.width(); ++x)
        if (image.pixel(x, y) == colour.rgb()) {
            if (!runs.empty() && runs.back().second == x - 1)
                runs.back().second = x;
            else
                runs.emplace_back(x, x);
        }
    return runs;
}

TEST(Charts, TheReaderTakesKindsColoursTitlesAndSourcesFromPropData) {
    const QString pd = ChartPropData(
        {{"Title.Text.Strings", List({Text(QStringLiteral("Проверки"))})}, {"Legend.Visible", Bool(false)}},
        {Component("TBarSeries", "S1", {{"SeriesColor", Int32(0x0000FF)}, {"Title", Text(QStringLiteral("Всего"))}}),
         Component("TLineSeries", "S2", {{"SeriesColor", Ident("clGreen")}}),
         Component("TPieSeries", "S3", {}),
         Component("TGanttSeries", "S4", {})},
        {Source(QStringLiteral("DataType=\"dtDBData\" DataSet=\"Form1.frxDS\" DataSetName=\"DS\" SortOrder=\"soDescending\" TopN=\"3\" "
                               "TopNCaption=\"Прочие\" XSource=\"DS.&#34;Name&#34;\" YSource=\"DS.&#34;Total&#34;\"")),
         Source(QStringLiteral("DataType=\"dtFixedData\" XSource=\"a;b\" YSource=\"1;2,5\"")),
         Source(QStringLiteral("DataType=\"dtBandData\" DataBand=\"Form1.MasterData1\" XSource=\"X\" YSource=\"Y\""))});
    const ReportTemplate t = ParseTemplate(ChartXml(pd));
    const ChartSpec& spec = SpecOf(t);
    EXPECT_EQ(spec.title, QStringLiteral("Проверки"));
    EXPECT_FALSE(spec.legend);
    ASSERT_EQ(spec.series.size(), 4u);
    EXPECT_EQ(spec.series[0].kind, SeriesKind::Bar);
    EXPECT_EQ(spec.series[0].color, QColor(Qt::red));  // Delphi colours are blue-green-red
    EXPECT_EQ(spec.series[0].title, QStringLiteral("Всего"));
    EXPECT_EQ(spec.series[0].dataSetName, QStringLiteral("DS"));
    EXPECT_EQ(spec.series[0].xSource, QStringLiteral("DS.\"Name\""));
    EXPECT_EQ(spec.series[0].sortOrder, 2);
    EXPECT_EQ(spec.series[0].topN, 3);
    EXPECT_EQ(spec.series[1].kind, SeriesKind::Line);
    EXPECT_EQ(spec.series[1].color, QColor(0, 128, 0));
    EXPECT_TRUE(spec.series[1].fixedData);
    EXPECT_EQ(spec.series[1].ySource, QStringLiteral("1;2,5"));
    EXPECT_EQ(spec.series[2].kind, SeriesKind::Pie);
    EXPECT_TRUE(spec.series[2].colorEachPoint);
    EXPECT_EQ(spec.series[2].bandName, QStringLiteral("MasterData1"));
    // A kind we do not draw is drawn as bars, its name kept for the log.
    EXPECT_EQ(spec.series[3].kind, SeriesKind::Bar);
    EXPECT_EQ(spec.series[3].className, QStringLiteral("TGanttSeries"));
}

TEST(Charts, ThePublicSampleReadsItsPieSeriesAndDataSource) {
    SKIP_WITHOUT_FR3_SAMPLES();
    const ReportTemplate t =
        LoadTemplate(QString::fromStdString(shared_samples::Fr3("antoniojmsjr__FastReportExport__rptLocalidadesIBGE.fr3")));
    const ReportObject* o = t.findObject(QStringLiteral("chtMunicipioEstado"));
    ASSERT_TRUE(o && o->chart);
    ASSERT_EQ(o->chart->series.size(), 1u);
    const ChartSeries& s = o->chart->series[0];
    EXPECT_EQ(s.kind, SeriesKind::Pie);
    EXPECT_EQ(s.dataSetName, QStringLiteral("MunicipioEstado"));
    EXPECT_EQ(s.xSource, QStringLiteral("MunicipioEstado.\"ESTADO_NOME\""));
    EXPECT_EQ(s.ySource, QStringLiteral("MunicipioEstado.\"MUNICIPIO_QTD\""));
    EXPECT_EQ(s.sortOrder, 2);
    EXPECT_EQ(o->chart->title, QStringLiteral("Municípios por Estado"));
}

TEST(Charts, BarsStandAtTheHeightOfTheirValuesOverTheirLabels) {
    guiApp();
    const QString pd = ChartPropData({{"Legend.Visible", Bool(false)}},
                                     {Component("TBarSeries", "S1", {{"SeriesColor", Int32(0x0000FF)}})},
                                     {Source(QStringLiteral("DataType=\"dtDBData\" DataSetName=\"DS\" XSource=\"DS.&#34;Name&#34;\" "
                                                            "YSource=\"DS.&#34;Total&#34;\""))});
    TableDataSet ds({"Name", "Total"}, {{QStringLiteral("янв"), 10}, {QStringLiteral("фев"), QStringLiteral("5")},
                                        {QStringLiteral("мар"), 0}});
    ReportData data;
    data.dataSets[QStringLiteral("DS")] = &ds;
    const PreparedReport r = PrepareReport(Parse(ChartXml(pd)), data);
    ASSERT_EQ(r.pages.size(), 1u);
    const QImage image = Render(r.pages[0]);
    const QRect chart = r.pages[0].items.at(0).rect.toAlignedRect();
    const Extent red = Find(image, Qt::red, chart);
    ASSERT_GT(red.count, 100);
    // Two bars (the zero has none): the first twice as tall as the second, both on one baseline.
    const std::vector<std::pair<int, int>> runs = Runs(image, Qt::red, red.bottom - 2);
    ASSERT_EQ(runs.size(), 2u);
    auto barTop = [&](const std::pair<int, int>& run) {
        const int x = (run.first + run.second) / 2;
        int y = red.bottom;
        while (y > chart.top() && image.pixel(x, y - 1) == QColor(Qt::red).rgb()) --y;
        return y;
    };
    const double tall = red.bottom - barTop(runs[0]), shorter = red.bottom - barTop(runs[1]);
    EXPECT_NEAR(tall / shorter, 2.0, 0.1);
    // Each label centred under its slot, left to right, below the bars.
    TempDir dir;
    const QString pdf = QString::fromStdString((dir / "bars.pdf").string());
    WritePdf(r, pdf);
    std::vector<double> centres;
    for (const char* label : {"янв", "фев", "мар"})
        for (const PdfWord& w : PdfWords(pdf))
            if (w.text == QString::fromUtf8(label)) {
                EXPECT_GT(w.top, Points(red.bottom)) << label;
                centres.push_back((w.left + w.right) / 2);
            }
    ASSERT_EQ(centres.size(), 3u);
    EXPECT_NEAR(centres[0], Points((runs[0].first + runs[0].second) / 2.0), 3);
    EXPECT_NEAR(centres[1], Points((runs[1].first + runs[1].second) / 2.0), 3);
    EXPECT_GT(centres[2], centres[1]);
}

TEST(Charts, PieSectorsTakeTheirShareClockwiseFromTwelve) {
    guiApp();
    const QString pd = ChartPropData({{"Legend.Visible", Bool(false)}}, {Component("TPieSeries", "S", {})},
                                     {Source(QStringLiteral("DataType=\"dtFixedData\" XSource=\"Да;Нет\" YSource=\"3;1\""))});
    const PreparedReport r = PrepareReport(Parse(ChartXml(pd, QStringLiteral("Left=\"0\" Top=\"0\" Width=\"240\" Height=\"240\""))), {});
    const QImage image = Render(r.pages[0]);
    const QRectF box = r.pages[0].items.at(0).rect;
    const QPointF c = box.center();
    const double quarter = box.width() / 4;
    const QColor first = ChartPaletteColor(0), second = ChartPaletteColor(1);
    struct Probe {
        double dx, dy;
        QColor expected;
    };
    // Three quarters from twelve o'clock clockwise are the first value's; the last quarter,
    // up and to the left, the second's.
    for (const Probe& p : {Probe{quarter, 0, first}, Probe{0, quarter, first}, Probe{-quarter, quarter / 2, first},
                           Probe{-quarter / 2, -quarter, second}})
        EXPECT_EQ(QColor(image.pixel(QPointF(c.x() + p.dx, c.y() + p.dy).toPoint())), p.expected) << p.dx << "," << p.dy;
}

TEST(Charts, AreasLinesAndUnknownKindsAllPrint) {
    guiApp();
    const QString pd = ChartPropData({{"Legend.Visible", Bool(false)}},
                                     {Component("TAreaSeries", "A", {{"SeriesColor", Int32(0xFF0000)}}),
                                      Component("TLineSeries", "L", {{"SeriesColor", Int32(0x00FF00)}}),
                                      Component("TGanttSeries", "G", {{"SeriesColor", Int32(0xFF00FF)}})},
                                     {Source(QStringLiteral("DataType=\"dtFixedData\" XSource=\"x;y;z\" YSource=\"4;4;4\"")),
                                      Source(QStringLiteral("DataType=\"dtFixedData\" XSource=\"x;y;z\" YSource=\"2;2;2\"")),
                                      Source(QStringLiteral("DataType=\"dtFixedData\" XSource=\"x;y;z\" YSource=\"1;1;1\""))});
    const PreparedReport r = PrepareReport(Parse(ChartXml(pd)), {});
    const QImage image = Render(r.pages[0]);
    const QRect chart = r.pages[0].items.at(0).rect.toAlignedRect();
    const Extent area = Find(image, Qt::blue, chart), line = Find(image, QColor(0, 255, 0), chart),
                 gantt = Find(image, Qt::magenta, chart);
    ASSERT_GT(area.count, 100);
    ASSERT_GT(line.count, 20);
    ASSERT_GT(gantt.count, 20);  // drawn as bars, not left blank
    EXPECT_LT(area.top, line.top);    // 4 above 2
    EXPECT_LT(line.top, gantt.top);   // 2 above 1
    EXPECT_NEAR(area.bottom, gantt.bottom, 2);  // one baseline
}

TEST(Charts, ValuesFarApartOrCloseToTheirSizeStillDraw) {
    guiApp();
    // Values close together far from zero, a span too wide for a double, and two of the largest.
    for (const char* values : {"100000000000000000;100000000000000032", "1e308;-1e308", "1e308;1e308"}) {
        const QString pd = ChartPropData({{"Legend.Visible", Bool(false)}}, {Component("TBarSeries", "S", {{"SeriesColor", Int32(0x0000FF)}})},
                                         {Source(QStringLiteral("DataType=\"dtFixedData\" XSource=\"a;b\" YSource=\"%1\"").arg(QLatin1String(values)))});
        const PreparedReport r = PrepareReport(Parse(ChartXml(pd)), {});
        const QImage image = Render(r.pages.at(0));
        EXPECT_GT(Find(image, Qt::red, r.pages[0].items.at(0).rect.toAlignedRect()).count, 100) << values;
    }
}

TEST(Charts, AChartInsideTheBandWalkingItsDataSetLeavesTheRowsWhole) {
    guiApp();
    const QString pd = ChartPropData({}, {Component("TBarSeries", "S", {})},
                                     {Source(QStringLiteral("DataType=\"dtDBData\" DataSetName=\"DS\" XSource=\"DS.&#34;Name&#34;\" "
                                                            "YSource=\"DS.&#34;Total&#34;\""))});
    const QByteArray xml = TemplateXml(
        QStringLiteral("<TfrxMasterData Name=\"M\" Top=\"0\" Height=\"120\" DataSet=\"DS\" DataSetName=\"DS\">"
                       "<TfrxMemoView Name=\"N\" Left=\"0\" Top=\"0\" Width=\"100\" Height=\"18\" Text=\"[DS.&#34;Name&#34;]\"/>"
                       "<TfrxChartView Name=\"C\" Left=\"120\" Top=\"0\" Width=\"200\" Height=\"100\" PropData=\"") +
        pd + QStringLiteral("\"/></TfrxMasterData>"));
    TableDataSet ds({"Name", "Total"}, {{QStringLiteral("янв"), 1}, {QStringLiteral("фев"), 2}, {QStringLiteral("мар"), 3}});
    ReportData data;
    data.dataSets[QStringLiteral("DS")] = &ds;
    const PreparedReport r = PrepareReport(Parse(xml), data);
    EXPECT_EQ(Texts(r), QStringList({QStringLiteral("янв"), QStringLiteral("фев"), QStringLiteral("мар")}));
    int charts = 0;
    for (const PreparedPage& p : r.pages)
        for (const PreparedItem& item : p.items)
            if (item.chart) {
                ++charts;
                ASSERT_EQ(item.chart->series.size(), 1u);
                EXPECT_EQ(item.chart->series[0].values, std::vector<double>({1, 2, 3}));
            }
    EXPECT_EQ(charts, 3);
}

TEST(Charts, PointsAreSortedCutToTheTopAndReadAsNumbers) {
    struct Case {
        int sortOrder, topN;
        std::vector<double> values;
        QStringList labels;
    } cases[] = {
        {0, 0, {3, 1, 2}, {"a", "b", "c"}},
        {1, 0, {1, 2, 3}, {"b", "c", "a"}},
        {2, 0, {3, 2, 1}, {"a", "c", "b"}},
        {2, 2, {3, 2, 1}, {"a", "c", "Прочие"}},
        {0, 1, {3, 3}, {"a", "Прочие"}},
    };
    for (const Case& c : cases) {
        ChartSeries s;
        s.sortOrder = c.sortOrder;
        s.topN = c.topN;
        ChartPoints points{{"a", "b", "c"}, {3, 1, 2}};
        ArrangePoints(s, points);
        EXPECT_EQ(points.values, c.values) << c.sortOrder << " " << c.topN;
        EXPECT_EQ(points.labels, c.labels) << c.sortOrder << " " << c.topN;
    }
    struct Number {
        const char* text;
        bool ok;
        double value;
    } numbers[] = {{"12", true, 12}, {"1 234,5", true, 1234.5}, {"0.25", true, 0.25}, {"", false, 0}, {"нет", false, 0}};
    for (const Number& n : numbers) {
        double v = -1;
        EXPECT_EQ(ChartNumber(QString::fromUtf8(n.text), v), n.ok) << n.text;
        if (n.ok) {
            EXPECT_DOUBLE_EQ(v, n.value) << n.text;
        }
    }
}

}  // namespace
