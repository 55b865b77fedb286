/*
 * Turns a report template's XML into the pages, bands and objects that the layout works on. The
 * bytes are parsed into a tree and, for an inherited template, merged over the parent found in the
 * same folder; the finished tree is then read from page to band to object, each level handing its
 * font down as the default for the next. Variables and the script's cross-tab values are added
 * last, once the objects exist. Numbers and colours that cannot be read fall back to defaults,
 * while a wrong root element or a missing parent ends the load with an error.
 */
#include "report/template.h"

#include "report/chart.h"
#include "report/cross_tab.h"
#include "report/error.h"
#include "report/limits.h"
#include "report/xml_reader.h"

#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace report {

// A decimal comma is taken as well as a point, so "12,5" gives 12.5. A text with both, such as
// "1.234,5", turns into "1.234.5", is no number and gives the fallback, as do empty, infinite and
// too large values.
double TemplateNumber(const QString& text, double fallback) {
    QString t = text.trimmed();
    if (t.isEmpty())
        return fallback;
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = t.toDouble(&ok);
    // Lengths beyond a kilometre of paper are no template's; they would only overflow later.
    return ok && std::isfinite(v) && std::fabs(v) < 1e7 ? v : fallback;
}

// Delphi colours: $00BBGGRR; negative values name system colours; clNone is no colour.
QColor DelphiColor(const QString& text, const QColor& fallback) {
    const QString t = text.trimmed();
    if (t.isEmpty())
        return fallback;
    // Names are matched in lower case. The invalid QColor of clnone is an answer of its own and
    // not the fallback, so a caller that needs a real colour must test isValid().
    static const QHash<QString, QColor> named = {
        {QStringLiteral("clnone"), QColor()},        {QStringLiteral("clblack"), Qt::black},
        {QStringLiteral("clwhite"), Qt::white},      {QStringLiteral("clred"), Qt::red},
        {QStringLiteral("clgreen"), QColor(0, 128, 0)}, {QStringLiteral("clblue"), Qt::blue},
        {QStringLiteral("clgray"), Qt::gray},        {QStringLiteral("clsilver"), QColor(192, 192, 192)},
        {QStringLiteral("clwindow"), Qt::white},     {QStringLiteral("clwindowtext"), Qt::black},
        {QStringLiteral("clbtnface"), QColor(240, 240, 240)}, {QStringLiteral("clyellow"), Qt::yellow},
        {QStringLiteral("clmaroon"), QColor(128, 0, 0)}, {QStringLiteral("clnavy"), QColor(0, 0, 128)},
        {QStringLiteral("clolive"), QColor(128, 128, 0)}, {QStringLiteral("clpurple"), QColor(128, 0, 128)},
        {QStringLiteral("clteal"), QColor(0, 128, 128)}, {QStringLiteral("cllime"), QColor(0, 255, 0)},
        {QStringLiteral("claqua"), QColor(0, 255, 255)}, {QStringLiteral("clfuchsia"), QColor(255, 0, 255)}};
    const auto it = named.find(t.toLower());
    if (it != named.end())
        return *it;
    bool ok = false;
    // A leading $ marks hexadecimal and anything else is read as decimal, so "$FF" and "255" are
    // the same colour, red.
    const qlonglong v = t.startsWith(QLatin1Char('$')) ? t.mid(1).toLongLong(&ok, 16) : t.toLongLong(&ok);
    if (!ok)
        return fallback;
    // The numeric form of no colour must be caught before the bytes are split, or it would come
    // out as white.
    if (v == 0x1FFFFFFF)
        return QColor();
    if (v < 0) {
        // The low byte holds the system colour's index: -16777211 ends in the byte 05 and gives
        // white.
        switch (v & 0xFF) {
        case 5: return Qt::white;                  // clWindow
        case 15: return QColor(240, 240, 240);     // clBtnFace
        case 16: return QColor(160, 160, 160);     // clBtnShadow
        case 20: return Qt::white;                 // clBtnHighlight
        default: return Qt::black;                 // clWindowText and the rest of the text colours
        }
    }
    // The lowest byte is red and the third is blue: 16711680 is hexadecimal FF0000 and gives red
    // 0, green 0, blue 255.
    return QColor(static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF), static_cast<int>((v >> 16) & 0xFF));
}

