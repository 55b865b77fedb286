// Cross-tabs: a data set's rows summed by their row and column values with the totals of each
// level, the designer's memos and functions from PropData, the values a script adds to a
// cross-tab of its own, and a cross-tab too wide and too tall for the page cut into pieces
// that each repeat their headers. Cells are found by the headers on their row and column.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "../settings/temp_dir.h"
#include "../shared_samples.h"
#include "delphi_stream.h"
#include "report/cross_tab.h"
#include "report/dataset.h"
#include "report/error.h"
#include "report/painter.h"
#include "report_fixture.h"

using namespace testing_support;
using namespace report;

namespace {

// `attributes` goes into the element as it stands, so callers pass it already escaped for XML.
// Both objects here have names, which is what lets Cells() tell them from the grid's cells.
QByteArray CrossXml(const QString& attributes, const QString& bandHeight = QStringLiteral("40")) {
    return TemplateXml(QStringLiteral("<TfrxReportTitle Name=\"T\" Top=\"0\" Height=\"") + bandHeight +
                       QStringLiteral("\"><TfrxMemoView Name=\"Title\" Left=\"0\" Top=\"0\" Width=\"300\" Height=\"18\" Text=\"Сводка\"/>"
                                      "<TfrxDBCrossView Name=\"X\" Left=\"10\" Top=\"20\" Width=\"200\" Height=\"20\" DataSet=\"DS\" "
                                      "DataSetName=\"DS\" ") +
                       attributes + QStringLiteral("/></TfrxReportTitle>"));
}

// The cross-tab's cells of one page: items that are no object of the template's own bands.
std::vector<const PreparedItem*> Cells(const PreparedPage& page) {
    // The pointers lead into page.items, so they hold only while the page lives and its items stay
    // in place.
    std::vector<const PreparedItem*> out;
    for (const PreparedItem& item : page.items)
        if (item.object->name.isEmpty())
            out.push_back(&item);
    return out;
}

// The text of the cell on the row of the header `row` and the column of the header `column`.
QString CellAt(const PreparedPage& page, const QString& row, const QString& column) {
    // A text can stand in several cells, so the row header is the leftmost match and the column
    // header the topmost. For Всего this gives the total row's header at the left and the total
    // column's caption at the top.
    const std::vector<const PreparedItem*> cells = Cells(page);
    const PreparedItem *r = nullptr, *c = nullptr;
    for (const PreparedItem* item : cells) {
        if (item->text == row && (!r || item->rect.left() < r->rect.left()))
            r = item;
        if (item->text == column && (!c || item->rect.top() < c->rect.top()))
            c = item;
    }
    // A failed search gives a marker text, so a test can also ask for a missing header. An empty
    // result is different: the cell was printed with no text.
    if (!r || !c)
        return QStringLiteral("<нет заголовка>");
    // Only top and left edges are compared. A header spanning several rows shares its top with the
    // first of them, so an outer header gives that first row's value, not the group's total.
    for (const PreparedItem* item : cells)
        if (std::abs(item->rect.top() - r->rect.top()) < 0.01 && std::abs(item->rect.left() - c->rect.left()) < 0.01)
            return item->text;
    return QStringLiteral("<нет ячейки>");
}

// Lays out with a decimal comma, so 2.5 is expected as 2,5. A null `ds` leaves the report without
// data sets, for templates filled by a script. Tests read item->object after the template parsed
// here is gone, so the prepared report has to keep those objects alive.
PreparedReport Prepared(const QByteArray& xml, DataSet* ds) {
    ReportData data;
    data.format.decimalSeparator = ',';
    if (ds)
        data.dataSets[QStringLiteral("DS")] = ds;
    return PrepareReport(Parse(xml), data);
}

TEST(CrossTabs, RowsAreSummedByRowAndColumnWithTotals) {
    guiApp();
    // The two rows of Север for 2024 are not neighbours, so 3 + 1 = 4 shows that rows are gathered
    // by key. Юг has none for 2024, and its cell is expected to be there but empty, not 0. The
    // grand total is 6 + 5 = 11.
    TableDataSet ds({"Region", "Year", "Count"}, {{QStringLiteral("Север"), 2023, 2}, {QStringLiteral("Север"), 2024, 3},
                                                   {QStringLiteral("Юг"), 2023, 5}, {QStringLiteral("Север"), 2024, 1}});
    const PreparedReport r =
        Prepared(CrossXml(QStringLiteral("RowFields.Text=\"Region\" ColumnFields.Text=\"Year\" CellFields.Text=\"Count\"")), &ds);
    ASSERT_EQ(r.pages.size(), 1u);
    const PreparedPage& page = r.pages[0];
    struct Expect {
        const char *row, *column, *text;
    } table[] = {
        {"Север", "2023", "2"}, {"Север", "2024", "4"}, {"Север", "Всего", "6"}, {"Юг", "2023", "5"},
        {"Юг", "2024", ""},     {"Юг", "Всего", "5"},   {"Всего", "2023", "7"},  {"Всего", "2024", "4"},
    };
    for (const Expect& e : table)
        EXPECT_EQ(CellAt(page, QString::fromUtf8(e.row), QString::fromUtf8(e.column)), QString::fromUtf8(e.text)) << e.row << "/" << e.column;
    // The grand total: in the last row and column, below the band's own memo.
    TempDir dir;
    // The grand total is looked for in the written PDF, so its place is checked after the painter
    // has run. No other cell of this grid holds 11, so the word identifies it.
    const QString pdf = QString::fromStdString((dir / "cross.pdf").string());
    WritePdf(r, pdf);
    const std::vector<PdfWord> words = PdfWords(pdf);
    const PdfWord *grand = nullptr, *title = nullptr, *column2024 = nullptr;
    std::vector<const PdfWord*> totals;
    for (const PdfWord& w : words) {
        if (w.text == QStringLiteral("11")) grand = &w;
        if (w.text == QStringLiteral("Сводка")) title = &w;
        if (w.text == QStringLiteral("2024")) column2024 = &w;
        if (w.text == QStringLiteral("Всего")) totals.push_back(&w);
    }
    ASSERT_TRUE(grand && title && column2024);
    ASSERT_EQ(totals.size(), 2u);  // the total column's caption and the total row's
    // The total column's caption stands in the header row, above the total row's header, so the
    // smaller top tells the two apart in whatever order the words come.
    const PdfWord* totalColumn = totals[0]->top < totals[1]->top ? totals[0] : totals[1];
    const PdfWord* totalRow = totals[0]->top < totals[1]->top ? totals[1] : totals[0];
    EXPECT_GT(grand->left, column2024->right);
    EXPECT_GT(grand->left, totalRow->right);
    EXPECT_NEAR(grand->top, totalRow->top, 1.5);
    EXPECT_GT(grand->top, totalColumn->bottom);
    EXPECT_LT(title->bottom, totalColumn->top);
}

TEST(CrossTabs, OuterRowLevelsSpanTheirGroupsAndTotalThem) {
    guiApp();
    TableDataSet ds({"Region", "City", "Year", "Count"},
                    {{QStringLiteral("Север"), QStringLiteral("Тверь"), 2024, 1}, {QStringLiteral("Север"), QStringLiteral("Ржев"), 2024, 2},
                     {QStringLiteral("Юг"), QStringLiteral("Сочи"), 2024, 4}});
    // The two row fields are separated by an escaped line break, since an XML parser turns a bare
    // one inside an attribute into a space. With ShowColumnTotal off the total rows still print,
    // as the closing 7 in the year's column shows.
    const PreparedReport r = Prepared(CrossXml(QStringLiteral("RowLevels=\"2\" RowFields.Text=\"Region&#13;&#10;City\" "
                                                              "ColumnFields.Text=\"Year\" CellFields.Text=\"Count\" ShowColumnTotal=\"False\"")),
                                      &ds);
    const std::vector<const PreparedItem*> cells = Cells(r.pages.at(0));
    const PreparedItem* year = nullptr;
    for (const PreparedItem* c : cells)
        if (c->text == QStringLiteral("2024")) year = c;
    ASSERT_TRUE(year);
    // Down the year's column: Ржев, Тверь, Север's total, Сочи, Юг's total, the grand total.
    std::vector<const PreparedItem*> column;
    for (const PreparedItem* c : cells)
        if (std::abs(c->rect.left() - year->rect.left()) < 0.01 && c->rect.top() > year->rect.top())
            column.push_back(c);
    // Ржев's 2 comes before Тверь's 1 although the data has them the other way round: the inner
    // level is sorted, not kept in data order.
    std::sort(column.begin(), column.end(), [](auto a, auto b) { return a->rect.top() < b->rect.top(); });
    QStringList values;
    for (const PreparedItem* c : column) values << c->text;
    EXPECT_EQ(values, QStringList({"2", "1", "3", "4", "4", "7"}));
    // Север's header spans its two cities and their total.
    for (const PreparedItem* c : cells)
        if (c->text == QStringLiteral("Север")) {
            // Entries 0 to 2 are Ржев, Тверь and their total, so the header runs from the top of
            // the first to the bottom of the third.
            ASSERT_EQ(column.size(), 6u);
            EXPECT_NEAR(c->rect.top(), column[0]->rect.top(), 0.01);
            EXPECT_NEAR(c->rect.bottom(), column[2]->rect.bottom(), 0.01);
        }
    // Both regions have a total row captioned Итого. CellAt() keeps the first of equal left edges,
    // so the 3 of Север (2 + 1) is expected, not the 4 of Юг.
    EXPECT_EQ(CellAt(r.pages[0], QStringLiteral("Итого"), QStringLiteral("2024")), QStringLiteral("3"));
}

TEST(CrossTabs, TheDesignersMemosFunctionsAndSortComeFromPropData) {
    guiApp();
    // The memos keep an empty Name, or Cells() would pass over what is printed with them. The form
    // <item 5/> is not well-formed XML, so the reader has to cope with it. The checks below expect
    // function 5 to count and row sort 1 to go downwards.
    const QString cross = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><cross>"
        "<cellmemos><TfrxMemoView Name=\"\" Left=\"0\" Top=\"0\" Width=\"90\" Height=\"30\" Frame.Typ=\"15\" HAlign=\"haRight\" "
        "Memo.Text=\"0\"/></cellmemos>"
        "<columnmemos><TfrxMemoView Name=\"\" Width=\"90\" Height=\"25\" Frame.Typ=\"15\" Memo.Text=\"\"/></columnmemos>"
        "<columntotalmemos><TfrxMemoView Name=\"\" Width=\"90\" Height=\"25\" Memo.Text=\"Все годы\"/></columntotalmemos>"
        "<rowmemos><TfrxMemoView Name=\"\" Width=\"120\" Height=\"30\" Memo.Text=\"\"/></rowmemos>"
        "<rowtotalmemos><TfrxMemoView Name=\"\" Width=\"120\" Height=\"30\" Memo.Text=\"Все районы\"/></rowtotalmemos>"
        "<cellfunctions><item 5/></cellfunctions><columnsort><item 0/></columnsort><rowsort><item 1/></rowsort></cross>");
    TableDataSet ds({"Region", "Year", "Count"}, {{QStringLiteral("Север"), 2023, 2}, {QStringLiteral("Север"), 2024, 3},
                                                   {QStringLiteral("Юг"), 2023, 5}, {QStringLiteral("Север"), 2024, 1}});
    // The stream is written as hex digits, so it needs no escaping in the attribute although the
    // document inside is full of quotes and angle brackets.
    const PreparedReport r = Prepared(CrossXml(QStringLiteral("RowFields.Text=\"Region\" ColumnFields.Text=\"Year\" "
                                                              "CellFields.Text=\"Count\" PropData=\"") +
                                               delphi::CrossPropData(cross) + QStringLiteral("\"")),
                                      &ds);
    const PreparedPage& page = r.pages.at(0);
    // Counted, not summed; the totals under the template's captions.
    EXPECT_EQ(CellAt(page, QStringLiteral("Север"), QStringLiteral("2024")), QStringLiteral("2"));
    // Four source rows counted over the whole grid; summing them would give 11.
    EXPECT_EQ(CellAt(page, QStringLiteral("Все районы"), QStringLiteral("Все годы")), QStringLiteral("4"));
    // Rows descending: Юг above Север; cells as tall as the designer's cell memo.
    const std::vector<const PreparedItem*> cells = Cells(page);
    double north = 0, south = 0;
    for (const PreparedItem* c : cells) {
        if (c->text == QStringLiteral("Север")) north = c->rect.top();
        if (c->text == QStringLiteral("Юг")) south = c->rect.top();
    }
    EXPECT_LT(south, north);
    EXPECT_NEAR(north - south, 30, 0.01);
    for (const PreparedItem* c : cells) {
        // Of the memos above only the cell memo is aligned right, so this picks out the cells that
        // use it. Its width is a lower bound: the column may be wider.
        if (c->object->hAlign == Qt::AlignRight) {
            EXPECT_GE(c->rect.width(), 90 - 0.01);
        }
    }
}

