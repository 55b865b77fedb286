#pragma once
// The tester's 248-byte test record: its layout, decoding, and the texts the database stores.
//
// Byte map (offsets from 0): 1-2 test number (big-endian); 3-8 date and time, packed BCD
// yy mm dd hh nn ss (top three bits of the month byte are not the month's); 9 unit code;
// 10-11 result, packed BCD, or 0xCC then non-zero/zero for detected/not detected;
// 13 temperature magnitude; 14 sign (1 = negative); 16 test mode (low four bits);
// 17-30 longitude and 32-45 latitude as tester text; 46-48 calibration date, packed BCD yy mm dd;
// 49-238 ten user fields of 19 bytes, each ended by a zero byte unless full.
//
// Tester text is one byte per character: 0 is no character, 1..126 themselves, 127..255 raised
// by 64 modulo 256, and the result is Windows-1251 (so 0x80..0xBF are the letters А..я).
// All texts here are UTF-8.

#include "common/format_settings.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace device {

inline constexpr std::size_t kMinDecodableRecordSize = 239;  // the last user field ends at 238
inline constexpr int kUserFieldCount = 10;
inline constexpr std::size_t kUserFieldSize = 19;

inline constexpr double kResultDetected = 13.0;
inline constexpr double kResultNotDetected = 14.0;
inline constexpr std::string_view kNoCalibration = "No calibration";

// One decoded breath test.
struct _STTblLog {
    std::int32_t testNumber = 0;
    std::string dateTime;     // "yyyy-mm-dd hh:nn:ss" (the user's time separator), empty when invalid
    std::string calibration;  // "yyyy-mm-dd" or kNoCalibration
    std::int32_t unitCode = 0;
    double resultValue = 0;   // measured value, or kResultDetected / kResultNotDetected
    std::int32_t testMode = 0;  // the whole byte; only the low four bits mean anything
    std::string temperature;  // "+5", "-5"
    std::string gpsLongitude;
    std::string gpsLatitude;
    std::array<std::string, kUserFieldCount> userFields;
};

// `count` bytes from `offset`, first byte highest. -1 without a buffer or for a count above 4.
std::int64_t ReadBigEndian(const std::uint8_t* buffer, std::size_t offset, int count);

// Six packed-BCD bytes yy mm dd hh nn ss; empty unless they form a real date and time.
std::string DecodeBcdDateTime(const std::uint8_t* sixBytes, const common::FormatSettings& format);

// Three packed-BCD bytes yy mm dd formatted with `dateFormat` (tokens yyyy, mm, dd; everything
// else literal). Nothing when the digits form no valid date.
std::optional<std::string> DecodeBcdDate(const std::uint8_t* threeBytes, std::string_view dateFormat);

// Tester text over exactly `count` bytes, as UTF-8. Zero bytes, including those the raise by 64
// produces from 192, give no character.
std::string DeviceTextToAnsi(const std::uint8_t* bytes, std::size_t count);

// Decodes every member; false only when the record is shorter than kMinDecodableRecordSize.
// Any content decodes.
bool DecodeDeviceRecord(std::span<const std::uint8_t> raw, _STTblLog& log,
                        const common::FormatSettings& format);

// Texts and values for storage.

// "Автоматический", "Отказ", "Ручной забор", "Выдох прерван" by the low four bits; else empty.
std::string TestModeText(std::int32_t testMode);
// Text of a unit code; empty for codes without a unit.
std::string UnitCodeText(std::int32_t unitCode);
// "000.0" for units 0 and 5, "0.000" otherwise, with the format's decimal separator (a
// download hands over the one of the file it stores into); empty when the test mode stores no
// result.
std::string ResultText(const _STTblLog& log, const common::FormatSettings& format);
// The unit only with a stored measured value; a qualitative result has no unit.
std::string UnitText(const _STTblLog& log, std::string_view resultText);
// The first "{" becomes the degree sign.
std::string GpsTextForStorage(std::string_view gps);

// Dates for storage are OLE date values: days since 1899-12-30 00:00, the time of day as the
// fraction. 0 stands for a missing date.
double OleDate(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
// Reads a date-time text of the decoder ("yyyy-mm-dd" optionally followed by " hh:nn:ss" with
// the given time separator) back into an OLE date value; 0 when it cannot be read.
double DeviceDateTextToValue(std::string_view text, char timeSeparator);

struct StorageTexts {
    std::string testMode;
    std::string result;
    std::string unit;
    std::string gpsLongitude;
    std::string gpsLatitude;
    double dateTime = 0;     // 0 when the record's date-time is missing or invalid
    double calibration = 0;  // 0 for "No calibration"
};

StorageTexts MakeStorageTexts(const _STTblLog& log, const common::FormatSettings& format);

}  // namespace device
