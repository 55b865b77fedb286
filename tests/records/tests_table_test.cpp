// The Tests table rules: declared columns, the start-up migration, the filter condition, the
// record query's command text, quoting, the connection's refusals.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "jet/database.h"
#include "jetsql/connection.h"
#include "../support/as_nobody.h"
#include "records/connection.h"
#include "records/error_texts.h"
#include "records/tests_table.h"
#include "records_fixture.h"

using namespace records;
using namespace records_test;

namespace {

// Pins down the Tests table from its columns to the commands that read it and the connection that
// holds its file. The filter tests first fix the exact text of a condition or command and then run
// such commands through the SQL layer on stored rows, so both the wording and the selection are
// covered. The migration tests build a table without TestMode, run SchemaCheck on it and read the
// file again. A Connection opens its file at first use and keeps others out while it lives, so
// tests that reopen or compare a migrated file close the Connection in an inner block first.
TEST(TestsColumns, DeclaredNamesTypesAndSizes) {
    struct Expected {
        const char* name;
        jet::ColumnType type;
        // Compared for Text columns only; the zeros in the other rows are never looked at.
        int length;
    };
    // The order counts as well, because declared and stored columns are compared with this list by
    // position.
    const Expected expected[] = {
        {"Counter", jet::ColumnType::Long, 0},       {"DeviceID", jet::ColumnType::Text, 50},
        {"SerialNo", jet::ColumnType::Long, 0},      {"DateTime", jet::ColumnType::DateTime, 0},
        {"AlcoholContent", jet::ColumnType::Text, 255}, {"Units", jet::ColumnType::Text, 50},
        {"Temp", jet::ColumnType::Text, 255},        {"TestMode", jet::ColumnType::Text, 50},
        {"Calibr", jet::ColumnType::DateTime, 0},    {"GPSLOD", jet::ColumnType::Text, 255},
        {"GPSLAD", jet::ColumnType::Text, 255},      {"Field1", jet::ColumnType::Text, 50},
        {"Field2", jet::ColumnType::Text, 50},       {"Field3", jet::ColumnType::Text, 50},
        {"Field4", jet::ColumnType::Text, 50},       {"Field5", jet::ColumnType::Text, 50},
        {"Field6", jet::ColumnType::Text, 255},      {"Field7", jet::ColumnType::Text, 255},
        {"Field8", jet::ColumnType::Text, 255},      {"Field9", jet::ColumnType::Text, 255},
        {"Field10", jet::ColumnType::Text, 255},
    };
    // As declared, and as a file made with them reads back.
    ScratchDir dir;
    const std::string path = NewStatDatabase(dir);
    auto db = jet::Database::open(path, jet::OpenMode::ReadOnly);
    const std::vector<jet::Column>& declared = TestsColumns();
    const std::vector<jet::Column>& stored = db->table("Tests").columns;
    // The sizes are asserted before the loop, which indexes all three lists with the same i.
    ASSERT_EQ(declared.size(), std::size(expected));
    ASSERT_EQ(stored.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        // The declared column and the one read back are held to the same expectation, so a change
        // lost on the way to the file shows up here.
        for (const jet::Column* c : {&declared[i], &stored[i]}) {
            SCOPED_TRACE(c->name);
            EXPECT_EQ(c->name, expected[i].name);
            EXPECT_EQ(c->type, expected[i].type);
            if (expected[i].type == jet::ColumnType::Text) {
                EXPECT_EQ(c->length, expected[i].length);
            }
            EXPECT_EQ(c->autoNumber, i == 0);
        }
    }
    // Counter is the primary key, as in the delivered file.
    const auto& indexes = db->table("Tests").indexes;
    const auto pk = std::find_if(indexes.begin(), indexes.end(), [](const jet::Index& ix) { return ix.primaryKey; });
    // Stops before pk is dereferenced when no index is marked as the primary key.
    ASSERT_NE(pk, indexes.end());
    ASSERT_EQ(pk->columns.size(), 1u);
    EXPECT_EQ(pk->columns[0].column, "Counter");
    EXPECT_TRUE(pk->unique);
}

TEST(TestsColumns, CreatingRefusesAnExistingFile) {
    ScratchDir dir;
    const std::string path = NewStatDatabase(dir);
    const auto before = ReadBytes(path);
    EXPECT_THROW(CreateStatDatabase(path), Error);
    // The refusal must come before anything is written: the existing file keeps every byte.
    EXPECT_EQ(ReadBytes(path), before);
}

TEST(RecordQueryCommand, TextsByteForByte) {
    struct Case {
        const char* what;
        // In order: whether the dates count, first day, last day, device index, device text,
        // searched text. With false in front the dates are ignored even when filled in, and index
        // 0 ignores the device text. Indexes 1, 2 and 3 all compare with the text itself, so the
        // position in the list does not reach the command.
        FilterInput input;
        const char* command;
    };
    // Dates are written month first. The upper bound is the day after the last one chosen, so that
    // tests at any hour of that day are found: a range up to 09.04.2023 ends at #04/10/2023#. The
    // step has to carry over months, years and leap days: 31.12.2023 gives 01/01/2024, 28.02.2024
    // gives 02/29, and 28.02.2100 gives 03/01. A reversed range is neither swapped nor refused. An
    // empty device text with a non-zero index is still a condition.
    const Case cases[] = {
        {"date range, all instruments",
         {true, {2023, 4, 3}, {2023, 4, 9}, 0, "", ""},
         "Select * FROM Tests where ( (Tests.DateTime>=#04/03/2023#) AND (Tests.DateTime<=#04/10/2023#) )"
         "\n\rORDER BY DeviceID,SerialNo"},
        {"no filter", {false, {2023, 4, 3}, {2023, 4, 9}, 0, "ignored", ""},
         "Select * FROM Tests\n\rORDER BY DeviceID,SerialNo"},
        {"instrument only", {false, {2023, 4, 3}, {2023, 4, 9}, 2, "123456", ""},
         "Select * FROM Tests where ( (DeviceID='123456') )\n\rORDER BY DeviceID,SerialNo"},
        {"date range and instrument", {true, {2023, 4, 3}, {2023, 4, 9}, 1, "123456", ""},
         "Select * FROM Tests where ( (Tests.DateTime>=#04/03/2023#) AND (Tests.DateTime<=#04/10/2023#)"
         " AND (DeviceID='123456') )\n\rORDER BY DeviceID,SerialNo"},
        {"quote in the instrument text", {false, {}, {}, 1, "O'Ne''il", ""},
         "Select * FROM Tests where ( (DeviceID='O''Ne''''il') )\n\rORDER BY DeviceID,SerialNo"},
        {"end of month", {true, {2023, 4, 1}, {2023, 4, 30}, 0, "", ""},
         "Select * FROM Tests where ( (Tests.DateTime>=#04/01/2023#) AND (Tests.DateTime<=#05/01/2023#) )"
         "\n\rORDER BY DeviceID,SerialNo"},
        {"end of year", {true, {2023, 12, 25}, {2023, 12, 31}, 0, "", ""},
         "Select * FROM Tests where ( (Tests.DateTime>=#12/25/2023#) AND (Tests.DateTime<=#01/01/2024#) )"
         "\n\rORDER BY DeviceID,SerialNo"},
        {"leap day", {true, {2024, 2, 28}, {2024, 2, 28}, 0, "", ""},
         "Select * FROM Tests where ( (Tests.DateTime>=#02/28/2024#) AND (Tests.DateTime<=#02/29/2024#) )"
         "\n\rORDER BY DeviceID,SerialNo"},
        {"no leap day", {true, {2023, 2, 28}, {2023, 2, 28}, 0, "", ""},
         "Select * FROM Tests where ( (Tests.DateTime>=#02/28/2023#) AND (Tests.DateTime<=#03/01/2023#) )"
         "\n\rORDER BY DeviceID,SerialNo"},
        {"century without leap day", {true, {2100, 2, 28}, {2100, 2, 28}, 0, "", ""},
         "Select * FROM Tests where ( (Tests.DateTime>=#02/28/2100#) AND (Tests.DateTime<=#03/01/2100#) )"
         "\n\rORDER BY DeviceID,SerialNo"},
        {"range from after to", {true, {2023, 4, 9}, {2023, 4, 3}, 0, "", ""},
         "Select * FROM Tests where ( (Tests.DateTime>=#04/09/2023#) AND (Tests.DateTime<=#04/04/2023#) )"
         "\n\rORDER BY DeviceID,SerialNo"},
        {"empty instrument text", {false, {}, {}, 3, "", ""},
         "Select * FROM Tests where ( (DeviceID='') )\n\rORDER BY DeviceID,SerialNo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The whole command is compared, including the line feed followed by a carriage return
        // before ORDER BY.
        EXPECT_EQ(RecordQueryCommand(FilterCondition(c.input)), c.command);
    }
}

TEST(QuoteSql, DoublesEveryQuote) {
    // A single quote becomes two inside the enclosing pair, so a lone quote gives four in a row.
    // Double quotes and Cyrillic letters pass through unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"", "''"},
        {"abc", "'abc'"},
        {"'", "''''"},
        {"/tmp/O'Neil/2025-12-15.mdb", "'/tmp/O''Neil/2025-12-15.mdb'"},
        {"Зав'№", "'Зав''№'"},
        {"a\"b", "'a\"b'"},
    };
    for (const auto& [text, quoted] : cases) EXPECT_EQ(QuoteSql(text), quoted) << text;
}

TEST(FilterCondition, CommandsParseAndSelectTheQuotedDevice) {
    // Every command the filter can make is one statement the SQL layer reads, and a quote in
    // the device text cannot end the literal early.
    ScratchDir dir;
    const std::string path = NewStatDatabase(dir);
    Connection connection(path);
    // Device 12 is the decoy. Without doubled quotes the third name would turn the condition into
    // DeviceID='12' OR '1'='1' and select all three rows, so the row count of 1 below would fail.
    Store(connection, {MakeTest("12'3", 1, Days(2023, 4, 5)), MakeTest("12", 2, Days(2023, 4, 5)),
                       MakeTest("12' OR '1'='1", 3, Days(2023, 4, 5))});
    jetsql::Connection sql(connection.database());
    for (const char* device : {"12'3", "12' OR '1'='1"}) {
        FilterInput in;
        // Any index other than 0 switches the device condition on; the name comes from deviceText.
        in.deviceIndex = 1;
        in.deviceText = device;
        const auto rows = sql.query(RecordQueryCommand(FilterCondition(in)));
        ASSERT_EQ(rows.rowCount(), 1u) << device;
        EXPECT_EQ(std::get<std::string>(rows.at(0, static_cast<std::size_t>(rows.columnIndex("DeviceID")))), device);
    }
}

TEST(FilterCondition, TextLooksInTheFreeFieldsAndThePlaceAsTyped) {
    // The condition's form: each searched column once, the typed text a quoted pattern whose
    // wildcard characters are bracketed.
    FilterInput in;
    in.deviceIndex = 1;
    in.deviceText = "100001";
    // The outer blanks are dropped, the quote is doubled, and each of [ * ? # is put in brackets,
    // while ] stays as it is. The result stands between two asterisks, so the text is found
    // anywhere in a field.
    in.text = " O'[x]*?# ";
    const std::string cond = FilterCondition(in);
    // A result of 0 from rfind with start 0 means that the condition begins with this text. The
    // column conditions are joined by OR inside one pair of parentheses, so that the AND with the
    // device applies to all of them.
    EXPECT_EQ(cond.rfind("(DeviceID='100001') AND ((Tests.Field1 LIKE '*O''[[]x][*][?][#]*') OR ", 0), 0u) << cond;
    for (const std::string& column : TextFilterColumns())
        EXPECT_NE(cond.find("(Tests." + column + " LIKE '*O''[[]x][*][?][#]*')"), std::string::npos) << column;
    in.text = " \t ";
    EXPECT_EQ(FilterCondition(in), "(DeviceID='100001')");  // a blank text does not filter

    ScratchDir dir;
    const std::string path = NewStatDatabase(dir);
    Connection connection(path);
    // Indexes 0 to 9 choose a free field; a negative one puts the text into gpsLad, which the
    // search covers too.
    auto withField = [](DownloadedTest t, int field, const std::string& text) {
        if (field < 0)
            t.gpsLad = text;
        else
            t.fields[field] = text;
        return t;
    };
    // Test 5 has a matching name but another device, and test 6 has no text at all; the two show
    // what the device condition and the text condition each keep out.
    Store(connection, {withField(MakeTest("100001", 1, Days(2023, 4, 5)), 0, "ПЕТРОВ Пётр"),
                       withField(MakeTest("100001", 2, Days(2023, 4, 5)), 9, "петрова, ул. Ленина"),
                       withField(MakeTest("100001", 3, Days(2023, 4, 5)), 4, "O'Neil [1] *важно*"),
                       withField(MakeTest("100001", 4, Days(2023, 4, 5)), -1, "55°45.1234"),
                       withField(MakeTest("100002", 5, Days(2023, 4, 5)), 1, "Петров"),
                       MakeTest("100001", 6, Days(2023, 4, 5))});
    jetsql::Connection sql(connection.database());
    struct Case {
        const char* text;
        std::vector<std::int64_t> serials;
    };
    // Letter case is ignored, but ё and е stay different letters: "ПЁТР" finds only test 1,
    // although test 2 holds "петрова". The wildcard characters find themselves: taken as a
    // pattern, ? would match every filled field, while here it finds nothing. The empty text drops
    // the condition, so test 6 appears as well.
    const Case cases[] = {
        {"петров", {1, 2}},            // Cyrillic without letter case; the other instrument stays out
        {"ПЁТР", {1}},
        {"ЛЕНИНА", {2}},
        {"'", {3}},
        {"O'Neil", {3}},
        {"[1]", {3}},
        {"[", {3}},
        {"*", {3}},
        {"*важно*", {3}},
        {"?", {}},
        {"#", {}},
        {"55°45", {4}},
        {"') OR ('1'='1", {}},         // stays a text
        {"", {1, 2, 3, 4, 6}},
    };
    for (const Case& c : cases) {
        // The device 100001 set above stays in place for every case.
        in.text = c.text;
        const auto rows = sql.query(RecordQueryCommand(FilterCondition(in)));
        std::vector<std::int64_t> serials;
        for (std::size_t r = 0; r < rows.rowCount(); ++r)
            serials.push_back(std::get<std::int64_t>(rows.at(r, static_cast<std::size_t>(rows.columnIndex("SerialNo")))));
        // No sorting is needed before the comparison, because the command itself orders by
        // DeviceID and SerialNo.
        EXPECT_EQ(serials, c.serials) << c.text;
    }
}

// A Tests table as an older program version made it: no TestMode.
std::string OldStatDatabase(const ScratchDir& dir) {
    const std::string path = dir.file("stat.mdb");
    auto db = jet::Database::create(path);
    jet::TableDef def = TestsTableDef();
    // The definition is taken from the current one and loses a single column, so the old table
    // differs in nothing else.
    def.columns.erase(def.columns.begin() + def.columnIndex("TestMode"));
    db->createTable(def);
    // All cells start as null. Index 1 is DeviceID, which comes before the removed column and
    // therefore keeps its position.
    std::vector<std::vector<jet::Value>> rows(2, std::vector<jet::Value>(def.columns.size()));
    rows[0][1] = std::string("000001");
    rows[1][1] = std::string("000002");
    db->insertRows("Tests", rows);
    return path;
}

TEST(SchemaCheck, AddsTestModeAsText50WhenMissing) {
    ScratchDir dir;
    const std::string path = OldStatDatabase(dir);
    {
        // The connection has to be gone before the file is opened again below, because it holds
        // the file exclusively.
        Connection connection(path);
        SchemaCheck(connection);
    }
    auto db = jet::Database::open(path, jet::OpenMode::ReadOnly);
    const jet::TableDef& def = db->table("Tests");
    ASSERT_EQ(def.columns.size(), TestsColumns().size());
    // In a newly made file TestMode is the eighth column, here it is the last. Code that reads
    // either file has to look the column up by name.
    const jet::Column& added = def.columns.back();  // appended at the end
    EXPECT_EQ(added.name, "TestMode");
    EXPECT_EQ(added.type, jet::ColumnType::Text);
    EXPECT_EQ(added.length, 50);
    std::size_t rows = 0;
    db->scan("Tests", [&](jet::RowId, std::span<const jet::Value> cells) {
        // Rows from before the migration get null in the new column, not an empty text.
        EXPECT_TRUE(jet::isNull(cells.back()));
        ++rows;
        return true;
    });
    EXPECT_EQ(rows, 2u);
}

TEST(SchemaCheck, LeavesAFileWithTestModeUntouched) {
    ScratchDir dir;
    // Column names are matched without regard to letter case. An exact comparison would miss
    // TESTMODE and try to add a second column of that name.
    for (const char* spelling : {"TestMode", "TESTMODE", "testmode"}) {
        SCOPED_TRACE(spelling);
        const std::string path = dir.file(std::string(spelling) + ".mdb");
        {
            auto db = jet::Database::create(path);
            jet::TableDef def = TestsTableDef();
            def.columns[static_cast<std::size_t>(def.columnIndex("TestMode"))].name = spelling;
            db->createTable(def);
        }
        const auto before = ReadBytes(path);
        {
            Connection connection(path);
            SchemaCheck(connection);
            // The check runs again on the same connection, as repeated calls must not write
            // either.
            SchemaCheck(connection);
        }
        EXPECT_EQ(ReadBytes(path), before);
    }
}

TEST(SchemaCheck, FailsWithoutTests) {
    ScratchDir dir;
    const std::string empty = dir.file("empty.mdb");
    // reset closes the new file at once, so that the connection below can open it. The file is a
    // valid database that merely has no Tests table.
    jet::Database::create(empty).reset();
    Connection noTests(empty);
    EXPECT_THROW(SchemaCheck(noTests), Error);
}

TEST(SchemaCheck, FailsOnAReadOnlyFileWithoutChangingIt) {
    ScratchDir dir;
    const std::string old = OldStatDatabase(dir);
    const auto before = ReadBytes(old);
    // Read permission is given to everyone, since the user below has to open the file; only
    // writing is ruled out. Permission bits alone would not stop root, hence the change of user.
    std::filesystem::permissions(old, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                          std::filesystem::perms::others_read);
    // As a user who may read the file but not write it.
    const std::string report = testing_support::RunAsNobody([&] {
        // The connection is made and first used inside the call, so that the file is opened with
        // that user's rights.
        Connection readOnly(old);
        try {
            SchemaCheck(readOnly);
            return std::string("migrated");
        } catch (const Error& e) {
            // The prefix shows that the file was opened and found to be read-only, so the error
            // comes from the migration and not from a failed open.
            return std::string(readOnly.readOnly() ? "read-only: " : "writable: ") + e.what();
        }
    });
    EXPECT_EQ(report, "read-only: " + ReadOnlyText(old));
    EXPECT_EQ(ReadBytes(old), before);
    // The refused migration must not leave a journal beside the file, where the next open would
    // find it.
    EXPECT_FALSE(std::filesystem::exists(old + "-journal"));
}

TEST(Connection, OpensOnFirstUseExclusivelyAndNeverCreates) {
    ScratchDir dir;
    const std::string missing = dir.file("stat.mdb");
    // Constructing a Connection does not touch the file, so a missing one is reported only at the
    // first call of database().
    Connection absent(missing);
    EXPECT_FALSE(absent.isOpen());
    try {
        absent.database();
        ADD_FAILURE() << "opened a missing file";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "Файл базы данных «" + missing +
                                             "» не найден. Программа не создаёт его сама: положите stat.mdb в папку "
                                             "программы.");
    }
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_FALSE(absent.isOpen());