TEST(CrossTabs, TheSamplesCrossTabKeepsItsMemosAndLevels) {
    SKIP_WITHOUT_FR3_SAMPLES();
    const ReportTemplate t =
        LoadTemplate(QString::fromStdString(shared_samples::Fr3("kirilishenyaroslav__fmas-ukraine__OperRepByMo.fr3")));
    const ReportObject* o = t.findObject(QStringLiteral("DBCross1"));
    // Stops the test before o->cross is dereferenced. Only the loaded specification is checked
    // here; nothing is laid out.
    ASSERT_TRUE(o && o->kind == ObjectKind::CrossTab && o->cross);
    const CrossSpec& spec = *o->cross;
    EXPECT_EQ(spec.rowFields, QStringList({"FIO_MO_IN", "FIO_MO_OUT"}));
    EXPECT_EQ(spec.columnFields, QStringList({"DB_SCH", "KR_SCH"}));
    EXPECT_EQ(spec.rowLevels, 2);
    EXPECT_FALSE(spec.showRowTotal);
    EXPECT_EQ(spec.cellMemo.hAlign, Qt::AlignRight);
    EXPECT_DOUBLE_EQ(spec.rowMemos[1].rect.width(), 93);
    EXPECT_EQ(spec.functions, std::vector<CrossFunction>({CrossFunction::Sum}));
}

