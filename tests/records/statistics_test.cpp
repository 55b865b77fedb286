// The adjustment rule and the statistics of a set of tests: counts checked against rows whose
// class is known, and against the demo tester's records counted by plain queries.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "device/record.h"
#include "device/simulated_tester.h"
#include "jetsql/connection.h"
#include "records/adjustment.h"
#include "records/statistics.h"
#include "records_fixture.h"

using namespace records;
using records_test::Days;
using records_test::MakeTest;

// Checks the verdict on a tester's adjustment as a plain calculation, and the grouped counts
// through a scratch database that is filled, counted and compared. The adjustment tests pass the
// result of CheckAdjustment on to AdjustmentReasonText, so the wording follows from the state and
// expiry day already worked out. The statistics tests share a fixture: tests go in through store,
// and compute then reads them back over the same connection. Expected counts come from rows
// written by hand, or from SQL queries over the same generated rows. One computed result also
// feeds the plain text table and the sheet that is written as CSV.
TEST(Adjustment, StatesByTheTestsOwnDate) {
    // The state depends on the day of the test and not on today's date, so these expectations hold
    // whenever the suite runs.
    struct Case {
        const char* what;
        double adjusted, tested;
        AdjustmentRule rule;
        AdjustmentState state;
        // Zero stands for no expiry day. The Unknown rows expect it, even the one where both dates
        // are present but the test comes before its adjustment.
        double expires;
    };
    // Twelve months of validity and a lead of 30 days: adjusted on 28.12.2022, it runs out on
    // 28.12.2023 and is due soon from 28.11.2023.
    const AdjustmentRule year{12, 30};
    // Whole days are compared: an adjustment at 9:00 and a test at 8:00 of the same day are still
    // in order. The expiry day itself is no longer covered, so 00:01 on 28.12.2023 is Overdue. Six
    // months after 31.08.2023 there is no 31.02, so the expiry falls back to 29.02.2024, and a
    // test on that day is already late. With a lead of 0 the last day before expiry stays Valid.
    const Case cases[] = {
        {"valid", Days(2022, 12, 28), Days(2023, 6, 1, 10, 30), year, AdjustmentState::Valid, Days(2023, 12, 28)},
        {"same day as the adjustment", Days(2022, 12, 28, 9), Days(2022, 12, 28, 8), year, AdjustmentState::Valid,
         Days(2023, 12, 28)},
        {"lead begins", Days(2022, 12, 28), Days(2023, 11, 28, 23, 59), year, AdjustmentState::DueSoon,
         Days(2023, 12, 28)},
        {"day before the lead", Days(2022, 12, 28), Days(2023, 11, 27, 23, 59), year, AdjustmentState::Valid,
         Days(2023, 12, 28)},
        {"last valid day", Days(2022, 12, 28), Days(2023, 12, 27, 23, 59), year, AdjustmentState::DueSoon,
         Days(2023, 12, 28)},
        {"runs out that day", Days(2022, 12, 28), Days(2023, 12, 28, 0, 1), year, AdjustmentState::Overdue,
         Days(2023, 12, 28)},
        {"years later", Days(2020, 1, 15), Days(2024, 3, 1), year, AdjustmentState::Overdue, Days(2021, 1, 15)},
        {"month end clamps", Days(2023, 8, 31), Days(2024, 2, 29), AdjustmentRule{6, 0}, AdjustmentState::Overdue,
         Days(2024, 2, 29)},
        {"interval changed", Days(2022, 12, 28), Days(2023, 10, 1), AdjustmentRule{6, 30}, AdjustmentState::Overdue,
         Days(2023, 6, 28)},
        {"no lead", Days(2022, 12, 28), Days(2023, 12, 27), AdjustmentRule{12, 0}, AdjustmentState::Valid,
         Days(2023, 12, 28)},
        {"no adjustment date", 0, Days(2023, 1, 1), year, AdjustmentState::Unknown, 0},
        {"no test date", Days(2022, 12, 28), 0, year, AdjustmentState::Unknown, 0},
        {"test before its adjustment", Days(2022, 12, 28), Days(2022, 12, 27), year, AdjustmentState::Unknown, 0},
    };
    for (const Case& c : cases) {
        const AdjustmentCheck check = CheckAdjustment(c.adjusted, c.tested, c.rule);
        EXPECT_EQ(check.state, c.state) << c.what;
        // Exact equality works because the expiry is a whole day; the 9:00 of the second row's
        // adjustment must not carry over into it.
        EXPECT_EQ(check.expiresDays, c.expires) << c.what;
    }
}

