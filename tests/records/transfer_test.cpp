// Export and import end to end on real files: a filtered export into a file whose path holds a
// quote, checked by an independent reader, imported twice into another database; Counter
// numbers that collide; failures that must leave the database as it was.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "jet/database.h"
#include "jetsql/connection.h"
#include "records/connection.h"
#include "records/record_query.h"
#include "records/tests_table.h"
#include "records/transfer.h"
#include "records_fixture.h"

using namespace records;
using namespace records_test;

namespace {

// Reads the Counter column of a table in scan order, which need not be numeric order. A cell that
// holds something other than a 64-bit integer makes std::get throw.
std::vector<std::int64_t> Counters(jet::Database& db, const std::string& table = "Tests") {
    std::vector<std::int64_t> out;
    const int c = db.table(table).columnIndex("Counter");
    // The scan is asked for one column, so Counter arrives as cells[0] wherever it stands in the
    // table. The span passed last points at the local c, which lives until the scan returns.
    db.scan(
        table,
        [&](jet::RowId, std::span<const jet::Value> cells) {
            out.push_back(std::get<std::int64_t>(cells[0]));
            return true;
        },
        std::span<const int>(&c, 1));
    return out;
}

// Takes a copy because it sorts: adjacent_find sees equal values only when they are neighbours.
// {5, 11, 5} becomes {5, 5, 11} and is reported as not unique; an empty list counts as unique.
bool Unique(std::vector<std::int64_t> v) {
    std::sort(v.begin(), v.end());
    return std::adjacent_find(v.begin(), v.end()) == v.end();
}

// Counts the rows by visiting them, so the result rests on what the scan delivers and not on a
// stored row count.
std::size_t Rows(jet::Database& db, const std::string& table) {
    std::size_t n = 0;
    db.scan(table, [&](jet::RowId, std::span<const jet::Value>) {
        ++n;
        return true;
    });
    return n;
}

// Runs a command and returns its standard output; nullopt when it cannot run or fails.
std::optional<std::string> Capture(const std::string& command) {
    // popen hands the command to the shell, so redirections and && work in it, and a file name
    // must go through ShellQuote first.
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char buf[4096];
    // Appends the number of bytes read, not a C string, so a short read or a zero byte does not
    // spoil the output. The loop ends when fread returns 0.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    // pclose gives the exit status of the command. Output already collected is dropped when that
    // is not zero, so a half-finished listing cannot pass for a full one.
    if (::pclose(pipe) != 0) return std::nullopt;
    return out;
}

// Wraps the text in single quotes, in which the shell expands nothing. A single quote cannot
// appear inside them, so it closes the text, adds an escaped quote and opens it again: O'Neil
// becomes 'O'\''Neil'.
std::string ShellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Gives each test two fresh databases in one scratch folder: source_ is exported from, target_ is
// imported into. Tests that need special files write them into the same folder.
class TransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder has to exist before the export, which refuses a path whose folder is missing.
        std::filesystem::create_directories(dir_.path() / "O'Neil");
        source_ = std::make_unique<Connection>(NewStatDatabase(dir_, "stat.mdb"));
        target_ = std::make_unique<Connection>(NewStatDatabase(dir_, "second.mdb"));
    }

    // Three instruments over two weeks, one test with no result, one with no date.
    std::vector<DownloadedTest> Download() {
        // Gives 14 days x 3 instruments + 2 special rows = 44 tests, the total that the tests
        // below expect. A change here also moves the counts of the filtered export.
        std::vector<DownloadedTest> tests;
        for (int day = 1; day <= 14; ++day) {
            // The last digit of the day becomes the result, so day 3 gives "0.03" and day 10 gives
            // "0.00".
            tests.push_back(MakeTest("111111", day, Days(2023, 4, day, 9, 30), "0.0" + std::to_string(day % 10)));
            tests.push_back(MakeTest("222222", day, Days(2023, 4, day, 18, 0), "000.0", "mg/100mL"));
            tests.push_back(MakeTest("O'333", day, Days(2023, 4, day)));
        }
        tests.push_back(MakeTest("111111", 100, Days(2023, 4, 5), "", ""));  // refusal: null result
        tests.push_back(MakeTest("111111", 101, 0));                        // no date: stored as 0
        return tests;
    }

    // Declared before the connections, so it is destroyed after them and the folder object
    // outlives the open databases.
    ScratchDir dir_;
    std::unique_ptr<Connection> source_, target_;
};

