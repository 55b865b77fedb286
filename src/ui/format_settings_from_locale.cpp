#include "ui/format_settings_from_locale.h"

namespace ui {
namespace {

bool singleAscii(const QString& s) { return s.size() == 1 && s.at(0).unicode() < 0x80; }

// Qt's short date pattern ("dd.MM.yyyy", "M/d/yy") into the Delphi-style one of
// FormatSettings ("dd/mm/yyyy" with separator '.'): letters kept (months in lower case),
// the first separator becomes the date separator and every separator a '/'.
void convertDatePattern(const QString& pattern, common::FormatSettings& out) {
    std::string result;
    char separator = 0;
    bool quoted = false;
    for (const QChar ch : pattern) {
        if (ch == u'\'') { quoted = !quoted; continue; }
        if (quoted) continue;  // literal text has no place in a numeric short date
        const char16_t c = ch.unicode();
        if (c == u'd' || c == u'M' || c == u'y') {
            result += static_cast<char>(c == u'M' ? 'm' : c);
        } else if (c < 0x80 && c != u' ') {
            if (separator == 0) separator = static_cast<char>(c);
            if (result.empty() || result.back() != '/') result += '/';
        }
    }
    while (!result.empty() && result.back() == '/') result.pop_back();
    // Only an all-numeric day, month and year pattern will do ("d MMM yyyy" names the month).
    if (result.find('d') == std::string::npos || result.find('m') == std::string::npos ||
        result.find('y') == std::string::npos || result.find("ddd") != std::string::npos ||
        result.find("mmm") != std::string::npos || result.find('/') == std::string::npos)
        return;
    out.shortDateFormat = result;
    if (separator != 0) out.dateSeparator = separator;
}

}  // namespace

common::FormatSettings FormatSettingsFromLocale(const QLocale& locale) {
    common::FormatSettings fmt;
    const QString decimal = locale.decimalPoint();
    if (singleAscii(decimal)) fmt.decimalSeparator = static_cast<char>(decimal.at(0).unicode());
    convertDatePattern(locale.dateFormat(QLocale::ShortFormat), fmt);
    bool quoted = false;
    for (const QChar ch : locale.timeFormat(QLocale::ShortFormat)) {
        if (ch == u'\'') { quoted = !quoted; continue; }
        if (!quoted && !ch.isLetter() && ch != u' ' && ch.unicode() < 0x80) {
            fmt.timeSeparator = static_cast<char>(ch.unicode());
            break;
        }
    }
    return fmt;
}

}  // namespace ui
