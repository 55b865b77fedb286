#pragma once
// A tolerant reader for the XML that report designers write. Templates seen in use break
// plain XML rules in known ways, so the reader accepts:
//  - gzip-compressed files;
//  - Windows-1251 bytes under a header that says utf-8, and UTF-8 and Windows-1251 mixed in
//    one file (each attribute value is decoded on its own; where it is not valid UTF-8, each
//    run of non-ASCII bytes is decoded as UTF-8 when valid and as Windows-1251 otherwise);
//  - a bare '&' that starts no character reference;
//  - anything after the root element (a designer's INI appended to the file).
// Anything else that is not well-formed (an unclosed or mismatched element, a broken tag) is
// an Error naming the line. A text past the limits of report/limits.h (its size, gunzipped too,
// an attribute's size, the count of elements and attributes) is refused with LimitExceeded.

#include <QByteArray>
#include <QString>

#include <utility>
#include <vector>

namespace report {

struct XmlElement {
    QString tag;
    std::vector<std::pair<QString, QString>> attributes;  // in file order
    std::vector<XmlElement> children;
    int line = 0;

    bool has(const QString& name) const;
    QString attribute(const QString& name, const QString& fallback = QString()) const;
    // A Boolean attribute: "True" or "False" in any letter case, otherwise `fallback`.
    bool flag(const QString& name, bool fallback) const;
};

// Parses the whole document; returns its root element. Throws report::Error.
XmlElement ReadTemplateXml(const QByteArray& bytes);

// The bytes of a file as stored, gunzipped when they are gzip-compressed; refused past
// limits::kTemplateBytes.
QByteArray InflateIfCompressed(const QByteArray& bytes);
// Throws LimitExceeded naming limits::kTemplateBytes.
[[noreturn]] void RefuseTemplateSize();

// Attribute bytes (character references already replaced by UTF-8) as text; see above.
QString DecodeMixedText(const QByteArray& bytes);

}  // namespace report
