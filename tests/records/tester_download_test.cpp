// A download as the window and the command line run it, on the simulated tester: a tester that
// does not report itself gives no number and nothing to download; the same records, however
// they come again (downloaded twice, exported and imported back, twice), are in Tests once.

#include <gtest/gtest.h>

#include <set>

#include "device/record.h"
#include "device/simulated_tester.h"
#include "jet/database.h"
#include "records/connection.h"
#include "records/download_store.h"
#include "records/tester_download.h"
#include "records/tests_table.h"
#include "records/transfer.h"
#include "records_fixture.h"

using namespace records;
using namespace records_test;

namespace {

class NoTester : public device::HidTransport {
public:
    std::vector<device::HidInterface> enumerate() override { return {{"/dev/hidraw0", "HID\\VID_046D&PID_C52B"}}; }
    std::unique_ptr<device::HidHandle> open(const std::string&) override { return nullptr; }
};

std::size_t Rows(jet::Database& db, std::size_t* nullResults = nullptr) {
    const int result = db.table("Tests").columnIndex("AlcoholContent");
    std::size_t n = 0;
    db.scan(
        "Tests",
        [&](jet::RowId, std::span<const jet::Value> cells) {
            ++n;
            if (nullResults && jet::isNull(cells[0])) ++*nullResults;
            return true;
        },
        std::span<const int>(&result, 1));
    return n;
}

common::FormatSettings Separator(char decimal) {
    common::FormatSettings f;
    f.decimalSeparator = decimal;
    return f;
}

// Records first..last of the tester (all of them without `last`), under the given locale.
DownloadResult DownloadAll(Connection& c, device::SimulatedTester& tester,
                           const common::FormatSettings& format = {}, int first = 1, int last = 0) {
    device::DeviceLink link;
    device::DeviceInfo info;
    EXPECT_EQ(ConnectTester(link, &tester, info), TesterAnswer::Identified);
    if (last == 0) last = info.recordCount;
    const DownloadResult result = DownloadRecords(c, link, info.serialNumber, first, last - first + 1, format);
    device::CloseDeviceLink(link);
    return result;
}

// The decimal separators the stored results are spelled with.
std::set<char> ResultSeparators(jet::Database& db) {
    const int result = db.table("Tests").columnIndex("AlcoholContent");
    std::set<char> out;
    db.scan(
        "Tests",
        [&](jet::RowId, std::span<const jet::Value> cells) {
            if (const auto* text = std::get_if<std::string>(&cells[0]))
                out.insert(text->find('.') != std::string::npos ? '.' : text->find(',') != std::string::npos ? ',' : '?');
            return true;
        },
        std::span<const int>(&result, 1));
    return out;
}

// The tester's records as a download under `format` makes them into rows.
std::vector<DownloadedTest> TestsOf(const device::SimulatedTester& tester, const std::string& instrument,
                                    const common::FormatSettings& format, std::size_t count) {
    std::vector<DownloadedTest> out;
    for (std::size_t i = 0; i < count; ++i) {
        device::_STTblLog log;
        EXPECT_TRUE(device::DecodeDeviceRecord(tester.records()[i], log, format));
        out.push_back(MakeDownloadedTest(log, instrument, format));
    }
    return out;
}

// Rows written as they are, past the duplicate check: what downloads under two locales left in
// the files of earlier versions.
void InsertAsGiven(Connection& c, const std::vector<DownloadedTest>& tests) {
    jet::Database& db = c.database();
    const jet::TableDef def = db.table("Tests");
    auto at = [&](const char* name) { return static_cast<std::size_t>(def.columnIndex(name)); };
    auto text = [](const std::string& s) { return s.empty() ? jet::Value{} : jet::Value{s}; };
    std::vector<std::vector<jet::Value>> rows;
    for (const DownloadedTest& t : tests) {
        std::vector<jet::Value> row(def.columns.size());
        row[at("DeviceID")] = text(t.deviceId);
        row[at("SerialNo")] = t.serialNo;
        row[at("DateTime")] = jet::DateTime{t.dateTime};
        row[at("AlcoholContent")] = text(t.alcoholContent);
        row[at("Units")] = text(t.units);
        row[at("TestMode")] = text(t.testMode);
        rows.push_back(std::move(row));
    }
    db.insertRows("Tests", rows);
}

TEST(ConnectTester, OnlyATesterThatReportsItselfCanBeDownloaded) {
    device::DeviceLink link;
    device::DeviceInfo info;
    NoTester none;
    EXPECT_EQ(ConnectTester(link, &none, info), TesterAnswer::NotFound);
    EXPECT_FALSE(link.isOpen());

    // The information request is answered, but the reply does not carry the information.
    device::SimulatedTester silent(5, 1, "00AAAA");
    silent.injectFault(device::TesterFault::Unidentified, 2);
    EXPECT_EQ(ConnectTester(link, &silent, info), TesterAnswer::Unidentified);
    EXPECT_FALSE(info.received);
    EXPECT_FALSE(link.isOpen());

    device::SimulatedTester tester(5, 1, "00BBBB");
    EXPECT_EQ(ConnectTester(link, &tester, info), TesterAnswer::Identified);
    EXPECT_EQ(info.serialNumber, "00BBBB");
    EXPECT_EQ(info.recordCount, 5);
    EXPECT_TRUE(link.isOpen());
    device::CloseDeviceLink(link);
}

TEST(DownloadRangeValid, TheDialogsRule) {
    struct Case {
        long long first, count, total;
        bool valid;
    };
    for (const Case& c : {Case{3, 5, 7, true}, Case{3, 6, 7, false}, Case{0, 1, 7, false}, Case{1, 0, 7, false},
                          Case{1, 7, 7, true}, Case{-1, 3, 7, false}, Case{1, 1, 0, false}}) {
        EXPECT_EQ(DownloadRangeValid(c.first, c.count, c.total), c.valid) << c.first << " " << c.count << " " << c.total;
    }
}

TEST(TesterDownload, TheSameRecordsAreStoredOnceHoweverTheyComeAgain) {
    ScratchDir dir;
    Connection here(NewStatDatabase(dir, "stat.mdb"));
    device::SimulatedTester tester(300, 2024, "00127A");

    const DownloadResult first = DownloadAll(here, tester);
    EXPECT_TRUE(first.complete);
    std::size_t refusals = 0;
    const std::size_t stored = Rows(here.database(), &refusals);
    EXPECT_EQ(static_cast<std::size_t>(first.newRecords), stored);
    EXPECT_GT(stored, 250u);
    EXPECT_GT(refusals, 0u) << "the demo records hold tests without a result";

    // Downloaded again: nothing new.
    EXPECT_EQ(DownloadAll(here, tester).newRecords, 0);
    EXPECT_EQ(Rows(here.database()), stored);

    // Exported and imported back, twice: nothing new either time.
    const std::string file = dir.file("all.mdb");
    ASSERT_EQ(ExportTests(here, file, ""), stored);
    for (int round = 0; round < 2; ++round) {
        const ImportCounts counts = ImportTests(here, file);
        EXPECT_EQ(counts.inFile, stored);
        EXPECT_EQ(counts.added, 0u) << "round " << round;
    }
    EXPECT_EQ(Rows(here.database()), stored);

    // Elsewhere: imported first, then downloaded from the tester, then imported from a second
    // file with the same records.
    Connection there(NewStatDatabase(dir, "there.mdb"));
    EXPECT_EQ(ImportTests(there, file).added, stored);
    EXPECT_EQ(DownloadAll(there, tester).newRecords, 0);
    const std::string second = dir.file("second.mdb");
    ASSERT_EQ(ExportTests(here, second, ""), stored);
    EXPECT_EQ(ImportTests(there, second).added, 0u);
    EXPECT_EQ(Rows(there.database()), stored);
}

}  // namespace

