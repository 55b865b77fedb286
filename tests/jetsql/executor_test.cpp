// Statements run on real files written and read by our engine: the record query and its
// filter, the device list, export and import through IN 'file', schema changes, null rules,
// all-or-nothing statements and the errors that name what is wrong.

#include <gtest/gtest.h>

#include "shared_samples.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "jet/database.h"
#include "jet/write_support.h"
#include "jetsql/connection.h"
#include "jetsql/error.h"
#include "jetsql/values.h"

using namespace jetsql;
using jet::Value;
namespace fs = std::filesystem;

namespace {

// Runs SQL text against database files created in a temporary folder and checks the rows, the
// counts, the error texts and in places the bytes of the file. The fixture gives each test an
// empty database and one connection over it; tests build their tables with SQL or load them in
// bulk through the database object, then query them back. Cells are mostly compared as text, with
// nulls spelled "<null>". Tests that need a second file or an Access sample open their own
// database beside the fixture's. This statement is the 21-column table that several of the tests
// share.
const char* kCreateTests =
    "CREATE TABLE Tests (Counter COUNTER CONSTRAINT PrimaryKey PRIMARY KEY, DeviceID TEXT(50), "
    "SerialNo LONG, [DateTime] DATETIME, AlcoholContent TEXT(255), Units TEXT(50), Temp TEXT(255), "
    "TestMode TEXT(50), Calibr DATETIME, GPSLOD TEXT(255), GPSLAD TEXT(255), Field1 TEXT(50), "
    "Field2 TEXT(50), Field3 TEXT(50), Field4 TEXT(50), Field5 TEXT(50), Field6 TEXT(255), "
    "Field7 TEXT(255), Field8 TEXT(255), Field9 TEXT(255), Field10 TEXT(255))";

// Owns the folder, the database and the connection of one test. The connection is built over the
// database object, so whenever a test replaces the database it has to drop the connection first
// and make a new one afterwards.
class Executor : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's name and the process id go into the folder's name, so tests running at the
        // same time in several processes do not share files.
        dir_ = fs::temp_directory_path() /
               ("jetsql_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                "_" + std::to_string(::getpid()));
        // A run that was cut short may have left a folder of the same name, and its old stat.mdb
        // must not be there when the new one is created.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        db_ = jet::Database::create((dir_ / "stat.mdb").string());
        sql_ = std::make_unique<Connection>(*db_);
    }
    void TearDown() override {
        // The order matters: the connection refers to the database, and the database must have let
        // go of its file before the folder is deleted.
        sql_.reset();
        db_.reset();
        fs::remove_all(dir_);
    }

    // One Tests row; -1 / empty give null.
    void addTest(const std::string& device, int serial, const Value& when, const std::string& result,
                 const std::string& units = "mg/l") {
        // Empty text becomes the bare word Null, anything else a quoted literal with its
        // apostrophes doubled. An empty string therefore cannot be stored through this helper.
        auto text = [](const std::string& s) { return s.empty() ? std::string("Null") : "'" + quote(s) + "'"; };
        const std::string whenText =
            jet::isNull(when) ? "Null" : "#" + usDate(std::get<jet::DateTime>(when)) + "#";
        // Only five columns are named: Counter is left for the engine to number, and the remaining
        // columns stay null.
        sql_->execute("INSERT INTO Tests (DeviceID, SerialNo, [DateTime], AlcoholContent, Units) VALUES (" +
                      text(device) + ", " + (serial < 0 ? std::string("Null") : std::to_string(serial)) +
                      ", " + whenText + ", " + text(result) + ", " + text(units) + ")");
    }

    // Doubles each apostrophe so that the text can stand inside a SQL literal: 12'34 becomes
    // 12''34.
    static std::string quote(const std::string& s) {
        std::string out;
        for (char c : s) {
            out += c;
            if (c == '\'') out += '\'';
        }
        return out;
    }

    // mm/dd/yyyy hh:nn:ss from our own text form yyyy-mm-dd hh:nn:ss.
    static std::string usDate(jet::DateTime d) {
        // The pieces are cut by position: "2023-04-03 08:00:00" gives "04", "03", "2023" and, from
        // position 11, "08:00:00", joined as "04/03/2023 08:00:00". This relies on the text form
        // carrying a time even at midnight.
        const std::string t = valueToText(d);
        return t.substr(5, 2) + "/" + t.substr(8, 2) + "/" + t.substr(0, 4) + " " + t.substr(11);
    }

    // Collects one column in row order as texts, so that values of different types can be compared
    // with plain string lists. A null shows as "<null>" and stays distinct from an empty text.
    std::vector<std::string> column(const ResultSet& rs, const std::string& name) {
        const int c = rs.columnIndex(name);
        EXPECT_GE(c, 0) << name;
        std::vector<std::string> out;
        for (std::size_t r = 0; r < rs.rowCount(); ++r)
            out.push_back(jet::isNull(rs.at(r, c)) ? "<null>" : valueToText(rs.at(r, c)));
        return out;
    }

    // Returns the message of a refused statement, or an empty string if it went through. Callers
    // search the result for a phrase, so a statement that wrongly succeeds fails the search as
    // well. Exceptions of other types are not caught here and end the test.
    std::string errorOf(const std::string& statement) {
        try {
            sql_->execute(statement);
        } catch (const Error& e) {
            return e.what();
        }
        return {};
    }

    // Members are destroyed in reverse order, so even without TearDown the connection would go
    // before the database it refers to.
    fs::path dir_;
    std::unique_ptr<jet::Database> db_;
    std::unique_ptr<Connection> sql_;
};

