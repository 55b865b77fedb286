#include "device/download.h"
#include "device/protocol.h"
#include "device/simulated_tester.h"

#include <gtest/gtest.h>

#include <deque>

namespace device {
namespace {

// Bytes that are not given stay zero, so comparing with this report also checks that the rest of a
// request is empty. The list must not be longer than a report.
Report bytes(std::initializer_list<int> head) {
    Report r{};
    std::size_t i = 0;
    for (int b : head) r[i++] = static_cast<std::uint8_t>(b);
    return r;
}

TEST(Requests, AreLaidOutByteForByte) {
    EXPECT_EQ(MakeOpeningRequest(), bytes({0, 1, 1}));
    for (int n = 1; n <= 6; ++n) EXPECT_EQ(MakeInfoRequest(n), bytes({0, 1, n, 3, 10, 32})) << n;
    // The part number comes before the record number, which is sent high byte first: 300 is
    // 0x012C, so 0x01 and then 0x2C. The last row, 65535, fills both bytes.
    EXPECT_EQ(MakeRecordRequest(1, 1), bytes({0, 2, 1, 0x00, 0x01}));
    EXPECT_EQ(MakeRecordRequest(4, 300), bytes({0, 2, 4, 0x01, 0x2C}));
    EXPECT_EQ(MakeRecordRequest(2, 65535), bytes({0, 2, 2, 0xFF, 0xFF}));
}

// Leading zeros are kept, so 0x00 gives "00" and the text has six characters for any three bytes.
TEST(SerialNumberText, IsSixCapitalHexDigitsInByteOrder) {
    const std::uint8_t a[] = {0x00, 0x12, 0x7A}, b[] = {0x01, 0x23, 0x45}, c[] = {0xAB, 0xcd, 0xEF};
    EXPECT_EQ(SerialNumberText(a), "00127A");
    EXPECT_EQ(SerialNumberText(b), "012345");
    EXPECT_EQ(SerialNumberText(c), "ABCDEF");
}

TEST(TakeInfoReply, ReadsCountSerialAndFlagsOnlyFromTheInformationReply) {
    // After the three leading bytes come the count, high byte first (0x01, 0x00 is 256), three
    // serial bytes and three flags.
    Report reply = bytes({0, 1, 1, 0x01, 0x00, 0x00, 0x12, 0x7A, 1, 0, 1});
    DeviceInfo info;
    ASSERT_TRUE(TakeInfoReply(reply, info));
    EXPECT_TRUE(info.received);
    EXPECT_EQ(info.recordCount, 256);
    EXPECT_EQ(info.serialNumber, "00127A");
    EXPECT_EQ(info.fieldFlags[0], 1);
    EXPECT_EQ(info.fieldFlags[1], 0);
    EXPECT_EQ(info.fieldFlags[2], 1);

    DeviceInfo untouched;
    // Only the third byte differs in kind, 2 instead of 1. The reply is refused and the count of
    // 0xFFFF in it must not reach the structure.
    EXPECT_FALSE(TakeInfoReply(bytes({0, 1, 2, 0xFF, 0xFF, 1, 2, 3}), untouched));
    EXPECT_FALSE(untouched.received);
    EXPECT_EQ(untouched.recordCount, 0);
}

// A tester answering each request with the next reply of a script.
class ScriptedTester final : public HidTransport, public HidHandle {
public:
    std::deque<Report> replies;

