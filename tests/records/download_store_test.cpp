// Storing a download: the mapping of a decoded record onto a row, the duplicate key as stored,
// and the one all-or-nothing write.

#include <gtest/gtest.h>

#include "device/record.h"
#include "jet/database.h"
#include "records/connection.h"
#include "records/download_store.h"
#include "records/record_query.h"
#include "records/tests_table.h"
#include "records_fixture.h"

using namespace records;
using namespace records_test;

namespace {

// A sample whose values mostly have to change on the way into a row: a number becomes text, codes
// become words, and braces become degree signs. Tests that need another record alter single fields
// of it.
device::_STTblLog Decoded() {
    device::_STTblLog log;
    log.testNumber = 17;
    log.dateTime = "2023-04-14 10:58:53";
    log.calibration = "2022-12-01";
    log.unitCode = 1;
    log.resultValue = 0.25;
    log.testMode = 0x40;  // only the low four bits count: automatic
    log.temperature = "-5";
    log.gpsLongitude = "37{37.1234'E";
    // The second brace shows that one brace is replaced and a later one is kept as it is.
    log.gpsLatitude = "55{45.1234'N{";
    // The texts count from 1 while the array counts from 0, so userFields[9] holds "поле 10",
    // which is later looked for in column Field10.
    for (int i = 0; i < 10; ++i) log.userFields[static_cast<std::size_t>(i)] = "поле " + std::to_string(i + 1);
    return log;
}

// A separator other than the point shows that the result is written with the settings passed in.
common::FormatSettings Comma() {
    common::FormatSettings f;
    f.decimalSeparator = ',';
    return f;
}

TEST(MakeDownloadedTest, MapsEveryColumn) {
    const DownloadedTest t = MakeDownloadedTest(Decoded(), "00A1B2", Comma());
    EXPECT_EQ(t.deviceId, "00A1B2");
    EXPECT_EQ(t.serialNo, 17);
    EXPECT_DOUBLE_EQ(t.dateTime, Days(2023, 4, 14, 10, 58, 53));
    // The record gives a calibration date without a time, which maps to a whole number of days.
    EXPECT_DOUBLE_EQ(t.calibr, Days(2022, 12, 1));
    // The result is written with three decimals and the caller's separator: 0.25 becomes "0,250".
    EXPECT_EQ(t.alcoholContent, "0,250");
    EXPECT_EQ(t.units, "mg/L");
    EXPECT_EQ(t.temp, "-5");
    // 0x40 has its low four bits clear, so the mode counts as 0. Mode 2, used further down, gives
    // "Отказ".
    EXPECT_EQ(t.testMode, "Автоматический");
    // The point in the minutes stays although the settings ask for a comma: coordinates are
    // carried over as text.
    EXPECT_EQ(t.gpsLod, "37°37.1234'E");
    EXPECT_EQ(t.gpsLad, "55°45.1234'N{");  // only the first brace
    for (int i = 0; i < 10; ++i) EXPECT_EQ(t.fields[i], "поле " + std::to_string(i + 1));
}

// An unreadable date must not make the whole record fail; it becomes 0, which stands for no date.
TEST(MakeDownloadedTest, UnreadableDatesBecomeZero) {
    // Both halves of a pair are unreadable on their own: an empty text and the constant for no
    // calibration, month 13 and 30 February, hour 25 and plain words, and lastly the wrong
    // separators between the numbers.
    const std::pair<const char*, const char*> cases[] = {
        {"", device::kNoCalibration.data()},
        {"2023-13-01 10:00:00", "2023-02-30"},
        {"2023-04-14 25:00:00", "garbage"},
        {"2023-04-14 10-58-53", "2023/04/14"},
    };
    for (const auto& [dateTime, calibration] : cases) {
        device::_STTblLog log = Decoded();
        log.dateTime = dateTime;
        log.calibration = calibration;
        const DownloadedTest t = MakeDownloadedTest(log, "1", common::FormatSettings{});
        EXPECT_EQ(t.dateTime, 0) << dateTime;
        EXPECT_EQ(t.calibr, 0) << calibration;
    }
}

// Members are destroyed in reverse order, so the connection goes before the scratch folder that
// holds its file. Keep connection_ declared after dir_.
class DownloadStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = NewStatDatabase(dir_);
        connection_ = std::make_unique<Connection>(path_);
    }
    // Counts by scanning the table directly, without RecordQuery, so these checks do not depend on
    // the query code. Returning true from the callback lets the scan go on to the next row.
    std::size_t RowCount() {
        std::size_t n = 0;
        connection_->database().scan("Tests", [&](jet::RowId, std::span<const jet::Value>) {
            ++n;
            return true;
        });
        return n;
    }
    ScratchDir dir_;
    std::string path_;
    std::unique_ptr<Connection> connection_;
};