// The filter runs from midnight of April 3 to midnight of April 10, both included. Rows 1 and 4
// lie one second outside either end, rows 2 and 3 exactly on the ends, and row 6 has no date, so
// its comparison is unknown and it drops out.
TEST_F(Executor, RecordQueryFilterIncludesBothMidnightsAndNothingAfter) {
    sql_->execute(kCreateTests);
    addTest("123456", 1, makeDateTime(2023, 4, 2, 23, 59, 59), "0.1");
    addTest("123456", 2, makeDateTime(2023, 4, 3), "0.2");
    addTest("123456", 3, makeDateTime(2023, 4, 10), "0.3");
    addTest("123456", 4, makeDateTime(2023, 4, 10, 0, 0, 1), "0.4");
    addTest("12'34", 5, makeDateTime(2023, 4, 5, 12), "0.5");
    addTest("123456", 6, Value{}, "0.6");

    // The line break is written as "\n\r", the reverse of the usual pair, and must still count as
    // white space. DateTime is also the name of a type, yet it is accepted without brackets after
    // the table's name.
    const auto rs = sql_->query(
        "Select * FROM Tests where ( (Tests.DateTime>=#04/03/2023#) AND "
        "(Tests.DateTime<=#04/10/2023#) )\n\rORDER BY DeviceID,SerialNo");
    // "12'34" sorts before "123456": the quote comes before the digits.
    EXPECT_EQ(column(rs, "SerialNo"), (std::vector<std::string>{"5", "2", "3"}));
    // Asserted rather than expected, because the checks below index into the columns.
    ASSERT_EQ(rs.columnCount(), 21u);
    EXPECT_EQ(rs.columns()[0].name, "Counter");
    EXPECT_TRUE(rs.columns()[0].autoNumber);
    EXPECT_EQ(rs.columns()[3].type, jet::ColumnType::DateTime);
    EXPECT_EQ(rs.columns()[1].length, 50);

    const auto quoted = sql_->query(
        "Select * FROM Tests where ( (Tests.DateTime>=#04/03/2023#) AND "
        "(Tests.DateTime<=#04/10/2023#) AND (DeviceID='12''34') )\n\rORDER BY DeviceID,SerialNo");
    EXPECT_EQ(column(quoted, "SerialNo"), (std::vector<std::string>{"5"}));

    // Without a filter the row with the null date is back, and the closing semicolon is accepted.
    const auto all = sql_->query("Select * FROM Tests\n\rORDER BY DeviceID,SerialNo;");
    EXPECT_EQ(all.rowCount(), 6u);
    // A plain select from one table keeps the ids of the stored rows; the DISTINCT query in a
    // later test does not.
    ASSERT_TRUE(all.hasRowIds());
}

TEST_F(Executor, OrderByFollowsJetNullsTextCaseAndNumbers) {
    sql_->execute("CREATE TABLE t (name TEXT(20), n LONG, x DOUBLE, d DATETIME)");
    // The two times on 12/29/1899 lie before Jet's day zero, 12/30/1899, where the fraction of the
    // stored number still counts forward: 06:00 is -1.25 and 18:00 is -1.75. Sorting the raw
    // numbers would put 18:00 first; the case "d, name" expects 06:00 first.
    sql_->execute(
        "INSERT INTO t VALUES ('beta', 2, 1.5, #01/01/2020#), ('Alpha', 10, -3, Null), "
        "(Null, 1, Null, #12/29/1899 06:00#), ('alpha', 3, 2, #12/29/1899 18:00#), "
        "('Яблоко', 5, 0, #01/01/1900#), ('банан', 4, 7, #06/01/2020#)");
    struct Case {
        const char* order;
        std::vector<std::string> names;
    };
    // Nulls come first ascending and last descending. DESC turns round the keys but not the ties,
    // so Alpha stays ahead of alpha in both directions. Cyrillic names follow the Latin ones.
    const Case cases[] = {
        // Equal texts keep the order in which they were stored.
        {"name", {"<null>", "Alpha", "alpha", "beta", "банан", "Яблоко"}},
        {"name DESC", {"Яблоко", "банан", "beta", "Alpha", "alpha", "<null>"}},
        {"n", {"<null>", "beta", "alpha", "банан", "Яблоко", "Alpha"}},
        {"[x] DESC, n", {"банан", "alpha", "beta", "Яблоко", "Alpha", "<null>"}},
        {"d, name", {"Alpha", "<null>", "alpha", "Яблоко", "beta", "банан"}},
        {"t.n DESC", {"Alpha", "Яблоко", "банан", "alpha", "beta", "<null>"}},
    };
    for (const auto& c : cases) {
        // In most of the cases the sort key is not in the select list, so sorting has to work from
        // the source row and not from the output columns.
        const auto rs = sql_->query(std::string("SELECT name FROM t ORDER BY ") + c.order);
        EXPECT_EQ(column(rs, "name"), c.names) << c.order;
    }
}

// Whole numbers of 32 bits sort by four-byte keys: negatives, ties and nulls in both directions;
// the lowest Long, a number beyond 32 bits or a fraction after whole values send the column to
// the sort by doubles, which must give the same order.
TEST_F(Executor, OrderByWholeNumbersAndTheColumnsThatAreNot) {
    // Column m holds ordinary values with a tie of -1 in rows 4 and 6, n adds the lowest Long, and
    // x mixes fractions with 4294967296, which is 2 to the power 32 and would be 0 if cut to 32
    // bits.
    sql_->execute("CREATE TABLE w (id LONG, m LONG, n LONG, x DOUBLE)");
    sql_->execute(
        "INSERT INTO w VALUES (1, 5, 2147483647, 3), (2, -5, -2147483648, 2), (3, Null, Null, 2.5), "
        "(4, -1, -1, Null), (5, 0, 0, -7), (6, -1, -1, 4294967296), (7, 2147483647, 2147483646, -0.5)");
    // Rows 4 and 6 tie on m, so "m DESC" keeps them as stored, 4 before 6; adding "id DESC" as a
    // second key gives 6 before 4. Row 3 is null in m and n and therefore leads ascending and ends
    // descending.
    const std::pair<const char*, std::vector<std::int64_t>> cases[] = {
        {"m", {3, 2, 4, 6, 5, 1, 7}},  {"m DESC", {7, 1, 5, 4, 6, 2, 3}},
        {"n", {3, 2, 4, 6, 5, 7, 1}},  {"n DESC", {1, 7, 5, 4, 6, 2, 3}},
        {"x", {4, 5, 7, 2, 3, 1, 6}},  {"x DESC", {6, 1, 3, 2, 7, 5, 4}},
        {"m DESC, id DESC", {7, 1, 5, 6, 4, 2, 3}},
    };
    for (const auto& [order, ids] : cases) {
        const auto rs = sql_->query(std::string("SELECT id FROM w ORDER BY ") + order);
        std::vector<std::int64_t> got;
        // A LONG cell is held as a 64-bit integer; std::get throws if the cell is null or of
        // another type, so id is never null in this table.
        for (std::size_t r = 0; r < rs.rowCount(); ++r) got.push_back(std::get<std::int64_t>(rs.at(r, 0)));
        EXPECT_EQ(got, ids) << order;
    }
}

