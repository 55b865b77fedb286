/*
 * Reads a stored result text as a number and picks the text shown for it. The text's own content
 * decides the separator, a strict check rewrites the text with a point, and from_chars does the
 * conversion, so no locale takes part. Unreadable text becomes a negative number, which the
 * display function turns into an empty string.
 */
#include "records/result_evaluation.h"

#include <charconv>

namespace records {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Checks the whole text against: blanks, sign, digits, separator, digits, exponent, blanks (at
// least one mantissa digit), and returns it in the form from_chars reads, or "" when it fails.
std::string normalise(std::string_view text, char separator) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && text[i] == ' ') ++i;
    std::size_t end = n;
    while (end > i && text[end - 1] == ' ') --end;

    std::string out;
    if (i < end && (text[i] == '+' || text[i] == '-')) {
        // from_chars refuses a leading plus, so only a minus is carried over.
        if (text[i] == '-') out += '-';
        ++i;
    }
    int digits = 0;
    while (i < end && isDigit(text[i])) { out += text[i++]; ++digits; }
    if (i < end && text[i] == separator) {
        out += '.';
        ++i;
        while (i < end && isDigit(text[i])) { out += text[i++]; ++digits; }
    }
    // A lone sign or separator stops here, while ",5" and "5," pass with their one digit.
    if (digits == 0) return {};
    if (i < end && (text[i] == 'e' || text[i] == 'E')) {
        out += 'e';
        ++i;
        if (i < end && (text[i] == '+' || text[i] == '-')) out += text[i++];
        int expDigits = 0;
        while (i < end && isDigit(text[i])) { out += text[i++]; ++expDigits; }
        if (expDigits == 0) return {};
    }
    return i == end ? out : std::string();
}

}  // namespace

std::optional<double> ReadResultNumber(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // In "1,234.5" the point wins, so the comma ends the digits and the final check rejects the
    // text.
    const char separator = text.find('.') != std::string_view::npos ? '.' : ',';
    const std::string number = normalise(text, separator);
    if (number.empty()) return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return value;
}

double GetResultValue(std::string_view text) { return ReadResultNumber(text).value_or(kNoResult); }

std::string GetResultText(std::string_view text, const common::FormatSettings& fmt) {
    const double v = GetResultValue(text);
    if (v < 0) return {};
    if (v <= kShownLimit) return std::string(text);
    if (v == kDetectedCode) return "Обнаружен";
    if (v == kNotDetectedCode) return "Не обнаружен";
    // For example, "3,1" is neither code and gives ">2,500" for a user with a decimal comma.
    return std::string(">2") + fmt.decimalSeparator + "500";
}

}  // namespace records
