/*
 * Builds small report templates as XML text, lays them out over rows held in memory, and checks
 * the printed texts in page order and the rectangles of some items. Rows() supplies the data,
 * Memo() and ListBands() the markup, and DataWith() ties a data set to the name the bands use. The
 * tests on band order, page breaks and page counts share one set of bands and differ in the number
 * of rows or in the footer's text. Each test calls guiApp() before it prepares a report.
 */
#include "report/layout.h"

#include <gtest/gtest.h>

#include "report/dataset.h"
#include "report_fixture.h"

using namespace testing_support;
using namespace report;

namespace {

// N counts from 1, every third row is of kind B, and V is half of N. The expected totals rest on
// this: three rows sum V to 0.5 + 1 + 1.5 = 3, and 120 rows to 7260 / 2 = 3630.
std::unique_ptr<TableDataSet> Rows(int n) {
    std::vector<std::vector<QVariant>> rows;
    for (int i = 1; i <= n; ++i)
        rows.push_back({QVariant(static_cast<qlonglong>(i)), QVariant(QStringLiteral("row %1").arg(i)),
                        QVariant(i % 3 == 0 ? QStringLiteral("B") : QStringLiteral("A")), QVariant(i * 0.5)});
    return std::make_unique<TableDataSet>(QStringList{"N", "Name", "Kind", "V"}, std::move(rows));
}

// `text` and `extra` go into the markup unescaped, so callers write quotes and angle brackets as
// character references. The three-argument arg() substitutes in one pass, so a %1 inside `text`
// would be left alone.
QString Memo(const char* name, const char* text, const char* extra = "") {
    return QStringLiteral("<TfrxMemoView Name=\"%1\" Left=\"0\" Top=\"0\" Width=\"300\" Height=\"18\" %2 Text=\"%3\"/>")
        .arg(QString::fromLatin1(name), QString::fromLatin1(extra), QString::fromUtf8(text));
}

// Bands are written in a scrambled order on purpose: printing follows their kinds.
QString ListBands(double rowHeight) {
    // Only the order in the file is scrambled; the Top values still rise in printing order. The
    // name MasterData1 is used by SUM and COUNT in the summary and must change together with them.
    // `rowHeight` sets the data band alone.
    return QStringLiteral("<TfrxPageFooter Name=\"PF\" Top=\"600\" Height=\"20\">") +
           Memo("PageNo", "Стр. [Page#] из [TotalPages#]") + QStringLiteral("</TfrxPageFooter>") +
           QStringLiteral("<TfrxMasterData Name=\"MasterData1\" Top=\"200\" Height=\"%1\" DataSetName=\"DS\">").arg(rowHeight) +
           Memo("Row", "[Line#]: [DS.&#34;Name&#34;]") + QStringLiteral("</TfrxMasterData>") +
           QStringLiteral("<TfrxReportSummary Name=\"S\" Top=\"400\" Height=\"20\">") +
           Memo("Total", "Итого [SUM(&#60;DS.&#34;V&#34;&#62;,MasterData1)] в [COUNT(MasterData1)] строках") +
           QStringLiteral("</TfrxReportSummary>") + QStringLiteral("<TfrxPageHeader Name=\"PH\" Top=\"60\" Height=\"20\">") +
           Memo("Head", "Шапка") + QStringLiteral("</TfrxPageHeader>") +
           QStringLiteral("<TfrxReportTitle Name=\"RT\" Top=\"20\" Height=\"30\">") + Memo("Title", "Заголовок") +
           QStringLiteral("</TfrxReportTitle>") + QStringLiteral("<TfrxHeader Name=\"H\" Top=\"150\" Height=\"20\" ReprintOnNewPage=\"True\">") +
           Memo("ColHead", "Колонки") + QStringLiteral("</TfrxHeader>");
}

// The data set stays the caller's and must outlive the layout. The fixed clock makes [DATE]
// predictable.
ReportData DataWith(DataSet* ds) {
    ReportData d;
    d.dataSets[QStringLiteral("ds")] = ds;  // any letter case finds it
    d.now = QDateTime(QDate(2024, 3, 5), QTime(10, 0));
    return d;
}

TEST(Layout, BandsPrintInKindOrderWithRowsTotalsAndPageFooter) {
    guiApp();
    auto rows = Rows(3);
    const PreparedReport r = PrepareReport(Parse(TemplateXml(ListBands(18))), DataWith(rows.get()));
    ASSERT_EQ(r.pages.size(), 1u);
    EXPECT_EQ(Texts(r), QStringList({"Заголовок", "Шапка", "Колонки", "1: row 1", "2: row 2", "3: row 3",
                                     "Итого 3 в 3 строках", "Стр. 1 из 1"}));
    // The page footer sits at the bottom margin, whatever its place in the designer.
    const PreparedItem& footer = r.pages[0].items.back();
    // The top is the paper height less the 10 mm margin and the footer's own 20 units.
    EXPECT_NEAR(footer.rect.top(), (297 - 10) * kUnitsPerMm - 20, 0.01);
    EXPECT_NEAR(r.pages[0].items.front().rect.left(), 10 * kUnitsPerMm, 0.01);
}

TEST(Layout, PageBreaksRepeatHeadersAndFillInTotalPages) {
    guiApp();
    auto rows = Rows(120);
    const PreparedReport r = PrepareReport(Parse(TemplateXml(ListBands(18))), DataWith(rows.get()));
    ASSERT_GE(r.pages.size(), 2u);
    const int total = static_cast<int>(r.pages.size());
    // Runs on across pages without a reset. Each row text must show the next number both as line
    // and as name, so a row lost, repeated or out of order at a page break fails.
    int printedRows = 0;
    double lastBottom = 0;
    for (int p = 0; p < total; ++p) {
        SCOPED_TRACE(p);
        const QStringList texts = Texts(r.pages[static_cast<std::size_t>(p)]);
        EXPECT_EQ(texts.count("Шапка"), 1);
        EXPECT_EQ(texts.count("Колонки"), 1);  // the header comes back on every page
        EXPECT_EQ(texts.count("Заголовок"), p == 0 ? 1 : 0);
        EXPECT_EQ(texts.last(), QStringLiteral("Стр. %1 из %2").arg(p + 1).arg(total));
        for (const QString& t : texts) {
            if (t.contains(QLatin1String(": row "))) {
                EXPECT_EQ(t, QStringLiteral("%1: row %1").arg(++printedRows));
            }
        }
        // Nothing runs into the page footer.
        for (const PreparedItem& item : r.pages[static_cast<std::size_t>(p)].items)
            if (item.band != BandKind::PageFooter)
                lastBottom = std::max(lastBottom, item.rect.bottom());
        EXPECT_LE(lastBottom, (297 - 10) * kUnitsPerMm - 20 + 0.01);
        lastBottom = 0;
    }
    EXPECT_EQ(printedRows, 120);
    EXPECT_TRUE(Texts(r.pages.back()).contains("Итого 3630 в 120 строках"));

    // The first page alone, for a quick preview: the same first page, no count yet.
    rows->first();
    const PreparedReport first = PrepareReport(Parse(TemplateXml(ListBands(18))), DataWith(rows.get()), 1);
    ASSERT_EQ(first.pages.size(), 1u);
    EXPECT_FALSE(first.complete);
    // The five texts are the title, the page header, the column header and two rows. The footer is
    // left out because the page count is not known yet.
    EXPECT_EQ(Texts(first.pages[0]).mid(0, 5), Texts(r.pages[0]).mid(0, 5));
}

TEST(Layout, PageCountInACalculationTakesASecondLayout) {
    guiApp();
    auto rows = Rows(120);
    QString xml = ListBands(18);
    // The calculation needs the count as a number while the text is being made, so it cannot be
    // filled in afterwards as plain text. On page 1 of 3 it gives 3 - 1 = 2 pages to go. The
    // searched text must match the footer in ListBands() exactly, or nothing is replaced.
    xml.replace(QStringLiteral("Стр. [Page#] из [TotalPages#]"),
                QStringLiteral("[Page#]/[TotalPages#]: ещё [&#60;TotalPages#&#62; - &#60;Page#&#62;]"));
    const PreparedReport r = PrepareReport(Parse(TemplateXml(xml)), DataWith(rows.get()));
    const int total = static_cast<int>(r.pages.size());
    ASSERT_GE(total, 2);
    for (int p = 0; p < total; ++p)
        EXPECT_EQ(Texts(r.pages[static_cast<std::size_t>(p)]).last(),
                  QStringLiteral("%1/%2: ещё %3").arg(p + 1).arg(total).arg(total - p - 1));
}

TEST(Layout, StretchedBandGrowsWithItsText) {
    guiApp();
    std::vector<std::vector<QVariant>> data = {{QStringLiteral("short")},
                                               {QString(QStringLiteral("длинный текст ")).repeated(20)}};
    TableDataSet ds({"T"}, std::move(data));
    const QString xml = QStringLiteral("<TfrxMasterData Name=\"M\" Top=\"100\" Height=\"20\" DataSetName=\"DS\" Stretched=\"True\">") +
                        Memo("A", "[DS.&#34;T&#34;]", "StretchMode=\"smActualHeight\"") +
                        QStringLiteral("<TfrxMemoView Name=\"B\" Left=\"300\" Width=\"50\" Height=\"20\" StretchMode=\"smMaxHeight\" Text=\"x\"/>") +
                        QStringLiteral("</TfrxMasterData>");
    const PreparedReport r = PrepareReport(Parse(TemplateXml(xml)), DataWith(&ds));
    const auto& items = r.pages.at(0).items;
    // Two rows of two memos: items 0 and 1 are the short row's A and B, items 2 and 3 the long
    // row's.
    ASSERT_EQ(items.size(), 4u);
    EXPECT_DOUBLE_EQ(items[0].rect.height(), 18);   // one line fits the designed height
    EXPECT_GT(items[2].rect.height(), 60);          // many wrapped lines
    EXPECT_DOUBLE_EQ(items[3].rect.height(), items[2].rect.height());  // stretched to the band
    EXPECT_DOUBLE_EQ(items[2].rect.top(), items[0].rect.top() + 20);  // the next row starts below
}

TEST(Layout, GroupsDetailsAndBandsWithoutDataSet) {
    guiApp();
    auto rows = Rows(5);  // kinds A A B A A
    // Covers three sources of rows: a data set with groups, a fixed RowCount without a data set,
    // and a data set name the report does not know, whose band prints nothing.
    const QString xml =
        QStringLiteral("<TfrxGroupHeader Name=\"G\" Top=\"100\" Height=\"18\" Condition=\"DS.&#34;Kind&#34;\">") +
        Memo("GH", "Группа [DS.&#34;Kind&#34;]") + QStringLiteral("</TfrxGroupHeader>") +
        QStringLiteral("<TfrxMasterData Name=\"MasterData1\" Top=\"130\" Height=\"18\" DataSetName=\"DS\">") +
        Memo("R", "[DS.&#34;N&#34;]") + QStringLiteral("</TfrxMasterData>") +
        QStringLiteral("<TfrxGroupFooter Name=\"GF\" Top=\"160\" Height=\"18\">") +
        Memo("GS", "Σ [SUM(&#60;DS.&#34;N&#34;&#62;,MasterData1)] до [DS.&#34;N&#34;]") + QStringLiteral("</TfrxGroupFooter>") +
        QStringLiteral("<TfrxMasterData Name=\"Fixed\" Top=\"300\" Height=\"18\" RowCount=\"2\">") + Memo("F", "строка [Line#]") +
        QStringLiteral("</TfrxMasterData>") +
        QStringLiteral("<TfrxMasterData Name=\"Other\" Top=\"400\" Height=\"18\" DataSetName=\"Absent\">") +
        Memo("O", "не печатается") + QStringLiteral("</TfrxMasterData>");
    const PreparedReport r = PrepareReport(Parse(TemplateXml(xml)), DataWith(rows.get()));
    // A group ends when the condition changes, so A comes twice; equal kinds are not brought
    // together. SUM starts afresh in each group: 1 + 2 = 3, then 3, then 4 + 5 = 9. The footer
    // still sees the group's last row, hence 2, 3 and 5.
    EXPECT_EQ(Texts(r), QStringList({"Группа A", "1", "2", "Σ 3 до 2", "Группа B", "3", "Σ 3 до 3", "Группа A", "4", "5",
                                     "Σ 9 до 5", "строка 1", "строка 2"}));
}

TEST(Layout, UnknownExpressionsPrintAsWrittenAndTheProgramAnswersVariables) {
    guiApp();
    auto rows = Rows(1);
    const QString xml = QStringLiteral("<TfrxReportTitle Name=\"T\" Top=\"0\" Height=\"100\">") +
                        Memo("A", "[Nobody] [DS.&#34;Nope&#34;] [1 +] [Foo(2)] [", "") +
                        QStringLiteral("<TfrxMemoView Name=\"B\" Top=\"20\" Width=\"300\" Height=\"18\" Text=\"[GAlco]|[galco]|[DATE]|[X #dd.mm.yyyy]|[V #n%2.3f]\"/>") +
                        QStringLiteral("</TfrxReportTitle>");
    ReportData d = DataWith(rows.get());
    // For a name it does not know the callback leaves `value` untouched, and the placeholder then
    // prints as written, as [galco] does.
    d.getValue = [](const QString& name, QVariant& value) {
        if (name == QLatin1String("GAlco"))  // exactly this name, letter case included
            value = QStringLiteral("Обнаружен ");
        else if (name == QLatin1String("X"))
            value = QDate(2024, 1, 2);
        else if (name == QLatin1String("V"))
            value = 2.0;
    };
    d.format.shortDateFormat = "dd/mm/yyyy";
    d.format.dateSeparator = '.';
    const PreparedReport r = PrepareReport(Parse(TemplateXml(xml)), d);
    // After # the first letter names the kind of format and the rest is the pattern: #dd.mm.yyyy
    // leaves d.mm.yyyy, so the day prints as 2 and not 02, and #n%2.3f prints 2.000. In the short
    // date format the slash stands for the date separator, which gives 05.03.2024.
    EXPECT_EQ(Texts(r), QStringList({"[Nobody] [DS.\"Nope\"] [1 +] [Foo(2)] [",
                                     "Обнаружен |[galco]|05.03.2024|2.01.2024|2.000"}));
}

}  // namespace
