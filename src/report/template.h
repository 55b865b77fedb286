#pragma once
// The report template as read from a .fr3 file: pages, bands and the objects on them, with
// every attribute the writer left out filled with its default. Lengths are in the template's
// own unit, pixels at 96 dpi (3.7795 per millimetre); paper sizes and margins in millimetres.

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QString>

#include <memory>
#include <vector>

namespace report {

inline constexpr double kUnitsPerMm = 96.0 / 25.4;

struct FontSpec {
    QString family = QStringLiteral("Arial");
    double pixelHeight = 13;  // at 96 dpi; 13 is 10 points
    bool bold = false, italic = false, underline = false, strikeOut = false;
    QColor color = Qt::black;
};

enum class FrameLine { Left = 1, Right = 2, Top = 4, Bottom = 8 };

struct FrameSpec {
    int lines = 0;  // FrameLine bits
    double width = 1;
    QColor color = Qt::black;
    Qt::PenStyle style = Qt::SolidLine;
};

enum class DisplayKind { Text, Numeric, DateTime, Boolean };

struct DisplayFormat {
    DisplayKind kind = DisplayKind::Text;
    QString format;
    QString decimalSeparator;   // empty: the user's
    QString thousandSeparator;  // empty: the user's
};

enum class ObjectKind { Memo, Line, Shape, Picture, Subreport, Barcode, Chart, CrossTab };

struct ChartSpec;
struct CrossSpec;
struct XmlElement;
enum class StretchMode { None, ActualHeight, MaxHeight };
enum class ShapeKind { Rectangle, RoundRectangle, Ellipse, Triangle, Diamond, Diagonal1, Diagonal2 };

struct ReportObject {
    ObjectKind kind = ObjectKind::Memo;
    QString name;
    QRectF rect;  // relative to its band, or to the page's margins for an object on the page
    bool visible = true;
    int order = 0;  // its place among its band's or page's children in the file
    // Memo, and the data of a barcode
    QString text;  // lines joined by "\r\n", expressions in the delimiters
    bool allowExpressions = true;
    bool htmlTags = false;
    QString openDelimiter = QStringLiteral("["), closeDelimiter = QStringLiteral("]");
    QString dataSetName, dataField;  // a memo bound to one field
    FontSpec font;
    FrameSpec frame;
    QColor fill;  // invalid: transparent
    Qt::Alignment hAlign = Qt::AlignLeft;  // AlignJustify for block
    Qt::Alignment vAlign = Qt::AlignTop;
    bool wordWrap = true;
    StretchMode stretch = StretchMode::None;
    bool autoWidth = false;
    double gapX = 2, gapY = 1;
    int rotation = 0;
    bool hideZeros = false;
    DisplayFormat displayFormat;
    // Shape and line
    ShapeKind shape = ShapeKind::Rectangle;
    bool diagonal = false;
    // Picture
    QImage picture;
    bool keepAspect = true, stretchPicture = true;
    // Subreport: the page whose bands print in its place
    QString pageName;
    // Barcode: the template's symbology name (bcCode128, bcCodeQR, ...), its data in `text`
    QString barType;
    bool twoDimensional = false;
    bool showText = true;
    bool checksum = false;
    double zoom = 1;
    // Chart: its series and where their points come from
    std::shared_ptr<const ChartSpec> chart;
    // Cross-tab: its fields, functions, totals and the memos of its parts
    std::shared_ptr<const CrossSpec> cross;
};

enum class BandKind {
    ReportTitle, ReportSummary, PageHeader, PageFooter, ColumnHeader, ColumnFooter, Header, Footer,
    MasterData, DetailData, SubdetailData, GroupHeader, GroupFooter, Child, Overlay,
    PageObject  // no band: what prints of the objects placed on the page itself
};

struct Band {
    BandKind kind = BandKind::MasterData;
    QString name;
    double top = 0, height = 0;
    double left = 0, width = 0;
    bool visible = true;
    bool stretched = false;
    bool startNewPage = false;
    bool reprintOnNewPage = false;
    bool printOnFirstPage = true;  // page header and footer
    bool printOnLastPage = true;
    int order = 0;            // its place among the page's children in the file
    bool vertical = false;    // laid out across the page, a row a column
    int columns = 1;          // data bands: rows side by side
    double columnWidth = 0;   // 0: the band's width shared by its columns
    double columnGap = 0;
    QString childName;       // a Child band printed right after this one
    QString dataSetName;     // data bands: the alias their rows come from
    int rowCount = 0;        // data bands without a data set: this many rows
    QString condition;       // group headers
    FontSpec font;
    std::vector<ReportObject> objects;

    bool isDataBand() const {
        return kind == BandKind::MasterData || kind == BandKind::DetailData || kind == BandKind::SubdetailData;
    }
};

struct ReportPage {
    QString name;
    double paperWidthMm = 210, paperHeightMm = 297;
    double leftMm = 10, rightMm = 10, topMm = 10, bottomMm = 10;
    bool landscape = false;
    bool titleBeforeHeader = true;
    bool visible = true;
    // Columns the data flows down, one after the other, left edges from the left margin in
    // millimetres (one column: no columns).
    std::vector<double> columnPositionsMm;
    double columnWidthMm = 0;
    FontSpec font;
    std::vector<Band> bands;
    std::vector<ReportObject> objects;  // placed on the page outside any band
};

struct TemplateVariable {
    QString name;
    QString expression;  // as the template stores it, evaluated when asked for
};

struct ReportTemplate {
    QString version;
    std::vector<ReportPage> pages;  // report pages in file order, those only subreports print included
    std::vector<TemplateVariable> variables;

    Band* findBand(const QString& name);
    const Band* findBand(const QString& name) const;
    ReportObject* findObject(const QString& name);
    const ReportObject* findObject(const QString& name) const;
    bool usesTotalPages() const;
    // The pages that print on their own, in file order: the visible ones no subreport names.
    std::vector<const ReportPage*> pagesPrintedOnTheirOwn() const;
};

// A memo element (TfrxMemoView and its kin) read as a band's object would be; a cross-tab
// keeps the memos of its parts so.
ReportObject ReadMemoElement(const XmlElement& e, const FontSpec& parentFont);

// Reads a template file. Throws report::Error for a file that cannot be read, is not
// well-formed, or is not a report template, and LimitExceeded for one past report/limits.h.
ReportTemplate LoadTemplate(const QString& path);
// The same from bytes; `folder` resolves a parent template named by an inherited one.
ReportTemplate ParseTemplate(const QByteArray& bytes, const QString& folder = QString());

// "1,5" and "1.5" alike; `fallback` for an empty or unreadable text.
double TemplateNumber(const QString& text, double fallback = 0);
// A Delphi colour as written ($00BBGGRR, a decimal, a name such as clRed, a negative system
// colour); clNone is an invalid colour, `fallback` answers what is no colour at all.
QColor DelphiColor(const QString& text, const QColor& fallback);

}  // namespace report