    // Once the file is there, the next use opens it.
    CreateStatDatabase(missing);
    // The same object is used again: the earlier failure is not remembered, and the file is looked
    // for anew.
    jet::Database& db = absent.database();
    EXPECT_TRUE(absent.isOpen());
    // Further calls return the database that is already open instead of opening the file again.
    EXPECT_EQ(&absent.database(), &db);

    // A second copy of the program is kept out while the first runs.
    Connection second(missing);
    try {
        // absent is still alive and holds the file at this point, so the refusal applies even
        // within one process.
        second.database();
        ADD_FAILURE() << "a second connection opened the held file";
    } catch (const DatabaseInUse& e) {  // told apart, so that a second window can close itself
        EXPECT_NE(std::string(e.what()).find("занята другой программой"), std::string::npos) << e.what();
    }
    // A refused open leaves the connection closed.
    EXPECT_FALSE(second.isOpen());
}

TEST(Connection, RefusesAFileThatIsNoDatabase) {
    ScratchDir dir;
    const std::string path = dir.file("stat.mdb");
    {
        std::ofstream out(path, std::ios::binary);
        // The file has a plausible size but no valid content, so it is the content that gets it
        // refused. The inner block closes the stream, which writes everything out before the
        // connection reads it.
        out << std::string(8192, 'x');
    }
    Connection connection(path);
    EXPECT_THROW(connection.database(), Error);
}