TEST(Adjustment, ReasonTexts) {
    const double adjusted = Days(2022, 12, 28);
    // The empty braces stand for the default rule, which has to come out as twelve months for this
    // text to match.
    EXPECT_EQ(AdjustmentReasonText(adjusted, CheckAdjustment(adjusted, Days(2024, 1, 5), {})),
              "Регулировка 28.12.2022, срок истёк 28.12.2023");
    // 20.12.2023 is eight days before the expiry and inside the default lead, so the wording
    // changes from "has run out" to "runs out".
    EXPECT_EQ(AdjustmentReasonText(adjusted, CheckAdjustment(adjusted, Days(2023, 12, 20), {})),
              "Регулировка 28.12.2022, срок истекает 28.12.2023");
    // Valid and Unknown both give an empty text, so an empty result alone does not tell that the
    // adjustment is in order.
    EXPECT_EQ(AdjustmentReasonText(adjusted, CheckAdjustment(adjusted, Days(2023, 2, 1), {})), "");
    EXPECT_EQ(AdjustmentReasonText(0, CheckAdjustment(0, Days(2023, 2, 1), {})), "");
}

TEST(Statistics, ClassesOfResultsAndModes) {
    struct Case {
        const char* stored;
        ResultClass expected;
    };
    // Stored results are texts with either decimal separator. 14 and 13.0 are codes and not
    // measured values: 14 counts as nothing found, like a zero, and 13.0 as detected without a
    // measured amount. Text that is no number counts as no result.
    const Case results[] = {{"", ResultClass::NoResult},      {"abc", ResultClass::NoResult},
                            {"0.000", ResultClass::NotFound}, {"0,000", ResultClass::NotFound},
                            {"14", ResultClass::NotFound},    {"13.0", ResultClass::Detected},
                            {"0.250", ResultClass::Measured}, {"2,750", ResultClass::Measured}};
    for (const Case& c : results) EXPECT_EQ(ClassifyResult(c.stored), c.expected) << c.stored;
    EXPECT_EQ(ClassifyTestMode("Автоматический"), TestModeClass::Automatic);
    EXPECT_EQ(ClassifyTestMode("Ручной забор"), TestModeClass::Manual);
    EXPECT_EQ(ClassifyTestMode("Отказ"), TestModeClass::Refusal);
    EXPECT_EQ(ClassifyTestMode("Выдох прерван"), TestModeClass::Interrupted);
    // A mode text that matches none of the known ones, the empty one included, lands in Other.
    EXPECT_EQ(ClassifyTestMode(""), TestModeClass::Other);
}

class StatisticsOfRows : public ::testing::Test {
protected:
    // The order of these members matters: the path needs the directory and the connection needs
    // the path. Destruction runs backwards, so the connection goes before the directory does.
    records_test::ScratchDir dir;
    std::string path = records_test::NewStatDatabase(dir);
    Connection connection{path};

    // Taken by value so that a braced list can be passed and a caller's own vector stays as it
    // was.
    void store(std::vector<DownloadedTest> tests) { records_test::Store(connection, tests); }
    // An empty condition counts all rows of the table.
    Statistics compute(const StatisticsOptions& options, const std::string& condition = "") {
        return ComputeStatistics(connection, condition, options);
    }
};

