/*
 * Checks how a tester is found among the HID interfaces, how the link to it is opened and closed,
 * and how a single exchange behaves when something fails. Opening picks the first interface whose
 * hardware id matches; exchanges then go through the link's write and read handles. A true result
 * from opening says that a tester was found, not that its handles work, which shows at the first
 * exchange. Apart from the last test, which looks at the real machine, everything runs against
 * simulated devices.
 */
#include "device/device_link.h"
#include "device/error.h"
#include "device/protocol.h"
#include "device/simulated_tester.h"

#include <gtest/gtest.h>

namespace device {
namespace {

// Vendor and product must both match in full and be joined by "&": a product id cut to three
// digits or an underscore between the two is refused.
TEST(HardwareIdMatchesTester, FindsThePatternAnywhereInAnyCase) {
    struct Row {
        std::string id;
        bool tester;
    };
    const Row rows[] = {
        {"HID\\VID_04D8&PID_003F&REV_0002", true},
        {"hid\\vid_04d8&pid_003f&rev_0002", true},
        {"HID\\Vid_04d8&Pid_003F", true},
        {"USB\\VID_04D8&PID_003F&MI_00", true},
        {MakeHardwareId(0x04D8, 0x003F, 0x0100), true},
        {MakeHardwareId(0x04D8, 0x0040, 0x0100), false},
        {MakeHardwareId(0x046D, 0x003F, 0x0100), false},
        {"HID\\VID_04D8&PID_003", false},
        {"HID\\VID_04D8_PID_003F", false},
        {"", false},
    };
    for (const Row& r : rows) EXPECT_EQ(HardwareIdMatchesTester(r.id), r.tester) << r.id;
}

TEST(MakeHardwareId, IsTheWindowsFormWithCapitalHexDigits) {
    EXPECT_EQ(MakeHardwareId(0x04d8, 0x003f, 0x0002), "HID\\VID_04D8&PID_003F&REV_0002");
}

// Entries 1 and 2 both match, so the result is index 1. A list without a match, or an empty one,
// gives no value instead of an index.
TEST(FindTesterInterface, TakesTheFirstMatchInEnumerationOrder) {
    const std::vector<HidInterface> list = {
        {"/dev/hidraw0", "HID\\VID_046D&PID_C31C&REV_6400"},
        {"/dev/hidraw1", "HID\\VID_04D8&PID_003F&REV_0002"},
        {"/dev/hidraw2", "hid\\vid_04d8&pid_003f&rev_0002"},
    };
    EXPECT_EQ(FindTesterInterface(list), 1u);
    EXPECT_FALSE(FindTesterInterface({list[0]}).has_value());
    EXPECT_FALSE(FindTesterInterface({}).has_value());
}

// Two testers on one machine: the one enumerated first is the one talked to.
class TwoTesters final : public HidTransport {
public:
    SimulatedTester first{std::vector<RawRecord>(3), "000001"};
    SimulatedTester second{std::vector<RawRecord>(5), "000002"};