namespace {


double Number(const XmlElement& e, const QString& name, double fallback) {
    return TemplateNumber(e.attribute(name), fallback);
}

// Changes only what the element states and leaves the rest of the font as it came in. Inheritance
// rests on this: callers pass a copy of the parent's font and get it back with the element's own
// differences applied.
void ReadFont(const XmlElement& e, FontSpec& f) {
    if (e.has(QStringLiteral("Font.Name")) && !e.attribute(QStringLiteral("Font.Name")).trimmed().isEmpty())
        f.family = e.attribute(QStringLiteral("Font.Name")).trimmed();
    if (e.has(QStringLiteral("Font.Height"))) {
        // The sign is dropped, so -13 gives 13 pixels, as does a text that is no number. A height
        // outside 1 to 500 keeps the inherited size. When both attributes are present, Font.Height
        // is used and Font.Size is not looked at.
        const double h = std::abs(Number(e, QStringLiteral("Font.Height"), -13));
        if (h >= 1 && h <= 500)
            f.pixelHeight = h;
    } else if (e.has(QStringLiteral("Font.Size"))) {
        const double pt = Number(e, QStringLiteral("Font.Size"), 10);
        // Points become pixels at 96 per inch: 10 points give 10 * 96 / 72, about 13.3 pixels.
        if (pt >= 1 && pt <= 400)
            f.pixelHeight = pt * 96.0 / 72.0;
    }
    if (e.has(QStringLiteral("Font.Style"))) {
        const QString s = e.attribute(QStringLiteral("Font.Style"));
        bool ok = false;
        const int bits = s.trimmed().toInt(&ok);
        // A number is a set of bits, so 5 means bold and underline. Either form sets all four
        // flags, which lets a style of 0 switch off a bold taken from the parent. An empty text is
        // no number and clears all four through the other branch.
        if (ok) {
            f.bold = bits & 1;
            f.italic = bits & 2;
            f.underline = bits & 4;
            f.strikeOut = bits & 8;
        } else {  // "[fsBold,fsItalic]"
            f.bold = s.contains(QLatin1String("fsBold"));
            f.italic = s.contains(QLatin1String("fsItalic"));
            f.underline = s.contains(QLatin1String("fsUnderline"));
            f.strikeOut = s.contains(QLatin1String("fsStrikeOut"));
        }
    }
    if (e.has(QStringLiteral("Font.Color"))) {
        const QColor c = DelphiColor(e.attribute(QStringLiteral("Font.Color")), Qt::black);
        // Text needs a real colour, so clNone, which gives an invalid one, becomes black.
        f.color = c.isValid() ? c : QColor(Qt::black);
    }
}

Qt::PenStyle FrameStyle(const QString& s) {
    if (s == QLatin1String("fsDash")) return Qt::DashLine;
    if (s == QLatin1String("fsDot")) return Qt::DotLine;
    if (s == QLatin1String("fsDashDot")) return Qt::DashDotLine;
    if (s == QLatin1String("fsDashDotDot")) return Qt::DashDotDotLine;
    return Qt::SolidLine;  // fsSolid, fsDouble and the rest
}

void ReadFrame(const XmlElement& e, FrameSpec& fr) {
    // The sides are bits: left 1, right 2, top 4, bottom 8. Both "5" and "ftLeft, ftTop" give 5,
    // and 15 is a full frame. A missing or empty attribute leaves the lines as they were.
    const QString typ = e.attribute(QStringLiteral("Frame.Typ")).trimmed();
    bool ok = false;
    const int bits = typ.toInt(&ok);
    if (ok) {
        fr.lines = bits & 15;
    } else if (!typ.isEmpty()) {  // "ftLeft, ftRight, ftTop, ftBottom"
        fr.lines = (typ.contains(QLatin1String("ftLeft")) ? 1 : 0) | (typ.contains(QLatin1String("ftRight")) ? 2 : 0) |
                   (typ.contains(QLatin1String("ftTop")) ? 4 : 0) | (typ.contains(QLatin1String("ftBottom")) ? 8 : 0);
    }
    // Unlike the font, the width, colour and style are set even when the element does not state
    // them: to 1, black and solid.
    fr.width = std::clamp(Number(e, QStringLiteral("Frame.Width"), 1), 0.1, 50.0);
    const QColor c = DelphiColor(e.attribute(QStringLiteral("Frame.Color")), Qt::black);
    fr.color = c.isValid() ? c : QColor(Qt::black);
    fr.style = FrameStyle(e.attribute(QStringLiteral("Frame.Style")));
}

// A negative width or height becomes 0, while Left and Top may be negative.
QRectF Geometry(const XmlElement& e) {
    return QRectF(Number(e, QStringLiteral("Left"), 0), Number(e, QStringLiteral("Top"), 0),
                  std::max(0.0, Number(e, QStringLiteral("Width"), 0)), std::max(0.0, Number(e, QStringLiteral("Height"), 0)));
}

// fromHex skips characters that are no hexadecimal digits, so line breaks inside the text do not
// matter.
QByteArray HexBytes(const QString& hex) {
    return QByteArray::fromHex(hex.toLatin1());
}

// Picture.PropData holds the picture class name and the stored image; the image starts at
// its own signature whatever the wrapper around it.
QImage PictureFromPropData(const QString& hex) {
    const QByteArray bytes = HexBytes(hex);
    static const QByteArray signatures[] = {QByteArray("\x89PNG", 4), QByteArray("\xFF\xD8\xFF", 3), QByteArray("BM", 2),
                                            QByteArray("GIF8", 4)};
    // Signatures are tried in list order, not by where they stand in the bytes, and only the first
    // occurrence of each is tried. A short one such as BM can turn up by chance in other data; if
    // the image does not load from there, the loop goes on to the next signature. Nothing found
    // gives a null image.
    for (const QByteArray& sig : signatures) {
        const qsizetype at = bytes.indexOf(sig);
        if (at >= 0) {
            QImage image;
            if (image.loadFromData(bytes.mid(at)))
                return image;
        }
    }
    return QImage();
}

QString MemoText(const XmlElement& e) {
    // The first key that is present wins, even when its text is empty.
    for (const char* key : {"Text", "Memo.Text", "Memo.UTF8W", "Memo.UTF8", "Lines.Text"}) {
        const QString k = QString::fromLatin1(key);
        if (e.has(k))
            return e.attribute(k);
    }
    return QString();
}

void ReadDisplayFormat(const XmlElement& e, DisplayFormat& d) {
    const QString kind = e.attribute(QStringLiteral("DisplayFormat.Kind"));
    // A kind that is not one of these leaves d.kind as it came in.
    if (kind == QLatin1String("fkNumeric"))
        d.kind = DisplayKind::Numeric;
    else if (kind == QLatin1String("fkDateTime"))
        d.kind = DisplayKind::DateTime;
    else if (kind == QLatin1String("fkBoolean"))
        d.kind = DisplayKind::Boolean;
    d.format = e.attribute(QStringLiteral("DisplayFormat.FormatStr"));
    d.decimalSeparator = e.attribute(QStringLiteral("DisplayFormat.DecimalSeparator"));
    d.thousandSeparator = e.attribute(QStringLiteral("DisplayFormat.ThousandSeparator"));
    // This covers only a missing kind. An element that states a kind unknown to the code above is
    // not turned into a numeric one.
    if (!e.has(QStringLiteral("DisplayFormat.Kind")) && !d.format.isEmpty())
        d.kind = DisplayKind::Numeric;  // the writer's default kind
}

// A barcode's data is a memo's text would be: an expression (written without brackets), a
// bound field, or its text with bracket expressions in it.
void ReadBarcode(const XmlElement& e, ReportObject& o) {
    // Set first, because the default type depends on it: bcCodeQR for a two-dimensional code,
    // bcCode39 otherwise.
    o.twoDimensional = e.tag == QLatin1String("TfrxBarcode2DView");
    o.barType = e.attribute(QStringLiteral("BarType"));
    if (o.barType.isEmpty())
        o.barType = o.twoDimensional ? QStringLiteral("bcCodeQR") : QStringLiteral("bcCode39");
    o.showText = e.flag(QStringLiteral("ShowText"), true);
    o.checksum = e.flag(QStringLiteral("CalcCheckSum"), false);
    o.zoom = std::clamp(Number(e, QStringLiteral("Zoom"), 1), 0.1, 100.0);
    // fmod keeps the sign and brings the angle within one turn: 450 gives 90 and -90 stays -90.
    // The result therefore always fits the int.
    o.rotation = static_cast<int>(std::fmod(Number(e, QStringLiteral("Rotation"), 0), 360.0));
    o.dataSetName = e.attribute(QStringLiteral("DataSetName"));
    if (o.dataSetName.isEmpty())
        o.dataSetName = e.attribute(QStringLiteral("DataSet"));
    o.dataField = e.attribute(QStringLiteral("DataField"));
    // An expression wins over everything else and is wrapped in the object's delimiters, so that
    // it can be evaluated like a bracket expression in a memo. Without one, the Text attribute is
    // used only when the field binding is incomplete; a fully bound barcode has no text set here.
    const QString expression = e.attribute(QStringLiteral("Expression")).trimmed();
    if (!expression.isEmpty())
        o.text = o.openDelimiter + expression + o.closeDelimiter;
    else if (o.dataField.isEmpty() || o.dataSetName.isEmpty())
        o.text = e.attribute(QStringLiteral("Text"));
    o.wordWrap = false;
}

// Reads one printable element in three steps: its kind from the tag, the attributes shared by all
// kinds, then those of its own kind. The order matters to ReadBarcode and ReadCrossView, which get
// the object with the shared part filled in. An unknown tag gives false before anything is written
// to the object, and the callers drop it.
bool ReadObject(const XmlElement& e, const FontSpec& parentFont, ReportObject& o) {
    const QString& tag = e.tag;
    if (tag == QLatin1String("TfrxMemoView") || tag == QLatin1String("TfrxSysMemoView") ||
        tag == QLatin1String("TfrxDMPMemoView") || tag == QLatin1String("TfrxRichView"))
        o.kind = ObjectKind::Memo;
    else if (tag == QLatin1String("TfrxLineView") || tag == QLatin1String("TfrxDMPLineView"))
        o.kind = ObjectKind::Line;
    else if (tag == QLatin1String("TfrxShapeView"))
        o.kind = ObjectKind::Shape;
    else if (tag == QLatin1String("TfrxPictureView"))
        o.kind = ObjectKind::Picture;
    else if (tag == QLatin1String("TfrxSubreport"))
        o.kind = ObjectKind::Subreport;
    else if (tag == QLatin1String("TfrxBarCodeView") || tag == QLatin1String("TfrxBarcode2DView"))
        o.kind = ObjectKind::Barcode;
    else if (tag == QLatin1String("TfrxChartView"))
        o.kind = ObjectKind::Chart;
    else if (tag == QLatin1String("TfrxDBCrossView") || tag == QLatin1String("TfrxCrossView"))
        o.kind = ObjectKind::CrossTab;
    else
        return false;  // controls, tables and the like: not printed by us
    o.name = e.attribute(QStringLiteral("Name"));
    o.rect = Geometry(e);
    o.visible = e.flag(QStringLiteral("Visible"), true);
    o.font = parentFont;
    // ParentFont counts as true when it is missing. Some elements still name a font or height of
    // their own, and these are read all the same; with only a style or colour stated, the parent's
    // font stays unchanged unless ParentFont is off.
    if (!e.flag(QStringLiteral("ParentFont"), true) || e.has(QStringLiteral("Font.Name")) || e.has(QStringLiteral("Font.Height")))
        ReadFont(e, o.font);
    ReadFrame(e, o.frame);
    // With no Color attribute the fill is an invalid QColor, which means no colour, not white.
    o.fill = DelphiColor(e.attribute(QStringLiteral("Color")), QColor());
    const QString s = e.attribute(QStringLiteral("StretchMode"));
    o.stretch = s == QLatin1String("smActualHeight") ? StretchMode::ActualHeight
                : s == QLatin1String("smMaxHeight")  ? StretchMode::MaxHeight
                                                     : StretchMode::None;
    if (o.kind == ObjectKind::Memo) {
        o.text = MemoText(e);
        o.allowExpressions = e.flag(QStringLiteral("AllowExpressions"), true);
        o.htmlTags = e.flag(QStringLiteral("AllowHTMLTags"), false);
        const QString delims = e.attribute(QStringLiteral("ExpressionDelimiters"));
        const qsizetype comma = delims.indexOf(QLatin1Char(','));
        // Both sides of the comma must hold text: "<%,%>" gives "<%" and "%>". With nothing before
        // or after the comma, the default delimiters stay.
        if (comma > 0 && comma < delims.size() - 1) {
            o.openDelimiter = delims.left(comma);
            o.closeDelimiter = delims.mid(comma + 1);
        }
        o.dataSetName = e.attribute(QStringLiteral("DataSetName"));
        o.dataField = e.attribute(QStringLiteral("DataField"));
        const QString h = e.attribute(QStringLiteral("HAlign"));
        o.hAlign = h == QLatin1String("haRight")    ? Qt::AlignRight
                   : h == QLatin1String("haCenter") ? Qt::AlignHCenter
                   : h == QLatin1String("haBlock")  ? Qt::AlignJustify
                                                    : Qt::AlignLeft;
        const QString v = e.attribute(QStringLiteral("VAlign"));
        o.vAlign = v == QLatin1String("vaBottom") ? Qt::AlignBottom : v == QLatin1String("vaCenter") ? Qt::AlignVCenter : Qt::AlignTop;
        o.wordWrap = e.flag(QStringLiteral("WordWrap"), true);
        o.autoWidth = e.flag(QStringLiteral("AutoWidth"), false);
        o.gapX = Number(e, QStringLiteral("GapX"), 2);
        o.gapY = Number(e, QStringLiteral("GapY"), 1);
        o.rotation = static_cast<int>(std::fmod(Number(e, QStringLiteral("Rotation"), 0), 360.0));
        o.hideZeros = e.flag(QStringLiteral("HideZeros"), false);
        ReadDisplayFormat(e, o.displayFormat);
    } else if (o.kind == ObjectKind::Shape) {
        static const QHash<QString, ShapeKind> shapes = {
            {QStringLiteral("skRoundRectangle"), ShapeKind::RoundRectangle}, {QStringLiteral("skEllipse"), ShapeKind::Ellipse},
            {QStringLiteral("skTriangle"), ShapeKind::Triangle},             {QStringLiteral("skDiamond"), ShapeKind::Diamond},
            {QStringLiteral("skDiagonal1"), ShapeKind::Diagonal1},           {QStringLiteral("skDiagonal2"), ShapeKind::Diagonal2}};
        // A missing or unknown shape name gives a rectangle.
        o.shape = shapes.value(e.attribute(QStringLiteral("Shape")), ShapeKind::Rectangle);
    } else if (o.kind == ObjectKind::Line) {
        o.diagonal = e.flag(QStringLiteral("Diagonal"), false);
    } else if (o.kind == ObjectKind::Picture) {
        o.picture = PictureFromPropData(e.attribute(QStringLiteral("Picture.PropData")));
        o.keepAspect = e.flag(QStringLiteral("KeepAspectRatio"), true);
        o.stretchPicture = e.flag(QStringLiteral("Stretched"), true);
    } else if (o.kind == ObjectKind::Subreport) {
        o.pageName = e.attribute(QStringLiteral("Page"));
    } else if (o.kind == ObjectKind::Barcode) {
        ReadBarcode(e, o);
    } else if (o.kind == ObjectKind::Chart) {
        o.chart = ReadChartView(e);
    } else if (o.kind == ObjectKind::CrossTab) {
        o.cross = ReadCrossView(e, o);
    }
    return true;
}

// The kind is written only when the result is true, so a caller may pass an uninitialised variable
// but must not read it after false.
bool BandKindOf(const QString& tag, BandKind& kind) {
    static const QHash<QString, BandKind> kinds = {
        {QStringLiteral("TfrxReportTitle"), BandKind::ReportTitle},   {QStringLiteral("TfrxReportSummary"), BandKind::ReportSummary},
        {QStringLiteral("TfrxPageHeader"), BandKind::PageHeader},     {QStringLiteral("TfrxPageFooter"), BandKind::PageFooter},
        {QStringLiteral("TfrxColumnHeader"), BandKind::ColumnHeader}, {QStringLiteral("TfrxColumnFooter"), BandKind::ColumnFooter},
        {QStringLiteral("TfrxHeader"), BandKind::Header},             {QStringLiteral("TfrxFooter"), BandKind::Footer},
        {QStringLiteral("TfrxMasterData"), BandKind::MasterData},     {QStringLiteral("TfrxDetailData"), BandKind::DetailData},
        {QStringLiteral("TfrxSubdetailData"), BandKind::SubdetailData}, {QStringLiteral("TfrxGroupHeader"), BandKind::GroupHeader},
        {QStringLiteral("TfrxGroupFooter"), BandKind::GroupFooter},   {QStringLiteral("TfrxChild"), BandKind::Child},
        {QStringLiteral("TfrxOverlay"), BandKind::Overlay}};
    const auto it = kinds.find(tag);
    if (it == kinds.end())
        return false;
    kind = *it;
    return true;
}

// Reads a band together with its objects. The kind comes from the caller, which has already
// matched the tag, and is stored first because isDataBand() is asked further down.
Band ReadBand(const XmlElement& e, BandKind kind, const FontSpec& pageFont) {
    Band b;
    b.kind = kind;
    b.name = e.attribute(QStringLiteral("Name"));
    b.top = Number(e, QStringLiteral("Top"), 0);
    b.height = std::max(0.0, Number(e, QStringLiteral("Height"), 0));
    b.left = Number(e, QStringLiteral("Left"), 0);
    b.width = std::max(0.0, Number(e, QStringLiteral("Width"), 0));
    b.visible = e.flag(QStringLiteral("Visible"), true);
    b.stretched = e.flag(QStringLiteral("Stretched"), false);
    b.startNewPage = e.flag(QStringLiteral("StartNewPage"), false);
    b.reprintOnNewPage = e.flag(QStringLiteral("ReprintOnNewPage"), false);
    b.printOnFirstPage = e.flag(QStringLiteral("PrintOnFirstPage"), true);
    b.printOnLastPage = e.flag(QStringLiteral("PrintOnLastPage"), true);
    b.childName = e.attribute(QStringLiteral("Child"));
    b.dataSetName = e.attribute(QStringLiteral("DataSetName"));
    if (b.dataSetName.isEmpty())
        b.dataSetName = e.attribute(QStringLiteral("DataSet"));
    // The number is clamped while still a double, since converting one that does not fit an int is
    // undefined. A count of -5 gives 0.
    b.rowCount = static_cast<int>(std::clamp(Number(e, QStringLiteral("RowCount"), 0), 0.0, 1e6));
    b.condition = e.attribute(QStringLiteral("Condition"));
    b.vertical = e.flag(QStringLiteral("Vertical"), false);
    // Other kinds of band keep the default column settings, whatever their attributes say.
    if (b.isDataBand()) {
        b.columns = static_cast<int>(std::clamp(Number(e, QStringLiteral("Columns"), 1), 1.0, 100.0));
        b.columnWidth = std::max(0.0, Number(e, QStringLiteral("ColumnWidth"), 0));
        b.columnGap = std::max(0.0, Number(e, QStringLiteral("ColumnGap"), 0));
    }
    // The band's font has to be complete before the loop below, which passes it to each object as
    // the parent font.
    b.font = pageFont;
    ReadFont(e, b.font);
    int order = 0;
    for (const XmlElement& c : e.children) {
        ReportObject o;
        // The number is the element's place in the file. It advances for elements that are not
        // printed too, so the kept objects may have gaps in their order but stay in the file's
        // sequence.
        o.order = order++;
        if (ReadObject(c, b.font, o))
            b.objects.push_back(std::move(o));
    }
    return b;
}

// The page's columns: their count, width and left edges in millimetres. Positions the file
// leaves out follow each other a column's width apart; a width left out shares the space
// between the margins.
void ReadColumns(const XmlElement& e, ReportPage& p) {
    const int count = static_cast<int>(std::clamp(Number(e, QStringLiteral("Columns"), 1), 1.0, 50.0));
    // A page with one column gets no column width or positions here.
    if (count < 2)
        return;
    // On paper 210 wide with margins of 10, 190 is printable, and two columns without a usable
    // width of their own get 95 each.
    const double printable = std::max(1.0, p.paperWidthMm - p.leftMm - p.rightMm);
    p.columnWidthMm = Number(e, QStringLiteral("ColumnWidth"), 0);
    if (p.columnWidthMm <= 0 || p.columnWidthMm > printable)
        p.columnWidthMm = printable / count;
    QString positions = e.attribute(QStringLiteral("ColumnPositions.Text"));
    if (positions.isEmpty())
        positions = e.attribute(QStringLiteral("ColumnPositions"));
    const QStringList given = positions.split(QRegularExpression(QStringLiteral("[\\r\\n]+")), Qt::SkipEmptyParts);
    for (int i = 0; i < count; ++i) {
        const double at = i < given.size() ? TemplateNumber(given[i], -1) : -1;
        // A position that is missing, unreadable, negative or past the printable width is replaced
        // on its own, without touching its neighbours: with columns 95 wide, the second one goes
        // to 95. Blank lines are dropped by the split and do not count as positions.
        p.columnPositionsMm.push_back(at >= 0 && at < printable ? at : i * p.columnWidthMm);
    }
}

ReportPage ReadPage(const XmlElement& e, const FontSpec& reportFont) {
    ReportPage p;
    p.name = e.attribute(QStringLiteral("Name"));
    p.paperWidthMm = Number(e, QStringLiteral("PaperWidth"), 210);
    p.paperHeightMm = Number(e, QStringLiteral("PaperHeight"), 297);
    // A size out of range is replaced by the A4 measure instead of being clamped: a width of 6000
    // becomes 210, not 5000.
    if (p.paperWidthMm < 10 || p.paperWidthMm > 5000)
        p.paperWidthMm = 210;
    if (p.paperHeightMm < 10 || p.paperHeightMm > 5000)
        p.paperHeightMm = 297;
    // Each margin is limited to a third of the paper, so at least a third is left to print on: on
    // 210 no side margin exceeds 70. The limits use the paper size, which must have been corrected
    // by now.
    p.leftMm = std::clamp(Number(e, QStringLiteral("LeftMargin"), 10), 0.0, p.paperWidthMm / 3);
    p.rightMm = std::clamp(Number(e, QStringLiteral("RightMargin"), 10), 0.0, p.paperWidthMm / 3);
    p.topMm = std::clamp(Number(e, QStringLiteral("TopMargin"), 10), 0.0, p.paperHeightMm / 3);
    p.bottomMm = std::clamp(Number(e, QStringLiteral("BottomMargin"), 10), 0.0, p.paperHeightMm / 3);
    // The orientation is only noted; the paper's width and height are not swapped here.
    p.landscape = e.attribute(QStringLiteral("Orientation")) == QLatin1String("poLandscape");
    p.titleBeforeHeader = e.flag(QStringLiteral("TitleBeforeHeader"), true);
    p.visible = e.flag(QStringLiteral("Visible"), true);
    // Needs the final paper width and side margins, which give the printable width.
    ReadColumns(e, p);
    p.font = reportFont;
    ReadFont(e, p.font);
    int order = 0;
    for (const XmlElement& c : e.children) {
        BandKind kind;
        ReportObject o;
        // Bands and objects that lie on the page itself go to separate lists but are numbered by
        // one counter, so their order relative to each other in the file is not lost. Elements
        // that are neither use up a number as well.
        o.order = order;
        if (BandKindOf(c.tag, kind)) {
            p.bands.push_back(ReadBand(c, kind, p.font));
            p.bands.back().order = order;
        } else if (ReadObject(c, p.font, o)) {
            p.objects.push_back(std::move(o));
        }
        ++order;
    }
    return p;
}

void ReadVariables(const XmlElement& root, std::vector<TemplateVariable>& out) {
    // Both sources below add their entries through this. The Variables elements come first, and
    // since ReportScope keeps the first of a name, they win over an entry of the same name in
    // PropData.
    auto add = [&out](const QString& name, const QString& value) {
        // Names that start with a space are the designer's category headings.
        if (name.isEmpty() || name.startsWith(QLatin1Char(' ')))
            return;
        out.push_back({name, value});
    };
    for (const XmlElement& c : root.children) {
        if (c.tag != QLatin1String("Variables"))
            continue;
        for (const XmlElement& item : c.children)
            add(item.attribute(QStringLiteral("Name")), item.attribute(QStringLiteral("Value")));
    }
    // Versions 3 and 4 keep the variables inside the binary property stream as attribute texts.
    const QString prop = root.attribute(QStringLiteral("PropData"));
    if (!prop.isEmpty()) {
        const QString text = DecodeMixedText(HexBytes(prop));
        // Finds pairs such as Name="Total" Value="5" anywhere in the decoded text. The two
        // attributes must stand in this order with only white space between them, and a value ends
        // at its first quote.
        static const QRegularExpression re(QStringLiteral("Name=\"([^\"]*)\"\\s+Value=\"([^\"]*)\""));
        auto it = re.globalMatch(text);
        while (it.hasNext()) {
            const auto m = it.next();
            add(m.captured(1), m.captured(2));
        }
    }
}

// The search is charged to the merge's budget: every element looked at, with its attributes.
XmlElement* FindByName(XmlElement& e, const QString& name, limits::WorkBudget& budget) {
    // The search goes depth first, so an element's own descendants are looked at before its next
    // sibling, and the first match wins. The pointer leads into a children vector and holds only
    // until that vector grows, so it must be used before anything is added beside the element.
    for (XmlElement& c : e.children) {
        budget.charge(1 + static_cast<std::int64_t>(c.attributes.size()));
        if (c.attribute(QStringLiteral("Name")) == name)
            return &c;
        if (XmlElement* deeper = FindByName(c, name, budget))
            return deeper;
    }
    return nullptr;
}

// An inherited template stores only what differs from its parent: attributes override the
// parent's object of the same name, objects the parent lacks are added where they stand.
void MergeInherited(XmlElement& base, const XmlElement& derived, limits::WorkBudget& budget) {
    // The charge matches the cost of the linear searches below: 5 attributes over 20 cost 5 * 21 =
    // 105. The added 1 makes attributes count even when the base has none.
    budget.charge(static_cast<std::int64_t>(derived.attributes.size() * (base.attributes.size() + 1)));
    for (const auto& attribute : derived.attributes) {
        auto it = std::find_if(base.attributes.begin(), base.attributes.end(),
                               [&attribute](const auto& a) { return a.first == attribute.first; });
        if (it != base.attributes.end())
            it->second = attribute.second;
        else
            base.attributes.push_back(attribute);
    }
    // A named element is looked for in the whole subtree of the base, not only among its direct
    // children, so a match may stand at another depth than in the derived template. An element
    // without a name is added as a copy. One added earlier in this loop can be found too, so a
    // second element of the same name merges into it.
    for (const XmlElement& c : derived.children) {
        const QString name = c.attribute(QStringLiteral("Name"));
        XmlElement* target = name.isEmpty() ? nullptr : FindByName(base, name, budget);
        if (target)
            MergeInherited(*target, c, budget);
        else
            base.children.push_back(c);
    }
}

// A template file's bytes, refused before reading when the file is past the size limit.
QByteArray ReadTemplateFile(QFile& file) {
    if (file.size() > limits::kTemplateBytes)
        RefuseTemplateSize();
    return file.readAll();
}

// Goes up to the topmost parent first and merges each template over the result on the way back, so
// the template closest to the one asked for has the last word. Merging changes attributes and
// children but not the tag, so the finished root is still the topmost parent's TfrxReport.
XmlElement ResolveRoot(const QByteArray& bytes, const QString& folder, int depth) {
    XmlElement root = ReadTemplateXml(bytes);
    if (root.tag == QLatin1String("inherited")) {
        // The first template has depth 0, so nine inherited templates in a row are accepted and a
        // tenth is refused. This is what stops a template that names itself, or a ring of
        // templates, from recursing without end.
        if (depth > 8)
            throw Error("Шаблон отчёта наследует сам себя");
        // The parent is looked for beside this template, by its file name only.
        const QString parentName = QFileInfo(root.attribute(QStringLiteral("ParentReport")).replace(QLatin1Char('\\'), QLatin1Char('/'))).fileName();
        // The folders are gone by now: forms\base.fr3 has become base.fr3, and turning the
        // backslashes round makes this work where they are not path separators. Without a folder
        // there is nowhere to look, so bytes parsed on their own cannot inherit.
        if (parentName.isEmpty() || folder.isEmpty())
            throw Error("Родительский шаблон отчёта не найден");
        QFile parent(QDir(folder).filePath(parentName));
        if (!parent.open(QIODevice::ReadOnly))
            throw Error("Родительский шаблон отчёта не найден: " + parentName.toStdString());
        XmlElement base = ResolveRoot(ReadTemplateFile(parent), folder, depth + 1);
        XmlElement derived = root;
        // The parent is already resolved, and left in place the attribute would be merged into its
        // root.
        derived.attributes.erase(std::remove_if(derived.attributes.begin(), derived.attributes.end(),
                                                [](const auto& a) { return a.first == QLatin1String("ParentReport"); }),
                                 derived.attributes.end());
        // Each step of inheritance starts a new budget, which its searches and nested merges
        // share.
        limits::WorkBudget budget;
        MergeInherited(base, derived, budget);
        return base;
    }
    if (root.tag != QLatin1String("TfrxReport"))
        throw Error("Файл не является шаблоном отчёта: корневой элемент " + root.tag.toStdString());
    return root;
}

// A cross-tab without a data set takes the values the script adds to it.
void FillFixedCrossTabs(ReportTemplate& t, const QString& script) {
    auto fill = [&script](ReportObject& o) {
        // Cross-tabs fed by a data set get their values from its rows and are left alone, as are
        // those for which no spec was read.
        if (o.kind != ObjectKind::CrossTab || !o.cross || o.cross->fromDataSet)
            return;
        // The spec is copied, filled and then put in place of the old one, so any other holder of
        // the old pointer sees no change.
        auto spec = std::make_shared<CrossSpec>(*o.cross);
        spec->fixedValues = ScriptCrossValues(script, o.name);
        o.cross = std::move(spec);
    };
    // Cross-tabs may stand in a band or on the page itself, so both lists are gone through.
    for (ReportPage& p : t.pages) {
        for (Band& b : p.bands)
            std::for_each(b.objects.begin(), b.objects.end(), fill);
        std::for_each(p.objects.begin(), p.objects.end(), fill);
    }
}

}  // namespace