TEST_F(StatisticsOfRows, CountsPerMonthWeekDeviceAndFreeField) {
    auto test = [](const char* device, int serial, double when, const char* result, const char* mode,
                   double calibr, const char* place) {
        DownloadedTest t = MakeTest(device, serial, when, result);
        t.testMode = mode;
        t.calibr = calibr;
        // Index 2 is the free field that the options below call number 3, since they count from
        // one.
        t.fields[2] = place;
        return t;
    };
    const double adjusted = Days(2023, 2, 10);  // runs out on 10.02.2024
    // The rows sit on edges: the first is a minute before February, the second falls on the day
    // its adjustment runs out, the third is a day later, and the sixth has no date.
    store({
        test("A1", 1, Days(2024, 1, 31, 23, 59), "0.000", "Автоматический", adjusted, "Москва"),
        test("A1", 2, Days(2024, 2, 10, 8), "0.300", "Ручной забор", adjusted, "москва"),
        test("A1", 3, Days(2024, 2, 11), "", "Отказ", adjusted, "Тверь"),
        test("b2", 4, Days(2024, 2, 12), "13.0", "Автоматический", 0, ""),
        test("b2", 5, Days(2024, 2, 12), "", "Выдох прерван", Days(2024, 1, 1), "Тверь"),
        test("b2", 6, 0, "0,000", "Автоматический", Days(2024, 1, 1), "Тверь"),
    });

    StatisticsOptions options;
    const Statistics byMonth = compute(options);
    ASSERT_EQ(byMonth.groups.size(), 3u);
    EXPECT_EQ(byMonth.groups[0].label, "январь 2024");
    EXPECT_EQ(byMonth.groups[0].counts.total, 1u);
    EXPECT_EQ(byMonth.groups[1].label, "февраль 2024");
    // February holds tests 2 to 5: tests 3 and 5 have no result, test 2 is measured and test 4 is
    // detected.
    const StatisticsCounts& feb = byMonth.groups[1].counts;
    EXPECT_EQ(feb.total, 4u);
    EXPECT_EQ(feb.of(ResultClass::NoResult), 2u);
    EXPECT_EQ(feb.of(ResultClass::Measured), 1u);
    EXPECT_EQ(feb.of(ResultClass::Detected), 1u);
    EXPECT_EQ(feb.of(TestModeClass::Automatic), 1u);
    EXPECT_EQ(feb.of(TestModeClass::Manual), 1u);
    EXPECT_EQ(feb.of(TestModeClass::Refusal), 1u);
    EXPECT_EQ(feb.of(TestModeClass::Interrupted), 1u);
    EXPECT_EQ(feb.overdue, 2u);  // on 10.02 and 11.02; test 4 has no adjustment date
    // The undated test gets a group of its own behind the dated ones, although its date of 0 is
    // the smallest value.
    EXPECT_EQ(byMonth.groups[2].label, "Без даты");
    EXPECT_EQ(byMonth.total.total, 6u);
    EXPECT_EQ(byMonth.total.of(ResultClass::NotFound), 2u);
    EXPECT_EQ(byMonth.total.alcoholFound(), 2u);
    // The share is taken of the tests that have a result: 2 found out of 6 - 2 = 4 gives 0.5.
    // Dividing by all six would give a third.
    EXPECT_DOUBLE_EQ(byMonth.total.alcoholShare(), 0.5);

    options.by = StatisticsGrouping::Week;
    const Statistics byWeek = compute(options);
    // Weeks run from Monday to Sunday. 10.02 and 11.02.2024 are a Saturday and a Sunday and share
    // a week, while 12.02, a Monday, opens the next one.
    ASSERT_EQ(byWeek.groups.size(), 4u);
    EXPECT_EQ(byWeek.groups[0].label, "29.01.2024 – 04.02.2024");
    EXPECT_EQ(byWeek.groups[1].label, "05.02.2024 – 11.02.2024");
    EXPECT_EQ(byWeek.groups[1].counts.total, 2u);
    EXPECT_EQ(byWeek.groups[2].label, "12.02.2024 – 18.02.2024");
    EXPECT_EQ(byWeek.groups[3].label, "Без даты");

    options.by = StatisticsGrouping::Device;
    const Statistics byDevice = compute(options);
    ASSERT_EQ(byDevice.groups.size(), 2u);
    EXPECT_EQ(byDevice.groups[0].label, "A1");
    EXPECT_EQ(byDevice.groups[1].counts.total, 3u);

    options.by = StatisticsGrouping::FreeField;
    options.freeField = 3;
    const Statistics byPlace = compute(options);
    ASSERT_EQ(byPlace.groups.size(), 3u);  // "Москва" and "москва" are one place
    // Test 4 has an empty place and still forms a group, so the groups add up to the total.
    EXPECT_EQ(byPlace.groups[0].label, "(не указано)");
    EXPECT_EQ(byPlace.groups[1].label, "Москва");
    EXPECT_EQ(byPlace.groups[1].counts.total, 2u);
    EXPECT_EQ(byPlace.groups[2].counts.total, 3u);

    // Only the rows of the grid's filter count.
    const Statistics oneDevice = compute({}, FilterCondition({true, {2024, 2, 1}, {2024, 12, 31}, 1, "b2", ""}));
    // Tests 4 and 5 remain. Test 6 is from the same device but has no date, so the date range
    // leaves it out.
    EXPECT_EQ(oneDevice.total.total, 2u);
    ASSERT_EQ(oneDevice.groups.size(), 1u);
    EXPECT_EQ(oneDevice.groups[0].label, "февраль 2024");
}

