#include "jetsql/values.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "common/utf8.h"
#include "jet/value_text.h"
#include "jetsql/error.h"

namespace jetsql {

namespace {

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool parseUInt(std::string_view s, int& out) {
    if (s.empty() || s.size() > 6) return false;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

bool parseDatePart(std::string_view s, int& y, int& m, int& d) {
    char sep = 0;
    for (char c : s) {
        if (c == '/' || c == '-' || c == '.') {
            sep = c;
            break;
        }
    }
    if (!sep) return false;
    std::string_view parts[3];
    int count = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == sep) {
            if (count == 3) return false;
            parts[count++] = s.substr(start, i - start);
            start = i + 1;
        }
    }
    if (count != 3) return false;
    int a, b, c;
    if (!parseUInt(parts[0], a) || !parseUInt(parts[1], b) || !parseUInt(parts[2], c)) return false;
    if (parts[0].size() == 4) {
        y = a, m = b, d = c;
    } else {
        m = a, d = b, y = c;
        if (parts[2].size() <= 2) y += y < 30 ? 2000 : 1900;  // Jet's two-digit year window
        else if (parts[2].size() != 4) return false;
    }
    return y >= 100 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= daysInMonth(y, m);
}

bool parseTimePart(std::string_view s, int& h, int& n, int& sec) {
    bool pm = false, am = false;
    auto endsWithNoCase = [&](std::string_view suffix) {
        if (s.size() < suffix.size()) return false;
        for (std::size_t i = 0; i < suffix.size(); ++i) {
            char c = s[s.size() - suffix.size() + i];
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
            if (c != suffix[i]) return false;
        }
        return true;
    };
    if (endsWithNoCase("PM")) pm = true;
    else if (endsWithNoCase("AM")) am = true;
    if (pm || am) s = trim(s.substr(0, s.size() - 2));
    std::string_view parts[3];
    int count = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == ':') {
            if (count == 3) return false;
            parts[count++] = s.substr(start, i - start);
            start = i + 1;
        }
    }
    if (count < 2) return false;
    sec = 0;
    if (!parseUInt(parts[0], h) || !parseUInt(parts[1], n)) return false;
    if (count == 3 && !parseUInt(parts[2], sec)) return false;
    if (am || pm) {
        if (h < 1 || h > 12) return false;
        if (h == 12) h = 0;
        if (pm) h += 12;
    }
    return h <= 23 && n <= 59 && sec <= 59;
}

char32_t lowerCodePoint(char32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 32;
    if (c < 0xC0) return c;
    if (c <= 0xDE && c != 0xD7) return c + 32;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    return c;
}

unsigned char lowerAscii(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

[[noreturn]] void mismatch() { throw Error(ErrorKind::TypeMismatch, "Data type mismatch in criteria expression."); }

template <class T>
int sign(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// The double nearest to the Decimal's exact value, so that equal values give equal doubles
// whatever their scales (hashes rely on it).
double decimalToDouble(const jet::Decimal& d) {
    const std::string text = valueToText(jet::Value{d});
    double v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

std::optional<double> parseNumber(std::string_view s) {
    s = trim(s);
    if (s.empty()) return std::nullopt;
    if (s.front() == '+') s.remove_prefix(1);
    double v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

std::string formatDouble(double v) {
    char buf[64];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc() ? std::string(buf, p) : std::string();
}

std::size_t codePointCount(std::string_view s) {
    std::size_t n = 0;
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// A number as written, kept exact: sign, digits without leading zeros (empty for zero) and a
// power of ten, so that literals and texts reach Decimal and Currency columns digit for digit.
struct ExactNumber {
    bool negative = false;
    std::string digits;
    int exponent = 0;
};

std::optional<ExactNumber> parseExact(std::string_view s) {
    s = trim(s);
    ExactNumber n;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        n.negative = s.front() == '-';
        s.remove_prefix(1);
    }
    std::size_t i = 0;
    bool any = false;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, any = true) n.digits += s[i];
    if (i < s.size() && s[i] == '.') {
        for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, any = true) {
            n.digits += s[i];
            --n.exponent;
        }
    }
    if (!any) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool minus = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) minus = s[i++] == '-';
        if (i == s.size()) return std::nullopt;
        int e = 0;
        for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) e = std::min(e * 10 + (s[i] - '0'), 100000);
        n.exponent += minus ? -e : e;
    }
    if (i != s.size()) return std::nullopt;
    n.digits.erase(0, std::min(n.digits.find_first_not_of('0'), n.digits.size()));
    if (n.digits.empty()) n.negative = false;
    return n;
}