TEST_F(TransferTest, FilteredRoundTripThroughAQuotedPath) {
    ASSERT_EQ(Store(*source_, Download()), 44u);
    // 3 to 9 April for every instrument but 222222: 111111 3..9 and 100, O'333 3..9 and 10 at midnight.
    FilterInput in{true, {2023, 4, 3}, {2023, 4, 9}, 0, "", ""};
    // The filter's text is extended with AND, so it has to stay valid as the left part of a longer
    // condition. The second part removes 222222, whose tests lie in the same date range.
    std::string condition = FilterCondition(in) + " AND (DeviceID<>'222222')";
    const std::string file = (dir_.path() / "O'Neil" / "2025-12-15.mdb").string();
    const std::size_t exported = ExportTests(*source_, file, condition);
    // In order: 111111 on seven days, its serial 100 on 5 April, O'333 on seven days, and O'333 at
    // midnight on 10 April, 16 in all. Serial 101 has date 0 and falls outside the range.
    EXPECT_EQ(exported, 7u + 1u + 7u + 1u);

    {
        // Opened in a block of its own so that this handle is closed before mdb-export and the
        // import read the file.
        auto db = jet::Database::open(file, jet::OpenMode::ReadOnly);
        EXPECT_EQ(db->tableNames(), std::vector<std::string>{"TestsExport"});
        const auto& columns = db->table("TestsExport").columns;
        // An ASSERT, because the loop below indexes both lists with the same i and would run past
        // the shorter one.
        ASSERT_EQ(columns.size(), TestsColumns().size());
        for (std::size_t i = 0; i < columns.size(); ++i) {
            EXPECT_EQ(columns[i].name, TestsColumns()[i].name);
            EXPECT_EQ(columns[i].type, TestsColumns()[i].type);
        }
        EXPECT_EQ(Rows(*db, "TestsExport"), exported);
    }

    // An independent reader sees the same rows.
    if (Capture("command -v mdb-export >/dev/null 2>&1 && echo yes").value_or("") != "yes\n") {
        // A machine without the tool still runs the rest of the test; only this comparison is left
        // out.
        std::printf("mdb-export missing (Debian package mdbtools): the independent check is skipped\n");
    } else {
        // The -T format fixes how dates are printed, since the midnight check below compares them
        // as text. The path holds a single quote and would break the command without ShellQuote.
        const auto csv = Capture("mdb-export -T '%Y-%m-%d %H:%M:%S' " + ShellQuote(file) + " TestsExport");
        ASSERT_TRUE(csv.has_value());
        std::istringstream lines(*csv);
        std::string header, line;
        std::getline(lines, header);
        // rfind with position 0 can match only at the start, so this tests for a prefix and allows
        // further columns after TestMode.
        EXPECT_EQ(header.rfind("Counter,DeviceID,SerialNo,DateTime,AlcoholContent,Units,Temp,TestMode", 0), 0u) << header;
        std::size_t n = 0, quoted = 0;
        bool midnight = false;
        while (std::getline(lines, line)) {
            ++n;
            if (line.find("\"O'333\"") != std::string::npos) ++quoted;
            // Serial 10 of O'333 lies exactly on the upper edge of the filter, the end of 9 April,
            // and must be in the file with its time intact.
            if (line.find("\"O'333\",10,\"2023-04-10 00:00:00\"") != std::string::npos) midnight = true;
            EXPECT_EQ(line.find("222222"), std::string::npos) << line;
        }
        EXPECT_EQ(n, exported);
        EXPECT_EQ(quoted, 8u);
        EXPECT_TRUE(midnight) << *csv;
    }

    // Into the second database twice: the second time nothing, the row whose AlcoholContent is
    // empty (serial 100) included.
    const ImportCounts first = ImportTests(*target_, file);
    EXPECT_EQ(first.inFile, exported);
    EXPECT_EQ(first.added, exported);
    // In SQL, null = null is not true, so a plain comparison of the results would take serial 100
    // for new again. Zero rows added shows that two null results count as equal.
    const ImportCounts second = ImportTests(*target_, file);
    EXPECT_EQ(second.inFile, exported);
    EXPECT_EQ(second.added, 0u);
    jet::Database& db = target_->database();
    EXPECT_FALSE(db.hasTable("ExportTable"));
    EXPECT_EQ(Rows(db, "Tests"), exported);
    EXPECT_TRUE(Unique(Counters(db)));

    // The copies are whole: every column came across.
    RecordQuery q(*target_);
    // The device name goes into the SQL condition, so its quote has to be escaped there as well.
    // This query sets no date range and finds the eight imported rows of O'333.
    q.open(RecordQueryCommand(FilterCondition({false, {}, {}, 1, "O'333", ""})));
    ASSERT_EQ(q.recordCount(), 8u);
    common::FormatSettings f;
    EXPECT_EQ(q.text(0, q.columnIndex("Units"), f), "мг/л");
    EXPECT_EQ(q.text(0, q.columnIndex("TestMode"), f), "Автоматический");
    EXPECT_EQ(q.text(0, q.columnIndex("Temp"), f), "+21");
    // Index 7 is the last of the eight rows, and it must be the one of 10 April: the query returns
    // these rows from the oldest to the newest.
    EXPECT_DOUBLE_EQ(q.dateDays(7, q.columnIndex("DateTime")), Days(2023, 4, 10));
}

