/*
 * Checks how a raw tester record becomes a decoded log and then the texts and dates meant for
 * storage. The largest part is a table: a case copies its patches over a good base record,
 * DecodeDeviceRecord fills a fresh log, MakeStorageTexts derives the storage values, and valueOf
 * picks the field to compare. The tests after it cover separators, the shortest accepted input,
 * reuse of a log, and the number and date helpers.
 */
#include "device/record.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace device {
namespace {

// The bytes overwrite the record in place without growing it, so offset plus length must stay
// within its 248 bytes.
struct Patch {
    std::size_t offset;
    std::vector<std::uint8_t> bytes;
};

// Longitude is the text as decoded, while StoredLongitude is the storage text, where the first
// brace has become a degree sign.
enum class Field { TestNumber, DateTime, Calibration, ResultValue, ResultText, UnitText, ModeText,
                   Temperature, Longitude, StoredLongitude, Latitude, UserField1, UserField10 };

struct Expect {
    Field field;
    std::string text;
};

// Patches are applied in order. A field without an Expect is not checked, so a row must list each
// field it means to guard.
struct Case {
    const char* name;
    std::vector<Patch> patches;
    std::vector<Expect> expects;
};

// A record that decodes to a plain measured test; each case changes only the bytes it is about.
std::vector<std::uint8_t> baseRecord() {
    // Zero already has a meaning in several places: mode byte 16 is automatic, sign byte 14 is
    // plus, and the GPS and user field areas decode to empty texts.
    std::vector<std::uint8_t> r(248, 0);
    r[2] = 7;                                            // test number 7
    // Each half-byte is one decimal digit, so these read 2023-04-14 10:58:53. The month is taken
    // without its top bits: 0x84 in its place still gives April.
    const std::uint8_t dt[] = {0x23, 0x04, 0x14, 0x10, 0x58, 0x53};
    std::copy(std::begin(dt), std::end(dt), r.begin() + 3);
    r[9] = 1;                                            // mg/L
    // Four decimal digits in two bytes. In mg/L the first digit counts ones, so 0, 0, 2, 5 make
    // 0.025; under unit codes 0 and 5 it counts hundreds, so 0x01 0x23 gives 12.3.
    r[10] = 0x00;
    r[11] = 0x25;                                        // 0.025
    // A plain binary number, not packed digits, so it can reach 255. The sign is kept apart in
    // byte 14, where 1 makes it negative.
    r[13] = 21;
    r[46] = 0x22; r[47] = 0x11; r[48] = 0x30;            // calibrated 2022-11-30
    return r;
}

// Reads either the log or the storage texts, depending on the field, so one table can check both
// steps.
std::string valueOf(Field f, const _STTblLog& log, const StorageTexts& s) {
    switch (f) {
        case Field::TestNumber: return std::to_string(log.testNumber);
        case Field::DateTime: return log.dateTime;
        case Field::Calibration: return log.calibration;
        case Field::ResultValue: {
            // Four decimals hide floating-point noise yet show the thousandths. Half-bytes above 9
            // count at face value: 0xFF 0xFF in mg/L is 15 + 1.5 + 0.15 + 0.015 = 16.6650.
            char t[32];
            std::snprintf(t, sizeof t, "%.4f", log.resultValue);
            return t;
        }
        // A first result byte of 0xCC marks a verdict instead of digits: 0xCC 0x01 becomes 13 for
        // detected, 0xCC 0x00 becomes 14 for not detected. Refusals, interrupted breaths and
        // unknown modes leave this text empty.
        case Field::ResultText: return s.result;
        // Results at or above the marker values get no unit: with code 0, 12.3 shows mg/100mL but
        // 45.6 shows nothing. Code 12 has no unit either.
        case Field::UnitText: return s.unit;
        // Chosen by the low half-byte of byte 16: 0x40 still reads as automatic (0) and 0x12 as a
        // refusal (2).
        case Field::ModeText: return s.testMode;
        case Field::Temperature: return log.temperature;
        case Field::Longitude: return log.gpsLongitude;
        case Field::StoredLongitude: return s.gpsLongitude;
        case Field::Latitude: return log.gpsLatitude;
        case Field::UserField1: return log.userFields[0];
        case Field::UserField10: return log.userFields[9];
    }
    // Reached only for a value that is no enumerator; the function still has to return something
    // then.
    return {};
}

// The list form allows zeros inside the text. Field bytes from 0x7F up are raised by 0x40, cut to
// eight bits and read as Windows-1251: 0x80 becomes 0xC0, 0xFF wraps to 0x3F, a question mark, and
// 0xC0 wraps to 0, which gives no character.
std::vector<std::uint8_t> text(std::initializer_list<int> bytes) {
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}
std::vector<std::uint8_t> text(std::string_view ascii) {
    return std::vector<std::uint8_t>(ascii.begin(), ascii.end());
}

// The comma decimal separator shows that result texts take it from the settings.
const std::vector<Case> kCases = {
    {"date and time", {{3, {0x23, 0x04, 0x14, 0x10, 0x58, 0x53}}},
     {{Field::DateTime, "2023-04-14 10:58:53"}}},
    {"bits above the month are not the month", {{3, {0x23, 0x84, 0x14, 0x10, 0x58, 0x53}}},
     {{Field::DateTime, "2023-04-14 10:58:53"}}},
    {"30 February", {{3, {0x23, 0x02, 0x30, 0x12, 0x00, 0x00}}}, {{Field::DateTime, ""}}},
    {"29 February of a common year", {{3, {0x23, 0x02, 0x29, 0x12, 0x00, 0x00}}}, {{Field::DateTime, ""}}},
    {"29 February of a leap year", {{3, {0x24, 0x02, 0x29, 0x23, 0x59, 0x59}}},
     {{Field::DateTime, "2024-02-29 23:59:59"}}},
    {"month digit above 9", {{3, {0x23, 0x1A, 0x01, 0x12, 0x00, 0x00}}}, {{Field::DateTime, ""}}},
    {"hour 24", {{3, {0x23, 0x04, 0x14, 0x24, 0x00, 0x00}}}, {{Field::DateTime, ""}}},
    {"minute 60", {{3, {0x23, 0x04, 0x14, 0x10, 0x60, 0x00}}}, {{Field::DateTime, ""}}},
    {"second digit above 9", {{3, {0x23, 0x04, 0x14, 0x10, 0x00, 0x5A}}}, {{Field::DateTime, ""}}},
    {"month 0", {{3, {0x23, 0x00, 0x14, 0x10, 0x00, 0x00}}}, {{Field::DateTime, ""}}},
    {"leading zeros kept", {{3, {0x00, 0x01, 0x01, 0x00, 0x00, 0x00}}},
     {{Field::DateTime, "2000-01-01 00:00:00"}}},
    {"blank clock", {{3, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}}, {{Field::DateTime, ""}}},

    {"calibration date", {{46, {0x22, 0x11, 0x30}}}, {{Field::Calibration, "2022-11-30"}}},
    {"calibration day 0", {{46, {0x22, 0x11, 0x00}}}, {{Field::Calibration, "No calibration"}}},
    {"calibration year digit above 9", {{46, {0x2A, 0x11, 0x30}}}, {{Field::Calibration, "No calibration"}}},
    {"calibration month 13", {{46, {0x22, 0x13, 0x01}}}, {{Field::Calibration, "No calibration"}}},
    {"calibration 31 April", {{46, {0x22, 0x04, 0x31}}}, {{Field::Calibration, "No calibration"}}},
    {"calibration never made", {{46, {0x00, 0x00, 0x00}}}, {{Field::Calibration, "No calibration"}}},
    {"calibration year 2000", {{46, {0x00, 0x10, 0x23}}}, {{Field::Calibration, "2000-10-23"}}},

    {"mg/L", {{9, {1}}, {10, {0x01, 0x53}}},
     {{Field::ResultValue, "0.1530"}, {Field::ResultText, "0,153"}, {Field::UnitText, "mg/L"}}},
    {"mg/100mL below the markers", {{9, {0}}, {10, {0x01, 0x23}}},
     {{Field::ResultValue, "12.3000"}, {Field::ResultText, "012,3"}, {Field::UnitText, "mg/100mL"}}},
    {"mg/100mL at or above the markers has no unit", {{9, {0}}, {10, {0x04, 0x56}}},
     {{Field::ResultValue, "45.6000"}, {Field::ResultText, "045,6"}, {Field::UnitText, ""}}},
    {"ug/100mL", {{9, {5}}, {10, {0x00, 0x98}}},
     {{Field::ResultValue, "9.8000"}, {Field::ResultText, "009,8"}, {Field::UnitText, "ug/100mL"}}},
    {"%", {{9, {2}}, {10, {0x00, 0x40}}}, {{Field::ResultText, "0,040"}, {Field::UnitText, "%"}}},
    {"g/100mL", {{9, {3}}, {10, {0x00, 0x01}}}, {{Field::ResultText, "0,001"}, {Field::UnitText, "g/100mL"}}},
    {"%.", {{9, {4}}, {10, {0x99, 0x99}}}, {{Field::ResultText, "9,999"}, {Field::UnitText, "%."}}},
    {"mg/mL", {{9, {6}}, {10, {0x10, 0x00}}}, {{Field::ResultText, "1,000"}, {Field::UnitText, "mg/mL"}}},
    {"g/L as 7", {{9, {7}}, {10, {0x00, 0x50}}}, {{Field::UnitText, "g/L"}}},
    {"g/L as 8", {{9, {8}}, {10, {0x00, 0x50}}}, {{Field::UnitText, "g/L"}}},
    {"unit code without a unit", {{9, {12}}, {16, {0}}, {10, {0x01, 0x53}}},
     {{Field::ResultText, "0,153"}, {Field::UnitText, ""}}},
    {"detected", {{9, {1}}, {10, {0xCC, 0x01}}, {16, {0}}},
     {{Field::ResultValue, "13.0000"}, {Field::ResultText, "13,000"}, {Field::UnitText, ""}}},
    {"not detected", {{9, {1}}, {10, {0xCC, 0x00}}},
     {{Field::ResultValue, "14.0000"}, {Field::ResultText, "14,000"}, {Field::UnitText, ""}}},
    {"not detected in mg/100mL", {{9, {0}}, {10, {0xCC, 0x00}}}, {{Field::ResultText, "014,0"}}},
    {"half-bytes above 9 used as they are", {{9, {1}}, {10, {0xFF, 0xFF}}},
     {{Field::ResultValue, "16.6650"}, {Field::ResultText, "16,665"}, {Field::UnitText, ""}}},
    {"half-bytes above 9 in tenths", {{9, {0}}, {10, {0xAB, 0xCD}}},
     {{Field::ResultValue, "1123.3000"}, {Field::ResultText, "1123,3"}}},

    {"automatic mode", {{16, {0x00}}}, {{Field::ModeText, "Автоматический"}, {Field::ResultText, "0,025"}}},
    {"bits above the mode are ignored", {{16, {0x40}}},
     {{Field::ModeText, "Автоматический"}, {Field::ResultText, "0,025"}, {Field::UnitText, "mg/L"}}},
    {"refusal stores no result", {{16, {0x12}}},
     {{Field::ModeText, "Отказ"}, {Field::ResultText, ""}, {Field::UnitText, ""}}},
    {"manual sample", {{16, {0x04}}}, {{Field::ModeText, "Ручной забор"}, {Field::ResultText, "0,025"}}},
    {"interrupted breath stores no result", {{16, {0x08}}},
     {{Field::ModeText, "Выдох прерван"}, {Field::ResultText, ""}, {Field::UnitText, ""}}},
    {"unknown mode", {{16, {0x01}}}, {{Field::ModeText, ""}, {Field::ResultText, ""}}},

    {"negative temperature", {{13, {5, 1}}}, {{Field::Temperature, "-5"}}},
    {"sign other than 1 is positive", {{13, {5, 2}}}, {{Field::Temperature, "+5"}}},
    {"zero temperature", {{13, {0, 0}}}, {{Field::Temperature, "+0"}}},
    {"largest temperature", {{13, {255, 1}}}, {{Field::Temperature, "-255"}}},

    {"test number big-endian", {{1, {0x01, 0x2C}}}, {{Field::TestNumber, "300"}}},
    {"largest test number", {{1, {0xFF, 0xFF}}}, {{Field::TestNumber, "65535"}}},

    {"full user field", {{49, text("ABCDEFGHIJKLMNOPQRS")}}, {{Field::UserField1, "ABCDEFGHIJKLMNOPQRS"}}},
    {"user field ends at the first zero", {{49, text({'A', 'B', 'C', 0, 'D', 'E', 'F'})}},
     {{Field::UserField1, "ABC"}}},
    {"last user field", {{220, text("Z")}}, {{Field::UserField10, "Z"}}},
    {"Cyrillic tester letters", {{49, text({0x80, 0x9F, 0xA0, 0xBF})}}, {{Field::UserField1, "АЯая"}}},
    {"127 becomes Windows-1251 0xBF", {{49, text({0x7F})}}, {{Field::UserField1, "ї"}}},
    {"bytes raised past 255 wrap", {{49, text({0xFF, 0xC1, 'x'})}}, {{Field::UserField1, "?\x01x"}}},
    {"a byte raised to zero gives no character", {{49, text({'a', 0xC0, 'b'})}}, {{Field::UserField1, "ab"}}},

    {"GPS brace becomes the degree sign", {{17, text("55{45.1234")}},
     {{Field::Longitude, "55{45.1234"}, {Field::StoredLongitude, "55°45.1234"}}},
    {"only the first brace is replaced", {{17, text("E37{37{12")}}, {{Field::StoredLongitude, "E37°37{12"}}},
    {"zero bytes inside GPS text are left out", {{17, text({'N', '5', 0, '5', '{', 0, '4', '5'})}},
     {{Field::Longitude, "N55{45"}}},
    {"GPS text uses all 14 bytes", {{17, text("N55{45.1234567Z")}}, {{Field::Longitude, "N55{45.1234567"}}},
    {"latitude", {{32, text("N55{45.1234'")}}, {{Field::Latitude, "N55{45.1234'"}}},
};

TEST(DecodeDeviceRecord, DecodesEveryCase) {
    common::FormatSettings format;
    format.decimalSeparator = ',';
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> raw = baseRecord();
        for (const Patch& p : c.patches) std::copy(p.bytes.begin(), p.bytes.end(), raw.begin() + p.offset);
        _STTblLog log;
        // A refused record ends the whole test, as there is nothing to compare; a wrong field
        // fails its own check and the loop goes on.
        ASSERT_TRUE(DecodeDeviceRecord(raw, log, format));
        const StorageTexts s = MakeStorageTexts(log, format);
        for (const Expect& e : c.expects) EXPECT_EQ(valueOf(e.field, log, s), e.text);
    }
}

