// The record query: the rows the filter selects (range ends to the second), the cursor's
// fields, re-ordering by a column, deleting rows.

#include <gtest/gtest.h>

#include <algorithm>

#include "jet/database.h"
#include "records/connection.h"
#include "records/record_query.h"
#include "records/tests_table.h"
#include "records_fixture.h"

using namespace records;
using namespace records_test;

namespace {

// Runs record queries against a fresh database made for each test. A test stores records through a
// download, builds a command from a filter, opens the query and reads the rows back, mostly as the
// list of serial numbers in the query's order. Reordering and deleting are checked both by the
// rows left in the result and by what the query reports about itself. The connection has to exist
// before a query is built on it, so SetUp makes the file first and then the connection.
class RecordQueryTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = NewStatDatabase(dir_);
        connection_ = std::make_unique<Connection>(path_);
    }

    // SerialNo of every row, in the query's order.
    static std::vector<std::int64_t> Serials(const RecordQuery& q) {
        std::vector<std::int64_t> out;
        // Looked up in lower case, which works because column names are matched without regard to
        // case.
        const int c = q.columnIndex("serialno");
        for (std::size_t r = 0; r < q.recordCount(); ++r) out.push_back(static_cast<std::int64_t>(q.number(r, c)));
        return out;
    }

    // Declared first and so destroyed last: the connection is gone before the folder with its file
    // is removed.
    ScratchDir dir_;
    std::string path_;
    std::unique_ptr<Connection> connection_;
};

TEST_F(RecordQueryTest, DateRangeEndsToTheSecond) {
    Store(*connection_, {
                            MakeTest("A", 1, Days(2023, 4, 2, 23, 59, 59)),  // before the range
                            MakeTest("A", 2, Days(2023, 4, 3, 0, 0, 0)),     // first instant
                            MakeTest("A", 3, Days(2023, 4, 9, 12, 0, 0)),
                            MakeTest("A", 4, Days(2023, 4, 10, 0, 0, 0)),    // midnight after `to`
                            MakeTest("A", 5, Days(2023, 4, 10, 0, 0, 1)),    // one second later
                            MakeTest("B", 6, Days(2023, 4, 5)),
                            MakeTest("A", 7, 0),                             // no date
                        });
    struct Case {
        const char* what;
        FilterInput in;
        std::vector<std::int64_t> serials;
    };
    // The lists are in the query's default order, by instrument and then by serial number, so 6 of
    // instrument B comes after 7 of A. A range that ends on 9 April still takes midnight of the
    // 10th (row 4) but not one second later (row 5). Row 7 has no date and appears only when no
    // range is set.
    const Case cases[] = {
        {"range", {true, {2023, 4, 3}, {2023, 4, 9}, 0, "", ""}, {2, 3, 4, 6}},
        {"range and instrument", {true, {2023, 4, 3}, {2023, 4, 9}, 1, "A", ""}, {2, 3, 4}},
        {"instrument, any case", {false, {}, {}, 1, "b", ""}, {6}},
        {"no filter", {false, {}, {}, 0, "", ""}, {1, 2, 3, 4, 5, 7, 6}},
        {"one day", {true, {2023, 4, 10}, {2023, 4, 10}, 0, "", ""}, {4, 5}},
        {"from after to", {true, {2023, 4, 9}, {2023, 4, 3}, 0, "", ""}, {}},
    };
    RecordQuery q(*connection_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same query object is reopened for each case, so rows left from the previous case
        // would show up in the lists.
        q.open(RecordQueryCommand(FilterCondition(c.in)));
        ASSERT_TRUE(q.isOpen());
        EXPECT_EQ(q.recordCount(), c.serials.size());
        EXPECT_EQ(Serials(q), c.serials);
    }
}

