/*
 * Builds the tester's requests byte by byte and turns the replies into device information or raw
 * records. The reading functions run one exchange per request and finish it before the next, so
 * replies are matched to requests by order alone. Byte 0 of a request stays zero as the report ID,
 * byte 1 holds the request code and byte 2 the part.
 */
#include "device/protocol.h"

#include <algorithm>

namespace device {

namespace {

// Lengths the information request announces: serial number bytes, user-field flags, and the
// bytes of one field text slot. The reply layout follows from them.
constexpr std::uint8_t kSerialLength = 3;
constexpr std::uint8_t kFieldFlagCount = 10;
constexpr std::uint8_t kFieldSlotLength = 32;

}  // namespace

// Shares code 1 and part 1 with the first information request; the zeros left in bytes 3 to 5 are
// what sets it apart.
Report MakeOpeningRequest() {
    Report r{};
    r[1] = 1;
    r[2] = 1;
    return r;
}

Report MakeInfoRequest(int part) {
    Report r{};
    r[1] = kInfoRequest;
    r[2] = static_cast<std::uint8_t>(part);
    r[3] = kSerialLength;
    r[4] = kFieldFlagCount;
    r[5] = kFieldSlotLength;
    return r;
}

Report MakeRecordRequest(int part, int recordNumber) {
    // The record number travels as an unsigned 16-bit big-endian value.
    const auto k = static_cast<std::uint32_t>(recordNumber);
    Report r{};
    r[1] = kRecordRequest;
    r[2] = static_cast<std::uint8_t>(part);
    // Record 300 is 0x012C and travels as 0x01, 0x2C.
    r[3] = static_cast<std::uint8_t>(k >> 8);
    r[4] = static_cast<std::uint8_t>(k);
    return r;
}

std::string SerialNumberText(const std::uint8_t* b) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string s(6, '0');
    for (int i = 0; i < 3; ++i) {
        s[2 * i] = kHex[b[i] >> 4];
        s[2 * i + 1] = kHex[b[i] & 0x0F];
    }
    return s;
}

bool TakeInfoReply(const Report& reply, DeviceInfo& info) {
    if (reply[2] != 1) return false;
    info.received = true;
    // Bytes 3-4 hold the count, 5-7 the serial number and 8-17 the field flags.
    info.recordCount = (reply[3] << 8) | reply[4];
    info.serialNumber = SerialNumberText(&reply[5]);
    std::copy_n(&reply[8], info.fieldFlags.size(), info.fieldFlags.begin());
    return true;
}

void SendOpeningRequest(DeviceLink& link) {
    Report reply{};
    ExchangeReport(link, MakeOpeningRequest(), reply);
}

DeviceInfo ReadDeviceInfo(DeviceLink& link) {
    DeviceInfo info;
    Report reply{};
    for (int part = 1; part <= kInfoParts; ++part) {
        ExchangeReport(link, MakeInfoRequest(part), reply);
        TakeInfoReply(reply, info);  // the last reply carrying the information wins
    }
    return info;
}

void ReadDeviceRecord(DeviceLink& link, int recordNumber, RawRecord& record) {
    RawRecord assembled{};
    Report reply{};
    for (int part = 1; part <= kRecordParts; ++part) {
        ExchangeReport(link, MakeRecordRequest(part, recordNumber), reply);
        // Part 3 lands at offset 124; four parts of 62 bytes fill the 248 exactly.
        std::copy_n(&reply[3], kRecordPartSize, &assembled[kRecordPartSize * (part - 1)]);
    }
    record = assembled;
}

}  // namespace device
