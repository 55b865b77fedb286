// What templates place beside the plain band list: objects on the page outside any band,
// subreports, page columns and data bands with columns. Each fixture is a small template the
// layout used to pass over in silence; the laid-out pages and the PDF read back by poppler
// show where each text lands.

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include "../settings/temp_dir.h"
#include "report/dataset.h"
#include "report/painter.h"
#include "report_fixture.h"

using namespace testing_support;
using namespace report;

namespace {

constexpr double kMargin = 10 * kUnitsPerMm;  // every fixture keeps the default margins

// The caller owns the data set and must keep it until the report is prepared, because DataWith()
// stores a bare pointer.
std::unique_ptr<TableDataSet> Names(int n) {
    std::vector<std::vector<QVariant>> rows;
    for (int i = 1; i <= n; ++i)
        rows.push_back({QVariant(static_cast<qlonglong>(i)), QVariant(QStringLiteral("row %1").arg(i))});
    return std::make_unique<TableDataSet>(QStringList{"N", "Name"}, std::move(rows));
}

ReportData DataWith(DataSet* ds) {
    ReportData d;
    d.dataSets[QStringLiteral("DS")] = ds;
    d.now = QDateTime(QDate(2024, 3, 5), QTime(10, 0));
    return d;
}

QString Memo(const QString& name, const QString& text, double left = 0, double top = 0, double width = 300,
             const QString& extra = QString()) {
    // Left, top and width are filled in one at a time, the free attributes and the text in one
    // last call, so percent signs in these are left alone. The text goes in as it is: quotes
    // inside it must already be written as character references.
    return QStringLiteral("<TfrxMemoView Name=\"%1\" Left=\"%2\" Top=\"%3\" Width=\"%4\" Height=\"18\" %5 Text=\"%6\"/>")
        .arg(name)
        .arg(left)
        .arg(top)
        .arg(width)
        .arg(extra, text);
}

// The printed items of a memo text on a page, in layout order.
std::vector<const PreparedItem*> Find(const PreparedPage& page, const QString& text) {
    // The pointers lead into the page's own items, so they hold only as long as the page exists
    // and is not changed.
    std::vector<const PreparedItem*> out;
    for (const PreparedItem& item : page.items)
        if (item.object->kind == ObjectKind::Memo && item.text == text)
            out.push_back(&item);
    return out;
}

const PreparedItem& One(const PreparedPage& page, const QString& text) {
    const auto found = Find(page, text);
    // A missing or doubled text throws, which fails the test at once with the text and the count,
    // so callers may use the result without checks. The reference is to the page's item, not to
    // the local vector, and outlives this call.
    if (found.size() != 1)
        throw std::runtime_error("expected one \"" + text.toStdString() + "\", found " + std::to_string(found.size()));
    return *found.front();
}

const PdfWord* Word(const std::vector<PdfWord>& words, const QString& text, int page = 1) {
    // Only the first match is returned, so a word that repeats on the page gives its earliest
    // place in the list.
    for (const PdfWord& w : words)
        if (w.text == text && w.page == page)
            return &w;
    return nullptr;
}

QString WritePdfOf(const PreparedReport& r, const TempDir& dir) {
    const QString path = QString::fromStdString((dir / "out.pdf").string());
    WritePdf(r, path);
    return path;
}

// --- objects on the page itself ---------------------------------------------------------------

// A grey rectangle and a page mark written before the bands, a red stamp after them; the rows
// have a white fill.
QString PageObjectsXml() {
    // The order of the pieces in this string matters, as it decides what covers what. Colours hold
    // red in the lowest byte, so 255 is pure red, 8421504 is 128 in each channel and 16777215 is
    // white.
    return QStringLiteral("<TfrxShapeView Name=\"Back\" Left=\"0\" Top=\"0\" Width=\"700\" Height=\"1000\" Color=\"8421504\"/>") +
           Memo(QStringLiteral("Mark"), QStringLiteral("Отметка [Page#]"), 400, 40, 200) +
           QStringLiteral("<TfrxPageHeader Name=\"PH\" Top=\"0\" Height=\"30\">") + Memo(QStringLiteral("Head"), QStringLiteral("Шапка")) +
           QStringLiteral("</TfrxPageHeader><TfrxMasterData Name=\"M\" Top=\"60\" Height=\"18\" DataSetName=\"DS\">") +
           Memo(QStringLiteral("Row"), QStringLiteral("[DS.&#34;Name&#34;]"), 0, 0, 300, QStringLiteral("Color=\"16777215\"")) +
           QStringLiteral("</TfrxMasterData>") +
           Memo(QStringLiteral("Stamp"), QStringLiteral("Штамп"), 100, 500, 200, QStringLiteral("Color=\"255\""));
}

TEST(PageObjects, PrintOnEveryPageAtTheirPlaceBehindOrInFrontOfTheBandsAsWritten) {
    guiApp();
    auto rows = Names(80);
    const PreparedReport r = PrepareReport(Parse(TemplateXml(PageObjectsXml())), DataWith(rows.get()));
    ASSERT_EQ(r.pages.size(), 2u);
    for (std::size_t p = 0; p < r.pages.size(); ++p) {
        SCOPED_TRACE(p);
        const PreparedPage& page = r.pages[p];
        const PreparedItem& mark = One(page, QStringLiteral("Отметка %1").arg(p + 1));
        EXPECT_EQ(mark.band, BandKind::PageObject);
        EXPECT_DOUBLE_EQ(mark.rect.left(), kMargin + 400);
        EXPECT_DOUBLE_EQ(mark.rect.top(), kMargin + 40);
        const PreparedItem& stamp = One(page, QStringLiteral("Штамп"));
        EXPECT_DOUBLE_EQ(stamp.rect.left(), kMargin + 100);
        EXPECT_DOUBLE_EQ(stamp.rect.top(), kMargin + 500);
        const PreparedItem& head = One(page, QStringLiteral("Шапка"));
        // The 80 rows run over to a second page, and row 60 is one of those there. at(0) throws if
        // the row is not on the page expected.
        const PreparedItem& row = *Find(page, QStringLiteral("row %1").arg(p == 0 ? 1 : 60)).at(0);
        // Layers must rise in the order the objects are written: mark, page header, row, stamp.
        EXPECT_LT(mark.layer, head.layer);
        EXPECT_LT(head.layer, row.layer);
        EXPECT_LT(row.layer, stamp.layer);
    }

    // Painted: the red stamp covers the white row under it, the row covers the grey shape.
    QImage image(static_cast<int>(210 * kUnitsPerMm), static_cast<int>(297 * kUnitsPerMm), QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        // The painter has to end before the image is read; leaving the block destroys it.
        QPainter painter(&image);
        PaintPage(painter, r.pages[0], 96);
    }
    // Offsets are from the margin. The stamp covers 100 to 300 across and 500 to 518 down, so 290,
    // 510 lies inside it, near the right end and clear of the word. The rows are 300 wide, so 295,
    // 540 is on a row below the stamp, and 335 is past the row but still on the shape, which is
    // 700 wide.
    const int stampX = static_cast<int>(kMargin + 290), stampY = static_cast<int>(kMargin + 510);
    const int rowX = static_cast<int>(kMargin + 295);
    EXPECT_EQ(image.pixelColor(stampX, stampY), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(rowX, stampY + 30), QColor(Qt::white));     // a row over the shape
    EXPECT_EQ(image.pixelColor(rowX + 40, stampY + 30), QColor(128, 128, 128));  // the shape beside it

    TempDir dir;
    const std::vector<PdfWord> words = PdfWords(WritePdfOf(r, dir));
    for (int page : {1, 2}) {
        SCOPED_TRACE(page);
        const PdfWord* mark = Word(words, QStringLiteral("Отметка"), page);
        ASSERT_NE(mark, nullptr);
        // The 2 units are the gap between a memo's edge and its text; the tolerance, in points,
        // leaves room for the shape of the first letter.
        EXPECT_NEAR(mark->left, Points(kMargin + 400 + 2), 1.5);
        EXPECT_NEAR(mark->top, Points(kMargin + 40), 4);
        // The page number stands after the mark as a word of its own, which shows that [Page#] was
        // evaluated again for each page.
        ASSERT_NE(Word(words, QString::number(page), page), nullptr);
        EXPECT_NE(Word(words, QStringLiteral("Штамп"), page), nullptr);
    }
}

// --- subreports -------------------------------------------------------------------------------

QByteArray SubreportXml() {
    // Page1 holds two subreports side by side, at 10 and 350 units, both 20 below the top of their
    // band. Page3 contains a subreport that names Page3 again, a circle that the layout has to
    // break. All eight texts go in by a single arg() call, so none of them is searched for place
    // markers.
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"utf-8\"?><TfrxReport Version=\"4.15\">"
               "<TfrxReportPage Name=\"Page1\">"
               "<TfrxReportTitle Name=\"T\" Top=\"0\" Height=\"20\">%1</TfrxReportTitle>"
               "<TfrxMasterData Name=\"Host\" Top=\"40\" Height=\"30\" RowCount=\"1\">%2"
               "<TfrxSubreport Name=\"SubL\" Left=\"10\" Top=\"20\" Width=\"300\" Height=\"20\" Page=\"Page2\"/>"
               "<TfrxSubreport Name=\"SubR\" Left=\"350\" Top=\"20\" Width=\"300\" Height=\"20\" Page=\"Page3\" PrintOnParent=\"True\"/>"
               "</TfrxMasterData>"
               "<TfrxReportSummary Name=\"S\" Top=\"200\" Height=\"20\">%3</TfrxReportSummary>"
               "</TfrxReportPage>"
               "<TfrxReportPage Name=\"Page2\">"
               "<TfrxMasterData Name=\"L\" Top=\"10\" Height=\"18\" RowCount=\"3\">%4</TfrxMasterData>"
               "</TfrxReportPage>"
               "<TfrxReportPage Name=\"Page3\">"
               "<TfrxReportTitle Name=\"RT3\" Top=\"0\" Height=\"18\">%5"
               "<TfrxSubreport Name=\"Again\" Left=\"0\" Top=\"0\" Width=\"100\" Height=\"18\" Page=\"Page3\"/>"
               "</TfrxReportTitle>"
               "<TfrxMasterData Name=\"R\" Top=\"30\" Height=\"18\" DataSetName=\"DS\">%6</TfrxMasterData>"
               "<TfrxFooter Name=\"RF\" Top=\"60\" Height=\"18\">%7</TfrxFooter>"
               "</TfrxReportPage>"
               "<TfrxReportPage Name=\"Page4\" Visible=\"False\">"
               "<TfrxReportTitle Name=\"Hidden\" Top=\"0\" Height=\"18\">%8</TfrxReportTitle>"
               "</TfrxReportPage></TfrxReport>")
        .arg(Memo(QStringLiteral("Title"), QStringLiteral("Заголовок")),
             Memo(QStringLiteral("HostText"), QStringLiteral("Хозяин")),
             Memo(QStringLiteral("Sum"), QStringLiteral("Итог")),
             Memo(QStringLiteral("Left"), QStringLiteral("Левый [Line#]")),
             Memo(QStringLiteral("Right"), QStringLiteral("Правый"), 0, 0, 200),
             Memo(QStringLiteral("RightRow"), QStringLiteral("[DS.&#34;Name&#34;]")),
             Memo(QStringLiteral("RightTotal"), QStringLiteral("Всего [COUNT(R)]")),
             Memo(QStringLiteral("HiddenText"), QStringLiteral("Скрытая")))
        .toUtf8();
}

