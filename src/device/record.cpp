/*
 * Turns a raw test record into readable members, and those members into the texts and date values
 * the database stores. Decoding checks the length once and then reads fixed offsets; dates with
 * bad digits become an empty text or the no-calibration text instead of an error. The storage half
 * works from the decoded members, not from the raw bytes, and reads the date texts back into
 * numbers. Both halves therefore have to be given the same time separator.
 */
#include "device/record.h"

#include "common/cp1251.h"

#include <cmath>

namespace device {

namespace {

constexpr std::uint8_t kQualitativeMarker = 0xCC;

int hi(std::uint8_t b) { return b >> 4; }
int lo(std::uint8_t b) { return b & 0x0F; }
// Must hold before bcd() is trusted: 0x1A would come out as 1 * 10 + 10 = 20, the same as 0x20.
bool isBcd(std::uint8_t b) { return hi(b) <= 9 && lo(b) <= 9; }
int bcd(std::uint8_t b) { return hi(b) * 10 + lo(b); }

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool validDate(int y, int m, int d) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is checked before it indexes the table of days, so any int may be passed in.
    if (m < 1 || m > 12 || d < 1) return false;
    return d <= kDays[m - 1] + (m == 2 && isLeap(y) ? 1 : 0);
}

// Writes exactly two digits and no terminator; v must be 0..99.
void put2(char* p, int v) {
    p[0] = static_cast<char>('0' + v / 10);
    p[1] = static_cast<char>('0' + v % 10);
}

// Days from 1970-01-01 of a proleptic Gregorian date.
long long daysFromCivil(int y, int m, int d) {
    // The year is counted from March, so January and February belong to the year before and the
    // leap day falls at its end.
    y -= m <= 2 ? 1 : 0;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    // Day of that March-based year, from 0: 1 March gives (0 + 2) / 5 + 0 = 0, 1 January gives
    // (153 * 10 + 2) / 5 + 0 = 306.
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return static_cast<long long>(era) * 146097 + doe - 719468;
}

std::string formatDate(int y, int m, int d, std::string_view fmt) {
    std::string out;
    out.reserve(fmt.size());
    for (std::size_t i = 0; i < fmt.size();) {
        const std::string_view rest = fmt.substr(i);
        char two[2];
        if (rest.starts_with("yyyy")) {
            // put2 takes two digits at a time, so 2024 goes out as 20 and then 24.
            put2(two, y / 100 % 100);
            out.append(two, 2);
            put2(two, y % 100);
            out.append(two, 2);
            i += 4;
        } else if (rest.starts_with("mm") || rest.starts_with("dd")) {
            put2(two, rest[0] == 'm' ? m : d);
            out.append(two, 2);
            i += 2;
        } else {
            out += fmt[i++];
        }
    }
    return out;
}

}  // namespace

std::int64_t ReadBigEndian(const std::uint8_t* buffer, std::size_t offset, int count) {
    // Four bytes reach at most 4294967295, which fits the signed 64-bit result, so -1 cannot be
    // mistaken for a value. The buffer's length is the caller's to check; a count of 0 gives 0.
    if (buffer == nullptr || count < 0 || count > 4) return -1;
    std::int64_t v = 0;
    for (int i = 0; i < count; ++i) v = (v << 8) | buffer[offset + static_cast<std::size_t>(i)];
    return v;
}

namespace {

// The date-time text into `text`; false when the digits form no date and time.
bool formatBcdDateTime(const std::uint8_t* b, char timeSeparator, char (&text)[19]) {
    // A month byte of 0xB2 becomes 0x12, December. Without the mask it would fail the digit check
    // and the whole date-time would be lost.
    const std::uint8_t month = b[1] & 0x1F;  // the top three bits carry something else
    if (!isBcd(b[0]) || !isBcd(month) || !isBcd(b[2]) || !isBcd(b[3]) || !isBcd(b[4]) || !isBcd(b[5]))
        return false;
    const int y = 2000 + bcd(b[0]), m = bcd(month), d = bcd(b[2]);
    const int h = bcd(b[3]), n = bcd(b[4]), s = bcd(b[5]);
    if (!validDate(y, m, d) || h > 23 || n > 59 || s > 59) return false;
    text[0] = '2';
    text[1] = '0';
    put2(text + 2, y - 2000);
    text[4] = '-';
    put2(text + 5, m);
    text[7] = '-';
    put2(text + 8, d);
    text[10] = ' ';
    put2(text + 11, h);
    text[13] = timeSeparator;
    put2(text + 14, n);
    text[16] = timeSeparator;
    put2(text + 17, s);
    return true;
}

// Tester text into `out`, reusing its storage.
void assignDeviceText(std::string& out, const std::uint8_t* bytes, std::size_t count) {
    char local[64];
    std::string heap;
    char* ansi = local;
    if (count > sizeof local) {
        heap.resize(count);
        ansi = heap.data();
    }
    std::size_t n = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t b = bytes[i];
        if (b >= 127) b = static_cast<std::uint8_t>(b + 64);
        if (b != 0) ansi[n++] = static_cast<char>(b);
    }
    // The conversion appends, so text left from an earlier record has to go first.
    out.clear();
    common::appendCp1251AsUtf8(out, std::string_view(ansi, n));
}

}  // namespace

