// A download as the window and the command line run it, on the simulated tester: a tester that
// does not report itself gives no number and nothing to download; the same records, however
// they come again (downloaded twice, exported and imported back, twice), are in Tests once.

#include <gtest/gtest.h>

#include "device/simulated_tester.h"
#include "jet/database.h"
#include "records/connection.h"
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

DownloadResult DownloadAll(Connection& c, device::SimulatedTester& tester) {
    device::DeviceLink link;
    device::DeviceInfo info;
    EXPECT_EQ(ConnectTester(link, &tester, info), TesterAnswer::Identified);
    const DownloadResult result =
        DownloadRecords(c, link, info.serialNumber, 1, info.recordCount, common::FormatSettings{});
    device::CloseDeviceLink(link);
    return result;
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