TEST_F(TransferTest, ExportWithoutConditionCopiesAllAndAnEmptyOneMakesAnEmptyTable) {
    Store(*source_, Download());
    const std::string all = dir_.file("all.mdb");
    // An empty condition means no filter, so all 44 rows go out, the one with date 0 included.
    EXPECT_EQ(ExportTests(*source_, all, ""), 44u);
    const std::string none = dir_.file("none.mdb");
    EXPECT_EQ(ExportTests(*source_, none, FilterCondition({true, {2030, 1, 1}, {2030, 1, 2}, 0, "", ""})), 0u);
    auto db = jet::Database::open(none, jet::OpenMode::ReadOnly);
    // The table must be there even with no rows in it, because an import refuses a file without
    // TestsExport.
    EXPECT_TRUE(db->hasTable("TestsExport"));
    EXPECT_EQ(Rows(*db, "TestsExport"), 0u);
}

TEST_F(TransferTest, ExportReplacesAnExistingFileButNeverTheOpenDatabase) {
    Store(*source_, Download());
    const std::string file = dir_.file("old.mdb");
    {
        // Makes a valid database with a table of another name. The block closes it before the
        // export has to replace the file.
        auto db = jet::Database::create(file);
        jet::TableDef old;
        old.name = "Old";
        old.columns.push_back(TestsColumns()[1]);
        db->createTable(old);
    }
    EXPECT_EQ(ExportTests(*source_, file, ""), 44u);
    {
        auto db = jet::Database::open(file, jet::OpenMode::ReadOnly);
        // Comparing the whole list shows that the old file was replaced: had the export written
        // into it, the table Old would still be listed.
        EXPECT_EQ(db->tableNames(), std::vector<std::string>{"TestsExport"});
    }

    const std::string self = source_->path();
    const auto before = ReadBytes(self);
    EXPECT_THROW(ExportTests(*source_, self, ""), CreateDatabaseError);
    // The same file under another spelling. Comparing the two paths as plain text would miss it,
    // and the export would replace the database it is reading from.
    EXPECT_THROW(ExportTests(*source_, dir_.file("./stat.mdb"), ""), CreateDatabaseError);
    EXPECT_EQ(ReadBytes(self), before);
    EXPECT_THROW(ExportTests(*source_, dir_.file("no folder/x.mdb"), ""), CreateDatabaseError);
    // An empty folder can be deleted by the same calls that delete a file, so an export that
    // clears its destination first could remove it. It must be refused and still be there
    // afterwards.
    const std::string folder = dir_.file("empty folder.mdb");
    std::filesystem::create_directory(folder);
    EXPECT_THROW(ExportTests(*source_, folder, ""), CreateDatabaseError);
    EXPECT_TRUE(std::filesystem::is_directory(folder));
}