TEST_F(Executor, DeviceListIsDistinctWithoutRegardToCase) {
    sql_->execute(kCreateTests);
    // The two empty names are stored as nulls, so the input has three kinds of duplicates: nulls,
    // equal texts and texts that differ only in case.
    for (const char* d : {"222222", "111111", "", "222222", "abc", "ABC", ""})
        addTest(d, 1, makeDateTime(2023, 1, 1), "0");
    const auto rs = sql_->query("SELECT DISTINCT Tests.DeviceID FROM Tests");
    ASSERT_EQ(rs.columnCount(), 1u);
    EXPECT_EQ(rs.columns()[0].name, "DeviceID");
    // The statement has no ORDER BY, yet the values are expected sorted with the null first. Of
    // abc and ABC the one stored first stands for both.
    EXPECT_EQ(column(rs, "DeviceID"), (std::vector<std::string>{"<null>", "111111", "222222", "abc"}));
    // A distinct row may stand for several stored rows, so there is no single row id to give.
    EXPECT_FALSE(rs.hasRowIds());
}

// Comparisons with a null are unknown, NOT leaves unknown as it is, and WHERE keeps only rows that
// come out true. Row 2 has no text and row 3 no key, so each case shows which of the two falls
// out.
TEST_F(Executor, NullNeverMatchesAndIsNullDoes) {
    sql_->execute("CREATE TABLE t (k LONG, s TEXT(10))");
    sql_->execute("INSERT INTO t (k, s) VALUES (1, 'a'), (2, Null), (Null, 'c')");
    struct Case {
        const char* where;
        std::vector<std::string> keys;
    };
    // For s <> 'a' row 2 is unknown and only row 3 passes, whose key is itself null. In (k < 2) =
    // (s = 'a') row 1 compares true with true; rows 2 and 3 each have an unknown side, so they
    // drop out. The bound 1.5 must not be rounded before it is compared with a whole number.
    const Case cases[] = {
        {"s = Null", {}},
        {"s <> 'a'", {"<null>"}},
        {"NOT (s = 'a')", {"<null>"}},
        {"s Is Null", {"2"}},
        {"s Is Not Null AND k Is Not Null", {"1"}},
        {"k = 2 OR s = 'A'", {"1", "2"}},
        {"NOT (k = 1 OR s = 'c')", {}},  // row 2: NOT (False OR Unknown) is Unknown
        {"NOT (k = 1 OR k Is Null)", {"2"}},
        {"k >= 1.5", {"2"}},
        {"(k < 2) = (s = 'a')", {"1"}},
    };
    for (const auto& c : cases) {
        const auto rs = sql_->query(std::string("SELECT k FROM t WHERE ") + c.where);
        EXPECT_EQ(column(rs, "k"), c.keys) << c.where;
    }
}

TEST_F(Executor, ExportIntoAFileWithAQuoteAndImportTwice) {
    sql_->execute(kCreateTests);
    addTest("111111", 1, makeDateTime(2023, 4, 3, 8), "0.10");
    addTest("111111", 2, makeDateTime(2023, 4, 4, 9), "Обнаружен");
    addTest("222222", 1, makeDateTime(2023, 4, 5, 10), "0.30");
    addTest("222222", 2, makeDateTime(2023, 5, 1, 10), "0.40");     // outside the filter
    addTest("111111", -1, makeDateTime(2023, 4, 6, 11), "0.50");    // null key column
    addTest("", 3, makeDateTime(2023, 4, 7, 12), "0.60");           // null key column

    // The apostrophe in the folder's name has to survive the IN '...' clause, which is why the
    // path goes through quote() wherever it is put into a statement.
    const fs::path folder = dir_ / "O'Neil";
    fs::create_directories(folder);
    const std::string file = (folder / "2023-04-10.mdb").string();
    jet::Database::create(file);  // the program creates the empty file first
    const std::string filter = "(Tests.DateTime>=#04/03/2023#) AND (Tests.DateTime<=#04/10/2023#)";
    // Of the six rows only the one of May 1 is outside the range. The rows with a null device or
    // serial number are exported like the others, which leaves five.
    const auto exported = sql_->execute("Select Tests.* INTO TestsExport IN '" + quote(file) +
                                        "' From Tests where ( " + filter + " )");
    EXPECT_FALSE(exported.hasRows);
    EXPECT_EQ(exported.rowsAffected, 5u);
    {
        // The inner block closes this second handle on the exported file before the imports below
        // read it.
        auto target = jet::Database::open(file, jet::OpenMode::ReadOnly);
        EXPECT_EQ(target->tableNames(), std::vector<std::string>{"TestsExport"});
        const auto& def = target->table("TestsExport");
        ASSERT_EQ(def.columns.size(), 21u);
        EXPECT_EQ(def.columns[1].name, "DeviceID");
        EXPECT_EQ(def.columns[1].type, jet::ColumnType::Text);
        EXPECT_EQ(def.columns[1].length, 50);
        Connection other(*target);
        EXPECT_EQ(other.query("SELECT * FROM TestsExport").rowCount(), 5u);
    }

    // A second installation that already holds one of the rows, with another unit.
    sql_.reset();
    // The first database is closed here; from now on the exported file is the only link between
    // the two installations.
    db_.reset();
    db_ = jet::Database::create((dir_ / "second.mdb").string());
    sql_ = std::make_unique<Connection>(*db_);
    sql_->execute(kCreateTests);
    // Device, serial number and time equal those of an exported row, and the result differs only
    // in the case of its first letter. The unit is different but is not part of the join, so it
    // serves to show later which of the two rows survived.
    addTest("111111", 2, makeDateTime(2023, 4, 4, 9), "обнаружен", "%");
    addTest("999999", 7, makeDateTime(2023, 1, 1), "0.70");

    // Appends only the rows not yet present. The LEFT JOIN gives an unmatched import row nulls for
    // the columns of Tests, and since Counter is a primary key, a null there can only mean that no
    // partner was found. A null in any of the four compared columns never equals anything, so such
    // a row always counts as new.
    const std::string append =
        "INSERT INTO Tests\n\tSELECT ExportTable.*\n\tFROM ExportTable LEFT JOIN Tests ON\n"
        "\t(ExportTable.SerialNo = Tests.SerialNo) AND\n\t(ExportTable.DeviceID = Tests.DeviceID) AND\n"
        "\t(ExportTable.DateTime = Tests.DateTime) AND\n"
        "\t(ExportTable.AlcoholContent = Tests.AlcoholContent)\n\tWHERE (Tests.Counter Is Null);";
    // Each import starts and ends without ExportTable: the first DROP must fail, SELECT INTO needs
    // the name to be free, and the last DROP clears it for the next call. Returns the rows copied
    // in and the rows appended.
    auto importFile = [&]() {
        EXPECT_THROW(sql_->execute("DROP TABLE ExportTable"), Error);
        const auto n = sql_->executeNonQuery("SELECT * INTO ExportTable FROM TestsExport IN '" + quote(file) + "'");
        const auto m = sql_->executeNonQuery(append);
        sql_->execute("DROP TABLE ExportTable");
        return std::make_pair(n, m);
    };
    // The row of the same test, result differing only in case, counts as present.
    EXPECT_EQ(importFile(), std::make_pair(std::size_t{5}, std::size_t{4}));
    // Again: only the rows with a null key column come in once more.
    EXPECT_EQ(importFile(), std::make_pair(std::size_t{5}, std::size_t{2}));
    EXPECT_FALSE(db_->hasTable("ExportTable"));

    const auto rs = sql_->query("SELECT Counter, DeviceID, SerialNo, Units FROM Tests ORDER BY Counter");
    // Two rows were there before, the first import added four and the second two.
    EXPECT_EQ(rs.rowCount(), 8u);
    // The star in the append also brings the Counter values of the export, which can clash with
    // numbers in use here. A set as large as the row count shows that each row ended up with its
    // own.
    std::set<std::string> counters;
    for (const auto& c : column(rs, "Counter")) counters.insert(c);
    EXPECT_EQ(counters.size(), 8u) << "imported rows must get numbers unique in Tests";
    EXPECT_EQ(counters.count("<null>"), 0u);
    // The row that was present keeps its unit.
    const auto kept = sql_->query("SELECT Units FROM Tests WHERE DeviceID = '111111' AND SerialNo = 2");
    // The unit "%" was given only to the row that existed before the import, so finding it alone
    // shows that the row was neither replaced nor doubled.
    EXPECT_EQ(column(kept, "Units"), std::vector<std::string>{"%"});
}

