/*
 * Turns stored position texts into decimal degrees and builds the two texts that use such degrees,
 * an HTML page with a script-driven map and a web map address. A stored text is cut at the degree
 * sign, both halves go through a strict number reader, and the sum is rounded and formatted
 * without any locale. A text that fails at one of these steps becomes "0" and raises no error. The
 * address builder converts stored texts itself, while the page builder inserts the degree texts it
 * is given unchanged.
 */
#include "ui/map_page.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <system_error>

namespace ui {

namespace {

// A decimal number with a point, an optional sign and exponent, blanks around it allowed;
// nothing else (no "inf", "nan", hexadecimal or comma). std::from_chars reads no locale.
std::optional<long double> ReadNumber(const QString& text) {
    // The text is scanned by hand first, because from_chars alone would take "inf" and "nan" and
    // would stop quietly before trailing characters.
    const std::string s = text.trimmed().toStdString();
    if (s.empty())
        return std::nullopt;
    std::size_t i = 0;
    if (s[i] == '+' || s[i] == '-')
        ++i;
    bool digits = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') { ++i; digits = true; }
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') { ++i; digits = true; }
    }
    // At least one digit is needed on either side of the point: "5." and ".5" pass, "." and "-" do
    // not.
    if (!digits)
        return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        const std::size_t start = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        // An exponent letter needs digits after it, so "1e" and "1e+" are refused.
        if (i == start)
            return std::nullopt;
    }
    if (i != s.size())
        return std::nullopt;
    long double value = 0;
    // from_chars accepts a leading minus but no plus, so a plus is stepped over here.
    const char* first = s.data() + (s[0] == '+' ? 1 : 0);
    const auto [end, ec] = std::from_chars(first, s.data() + s.size(), value);
    // A value too large or too small for long double comes back as an error code and counts as
    // unreadable.
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// The general number format with up to 15 significant digits: fixed notation while the value
// has at most 15 digits before the point and is at least 0.00001, otherwise "1.5E-6", "1E20".
std::string GeneralFormat(long double value) {
    // Zero is handled first, since it is below the 0.00001 limit and would otherwise come out as
    // "0E0". Negative zero also gives "0".
    if (value == 0)
        return "0";
    char buffer[64];
    // Precision 14 means one digit before the point and 14 after it, 15 significant digits in all.
    // The rounding happens here; the rest only moves the point.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 14);
    const std::string text(buffer, result.ptr);
    const std::size_t ePos = text.find('e');
    std::string mantissa = text.substr(0, ePos);
    const int exponent = std::stoi(text.substr(ePos + 1));
    std::string sign;
    if (mantissa[0] == '-') {
        sign = "-";
        mantissa.erase(0, 1);
    }
    std::string digits;
    for (char c : mantissa)
        if (c != '.')
            digits += c;
    // Trailing zeros go, but one digit stays: 37 arrives as "3.70000000000000e+01" and leaves the
    // digits "37" with exponent 1.
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    if (exponent >= 15 || std::fabs(value) < 0.00001L) {
        std::string out = sign + digits.substr(0, 1);
        if (digits.size() > 1)
            out += "." + digits.substr(1);
        return out + "E" + std::to_string(exponent);
    }
    // Below 1 the zeros after the point are restored: 0.05 has digits "5" and exponent -2, so one
    // zero is inserted.
    if (exponent < 0)
        return sign + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    // The exponent plus one is the number of digits before the point. For 55.752057 it is 2, which
    // splits "55752057" into "55" and "752057".
    const auto whole = static_cast<std::size_t>(exponent + 1);
    // A whole number gets back the zeros stripped above: 100 has digits "1" and whole 3, so two
    // zeros are added.
    if (digits.size() <= whole)
        return sign + digits + std::string(whole - digits.size(), '0');
    return sign + digits.substr(0, whole) + "." + digits.substr(whole);
}

}  // namespace

QString CoordToDegrees(const QString& stored) {
    const qsizetype degreeSign = stored.indexOf(QChar(0x00B0));
    if (degreeSign < 0)
        return QStringLiteral("0");
    const auto degrees = ReadNumber(stored.mid(1, degreeSign - 1));
    // The length leaves out the degree sign and the last character: "N55°45.1234'" has 12
    // characters with the sign at index 3, so 7 are taken, "45.1234". With nothing after the sign
    // the part is empty and the result is "0".
    const auto minutes = ReadNumber(stored.mid(degreeSign + 1, stored.size() - degreeSign - 2));
    if (!degrees || !minutes)
        return QStringLiteral("0");
    // For 55 degrees and 45.1234 minutes this is 55 + 0.7520566..., which the next step rounds to
    // 55.752057.
    const long double value = *degrees + *minutes * (1.0L / 60.0L);
    // nearbyint rounds halves to even in the default rounding mode.
    const long double rounded = std::nearbyint(value * 1000000.0L) / 1000000.0L;
    // Two finite inputs can still overflow in the sum or in the scaling by a million.
    if (!std::isfinite(rounded))
        return QStringLiteral("0");
    return QString::fromStdString(GeneralFormat(rounded));
}