// The number times 10^scale as whole digits, rounded half to even; without leading zeros.
std::string scaledDigits(const ExactNumber& n, int scale) {
    const long shift = long(n.exponent) + scale;
    if (n.digits.empty()) return {};
    if (shift >= 0) {
        if (shift > 100) return std::string(101, '9');  // beyond every column: overflows
        return n.digits + std::string(std::size_t(shift), '0');
    }
    const std::size_t drop = std::size_t(-shift);
    if (drop > n.digits.size()) return {};  // less than a tenth of the last unit: rounds to zero
    std::string kept = n.digits.substr(0, n.digits.size() - drop);
    const std::string rest = n.digits.substr(n.digits.size() - drop);
    const bool above = rest[0] > '5' || (rest[0] == '5' && rest.find_first_not_of('0', 1) != std::string::npos);
    const bool half = rest[0] == '5' && !above;
    const bool odd = !kept.empty() && (kept.back() - '0') % 2 == 1;
    if (above || (half && odd)) {
        std::size_t k = kept.size();
        while (k > 0 && kept[k - 1] == '9') kept[--k] = '0';
        if (k == 0) kept.insert(kept.begin(), '1');
        else ++kept[k - 1];
    }
    kept.erase(0, std::min(kept.find_first_not_of('0'), kept.size()));
    return kept;
}

// The exact value of a cell, or nothing for values that are no numbers.
std::optional<ExactNumber> exactValue(const jet::Value& v) {
    switch (v.index()) {
    case 1: return parseExact(std::get<bool>(v) ? "-1" : "0");
    case 2: return parseExact(std::to_string(std::get<std::int64_t>(v)));
    case 3: {
        const double d = std::get<double>(v);
        if (!std::isfinite(d)) return std::nullopt;
        return parseExact(formatDouble(d));  // the shortest text that reads back as this double
    }
    case 4: {
        auto n = parseExact(std::to_string(std::get<jet::Currency>(v).scaled));
        if (n) n->exponent -= 4;
        return n;
    }
    case 5: return parseExact(formatDouble(std::get<jet::DateTime>(v).days));
    case 6: return parseExact(std::get<std::string>(v));
    case 9: return parseExact(valueToText(v));
    default: return std::nullopt;
    }
}

// The order of two exact numbers.
int compareExact(ExactNumber a, ExactNumber b) {
    for (ExactNumber* n : {&a, &b}) {
        while (!n->digits.empty() && n->digits.back() == '0') {
            n->digits.pop_back();
            ++n->exponent;
        }
    }
    const int sa = a.digits.empty() ? 0 : (a.negative ? -1 : 1);
    const int sb = b.digits.empty() ? 0 : (b.negative ? -1 : 1);
    if (sa != sb || sa == 0) return sign(sa, sb);
    // Where the leading digit stands decides first; then the digits from the left.
    const long lead = long(a.digits.size()) + a.exponent, leadOther = long(b.digits.size()) + b.exponent;
    const int c = lead != leadOther ? sign(lead, leadOther) : sign(a.digits.compare(b.digits), 0);
    return sa < 0 ? -c : c;
}

// A whole number or a Boolean (-1 or 0) against a Currency's ten-thousandths, exactly.
int compareWholeWithCurrency(std::int64_t whole, std::int64_t scaled) {
    constexpr std::int64_t kLargestWhole = std::numeric_limits<std::int64_t>::max() / 10000;
    if (whole > kLargestWhole) return 1;  // beyond every Currency
    if (whole < -kLargestWhole) return -1;
    return sign(whole * 10000, scaled);
}