TEST_F(RecordQueryTest, FieldsAsTextNumberAndDate) {
    DownloadedTest t = MakeTest("123456", 42, Days(2023, 4, 14, 10, 58, 53), "0,250", "мг/л");
    t.calibr = Days(2022, 12, 1);
    t.gpsLod = "37°37.1234'E";
    // The array counts from 0 and the columns from 1: fields[9] is read back below as Field10.
    t.fields[9] = "Иванов И.И.";
    DownloadedTest noDate = MakeTest("123456", 43, 0, "", "");
    Store(*connection_, {t, noDate});

    RecordQuery q(*connection_);
    q.open(RecordQueryCommand(""));
    ASSERT_EQ(q.recordCount(), 2u);
    EXPECT_EQ(q.columnNames().size(), TestsColumns().size());
    EXPECT_EQ(q.columnIndex("GPSLOD"), q.columnIndex("gpslod"));
    EXPECT_EQ(q.columnIndex("Nope"), -1);

    // In the date pattern "/" stands for the date separator: "dd/mm/yyyy" with "." gives
    // 14.04.2023. The second set also changes the time separator, giving 10.58.53.
    common::FormatSettings ru;
    ru.decimalSeparator = ',';
    ru.shortDateFormat = "dd/mm/yyyy";
    ru.dateSeparator = '.';
    common::FormatSettings iso;
    iso.shortDateFormat = "yyyy/mm/dd";
    iso.dateSeparator = '-';
    iso.timeSeparator = '.';

    auto col = [&](const char* name) { return q.columnIndex(name); };
    EXPECT_EQ(q.text(0, col("DeviceID"), ru), "123456");
    EXPECT_EQ(q.text(0, col("SerialNo"), ru), "42");
    EXPECT_EQ(q.text(0, col("AlcoholContent"), ru), "0,250");
    EXPECT_EQ(q.text(0, col("Units"), ru), "мг/л");
    EXPECT_EQ(q.text(0, col("GPSLOD"), ru), "37°37.1234'E");
    EXPECT_EQ(q.text(0, col("Field10"), ru), "Иванов И.И.");
    EXPECT_EQ(q.text(0, col("DateTime"), ru), "14.04.2023 10:58:53");
    EXPECT_EQ(q.text(0, col("DateTime"), iso), "2023-04-14 10.58.53");
    EXPECT_EQ(q.text(0, col("Calibr"), ru), "01.12.2022");  // no time of day
    EXPECT_DOUBLE_EQ(q.dateDays(0, col("DateTime")), Days(2023, 4, 14, 10, 58, 53));
    EXPECT_DOUBLE_EQ(q.number(0, col("SerialNo")), 42);
    EXPECT_GT(q.number(0, col("Counter")), 0);

    // The empty texts of the second row were stored as null.
    EXPECT_TRUE(jet::isNull(q.value(1, col("AlcoholContent"))));
    EXPECT_EQ(q.text(1, col("AlcoholContent"), ru), "");
    // A stored date of 0 is day zero of the Jet calendar, and like other dates without a time of
    // day it is shown without one.
    EXPECT_EQ(q.text(1, col("DateTime"), ru), "30.12.1899");
    EXPECT_DOUBLE_EQ(q.dateDays(1, col("DateTime")), 0);
    EXPECT_DOUBLE_EQ(q.number(1, col("Field1")), 0);
    // Out of range reads as null rather than past the end.
    EXPECT_TRUE(jet::isNull(q.value(2, 0)));
    EXPECT_TRUE(jet::isNull(q.value(0, 99)));
}

