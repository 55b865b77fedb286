#pragma once
// A tester that lives in memory and answers the request/reply protocol over the same transport
// interface as the real one. It serves tests, benchmarks and a demo mode without hardware, and
// can misbehave on request the ways a real tester on a cable does.

#include "device/hid_transport.h"
#include "device/protocol.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace device {

enum class TesterFault {
    DropReply,      // this one request gets no reply; later ones are answered
    LateReply,      // the reply to this request comes only after the next read has given up
    ShortReply,     // the reply to this request comes with too few bytes
    StopAnswering,  // from this request on nothing is answered
    RejectWrite,    // this request cannot be written
    Vanish,         // the tester is unplugged right after taking this request
    Unidentified,   // the reply to this request comes, but without the information (byte 2 is 0)
};

class SimulatedTester final : public HidTransport {
public:
    // Answers from these records; record number k is records[k - 1]. `serialNumber` is six hex
    // digits ("00127A").
    explicit SimulatedTester(std::vector<RawRecord> records, std::string_view serialNumber = "00127A");
    // `count` realistic records made by GenerateDeviceRecords(count, seed).
    SimulatedTester(int count, std::uint32_t seed, std::string_view serialNumber);

    const std::vector<RawRecord>& records() const;
    std::string serialNumber() const;
    HidInterface testerInterface() const;

    // Every request that reached the tester, in order.
    const std::vector<Report>& requests() const;
    void clearRequests();
    // Makes `fault` at the request with this number, counting from 1 every request written to
    // the tester (taken or not) since it was made.
    void injectFault(TesterFault fault, int atRequest);
    // Interfaces of other HID devices, listed before the tester when enumerating.
    void setOtherInterfaces(std::vector<HidInterface> interfaces);
    // Opening a handle fails, as without access rights to the device node.
    void denyAccess(bool deny);
    // Makes each reply take this long, so that a demo shows its progress.
    void setReplyDelay(std::chrono::milliseconds delay);

    std::vector<HidInterface> enumerate() override;
    std::unique_ptr<HidHandle> open(const std::string& path) override;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// Realistic records with test numbers 1..count: every unit code of the table and some without
// a unit, every test mode (and bits above the mode), measured and qualitative results, a few
// invalid dates and missing calibrations, Cyrillic user fields, GPS texts with the brace.
// The same count and seed always give the same records.
std::vector<RawRecord> GenerateDeviceRecords(int count, std::uint32_t seed);

// UTF-8 text as tester text bytes (the inverse of DeviceTextToAnsi); characters the tester
// cannot show become '?'.
std::string EncodeDeviceText(std::string_view utf8);

}  // namespace device
