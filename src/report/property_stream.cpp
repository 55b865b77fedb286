/*
 * Decodes Delphi's binary property and component streams into trees of StreamValue and
 * StreamComponent. A Reader moves one cursor over the bytes; value, properties and component call
 * one another for nested data, and each must leave the cursor just behind what it read. Damaged
 * data raises Malformed, which the two entry functions catch, keeping what was decoded up to then.
 */
#include "report/property_stream.h"

#include "report/xml_reader.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace report {

namespace {

// Delphi's value tags.
enum : unsigned char {
    vaNull = 0, vaList = 1, vaInt8 = 2, vaInt16 = 3, vaInt32 = 4, vaExtended = 5, vaString = 6, vaIdent = 7,
    vaFalse = 8, vaTrue = 9, vaBinary = 10, vaSet = 11, vaLString = 12, vaNil = 13, vaCollection = 14,
    vaSingle = 15, vaCurrency = 16, vaDate = 17, vaWString = 18, vaInt64 = 19, vaUTF8String = 20, vaDouble = 21
};

// Bounds the recursion, so that deeply nested data cannot exhaust the call stack: depth 32 is
// still read, 33 is Malformed.
constexpr int kMaxDepth = 32;

struct Malformed {};

// Holds a reference to the bytes, so the array must outlive the reader. The cursor stays between 0
// and the array's size, since peek and take check before it moves.
class Reader {
public:
    explicit Reader(const QByteArray& bytes) : data_(bytes) {}

    bool atEnd() const { return pos_ >= data_.size(); }
    unsigned char peek() const {
        if (atEnd())
            throw Malformed{};
        return static_cast<unsigned char>(data_[pos_]);
    }
    unsigned char byte() {
        const unsigned char b = peek();
        ++pos_;
        return b;
    }
    QByteArray take(std::int64_t n) {
        // Comparing with what is left, instead of adding n to the cursor, cannot overflow.
        // Negative lengths read from the stream end here as well.
        if (n < 0 || n > data_.size() - pos_)
            throw Malformed{};
        QByteArray out = data_.mid(pos_, static_cast<qsizetype>(n));
        pos_ += static_cast<qsizetype>(n);
        return out;
    }
    // The lowest byte comes first: FE FF with size 2 gives 0xFFFE, whose top bit is set, so the
    // result is -2. Size 8 skips the extension, because a shift by 64 bits is undefined.
    std::int64_t integer(int size) {
        const QByteArray b = take(size);
        std::uint64_t v = 0;
        for (int i = size - 1; i >= 0; --i)
            v = (v << 8) | static_cast<unsigned char>(b[i]);
        // Sign-extend from `size` bytes.
        if (size < 8 && (v & (std::uint64_t(1) << (size * 8 - 1))))
            v |= ~std::uint64_t(0) << (size * 8);
        return static_cast<std::int64_t>(v);
    }
    QString shortString() { return DecodeMixedText(take(byte())); }

    // Reads the 80-bit float by hand, as C++ has no portable type for it: eight mantissa bytes,
    // then 15 exponent bits and the sign.
    double extended() {
        const QByteArray b = take(10);
        std::uint64_t mantissa = 0;
        for (int i = 7; i >= 0; --i)
            mantissa = (mantissa << 8) | static_cast<unsigned char>(b[i]);
        const int exponent = ((static_cast<unsigned char>(b[9]) & 0x7F) << 8) | static_cast<unsigned char>(b[8]);
        const bool negative = static_cast<unsigned char>(b[9]) & 0x80;
        if (exponent == 0 && mantissa == 0)
            return 0;
        if (exponent == 0x7FFF)
            return 0;  // infinities and NaNs are no template's
        // 16383 is the exponent's bias, and 63 accounts for the mantissa's leading one sitting in
        // bit 63. For 1.0 the mantissa is 2^63 and the exponent 16383, so 2^63 is scaled by 2^-63.
        const double v = std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
        return negative ? -v : v;
    }