// Follows two records through mapping, commit and reading back: a full one, and a refusal that
// lacks result, unit and date.
TEST_F(DownloadStoreTest, DecodedRecordIsStoredAsMapped) {
    {
        DownloadStore store(*connection_);
        EXPECT_TRUE(store.StoreDeviceRecord(Decoded(), "00A1B2", Comma()));
        device::_STTblLog refusal = Decoded();
        // A number of its own; the mode is not part of the duplicate key.
        refusal.testNumber = 18;
        refusal.testMode = 2;  // no result, so no unit either
        refusal.dateTime.clear();
        EXPECT_TRUE(store.StoreDeviceRecord(refusal, "00A1B2", Comma()));
        // commit returns the number of rows written, here both records.
        EXPECT_EQ(store.commit(), 2u);
    }
    RecordQuery q(*connection_);
    q.open(RecordQueryCommand(""));
    ASSERT_EQ(q.recordCount(), 2u);
    common::FormatSettings iso;
    // The slash is a placeholder for dateSeparator, so with '-' the date reads 2023-04-14.
    iso.shortDateFormat = "yyyy/mm/dd";
    iso.dateSeparator = '-';
    auto text = [&](std::size_t row, const char* column) { return q.text(row, q.columnIndex(column), iso); };
    EXPECT_EQ(text(0, "DeviceID"), "00A1B2");
    EXPECT_EQ(text(0, "SerialNo"), "17");
    EXPECT_EQ(text(0, "DateTime"), "2023-04-14 10:58:53");
    // Stored at midnight, so the text shows the date without a time.
    EXPECT_EQ(text(0, "Calibr"), "2022-12-01");
    // The comma was fixed when the record was stored; the column holds text, so reading does not
    // format it anew.
    EXPECT_EQ(text(0, "AlcoholContent"), "0,250");
    EXPECT_EQ(text(0, "Units"), "mg/L");
    EXPECT_EQ(text(0, "Temp"), "-5");
    EXPECT_EQ(text(0, "TestMode"), "Автоматический");
    EXPECT_EQ(text(0, "GPSLOD"), "37°37.1234'E");
    EXPECT_EQ(text(0, "Field10"), "поле 10");
    // Nothing in the decoded record supplies a Counter; the row gets its number when it is stored.
    EXPECT_GT(q.number(0, q.columnIndex("Counter")), 0);

    EXPECT_EQ(text(1, "TestMode"), "Отказ");
    EXPECT_DOUBLE_EQ(q.dateDays(1, q.columnIndex("DateTime")), 0);
    // A missing result and unit are stored as null and not as empty text, while the missing date
    // above reads back as 0.
    EXPECT_TRUE(jet::isNull(q.value(1, q.columnIndex("AlcoholContent"))));
    EXPECT_TRUE(jet::isNull(q.value(1, q.columnIndex("Units"))));
    EXPECT_NE(q.number(0, q.columnIndex("Counter")), q.number(1, q.columnIndex("Counter")));
}