TEST(CrossTabs, AScriptFillsACrossTabOfItsOwn) {
    guiApp();
    // The script's calls are the only source of values. They also cover a name in another letter
    // case, a fraction, and a doubled quote that stands for one.
    const QByteArray xml =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><TfrxReport Version=\"4.15\" ScriptText.Text=\"begin&#13;&#10;"
                       "  Cross1.AddValue(['Север'], [2024], [5]);&#13;&#10;  cross1.addvalue(['Юг'], [2024], [2.5]);&#13;&#10;"
                       "  Cross1.AddValue(['О''Нил'], [2024], [1]);&#13;&#10;  Other.AddValue(['Запад'], [2024], [9]);&#13;&#10;end.\">"
                       "<TfrxReportPage Name=\"Page1\"><TfrxReportTitle Name=\"T\" Top=\"0\" Height=\"40\">"
                       "<TfrxCrossView Name=\"Cross1\" Left=\"0\" Top=\"0\" Width=\"100\" Height=\"40\"/>"
                       "</TfrxReportTitle></TfrxReportPage></TfrxReport>")
            .toUtf8();
    const PreparedReport r = Prepared(xml, nullptr);
    const PreparedPage& page = r.pages.at(0);
    EXPECT_EQ(CellAt(page, QStringLiteral("Север"), QStringLiteral("2024")), QStringLiteral("5"));
    EXPECT_EQ(CellAt(page, QStringLiteral("Юг"), QStringLiteral("2024")), QStringLiteral("2,5"));
    EXPECT_EQ(CellAt(page, QStringLiteral("О'Нил"), QStringLiteral("2024")), QStringLiteral("1"));
    // 5 + 2.5 + 1 = 8.5. Had the call on Other been taken in, its 9 would make this 17,5 and add a
    // row for Запад.
    EXPECT_EQ(CellAt(page, QStringLiteral("Всего"), QStringLiteral("2024")), QStringLiteral("8,5"));
    EXPECT_EQ(CellAt(page, QStringLiteral("Запад"), QStringLiteral("2024")), QStringLiteral("<нет заголовка>"));
}