std::string DecodeBcdDateTime(const std::uint8_t* b, const common::FormatSettings& format) {
    char text[19];
    if (!formatBcdDateTime(b, format.timeSeparator, text)) return {};
    // The array is filled to its last character and has no terminator, hence the explicit length.
    return std::string(text, sizeof text);
}

// Unlike the date-time, the month byte is not masked here: with any of its top three bits set it
// fails the digit or month check and gives nothing.
std::optional<std::string> DecodeBcdDate(const std::uint8_t* b, std::string_view dateFormat) {
    if (!isBcd(b[0]) || !isBcd(b[1]) || !isBcd(b[2])) return std::nullopt;
    const int y = 2000 + bcd(b[0]), m = bcd(b[1]), d = bcd(b[2]);
    if (!validDate(y, m, d)) return std::nullopt;
    return formatDate(y, m, d, dateFormat);
}

std::string DeviceTextToAnsi(const std::uint8_t* bytes, std::size_t count) {
    std::string text;
    assignDeviceText(text, bytes, count);
    return text;
}

// A short record returns before `log` is touched. Otherwise each member is assigned, also when its
// bytes are invalid, so one _STTblLog can be reused from record to record.
bool DecodeDeviceRecord(std::span<const std::uint8_t> raw, _STTblLog& log,
                        const common::FormatSettings& format) {
    if (raw.size() < kMinDecodableRecordSize) return false;
    const std::uint8_t* r = raw.data();

    log.testNumber = static_cast<std::int32_t>(ReadBigEndian(r, 1, 2));
    char dateTime[19];
    if (formatBcdDateTime(r + 3, format.timeSeparator, dateTime)) log.dateTime.assign(dateTime, sizeof dateTime);
    else log.dateTime.clear();

    // Checked digit by digit and day not 0 first; then it must be a real date.
    const int cy = 2000 + bcd(r[46]), cm = bcd(r[47]), cd = bcd(r[48]);
    if (isBcd(r[46]) && isBcd(r[47]) && isBcd(r[48]) && r[48] != 0 && validDate(cy, cm, cd)) {
        char calibration[10] = {'2', '0', 0, 0, '-', 0, 0, '-', 0, 0};
        put2(calibration + 2, cy - 2000);
        put2(calibration + 5, cm);
        put2(calibration + 8, cd);
        log.calibration.assign(calibration, sizeof calibration);
    } else {
        log.calibration.assign(kNoCalibration);
    }

    log.unitCode = r[9];
    // The marker is tested first because 0xCC is no pair of decimal digits. Otherwise the four
    // digits are scaled by the unit: bytes 0x12 0x34 are 123.4 for units 0 and 5, and 1.234 for
    // the others.
    if (r[10] == kQualitativeMarker)
        log.resultValue = r[11] != 0 ? kResultDetected : kResultNotDetected;
    else if (log.unitCode == 0 || log.unitCode == 5)
        log.resultValue = 100 * hi(r[10]) + 10 * lo(r[10]) + hi(r[11]) + 0.1 * lo(r[11]);
    else
        log.resultValue = hi(r[10]) + 0.1 * lo(r[10]) + 0.01 * hi(r[11]) + 0.001 * lo(r[11]);

    log.testMode = r[16];

    // Room for the sign and the three digits of the largest magnitude, 255. Leading zeros are left
    // out: 5 gives "+5", 105 gives "+105".
    char temperature[4];
    int t = r[13];
    std::size_t len = 0;
    temperature[len++] = r[14] == 1 ? '-' : '+';
    if (t >= 100) temperature[len++] = static_cast<char>('0' + t / 100);
    if (t >= 10) temperature[len++] = static_cast<char>('0' + t / 10 % 10);
    temperature[len++] = static_cast<char>('0' + t % 10);
    log.temperature.assign(temperature, len);

    // The position texts are decoded over their full width, so a zero byte inside one is dropped
    // and the characters after it are kept. User fields below end at their first zero.
    assignDeviceText(log.gpsLongitude, r + 17, 14);
    assignDeviceText(log.gpsLatitude, r + 32, 14);

    for (int i = 0; i < kUserFieldCount; ++i) {
        const std::uint8_t* slot = r + 49 + kUserFieldSize * static_cast<std::size_t>(i);
        std::size_t n = 0;
        while (n < kUserFieldSize && slot[n] != 0) ++n;
        assignDeviceText(log.userFields[static_cast<std::size_t>(i)], slot, n);
    }
    return true;
}