TEST_F(StatisticsOfRows, TextAndCsvTables) {
    DownloadedTest t = MakeTest("A1", 1, Days(2024, 3, 5), "0.300");
    store({t, MakeTest("A1", 2, Days(2024, 3, 6), "0.000")});
    StatisticsOptions options;
    options.by = StatisticsGrouping::Year;
    const Statistics s = compute(options);
    common::FormatSettings fmt;
    fmt.decimalSeparator = ',';
    // The text shows the share with one decimal and the separator of fmt, hence 50,0 below; the
    // sheet keeps the bare number 50.
    const std::string text = StatisticsText(options, s, fmt);
    // Titles, one year, the total; numbers aligned right under their titles.
    EXPECT_EQ(text.substr(0, text.find('\n')).rfind("Год    Всего  Нет результата", 0), 0u) << text;
    EXPECT_NE(text.find("\n2024       2"), std::string::npos) << text;
    EXPECT_NE(text.find("50,0"), std::string::npos) << text;
    EXPECT_NE(text.find("\nИтого      2"), std::string::npos) << text;

    // For a spreadsheet: counts and the share as numbers, CSV in the form of the decimal comma.
    const SheetTable sheet = StatisticsSheet(options, s);
    ASSERT_EQ(sheet.rows, 2u);
    EXPECT_EQ(sheet.titles.front(), "Год");
    EXPECT_EQ(sheet.cell(0, 0), (SheetCell{SheetCell::Kind::Text, "2024", 0}));
    // Row 1 is the total row, which follows the single year.
    EXPECT_EQ(sheet.cell(1, 1), (SheetCell{SheetCell::Kind::Number, {}, 2}));
    EXPECT_EQ(sheet.cell(1, 6), (SheetCell{SheetCell::Kind::Number, {}, 50}));
    const std::string path = dir.file("статистика.csv");
    WriteCsvTable(sheet, path, fmt);
    const std::vector<char> bytes = records_test::ReadBytes(path);
    const std::string csv(bytes.begin(), bytes.end());
    // The file opens with the UTF-8 byte order mark. Fields are split by semicolons, because the
    // comma is the decimal separator here.
    EXPECT_EQ(csv.rfind("\xEF\xBB\xBFГод;Всего;", 0), 0u);
    EXPECT_NE(csv.find("\r\n2024;2;0;1;1;0;50;2;0;0;0;0;0\r\n"), std::string::npos) << csv;
}

// The demo tester's records, counted once by the statistics and once by plain queries.
TEST_F(StatisticsOfRows, DemoTesterAgreesWithQueries) {
    std::vector<DownloadedTest> tests;
    common::FormatSettings fmt;
    for (const auto& raw : device::GenerateDeviceRecords(500, 7)) {
        device::_STTblLog log;
        // A record that does not decode ends the test at once; skipping it would shrink both
        // counts alike and hide the failure.
        ASSERT_TRUE(device::DecodeDeviceRecord(raw, log, fmt));
        tests.push_back(MakeDownloadedTest(log, "00127", fmt));
    }
    store(tests);
    const Statistics s = compute({});

    // Uses the database object that is already open, since the file is held exclusively and cannot
    // be opened a second time.
    jetsql::Connection sql(connection.database());
    auto count = [&](const std::string& where) {
        return sql.query("SELECT Counter FROM Tests WHERE " + where).rowCount();
    };
    EXPECT_EQ(s.total.total, count("True"));
    EXPECT_EQ(s.total.of(TestModeClass::Automatic), count("TestMode = 'Автоматический'"));
    EXPECT_EQ(s.total.of(TestModeClass::Manual), count("TestMode = 'Ручной забор'"));
    EXPECT_EQ(s.total.of(TestModeClass::Refusal), count("TestMode = 'Отказ'"));
    EXPECT_EQ(s.total.of(TestModeClass::Interrupted), count("TestMode = 'Выдох прерван'"));
    // This equality also needs every stored text to be a number: "abc" would count as NoResult
    // without being Null.
    EXPECT_EQ(s.total.of(ResultClass::NoResult), count("AlcoholContent Is Null"));
    // Nothing found: a stored 0 or the code 14, read here with the C library's own parser.
    std::size_t notFound = 0;
    const jetsql::ResultSet results = sql.query("SELECT AlcoholContent FROM Tests WHERE AlcoholContent Is Not Null");
    for (std::size_t row = 0; row < results.rowCount(); ++row) {
        std::string text = std::get<std::string>(results.at(row, 0));
        for (char& ch : text)
            if (ch == ',') ch = '.';
        char* end = nullptr;
        const double v = std::strtod(text.c_str(), &end);
        // The whole text must have been read as a number, so a value with trailing characters is
        // not counted.
        if (*end == '\0' && (v == 0 || v == 14)) ++notFound;
    }
    EXPECT_EQ(s.total.of(ResultClass::NotFound), notFound);
    // Without these lower bounds the comparisons could pass as 0 == 0 and prove nothing.
    EXPECT_GT(notFound, 0u);
    EXPECT_GT(s.total.of(ResultClass::Measured), 0u);
    EXPECT_GT(s.total.of(ResultClass::Detected), 0u);
    std::size_t months = 0;
    for (const StatisticsGroup& g : s.groups) months += g.counts.total;
    // Each test must fall into exactly one month group, the undated group included; a lost or
    // doubled row breaks the sum.
    EXPECT_EQ(months, s.total.total);
}