// The time is written with dots, and the storage date must still come out right, so
// MakeStorageTexts has to follow the time separator of the format it is given.
TEST(DecodeDeviceRecord, FormatsWithTheGivenSeparators) {
    const std::vector<std::uint8_t> raw = baseRecord();
    common::FormatSettings format;
    format.decimalSeparator = '.';
    format.timeSeparator = '.';
    _STTblLog log;
    ASSERT_TRUE(DecodeDeviceRecord(raw, log, format));
    EXPECT_EQ(log.dateTime, "2023-04-14 10.58.53");
    EXPECT_EQ(ResultText(log, format), "0.025");
    EXPECT_EQ(MakeStorageTexts(log, format).dateTime, OleDate(2023, 4, 14, 10, 58, 53));
}

// The tenth user field starts at 49 + 9 * 19 = 220 and takes 19 bytes, so 239 is the shortest
// accepted length, although a base record has 248. One byte less must be refused.
TEST(DecodeDeviceRecord, NeedsTheBytesUpToTheLastUserField) {
    std::vector<std::uint8_t> raw = baseRecord();
    std::copy_n("ABCDEFGHIJKLMNOPQRS", 19, raw.begin() + 220);  // field 10, full
    _STTblLog log;
    EXPECT_FALSE(DecodeDeviceRecord(std::span(raw).first(238), log, {}));
    ASSERT_TRUE(DecodeDeviceRecord(std::span(raw).first(239), log, {}));
    EXPECT_EQ(log.userFields[9], "ABCDEFGHIJKLMNOPQRS");
}