// Whole decimal digits (at most 29) as the 96-bit magnitude of a Decimal.
std::array<std::uint32_t, 3> magnitudeOf(const std::string& digits) {
    std::array<std::uint32_t, 3> m{};
    for (char c : digits) {
        std::uint64_t carry = static_cast<std::uint64_t>(c - '0');
        for (auto& word : m) {
            const std::uint64_t x = static_cast<std::uint64_t>(word) * 10 + carry;
            word = static_cast<std::uint32_t>(x);
            carry = x >> 32;
        }
    }
    return m;
}

}  // namespace

jet::DateTime makeDateTime(int year, int month, int day, int hour, int minute, int second) {
    return jet::fromCivil({year, month, day, hour, minute, second});
}

double dateOrdinal(jet::DateTime value) {
    if (value.days >= 0) return value.days;
    const double whole = std::trunc(value.days);
    return whole + (whole - value.days);
}

std::optional<jet::DateTime> parseDateLiteral(std::string_view text) {
    text = trim(text);
    if (text.empty()) return std::nullopt;
    int y = 1899, m = 12, d = 30, h = 0, n = 0, s = 0;
    const std::size_t space = text.find_first_of(" \t");
    std::string_view datePart = text, timePart;
    if (space != std::string_view::npos) {
        datePart = text.substr(0, space);
        timePart = trim(text.substr(space + 1));
    }
    if (datePart.find(':') != std::string_view::npos) {
        // A time alone is a time on Jet's day zero.
        if (!parseTimePart(text, h, n, s)) return std::nullopt;
    } else {
        if (!parseDatePart(datePart, y, m, d)) return std::nullopt;
        if (!timePart.empty() && !parseTimePart(timePart, h, n, s)) return std::nullopt;
    }
    return makeDateTime(y, m, d, h, n, s);
}

std::string foldCase(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out += static_cast<char>(lowerAscii(c));
            ++i;
        } else {
            common::appendUtf8(out, lowerCodePoint(common::nextCodePoint(utf8, i)));
        }
    }
    return out;
}

int compareTextNoCase(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char ca = static_cast<unsigned char>(a[i]);
        const unsigned char cb = static_cast<unsigned char>(b[i]);
        if ((ca | cb) >= 0x80) {
            // Leave the fast path for the rest; folding keeps code point order.
            const std::string fa = foldCase(a.substr(i)), fb = foldCase(b.substr(i));
            const int r = fa.compare(fb);
            return r < 0 ? -1 : (r > 0 ? 1 : 0);
        }
        const unsigned char la = lowerAscii(ca), lb = lowerAscii(cb);
        if (la != lb) return la < lb ? -1 : 1;
    }
    return sign(a.size(), b.size());
}

std::optional<double> numericValue(const jet::Value& v) {
    switch (v.index()) {
    case 1: return std::get<bool>(v) ? -1.0 : 0.0;
    case 2: return static_cast<double>(std::get<std::int64_t>(v));
    case 3: return std::get<double>(v);
    case 4: return static_cast<double>(std::get<jet::Currency>(v).scaled) / 10000.0;
    case 5: return dateOrdinal(std::get<jet::DateTime>(v));
    case 9: return decimalToDouble(std::get<jet::Decimal>(v));
    default: return std::nullopt;
    }
}