TEST_F(Executor, SchemaStatementsAndRowsAffected) {
    sql_->execute("CREATE TABLE [Old Tests] (Counter COUNTER, DeviceID TEXT(50))");
    // Table names are matched without regard to case, and the count covers all the tuples of one
    // VALUES list.
    EXPECT_EQ(sql_->executeNonQuery("INSERT INTO [old tests] (DeviceID) VALUES ('a'), ('b'), ('c')"), 3u);
    EXPECT_EQ(sql_->execute("ALTER TABLE [Old Tests] ADD COLUMN [TestMode] TEXT(50);").rowsAffected, 0u);
    // Taken after the ALTER, so the definition already has the third column.
    const auto& def = db_->table("Old Tests");
    ASSERT_EQ(def.columns.size(), 3u);
    EXPECT_EQ(def.columns[2].name, "TestMode");
    EXPECT_EQ(def.columns[2].type, jet::ColumnType::Text);
    EXPECT_EQ(def.columns[2].length, 50);
    // Rows stored before the column existed read as null in it.
    EXPECT_EQ(column(sql_->query("SELECT TestMode FROM [Old Tests] WHERE TestMode Is Null"), "TestMode").size(), 3u);

    // 'B' equals the stored 'b', so the rows a and c are deleted and b stays.
    EXPECT_EQ(sql_->executeNonQuery("DELETE FROM [Old Tests] WHERE DeviceID <> 'B'"), 2u);
    EXPECT_EQ(column(sql_->query("SELECT * FROM [Old Tests]"), "DeviceID"), std::vector<std::string>{"b"});
    EXPECT_EQ(sql_->executeNonQuery("DELETE * FROM [Old Tests]"), 1u);
    // Each entry point refuses the other kind of statement before running it.
    EXPECT_THROW(sql_->query("DELETE FROM [Old Tests]"), Error);
    EXPECT_THROW(sql_->query("SELECT * INTO Copy FROM [Old Tests]"), Error);
    // The refused SELECT INTO must not have created its target before it threw.
    EXPECT_FALSE(db_->hasTable("Copy"));
    EXPECT_THROW(sql_->executeNonQuery("SELECT * FROM [Old Tests]"), Error);
    // An empty source still creates the table; the count is of rows, hence 0.
    EXPECT_EQ(sql_->executeNonQuery("SELECT * INTO Copy FROM [Old Tests]"), 0u);
    EXPECT_TRUE(db_->hasTable("Copy"));
    sql_->execute("DROP TABLE [OLD TESTS]");
    EXPECT_FALSE(db_->hasTable("Old Tests"));
}

// Each failing statement must leave the one row 'one' as the only content, which also means every
// case starts from the same state.
TEST_F(Executor, FailedStatementsLeaveTheFileAsItWas) {
    sql_->execute("CREATE TABLE t (id COUNTER PRIMARY KEY, small SHORT, s TEXT(5))");
    sql_->execute("INSERT INTO t (small, s) VALUES (1, 'one')");
    struct Case {
        const char* statement;
        const char* message;
    };
    // In the first two cases the first tuple is valid and only the second fails: 40000 exceeds the
    // 32767 of a SHORT, and 'toolong' has 7 characters for a TEXT(5). The valid tuple must not
    // stay behind. The third puts text into a number column, and the last targets a table that
    // exists.
    const Case cases[] = {
        {"INSERT INTO t (small, s) VALUES (2, 'two'), (40000, 'big')", "Overflow"},
        {"INSERT INTO t (small, s) VALUES (3, 'three'), (4, 'toolong')", "longer"},
        {"INSERT INTO t (small) SELECT s FROM t", "mismatch"},
        {"SELECT * INTO t FROM t", "already exists"},
    };
    for (const auto& c : cases) {
        const std::string msg = errorOf(c.statement);
        EXPECT_NE(msg.find(c.message), std::string::npos) << c.statement << "\n  got: " << msg;
        const auto rs = sql_->query("SELECT small, s FROM t");
        EXPECT_EQ(column(rs, "s"), std::vector<std::string>{"one"}) << c.statement;
    }
}

