/*
 * Checks that the generator of imitated tester records is repeatable and varied enough for the
 * code that relies on it. The records are decoded like any others, and sets and counters then show
 * whether each expected kind of content turned up. EncodeDeviceText is checked by decoding its
 * bytes again.
 */
#include "common/utf8.h"
#include "device/record.h"
#include "device/simulated_tester.h"

#include <gtest/gtest.h>

#include <set>

namespace device {
namespace {

TEST(GenerateDeviceRecords, SameSeedSameRecords) {
    EXPECT_EQ(GenerateDeviceRecords(50, 42), GenerateDeviceRecords(50, 42));
    EXPECT_NE(GenerateDeviceRecords(50, 42), GenerateDeviceRecords(50, 43));
    EXPECT_TRUE(GenerateDeviceRecords(0, 1).empty());
}

// The range runs from А to я and leaves out Ё and ё. nextCodePoint moves pos on, so the loop has
// no step of its own.
bool hasCyrillic(const std::string& utf8) {
    for (std::size_t pos = 0; pos < utf8.size();) {
        const char32_t cp = common::nextCodePoint(utf8, pos);
        if (cp >= 0x0410 && cp <= 0x044F) return true;
    }
    return false;
}

// What the tests, benchmarks and the demo rely on: all the kinds of record a real tester holds.
TEST(GenerateDeviceRecords, CoversWhatARealTesterStores) {
    const std::vector<RawRecord> records = GenerateDeviceRecords(300, 2024);
    ASSERT_EQ(records.size(), 300u);
    std::set<int> units, modes;
    int detected = 0, notDetected = 0, noDate = 0, noCalibration = 0, cyrillic = 0, gps = 0,
        highModeBits = 0, monthBits = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        _STTblLog log;
        ASSERT_TRUE(DecodeDeviceRecord(records[i], log, {}));
        const StorageTexts s = MakeStorageTexts(log, {});
        EXPECT_EQ(log.testNumber, static_cast<int>(i + 1));
        units.insert(log.unitCode);
        modes.insert(log.testMode & 0x0F);
        highModeBits += (log.testMode & 0xF0) != 0;
        // Byte 4 holds the month; some records must have its top three bits set, which decoding
        // has to ignore.
        monthBits += (records[i][4] & 0xE0) != 0;
        detected += log.resultValue == kResultDetected;
        notDetected += log.resultValue == kResultNotDetected;
        noDate += log.dateTime.empty();
        noCalibration += log.calibration == kNoCalibration;
        cyrillic += hasCyrillic(log.userFields[0]) && hasCyrillic(log.userFields[1]);
        if (!log.gpsLatitude.empty()) {
            ++gps;
            EXPECT_NE(s.gpsLatitude.find("°"), std::string::npos) << s.gpsLatitude;
            EXPECT_NE(s.gpsLongitude.find("°"), std::string::npos) << s.gpsLongitude;
        }
    }
    for (int u = 0; u <= 8; ++u) EXPECT_TRUE(units.count(u)) << "unit " << u;
    // The set is sorted, so this is the largest code: one beyond the nine checked above must
    // occur.
    EXPECT_GT(*units.rbegin(), 8);
    for (int m : {0, 2, 4, 8}) EXPECT_TRUE(modes.count(m)) << "mode " << m;
    EXPECT_GT(modes.size(), 4u);
    EXPECT_GT(highModeBits, 0);
    EXPECT_GT(monthBits, 0);
    EXPECT_GT(detected, 0);
    EXPECT_GT(notDetected, 0);
    EXPECT_GT(noDate, 0);
    // Missing dates must stay below a tenth of the 300 records.
    EXPECT_LT(noDate, 30);
    EXPECT_GT(noCalibration, 0);
    EXPECT_EQ(cyrillic, 300);
    EXPECT_GT(gps, 150);
}

TEST(EncodeDeviceText, IsTheInverseOfTheTesterTextForWhatTheTesterCanShow) {
    for (std::string_view text : {"Иванов А.П.", "АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ",
                                  "абвгдежзийклмнопрстуфхцчшщъыьэюя", "E037{12.5'", "ї"}) {
        const std::string bytes = EncodeDeviceText(text);
        EXPECT_EQ(DeviceTextToAnsi(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), text);
    }
    // ж is 0xE6 in Windows-1251 and becomes 0xE6 - 0x40 = 0xA6. Ё is 0xA8, but 0x68 would decode
    // as the letter h, so a question mark takes its place.
    EXPECT_EQ(EncodeDeviceText("Ёж"), "?\xA6");
}

}  // namespace
}  // namespace device
