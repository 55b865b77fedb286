// Reading a template's chart: the TeeChart component and the series' data sources in the
// object's PropData, or series items written as child elements.

#include "report/chart.h"

#include "report/property_stream.h"
#include "report/template.h"
#include "report/xml_reader.h"

#include <QDebug>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>

namespace report {

namespace {

// Compares class names without regard to case. On an unknown name it returns false and leaves kind
// untouched, so the caller must choose one.
bool KindOf(const QString& className, SeriesKind& kind) {
    static const QHash<QString, SeriesKind> kinds = {
        {QStringLiteral("tbarseries"), SeriesKind::Bar},          {QStringLiteral("tbar3dseries"), SeriesKind::Bar},
        {QStringLiteral("thorizbarseries"), SeriesKind::HorizontalBar},
        {QStringLiteral("tlineseries"), SeriesKind::Line},        {QStringLiteral("tfastlineseries"), SeriesKind::Line},
        {QStringLiteral("thorizlineseries"), SeriesKind::Line},   {QStringLiteral("tareaseries"), SeriesKind::Area},
        {QStringLiteral("thorizareaseries"), SeriesKind::Area},   {QStringLiteral("tpointseries"), SeriesKind::Point},
        {QStringLiteral("tpieseries"), SeriesKind::Pie},          {QStringLiteral("tdonutseries"), SeriesKind::Pie}};
    const auto it = kinds.find(className.toLower());
    if (it == kinds.end())
        return false;
    kind = *it;
    return true;
}

// A missing value or one of another kind gives an invalid colour, which the painter reads as a
// request for the palette. Integers are passed on as decimal text so that both forms go through
// DelphiColor.
QColor StreamColor(const StreamValue* v) {
    if (!v)
        return QColor();
    if (v->kind == StreamValue::Kind::Integer)
        return DelphiColor(QString::number(static_cast<qint64>(v->number)), QColor());
    if (v->kind == StreamValue::Kind::Identifier)
        return DelphiColor(v->text, QColor());
    return QColor();
}

// The fallback covers both a property that is absent and one that is not a boolean.
bool StreamFlag(const StreamValue* v, bool fallback) {
    return v && v->kind == StreamValue::Kind::Boolean ? v->number != 0 : fallback;
}

// Takes the look of a series from its component; ReadSource adds where its points come from later.
ChartSeries SeriesOf(const StreamComponent& c) {
    ChartSeries s;
    s.className = c.className;
    if (!KindOf(c.className, s.kind)) {
        s.kind = SeriesKind::Bar;
        qWarning().noquote() << "report: chart series" << c.className << "is drawn as bars";
    }
    s.color = StreamColor(c.find(QStringLiteral("SeriesColor")));
    if (const StreamValue* t = c.find(QStringLiteral("Title")))
        s.title = t->text;
    // Pies are coloured point by point unless the stream says otherwise. This reads s.kind, so it
    // has to come after KindOf.
    s.colorEachPoint = StreamFlag(c.find(QStringLiteral("ColorEachPoint")), s.kind == SeriesKind::Pie);
    return s;
}

// Decodes decimal references first, copying the text between them: for "a&#34;b" it adds "a", then
// the quote, and continues at position 6 with "b". The named entities follow.
QString XmlUnescape(QString t) {
    static const QRegularExpression reference(QStringLiteral("&#(\\d+);"));
    QString out;
    qsizetype at = 0;
    for (auto it = reference.globalMatch(t); it.hasNext();) {
        const auto m = it.next();
        out += t.mid(at, m.capturedStart() - at);
        const uint code = m.captured(1).toUInt();
        // Zero and codes beyond Unicode's range are dropped; a number too large for toUInt comes
        // back as 0 and goes the same way.
        out += code > 0 && code < 0x110000 ? QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1) : QString();
        at = m.capturedEnd();
    }
    out += t.mid(at);
    out.replace(QLatin1String("&quot;"), QLatin1String("\""));
    out.replace(QLatin1String("&lt;"), QLatin1String("<"));
    out.replace(QLatin1String("&gt;"), QLatin1String(">"));
    out.replace(QLatin1String("&apos;"), QLatin1String("'"));
    // Has to be the last replacement: done earlier, "&amp;lt;" would turn into "&lt;" and then
    // into "<" instead of staying the text "&lt;".
    out.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return out;
}

// The attributes of a series item as PropData keeps them: ` DataType="dtDBData" XSource="..."`.
XmlElement ItemFromText(const QString& text) {
    XmlElement e;
    // A value ends at the first plain quote, so quotes inside it must be escaped; that is why
    // unescaping happens after the match.
    static const QRegularExpression attribute(QStringLiteral("([A-Za-z0-9_.]+)=\"([^\"]*)\""));
    for (auto it = attribute.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        e.attributes.emplace_back(m.captured(1), XmlUnescape(m.captured(2)));
    }
    return e;
}

// Sets only the data side of the series and leaves kind, title and colour as they are, so it can
// run on a series built by SeriesOf or on a default one.
void ReadSource(const XmlElement& item, ChartSeries& s) {
    const QString type = item.attribute(QStringLiteral("DataType"), QStringLiteral("dtDBData"));
    s.fixedData = type.compare(QLatin1String("dtFixedData"), Qt::CaseInsensitive) == 0;
    s.dataSetName = item.attribute(QStringLiteral("DataSetName"));
    // Falls back to the DataSet attribute and keeps the part after its last dot: "Main.Orders"
    // gives "Orders".
    if (s.dataSetName.isEmpty())
        s.dataSetName = item.attribute(QStringLiteral("DataSet")).section(QLatin1Char('.'), -1);
    if (type.compare(QLatin1String("dtBandData"), Qt::CaseInsensitive) == 0)
        s.bandName = item.attribute(QStringLiteral("DataBand")).section(QLatin1Char('.'), -1);
    // XSource and YSource win; Source1 and Source2 are used as their defaults.
    s.xSource = item.attribute(QStringLiteral("XSource"), item.attribute(QStringLiteral("Source1")));
    s.ySource = item.attribute(QStringLiteral("YSource"), item.attribute(QStringLiteral("Source2")));
    const QString sort = item.attribute(QStringLiteral("SortOrder"));
    s.sortOrder = sort == QLatin1String("soAscending") ? 1 : sort == QLatin1String("soDescending") ? 2 : 0;
    // Negative numbers become 0, which means no cut.
    s.topN = std::clamp(static_cast<int>(TemplateNumber(item.attribute(QStringLiteral("TopN")), 0)), 0, 100000);
    s.topNCaption = item.attribute(QStringLiteral("TopNCaption"));
}

}  // namespace