// The key is made of instrument, test number, date, result and unit. Letter case does not count in
// instrument and unit, and a result that can be read as a number is compared by value: "0.250",
// "0,250" and "0.25" are one key.
TEST_F(DownloadStoreTest, DuplicateKeyAsStoredTheResultAsANumber) {
    const double when = Days(2023, 4, 14, 10, 58, 53);
    DownloadedTest base = MakeTest("12AB56", 5, when, "0.250", "mg/L");
    struct Case {
        const char* what;
        DownloadedTest test;
        bool isNew;
    };
    // Takes a copy of base and alters it, so each case differs from the base record in the named
    // fields alone.
    auto with = [&](auto change) {
        DownloadedTest t = base;
        change(t);
        return t;
    };
    // The order matters: a case named "again" is a duplicate because the case before it was
    // accepted. Dates count in days, so 1.0 / 86400 is one second and is enough for a new key.
    // "0.250x" is no number and is therefore compared as text, without regard to letter case.
    const Case cases[] = {
        {"the same record read twice", base, false},
        {"other temperature and fields only", with([](DownloadedTest& t) { t.temp = "+30"; t.fields[0] = "x"; t.calibr = 5; }), false},
        {"instrument in other letter case", with([](DownloadedTest& t) { t.deviceId = "12ab56"; t.units = "MG/l"; }), false},
        {"other test number", with([](DownloadedTest& t) { t.serialNo = 6; }), true},
        {"other instrument", with([](DownloadedTest& t) { t.deviceId = "12AB57"; }), true},
        {"other result", with([](DownloadedTest& t) { t.alcoholContent = "0.251"; }), true},
        {"other unit", with([](DownloadedTest& t) { t.units = "mg/100mL"; }), true},
        {"one second later", with([](DownloadedTest& t) { t.dateTime += 1.0 / 86400; }), true},
        {"no date", with([](DownloadedTest& t) { t.dateTime = 0; }), true},
        {"no date again", with([](DownloadedTest& t) { t.dateTime = 0; t.temp = "+1"; }), false},
        {"no result nor unit", with([](DownloadedTest& t) { t.alcoholContent.clear(); t.units.clear(); }), true},
        {"no result nor unit again", with([](DownloadedTest& t) { t.alcoholContent.clear(); t.units.clear(); }), false},
        {"the result with the other decimal separator", with([](DownloadedTest& t) { t.alcoholContent = "0,250"; }), false},
        {"the result with fewer decimals", with([](DownloadedTest& t) { t.alcoholContent = "0.25"; }), false},
        {"a result that is no number", with([](DownloadedTest& t) { t.alcoholContent = "0.250x"; }), true},
        {"that text in other letter case", with([](DownloadedTest& t) { t.alcoholContent = "0.250X"; }), false},
    };
    // Starts at 1 for the base record. Eight of the cases are new, so 9 rows are expected in the
    // end.
    std::size_t expectedNew = 1;
    {
        DownloadStore store(*connection_);
        EXPECT_TRUE(store.StoreDeviceRecord(base));
        for (const Case& c : cases) {
            // Nothing is committed yet, so the duplicates here are found among the records still
            // waiting, not in the table.
            EXPECT_EQ(store.StoreDeviceRecord(c.test), c.isNew) << c.what;
            expectedNew += c.isNew ? 1 : 0;
        }
        EXPECT_EQ(store.commit(), expectedNew);
        EXPECT_EQ(store.commit(), 0u);  // nothing twice
    }
    EXPECT_EQ(RowCount(), expectedNew);

    // The next download finds all of them in the table: nothing new, the file untouched.
    const auto before = ReadBytes(path_);
    {
        // A new store has to build its keys from the rows in the table, so the values read back
        // must compare just like those of the first download, nulls and zero dates included.
        DownloadStore store(*connection_);
        EXPECT_FALSE(store.StoreDeviceRecord(base));
        for (const Case& c : cases) EXPECT_FALSE(store.StoreDeviceRecord(c.test)) << c.what;
        EXPECT_EQ(store.commit(), 0u);
    }
    // A commit with nothing to write must leave the bytes of the file alone.
    EXPECT_EQ(ReadBytes(path_), before);
}

TEST_F(DownloadStoreTest, UncommittedDownloadStoresNothing) {
    {
        DownloadStore store(*connection_);
        EXPECT_TRUE(store.StoreDeviceRecord(MakeTest("1", 1, Days(2023, 1, 1))));
    }
    EXPECT_EQ(RowCount(), 0u);
    // The same record counts as new again, since the first store went away without a commit and
    // left neither a row nor a key.
    DownloadStore store(*connection_);
    EXPECT_TRUE(store.StoreDeviceRecord(MakeTest("1", 1, Days(2023, 1, 1))));
}