TEST(CrossTabs, AGridWiderAndTallerThanThePageIsCutIntoPiecesThatRepeatTheirHeaders) {
    guiApp();
    // Each value carries its own address, row * 100 + column: 1205 belongs to r12 and c05. Columns
    // must stay below 100 for this to be undone. Zero padding makes the headers' text order match
    // their number order, r02 before r10.
    std::vector<std::vector<QVariant>> rows;
    for (int row = 1; row <= 60; ++row)
        for (int column = 1; column <= 30; ++column)
            rows.push_back({QStringLiteral("r%1").arg(row, 2, 10, QLatin1Char('0')), QStringLiteral("c%1").arg(column, 2, 10, QLatin1Char('0')),
                            row * 100 + column});
    TableDataSet ds({"R", "C", "V"}, std::move(rows));
    const PreparedReport r = Prepared(CrossXml(QStringLiteral("RowFields.Text=\"R\" ColumnFields.Text=\"C\" CellFields.Text=\"V\" "
                                                              "ShowRowTotal=\"False\" ShowColumnTotal=\"False\"")),
                                      &ds);
    // A4 portrait: 190 mm for 30 columns of at least 60 units, 277 mm for 61 rows of 22.
    ASSERT_EQ(r.pages.size(), 6u);
    // Item positions are measured from the paper's corner, margins included, so the limits are the
    // paper size less the 10 mm margin on the far side.
    const double right = (210 - 10) * kUnitsPerMm, bottom = (297 - 10) * kUnitsPerMm;
    std::set<int> seen;
    QStringList firstRowAndColumn;  // of each page, in page order
    for (const PreparedPage& page : r.pages) {
        const std::vector<const PreparedItem*> cells = Cells(page);
        QString firstRow, firstColumn;
        double rowTop = 1e9, columnLeft = 1e9;
        // Keyed by the exact double, with no tolerance: a cell finds its header only if both have
        // the very same coordinate. A miss in the lookup below yields an empty text, which fails
        // the comparison.
        std::map<double, QString> rowHeaders, columnHeaders;  // by top, by left
        for (const PreparedItem* c : cells) {
            EXPECT_LE(c->rect.right(), right + 0.01);
            EXPECT_LE(c->rect.bottom(), bottom + 0.01);
            if (c->text.startsWith(QLatin1Char('r'))) {
                rowHeaders[c->rect.top()] = c->text;
                if (c->rect.top() < rowTop) rowTop = c->rect.top(), firstRow = c->text;
            }
            if (c->text.startsWith(QLatin1Char('c'))) {
                columnHeaders[c->rect.left()] = c->text;
                if (c->rect.left() < columnLeft) columnLeft = c->rect.left(), firstColumn = c->text;
            }
        }
        firstRowAndColumn << firstRow + QLatin1Char('/') + firstColumn;
        ASSERT_FALSE(rowHeaders.empty());
        ASSERT_FALSE(columnHeaders.empty());
        // Every cell under the headers of its own row and column on this page.
        for (const PreparedItem* c : cells) {
            bool isNumber = false;
            // Headers such as r01 do not parse as numbers and are skipped. The value 6030 gives
            // back r60 (6030 / 100) and c30 (6030 % 100).
            const int v = c->text.toInt(&isNumber);
            if (!isNumber)
                continue;
            EXPECT_EQ(rowHeaders[c->rect.top()], QStringLiteral("r%1").arg(v / 100, 2, 10, QLatin1Char('0')));
            EXPECT_EQ(columnHeaders[c->rect.left()], QStringLiteral("c%1").arg(v % 100, 2, 10, QLatin1Char('0')));
            // The set spans all pages, so a value printed twice fails here and a lost one fails
            // the final count of 60 * 30 = 1800.
            EXPECT_TRUE(seen.insert(v).second) << v;
        }
    }
    EXPECT_EQ(seen.size(), 1800u);
    // Across first, then down: the first rows with each group of columns, then the next rows.
    ASSERT_EQ(firstRowAndColumn.size(), 6);
    EXPECT_EQ(firstRowAndColumn[0], QStringLiteral("r01/c01"));
    EXPECT_TRUE(firstRowAndColumn[1].startsWith(QStringLiteral("r01/")));
    EXPECT_NE(firstRowAndColumn[1], firstRowAndColumn[0]);
    EXPECT_TRUE(firstRowAndColumn[2].startsWith(QStringLiteral("r01/")));
    // The fourth page is the first with new rows and is back at c01, so the six pages are three
    // across by two down.
    EXPECT_FALSE(firstRowAndColumn[3].startsWith(QStringLiteral("r01/")));
    EXPECT_TRUE(firstRowAndColumn[3].endsWith(QStringLiteral("/c01")));
}