// Both tables are empty here, so the errors have to come from checking names and types and not
// from working through rows.
TEST_F(Executor, ErrorsNameTheUnknownTableOrColumn) {
    sql_->execute(kCreateTests);
    sql_->execute("CREATE TABLE Other (DeviceID TEXT(50), Extra LONG)");
    struct Case {
        const char* statement;
        const char* message;
    };
    // An unknown column is reported as it was written, with its table if one was given. DeviceID
    // is ambiguous in the join because both tables have it. INSERT with SELECT * matches columns
    // by name, so Extra finds no place in Tests. Comparing a text column with 5 is refused even
    // with no row to compare.
    const Case cases[] = {
        {"SELECT * FROM Tsets", "Unknown table 'Tsets'"},
        {"SELECT DevicID FROM Tests", "Unknown column 'DevicID'"},
        {"SELECT * FROM Tests WHERE Tests.Mode = 1", "Unknown column 'Tests.Mode'"},
        {"SELECT * FROM Tests ORDER BY Nothing", "Unknown column 'Nothing'"},
        {"SELECT * FROM Tests WHERE Other.Extra = 1", "Unknown table 'Other'"},
        {"SELECT DeviceID FROM Tests LEFT JOIN Other ON Tests.DeviceID = Other.DeviceID", "ambiguous"},
        {"DELETE FROM Nowhere", "Unknown table 'Nowhere'"},
        {"DROP TABLE Nowhere", "Unknown table 'Nowhere'"},
        {"ALTER TABLE Tests ADD COLUMN DeviceID TEXT(5)", "already exists"},
        {"INSERT INTO Tests (Nope) VALUES (1)", "Unknown column 'Nope'"},
        {"INSERT INTO Tests SELECT * FROM Other", "Unknown column 'Extra'"},
        {"SELECT * FROM TestsExport IN 'no-such-file.mdb'", "no-such-file.mdb"},
        {"SELECT * FROM Tests WHERE DeviceID = 5", "mismatch"},
    };
    for (const auto& c : cases) {
        // The whole message is printed on failure, because only a part of it is compared.
        const std::string msg = errorOf(c.statement);
        EXPECT_NE(msg.find(c.message), std::string::npos) << c.statement << "\n  got: " << msg;
    }
}

TEST_F(Executor, AppendedAutonumbersStayUnique) {
    sql_->execute("CREATE TABLE t (id COUNTER PRIMARY KEY, s TEXT(5))");
    sql_->execute("INSERT INTO t (s) VALUES ('x'), ('y')");
    // A missing number before an explicit free one, taken numbers, a number twice.
    EXPECT_EQ(sql_->executeNonQuery("INSERT INTO t (id, s) VALUES (Null, 'a'), (3, 'b'), (1, 'c'), (3, 'd')"), 4u);
    // The source is the target itself: the six rows present at the start are copied once each, and
    // without an id they are simply numbered.
    EXPECT_EQ(sql_->executeNonQuery("INSERT INTO t (s) SELECT s FROM t"), 6u);
    // Both rows with 'b' bring an id that is taken, since it is their own, so the copies must get
    // new ones.
    EXPECT_EQ(sql_->executeNonQuery("INSERT INTO t SELECT * FROM t WHERE s = 'b'"), 2u);
    const auto rs = sql_->query("SELECT id, s FROM t ORDER BY id");
    // Two, four, six and two rows make 14, and the set below must hold as many different ids.
    ASSERT_EQ(rs.rowCount(), 14u);
    std::set<std::string> ids;
    for (const auto& id : column(rs, "id")) ids.insert(id);
    EXPECT_EQ(ids.size(), 14u);
    EXPECT_EQ(ids.count("<null>"), 0u);
    // A free explicit number is kept.
    EXPECT_EQ(column(sql_->query("SELECT s FROM t WHERE id = 3"), "s"), std::vector<std::string>{"b"});
}

TEST_F(Executor, InnerAndLeftJoinWithQualifiedNames) {
    sql_->execute("CREATE TABLE a (id LONG, name TEXT(10))");
    sql_->execute("CREATE TABLE b (id LONG, label TEXT(10))");
    sql_->execute("INSERT INTO a VALUES (1, 'one'), (2, 'two'), (Null, 'none')");
    sql_->execute("INSERT INTO b VALUES (1, 'x'), (1, 'y'), (3, 'z'), (Null, 'n')");
    // The row 'none' has a null id and so has label 'n', but null does not equal null, so they are
    // not joined. The row 'one' has two partners and appears twice; 'two' has none and appears
    // once with a null label. The bare name label is allowed because only b has such a column.
    const auto left = sql_->query("SELECT a.name, [b].[label] FROM a LEFT JOIN b ON a.id = b.id ORDER BY a.name, label");
    EXPECT_EQ(column(left, "name"), (std::vector<std::string>{"none", "one", "one", "two"}));
    EXPECT_EQ(column(left, "label"), (std::vector<std::string>{"<null>", "x", "y", "<null>"}));
    // The second condition compares a column with a constant inside ON: of the partners x and y of
    // id 1, only y is left.
    const auto inner = sql_->query("SELECT * FROM a INNER JOIN b ON (a.id = b.id) AND (b.label <> 'x')");
    ASSERT_EQ(inner.rowCount(), 1u);
    // Both tables have an id, so the star names those two columns with their table; label occurs
    // once and keeps its plain name.
    EXPECT_GE(inner.columnIndex("a.id"), 0);
    EXPECT_GE(inner.columnIndex("b.id"), 0);
    EXPECT_EQ(column(inner, "label"), std::vector<std::string>{"y"});
}