    // Reads a tag and then its payload. An unknown tag is Malformed because its length is unknown
    // and the cursor could not find the next value.
    StreamValue value(int depth) {
        if (depth > kMaxDepth)
            throw Malformed{};
        StreamValue v;
        const unsigned char tag = byte();
        switch (tag) {
        case vaNull:
        case vaNil: break;
        case vaInt8: v.kind = StreamValue::Kind::Integer; v.number = static_cast<double>(integer(1)); break;
        case vaInt16: v.kind = StreamValue::Kind::Integer; v.number = static_cast<double>(integer(2)); break;
        case vaInt32: v.kind = StreamValue::Kind::Integer; v.number = static_cast<double>(integer(4)); break;
        case vaInt64: v.kind = StreamValue::Kind::Integer; v.number = static_cast<double>(integer(8)); break;
        case vaExtended: v.kind = StreamValue::Kind::Float; v.number = extended(); break;
        case vaSingle: {
            const QByteArray b = take(4);
            float f;
            std::memcpy(&f, b.constData(), 4);
            v.kind = StreamValue::Kind::Float;
            // Infinities and NaNs become 0, as in extended, so that number is finite.
            v.number = std::isfinite(f) ? f : 0;
            break;
        }
        case vaDouble:
        case vaDate: {
            const QByteArray b = take(8);
            double d;
            std::memcpy(&d, b.constData(), 8);
            v.kind = StreamValue::Kind::Float;
            v.number = std::isfinite(d) ? d : 0;
            break;
        }
        // Currency is stored as a whole number of ten-thousandths: 12500 is 1.25.
        case vaCurrency: v.kind = StreamValue::Kind::Float; v.number = static_cast<double>(integer(8)) / 10000.0; break;
        case vaString: v.kind = StreamValue::Kind::Text; v.text = shortString(); break;
        case vaIdent: v.kind = StreamValue::Kind::Identifier; v.text = shortString(); break;
        case vaLString: v.kind = StreamValue::Kind::Text; v.text = DecodeMixedText(take(integer(4))); break;
        case vaUTF8String: v.kind = StreamValue::Kind::Text; v.text = QString::fromUtf8(take(integer(4))); break;
        case vaWString: {
            const std::int64_t chars = integer(4);
            // The length counts characters of two bytes, so it is checked against half of what is
            // left before the text is resized to it.
            if (chars < 0 || chars > (data_.size() - pos_) / 2)
                throw Malformed{};
            const QByteArray b = take(chars * 2);
            v.kind = StreamValue::Kind::Text;
            v.text.resize(static_cast<qsizetype>(chars));
            // Low byte first: 41 04 becomes the character 0x0441.
            for (qsizetype i = 0; i < chars; ++i)
                v.text[i] = QChar(static_cast<char16_t>(static_cast<unsigned char>(b[2 * i]) |
                                                        (static_cast<unsigned char>(b[2 * i + 1]) << 8)));
            break;
        }
        case vaFalse: v.kind = StreamValue::Kind::Boolean; v.number = 0; break;
        case vaTrue: v.kind = StreamValue::Kind::Boolean; v.number = 1; break;
        case vaBinary: v.kind = StreamValue::Kind::Binary; v.bytes = take(integer(4)); break;
        case vaSet:
            v.kind = StreamValue::Kind::Set;
            for (QString name = shortString(); !name.isEmpty(); name = shortString())
                v.names << name;
            break;
        case vaList:
            v.kind = StreamValue::Kind::List;
            // A zero byte ends the list, so a null value cannot be one of its items. The byte()
            // after the loop steps over that end mark.
            while (peek() != vaNull)
                v.items.push_back(value(depth + 1));
            byte();
            break;
        case vaCollection:
            v.kind = StreamValue::Kind::Collection;
            while (peek() != vaNull) {
                // An item may carry its order as a number before its properties.
                if (peek() == vaInt8 || peek() == vaInt16 || peek() == vaInt32)
                    value(depth + 1);
                if (byte() != vaList)
                    throw Malformed{};
                v.entries.push_back(properties(depth + 1));
            }
            byte();
            break;
        default: throw Malformed{};
        }
        return v;
    }

    // Named values until the end marker (an empty name).
    std::vector<StreamProperty> properties(int depth) {
        std::vector<StreamProperty> out;
        // A zero here is the length byte of the empty name. The end of the data is accepted in its
        // place.
        while (!atEnd() && peek() != 0) {
            StreamProperty p;
            p.name = shortString();
            p.value = value(depth);
            out.push_back(std::move(p));
        }
        if (!atEnd())
            byte();
        return out;
    }

    void component(StreamComponent& c, int depth) {
        if (depth > kMaxDepth)
            throw Malformed{};
        // Sixteen high values of the first byte are set apart for flags; a lower one is already
        // the length of the class name. F2 has flag 2 set, so a position value follows, which is
        // read and dropped.
        if ((peek() & 0xF0) == 0xF0) {  // filer flags; a child position follows the second
            const unsigned char flags = byte() & 0x0F;
            if (flags & 2)
                value(depth);
        }
        c.className = shortString();
        c.name = shortString();
        c.properties = properties(depth);
        while (!atEnd() && peek() != 0) {
            // The child is added before it is read, so one cut short by damage stays in the tree.
            // The reference holds during the call, which adds only to the child's own children.
            c.children.emplace_back();
            component(c.children.back(), depth + 1);
        }
        if (!atEnd())
            byte();
    }

private:
    const QByteArray& data_;
    qsizetype pos_ = 0;
};

}  // namespace

// Collects depth first, a value's own text before those of its list items. Set names and
// collection entries are not included.
QStringList StreamValue::texts() const {
    QStringList out;
    if (kind == Kind::Text || kind == Kind::Identifier)
        out << text;
    for (const StreamValue& item : items)
        out << item.texts();
    return out;
}

// The first match wins when a name occurs twice. The pointer leads into the given vector and is
// valid only while that stays unchanged.
const StreamValue* FindProperty(const std::vector<StreamProperty>& properties, const QString& name) {
    for (const StreamProperty& p : properties)
        if (p.name.compare(name, Qt::CaseInsensitive) == 0)
            return &p.value;
    return nullptr;
}

const StreamValue* StreamComponent::find(const QString& name) const { return FindProperty(properties, name); }

// A property joins the result once its value is complete, so damage costs the one being read and
// those after it.
std::vector<StreamProperty> ReadPropertyStream(const QByteArray& bytes) {
    std::vector<StreamProperty> out;
    Reader r(bytes);
    try {
        while (!r.atEnd() && r.peek() != 0) {
            StreamProperty p;
            p.name = r.shortString();
            p.value = r.value(0);
            out.push_back(std::move(p));
        }
    } catch (const Malformed&) {
    }
    return out;
}

// The result tells only whether the signature was there: a body cut short still returns true with
// what was read. Without the signature, out is left untouched.
bool ReadComponentStream(const QByteArray& bytes, StreamComponent& out) {
    if (!bytes.startsWith("TPF0"))
        return false;
    // The body needs a name of its own, because the reader refers to it and a temporary would be
    // gone before component runs.
    const QByteArray body = bytes.mid(4);
    Reader r(body);
    try {
        r.component(out, 0);
    } catch (const Malformed&) {
    }
    return true;
}

}  // namespace report