// A journal beside stat.mdb that is not its own: the first use says in Russian that it was set
// aside and the database not changed; the next use opens the database as it is.
TEST(Connection, ForeignJournalIsReportedOnceAndKept) {
    ScratchDir dir;
    const std::string path = dir.file("stat.mdb");
    CreateStatDatabase(path);
    {
        std::ofstream out(path + "-journal", std::ios::binary);
        out << "not a journal at all";
    }
    std::ifstream in(path, std::ios::binary);
    const std::string before{std::istreambuf_iterator<char>(in), {}};
    Connection connection(path);
    try {
        connection.database();
        ADD_FAILURE() << "opened without a word";
    } catch (const Error& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("не изменена"), std::string::npos) << text;
        EXPECT_NE(text.find("это не журнал этой программы"), std::string::npos) << text;
        // The message names the new file, so the user can find what was set aside; only the start
        // of the name is checked here.
        EXPECT_NE(text.find("сохранён как «" + path + "-journal.kept-"), std::string::npos) << text;
    }
    EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
    // The journal has been moved away by the first call, so the second one on the same connection
    // finds nothing to report.
    EXPECT_NO_THROW(connection.database());
    std::ifstream again(path, std::ios::binary);
    // The same bytes as before show that nothing from the foreign journal was applied to the
    // database.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), before);
}

TEST(DeviceList, DistinctValuesWithNullAsEmpty) {
    ScratchDir dir;
    const std::string path = NewStatDatabase(dir);
    Connection connection(path);
    // Five rows with two named devices and one empty name: repeats fall together, and the row
    // without a device still gives an entry of its own, the empty text.
    Store(connection, {MakeTest("222222", 1, Days(2023, 1, 1)), MakeTest("111111", 1, Days(2023, 1, 1)),
                       MakeTest("222222", 2, Days(2023, 1, 1)), MakeTest("", 3, Days(2023, 1, 1)),
                       MakeTest("111111", 5, Days(2023, 1, 2))});
    std::vector<std::string> devices = DeviceList(connection);
    // Sorted here so that the test checks the set of values and not the order in which DeviceList
    // returns them.
    std::sort(devices.begin(), devices.end());
    EXPECT_EQ(devices, (std::vector<std::string>{"", "111111", "222222"}));
}

}  // namespace