TEST_F(Executor, InsertSelectOfAHundredThousandRows) {
    // The append writes in batches of 2,048 rows; each write re-reads the catalog.
    constexpr std::int64_t kRows = 100000;
    sql_->execute("CREATE TABLE Source (N LONG, T TEXT(20))");
    sql_->execute("CREATE TABLE Copy (Id COUNTER PRIMARY KEY, N LONG, T TEXT(20))");
    std::vector<std::vector<Value>> rows;
    for (std::int64_t i = 0; i < kRows; ++i) rows.push_back({Value(i), Value("row " + std::to_string(i))});
    // The source is filled through the database object, so the statement under test is the first
    // to move this many rows through SQL.
    db_->insertRows("Source", rows);

    EXPECT_EQ(sql_->executeNonQuery("INSERT INTO Copy (N, T) SELECT N, T FROM Source"), std::size_t(kRows));
    // N counts from 0 without gaps, so after the sort the row at position r must hold N = r, and a
    // lost or doubled row would shift the ones after it.
    const ResultSet rs = sql_->query("SELECT Id, N, T FROM Copy ORDER BY N");
    ASSERT_EQ(rs.rowCount(), std::size_t(kRows));
    // Looks at the first row, the first rows of the second and the fourth batch (2048 and 3 *
    // 2048) and the last row, the places where an error at a batch boundary would show.
    for (std::size_t r : {std::size_t(0), std::size_t(2048), std::size_t(6144), std::size_t(kRows - 1)}) {
        EXPECT_EQ(rs.at(r, 1), Value(std::int64_t(r)));
        EXPECT_EQ(rs.at(r, 2), Value("row " + std::to_string(r)));
    }
    // And the same through a make-table.
    EXPECT_EQ(sql_->executeNonQuery("SELECT N, T INTO Made FROM Source"), std::size_t(kRows));
    EXPECT_EQ(sql_->query("SELECT N FROM Made WHERE N >= 99999").rowCount(), 1u);
    // Rows go in converted as they come: a value that does not fit, met after many batches were
    // written, still takes the whole statement back.
    sql_->execute("CREATE TABLE Narrow (N SHORT, T TEXT(20))");
    // The filter passes 40000 rows, and the first that does not fit a SHORT is 32768, which is 16
    // * 2048: sixteen full batches come before the failure.
    EXPECT_NE(errorOf("INSERT INTO Narrow (N, T) SELECT N, T FROM Source WHERE N < 40000").find("Overflow"),
              std::string::npos);
    EXPECT_EQ(sql_->query("SELECT N FROM Narrow").rowCount(), 0u);
    // The table must be usable after the rollback, and the largest value here, 29999, fits.
    EXPECT_EQ(sql_->executeNonQuery("INSERT INTO Narrow (N, T) SELECT N, T FROM Source WHERE N < 30000"), 30000u);
}

// An append from the table itself reads the rows the table held before the statement, also
// when the rows go in a part at a time while the table is read: rows appended to its last page
// and new pages are never read again. Rows enough for several parts, read by a scan of the
// pages and by the primary key.
TEST_F(Executor, InsertSelectFromItselfReadsTheTableAsItWas) {
    // More than four batches of 2048 rows, so the statement is still reading the table after its
    // first copies have been written.
    constexpr std::int64_t kRows = 10000;
    struct Case {
        const char* statement;
        std::int64_t firstN;  // the rows copied are those with n from here on
        std::int64_t lastN;
    };
    // Ids are given in the order of insertion from 1, so id is n + 1 and id <= 7000 covers n from
    // 0 to 6999. The last case swaps the columns in both lists and copies n from 2500 on, which is
    // 7500 rows.
    const Case cases[] = {
        {"INSERT INTO t (n, s) SELECT n, s FROM t", 0, kRows - 1},
        {"INSERT INTO t SELECT * FROM t", 0, kRows - 1},                       // numbers taken: new ones
        {"INSERT INTO t SELECT * FROM t WHERE id <= 7000", 0, 6999},           // through the index
        {"INSERT INTO t (s, n) SELECT s, n FROM t WHERE n >= 2500", 2500, kRows - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statement);
        // A fresh table for each case starts the numbering at 1 again, which the expected ids
        // below depend on.
        if (db_->hasTable("t")) sql_->execute("DROP TABLE t");
        sql_->execute("CREATE TABLE t (id COUNTER PRIMARY KEY, n LONG, s TEXT(40))");
        std::vector<std::vector<Value>> rows;
        // The null in the first place asks the engine for the number.
        for (std::int64_t i = 0; i < kRows; ++i)
            rows.push_back({Value(), Value(i), Value("строка номер " + std::to_string(i))});
        db_->insertRows("t", rows);

        const std::size_t copied = static_cast<std::size_t>(c.lastN - c.firstN + 1);
        EXPECT_EQ(sql_->executeNonQuery(c.statement), copied);
        // The originals hold the ids up to 10000, so a larger id marks a copy.
        const ResultSet rs = sql_->query("SELECT id, n, s FROM t WHERE id > " + std::to_string(kRows) + " ORDER BY id");
        ASSERT_EQ(rs.rowCount(), copied);
        // Taken without a filter, so it would also reveal copies of copies, or lost originals.
        EXPECT_EQ(sql_->query("SELECT id FROM t").rowCount(), std::size_t(kRows) + copied);
        // The copies come in storage order, each once, with new numbers after the table's.
        for (std::size_t r = 0; r < copied; ++r) {
            const std::int64_t n = c.firstN + static_cast<std::int64_t>(r);
            // For r = 0 the id is 10001, and it grows by one per row: the new numbers have no gaps
            // and follow the reading order, even where the statement brought ids of its own.
            ASSERT_EQ(rs.at(r, 0), Value(kRows + 1 + static_cast<std::int64_t>(r))) << r;
            ASSERT_EQ(rs.at(r, 1), Value(n)) << r;
            ASSERT_EQ(rs.at(r, 2), Value("строка номер " + std::to_string(n))) << r;
        }
        writetest::expectSound(*db_);
    }
}