QString MapPageText(const QString& lat, const QString& lon, const QString& scriptHost) {
    // initialize() must run before SetPosition(), which uses the map and marker it creates. It
    // tests for ymaps first, because the script that defines it may have failed to load.
    static const char* const kFirstPart =
        "<!DOCTYPE html>\r\n"
        "<html xmlns=\"http://www.w3.org/1999/xhtml\">\r\n"
        "<head>\r\n"
        "<title></title>\r\n"
        "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\" />\r\n"
        "<style type=\"text/css\">\r\n"
        "html, body, #map {\r\n"
        "  background-color: #000;\r\n"
        "  color: #fff;\r\n"
        "  border: 0;\r\n"
        "  height: 100%;\r\n"
        "  margin: 0px;\r\n"
        "  padding: 0px;\r\n"
        "  overflow-x: hidden;\r\n"
        "  overflow-y: hidden;\r\n"
        "}\r\n"
        "</style>\r\n"
        "<script type=\"text/javascript\">\r\n"
        "var map;\r\n"
        "var marker;\r\n"
        "function initialize(pLat,pLot,pZoom) {\r\n"
        "  if (typeof ymaps === 'undefined') {\r\n"
        "    document.getElementById('message').innerHTML =\r\n"
        "      '<table width=\"100%\" height=\"100%\"><tr><td align=\"center\">' +\r\n"
        "      '<p style=\"font-family: Tahoma; font-size: 24pt; font-weight: bold;\">' +\r\n"
        "      'Ошибка загрузки<br/>Yandex Map!</p></td></tr></table>';\r\n"
        "    return;\r\n"
        "  }\r\n"
        "  map = new ymaps.Map('map', { center: [pLat, pLot], zoom: pZoom });\r\n"
        "  marker = new ymaps.Placemark([pLat, pLot], { balloonContent: 'Место события' });\r\n"
        "  marker.options.set('visible', true);\r\n"
        "  map.geoObjects.add(marker);\r\n"
        "  map.controls.add('zoomControl');\r\n"
        "  map.controls.add('typeSelector');\r\n"
        "  document.title = 'Statistic Map';\r\n"
        "}\r\n"
        "function SetPosition(pLat,pLot,pVisible) {\r\n"
        "  marker.geometry.setCoordinates([pLat, pLot]);\r\n"
        "  marker.options.set('visible', pVisible);\r\n"
        "  map.balloon.close();\r\n"
        "  map.setCenter([pLat, pLot]);\r\n"
        "}\r\n"
        "</script>\r\n"
        "<script src=\"https://";
    // The API script is requested after the inline one, but initialize() is called from onload,
    // when that request has ended either way.
    static const char* const kAfterHost =
        "/2.0-stable/?load=package.standard&lang=ru-RU\" type=\"text/javascript\"></script>\r\n"
        "</head>\r\n"
        "<body onload=\"initialize(";
    static const char* const kSecondPart =
        ",16)\">\r\n"
        "<div id=\"message\"></div>\r\n"
        "<div id=\"map\" style=\"width: 100%; height: 100%\"></div>\r\n"
        "</body>\r\n"
        "</html>\r\n";
    // Both degree texts land as bare script arguments, so they need a decimal point: a decimal
    // comma would split one number into two arguments.
    return QString::fromUtf8(kFirstPart) + scriptHost + QString::fromUtf8(kAfterHost) + lat + QStringLiteral(",") + lon +
           QString::fromUtf8(kSecondPart);
}

QString WebMapAddress(const QString& siteHost, const QString& storedLat, const QString& storedLon) {
    // A position that cannot be read still yields an address, with 0 for the unreadable part.
    return QStringLiteral("https://") + siteHost + QStringLiteral("/maps/?pt=") + CoordToDegrees(storedLon) +
           QStringLiteral(",") + CoordToDegrees(storedLat) + QStringLiteral("&z=18&l=map");
}

}  // namespace ui
