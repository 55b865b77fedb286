/*
 * Converts stored day counts to calendar fields and back with integer day arithmetic, and prints
 * values digit by digit without consulting a locale. Dates pass through a day number counted from
 * 1970-01-01, with kEpochOffset shifting to and from Jet's day 0. Currency and decimal values
 * first become a bare digit string, then scaledText places the point, drops zeros and adds the
 * sign. The functions keep no state between calls.
 */
#include "jet/value_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace jet {
namespace {

// Days from 1970-01-01 to a civil date and back (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years run from March here, so January and February belong to the year before and a leap day
    // falls at the very end.
    y -= m <= 2;
    // Rounds down for negative years too: -1 gives era -1, where plain division would give 0 and
    // make yoe wrap around.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    // Day of the March-based year, from 0: 30 December gives (153 * 9 + 2) / 5 + 29 = 304.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + std::int64_t(doe) - 719468;
}

void civilFromDays(std::int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    // Takes out the leap days before dividing by 365; the last day of an era, 146096, becomes
    // 145999 and so year 399, not 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t yy = std::int64_t(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    // Month 0 is March, so 10 and 11 are January and February, which the next line moves into the
    // following calendar year.
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = int(yy + (m <= 2));
}

// Works out to -25569.
const std::int64_t kEpochOffset = daysFromCivil(1899, 12, 30);

}  // namespace

CivilDateTime toCivil(DateTime value) {
    CivilDateTime c;
    double v = value.days;
    // Also catches NaN and infinity before the conversion to an integer; the caller gets the
    // default, 1899-12-30 00:00:00.
    if (!std::isfinite(v) || std::fabs(v) > 3.0e6) return c;  // far outside any real date
    double whole = std::trunc(v);
    // -1.25 splits into day -1 and 0.25, which is 1899-12-29 06:00.
    double fraction = std::fabs(v - whole);
    std::int64_t seconds = std::llround(fraction * 86400.0);
    std::int64_t day = std::int64_t(whole);
    if (seconds >= 86400) {
        // Rounded up to midnight: the next calendar day, which is the next day number on
        // either side of day 0 (-1.9999999 is 1899-12-29 23:59:59.99, so 1899-12-30).
        seconds -= 86400;
        ++day;
    }
    civilFromDays(day + kEpochOffset, c.year, c.month, c.day);
    c.hour = int(seconds / 3600);
    c.minute = int(seconds / 60 % 60);
    c.second = int(seconds % 60);
    return c;
}

DateTime fromCivil(const CivilDateTime& c) {
    const std::int64_t day = daysFromCivil(c.year, unsigned(c.month), unsigned(c.day)) - kEpochOffset;
    const double fraction = (c.hour * 3600 + c.minute * 60 + c.second) / 86400.0;
    // Mirrors toCivil: 06:00 on day -1 must become -1.25, as -0.75 would read back as 18:00 on day
    // 0.
    return DateTime{day >= 0 ? double(day) + fraction : double(day) - fraction};
}

std::string isoDateTime(DateTime value) {
    const CivilDateTime c = toCivil(value);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute,
                  c.second);
    return buf;
}

namespace {

// Digits of an unsigned magnitude with `scale` digits after the point, trailing zeros dropped.
std::string scaledText(bool negative, std::string digits, unsigned scale) {
    // Leaves at least one digit before the point: "1" with scale 4 becomes "00001", then "0.0001".
    if (digits.size() <= scale) digits.insert(0, scale + 1 - digits.size(), '0');
    std::string intPart = digits.substr(0, digits.size() - scale);
    std::string frac = digits.substr(digits.size() - scale);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    std::string out = intPart;
    if (!frac.empty()) out += "." + frac;
    // A negative zero prints as "0".
    if (negative && out != "0") out.insert(0, "-");
    return out;
}

}  // namespace

std::string currencyText(Currency value) {
    const bool negative = value.scaled < 0;
    // Negated as unsigned, because the lowest 64-bit value has no positive counterpart.
    const std::uint64_t magnitude = negative ? std::uint64_t(0) - std::uint64_t(value.scaled) : std::uint64_t(value.scaled);
    return scaledText(negative, std::to_string(magnitude), 4);
}

std::string decimalText(const Decimal& value) {
    // 96-bit magnitude to decimal digits by repeated division by 10.
    std::array<std::uint32_t, 3> w = value.magnitude;
    std::string digits;
    while (w[0] || w[1] || w[2]) {
        std::uint64_t rem = 0;
        // Long division from the high word down. The remainder stays below 10, so each quotient
        // fits 32 bits; the final remainder is the next digit, lowest first.
        for (int i = 2; i >= 0; --i) {
            const std::uint64_t cur = (rem << 32) | w[std::size_t(i)];
            w[std::size_t(i)] = std::uint32_t(cur / 10);
            rem = cur % 10;
        }
        digits.insert(digits.begin(), char('0' + rem));
    }
    if (digits.empty()) digits = "0";
    return scaledText(value.negative, digits, value.scale);
}

std::string guidText(const Guid& g) {
    const auto& b = g.bytes;
    char buf[40];
    // The first three groups are stored low byte first and so print reversed; the last eight bytes
    // print in file order.
    std::snprintf(buf, sizeof buf, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[3], b[2],
                  b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return buf;
}

std::string hexText(const Bytes& value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(value.size() * 2);
    for (auto b : value) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
    }
    return out;
}

std::string doubleText(double value) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    // to_chars writes no terminating zero, so the length comes from the returned pointer.
    return std::string(buf, r.ptr);
}

std::string singleText(double value) {
    char buf[64];
    // Without narrowing, a stored 0.1 would print as 0.10000000149011612.
    const auto r = std::to_chars(buf, buf + sizeof buf, float(value));
    return std::string(buf, r.ptr);
}

}  // namespace jet