TEST_F(RecordQueryTest, ReorderRewritesOrderByAndRereads) {
    Store(*connection_, {MakeTest("B", 1, Days(2023, 1, 3), "0.300"), MakeTest("A", 2, Days(2023, 1, 1), "0.100"),
                         MakeTest("A", 1, Days(2023, 1, 2), "0.200")});
    RecordQuery q(*connection_);
    const std::string command = RecordQueryCommand(FilterCondition({false, {}, {}, 1, "A", ""}));
    q.open(command);
    EXPECT_EQ(Serials(q), (std::vector<std::int64_t>{1, 2}));

    // The descending order equals the opening one, serials 1 and 2, so only the ascending call
    // further down shows by its rows that they were read again.
    q.reorder("datetime", false);
    // The name was passed as "datetime" but is written in the column's own spelling. The filter is
    // kept, and the break before ORDER BY is "\n\r", in that order.
    EXPECT_EQ(q.command(), "Select * FROM Tests where ( (DeviceID='A') )\n\rORDER BY DateTime DESC");
    EXPECT_EQ(Serials(q), (std::vector<std::int64_t>{1, 2}));
    q.reorder("DateTime", true);
    EXPECT_EQ(q.command(), "Select * FROM Tests where ( (DeviceID='A') )\n\rORDER BY DateTime");
    EXPECT_EQ(Serials(q), (std::vector<std::int64_t>{2, 1}));

    // Only a Tests column goes into the statement.
    EXPECT_THROW(q.reorder("DateTime; DROP TABLE Tests", true), Error);
    // The name is refused before anything changes, so the command and the open result stay as they
    // were.
    EXPECT_EQ(q.command(), "Select * FROM Tests where ( (DeviceID='A') )\n\rORDER BY DateTime");
    EXPECT_TRUE(q.isOpen());
}

TEST_F(RecordQueryTest, FailedOpenKeepsTheCommandAndStaysClosed) {
    RecordQuery q(*connection_);
    q.open(RecordQueryCommand(""));
    ASSERT_TRUE(q.isOpen());
    // Both columns exist in Tests; the query refuses the result because the table's other columns
    // are absent from it.
    const std::string missingColumn = "SELECT Counter, DeviceID FROM Tests";
    EXPECT_THROW(q.open(missingColumn), Error);
    // The rows of the earlier successful open must not linger: the query is closed and empty, yet
    // reports the command that failed.
    EXPECT_FALSE(q.isOpen());
    EXPECT_EQ(q.command(), missingColumn);
    EXPECT_EQ(q.recordCount(), 0u);
    const std::string broken = "Select * FROM Tests where ( (";
    EXPECT_THROW(q.open(broken), Error);
    EXPECT_EQ(q.command(), broken);

    // Without the file at all the error names it, and no file appears.
    Connection absent(dir_.file("none.mdb"));
    RecordQuery r(absent);
    EXPECT_THROW(r.open(RecordQueryCommand("")), Error);
    EXPECT_FALSE(std::filesystem::exists(dir_.file("none.mdb")));
}

TEST_F(RecordQueryTest, DeleteRowsFromTestsAndFromTheResult) {
    std::vector<DownloadedTest> tests;
    for (int i = 1; i <= 6; ++i) tests.push_back(MakeTest("A", i, Days(2023, 1, i)));
    // Shares its serial number and date with the first record of A, so a delete that matched on
    // those alone would take it too.
    tests.push_back(MakeTest("B", 1, Days(2023, 1, 1)));
    Store(*connection_, tests);

    RecordQuery q(*connection_);
    q.open(RecordQueryCommand(FilterCondition({false, {}, {}, 1, "A", ""})));
    ASSERT_EQ(q.recordCount(), 6u);
    // Positions as the grid hands them: unsorted, repeated, one past the end.
    EXPECT_EQ(q.deleteRows({4, 1, 4, 99}), 2u);
    // Positions count from 0: 4 is serial 5 and 1 is serial 2. The repeated 4 is counted once and
    // 99 is ignored, hence 2 rows deleted.
    EXPECT_EQ(Serials(q), (std::vector<std::int64_t>{1, 3, 4, 6}));
    // Positions now count in the shortened result.
    EXPECT_EQ(q.deleteRows({0}), 1u);
    EXPECT_EQ(Serials(q), (std::vector<std::int64_t>{3, 4, 6}));

    // A second query reads the table itself, proving that the rows left Tests and not just the
    // first result. Serial 1 at the end is the record of B, which survived.
    RecordQuery all(*connection_);
    all.open(RecordQueryCommand(""));
    EXPECT_EQ(Serials(all), (std::vector<std::int64_t>{3, 4, 6, 1}));
}

}  // namespace