TEST_F(TransferTest, ColliddingCountersNeverFailOrLoseRows) {
    // Both databases number their rows from 1, so every imported Counter is taken already.
    Store(*source_, Download());
    std::vector<DownloadedTest> local;
    // These take Counter 1 to 30 in the target, while the exported rows carry 1 to 44. After the
    // import there must be 30 + 44 = 74 rows with different numbers.
    for (int i = 1; i <= 30; ++i) local.push_back(MakeTest("999999", i, Days(2022, 1, 1) + i));
    Store(*target_, local);

    const std::string file = dir_.file("export.mdb");
    ASSERT_EQ(ExportTests(*source_, file, ""), 44u);
    const ImportCounts counts = ImportTests(*target_, file);
    EXPECT_EQ(counts.inFile, 44u);
    EXPECT_EQ(counts.added, 44u);
    jet::Database& db = target_->database();
    std::vector<std::int64_t> counters = Counters(db);
    EXPECT_EQ(counters.size(), 74u);
    EXPECT_TRUE(Unique(counters));

    // Numbers given afterwards by downloads stay unique too.
    Store(*target_, {MakeTest("999999", 1000, Days(2024, 1, 1)), MakeTest("999999", 1001, Days(2024, 1, 1))});
    counters = Counters(db);
    EXPECT_EQ(counters.size(), 76u);
    EXPECT_TRUE(Unique(counters));
}

TEST_F(TransferTest, CountersAboveOursMixedWithTakenOnes) {
    // The file holds Counter 5 (taken here) and 11 (free here, but next in our numbering).
    std::vector<DownloadedTest> local;
    for (int i = 1; i <= 10; ++i) local.push_back(MakeTest("999999", i, Days(2022, 1, 1) + i));
    Store(*target_, local);

    const std::string file = dir_.file("made.mdb");
    {
        auto db = jet::Database::create(file);
        jet::TableDef def = TestsTableDef();
        def.name = "TestsExport";
        // Without the indexes the file can hold Counter 5 twice, so the collision is inside the
        // file as well as with the target's rows.
        def.indexes.clear();  // as a make-table writes it
        def.columns[0].autoNumber = false;
        db->createTable(def);
        std::vector<std::vector<jet::Value>> rows;
        for (std::int64_t counter : {5, 11, 12, 5}) {
            std::vector<jet::Value> row(def.columns.size());
            row[0] = counter;
            row[1] = std::string("777777");
            // Numbers the rows 1 to 4 by position. The two rows with Counter 5 thus differ in
            // SerialNo and both count as new, which gives 10 + 4 = 14 rows.
            row[2] = std::int64_t(rows.size() + 1);
            row[3] = jet::DateTime{Days(2023, 1, 1)};
            row[4] = std::string("0.100");
            rows.push_back(std::move(row));
        }
        db->insertRows("TestsExport", rows);
    }
    const ImportCounts counts = ImportTests(*target_, file);
    EXPECT_EQ(counts.inFile, 4u);
    EXPECT_EQ(counts.added, 4u);
    std::vector<std::int64_t> counters = Counters(target_->database());
    EXPECT_EQ(counters.size(), 14u);
    EXPECT_TRUE(Unique(counters)) << ::testing::PrintToString(counters);
}

