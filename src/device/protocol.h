#pragma once
// The tester's requests and replies. Each request is one exchange: one report out, one in.
// Order of a download: opening request, the six information requests, then four record
// requests per record in ascending record order.

#include "device/device_link.h"

#include <array>
#include <cstdint>
#include <string>

namespace device {

inline constexpr std::size_t kRawRecordSize = 248;
inline constexpr std::size_t kRecordPartSize = 62;  // reply bytes 3..64
inline constexpr int kRecordParts = 4;
inline constexpr int kInfoParts = 6;
using RawRecord = std::array<std::uint8_t, kRawRecordSize>;

enum RequestCode : std::uint8_t { kInfoRequest = 1, kRecordRequest = 2 };

struct DeviceInfo {
    bool received = false;
    int recordCount = 0;                   // 0..65535
    std::string serialNumber;              // six capital hex digits, e.g. "00127A"
    std::array<std::uint8_t, 10> fieldFlags{};
};

Report MakeOpeningRequest();
Report MakeInfoRequest(int part);                     // part 1..6
Report MakeRecordRequest(int part, int recordNumber);  // part 1..4, record 1..65535

// Takes a reply to an information request into `info` when it carries the information
// (byte 2 = 1); other replies are left alone. Returns whether it was taken.
bool TakeInfoReply(const Report& reply, DeviceInfo& info);

std::string SerialNumberText(const std::uint8_t* threeBytes);

// All three throw device::Error when an exchange fails (see ExchangeReport).
void SendOpeningRequest(DeviceLink& link);
DeviceInfo ReadDeviceInfo(DeviceLink& link);
// Fills `record` only when all four parts arrived; on failure it is left untouched.
void ReadDeviceRecord(DeviceLink& link, int recordNumber, RawRecord& record);

}  // namespace device
