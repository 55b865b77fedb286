// The delivered statistics.fr3 prints the statistics table: the titles, a row per group, the
// total, the filter and the grouping in words.

#include <gtest/gtest.h>

#include "report/chart.h"
#include "report/statistics_report.h"
#include "report/template.h"
#include "report_fixture.h"

using testing_support::guiApp;
using testing_support::Texts;

namespace {

// Two groups whose breakdowns add up to their totals: in March 1+2+1+1 = 5 by result and 3+1+1 = 5
// by mode. April's overdue count keeps its default.
records::Statistics TwoMonths() {
    records::Statistics s;
    records::StatisticsCounts march;
    march.total = 5;
    march.byResult = {1, 2, 1, 1};
    march.byMode = {3, 1, 1, 0, 0};
    march.overdue = 2;
    records::StatisticsCounts april;
    april.total = 1;
    april.byResult = {0, 1, 0, 0};
    april.byMode = {1, 0, 0, 0, 0};
    s.groups = {{"март 2024", march}, {"апрель 2024", april}};
    // The total starts as a copy of March and takes April in through add, so it comes to 5 + 1 =
    // 6, the figure the test looks for in the printed table.
    s.total = march;
    s.total.add(april);
    return s;
}

TEST(StatisticsReport, TheDeliveredTemplatePrintsTheTable) {
    guiApp();
    // One shared template serves both PrepareStatisticsReport calls in this test.
    auto source = std::make_shared<const report::ReportTemplate>(report::LoadTemplate(QStringLiteral(STATISTICS_TEMPLATE)));
    report::StatisticsPrint print;
    print.caption = QStringLiteral("ГИБДД Твери");
    print.filterText = QStringLiteral("с 01.03.2024 по 30.04.2024, прибор 00127A");
    print.statistics = TwoMonths();
    // The expected "50,0" and "40,0" depend on this comma.
    print.format.decimalSeparator = ',';
    // A fixed moment makes the print date in the footer predictable, whatever the day of the run.
    print.now = QDateTime(QDate(2024, 5, 2), QTime(9, 15, 0));
    const report::PreparedReport r = report::PrepareStatisticsReport(source, print);
    // Fatal on failure, because pages[0] is indexed further down.
    ASSERT_EQ(r.pages.size(), 1u);
    const QStringList texts = Texts(r);
    for (const char* expected : {"ГИБДД Твери", "Статистика проверок", "с 01.03.2024 по 30.04.2024, прибор 00127A",
                                 "По месяцам", "Месяц", "Регулировка просрочена", "март 2024", "апрель 2024", "Итого",
                                 "50,0", "40,0", "6", "Дата печати: 02.05.2024 09:15:00", "Страница 1 из 1"})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(expected))) << expected << "\n" << texts.join('|').toStdString();
    // The rows in order, the total after them.
    EXPECT_LT(texts.indexOf(QStringLiteral("март 2024")), texts.indexOf(QStringLiteral("апрель 2024")));
    // indexOf gives -1 for a text that is absent, which would satisfy the left side. The contains
    // checks above catch that case.
    EXPECT_LT(texts.indexOf(QStringLiteral("апрель 2024")), texts.indexOf(QStringLiteral("Итого")));

    // Below the table, a bar chart of the tests per group.
    const report::PreparedItem *chart = nullptr, *total = nullptr;
    // The pointers kept here lead into r, which stays alive and unchanged to the end of the test.
    for (const report::PreparedItem& item : r.pages[0].items) {
        if (item.object->kind == report::ObjectKind::Chart)
            chart = &item;
        if (item.text == QStringLiteral("Итого"))
            total = &item;
    }
    ASSERT_TRUE(total);
    ASSERT_TRUE(chart && chart->chart);
    ASSERT_EQ(chart->chart->series.size(), 1u);
    EXPECT_EQ(chart->chart->series[0].labels, QStringList({QStringLiteral("март 2024"), QStringLiteral("апрель 2024")}));
    EXPECT_EQ(chart->chart->series[0].values, std::vector<double>({5, 1}));
    // The vertical coordinate grows down the page, so the chart starts at or below the lower edge
    // of the total row.
    EXPECT_GE(chart->rect.top(), total->rect.bottom());

    // By a free field the first column carries the field's title.
    print.options.by = records::StatisticsGrouping::FreeField;
    // The statistics stay the same two months. What is checked from here on is the wording that
    // follows the options: the column title and the grouping line.
    print.options.freeField = 2;
    print.options.freeFieldTitle = "Место";
    const QStringList byPlace = Texts(report::PrepareStatisticsReport(source, print));
    EXPECT_TRUE(byPlace.contains(QStringLiteral("Место")));
    EXPECT_TRUE(byPlace.contains(QStringLiteral("По полю «Место»")));
}

}  // namespace