// A TestsExport made by another program, its Counter values as given.
std::string MadeExport(const std::string& file, const std::string& device, const std::vector<std::int64_t>& counters) {
    auto db = jet::Database::create(file);
    jet::TableDef def = TestsTableDef();
    def.name = "TestsExport";
    def.indexes.clear();  // as a make-table writes it
    def.columns[0].autoNumber = false;
    db->createTable(def);
    std::vector<std::vector<jet::Value>> rows;
    for (std::int64_t counter : counters) {
        std::vector<jet::Value> row(def.columns.size());
        row[0] = counter;
        row[1] = device;
        // SerialNo follows the position and not the Counter, so rows stay distinct even if the
        // counters repeat.
        row[2] = std::int64_t(rows.size() + 1);
        row[3] = jet::DateTime{Days(2023, 1, 1)};
        row[4] = std::string("0.100");
        rows.push_back(std::move(row));
    }
    db->insertRows("TestsExport", rows);
    // The path is returned so that the call can stand inside the ImportTests call. The database
    // object is destroyed on return, so the file is closed before the import opens it.
    return file;
}

TEST_F(TransferTest, AnImportedCounterNeverBlocksLaterWrites) {
    // The highest number a Long holds, in a file from elsewhere: our numbering goes on from ours.
    Store(*target_, {MakeTest("999999", 1, Days(2022, 1, 1)), MakeTest("999999", 2, Days(2022, 1, 2))});
    // The target has used 1 and 2, so these three rows become 3, 4 and 5. Had 2147483647 been kept
    // as the highest number, a following number would not fit a Long.
    const ImportCounts first =
        ImportTests(*target_, MadeExport(dir_.file("max.mdb"), "777777", {2147483647, 2147483646, 7}));
    EXPECT_EQ(first.added, 3u);

    // A download of ten records afterwards.
    std::vector<DownloadedTest> ten;
    for (int i = 1; i <= 10; ++i) ten.push_back(MakeTest("888888", i, Days(2023, 2, i)));
    // These take 6 to 15, and the four rows of the second import then take 16 to 19.
    EXPECT_EQ(Store(*target_, ten), 10u);

    // A second import whose numbers collide with ours.
    const ImportCounts second = ImportTests(*target_, MadeExport(dir_.file("low.mdb"), "666666", {1, 2, 3, 4}));
    EXPECT_EQ(second.added, 4u);

    std::vector<std::int64_t> counters = Counters(target_->database());
    EXPECT_EQ(counters.size(), 2u + 3u + 10u + 4u);
    EXPECT_TRUE(Unique(counters)) << ::testing::PrintToString(counters);
    std::sort(counters.begin(), counters.end());
    // Every row took the table's next number: 1 .. 19.
    for (std::size_t i = 0; i < counters.size(); ++i) EXPECT_EQ(counters[i], static_cast<std::int64_t>(i + 1));
}

TEST_F(TransferTest, RowEqualInTheFourColumnsCountsAsPresent) {
    Store(*target_, {MakeTest("1", 1, Days(2023, 1, 1), "0.100", "mg/L")});
    Store(*source_, {MakeTest("1", 1, Days(2023, 1, 1), "0.100", "g/L"),      // other unit: present
                     MakeTest("1", 1, Days(2023, 1, 1), "0.101", "mg/L")});  // other result: new
    const std::string file = dir_.file("x.mdb");
    ASSERT_EQ(ExportTests(*source_, file, ""), 2u);
    const ImportCounts counts = ImportTests(*target_, file);
    EXPECT_EQ(counts.inFile, 2u);
    // Only the row with 0.101 is new. Units takes no part in the comparison, so the other row is
    // matched although its unit differs from the stored one.
    EXPECT_EQ(counts.added, 1u);
}

