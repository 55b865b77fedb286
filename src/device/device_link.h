#pragma once
// Finding, opening and talking to the tester: one request report out, one reply report in.

#include "device/hid_transport.h"

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace device {

// The tester is any HID interface whose hardware id holds this text, in any mix of letter cases.
inline constexpr std::string_view kTesterHardwareId = "Vid_04d8&Pid_003F";

// A reply must come within this time; the tester answers at once, so waiting longer only
// freezes the window when it has gone silent.
inline constexpr int kDefaultReplyTimeoutMs = 3000;

// The open connection to the tester. Written through one handle and read through another,
// both on the same interface; a handle that is null is closed (or failed to open).
struct DeviceLink {
    std::unique_ptr<HidHandle> writeHandle;
    std::unique_ptr<HidHandle> readHandle;
    int replyTimeoutMs = kDefaultReplyTimeoutMs;
    // A reply that came late or short may still be on its way; the next exchange first throws
    // away whatever is waiting, so that it cannot be taken as the answer to a later request.
    bool discardPendingReplies = false;

    bool isOpen() const { return writeHandle != nullptr && readHandle != nullptr; }
};

bool HardwareIdMatchesTester(std::string_view hardwareId);

// Index of the first interface, in enumeration order, that is the tester.
std::optional<std::size_t> FindTesterInterface(const std::vector<HidInterface>& interfaces);

// True when a tester was found, even if a handle could not be opened: the first exchange then
// fails with an error saying so (ErrorKind::NotOpen). False leaves both handles closed.
bool OpenDeviceLink(DeviceLink& link, HidTransport& transport);
bool OpenDeviceLink(DeviceLink& link);  // on the machine's HID interfaces

// Writes the request and reads one reply into `reply`. Throws device::Error when the request
// does not go out, the read fails, no reply comes in time, or the reply is short; `reply` is then
// zeroed so that nothing of a failed exchange can be mistaken for data.
void ExchangeReport(DeviceLink& link, const Report& request, Report& reply);

void CloseDeviceLink(DeviceLink& link);

}  // namespace device