// 50 characters is the longest device number accepted. The check comes when the record is handed
// over, not at the commit, so one bad record does not spoil the others.
TEST_F(DownloadStoreTest, TooLongTextIsRefusedAndTheRestStored) {
    DownloadStore store(*connection_);
    EXPECT_TRUE(store.StoreDeviceRecord(MakeTest("1", 1, Days(2023, 1, 1))));
    EXPECT_THROW(store.StoreDeviceRecord(MakeTest(std::string(51, 'X'), 2, Days(2023, 1, 1))), Error);
    // The refused record left no key behind.
    EXPECT_TRUE(store.StoreDeviceRecord(MakeTest(std::string(50, 'X'), 2, Days(2023, 1, 1))));
    // The first record and the one with 50 characters; the refused one is not among them.
    EXPECT_EQ(store.commit(), 2u);
    EXPECT_EQ(RowCount(), 2u);
}

TEST(DownloadStore, FailedCommitWritesNothing) {
    // A table whose unique index refuses the last row makes the write fail half way.
    ScratchDir dir;
    const std::string path = dir.file("stat.mdb");
    {
        auto db = jet::Database::create(path);
        jet::TableDef def = TestsTableDef();
        jet::Index unique;
        unique.name = "BySerial";
        // Unique by SerialNo alone, while the duplicate key also holds the instrument. A record
        // can therefore pass the duplicate check and still be refused by the table.
        unique.columns = {{"SerialNo", true}};
        unique.unique = true;
        def.indexes.push_back(unique);
        db->createTable(def);
    }
    Connection connection(path);
    std::vector<DownloadedTest> old;
    // Takes the serial numbers 1 to 2000, which makes number 1 unavailable to another instrument
    // further down.
    for (int i = 1; i <= 2000; ++i) old.push_back(MakeTest("A", i, Days(2023, 1, 1)));
    ASSERT_EQ(Store(connection, old), 2000u);
    const auto before = ReadBytes(path);

    DownloadStore store(connection);
    std::vector<DownloadedTest> fresh;
    // Numbers 10001 to 13000 are free in the index, so these 3000 rows could be written; they come
    // before the one that fails.
    for (int i = 1; i <= 3000; ++i) fresh.push_back(MakeTest("B", 10000 + i, Days(2023, 1, 2)));
    for (const auto& t : fresh) ASSERT_TRUE(store.StoreDeviceRecord(t));
    // Accepted here because instrument "B" makes the key new; the index refuses it at the commit.
    EXPECT_TRUE(store.StoreDeviceRecord(MakeTest("B", 1, Days(2023, 1, 1))));  // SerialNo 1 is taken
    EXPECT_THROW(store.commit(), Error);
    // Rows ahead of the refused one must not stay in the file either, hence the comparison of the
    // whole file.
    EXPECT_EQ(ReadBytes(path), before);

    // The rows that were not written are no duplicates afterwards; the table's rows still are.
    for (const auto& t : old) ASSERT_FALSE(store.StoreDeviceRecord(t)) << t.serialNo;
    for (const auto& t : fresh) ASSERT_TRUE(store.StoreDeviceRecord(t)) << t.serialNo;
    // The refused row is not handed over again, so this time the 3000 rows go in. It also shows
    // that the store can be used after a failed commit.
    EXPECT_EQ(store.commit(), fresh.size());
}

TEST_F(DownloadStoreTest, NeedsEveryMappedColumn) {
    ScratchDir other;
    const std::string path = other.file("old.mdb");
    {
        auto db = jet::Database::create(path);
        jet::TableDef def = TestsTableDef();
        // Leaves the table without one column that the mapping fills.
        def.columns.erase(def.columns.begin() + def.columnIndex("TestMode"));
        db->createTable(def);
    }
    Connection old(path);
    // The constructor itself throws, so a missing column is noticed before a record is taken.
    EXPECT_THROW(DownloadStore store(old), Error);
    // Has to run before the store is built: after it, the same constructor on the same connection
    // succeeds.
    SchemaCheck(old);
    DownloadStore store(old);
    EXPECT_TRUE(store.StoreDeviceRecord(MakeTest("A", 1, Days(2023, 1, 1))));
    EXPECT_EQ(store.commit(), 1u);
}

}  // namespace