std::optional<int> compareValues(const jet::Value& a, const jet::Value& b) {
    if (jet::isNull(a) || jet::isNull(b)) return std::nullopt;
    const std::size_t ta = a.index(), tb = b.index();
    if (ta == tb) {
        switch (ta) {
        case 2: return sign(std::get<std::int64_t>(a), std::get<std::int64_t>(b));
        case 3: return sign(std::get<double>(a), std::get<double>(b));
        case 5: {
            const double x = std::get<jet::DateTime>(a).days, y = std::get<jet::DateTime>(b).days;
            if (x >= 0 && y >= 0) return sign(x, y);
            return sign(dateOrdinal(std::get<jet::DateTime>(a)), dateOrdinal(std::get<jet::DateTime>(b)));
        }
        case 4: return sign(std::get<jet::Currency>(a).scaled, std::get<jet::Currency>(b).scaled);
        case 6: return compareTextNoCase(std::get<std::string>(a), std::get<std::string>(b));
        case 7: {
            const auto& x = std::get<jet::Bytes>(a);
            const auto& y = std::get<jet::Bytes>(b);
            return sign(std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end()),
                        std::lexicographical_compare(y.begin(), y.end(), x.begin(), x.end()));
        }
        case 8: {
            const auto& x = std::get<jet::Guid>(a).bytes;
            const auto& y = std::get<jet::Guid>(b).bytes;
            return x == y ? 0 : (x < y ? -1 : 1);
        }
        default: break;
        }
    }
    // A text meets a date: Jet reads the text as a date.
    if (ta == 6 && tb == 5) {
        auto d = parseDateLiteral(std::get<std::string>(a));
        if (!d) mismatch();
        return sign(dateOrdinal(*d), dateOrdinal(std::get<jet::DateTime>(b)));
    }
    if (ta == 5 && tb == 6) {
        auto d = parseDateLiteral(std::get<std::string>(b));
        if (!d) mismatch();
        return sign(dateOrdinal(std::get<jet::DateTime>(a)), dateOrdinal(*d));
    }
    // Currency against a whole number, and Decimal against any number, exactly: a double
    // holds neither all of Currency's 19 digits nor all of Decimal's 28.
    const auto whole = [](const jet::Value& v, std::size_t t) {
        return t == 1 ? (std::get<bool>(v) ? std::int64_t{-1} : 0) : std::get<std::int64_t>(v);
    };
    if (ta == 4 && (tb == 1 || tb == 2))
        return -compareWholeWithCurrency(whole(b, tb), std::get<jet::Currency>(a).scaled);
    if (tb == 4 && (ta == 1 || ta == 2))
        return compareWholeWithCurrency(whole(a, ta), std::get<jet::Currency>(b).scaled);
    const auto number = [](std::size_t t) { return t >= 1 && t <= 4; };
    if ((ta == 9 && (tb == 9 || number(tb))) || (tb == 9 && number(ta))) {
        const auto x = exactValue(a), y = exactValue(b);
        if (x && y) return compareExact(*x, *y);
    }
    const auto x = numericValue(a), y = numericValue(b);
    if (!x || !y) mismatch();
    return sign(*x, *y);
}

void coerceToColumnInto(const jet::Value& v, const jet::Column& column, jet::Value& out) {
    const std::string* text = std::get_if<std::string>(&v);
    std::string* into = std::get_if<std::string>(&out);
    if (text && into && (column.type == jet::ColumnType::Text || column.type == jet::ColumnType::Memo)) {
        if (column.type == jet::ColumnType::Text && column.length > 0 &&
            codePointCount(*text) > static_cast<std::size_t>(column.length))
            throw Error("The text is longer than the field allows for column '" + column.name + "' (" +
                        columnTypeName(column) + ").");
        into->assign(*text);
        return;
    }
    out = coerceToColumn(v, column);
}