TEST_F(TransferTest, FailedImportLeavesTheDatabaseAsItWas) {
    Store(*target_, {MakeTest("1", 1, Days(2023, 1, 1))});
    // This reference is used again after the failed imports, so ImportTests has to leave the
    // connection on the same Database object.
    jet::Database& db = target_->database();
    const std::string path = target_->path();

    // A file with TestsExport whose DeviceID does not fit Tests: the copy works, the append fails.
    const std::string tooLong = dir_.file("long.mdb");
    {
        auto f = jet::Database::create(tooLong);
        jet::TableDef def = TestsTableDef();
        def.name = "TestsExport";
        def.indexes.clear();
        // The column is widened in the file alone, so the file accepts a DeviceID of 80 characters
        // that Tests refuses.
        def.columns[1].length = 255;
        f->createTable(def);
        std::vector<std::vector<jet::Value>> rows(2, std::vector<jet::Value>(def.columns.size()));
        // The first row fits and the second does not. If the append kept what it had written
        // before the error, the row count checked below would go up.
        rows[0][1] = std::string("2");
        rows[1][1] = std::string(80, 'D');
        f->insertRows("TestsExport", rows);
    }
    const std::string noTable = dir_.file("notable.mdb");
    // reset closes the new database at once and leaves a valid file with no tables.
    jet::Database::create(noTable).reset();
    const std::string notJet = dir_.file("text.mdb");
    // The temporary stream is destroyed at the end of the statement, which writes the text out and
    // closes the file before the import sees it.
    std::ofstream(notJet) << "hello";
    const std::string pipe = dir_.file("pipe.mdb");  // would keep the open waiting for a writer
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);

    for (const std::string& file : {tooLong, noTable, notJet, dir_.file("missing.mdb"), pipe}) {
        SCOPED_TRACE(file);
        const std::size_t rows = Rows(db, "Tests");
        EXPECT_THROW(ImportTests(*target_, file), Error);
        EXPECT_EQ(Rows(db, "Tests"), rows);
        EXPECT_FALSE(db.hasTable("ExportTable"));
    }
    // Opening a missing file for import must not create it.
    EXPECT_FALSE(std::filesystem::exists(dir_.file("missing.mdb")));
    // The database is fully usable afterwards.
    Store(*target_, {MakeTest("1", 2, Days(2023, 1, 2))});
    EXPECT_EQ(Rows(db, "Tests"), 2u);
    (void)path;
}