TEST(Subreports, PrintTheirPagesBandsSideBySideInTheBandThatHoldsThem) {
    guiApp();
    auto rows = Names(2);
    const PreparedReport r = PrepareReport(Parse(SubreportXml()), DataWith(rows.get()));
    // The pages that only subreports print, and the invisible one, print nothing of their own.
    ASSERT_EQ(r.pages.size(), 1u);
    const PreparedPage& page = r.pages[0];
    // The left strip is listed whole before the right one. The title of Page3 comes once although
    // that page names itself, and COUNT(R) gives the two rows of band R.
    EXPECT_EQ(Texts(page), QStringList({"Заголовок", "Хозяин", "Левый 1", "Левый 2", "Левый 3", "Правый", "row 1",
                                        "row 2", "Всего 2", "Итог"}));
    // Bands are stacked by their heights, not placed at their Top in the template: the host begins
    // right after the title, which is 20 high, although its own Top is 40.
    const double hostTop = kMargin + 20;
    const double stripTop = hostTop + 20;
    for (int line = 1; line <= 3; ++line) {
        const PreparedItem& left = One(page, QStringLiteral("Левый %1").arg(line));
        EXPECT_DOUBLE_EQ(left.rect.left(), kMargin + 10);
        EXPECT_DOUBLE_EQ(left.rect.top(), stripTop + (line - 1) * 18);
    }
    const PreparedItem& right = One(page, QStringLiteral("Правый"));
    EXPECT_DOUBLE_EQ(right.rect.left(), kMargin + 350);
    EXPECT_DOUBLE_EQ(right.rect.top(), stripTop);  // beside the left one, not below it
    // The title of Page3 and row 1 come before it, each 18 high.
    EXPECT_DOUBLE_EQ(One(page, QStringLiteral("row 2")).rect.top(), stripTop + 18 + 18);
    EXPECT_DOUBLE_EQ(One(page, QStringLiteral("Всего 2")).rect.top(), stripTop + 3 * 18);
    // The host band grows to hold the taller strip; the summary follows it.
    EXPECT_DOUBLE_EQ(One(page, QStringLiteral("Итог")).rect.top(), stripTop + 4 * 18);

    TempDir dir;
    const QString pdf = WritePdfOf(r, dir);
    EXPECT_EQ(PdfPages(pdf), 1);
    const std::vector<PdfWord> words = PdfWords(pdf);
    EXPECT_EQ(Word(words, QStringLiteral("Скрытая")), nullptr);
    const PdfWord* rightWord = Word(words, QStringLiteral("Правый"));
    const PdfWord* leftWord = Word(words, QStringLiteral("Левый"));
    ASSERT_NE(rightWord, nullptr);
    ASSERT_NE(leftWord, nullptr);
    EXPECT_NEAR(rightWord->left, Points(kMargin + 350 + 2), 1.5);
    EXPECT_NEAR(leftWord->left, Points(kMargin + 10 + 2), 1.5);
    EXPECT_NEAR(rightWord->top, leftWord->top, 1);
}