TEST(DecodeDeviceRecord, OverwritesEveryMemberOfAReusedRecord) {
    std::vector<std::uint8_t> full = baseRecord();
    for (int i = 0; i < 10; ++i) full[49 + 19 * i] = static_cast<std::uint8_t>('a' + i);
    std::copy_n("E37{37.1", 8, full.begin() + 17);
    std::copy_n("N55{45.1", 8, full.begin() + 32);
    _STTblLog log;
    ASSERT_TRUE(DecodeDeviceRecord(full, log, {}));
    // Makes sure the log was really filled; otherwise the checks for empty members below would
    // prove nothing about reuse.
    ASSERT_EQ(log.userFields[9], "j");

    const std::vector<std::uint8_t> empty(248, 0);
    ASSERT_TRUE(DecodeDeviceRecord(empty, log, {}));
    EXPECT_EQ(log.testNumber, 0);
    EXPECT_EQ(log.dateTime, "");
    EXPECT_EQ(log.calibration, "No calibration");
    EXPECT_EQ(log.gpsLongitude, "");
    EXPECT_EQ(log.gpsLatitude, "");
    for (const std::string& f : log.userFields) EXPECT_EQ(f, "");
}

// Arguments are the data, the start offset and the byte count: 0x01 0x2C is 1 * 256 + 44 = 300.
TEST(ReadBigEndian, CombinesBytesFirstHighest) {
    const std::uint8_t b[] = {0x01, 0x2C, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(ReadBigEndian(b, 0, 2), 300);
    EXPECT_EQ(ReadBigEndian(b, 1, 1), 0x2C);
    EXPECT_EQ(ReadBigEndian(b, 2, 4), 4294967295LL);
    EXPECT_EQ(ReadBigEndian(b, 0, 0), 0);
    // Five bytes would fit in the array, so it is the count that is refused. Values of up to four
    // bytes are not negative, which leaves -1 free for errors.
    EXPECT_EQ(ReadBigEndian(b, 0, 5), -1);
    EXPECT_EQ(ReadBigEndian(nullptr, 0, 2), -1);
}

// The pattern sets order and separators, but the digits must also form a real date: 30 February
// yields an empty optional.
TEST(DecodeBcdDate, FormatsWithTheGivenPattern) {
    const std::uint8_t d[] = {0x22, 0x11, 0x30};
    EXPECT_EQ(DecodeBcdDate(d, "yyyy-mm-dd"), "2022-11-30");
    EXPECT_EQ(DecodeBcdDate(d, "dd.mm.yyyy"), "30.11.2022");
    const std::uint8_t bad[] = {0x22, 0x02, 0x30};
    EXPECT_FALSE(DecodeBcdDate(bad, "yyyy-mm-dd").has_value());
}

// An OLE date counts days from 1899-12-30, with the time as a fraction: 10:58:53 is 39533 seconds,
// and 39533 / 86400 = 0.457558 is added to day 45030.
TEST(DeviceDateTextToValue, ReadsDecodedTextsBackAsOleDates) {
    EXPECT_DOUBLE_EQ(DeviceDateTextToValue("2023-04-14 10:58:53", ':'), 45030.45755787037);
    EXPECT_DOUBLE_EQ(DeviceDateTextToValue("2022-11-30", ':'), 44895.0);
    EXPECT_DOUBLE_EQ(DeviceDateTextToValue("2000-01-01 00:00:00", ':'), 36526.0);
    EXPECT_DOUBLE_EQ(OleDate(1899, 12, 30), 0.0);
    // Text that cannot be read gives 0.0, the same value as 1899-12-30, so that day cannot be told
    // from a missing date.
    EXPECT_EQ(DeviceDateTextToValue("", ':'), 0.0);
    EXPECT_EQ(DeviceDateTextToValue("No calibration", ':'), 0.0);
    EXPECT_EQ(DeviceDateTextToValue("2023-04-14 10.58.53", ':'), 0.0);
    EXPECT_EQ(DeviceDateTextToValue("2023-02-30", ':'), 0.0);
}

TEST(MakeStorageTexts, MissingDatesBecomeZero) {
    std::vector<std::uint8_t> raw = baseRecord();
    raw[5] = 0x31;  // 31 April
    raw[48] = 0x00;
    _STTblLog log;
    ASSERT_TRUE(DecodeDeviceRecord(raw, log, {}));
    const StorageTexts s = MakeStorageTexts(log, {});
    EXPECT_EQ(s.dateTime, 0.0);
    EXPECT_EQ(s.calibration, 0.0);

    // The same log with a good record gives real dates again, so the zeros above came from the bad
    // bytes.
    ASSERT_TRUE(DecodeDeviceRecord(baseRecord(), log, {}));
    const StorageTexts good = MakeStorageTexts(log, {});
    EXPECT_DOUBLE_EQ(good.dateTime, 45030.45755787037);
    EXPECT_DOUBLE_EQ(good.calibration, 44895.0);
}

}  // namespace
}  // namespace device
