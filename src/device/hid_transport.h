#pragma once
// The narrow face of USB HID that the tester link needs. The real implementation sits on hidapi;
// the simulated tester implements the same interface, so the protocol code cannot tell them apart.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace device {

// Every transfer, both ways, is 65 bytes: byte 0 is the report ID (always 0 here), then the
// 64-byte report.
inline constexpr std::size_t kReportSize = 65;
using Report = std::array<std::uint8_t, kReportSize>;

struct HidInterface {
    std::string path;        // what open() takes
    std::string hardwareId;  // in the Windows form, e.g. "HID\VID_04D8&PID_003F&REV_0100"
};

// One open handle on a HID interface.
class HidHandle {
public:
    virtual ~HidHandle() = default;
    // Returns the bytes transferred (kReportSize when whole), or -1 on failure.
    virtual int writeReport(const Report& report) = 0;
    // Waits at most timeoutMs for one input report. Returns the bytes transferred counting the
    // report ID byte (kReportSize when whole), 0 when nothing came in time, -1 on failure.
    virtual int readReport(Report& report, int timeoutMs) = 0;
};

class HidTransport {
public:
    virtual ~HidTransport() = default;
    // The present HID interfaces in enumeration order; empty when there are none or the
    // enumeration failed.
    virtual std::vector<HidInterface> enumerate() = 0;
    // nullptr when the path cannot be opened.
    virtual std::unique_ptr<HidHandle> open(const std::string& path) = 0;
};

// The machine's HID interfaces through hidapi. Lives for the whole run.
HidTransport& SystemHidTransport();

// The hardware-id text Windows gives a HID interface, made from the numbers hidapi reports on
// every platform, so that one matching rule serves all of them.
std::string MakeHardwareId(unsigned vendorId, unsigned productId, unsigned releaseNumber);

}  // namespace device