// --- columns ------------------------------------------------------------------------------------

TEST(Columns, PageColumnsFillOneAfterTheOtherBeforeTheNextPage) {
    guiApp();
    auto rows = Names(120);
    const QString xml = QStringLiteral("<TfrxPageHeader Name=\"PH\" Top=\"0\" Height=\"20\">") + Memo(QStringLiteral("H"), QStringLiteral("Шапка")) +
                        QStringLiteral("</TfrxPageHeader><TfrxColumnHeader Name=\"CH\" Top=\"30\" Height=\"20\">") +
                        Memo(QStringLiteral("C"), QStringLiteral("Колонка")) +
                        QStringLiteral("</TfrxColumnHeader><TfrxMasterData Name=\"M\" Top=\"60\" Height=\"18\" DataSetName=\"DS\">") +
                        Memo(QStringLiteral("Row"), QStringLiteral("[DS.&#34;Name&#34;]")) + QStringLiteral("</TfrxMasterData>");
    const PreparedReport r = PrepareReport(
        Parse(TemplateXml(xml, QStringLiteral("Columns=\"2\" ColumnWidth=\"95\" ColumnPositions.Text=\"0&#13;&#10;95\""))),
        DataWith(rows.get()));
    ASSERT_EQ(r.pages.size(), 2u);
    // Two columns of 95 mm fill the 190 mm that the margins leave of 210.
    const double second = kMargin + 95 * kUnitsPerMm;
    const PreparedPage& first = r.pages[0];
    EXPECT_EQ(Find(first, QStringLiteral("Шапка")).size(), 1u);  // the page header spans the page
    const auto columnHeads = Find(first, QStringLiteral("Колонка"));
    ASSERT_EQ(columnHeads.size(), 2u);  // each column has its header
    EXPECT_DOUBLE_EQ(columnHeads[0]->rect.left(), kMargin);
    EXPECT_DOUBLE_EQ(columnHeads[1]->rect.left(), second);
    EXPECT_DOUBLE_EQ(columnHeads[1]->rect.top(), columnHeads[0]->rect.top());
    // Rows run down the first column, then down the second from the same top, in order.
    int n = 0, inFirst = 0, inSecond = 0;
    for (const PreparedItem& item : first.items) {
        if (!item.text.startsWith(QLatin1String("row ")))
            continue;
        // Counting up over the items in layout order catches a row that is lost, doubled or out of
        // turn.
        EXPECT_EQ(item.text, QStringLiteral("row %1").arg(++n));
        const bool right = item.rect.left() == second;
        EXPECT_TRUE(right || item.rect.left() == kMargin) << item.rect.left();
        (right ? inSecond : inFirst)++;
        // The counters are raised just above, so once a row has been on the right, each later one
        // must be there too.
        EXPECT_EQ(right, inSecond > 0) << "a row back in the first column";
        EXPECT_LE(item.rect.bottom(), (297 - 10) * kUnitsPerMm);
        // The first row of each column starts below the page header and the column header, 20 + 20
        // units.
        if (item.text == QLatin1String("row 1") || (right && inSecond == 1)) {
            EXPECT_DOUBLE_EQ(item.rect.top(), kMargin + 40);
        }
    }
    EXPECT_GT(inFirst, 10);
    // Both columns have the same height and 120 rows are enough to fill them, so the counts agree.
    EXPECT_EQ(inSecond, inFirst);
    // The next page begins with the next row, in its first column.
    const PreparedItem& next = One(r.pages[1], QStringLiteral("row %1").arg(n + 1));
    EXPECT_DOUBLE_EQ(next.rect.left(), kMargin);
}

