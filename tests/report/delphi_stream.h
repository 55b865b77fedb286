#pragma once
// Writes the Delphi property streams that templates keep as hex in PropData, so the tests can
// build charts and cross-tabs the way the designer stores them.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

namespace testing_support::delphi {

inline QByteArray Short(const QByteArray& s) { return char(s.size()) + s; }
inline QByteArray Le32(std::uint32_t v) {
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i) b[i] = char((v >> (8 * i)) & 0xFF);
    return b;
}
inline QByteArray Ident(const QByteArray& s) { return '\x07' + Short(s); }
inline QByteArray Int32(std::int32_t v) { return '\x04' + Le32(static_cast<std::uint32_t>(v)); }
inline QByteArray Bool(bool v) { return QByteArray(1, v ? '\x09' : '\x08'); }
inline QByteArray Text(const QString& s) {  // a wide string, as Unicode designers write captions
    QByteArray b = '\x12' + Le32(static_cast<std::uint32_t>(s.size()));
    for (QChar c : s) b += char(c.unicode() & 0xFF), b += char(c.unicode() >> 8);
    return b;
}
inline QByteArray LongText(const QString& s) {
    const QByteArray u = s.toUtf8();
    return '\x0C' + Le32(static_cast<std::uint32_t>(u.size())) + u;
}
inline QByteArray Binary(const QByteArray& b) { return '\x0A' + Le32(static_cast<std::uint32_t>(b.size())) + b; }
inline QByteArray List(std::initializer_list<QByteArray> items) {
    QByteArray b("\x01", 1);
    for (const QByteArray& i : items) b += i;
    return b + '\0';
}

using Properties = std::vector<std::pair<QByteArray, QByteArray>>;

inline QByteArray Props(const Properties& ps) {
    QByteArray b;
    for (const auto& [name, value] : ps) b += Short(name) + value;
    return b;
}

inline QByteArray Component(const QByteArray& cls, const QByteArray& name, const Properties& ps,
                            const std::vector<QByteArray>& children = {}) {
    QByteArray b = Short(cls) + Short(name) + Props(ps) + '\0';
    for (const QByteArray& c : children) b += c;
    return b + '\0';
}

// A chart's PropData: the TeeChart component with its series, and one source text per series
// (` DataType="dtDBData" DataSetName="DS" XSource="..." YSource="..."`, quotes as &#34;).
inline QString ChartPropData(const Properties& chart, const std::vector<QByteArray>& series,
                             const std::vector<QString>& sources) {
    QByteArray items("\x01", 1);
    for (const QString& s : sources) items += List({LongText(s)});
    items += '\0';
    const QByteArray stream =
        Props({{"Chart", Binary("TPF0" + Component("TChart", "Chart", chart, series))}, {"SeriesData", items}}) + '\0';
    return QString::fromLatin1(stream.toHex().toUpper());
}

// A cross-tab's PropData: the <cross> document of its memos.
inline QString CrossPropData(const QString& crossXml) {
    return QString::fromLatin1((Props({{"Memos", LongText(crossXml)}}) + '\0').toHex().toUpper());
}

}  // namespace testing_support::delphi