// The separator of a download follows the process's locale, which differs between the desktop
// session, a terminal and a scheduled download; a file keeps the one its rows already use.
TEST(TesterDownload, AFileKeepsOneDecimalSeparatorWhateverTheLocale) {
    ScratchDir dir;
    for (const char first : {'.', ','}) {
        const char other = first == '.' ? ',' : '.';
        SCOPED_TRACE(std::string("first under '") + first + "'");
        Connection c(NewStatDatabase(dir, first == '.' ? "point.mdb" : "comma.mdb"));
        device::SimulatedTester tester(300, 2024, "00127A");

        // An empty file takes the locale's; the tester's newer records downloaded under the
        // other locale are new, and spelled as the rows before them.
        const int older = DownloadAll(c, tester, Separator(first), 1, 150).newRecords;
        EXPECT_GT(older, 120);
        const int newer = DownloadAll(c, tester, Separator(other)).newRecords;
        EXPECT_GT(newer, 120);
        EXPECT_EQ(Rows(c.database()), static_cast<std::size_t>(older + newer));
        EXPECT_EQ(ResultSeparators(c.database()), std::set<char>{first});

        for (const char again : {other, first}) EXPECT_EQ(DownloadAll(c, tester, Separator(again)).newRecords, 0);
        EXPECT_EQ(Rows(c.database()), static_cast<std::size_t>(older + newer));
    }
}