TEST(Columns, ADataBandWithColumnsPrintsItsRowsAcross) {
    guiApp();
    struct Case {
        const char* attributes;
        double step;  // from one cell's left to the next
    };
    // Three columns in 600 units give 200 each; a column width replaces that, and the step is 150
    // + 10 = 160; without a width the 190 mm between the margins are divided by three. The memos
    // are 140 wide, so they fit even the cell of 150.
    const Case cases[] = {{"Width=\"600\"", 200},
                          {"Width=\"600\" ColumnWidth=\"150\" ColumnGap=\"10\"", 160},
                          {"", 190 * kUnitsPerMm / 3}};  // no width: the page's between its margins
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        const QString xml =
            QStringLiteral("<TfrxMasterData Name=\"M\" Top=\"10\" Height=\"20\" RowCount=\"7\" Columns=\"3\" %1>").arg(QString::fromLatin1(c.attributes)) +
            Memo(QStringLiteral("Cell"), QStringLiteral("Ячейка [Line#]"), 0, 0, 140) +
            QStringLiteral("</TfrxMasterData><TfrxFooter Name=\"F\" Top=\"60\" Height=\"20\">") +
            Memo(QStringLiteral("End"), QStringLiteral("Конец")) + QStringLiteral("</TfrxFooter>");
        const PreparedReport r = PrepareReport(Parse(TemplateXml(xml)), ReportData());
        ASSERT_EQ(r.pages.size(), 1u);
        const PreparedPage& page = r.pages[0];
        for (int line = 1; line <= 7; ++line) {
            SCOPED_TRACE(line);
            const PreparedItem& cell = One(page, QStringLiteral("Ячейка %1").arg(line));
            EXPECT_DOUBLE_EQ(cell.rect.left(), kMargin + ((line - 1) % 3) * c.step);
            EXPECT_DOUBLE_EQ(cell.rect.top(), kMargin + ((line - 1) / 3) * 20);
        }
        // Seven cells take three lines, the last holding only one, and the footer comes below the
        // full height of that line.
        EXPECT_DOUBLE_EQ(One(page, QStringLiteral("Конец")).rect.top(), kMargin + 3 * 20);
    }
}

}  // namespace
