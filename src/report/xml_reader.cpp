/*
 * Turns the stored bytes of a template into a tree of XmlElement in one forward pass.
 * ReadTemplateXml checks the size, unpacks gzip and gives the text to a Parser, whose element
 * method calls itself for children while pos_ moves through the bytes. Markup is recognised on raw
 * bytes, since both encodings keep ASCII as it is; attribute values are decoded only afterwards,
 * by DecodeMixedText. Syntax errors leave through fail, which names the line at pos_, while
 * exceeded limits go through limits::Refuse.
 */
#include "report/xml_reader.h"

#include "common/cp1251.h"
#include "common/utf8.h"
#include "report/error.h"
#include "report/limits.h"

#include <zlib.h>

#include <string>
#include <string_view>

namespace report {

bool XmlElement::has(const QString& name) const {
    for (const auto& a : attributes)
        if (a.first == name)
            return true;
    return false;
}

// The first match wins when a name is repeated. An attribute that is present but empty gives the
// empty text, not the fallback; has() tells the two cases apart.
QString XmlElement::attribute(const QString& name, const QString& fallback) const {
    for (const auto& a : attributes)
        if (a.first == name)
            return a.second;
    return fallback;
}

bool XmlElement::flag(const QString& name, bool fallback) const {
    // A missing attribute reads as an empty text here, matches neither word and so ends in the
    // fallback.
    const QString v = attribute(name).trimmed();
    if (v.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
        return true;
    if (v.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
        return false;
    return fallback;
}

QByteArray InflateIfCompressed(const QByteArray& bytes) {
    // 1f 8b is the gzip signature. The casts matter where char is signed: 0x8b would compare as a
    // negative number and never match. Shorter input cannot carry the signature and is returned as
    // it is.
    if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != 0x1f || static_cast<unsigned char>(bytes[1]) != 0x8b)
        return bytes;
    z_stream zs{};
    // 15 is the largest window zlib knows, and adding 32 makes it detect the gzip header by
    // itself; plain 15 would accept only a zlib header.
    if (inflateInit2(&zs, 15 + 32) != Z_OK)
        throw Error("Не удалось распаковать шаблон отчёта");
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    zs.avail_in = static_cast<uInt>(bytes.size());
    QByteArray out;
    char buffer[65536];
    int rc = Z_OK;
    // Set instead of throwing inside the loop, so that inflateEnd still frees the zlib state
    // before the refusal.
    bool tooLarge = false;
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(buffer);
        zs.avail_out = sizeof buffer;
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END)
            break;
        const auto produced = static_cast<qsizetype>(sizeof buffer - zs.avail_out);
        // Checked before the append, so out stays within the limit however strongly the input is
        // packed; at most one buffer is unpacked beyond it.
        if (out.size() + produced > limits::kTemplateBytes) {
            tooLarge = true;
            break;
        }
        out.append(buffer, produced);
        if (rc == Z_OK && zs.avail_in == 0)
            break;
    }
    inflateEnd(&zs);
    if (tooLarge)
        RefuseTemplateSize();
    // Only Z_STREAM_END means that the data came out whole and its checksum matched. Input that
    // runs out early leaves the loop with Z_OK and is reported here as damaged.
    if (rc != Z_STREAM_END)
        throw Error("Сжатый шаблон отчёта повреждён");
    return out;
}

void RefuseTemplateSize() {
    limits::Refuse("шаблон больше " + limits::Number(limits::kTemplateBytes / (1024 * 1024)) + " МБ");
}