// Files whose TestsExport copies into ExportTable but cannot be appended to Tests. The import is
// one unit: refused, it leaves stat.mdb byte for byte as it was, however often it is tried, instead
// of growing by the scratch table's pages each time.
TEST_F(TransferTest, RefusedImportLeavesTheFileByteForByte) {
    Store(*target_, {MakeTest("1", 1, Days(2023, 1, 1)), MakeTest("1", 2, Days(2023, 1, 2))});
    jet::Database& db = target_->database();
    const std::string path = target_->path();

    // A TestsExport of Tests' columns changed by `change`, holding 300 rows of the sample test.
    auto makeFile = [&](const std::string& name, const std::function<void(jet::TableDef&)>& change,
                        const std::function<void(const jet::TableDef&, std::vector<jet::Value>&)>& fill) {
        // The order matters: change edits the definition before the table is created, and fill
        // edits each row after the sample values are set, so it can overwrite them.
        const std::string file = dir_.file(name);
        auto f = jet::Database::create(file);
        jet::TableDef def = TestsTableDef();
        def.name = "TestsExport";
        def.indexes.clear();
        change(def);
        f->createTable(def);
        std::vector<std::vector<jet::Value>> rows;
        for (std::int64_t i = 0; i < 300; ++i) {
            std::vector<jet::Value> row(def.columns.size());
            auto set = [&](const char* column, jet::Value v) {
                // Columns are looked up by name in the changed definition, and a missing one is
                // skipped. The case with too few columns needs this, since its four columns do not
                // include AlcoholContent.
                if (const int at = def.columnIndex(column); at >= 0) row[static_cast<std::size_t>(at)] = std::move(v);
            };
            set("DeviceID", std::string("D"));
            set("SerialNo", 100 + i);
            set("DateTime", jet::DateTime{Days(2023, 2, 1) + double(i) / 100});
            set("AlcoholContent", std::string("0.050"));
            fill(def, row);
            rows.push_back(std::move(row));
        }
        f->insertRows("TestsExport", rows);
        return file;
    };
    auto column = [](jet::TableDef& def, const char* name) -> jet::Column& {
        // The name must exist in def: columnIndex reports a missing column as a negative number,
        // which the cast would turn into a huge index.
        return def.columns[static_cast<std::size_t>(def.columnIndex(name))];
    };
    auto noChange = [](const jet::TableDef&, std::vector<jet::Value>&) {};

    struct Case {
        const char* what;
        std::string file;
        const char* says;  // the reason, in Russian
    };
    // The files are made while this list is built, before the first import. In the first two cases
    // the values are at fault, in the last two the set of columns alone. The last text is just the
    // end of a sentence, since it is searched for inside the message.
    const std::vector<Case> cases = {
        {"texts in the DateTime column",
         makeFile("types.mdb", [&](jet::TableDef& d) { column(d, "DateTime") = {"DateTime", jet::ColumnType::Text, 50}; },
                  [](const jet::TableDef& d, std::vector<jet::Value>& row) {
                      row[static_cast<std::size_t>(d.columnIndex("DateTime"))] = std::string("вчера");
                  }),
         "Значение не подходит к типу поля «DateTime»."},
        {"a text too long for Field1",
         makeFile("field1.mdb", [&](jet::TableDef& d) { column(d, "Field1").length = 255; },
                  [](const jet::TableDef& d, std::vector<jet::Value>& row) {
                      row[static_cast<std::size_t>(d.columnIndex("Field1"))] = std::string(120, 'F');
                  }),
         "Текст длиннее, чем допускает поле «Field1»."},
        {"a column Tests does not have",
         makeFile("extra.mdb", [](jet::TableDef& d) { d.columns.push_back({"Extra", jet::ColumnType::Long}); }, noChange),
         "В таблице «Tests» нет поля «Extra»."},
        {"too few columns",
         makeFile("few.mdb", [](jet::TableDef& d) { d.columns.resize(4); }, noChange), "нет поля «AlcoholContent»."},
    };

    // Taken once, after the two rows are stored, and compared after all 3 x 4 = 12 attempts, so
    // growth that builds up over the rounds would show as well.
    const std::vector<char> before = ReadBytes(path);
    for (int round = 0; round < 3; ++round) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", round " + std::to_string(round));
            try {
                ImportTests(*target_, c.file);
                // Records the failure and goes on, so the checks after the catch still show what
                // the unexpected import changed.
                ADD_FAILURE() << "imported";
            } catch (const Error& e) {
                // What failed and why, all in Russian: the SQL layer's English words stay out.
                const std::string text = e.what();
                EXPECT_EQ(text.rfind("Не удалось импортировать записи из файла «" + c.file + "»", 0), 0u) << text;
                EXPECT_NE(text.find(c.says), std::string::npos) << text;
                for (const char* english : {"mismatch", "longer", "Unknown", "column", "Data type"})
                    EXPECT_EQ(text.find(english), std::string::npos) << english << " in " << text;
            }
            EXPECT_EQ(ReadBytes(path), before);
            // A journal left beside the database would mean that the refused import had not been
            // fully closed.
            EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
            EXPECT_FALSE(db.hasTable("ExportTable"));
            EXPECT_EQ(Rows(db, "Tests"), 2u);
        }
    }
    // A good file after them all is taken whole.
    Store(*source_, {MakeTest("2", 1, Days(2023, 3, 1)), MakeTest("1", 1, Days(2023, 1, 1))});
    const std::string good = dir_.file("good.mdb");
    ASSERT_EQ(ExportTests(*source_, good, ""), 2u);
    const ImportCounts counts = ImportTests(*target_, good);
    EXPECT_EQ(counts.inFile, 2u);
    // The row of instrument 1 equals one already in Tests, so only that of instrument 2 is added:
    // 2 + 1 = 3 rows.
    EXPECT_EQ(counts.added, 1u);
    EXPECT_EQ(Rows(db, "Tests"), 3u);
    EXPECT_FALSE(db.hasTable("ExportTable"));
    EXPECT_TRUE(Unique(Counters(db)));
}

