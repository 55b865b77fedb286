/*
 * Checks how a name inside a report expression gets its value: from a data set's field, a system
 * name such as Page#, the program's callback or a template variable. Each test fills a ReportData,
 * builds a ReportScope on it and evaluates short expressions, moving the row cursor or the line
 * number in between to see the results follow. The scope works with the test's own data sets and
 * callback, so these are declared before it and outlive it. The last test covers the limit on
 * compiled expression parts.
 */
#include "report/report_scope.h"

#include <gtest/gtest.h>

#include "report/dataset.h"
#include "report/error.h"
#include "report/value_format.h"
#include "report_fixture.h"

using namespace testing_support;
using namespace report;

namespace {

// Every call counts as a new calculation, so a variable worked out for an earlier line is not
// carried over into this one.
QVariant Evaluate(ReportScope& scope, const char* expression) {
    scope.startCalculation();
    return ParseExpression(QString::fromUtf8(expression)).evaluate(scope);
}

// Formats with the scope's own settings, so the separators set in ReportData show up in the
// expected texts.
QString Text(ReportScope& scope, const char* expression) {
    return ValueText(Evaluate(scope, expression), scope.format());
}

ReportTemplate WithVariables(std::vector<TemplateVariable> variables) {
    ReportTemplate t;
    t.variables = std::move(variables);
    return t;
}

TEST(ReportScope, FieldsBySystemAndDataSetNamesInAnyLetterCase) {
    TableDataSet rows({"Name", "V"}, {{QStringLiteral("первая"), 1.5}, {QStringLiteral("вторая"), 2.5}});
    ReportData data;
    // The map holds the address of `rows`, not a copy, which is why moving its cursor later
    // changes what the scope reads.
    data.dataSets[QStringLiteral("Tests")] = &rows;
    data.now = QDateTime(QDate(2025, 6, 1), QTime(9, 30));
    // The slash in the pattern stands for the date separator, so 1 June 2025 prints as 01.06.2025.
    data.format.shortDateFormat = "dd/mm/yyyy";
    data.format.dateSeparator = '.';
    const ReportTemplate t;
    ReportScope scope(t, data);
    EXPECT_EQ(scope.dataSet(QStringLiteral("TESTS")), &rows);
    EXPECT_EQ(scope.dataSet(QStringLiteral("Other")), nullptr);
    rows.first();
    EXPECT_EQ(Text(scope, "<tests.\"NAME\">"), "первая");
    // A field looked up once follows its data set's cursor.
    const Expression field = ParseExpression(QStringLiteral("<Tests.\"V\"> * 2"));
    // No new calculation is started between the two evaluations; the cursor alone turns 1.5 * 2
    // into 2.5 * 2.
    EXPECT_EQ(field.evaluate(scope).toDouble(), 3.0);
    rows.next();
    EXPECT_EQ(field.evaluate(scope).toDouble(), 5.0);
    EXPECT_THROW(Evaluate(scope, "<Tests.\"Missing\">"), ExpressionError);
    EXPECT_THROW(Evaluate(scope, "<Other.\"Name\">"), ExpressionError);

    scope.setPageNumber(3);
    scope.setLine(12);
    EXPECT_EQ(Text(scope, "<Page#> + <Line#>"), "15");
    EXPECT_EQ(Text(scope, "Date"), "01.06.2025");
    EXPECT_EQ(Evaluate(scope, "Now").toDateTime(), data.now);
    // The page count is a mark until the last page is known; a second layout knows it.
    EXPECT_EQ(Evaluate(scope, "TotalPages#").toString(), QString(QChar(kTotalPagesMark)));
    // The third argument is the page count found by an earlier layout, so 42 - 2 gives 40.
    ReportScope second(t, data, 42);
    EXPECT_EQ(Text(second, "<TotalPages#> - 2"), "40");
}

TEST(ReportScope, TemplateVariablesAndTheProgramsAnswers) {
    const ReportTemplate t = WithVariables({{QStringLiteral("Rate"), QStringLiteral("2 * <Line#>")},
                                            {QStringLiteral("Twice"), QStringLiteral("Rate + Rate")},
                                            {QStringLiteral("Loop"), QStringLiteral("Loop + 1")},
                                            {QStringLiteral("Ping"), QStringLiteral("Pong")},
                                            {QStringLiteral("Pong"), QStringLiteral("Ping + 1")},
                                            {QStringLiteral("Broken"), QStringLiteral("1 +")},
                                            {QStringLiteral("Firm"), QStringLiteral("'ООО Ромашка'")},
                                            {QStringLiteral("RATE"), QStringLiteral("999")}});
    QStringList asked;
    ReportData data;
    // Leaving `value` untouched means no answer, and the scope then turns to the template's
    // variables; that is how Rate and Twice are found although they are asked here first.
    data.getValue = [&](const QString& name, QVariant& value) {
        asked << name;
        if (name == QLatin1String("Firm"))
            value = QStringLiteral("ИП Петров");  // the program's answer wins
        else if (name == QLatin1String("GAlco"))
            value = QStringLiteral("0,150");
    };
    ReportScope scope(t, data);
    scope.setLine(5);
    EXPECT_EQ(Text(scope, "Twice"), "20");  // the first of a name counts, in any letter case
    scope.setLine(6);
    EXPECT_EQ(Text(scope, "twice"), "24");  // a new calculation sees the new line
    EXPECT_EQ(Text(scope, "Firm"), "ИП Петров");
    EXPECT_EQ(Text(scope, "GAlco"), "0,150");
    EXPECT_THROW(Evaluate(scope, "Nobody"), ExpressionError);
    EXPECT_TRUE(asked.contains(QStringLiteral("Nobody")));  // the program was asked first
    // A variable that cannot be evaluated is its expression's text; one that names itself
    // makes the expression naming it fail, so that memo prints as written.
    EXPECT_EQ(Text(scope, "Broken"), "1 +");
    EXPECT_EQ(Text(scope, "Loop"), "Loop + 1");
    // Ping needs Pong, and Pong needs Ping, which is still being worked out. Pong therefore fails
    // and becomes its own text, "Ping + 1", and Ping takes that as its value.
    EXPECT_EQ(Text(scope, "Ping"), "Ping + 1");
}

TEST(ReportScope, CompiledPartsPastTheReportsLimitAreRefused) {
    const ReportTemplate t;
    ReportData data;
    ReportScope scope(t, data);
    // Reaching the limit exactly is allowed. The count adds up over calls on one scope, so a
    // single part more is refused.
    scope.countExpressionParts(limits::kReportExpressionParts);
    EXPECT_THROW(scope.countExpressionParts(1), LimitExceeded);
}

}  // namespace