TEST(CrossTabs, AGridOfMoreCellsThanAReportMayPrintIsRefused) {
    guiApp();
    // 1,500 rows on a diagonal: 1,500 by 1,500 cells, past the two million printed objects.
    std::vector<std::vector<QVariant>> rows;
    // Only 1,500 of the cells get a value, so the refusal has to go by the size of the grid and
    // not by the number of data rows.
    for (int i = 0; i < 1500; ++i)
        rows.push_back({i, i, 1});
    TableDataSet ds({"R", "C", "V"}, std::move(rows));
    EXPECT_THROW(Prepared(CrossXml(QStringLiteral("RowFields.Text=\"R\" ColumnFields.Text=\"C\" CellFields.Text=\"V\"")), &ds),
                 LimitExceeded);
}

TEST(CrossTabs, ScriptValuesAreReadAsLiterals) {
    // The calls vary what a script may write: a space before the bracket, no spaces between lists,
    // a doubled quote, a negative number, two cell values at once. The call on Y must be passed
    // over, which leaves two. Whole numbers are expected as doubles.
    const std::vector<CrossValue> v = ScriptCrossValues(
        QStringLiteral("X.AddValue(['a', 1], ['b'], [2.5, -3]); X.AddValue (['it''s'],[2024],[7]); Y.AddValue(['no'],['no'],[0]);"),
        QStringLiteral("X"));
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].row, std::vector<QVariant>({QStringLiteral("a"), 1.0}));
    EXPECT_EQ(v[0].column, std::vector<QVariant>({QStringLiteral("b")}));
    EXPECT_EQ(v[0].cells, std::vector<QVariant>({2.5, -3.0}));
    EXPECT_EQ(v[1].row, std::vector<QVariant>({QStringLiteral("it's")}));
    EXPECT_EQ(v[1].cells, std::vector<QVariant>({7.0}));
}

}  // namespace