    std::vector<HidInterface> enumerate() override { return {{"scripted", "HID\\VID_04D8&PID_003F"}}; }
    std::unique_ptr<HidHandle> open(const std::string&) override {
        // The link owns the handles it opens and destroys them, but the scripted tester lives on
        // the test's stack. Each handle is therefore a small forwarder, and both of the link's
        // handles draw on the same script.
        struct Ref final : HidHandle {
            HidHandle& to;
            explicit Ref(HidHandle& h) : to(h) {}
            int writeReport(const Report& r) override { return to.writeReport(r); }
            int readReport(Report& r, int t) override { return to.readReport(r, t); }
        };
        return std::make_unique<Ref>(*this);
    }
    // Requests are accepted in full without being looked at, so the replies depend only on their
    // order in the script.
    int writeReport(const Report&) override { return kReportSize; }
    int readReport(Report& r, int) override {
        // An empty script returns 0 bytes, as a tester that does not answer would.
        if (replies.empty()) return 0;
        r = replies.front();
        replies.pop_front();
        return kReportSize;
    }
};

// Replies 2 and 4 of the six carry information, with counts 5 and 9. The later one replaces both
// count and serial number, so reading must not stop at the first match.
TEST(ReadDeviceInfo, TheLastInformationReplyWins) {
    ScriptedTester tester;
    tester.replies = {bytes({0, 1, 2}), bytes({0, 1, 1, 0, 5, 0, 0, 1}), bytes({0, 1, 3}),
                      bytes({0, 1, 1, 0, 9, 0, 0, 2}), bytes({0, 1, 5}), bytes({0, 1, 6})};
    DeviceLink link;
    ASSERT_TRUE(OpenDeviceLink(link, tester));
    const DeviceInfo info = ReadDeviceInfo(link);
    EXPECT_TRUE(info.received);
    EXPECT_EQ(info.recordCount, 9);
    EXPECT_EQ(info.serialNumber, "000002");
}

TEST(ReadDeviceInfo, WithoutAnInformationReplyNothingIsReceived) {
    ScriptedTester tester;
    // The third byte runs from 2 to 7 and is never 1, so none of the six replies counts as
    // information, yet the reading ends without an error.
    for (int n = 1; n <= 6; ++n) tester.replies.push_back(bytes({0, 1, n + 1}));
    DeviceLink link;
    ASSERT_TRUE(OpenDeviceLink(link, tester));
    EXPECT_FALSE(ReadDeviceInfo(link).received);
}

// A count of 256 needs the high byte: with the two bytes swapped it would read as 1.
TEST(ReadDeviceInfo, ReportsTheSimulatedTestersCountAndSerial) {
    SimulatedTester tester(std::vector<RawRecord>(256), "00127A");
    DeviceLink link;
    ASSERT_TRUE(OpenDeviceLink(link, tester));
    const DeviceInfo info = ReadDeviceInfo(link);
    EXPECT_TRUE(info.received);
    EXPECT_EQ(info.recordCount, 256);
    EXPECT_EQ(info.serialNumber, "00127A");
}

// The parts run inside the records: all four parts of one record are requested before the next
// record begins.
std::vector<Report> recordRequests(std::initializer_list<int> numbers) {
    std::vector<Report> out;
    for (int k : numbers)
        for (int n = 1; n <= 4; ++n) out.push_back(MakeRecordRequest(n, k));
    return out;
}

// One opening, six information and four record requests make eleven. The whole list is compared,
// so an extra or repeated request fails as well.
TEST(ExchangeTrace, ADownloadOfOneRecordMakesElevenExchanges) {
    SimulatedTester tester(3, 7, "00127A");
    DeviceLink link;
    ASSERT_TRUE(OpenDeviceLink(link, tester));
    SendOpeningRequest(link);
    ASSERT_EQ(ReadDeviceInfo(link).recordCount, 3);
    const RecordReadResult read = ReadDeviceRecords(link, 1, 1);
    ASSERT_TRUE(read.complete);

    std::vector<Report> expected = {MakeOpeningRequest()};
    for (int n = 1; n <= 6; ++n) expected.push_back(MakeInfoRequest(n));
    for (const Report& r : recordRequests({1})) expected.push_back(r);
    EXPECT_EQ(tester.requests(), expected);
}

// Reading records needs no opening or information request first, so the trace holds just 3 × 4 =
// 12 requests.
TEST(ExchangeTrace, RecordsFiveToSevenAreTwelveExchangesInOrder) {
    SimulatedTester tester(9, 7, "00127A");
    DeviceLink link;
    ASSERT_TRUE(OpenDeviceLink(link, tester));
    const RecordReadResult read = ReadDeviceRecords(link, 5, 3);
    ASSERT_TRUE(read.complete);
    EXPECT_EQ(tester.requests(), recordRequests({5, 6, 7}));
    ASSERT_EQ(read.records.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(read.records[i].recordNumber, 5 + static_cast<int>(i));
        EXPECT_EQ(read.records[i].raw, tester.records()[4 + i]);
    }
}

TEST(ReadDeviceRecord, AssemblesTheFourPartsOfRecord300) {
    std::vector<RawRecord> records(300);
    // Neighbouring bytes differ by 7, so a part put in the wrong place or shifted by a byte
    // changes the record. Record 300 is element 299; the other records stay zero.
    for (std::size_t i = 0; i < kRawRecordSize; ++i) records[299][i] = static_cast<std::uint8_t>(i * 7 + 1);
    SimulatedTester tester(records, "00127A");
    DeviceLink link;
    ASSERT_TRUE(OpenDeviceLink(link, tester));
    RawRecord got{};
    ReadDeviceRecord(link, 300, got);
    EXPECT_EQ(got, records[299]);
    ASSERT_EQ(tester.requests().size(), 4u);
    // Record 300 also needs both bytes of the record number, 1 × 256 + 44.
    EXPECT_EQ(tester.requests()[0][3], 0x01);
    EXPECT_EQ(tester.requests()[0][4], 0x2C);
}

}  // namespace
}  // namespace device