// Starts from a default spec and overlays what can be read, so an element without a readable Chart
// value still yields a spec, with legend and axes on. Series come from the component's children,
// and the sources are then matched to them by position.
std::shared_ptr<const ChartSpec> ReadChartView(const XmlElement& e) {
    auto spec = std::make_shared<ChartSpec>();
    const std::vector<StreamProperty> props = ReadPropertyStream(QByteArray::fromHex(e.attribute(QStringLiteral("PropData")).toLatin1()));
    StreamComponent chart;
    if (const StreamValue* v = FindProperty(props, QStringLiteral("Chart")); v && ReadComponentStream(v->bytes, chart)) {
        if (const StreamValue* t = chart.find(QStringLiteral("Title.Text.Strings")))
            spec->title = t->texts().join(QLatin1Char(' ')).trimmed();
        // A hidden title is cleared, because the painter leaves out a title only when it is empty.
        if (!StreamFlag(chart.find(QStringLiteral("Title.Visible")), true))
            spec->title.clear();
        spec->legend = StreamFlag(chart.find(QStringLiteral("Legend.Visible")), true);
        spec->axes = StreamFlag(chart.find(QStringLiteral("AxisVisible")), true);
        for (const StreamComponent& c : chart.children)
            spec->series.push_back(SeriesOf(c));
    }
    // The data sources, in the order of the series.
    std::vector<XmlElement> items;
    if (const StreamValue* v = FindProperty(props, QStringLiteral("SeriesData"))) {
        for (const StreamValue& item : v->items)
            items.push_back(ItemFromText(item.texts().join(QLatin1Char(' '))));
    }
    // Child elements go after the items from PropData, so they continue the same numbering.
    for (const XmlElement& c : e.children)
        if (c.tag == QLatin1String("TfrxSeriesItem") || c.tag == QLatin1String("item"))
            items.push_back(c);
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Adding one series is enough: the index grows by one each round, so it is at most one
        // past the end. Series without a source keep their empty expressions.
        if (i >= spec->series.size())
            spec->series.emplace_back();  // a source without its TeeChart series: bars
        ReadSource(items[i], spec->series[i]);
    }
    return spec;
}

}  // namespace report
