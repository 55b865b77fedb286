#include "jet/index_key.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <span>

#include "jet/text_codec.h"

namespace jet::indexkey {
namespace {

enum class SortKind : std::uint8_t {
    Simple,         // inline bytes only
    International,  // inline bytes, and accent bytes after the text
    Unprintable,    // no inline bytes; its code and position after the text
    Modifier,       // no inline bytes; added to the accent byte before it
    Kana,           // inline bytes, maybe an accent byte, and a flag packed after the text
    Ignored,        // leaves no trace in the key
};

// Runs of UTF-16 code units of one kind whose inline codes count up by one (see the .inc).
struct SortRun {
    std::uint16_t first;
    std::uint16_t count;
    SortKind kind;
    std::uint8_t inlineLength;  // 0..4 bytes
    std::uint8_t extraLength;   // 0..2 bytes: accent bytes, unprintable code or modifier
    std::uint8_t kanaFlag;      // Kana: 2 or 3
    std::uint32_t inlineCode;   // of the run's first unit
    std::uint8_t extra[2];
};

constexpr SortRun kSortRuns[] = {
#include "jet/general_sort_order.inc"
};

// Every unit but the surrogates lies in exactly one run.
constexpr bool runsCoverEveryUnit() {
    std::uint32_t next = 0;
    for (const SortRun& r : kSortRuns) {
        if (next == 0xD800) next = 0xE000;
        if (r.first != next || r.count == 0) return false;
        next = r.first + std::uint32_t(r.count);
    }
    return next == 0x10000;
}
static_assert(runsCoverEveryUnit());

// The run of each unit below U+0500 (Latin, Greek, Cyrillic), found without a search.
constexpr std::size_t kDirectUnits = 0x500;
constexpr std::array<std::uint16_t, kDirectUnits> directRuns() {
    std::array<std::uint16_t, kDirectUnits> out{};
    std::size_t r = 0;
    for (std::size_t u = 0; u < kDirectUnits; ++u) {
        while (kSortRuns[r].first + std::size_t(kSortRuns[r].count) <= u) ++r;
        out[u] = static_cast<std::uint16_t>(r);
    }
    return out;
}
constexpr std::array<std::uint16_t, kDirectUnits> kDirectRuns = directRuns();

// One code unit's codes.
struct SortCode {
    SortKind kind = SortKind::Ignored;
    std::uint8_t inlineLength = 0;
    std::uint8_t inlineBytes[4]{};
    std::uint8_t extraLength = 0;
    std::uint8_t extra[2]{};
    std::uint8_t kanaFlag = 0;
};

constexpr std::uint16_t kGeneralSortOrder = 0x0409;
constexpr std::uint8_t kGeneralLegacyVersion = 0;

constexpr std::uint8_t kStartAscending = 0x7F;
constexpr std::uint8_t kNullAscending = 0x00;
constexpr std::uint8_t kEndText = 0x01;
constexpr std::uint8_t kEndExtraText = 0x00;
constexpr std::uint8_t kExtraPlaceholder = 0x02;
constexpr std::uint8_t kUnprintableMidfix = 0x06;
constexpr std::uint8_t kKanaFlagsStart = 0x80;
constexpr std::uint8_t kKanaFlagPlain = 0x03;  // trailing ones are left out
constexpr std::uint8_t kKanaFlagsEnd[] = {0xFF, 0x02, 0x80, 0xFF, 0x80};
constexpr std::uint8_t kKanaFlagsBeforeUnprintable = 0xFF;
// Surrogates carry this accent byte; their inline codes are computed.
constexpr std::uint8_t kSurrogateExtra = 0x3F;
// Text keys cover at most the length of a Text column (255 UTF-16 code units), as Access does
// for longer values.
constexpr std::size_t kMaxKeyUnits = 255;

void setInline(SortCode& code, std::uint32_t value, int length) {
    code.inlineLength = static_cast<std::uint8_t>(length);
    for (int i = 0; i < length; ++i) code.inlineBytes[i] = static_cast<std::uint8_t>(value >> (8 * (length - 1 - i)));
}

SortCode codeOf(char16_t unit) {
    SortCode code;
    if (unit >= 0xD800 && unit <= 0xDFFF) {
        // Surrogates are placed by a fixed offset from the unit: high ones by one, low ones by
        // one that shrinks by two after the first 8 units of each 1024 and every 254 after that.
        std::uint32_t offset = 10238;
        if (unit >= 0xDC00) {
            const unsigned inBlock = (unit - 0xDC00u) % 1024u;
            offset = inBlock < 8 ? 9992 : inBlock < 8 + 254 ? 9990 : inBlock < 8 + 2 * 254 ? 9988
                                                                   : inBlock < 8 + 3 * 254 ? 9986 : 9984;
        }
        code.kind = SortKind::International;
        setInline(code, unit - offset, 2);
        code.extraLength = 1;
        code.extra[0] = kSurrogateExtra;
        return code;
    }
    // The runs start at U+0000 and cover every unit but the surrogates, so one always holds it.
    const SortRun& run = unit < kDirectUnits
                             ? kSortRuns[kDirectRuns[unit]]
                             : *std::prev(std::upper_bound(std::begin(kSortRuns), std::end(kSortRuns), unit,
                                                           [](char16_t u, const SortRun& r) { return u < r.first; }));
    code.kind = run.kind;
    setInline(code, run.inlineCode + (unit - run.first), run.inlineLength);
    code.extraLength = run.extraLength;
    code.extra[0] = run.extra[0];
    code.extra[1] = run.extra[1];
    code.kanaFlag = run.kanaFlag;
    return code;
}

void appendBigEndian(std::vector<std::uint8_t>& key, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) key.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void flip(std::vector<std::uint8_t>& key, std::size_t from) {
    for (std::size_t i = from; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(~key[i]);
}

std::int64_t asInteger(const Value& v) {
    if (auto p = std::get_if<std::int64_t>(&v)) return *p;
    if (auto p = std::get_if<bool>(&v)) return *p ? -1 : 0;
    if (auto p = std::get_if<double>(&v)) return static_cast<std::int64_t>(std::llround(*p));
    if (auto p = std::get_if<Currency>(&v)) return p->scaled;
    throw Error("index key: value is not a number");
}

double asReal(const Value& v) {
    if (auto p = std::get_if<double>(&v)) return *p;
    if (auto p = std::get_if<DateTime>(&v)) return p->days;
    if (auto p = std::get_if<std::int64_t>(&v)) return static_cast<double>(*p);
    throw Error("index key: value is not a number");
}

}  // namespace

bool typeSupported(ColumnType type) {
    switch (type) {
    case ColumnType::Byte:
    case ColumnType::Integer:
    case ColumnType::Long:
    case ColumnType::Currency:
    case ColumnType::Single:
    case ColumnType::Double:
    case ColumnType::DateTime:
    case ColumnType::Text:
    case ColumnType::Memo:
    case ColumnType::Boolean:
    case ColumnType::Binary:
    case ColumnType::GUID:
    case ColumnType::Numeric:
        return true;
    default:
        return false;
    }
}

bool textSortOrderSupported(std::uint16_t sortOrder, std::uint16_t sortOrderNext) {
    return sortOrder == kGeneralSortOrder && (sortOrderNext >> 8) == kGeneralLegacyVersion;
}

void appendText(std::vector<std::uint8_t>& key, std::string_view utf8, bool ascending) {
    // The UTF-16 code units the row will hold (the text codec's conversion, so malformed UTF-8
    // gives the same U+FFFD here as in the row), as many as a key covers.
    char16_t units[kMaxKeyUnits];
    std::size_t length = firstUtf16Units(utf8, units, kMaxKeyUnits);
    while (length > 0 && units[length - 1] == u' ') --length;
    const std::u16string_view text(units, length);

    const std::size_t start = key.size();
    // Accent bytes, one entry per character with inline codes up to the last accented one
    // (the placeholder for those without); `extraChars` counts the characters they stand for.
    // A modifier before any accent byte opens them with itself, which does not count.
    std::vector<std::uint8_t> extra;
    bool extraOpened = false;
    std::size_t extraChars = 0;
    std::size_t modifierPrefix = 0;
    std::vector<std::uint8_t> unprintable;
    std::vector<std::uint8_t> kanaFlags;
    std::size_t charOffset = 0;  // characters with inline codes so far

    auto fillExtraUpTo = [&](std::size_t current) {
        if (extraChars < current) {
            extra.insert(extra.end(), current - extraChars, kExtraPlaceholder);
            extraChars = current;
        }
    };

    for (char16_t unit : text) {
        const SortCode code = codeOf(unit);
        const std::size_t current = charOffset;
        if (code.inlineLength > 0) {
            key.insert(key.end(), code.inlineBytes, code.inlineBytes + code.inlineLength);
            ++charOffset;
        }
        switch (code.kind) {
        case SortKind::Simple:
        case SortKind::Ignored:
            break;
        case SortKind::International:
        case SortKind::Kana:
            if (code.extraLength > 0) {
                extraOpened = true;
                fillExtraUpTo(current);
                extra.insert(extra.end(), code.extra, code.extra + code.extraLength);
                ++extraChars;
            }
            if (code.kind == SortKind::Kana) kanaFlags.push_back(code.kanaFlag);
            break;
        case SortKind::Modifier:
            extraOpened = true;
            fillExtraUpTo(current);
            if (!extra.empty()) {
                extra.back() = static_cast<std::uint8_t>(extra.back() + code.extra[0]);
            } else {
                extra.push_back(code.extra[0]);
                modifierPrefix = 1;
            }
            break;
        case SortKind::Unprintable: {
            // The position counts the accent bytes that would precede this character.
            const std::size_t pos =
                extraOpened ? extra.size() + (current - extraChars) - modifierPrefix : current;
            const unsigned offset = (7 + 4 * static_cast<unsigned>(pos)) | 0x8000u;
            unprintable.push_back(static_cast<std::uint8_t>(offset >> 8));
            unprintable.push_back(static_cast<std::uint8_t>(offset));
            unprintable.push_back(kUnprintableMidfix);
            unprintable.push_back(code.extra[0]);
            break;
        }
        }
    }
    key.push_back(kEndText);

    while (!extra.empty() && extra.back() <= kExtraPlaceholder) extra.pop_back();
    key.insert(key.end(), extra.begin(), extra.end());
    if (!unprintable.empty() || !kanaFlags.empty()) {
        key.push_back(kEndText);
        key.push_back(kEndText);
        if (!kanaFlags.empty()) {
            // Two bits a flag, three flags a byte after a fixed prefix; plain flags at the end
            // are left out, but the closing bytes are written even when none remain.
            while (!kanaFlags.empty() && kanaFlags.back() == kKanaFlagPlain) kanaFlags.pop_back();
            for (std::size_t i = 0; i < kanaFlags.size(); i += 3) {
                std::uint8_t b = kKanaFlagsStart;
                for (std::size_t k = 0; k < 3 && i + k < kanaFlags.size(); ++k)
                    b = static_cast<std::uint8_t>(b | (kanaFlags[i + k] << ((2 - k) * 2)));
                key.push_back(b);
            }
            key.insert(key.end(), std::begin(kKanaFlagsEnd), std::end(kKanaFlagsEnd));
            if (!unprintable.empty()) key.push_back(kKanaFlagsBeforeUnprintable);
        }
        if (!unprintable.empty()) {
            key.push_back(kEndText);
            key.insert(key.end(), unprintable.begin(), unprintable.end());
        }
    }
    if (!ascending) {
        key.push_back(kEndExtraText);
        flip(key, start);
    }
    key.push_back(kEndExtraText);
}

// Bytes compared as they are: runs of eight, each followed by a byte that says how many of
// them count (9: eight, and more runs follow); the last run is padded with zeros. Descending,
// the data bytes and the last count byte are inverted, the 9s between runs are not.
void appendBinary(std::vector<std::uint8_t>& key, std::span<const std::uint8_t> bytes, bool ascending) {
    std::size_t pos = 0;
    while (bytes.size() - pos > 8) {
        for (std::size_t i = 0; i < 8; ++i) key.push_back(ascending ? bytes[pos + i] : std::uint8_t(~bytes[pos + i]));
        key.push_back(9);
        pos += 8;
    }
    const std::size_t rest = bytes.size() - pos;
    if (rest == 0) return;
    const std::size_t start = key.size();
    key.insert(key.end(), bytes.begin() + long(pos), bytes.end());
    key.insert(key.end(), 8 - rest, 0);
    key.push_back(std::uint8_t(rest));
    if (!ascending) flip(key, start);
}

// A sign byte and the magnitude at the column's scale as 16 big-endian bytes, ordered as Jet 4
// orders them: the bytes are inverted for a negative number in an ascending index and for a
// positive one in a descending index, then the sign byte becomes FF for positive, 00 for
// negative. So an ascending index is in numeric order, while a descending one holds the
// negative numbers (nearest zero first) before the positive ones (largest first), as Access
// 2000-2003 keep them. Zero is positive whatever its stored sign.
void appendDecimal(std::vector<std::uint8_t>& key, const Decimal& d, bool ascending) {
    const bool negative = d.negative && (d.magnitude[0] | d.magnitude[1] | d.magnitude[2]) != 0;
    const std::size_t start = key.size();
    key.push_back(0);
    appendBigEndian(key, 0, 4);
    for (int w = 2; w >= 0; --w) appendBigEndian(key, d.magnitude[std::size_t(w)], 4);
    if (negative == ascending) flip(key, start);
    key[start] = negative ? 0x00 : 0xFF;
}

void append(std::vector<std::uint8_t>& key, ColumnType type, const Value& value, bool ascending) {
    if (type == ColumnType::Boolean) {
        // A Yes/No column has no null: one byte, Yes before No.
        const auto* b = std::get_if<bool>(&value);
        const bool yes = b ? *b : !isNull(value) && asInteger(value) != 0;
        key.push_back(yes == ascending ? 0x00 : 0xFF);
        return;
    }
    if (isNull(value)) {
        key.push_back(ascending ? kNullAscending : static_cast<std::uint8_t>(~kNullAscending));
        return;
    }
    key.push_back(ascending ? kStartAscending : static_cast<std::uint8_t>(~kStartAscending));
    const std::size_t start = key.size();
    switch (type) {
    case ColumnType::Byte:
        key.push_back(static_cast<std::uint8_t>(asInteger(value)));
        break;
    case ColumnType::Integer:
    case ColumnType::Long:
    case ColumnType::Currency: {
        int bytes = type == ColumnType::Integer ? 2 : type == ColumnType::Long ? 4 : 8;
        appendBigEndian(key, static_cast<std::uint64_t>(asInteger(value)), bytes);
        key[start] ^= 0x80;  // sign bit flipped so negatives sort first
        break;
    }
    case ColumnType::Single:
    case ColumnType::Double:
    case ColumnType::DateTime: {
        std::uint64_t bits;
        int bytes;
        if (type == ColumnType::Single) {
            bits = std::bit_cast<std::uint32_t>(static_cast<float>(asReal(value)));
            bytes = 4;
        } else {
            bits = std::bit_cast<std::uint64_t>(asReal(value));
            bytes = 8;
        }
        appendBigEndian(key, bits, bytes);
        // Positive: sign bit set; negative: all bits inverted, so the order is numeric.
        if (key[start] & 0x80)
            flip(key, start);
        else
            key[start] ^= 0x80;
        break;
    }
    case ColumnType::Text:
    case ColumnType::Memo: {
        const std::string* s = std::get_if<std::string>(&value);
        if (!s) throw Error("index key: value is not text");
        appendText(key, *s, ascending);
        return;  // text handles its own descending form
    }
    case ColumnType::Binary: {
        const Bytes* b = std::get_if<Bytes>(&value);
        if (!b) throw Error("index key: value is not binary");
        appendBinary(key, *b, ascending);
        return;
    }
    case ColumnType::GUID: {
        const Guid* g = std::get_if<Guid>(&value);
        if (!g) throw Error("index key: value is not a GUID");
        appendBinary(key, g->bytes, ascending);
        return;
    }
    case ColumnType::Numeric: {
        const Decimal* d = std::get_if<Decimal>(&value);
        if (!d) throw Error("index key: value is not a decimal");
        appendDecimal(key, *d, ascending);
        return;
    }
    default:
        throw Error("index key: column type not supported in indexes");
    }
    if (!ascending) flip(key, start);
}

}  // namespace jet::indexkey
