/*
 * Checks the reading of a range of records from a simulated tester: the progress calls, the order
 * of the records and what is left after a fault. Faults are set for a request number, so the tests
 * count exchanges: one opening request, six for the device information and four for each record. A
 * fault during the records comes back in the result with the records read before it, while a fault
 * during the device information is thrown as an Error.
 */
#include "device/download.h"
#include "device/error.h"
#include "device/simulated_tester.h"

#include <gtest/gtest.h>

#include <utility>

namespace device {
namespace {

std::vector<std::pair<int, int>> progressOf(int total, int first, int count) {
    SimulatedTester tester(total, 3, "00127A");
    DeviceLink link;
    // EXPECT is used here because gtest's ASSERT macros need a function that returns void.
    EXPECT_TRUE(OpenDeviceLink(link, tester));
    std::vector<std::pair<int, int>> calls;
    const RecordReadResult read =
        ReadDeviceRecords(link, first, count, [&](int p, int k) { calls.emplace_back(p, k); });
    EXPECT_TRUE(read.complete);
    EXPECT_EQ(read.records.size(), static_cast<std::size_t>(count));
    return calls;
}

// With 200 records two share each percent, and only the first of them reports. Percent p starts at
// record 1 + 2p, so the last call is 99 at record 199.
TEST(ReadDeviceRecords, ReportsEachWholePercentOnceAndNeverHundred) {
    const auto calls = progressOf(200, 1, 200);
    ASSERT_EQ(calls.size(), 100u);
    for (int p = 0; p < 100; ++p) EXPECT_EQ(calls[p], std::make_pair(p, 1 + 2 * p));
}

// Fifty records move the progress by 2 percent each, so odd values do not occur. The record number
// in the call is the one on the device, starting at 3 here, not the position in the range.
TEST(ReadDeviceRecords, SkipsPercentagesThatNoRecordStartsAt) {
    const auto calls = progressOf(60, 3, 50);
    ASSERT_EQ(calls.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(calls[i], std::make_pair(2 * i, 3 + i));

    // Whole-number division gives 0, 100 / 3 = 33 and 200 / 3 = 66.
    const auto three = progressOf(7, 5, 3);
    EXPECT_EQ(three, (std::vector<std::pair<int, int>>{{0, 5}, {33, 6}, {66, 7}}));
}

TEST(ReadDeviceRecords, ReturnsTheChosenRangeInOrder) {
    SimulatedTester tester(7, 11, "00127A");
    DeviceLink link;
    ASSERT_TRUE(OpenDeviceLink(link, tester));
    const RecordReadResult read = ReadDeviceRecords(link, 3, 5);
    ASSERT_TRUE(read.complete);
    EXPECT_EQ(read.failedRecordNumber, 0);
    EXPECT_TRUE(read.error.empty());
    ASSERT_EQ(read.records.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(read.records[i].recordNumber, 3 + static_cast<int>(i));
        // Record numbers start at 1 and the simulated list at 0, so record 3 is element 2.
        EXPECT_EQ(read.records[i].raw, tester.records()[2 + i]);
    }
}

// Records 4..8 are read; the tester fails during record 6. Request numbers count from 1 for this
// link: record 4 takes requests 1-4, record 5 takes 5-8, record 6 takes 9-12.
TEST(ReadDeviceRecords, AFaultStopsTheReadingAndKeepsTheRecordsBefore) {
    struct Row {
        TesterFault fault;
        int atRequest;
        const char* says;
    };
    // The request numbers run from 9 to 12, so the faults fall on different parts of record 6, yet
    // all must give the same count of kept records.
    const Row rows[] = {
        {TesterFault::DropReply, 11, "Прибор не ответил."},
        {TesterFault::ShortReply, 12, "Прибор прислал неполный ответ."},
        {TesterFault::StopAnswering, 9, "Прибор не ответил."},
        {TesterFault::RejectWrite, 10, "Не удалось передать запрос прибору."},
        {TesterFault::Vanish, 11, "Связь с прибором потеряна."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.fault));
        SimulatedTester tester(10, 5, "00127A");
        tester.injectFault(r.fault, r.atRequest);
        DeviceLink link;
        ASSERT_TRUE(OpenDeviceLink(link, tester));
        const RecordReadResult read = ReadDeviceRecords(link, 4, 5);

        EXPECT_FALSE(read.complete);
        EXPECT_EQ(read.failedRecordNumber, 6);
        EXPECT_NE(read.error.find("запись № 6 не прочитана"), std::string::npos) << read.error;
        EXPECT_NE(read.error.find(r.says), std::string::npos) << read.error;
        EXPECT_NE(read.error.find("Прочитано записей: 2."), std::string::npos) << read.error;
        ASSERT_EQ(read.records.size(), 2u);
        EXPECT_EQ(read.records[0].raw, tester.records()[3]);
        EXPECT_EQ(read.records[1].raw, tester.records()[4]);
        // Nothing is asked after the failing exchange.
        EXPECT_LE(tester.requests().size(), static_cast<std::size_t>(r.atRequest));
    }
}

TEST(ReadDeviceRecords, AFaultOnTheFirstRecordReturnsNothing) {
    SimulatedTester tester(10, 5, "00127A");
    tester.injectFault(TesterFault::DropReply, 1);
    DeviceLink link;
    ASSERT_TRUE(OpenDeviceLink(link, tester));
    const RecordReadResult read = ReadDeviceRecords(link, 1, 10);
    EXPECT_FALSE(read.complete);
    EXPECT_EQ(read.failedRecordNumber, 1);
    EXPECT_TRUE(read.records.empty());
}

TEST(ReadDeviceRecords, AnUnpluggedTesterIsGoneForTheNextConnection) {
    SimulatedTester tester(20, 5, "00127A");
    DeviceLink link;
    ASSERT_TRUE(OpenDeviceLink(link, tester));
    SendOpeningRequest(link);
    ASSERT_EQ(ReadDeviceInfo(link).recordCount, 20);
    // Opening and information take 7 requests and nine whole records 36 more, so request 45 is the
    // second one of record 10.
    tester.injectFault(TesterFault::Vanish, 7 + 4 * 9 + 2);  // during record 10
    const RecordReadResult read = ReadDeviceRecords(link, 1, 20);
    EXPECT_EQ(read.failedRecordNumber, 10);
    EXPECT_EQ(read.records.size(), 9u);
    // The link is closed before the next attempt, so that attempt fails because the tester is gone
    // and not because of old handles.
    CloseDeviceLink(link);
    EXPECT_FALSE(OpenDeviceLink(link, tester));
}

TEST(ConnectingToAFailingTester, ThrowsTheDeviceError) {
    SimulatedTester tester(20, 5, "00127A");
    // The opening request is number 1, so the third information request is number 4.
    tester.injectFault(TesterFault::StopAnswering, 4);  // the third information request
    DeviceLink link;
    ASSERT_TRUE(OpenDeviceLink(link, tester));
    SendOpeningRequest(link);
    try {
        ReadDeviceInfo(link);
        FAIL() << "a silent tester gave information";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::NoReply);
    }
}

}  // namespace
}  // namespace device