ReportObject ReadMemoElement(const XmlElement& e, const FontSpec& parentFont) {
    ReportObject o;
    // ReadObject may have filled the object for another kind before the kind is tested. It is
    // therefore reset, and the caller gets a default object with the parent's font and nothing
    // left over from the element.
    if (!ReadObject(e, parentFont, o) || o.kind != ObjectKind::Memo) {
        o = ReportObject();
        o.font = parentFont;
    }
    return o;
}

ReportTemplate ParseTemplate(const QByteArray& bytes, const QString& folder) {
    const XmlElement root = ResolveRoot(bytes, folder, 0);
    ReportTemplate t;
    t.version = root.attribute(QStringLiteral("Version"));
    FontSpec reportFont;
    // This font is the start of the chain from report to page, band and object, so it must be read
    // before any page.
    ReadFont(root, reportFont);
    // Other children of the root are passed over here; the Variables elements among them are
    // picked up by ReadVariables.
    for (const XmlElement& c : root.children)
        if (c.tag == QLatin1String("TfrxReportPage"))
            t.pages.push_back(ReadPage(c, reportFont));
    ReadVariables(root, t.variables);
    FillFixedCrossTabs(t, root.attribute(QStringLiteral("ScriptText.Text")));
    return t;
}

ReportTemplate LoadTemplate(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw Error("Не удалось открыть шаблон отчёта " + path.toStdString());
    // The absolute folder lets parent templates be found beside the file, whatever the working
    // directory is.
    return ParseTemplate(ReadTemplateFile(f), QFileInfo(path).absolutePath());
}