TEST_F(TransferTest, ImportOfAHundredThousandRows) {
    // Far past the append's batches of 2,048 rows, each of which re-reads the catalog.
    constexpr std::int64_t kRows = 100000;
    const std::string file = dir_.file("big.mdb");
    {
        auto f = jet::Database::create(file);
        jet::TableDef def = TestsTableDef();
        def.name = "TestsExport";
        def.indexes.clear();
        def.columns[0].autoNumber = false;
        f->createTable(def);
        std::vector<std::vector<jet::Value>> rows;
        for (std::int64_t i = 1; i <= kRows; ++i) {
            std::vector<jet::Value> row(def.columns.size());
            row[0] = i;
            row[1] = std::string("D") + std::to_string(i % 7);
            row[2] = i;
            // Rows lie 0.001 day apart, and the last one falls 100 days after the start. Row 1
            // gives the same double as the 0.001 used for the stored test below, so the two dates
            // compare equal.
            row[3] = jet::DateTime{Days(2023, 1, 1) + double(i) / 1000};
            row[4] = std::string("0.") + std::to_string(i % 1000);
            rows.push_back(std::move(row));
        }
        f->insertRows("TestsExport", rows);
    }
    Store(*target_, {MakeTest("D1", 1, Days(2023, 1, 1) + 0.001, "0.1")});  // the file's first row
    const ImportCounts counts = ImportTests(*target_, file);
    EXPECT_EQ(counts.inFile, std::size_t(kRows));
    // The row stored beforehand matches row 1 of the file, so 99,999 are added, and with the
    // stored one Tests holds 100,000.
    EXPECT_EQ(counts.added, std::size_t(kRows - 1));
    jet::Database& db = target_->database();
    EXPECT_EQ(Rows(db, "Tests"), std::size_t(kRows));
    EXPECT_TRUE(Unique(Counters(db)));
    EXPECT_FALSE(db.hasTable("ExportTable"));
    // The last row came across whole.
    const int serial = db.table("Tests").columnIndex("SerialNo");
    const int result = db.table("Tests").columnIndex("AlcoholContent");
    // The order here fixes the order in the callback: v[0] is SerialNo and v[1] is AlcoholContent.
    const int cols[] = {serial, result};
    bool found = false;
    db.scan("Tests", [&](jet::RowId, std::span<const jet::Value> v) {
        // SerialNo 100000 occurs once, and 100000 % 1000 = 0 makes its result "0.0". kRows is a
        // std::int64_t like the stored serials, so the values compare as the same type. If the row
        // is missing, found stays false.
        if (v[0] == jet::Value(kRows)) found = v[1] == jet::Value(std::string("0.0"));
        return true;
    }, cols);
    EXPECT_TRUE(found);
}

TEST_F(TransferTest, LeftoverExportTableDoesNotDisturb) {
    Store(*source_, Download());
    const std::string file = dir_.file("e.mdb");
    ASSERT_EQ(ExportTests(*source_, file, ""), 44u);
    {
        jetsql::Connection sql(target_->database());
        // The leftover has a single text column, so the import cannot reuse it for the copied rows
        // and has to get rid of it first.
        sql.executeNonQuery("CREATE TABLE ExportTable (X TEXT(10))");
        sql.executeNonQuery("INSERT INTO ExportTable VALUES ('left')");
    }
    const ImportCounts counts = ImportTests(*target_, file);
    EXPECT_EQ(counts.inFile, 44u);
    EXPECT_EQ(counts.added, 44u);
    // The name belongs to the import: the table is gone afterwards even though it was there
    // before.
    EXPECT_FALSE(target_->database().hasTable("ExportTable"));
}

}  // namespace