QString DecodeMixedText(const QByteArray& bytes) {
    const std::string_view all(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    // Text that is valid as a whole, plain ASCII included, takes this short way; the loop below is
    // for the mixed case.
    if (common::isValidUtf8(all))
        return QString::fromUtf8(bytes);
    // Decode run by run: one writer's UTF-8 words beside another property's ANSI bytes.
    std::string out;
    std::size_t i = 0;
    while (i < all.size()) {
        if (static_cast<unsigned char>(all[i]) < 0x80) {
            out.push_back(all[i++]);
            continue;
        }
        std::size_t j = i;
        while (j < all.size() && static_cast<unsigned char>(all[j]) >= 0x80)
            ++j;
        // A run is judged as one piece. For the bytes C0 20 D0 90, C0 alone is not UTF-8 and is
        // read as Windows-1251, the space is copied, and D0 90 is valid UTF-8: both runs give the
        // Cyrillic letter А.
        const std::string_view run = all.substr(i, j - i);
        if (common::isValidUtf8(run))
            out.append(run);
        else
            common::appendCp1251AsUtf8(out, run);
        i = j;
    }
    return QString::fromStdString(out);
}

namespace {

class Parser {
public:
    // Keeps a view, not a copy: the byte array must outlive the parser.
    explicit Parser(const QByteArray& text) : s_(text.constData(), static_cast<std::size_t>(text.size())) {}

    XmlElement document() {
        skipProlog();
        if (pos_ >= s_.size() || s_[pos_] != '<')
            fail("нет корневого элемента");
        XmlElement root = element(0);
        return root;
    }

private:
    // The line comes from pos_, so a caller must leave pos_ at the place to be reported before
    // calling this.
    [[noreturn]] void fail(const std::string& what) const {
        throw Error("Файл не является шаблоном отчёта (строка " + std::to_string(lineAt(pos_)) + "): " + what);
    }

    // Counts on from where currentLine stopped without moving its counters, which lets the const
    // fail use it.
    int lineAt(std::size_t p) const {
        int line = 1;
        for (std::size_t i = lineCountedTo_; i < p && i < s_.size(); ++i)
            if (s_[i] == '\n')
                ++line;
        return line + linesBefore_;
    }

    int currentLine() {
        // Line numbers are counted incrementally: templates hold thousands of elements.
        for (; lineCountedTo_ < pos_ && lineCountedTo_ < s_.size(); ++lineCountedTo_)
            if (s_[lineCountedTo_] == '\n')
                ++linesBefore_;
        return linesBefore_ + 1;
    }

    void countItem() {
        if (++items_ > limits::kXmlItems)
            limits::Refuse("больше " + limits::Number(limits::kXmlItems) + " элементов и атрибутов XML");
    }

    static bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    static bool nameChar(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
               c == '.' || c == ':' || static_cast<unsigned char>(c) >= 0x80;
    }

    void skipSpace() {
        while (pos_ < s_.size() && space(s_[pos_]))
            ++pos_;
    }

    // substr cuts the length at the end of the text, so a short tail simply compares unequal. It
    // needs pos_ <= s_.size(), which the parser keeps; a larger pos_ would throw
    // std::out_of_range.
    bool startsWith(std::string_view p) const { return s_.substr(pos_, p.size()) == p; }

    void skipPast(std::string_view end) {
        const std::size_t e = s_.find(end, pos_);
        if (e == std::string_view::npos)
            fail("файл оборван");
        pos_ = e + end.size();
    }

    // Byte-order mark, declaration, comments, doctype before the root.
    void skipProlog() {
        if (startsWith("\xEF\xBB\xBF"))
            pos_ += 3;
        // The order of the tests matters: "<!--" also begins with "<!", and a comment taken for a
        // doctype would end at the first '>' inside it.
        for (;;) {
            skipSpace();
            if (startsWith("<?"))
                skipPast("?>");
            else if (startsWith("<!--"))
                skipPast("-->");
            else if (startsWith("<!"))
                skipPast(">");
            else
                return;
        }
    }

    // Bytes from 0x80 up count as name characters, so non-ASCII names pass. A colon is an ordinary
    // character too: prefixes stay part of the name.
    QString name() {
        const std::size_t b = pos_;
        while (pos_ < s_.size() && nameChar(s_[pos_]))
            ++pos_;
        if (pos_ == b)
            fail("ожидалось имя элемента или атрибута");
        return QString::fromUtf8(s_.data() + b, static_cast<qsizetype>(pos_ - b));
    }

    // One character reference at pos_ ('&' seen); appends its code point, or the '&' itself
    // when no reference follows (a bare ampersand).
    void reference(std::string& raw, QString& out) {
        static const std::pair<std::string_view, char> named[] = {
            {"&quot;", '"'}, {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&apos;", '\''}};
        // The replacement is not scanned again: "&amp;lt;" gives '&' and then the plain characters
        // "lt;", hence the text "&lt;".
        for (const auto& [text, ch] : named) {
            if (startsWith(text)) {
                raw.push_back(ch);
                pos_ += text.size();
                return;
            }
        }
        if (startsWith("&#")) {
            std::size_t p = pos_ + 2;
            int base = 10;
            if (p < s_.size() && (s_[p] == 'x' || s_[p] == 'X')) {
                base = 16;
                ++p;
            }
            char32_t cp = 0;
            std::size_t digits = 0;
            // Eight digits at most keep cp within 32 bits even in hexadecimal. With a ninth digit
            // the ';' test below fails, and the ampersand is kept as plain text.
            while (p < s_.size() && digits < 8) {
                const char c = s_[p];
                int d = -1;
                if (c >= '0' && c <= '9')
                    d = c - '0';
                else if (base == 16 && c >= 'a' && c <= 'f')
                    d = c - 'a' + 10;
                else if (base == 16 && c >= 'A' && c <= 'F')
                    d = c - 'A' + 10;
                if (d < 0)
                    break;
                // For "&#x41;" cp goes 0, 4, then 4 * 16 + 1 = 65, the letter A.
                cp = cp * base + static_cast<char32_t>(d);
                ++p;
                ++digits;
            }
            if (digits > 0 && p < s_.size() && s_[p] == ';' && cp > 0 && cp <= 0x10FFFF &&
                !(cp >= 0xD800 && cp <= 0xDFFF)) {
                // The bytes gathered so far stand before this character, so they must be decoded
                // into out first. The code point itself bypasses raw, because it is already
                // Unicode and needs no guess at its encoding.
                flush(raw, out);
                const char32_t c[1] = {cp};
                out += QString::fromUcs4(c, 1);
                pos_ = p + 1;
                return;
            }
        }
        raw.push_back('&');
        ++pos_;
    }

    static void flush(std::string& raw, QString& out) {
        if (raw.empty())
            return;
        out += DecodeMixedText(QByteArray(raw.data(), static_cast<qsizetype>(raw.size())));
        raw.clear();
    }

    QString attributeValue() {
        if (pos_ >= s_.size() || (s_[pos_] != '"' && s_[pos_] != '\''))
            fail("значение атрибута без кавычек");
        const char quote = s_[pos_++];
        std::string raw;
        QString out;
        for (;;) {
            if (pos_ >= s_.size())
                fail("файл оборван внутри значения атрибута");
            const char c = s_[pos_];
            if (c == quote) {
                ++pos_;
                break;
            }
            if (c == '&') {
                reference(raw, out);
                continue;
            }
            if (c == '<')
                fail("символ < внутри значения атрибута");
            raw.push_back(c);
            ++pos_;
            // Adds the bytes still waiting in raw to the UTF-16 units already in out, so a value
            // split up by numeric references is measured as a whole.
            if (static_cast<std::int64_t>(raw.size()) + out.size() > limits::kAttributeBytes)
                limits::Refuse("значение атрибута больше " + limits::Number(limits::kAttributeBytes / (1024 * 1024)) +
                               " МБ (строка " + std::to_string(lineAt(pos_)) + ")");
        }
        flush(raw, out);
        return out;
    }

    XmlElement element(int depth) {
        // The root has depth 0. The bound keeps the recursion below, one call per level, from
        // exhausting the stack.
        if (depth > 200)
            fail("слишком глубокая вложенность");
        countItem();
        XmlElement e;
        // Taken while pos_ is still on '<', so the element gets the line where its tag opens.
        e.line = currentLine();
        ++pos_;  // '<'
        e.tag = name();
        for (;;) {
            skipSpace();
            if (pos_ >= s_.size())
                fail("файл оборван внутри элемента " + e.tag.toStdString());
            if (startsWith("/>")) {
                pos_ += 2;
                return e;
            }
            if (s_[pos_] == '>') {
                ++pos_;
                break;
            }
            countItem();
            QString attr = name();
            skipSpace();
            if (pos_ >= s_.size() || s_[pos_] != '=')
                fail("ожидался знак = после атрибута " + attr.toStdString());
            ++pos_;
            skipSpace();
            // std::move only casts here; attr is moved from inside emplace_back, after
            // attributeValue has returned.
            e.attributes.emplace_back(std::move(attr), attributeValue());
        }
        // Content: child elements; text between them carries nothing in a template.
        for (;;) {
            const std::size_t lt = s_.find('<', pos_);
            if (lt == std::string_view::npos) {
                // Moves to the end so that the error names the last line, where the closing tag
                // was found missing.
                pos_ = s_.size();
                fail("элемент " + e.tag.toStdString() + " не закрыт");
            }
            pos_ = lt;
            if (startsWith("<!--")) {
                skipPast("-->");
            } else if (startsWith("<![CDATA[")) {
                // Skipped whole, so a '<' inside the section is not taken for a tag.
                skipPast("]]>");
            } else if (startsWith("<?")) {
                skipPast("?>");
            } else if (startsWith("</")) {
                pos_ += 2;
                const QString closing = name();
                skipSpace();
                if (pos_ >= s_.size() || s_[pos_] != '>')
                    fail("закрывающий тег " + closing.toStdString() + " оборван");
                ++pos_;
                // The comparison is case-sensitive: "<Page>" closed by "</page>" is an error.
                if (closing != e.tag)
                    fail("элемент " + e.tag.toStdString() + " закрыт тегом " + closing.toStdString());
                return e;
            } else {
                e.children.push_back(element(depth + 1));
            }
        }
    }

    std::string_view s_;
    std::size_t pos_ = 0;
    // linesBefore_ holds the number of line feeds before lineCountedTo_. The two must change
    // together, or later line numbers drift.
    std::size_t lineCountedTo_ = 0;
    int linesBefore_ = 0;
    std::int64_t items_ = 0;
};

}  // namespace

XmlElement ReadTemplateXml(const QByteArray& bytes) {
    // Covers plain files, which InflateIfCompressed returns unmeasured; for gzip the unpacked size
    // is checked there as well.
    if (bytes.size() > limits::kTemplateBytes)
        RefuseTemplateSize();
    const QByteArray text = InflateIfCompressed(bytes);
    Parser parser(text);
    return parser.document();
}

}  // namespace report