jet::Value coerceToColumn(const jet::Value& v, const jet::Column& column) {
    using jet::ColumnType;
    if (jet::isNull(v)) return v;
    auto fail = [&](const std::string& why) -> jet::Value {
        const ErrorKind kind = why == "Overflow"         ? ErrorKind::Overflow
                               : why == "Data type mismatch" ? ErrorKind::TypeMismatch
                                                             : ErrorKind::TextTooLong;
        throw Error(kind, why + " for column '" + column.name + "' (" + columnTypeName(column) + ").",
                    {{}, column.name});
    };
    const std::string* text = std::get_if<std::string>(&v);
    auto asNumber = [&]() -> std::optional<double> {
        if (text) return parseNumber(*text);
        if (std::holds_alternative<jet::DateTime>(v)) return std::get<jet::DateTime>(v).days;
        return numericValue(v);
    };
    switch (column.type) {
    case ColumnType::Boolean: {
        if (text) {
            const std::string f = foldCase(trim(*text));
            if (f == "true" || f == "yes" || f == "on") return true;
            if (f == "false" || f == "no" || f == "off") return false;
        }
        const auto d = asNumber();
        if (!d) return fail("Data type mismatch");
        return *d != 0;
    }
    case ColumnType::Byte:
    case ColumnType::Integer:
    case ColumnType::Long: {
        if (const auto* i = std::get_if<std::int64_t>(&v)) {
            const std::int64_t lo = column.type == ColumnType::Byte ? 0
                                    : column.type == ColumnType::Integer ? -32768
                                                                         : INT32_MIN;
            const std::int64_t hi = column.type == ColumnType::Byte ? 255
                                    : column.type == ColumnType::Integer ? 32767
                                                                         : INT32_MAX;
            if (*i < lo || *i > hi) return fail("Overflow");
            return *i;
        }
        const auto d = asNumber();
        if (!d || std::isnan(*d)) return fail("Data type mismatch");
        const double r = std::nearbyint(*d);  // round half to even, as Jet does
        const double lo = column.type == ColumnType::Byte ? 0
                          : column.type == ColumnType::Integer ? -32768.0
                                                               : -2147483648.0;
        const double hi = column.type == ColumnType::Byte ? 255
                          : column.type == ColumnType::Integer ? 32767.0
                                                               : 2147483647.0;
        if (r < lo || r > hi) return fail("Overflow");
        return static_cast<std::int64_t>(r);
    }
    case ColumnType::Currency: {
        // Exact from the digits: a double would change the last of Currency's 19 digits.
        if (const auto* c = std::get_if<jet::Currency>(&v)) return *c;
        const auto n = exactValue(v);
        if (!n) return fail("Data type mismatch");
        const std::string digits = scaledDigits(*n, 4);
        const char* limit = n->negative ? "9223372036854775808" : "9223372036854775807";
        if (digits.size() > 19 || (digits.size() == 19 && digits > limit)) return fail("Overflow");
        std::uint64_t magnitude = 0;
        for (char c : digits) magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
        return jet::Currency{n->negative ? static_cast<std::int64_t>(0 - magnitude)
                                         : static_cast<std::int64_t>(magnitude)};
    }
    case ColumnType::Single:
    case ColumnType::Double: {
        const auto d = asNumber();
        if (!d) return fail("Data type mismatch");
        if (column.type == ColumnType::Single) {
            if (std::isfinite(*d) && std::fabs(*d) > std::numeric_limits<float>::max())
                return fail("Overflow");
            return static_cast<double>(static_cast<float>(*d));
        }
        return *d;
    }
    case ColumnType::DateTime: {
        if (std::holds_alternative<jet::DateTime>(v)) return v;
        if (text) {
            const auto d = parseDateLiteral(*text);
            if (!d) return fail("Data type mismatch");
            return *d;
        }
        const auto d = numericValue(v);
        if (!d) return fail("Data type mismatch");
        return jet::DateTime{*d};
    }
    case ColumnType::Text:
    case ColumnType::Memo: {
        std::string s = text ? *text : valueToText(v);
        if (std::holds_alternative<jet::Bytes>(v) || std::holds_alternative<jet::Guid>(v))
            return fail("Data type mismatch");
        if (column.type == ColumnType::Text && column.length > 0 &&
            codePointCount(s) > static_cast<std::size_t>(column.length))
            return fail("The text is longer than the field allows");
        return s;
    }
    case ColumnType::Binary:
    case ColumnType::OLE:
        if (std::holds_alternative<jet::Bytes>(v)) return v;
        return fail("Data type mismatch");
    case ColumnType::GUID:
        if (std::holds_alternative<jet::Guid>(v)) return v;
        return fail("Data type mismatch");
    case ColumnType::Numeric: {
        // Exact from the digits, rounded to the column's scale; more digits than its precision
        // do not fit.
        const auto n = exactValue(v);
        if (!n) return fail("Data type mismatch");
        const int precision = column.precision >= 1 && column.precision <= 28 ? column.precision : 28;
        const int scale = std::clamp(column.scale, 0, precision);
        const std::string digits = scaledDigits(*n, scale);
        if (digits.size() > static_cast<std::size_t>(precision)) return fail("Overflow");
        jet::Decimal out;
        out.negative = n->negative && !digits.empty();
        out.scale = static_cast<std::uint8_t>(scale);
        out.magnitude = magnitudeOf(digits);
        return out;
    }
    }
    return fail("Data type mismatch");
}

