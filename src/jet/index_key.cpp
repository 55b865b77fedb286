#include "jet/index_key.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <span>

#include "common/utf8.h"

namespace jet::indexkey {
namespace {

enum class SortKind : std::uint8_t { Simple, International, Unprintable, Ignored };

struct SortCode {
    std::uint16_t codePoint;
    SortKind kind;
    std::uint8_t inlineLength;
    std::uint8_t inlineBytes[2];
    std::uint8_t extra;  // accent class (International) or character code (Unprintable)
};

constexpr SortCode kSortCodes[] = {
#include "jet/general_sort_order.inc"
};

constexpr std::uint8_t kStartAscending = 0x7F;
constexpr std::uint8_t kNullAscending = 0x00;
constexpr std::uint8_t kEndText = 0x01;
constexpr std::uint8_t kEndExtraText = 0x00;
constexpr std::uint8_t kExtraPlaceholder = 0x02;
// Text keys cover at most the length of a Text column, as Access does for longer values.
constexpr std::size_t kMaxKeyChars = 255;

const SortCode* findCode(char32_t c) {
    if (c > 0xFFFF) return nullptr;
    auto it = std::lower_bound(std::begin(kSortCodes), std::end(kSortCodes), c,
                               [](const SortCode& s, char32_t v) { return s.codePoint < v; });
    if (it == std::end(kSortCodes) || it->codePoint != c) return nullptr;
    return &*it;
}

// The text's code points; a byte that starts no well-formed sequence is U+FFFD, which no
// sort order table holds, so such a text is refused as the text codec would store it otherwise.
std::u32string decodeUtf8(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) out.push_back(common::nextCodePoint(s, i));
    return out;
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
        return true;
    default:
        return false;
    }
}

std::optional<char32_t> unsupportedCharacter(std::string_view utf8) {
    for (char32_t c : decodeUtf8(utf8))
        if (!findCode(c)) return c;
    return std::nullopt;
}

void appendText(std::vector<std::uint8_t>& key, std::string_view utf8, bool ascending) {
    std::u32string text = decodeUtf8(utf8);
    if (text.size() > kMaxKeyChars) text.resize(kMaxKeyChars);
    while (!text.empty() && text.back() == U' ') text.pop_back();

    const std::size_t start = key.size();
    // Accent classes of international characters, one per character with inline codes;
    // characters before the last accented one get the placeholder.
    std::vector<std::uint8_t> extra;
    std::size_t extraChars = 0;
    std::vector<std::uint8_t> unprintable;
    std::size_t charOffset = 0;

    for (char32_t c : text) {
        const SortCode* code = findCode(c);
        if (!code) throw Error("index key: character outside the General sort order tables");
        const std::size_t current = charOffset;
        if (code->inlineLength > 0) {
            key.insert(key.end(), code->inlineBytes, code->inlineBytes + code->inlineLength);
            ++charOffset;
        }
        if (code->kind == SortKind::International) {
            if (extraChars < current) {
                extra.insert(extra.end(), current - extraChars, kExtraPlaceholder);
                extraChars = current;
            }
            extra.push_back(code->extra);
            ++extraChars;
        } else if (code->kind == SortKind::Unprintable) {
            // The position counts the accent bytes that would precede this character.
            std::size_t pos = extra.empty() ? current : extra.size() + (current - extraChars);
            unsigned offset = (7 + 4 * static_cast<unsigned>(pos)) | 0x8000u;
            unprintable.push_back(static_cast<std::uint8_t>(offset >> 8));
            unprintable.push_back(static_cast<std::uint8_t>(offset));
            unprintable.push_back(0x06);
            unprintable.push_back(code->extra);
        }
    }
    key.push_back(kEndText);

    while (!extra.empty() && extra.back() <= kExtraPlaceholder) extra.pop_back();
    key.insert(key.end(), extra.begin(), extra.end());
    if (!unprintable.empty()) {
        key.push_back(kEndText);
        key.push_back(kEndText);
        key.push_back(kEndText);
        key.insert(key.end(), unprintable.begin(), unprintable.end());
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
    default:
        throw Error("index key: column type not supported in indexes");
    }
    if (!ascending) flip(key, start);
}

}  // namespace jet::indexkey
