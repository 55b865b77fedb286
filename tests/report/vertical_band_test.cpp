// Vertical bands: a data band laid out across the page, a row a column. The objects of the
// bands running down the page that lie in a vertical band's column print once for each of its
// rows, side by side from the left margin after the vertical header; rows that do not fit
// across the page go on a following page, the header repeated and the rest of the page again.

#include <gtest/gtest.h>

#include "../settings/temp_dir.h"
#include "../shared_samples.h"
#include "report/dataset.h"
#include "report/painter.h"
#include "report_fixture.h"

using namespace testing_support;
using namespace report;

namespace {

// A fixed first column 100 wide (the vertical header, a spacer, holds it), then a column per
// row of data set V, 80 wide.
QByteArray VerticalXml() {
    return TemplateXml(QStringLiteral(
        "<TfrxHeader Name=\"H\" Left=\"0\" Top=\"20\" Width=\"718\" Height=\"20\">"
        "<TfrxMemoView Name=\"Corner\" Left=\"0\" Top=\"0\" Width=\"100\" Height=\"20\" Text=\"Показатель\"/>"
        "<TfrxMemoView Name=\"Head\" Left=\"400\" Top=\"0\" Width=\"80\" Height=\"20\" Text=\"[V.&#34;Name&#34;]\"/>"
        "</TfrxHeader>"
        "<TfrxMasterData Name=\"M\" Left=\"0\" Top=\"60\" Width=\"718\" Height=\"20\" DataSet=\"DS\" DataSetName=\"DS\">"
        "<TfrxMemoView Name=\"Item\" Left=\"0\" Top=\"0\" Width=\"100\" Height=\"20\" Text=\"[DS.&#34;Item&#34;]\"/>"
        "<TfrxMemoView Name=\"Cell\" Left=\"400\" Top=\"0\" Width=\"80\" Height=\"20\" Text=\"[DS.&#34;Item&#34;]-[V.&#34;Name&#34;]\"/>"
        "</TfrxMasterData>"
        "<TfrxHeader Name=\"VH\" Left=\"200\" Top=\"0\" Width=\"100\" Height=\"700\" Vertical=\"True\"/>"
        "<TfrxMasterData Name=\"VD\" Left=\"400\" Top=\"0\" Width=\"80\" Height=\"700\" Vertical=\"True\" DataSet=\"V\" DataSetName=\"V\"/>"));
}

struct Placed {
    QString text;
    int page;
    QRectF rect;
};

std::vector<Placed> Memos(const PreparedReport& r) {
    std::vector<Placed> out;
    for (std::size_t p = 0; p < r.pages.size(); ++p)
        for (const PreparedItem& item : r.pages[p].items)
            out.push_back({item.text, static_cast<int>(p), item.rect});
    return out;
}

const Placed* Find(const std::vector<Placed>& memos, const QString& text, int page) {
    for (const Placed& m : memos)
        if (m.text == text && m.page == page)
            return &m;
    return nullptr;
}

TEST(VerticalBands, RowsGoAcrossThePageAndOnToTheNextWithTheirHeader) {
    guiApp();
    std::vector<std::vector<QVariant>> names;
    for (const char* n : {"x1", "x2", "x3", "x4", "x5", "x6", "x7", "x8", "x9", "x10"})
        names.push_back({QString::fromLatin1(n)});
    TableDataSet v({"Name"}, std::move(names));
    TableDataSet ds({"Item"}, {{QStringLiteral("a")}, {QStringLiteral("b")}});
    ReportData data;
    data.dataSets[QStringLiteral("V")] = &v;
    data.dataSets[QStringLiteral("DS")] = &ds;
    const PreparedReport r = PrepareReport(Parse(VerticalXml()), data);
    // 718 across: the 100 of the header and seven columns of 80 on the first page, three on the next.
    ASSERT_EQ(r.pages.size(), 2u);
    const std::vector<Placed> memos = Memos(r);
    const double margin = 10 * kUnitsPerMm;
    struct Expect {
        const char* text;
        int page;
        double left;  // from the left margin
        const char* rowOf;  // the fixed column's text on the same line
    } table[] = {
        {"x1", 0, 100, "Показатель"}, {"x2", 0, 180, "Показатель"}, {"x7", 0, 580, "Показатель"},
        {"a-x1", 0, 100, "a"},        {"b-x7", 0, 580, "b"},        {"x8", 1, 100, "Показатель"},
        {"x10", 1, 260, "Показатель"}, {"a-x8", 1, 100, "a"},       {"b-x10", 1, 260, "b"},
    };
    for (const Expect& e : table) {
        const Placed* m = Find(memos, QString::fromUtf8(e.text), e.page);
        const Placed* row = Find(memos, QString::fromUtf8(e.rowOf), e.page);
        ASSERT_TRUE(m && row) << e.text;
        EXPECT_NEAR(m->rect.left() - margin, e.left, 0.01) << e.text;
        EXPECT_NEAR(m->rect.top(), row->rect.top(), 0.01) << e.text;
    }
    EXPECT_FALSE(Find(memos, QStringLiteral("x8"), 0));
    EXPECT_FALSE(Find(memos, QStringLiteral("x7"), 1));
    // Nothing runs past the right margin.
    for (const Placed& m : memos)
        EXPECT_LE(m.rect.right(), (210 - 10) * kUnitsPerMm + 0.01) << m.text.toStdString();

    // As printed: the columns' headers in a line, left to right, each over its cells.
    TempDir dir;
    const QString pdf = QString::fromStdString((dir / "vertical.pdf").string());
    WritePdf(r, pdf);
    const std::vector<PdfWord> words = PdfWords(pdf);
    auto word = [&](const char* text) -> const PdfWord* {
        for (const PdfWord& w : words)
            if (w.text == QString::fromUtf8(text))
                return &w;
        return nullptr;
    };
    const PdfWord *x1 = word("x1"), *x2 = word("x2"), *a1 = word("a-x1"), *b2 = word("b-x2");
    ASSERT_TRUE(x1 && x2 && a1 && b2);
    EXPECT_NEAR(x1->top, x2->top, 0.5);
    EXPECT_LT(x1->right, x2->left);
    EXPECT_NEAR(a1->left, x1->left, 0.5);
    EXPECT_NEAR(b2->left, x2->left, 0.5);
    EXPECT_GT(b2->top, a1->top);
}

TEST(VerticalBands, WithoutRowsOnlyTheFixedColumnPrints) {
    guiApp();
    TableDataSet v({"Name"}, {});
    TableDataSet ds({"Item"}, {{QStringLiteral("a")}});
    ReportData data;
    data.dataSets[QStringLiteral("V")] = &v;
    data.dataSets[QStringLiteral("DS")] = &ds;
    const PreparedReport r = PrepareReport(Parse(VerticalXml()), data);
    ASSERT_EQ(r.pages.size(), 1u);
    EXPECT_EQ(Texts(r), QStringList({QStringLiteral("Показатель"), QStringLiteral("a")}));
}

TEST(VerticalBands, ABandDownThePageOverTheVerticalBandsDataSetPrintsOnce) {
    guiApp();
    TableDataSet both({"Name", "Item"}, {{QStringLiteral("n1"), QStringLiteral("i1")}, {QStringLiteral("n2"), QStringLiteral("i2")},
                                         {QStringLiteral("n3"), QStringLiteral("i3")}});
    ReportData data;
    data.dataSets[QStringLiteral("V")] = &both;
    data.dataSets[QStringLiteral("DS")] = &both;
    const PreparedReport r = PrepareReport(Parse(VerticalXml()), data);
    ASSERT_EQ(r.pages.size(), 1u);
    // One line of cells, each with its own column's row.
    QStringList cells;
    for (const Placed& m : Memos(r))
        if (m.text.contains(QLatin1Char('-')))
            cells << m.text;
    EXPECT_EQ(cells, QStringList({"i1-n1", "i2-n2", "i3-n3"}));
}

TEST(VerticalBands, TheSampleWithVerticalBandsPrintsItsFixedColumnsOnce) {
    SKIP_WITHOUT_FR3_SAMPLES();
    guiApp();
    auto t = std::make_shared<ReportTemplate>(LoadTemplate(QString::fromStdString(shared_samples::Fr3("kevinlexus__Fins__listTar1.fr3"))));
    int vertical = 0;
    for (const Band& b : t->pages.at(0).bands)
        vertical += b.vertical;
    EXPECT_EQ(vertical, 2);
    TableDataSet base({"LSK", "ADR"}, {{QStringLiteral("1001"), QStringLiteral("Ленина, 1")}});
    TableDataSet detail({"NM2", "VAL_GROUP2", "CENA"}, {{QStringLiteral("Вода"), 2, 10}, {QStringLiteral("Газ"), 3, 20}});
    ReportData data;
    data.dataSets[QStringLiteral("frxDBDS_base")] = &base;
    data.dataSets[QStringLiteral("frxDBDS_detail")] = &detail;
    const PreparedReport r = PrepareReport(t, data);
    ASSERT_EQ(r.pages.size(), 1u);
    const QStringList texts = Texts(r);
    EXPECT_EQ(texts.count(QStringLiteral("Лиц.счет")), 1);
    EXPECT_EQ(texts.count(QStringLiteral("Вода")), 1);
    EXPECT_EQ(texts.count(QStringLiteral("Газ")), 1);
    // Each column's "Тариф" beside its "Норматив", the second pair right of the first.
    const std::vector<Placed> memos = Memos(r);
    std::vector<double> water, gas;
    for (const Placed& m : memos) {
        if (m.text == QStringLiteral("Вода")) water.push_back(m.rect.left());
        if (m.text == QStringLiteral("Газ")) gas.push_back(m.rect.left());
    }
    ASSERT_EQ(water.size(), 1u);
    ASSERT_EQ(gas.size(), 1u);
    EXPECT_GT(gas[0], water[0]);
    EXPECT_NEAR(gas[0] - water[0], 75.5906, 0.01);
}

}  // namespace