std::string valueToText(const jet::Value& v) {
    switch (v.index()) {
    case 0: return {};
    case 1: return std::get<bool>(v) ? "True" : "False";
    case 2: return std::to_string(std::get<std::int64_t>(v));
    case 3: return formatDouble(std::get<double>(v));
    case 4: {
        // Exact: all 19 digits of a Currency do not fit a double.
        const std::int64_t scaled = std::get<jet::Currency>(v).scaled;
        const std::uint64_t magnitude = scaled < 0 ? 0 - static_cast<std::uint64_t>(scaled) : static_cast<std::uint64_t>(scaled);
        std::string out = std::to_string(magnitude / 10000);
        std::string fraction = std::to_string(magnitude % 10000);
        fraction.insert(0, 4 - fraction.size(), '0');
        while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
        if (!fraction.empty()) out += "." + fraction;
        return scaled < 0 ? "-" + out : out;
    }
    case 5: {
        const jet::CivilDateTime c = jet::toCivil(std::get<jet::DateTime>(v));
        char buf[96];
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour,
                      c.minute, c.second);
        return buf;
    }
    case 6: return std::get<std::string>(v);
    case 7: {
        static const char* hex = "0123456789ABCDEF";
        std::string out;
        for (std::uint8_t b : std::get<jet::Bytes>(v)) {
            out += hex[b >> 4];
            out += hex[b & 15];
        }
        return out;
    }
    case 8: {
        // Jet keeps the first three groups little-endian.
        const auto& b = std::get<jet::Guid>(v).bytes;
        char buf[40];
        std::snprintf(buf, sizeof buf,
                      "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                      b[3], b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11],
                      b[12], b[13], b[14], b[15]);
        return buf;
    }
    case 9: {
        const auto& d = std::get<jet::Decimal>(v);
        // Exact digits of the 96-bit magnitude by repeated division by 10.
        std::array<std::uint32_t, 3> m = d.magnitude;
        std::string digits;
        while (m[0] || m[1] || m[2]) {
            std::uint64_t rem = 0;
            for (int k = 2; k >= 0; --k) {
                const std::uint64_t cur = (rem << 32) | m[k];
                m[k] = static_cast<std::uint32_t>(cur / 10);
                rem = cur % 10;
            }
            digits.insert(digits.begin(), static_cast<char>('0' + rem));
        }
        while (digits.size() <= d.scale) digits.insert(digits.begin(), '0');
        if (d.scale) digits.insert(digits.end() - d.scale, '.');
        if (d.negative) digits.insert(digits.begin(), '-');
        return digits;
    }
    }
    return {};
}

std::string columnTypeName(const jet::Column& c) {
    using jet::ColumnType;
    switch (c.type) {
    case ColumnType::Boolean: return "YESNO";
    case ColumnType::Byte: return "BYTE";
    case ColumnType::Integer: return "SHORT";
    case ColumnType::Long: return c.autoNumber ? "COUNTER" : "LONG";
    case ColumnType::Currency: return "CURRENCY";
    case ColumnType::Single: return "SINGLE";
    case ColumnType::Double: return "DOUBLE";
    case ColumnType::DateTime: return "DATETIME";
    case ColumnType::Binary: return "BINARY(" + std::to_string(c.length) + ")";
    case ColumnType::Text: return "TEXT(" + std::to_string(c.length) + ")";
    case ColumnType::OLE: return "LONGBINARY";
    case ColumnType::Memo: return "MEMO";
    case ColumnType::GUID: return "GUID";
    case ColumnType::Numeric:
        return "DECIMAL(" + std::to_string(c.precision) + "," + std::to_string(c.scale) + ")";
    }
    return "UNKNOWN";
}

}  // namespace jetsql