// A file where earlier versions stored the same tests under both locales: every further
// download and import recognises both spellings.
TEST(TesterDownload, TestsStoredTwiceByTheLocaleAreRecognised) {
    ScratchDir dir;
    device::SimulatedTester tester(300, 2024, "00127A");
    Connection twice(NewStatDatabase(dir, "twice.mdb"));
    InsertAsGiven(twice, TestsOf(tester, "00127A", Separator('.'), 300));
    InsertAsGiven(twice, TestsOf(tester, "00127A", Separator(','), 200));
    ASSERT_EQ(ResultSeparators(twice.database()), (std::set<char>{'.', ','}));
    const std::size_t stored = Rows(twice.database());

    for (const char separator : {',', '.'})
        EXPECT_EQ(DownloadAll(twice, tester, Separator(separator)).newRecords, 0) << separator;
    EXPECT_EQ(Rows(twice.database()), stored);

    // Its export imported where the tester was downloaded under either locale: nothing new,
    // and the results keep the one spelling of that file.
    const std::string file = dir.file("twice-export.mdb");
    ASSERT_EQ(ExportTests(twice, file, ""), stored);
    for (const char separator : {',', '.'}) {
        Connection here(NewStatDatabase(dir, separator == '.' ? "point.mdb" : "comma.mdb"));
        const std::size_t downloaded = static_cast<std::size_t>(DownloadAll(here, tester, Separator(separator)).newRecords);
        EXPECT_EQ(ImportTests(here, file).added, 0u) << separator;
        EXPECT_EQ(Rows(here.database()), downloaded);
        EXPECT_EQ(ResultSeparators(here.database()), std::set<char>{separator});
    }
}

// An import from a file written under the other locale adds only the tests the file lacks,
// spelled as the rows already there.
TEST(ImportTests, TakesTheResultSpellingOfTheFileImportedInto) {
    ScratchDir dir;
    device::SimulatedTester tester(300, 2024, "00127A");
    Connection comma(NewStatDatabase(dir, "comma.mdb"));
    DownloadAll(comma, tester, Separator(','));
    const std::string file = dir.file("comma-export.mdb");
    const std::size_t exported = ExportTests(comma, file, "");

    Connection point(NewStatDatabase(dir, "point.mdb"));
    const std::size_t older = static_cast<std::size_t>(DownloadAll(point, tester, Separator('.'), 1, 150).newRecords);
    const ImportCounts counts = ImportTests(point, file);
    EXPECT_EQ(counts.inFile, exported);
    EXPECT_EQ(older + counts.added, exported);
    EXPECT_GT(counts.added, 120u);
    EXPECT_EQ(ResultSeparators(point.database()), std::set<char>{'.'});
    EXPECT_EQ(DownloadAll(point, tester, Separator(',')).newRecords, 0);

    // Into an empty file the results come as the file spells them.
    Connection empty(NewStatDatabase(dir, "empty.mdb"));
    EXPECT_EQ(ImportTests(empty, file).added, exported);
    EXPECT_EQ(ResultSeparators(empty.database()), std::set<char>{','});
}

// The summary's line about the tester's adjustment: the one of its latest dated record, judged
// on the day of the download.
TEST(TesterDownload, TheTestersLatestAdjustmentIsReported) {
    ScratchDir dir;
    Connection here(NewStatDatabase(dir, "stat.mdb"));
    device::SimulatedTester tester(300, 2024, "00127A");
    const DownloadResult result = DownloadAll(here, tester);

    double latestDay = 0, latestAdjustment = 0;
    const auto& table = here.database().table("Tests");
    const int columns[] = {table.columnIndex("DateTime"), table.columnIndex("Calibr")};
    here.database().scan(
        "Tests",
        [&](jet::RowId, std::span<const jet::Value> cells) {
            const auto* day = std::get_if<jet::DateTime>(&cells[0]);
            if (day != nullptr && day->days != 0 && day->days >= latestDay) {
                latestDay = day->days;
                const auto* adjusted = std::get_if<jet::DateTime>(&cells[1]);
                latestAdjustment = adjusted != nullptr ? adjusted->days : 0;
            }
            return true;
        },
        columns);
    EXPECT_GT(latestAdjustment, 0);
    EXPECT_EQ(result.latestAdjustmentDays, latestAdjustment);

    const double adjusted = Days(2022, 12, 28);
    const AdjustmentRule year;
    EXPECT_EQ(AdjustmentNoticeText("00127A", adjusted, Days(2024, 1, 10), year),
              "Регулировка прибора 00127A: 28.12.2022, срок истёк 28.12.2023");
    EXPECT_EQ(AdjustmentNoticeText("00127A", adjusted, Days(2023, 12, 1), year),
              "Регулировка прибора 00127A: 28.12.2022, срок истекает 28.12.2023");
    EXPECT_EQ(AdjustmentNoticeText("00127A", adjusted, Days(2023, 6, 1), year), "");
    EXPECT_EQ(AdjustmentNoticeText("00127A", 0, Days(2023, 6, 1), year), "");
}