// Statements that would change the engine's own tables, or name a table or column as Access
// never would, are refused before anything is written; reading the system tables stays allowed.
TEST_F(Executor, SystemTablesAndBadNamesAreRefusedAndTheFileStaysAsItWas) {
    sql_->execute(kCreateTests);
    addTest("111111", 1, makeDateTime(2023, 1, 1), "0.1");
    const std::string path = (dir_ / "stat.mdb").string();
    // Reads the whole file from disk while the database is open. Comparing the text before and
    // after a statement catches any change, including ones no query would show.
    auto bytes = [&] {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    struct Case {
        std::string statement;
        const char* message;
    };
    // The refusal depends on the target: system tables may be named as a source. It comes even if
    // no row would be appended, and names match in any case. INTO an existing system table is
    // answered as an existing table, INTO a new name with the prefix by the prefix. The name of 65
    // letters is one over the limit.
    const std::vector<Case> cases = {
        {"DELETE FROM MSysObjects", "system table"},
        {"DELETE * FROM msysobjects WHERE Type = 1", "system table"},
        {"DELETE FROM MSysACEs", "system table"},
        {"DROP TABLE MSysObjects", "system table"},
        {"DROP TABLE [MSysRelationships]", "system table"},
        {"INSERT INTO MSysObjects (Id, Name) VALUES (5, 'x')", "system table"},
        {"INSERT INTO MSysACEs SELECT * FROM MSysACEs", "system table"},
        // No row to append changes nothing about the refusal.
        {"INSERT INTO MSysQueries SELECT * FROM MSysQueries WHERE 1 = 0", "system table"},
        {"INSERT INTO MSysObjects (Id) SELECT SerialNo FROM Tests WHERE SerialNo < 0", "system table"},
        {"ALTER TABLE MSysQueries ADD COLUMN X LONG", "system table"},
        {"SELECT * INTO MSysCopy FROM Tests", "MSys"},
        {"SELECT * INTO MSysObjects FROM Tests", "already exists"},
        {"CREATE TABLE MSysMine (X LONG)", "MSys"},
        {"CREATE TABLE [a.b] (X LONG)", "character ."},
        {"CREATE TABLE T ([x!y] LONG)", "character !"},
        {"CREATE TABLE [ Leading] (X LONG)", "space"},
        {"CREATE TABLE [" + std::string(65, 'n') + "] (X LONG)", "64 characters"},
        {"ALTER TABLE Tests ADD COLUMN [a`b] LONG", "character `"},
        {"SELECT DeviceID AS [x.y] INTO Copy FROM Tests", "character ."},
    };
    for (const auto& c : cases) {
        // Taken anew for each statement, so that one which did change the file is reported once
        // and does not fail the cases after it.
        const std::string before = bytes();
        const std::string error = errorOf(c.statement);
        EXPECT_NE(error.find(c.message), std::string::npos) << c.statement << ": " << error;
        EXPECT_EQ(bytes(), before) << c.statement;
        // A journal left behind would mean that a write had been started and not finished.
        EXPECT_FALSE(fs::exists(path + "-journal")) << c.statement;
    }
    // Reading the catalog is still allowed.
    EXPECT_GE(sql_->query("SELECT Name FROM MSysObjects WHERE Type = 1").rowCount(), 5u);
    EXPECT_EQ(sql_->query("SELECT * FROM Tests").rowCount(), 1u);
}

// Decimal and Currency literals reach the file digit for digit; what does not fit is refused.
TEST_F(Executor, ExactDecimalAndCurrencyRoundTrips) {
    sql_->execute("CREATE TABLE Money (Id LONG, D DECIMAL(18,4), C CURRENCY, Big DECIMAL(28,0), Fine DECIMAL(28,10))");
    // 9007199254740993 is 2 to the power 53 plus 1, the first whole number a double cannot hold;
    // it would come back as ...992 if the literal passed through one.
    sql_->execute("INSERT INTO Money VALUES (1, 99999999999999.99, 922337203685.4775, 9007199254740993, 0.1)");
    // These fill their columns: 28 nines for DECIMAL(28,0), and 18 digits before the point and 10
    // after it for DECIMAL(28,10).
    sql_->execute("INSERT INTO Money VALUES (2, -99999999999999.9999, -922337203685.4775, "
                  "9999999999999999999999999999, -123456789012345678.0123456789)");
    // Numbers given as text are converted exactly too. 922337203685477.5807 is the largest
    // Currency, a 64-bit integer counting ten-thousandths, and -9223372036854775809 is one below
    // the lowest 64-bit integer, so a Decimal needs a wider form.
    sql_->execute("INSERT INTO Money VALUES (3, '12345678901234.5678', '922337203685477.5807', "
                  "-9223372036854775809, 1E-10)");
    // Extra digits are rounded to the scale of the column: 1.00006 to 1.0001, 2.6 to 3 and 2.6E-10
    // to 0.0000000003. The Currency value is the lowest there is.
    sql_->execute("INSERT INTO Money VALUES (4, 1.00006, -922337203685477.5808, 2.6, 2.6E-10)");
    // Between columns: Currency into Decimal and back, Decimal into other scales.
    sql_->execute("CREATE TABLE Source (Id LONG, D DECIMAL(18,4), C CURRENCY)");
    sql_->execute("INSERT INTO Source VALUES (5, 99999999999999.99, 922337203685.4775)");
    // The columns are crossed on purpose: C goes into D, and D goes into C, Big and Fine. At scale
    // 0 the value 99999999999999.99 rounds up to 100000000000000.
    sql_->execute("INSERT INTO Money (Id, D, C, Big, Fine) SELECT Id, C, D, D, D FROM Source");

    auto texts = [&](const std::string& column) {
        std::vector<std::string> out;
        const ResultSet rs = sql_->query("SELECT " + column + " FROM Money ORDER BY Id");
        for (std::size_t r = 0; r < rs.rowCount(); ++r) out.push_back(valueToText(rs.at(r, 0)));
        return out;
    };
    // A Decimal is shown with all the places of its scale, so .99 reads .9900, while the Currency
    // texts below drop the trailing zeros.
    EXPECT_EQ(texts("D"), (std::vector<std::string>{"99999999999999.9900", "-99999999999999.9999",
                                                    "12345678901234.5678", "1.0001", "922337203685.4775"}));
    EXPECT_EQ(texts("C"), (std::vector<std::string>{"922337203685.4775", "-922337203685.4775",
                                                    "922337203685477.5807", "-922337203685477.5808",
                                                    "99999999999999.99"}));
    EXPECT_EQ(texts("Big"), (std::vector<std::string>{"9007199254740993", "9999999999999999999999999999",
                                                      "-9223372036854775809", "3", "100000000000000"}));
    EXPECT_EQ(texts("Fine"), (std::vector<std::string>{"0.1000000000", "-123456789012345678.0123456789",
                                                       "0.0000000001", "0.0000000003", "99999999999999.9900000000"}));

    // The range is checked after rounding. DECIMAL(18,4) leaves 14 digits before the point, so
    // 100000000000000 is too long, and -99999999999999.99995 rounds to the same size. The Currency
    // values end one step above the highest and, once rounded to .5809, one step below the lowest.
    // The last case overflows between columns instead of from a literal.
    for (const char* tooBig : {"INSERT INTO Money (Id, D) VALUES (9, 100000000000000)",
                               "INSERT INTO Money (Id, D) VALUES (9, -99999999999999.99995)",
                               "INSERT INTO Money (Id, C) VALUES (9, 922337203685477.5808)",
                               "INSERT INTO Money (Id, C) VALUES (9, -922337203685477.58086)",
                               "INSERT INTO Money (Id, Big) VALUES (9, 99999999999999999999999999999)",
                               "INSERT INTO Money (Id, Fine) VALUES (9, 1E18)",
                               "INSERT INTO Money (Id, D) SELECT Id, Big FROM Money WHERE Id = 2"}) {
        const std::string error = errorOf(tooBig);
        EXPECT_NE(error.find("Overflow"), std::string::npos) << tooBig << ": " << error;
    }
    // Only the five rows entered above are there, so none of the refused inserts left a row with
    // Id 9.
    EXPECT_EQ(sql_->query("SELECT Id FROM Money").rowCount(), 5u);
    EXPECT_NE(errorOf("INSERT INTO Money (Id, D) VALUES (9, 'twelve')").find("mismatch"), std::string::npos);
}

// Decimal and Currency values that doubles cannot tell apart are still filtered, ordered and
// told apart by DISTINCT as the values they are.
TEST_F(Executor, DecimalAndCurrencyAreComparedExactly) {
    // As doubles, 9007199254740993 and ...992 are the same number, and near 922337203685477
    // doubles lie 0.125 apart, so the first three Currency values would be equal as well.
    sql_->execute("CREATE TABLE Money (Id LONG, Big DECIMAL(28,0), C CURRENCY)");
    sql_->execute("INSERT INTO Money VALUES (1, 9007199254740993, 922337203685477.5806)");
    sql_->execute("INSERT INTO Money VALUES (2, 9007199254740992, 922337203685477.5807)");
    sql_->execute("INSERT INTO Money VALUES (3, 9007199254740994, 922337203685477.5805)");
    sql_->execute("INSERT INTO Money VALUES (4, -1, -1)");
    auto ids = [&](const std::string& statement) {
        std::vector<std::int64_t> out;
        const ResultSet rs = sql_->query(statement);
        for (std::size_t r = 0; r < rs.rowCount(); ++r) out.push_back(std::get<std::int64_t>(rs.at(r, 0)));
        return out;
    };
    using Ids = std::vector<std::int64_t>;
    // Row 2 comes before row 1 although it was stored later. If the two were taken as equal, the
    // stable sort would leave 1 first.
    EXPECT_EQ(ids("SELECT Id FROM Money ORDER BY Big"), (Ids{4, 2, 1, 3}));
    EXPECT_EQ(ids("SELECT Id FROM Money ORDER BY Big DESC"), (Ids{3, 1, 2, 4}));
    EXPECT_EQ(ids("SELECT Id FROM Money ORDER BY C DESC"), (Ids{2, 1, 3, 4}));
    // The literal has to stay exact as well, or row 2 would match too.
    EXPECT_EQ(ids("SELECT Id FROM Money WHERE Big = 9007199254740993"), (Ids{1}));
    EXPECT_EQ(ids("SELECT Id FROM Money WHERE Big > 9007199254740992 ORDER BY Id"), (Ids{1, 3}));
    EXPECT_EQ(ids("SELECT Id FROM Money WHERE C > 922337203685477 ORDER BY C"), (Ids{3, 1, 2}));
    // None of the neighbouring values may be merged.
    EXPECT_EQ(sql_->query("SELECT DISTINCT Big FROM Money").rowCount(), 4u);
}

// A file Access made with relationships: the statements keep them as Access does.
TEST_F(Executor, RelationshipsOfAnAccessFileHold) {
    SKIP_WITHOUT_ACCESS_SAMPLES();
    const std::string path = (dir_ / "rel.mdb").string();
    // Works on a copy in the test's folder, since the statements below change the file.
    fs::copy_file(fs::path(BREATHLOG_SAMPLES_DIR) / "indexTestV2000.mdb", path);
    auto db = jet::Database::open(path);
    // Declared after the database and so destroyed before it; both are gone when TearDown deletes
    // the folder.
    Connection sql(*db);
    // Does what errorOf does, but on this connection; the fixture's one belongs to another file.
    auto error = [&](const std::string& statement) {
        try {
            sql.execute(statement);
        } catch (const Error& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    // Table2 has no row 7 for otherfk1 to refer to, and the error names the relationship that was
    // broken.
    EXPECT_NE(error("INSERT INTO Table1 (id, otherfk1, otherfk2) VALUES (30, 7, 10)").find("Table2Table1"), std::string::npos);
    // This relationship does not cascade: row 10 of Table3 is in use by Table1, so it cannot be
    // deleted.
    EXPECT_NE(error("DELETE FROM Table3 WHERE id = 10").find("Table1"), std::string::npos);
    EXPECT_NE(error("DROP TABLE Table3").find("relationship"), std::string::npos);
    // A null refers to nothing and is accepted, while 2 has to exist in Table2.
    EXPECT_EQ(sql.executeNonQuery("INSERT INTO Table1 (id, otherfk1, otherfk2) VALUES (30, 2, Null)"), 1u);
    // Table2Table1 cascades: the rows of Table1 that refer to id 2 go with it.
    EXPECT_EQ(sql.executeNonQuery("DELETE FROM Table2 WHERE id = 2"), 1u);
    const ResultSet rs = sql.query("SELECT id FROM Table1 ORDER BY id");
    std::vector<std::string> left;
    for (std::size_t r = 0; r < rs.rowCount(); ++r) left.push_back(valueToText(rs.at(r, 0)));
    EXPECT_EQ(left, (std::vector<std::string>{"0", "1", "2"}));
    // A left join that finds no partner would show a row of Table1 referring to nothing, so 0 rows
    // means no reference was left hanging.
    EXPECT_EQ(sql.query("SELECT * FROM Table1 LEFT JOIN Table2 ON Table1.otherfk1 = Table2.id WHERE Table2.id Is Null").rowCount(), 0u);
    // An update holds them too: a row may not come to refer to a missing row, and a key other
    // rows refer to may not change; a change that keeps them whole goes through.
    EXPECT_NE(error("UPDATE Table1 SET otherfk1 = 7 WHERE id = 0").find("Table2Table1"), std::string::npos);
    // Changing a key in use is refused and not passed on to the rows that refer to it.
    EXPECT_NE(error("UPDATE Table2 SET id = 5 WHERE id = 1").find("Table1"), std::string::npos);
    EXPECT_EQ(sql.executeNonQuery("UPDATE Table1 SET otherfk1 = 0, data = 'изменено' WHERE id = 2"), 1u);
    // Row 1 is referred to, but data is not part of the key, so the change goes through.
    EXPECT_EQ(sql.executeNonQuery("UPDATE Table2 SET data = 'y' WHERE id = 1"), 1u);
    const ResultSet changed = sql.query("SELECT otherfk1, data FROM Table1 WHERE id = 2");
    ASSERT_EQ(changed.rowCount(), 1u);
    EXPECT_EQ(valueToText(changed.at(0, 0)), "0");
    EXPECT_EQ(valueToText(changed.at(0, 1)), "изменено");
    writetest::expectSound(*db);
}

}  // namespace