// The high bits are cut off first, so 0x14 reads as mode 4.
std::string TestModeText(std::int32_t testMode) {
    switch (testMode & 0x0F) {
        case 0: return "Автоматический";
        case 2: return "Отказ";
        case 4: return "Ручной забор";
        case 8: return "Выдох прерван";
        default: return {};
    }
}

std::string UnitCodeText(std::int32_t unitCode) {
    switch (unitCode) {
        case 0: return "mg/100mL";
        case 1: return "mg/L";
        case 2: return "%";
        case 3: return "g/100mL";
        case 4: return "%.";
        case 5: return "ug/100mL";
        case 6: return "mg/mL";
        case 7:
        case 8: return "g/L";
        default: return {};
    }
}

// Only modes 0 and 4 give a text. The value is scaled to a whole number and split: 5.2 in unit 0
// becomes 52, then "005" and "2"; 0.005 in unit 1 becomes 5, then "0" and "005".
std::string ResultText(const _STTblLog& log, const common::FormatSettings& format) {
    const int mode = log.testMode & 0x0F;
    if (mode != 0 && mode != 4) return {};
    // Values are sums of decimal digits, so rounding to the shown decimals is exact.
    const bool tenths = log.unitCode == 0 || log.unitCode == 5;
    const int decimals = tenths ? 1 : 3;
    const long long scale = tenths ? 10 : 1000;
    // A sum such as 0.1 + 0.02 + 0.003 may lie a hair below 0.123, and cutting instead of rounding
    // could then show 0.122.
    const long long scaled = std::llround(log.resultValue * static_cast<double>(scale));
    std::string whole = std::to_string(scaled / scale);
    if (tenths && whole.size() < 3) whole.insert(0, 3 - whole.size(), '0');
    std::string frac = std::to_string(scaled % scale);
    frac.insert(0, static_cast<std::size_t>(decimals) - frac.size(), '0');
    std::string text = whole;
    text += format.decimalSeparator;
    text += frac;
    return text;
}

std::string UnitText(const _STTblLog& log, std::string_view resultText) {
    if (resultText.empty() || !(log.resultValue < kResultDetected)) return {};
    return UnitCodeText(log.unitCode);
}

std::string GpsTextForStorage(std::string_view gps) {
    std::string out(gps);
    // One byte gives way to the two UTF-8 bytes of the sign, so the text grows by one byte:
    // "E037{12.3456'" becomes "E037°12.3456'".
    if (const auto brace = out.find('{'); brace != std::string::npos) out.replace(brace, 1, "°");
    return out;
}

// Noon on 2000-01-01 is 36526 days after the base date plus 43200 / 86400, so 36526.5.
double OleDate(int year, int month, int day, int hour, int minute, int second) {
    const long long days = daysFromCivil(year, month, day) - daysFromCivil(1899, 12, 30);
    return static_cast<double>(days) + (hour * 3600 + minute * 60 + second) / 86400.0;
}

// Accepts exactly 10 or 19 characters, and the length is checked before single characters are
// indexed. The "No calibration" text fails at its first letter and gives 0, as an empty text does.
double DeviceDateTextToValue(std::string_view text, char timeSeparator) {
    auto number = [&](std::size_t pos, std::size_t len, int& out) {
        if (pos + len > text.size()) return false;
        out = 0;
        for (std::size_t i = pos; i < pos + len; ++i) {
            if (text[i] < '0' || text[i] > '9') return false;
            out = out * 10 + (text[i] - '0');
        }
        return true;
    };
    int y, m, d, h = 0, n = 0, s = 0;
    if (!number(0, 4, y) || text.size() < 10 || text[4] != '-' || !number(5, 2, m) ||
        text[7] != '-' || !number(8, 2, d) || !validDate(y, m, d))
        return 0;
    if (text.size() != 10) {
        if (text.size() != 19 || text[10] != ' ' || text[13] != timeSeparator ||
            text[16] != timeSeparator || !number(11, 2, h) || !number(14, 2, n) ||
            !number(17, 2, s) || h > 23 || n > 59 || s > 59)
            return 0;
    }
    return OleDate(y, m, d, h, n, s);
}

// The result comes before the unit because UnitText looks at whether the result text is empty.
// `format` must carry the time separator used in decoding, or the date-time text is not recognised
// and is stored as 0.
StorageTexts MakeStorageTexts(const _STTblLog& log, const common::FormatSettings& format) {
    StorageTexts t;
    t.testMode = TestModeText(log.testMode);
    t.result = ResultText(log, format);
    t.unit = UnitText(log, t.result);
    t.gpsLongitude = GpsTextForStorage(log.gpsLongitude);
    t.gpsLatitude = GpsTextForStorage(log.gpsLatitude);
    t.dateTime = DeviceDateTextToValue(log.dateTime, format.timeSeparator);
    t.calibration = DeviceDateTextToValue(log.calibration, format.timeSeparator);
    return t;
}

}  // namespace device