// Names are compared with their letter case, and the first match in page order wins. The pointer
// leads into the template's vectors, so it stops being valid when bands or pages are added or
// removed.
Band* ReportTemplate::findBand(const QString& name) {
    for (ReportPage& p : pages)
        for (Band& b : p.bands)
            if (b.name == name)
                return &b;
    return nullptr;
}

const Band* ReportTemplate::findBand(const QString& name) const {
    // Casting the const away lets both overloads share one search; this holds only as long as the
    // other overload changes nothing.
    return const_cast<ReportTemplate*>(this)->findBand(name);
}

// Within each page the objects in bands are searched before those on the page itself, and the
// first match wins. As with bands, the pointer does not survive a change to the vectors.
ReportObject* ReportTemplate::findObject(const QString& name) {
    for (ReportPage& p : pages) {
        for (Band& b : p.bands)
            for (ReportObject& o : b.objects)
                if (o.name == name)
                    return &o;
        for (ReportObject& o : p.objects)
            if (o.name == name)
                return &o;
    }
    return nullptr;
}

const ReportObject* ReportTemplate::findObject(const QString& name) const {
    return const_cast<ReportTemplate*>(this)->findObject(name);
}

std::vector<const ReportPage*> ReportTemplate::pagesPrintedOnTheirOwn() const {
    // The names are collected from all pages before any page is chosen, because a subreport may
    // name a page that stands before or after its own. Subreports on hidden pages count too. Names
    // are compared in lower case here, unlike in findBand and findObject.
    QSet<QString> named;  // the pages subreports print, by lower-case name
    auto note = [&named](const ReportObject& o) {
        if (o.kind == ObjectKind::Subreport)
            named.insert(o.pageName.toLower());
    };
    for (const ReportPage& p : pages) {
        for (const Band& b : p.bands)
            std::for_each(b.objects.begin(), b.objects.end(), note);
        std::for_each(p.objects.begin(), p.objects.end(), note);
    }
    // The pointers lead into this template's pages, so the template must outlive the list and keep
    // its pages unchanged.
    std::vector<const ReportPage*> out;
    for (const ReportPage& p : pages)
        if (p.visible && !named.contains(p.name.toLower()))
            out.push_back(&p);
    return out;
}

bool ReportTemplate::usesTotalPages() const {
    // The object's text is searched as it stands and not parsed, so TotalPages and TotalPages#
    // both count, in any letter case, and so does the word outside an expression.
    auto uses = [](const ReportObject& o) { return o.text.contains(QLatin1String("TotalPages"), Qt::CaseInsensitive); };
    for (const ReportPage& p : pages) {
        for (const Band& b : p.bands)
            if (std::any_of(b.objects.begin(), b.objects.end(), uses))
                return true;
        if (std::any_of(p.objects.begin(), p.objects.end(), uses))
            return true;
    }
    return false;
}

}  // namespace report