    std::vector<HidInterface> enumerate() override {
        // The keyboard comes first so that simply taking the first interface would fail the test.
        return {{"keyboard", "HID\\VID_046D&PID_C31C&REV_6400"}, first.testerInterface(),
                second.testerInterface()};
    }
    std::unique_ptr<HidHandle> open(const std::string& path) override {
        // Each simulated tester returns null for a path that is not its own, which passes the
        // request on to the second.
        if (auto h = first.open(path)) return h;
        return second.open(path);
    }
};

TEST(OpenDeviceLink, OpensTheFirstTesterAmongOtherDevices) {
    TwoTesters machine;
    DeviceLink link;
    ASSERT_TRUE(OpenDeviceLink(link, machine));
    ASSERT_TRUE(link.isOpen());
    SendOpeningRequest(link);
    EXPECT_EQ(ReadDeviceInfo(link).serialNumber, "000001");
    // One opening request and six information requests make 7.
    EXPECT_EQ(machine.first.requests().size(), 7u);
    EXPECT_TRUE(machine.second.requests().empty());
}

TEST(OpenDeviceLink, WithoutATesterFailsAndLeavesTheLinkClosed) {
    SimulatedTester tester(1, 1, "00127A");
    tester.setOtherInterfaces({{"keyboard", "HID\\VID_046D&PID_C31C&REV_6400"}});
    // The fault hits the first request, so the tester can still be opened and disappears during
    // the exchange that follows.
    tester.injectFault(TesterFault::Vanish, 1);
    DeviceLink link;
    ASSERT_TRUE(OpenDeviceLink(link, tester));
    Report reply{};
    EXPECT_THROW(ExchangeReport(link, MakeOpeningRequest(), reply), Error);  // unplugged now

    // The link still holds handles from the first opening. A failed search must clear them, or
    // later exchanges would go to a device that is gone.
    EXPECT_FALSE(OpenDeviceLink(link, tester));
    EXPECT_EQ(link.writeHandle, nullptr);
    EXPECT_EQ(link.readHandle, nullptr);
}

// The tester is found, so opening returns true, but access is denied and the link is not open.
// Callers that need to know before the first exchange must ask isOpen().
TEST(OpenDeviceLink, ATesterThatCannotBeOpenedIsReportedAtTheFirstExchange) {
    SimulatedTester tester(1, 1, "00127A");
    tester.denyAccess(true);
    DeviceLink link;
    ASSERT_TRUE(OpenDeviceLink(link, tester));
    EXPECT_FALSE(link.isOpen());
    Report reply{};
    try {
        ExchangeReport(link, MakeOpeningRequest(), reply);
        FAIL() << "exchange through unopened handles succeeded";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::NotOpen);
    }
}

TEST(CloseDeviceLink, ClosesBothHandlesAndFurtherExchangesFail) {
    SimulatedTester tester(1, 1, "00127A");
    DeviceLink link;
    ASSERT_TRUE(OpenDeviceLink(link, tester));
    CloseDeviceLink(link);
    EXPECT_EQ(link.writeHandle, nullptr);
    EXPECT_EQ(link.readHandle, nullptr);
    Report reply{};
    EXPECT_THROW(ExchangeReport(link, MakeOpeningRequest(), reply), Error);
    // The exchange was refused before anything reached the tester.
    EXPECT_TRUE(tester.requests().empty());
}

TEST(ExchangeReport, DetectsEveryFaultAndLeavesNoDataInTheReply) {
    struct Row {
        TesterFault fault;
        ErrorKind kind;
        // False for faults that last: a tester that has gone silent or vanished fails the
        // following exchange as well.
        bool nextExchangeWorks;
    };
    const Row rows[] = {
        {TesterFault::DropReply, ErrorKind::NoReply, true},
        {TesterFault::LateReply, ErrorKind::NoReply, true},
        {TesterFault::ShortReply, ErrorKind::ShortReply, true},
        {TesterFault::StopAnswering, ErrorKind::NoReply, false},
        {TesterFault::RejectWrite, ErrorKind::WriteFailed, true},
        {TesterFault::Vanish, ErrorKind::ReadFailed, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.fault));
        SimulatedTester tester(std::vector<RawRecord>(3, RawRecord{}), "ABCDEF");
        // The first exchange is left to succeed, which shows that the link worked before the fault
        // on the second.
        tester.injectFault(r.fault, 2);
        DeviceLink link;
        ASSERT_TRUE(OpenDeviceLink(link, tester));
        Report reply{};
        ExchangeReport(link, MakeInfoRequest(1), reply);
        EXPECT_EQ(reply[2], 1);

        // The buffer is filled with a value other than zero, so the later comparison with an empty
        // report proves that the failed exchange cleared it.
        reply.fill(0xEE);
        try {
            ExchangeReport(link, MakeInfoRequest(1), reply);
            // ADD_FAILURE lets the test go on, so the remaining rows are still tried; FAIL would
            // leave the test here.
            ADD_FAILURE() << "fault not detected";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), r.kind);
            EXPECT_FALSE(std::string(e.what()).empty());
        }
        EXPECT_EQ(reply, Report{});

        if (r.nextExchangeWorks) {
            ExchangeReport(link, MakeInfoRequest(1), reply);
            EXPECT_EQ(reply[2], 1);
        } else {
            EXPECT_THROW(ExchangeReport(link, MakeInfoRequest(1), reply), Error);
        }
    }
}

// The reply for record 1 arrives after its exchange has given up. The two records hold 0x11 and
// 0x22 throughout, so 0x22 in the first data byte, reply[3], shows that the stale reply was
// dropped and not paired with the request for record 2.
TEST(ExchangeReport, AReplyThatComesTooLateIsNotTakenForTheNextOne) {
    std::vector<RawRecord> records(2);
    records[0].fill(0x11);
    records[1].fill(0x22);
    SimulatedTester tester(records, "00127A");
    tester.injectFault(TesterFault::LateReply, 1);
    DeviceLink link;
    ASSERT_TRUE(OpenDeviceLink(link, tester));
    Report reply{};
    EXPECT_THROW(ExchangeReport(link, MakeRecordRequest(1, 1), reply), Error);
    ExchangeReport(link, MakeRecordRequest(1, 2), reply);
    EXPECT_EQ(reply[3], 0x22);
}

TEST(SystemHidTransport, ListsThisMachinesInterfacesInTheWindowsForm) {
    // Whatever HID devices this machine has; on a build server usually none.
    for (const HidInterface& i : SystemHidTransport().enumerate()) {
        EXPECT_FALSE(i.path.empty());
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // check.
        EXPECT_EQ(i.hardwareId.rfind("HID\\VID_", 0), 0u) << i.hardwareId;
    }
    // The expectations below hold only without a tester, and GTEST_SKIP returns from the test at
    // this point.
    if (FindTesterInterface(SystemHidTransport().enumerate())) GTEST_SKIP() << "a tester is plugged in";
    DeviceLink link;
    EXPECT_FALSE(OpenDeviceLink(link));
    EXPECT_FALSE(link.isOpen());
}

}  // namespace
}  // namespace device
