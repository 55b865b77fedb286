#include "jet/text_codec.h"

#include <bit>
#include <cstring>

#include "common/utf8.h"
#include "jet/bytes.h"

namespace jet {
namespace {

template <typename F>
void forEachUtf16Unit(std::string_view utf8, F&& f) {
    std::size_t i = 0;
    while (i < utf8.size()) {
        const char32_t cp = common::nextCodePoint(utf8, i);
        if (cp >= 0x10000) {
            f(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            f(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            f(static_cast<char16_t>(cp));
        }
    }
}

// Writes the UTF-8 of UTF-16 code units into a buffer sized beforehand (at most three bytes
// per unit), pairing surrogates. Reading rows spends most of its time here, so nothing goes
// through the string a byte at a time.
class Utf8Writer {
public:
    explicit Utf8Writer(char* out) : p_(out) {}

    // The common units (below U+0800: Latin and Cyrillic) inline, the rest out of line.
    void put(char16_t unit) {
        if (unit >= 0x800 || pendingHigh_) {
            putRare(unit);
        } else if (unit < 0x80) {
            *p_++ = static_cast<char>(unit);
        } else {
            p_[0] = static_cast<char>(0xC0 | (unit >> 6));
            p_[1] = static_cast<char>(0x80 | (unit & 0x3F));
            p_ += 2;
        }
    }
    // No surrogate waits for its pair: the writer's position may be moved by other writing.
    bool idle() const { return pendingHigh_ == 0; }
    char*& cursor() { return p_; }
    // The end of the text; where the UTF-8 ends.
    char* finish() {
        if (pendingHigh_) write(0xFFFD);
        pendingHigh_ = 0;
        return p_;
    }

private:
    void putRare(char16_t unit);
    void write(char32_t cp);

    char* p_;
    char16_t pendingHigh_ = 0;
};

void Utf8Writer::putRare(char16_t unit) {
    if (pendingHigh_) {
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            write(0x10000 + ((char32_t(pendingHigh_) - 0xD800) << 10) + (unit - 0xDC00));
            pendingHigh_ = 0;
            return;
        }
        write(0xFFFD);
        pendingHigh_ = 0;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) pendingHigh_ = unit;
    else if (unit >= 0xDC00 && unit <= 0xDFFF) write(0xFFFD);
    else write(unit);
}

void Utf8Writer::write(char32_t cp) {
    if (cp < 0x80) {
        *p_++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *p_++ = static_cast<char>(0xC0 | (cp >> 6));
        *p_++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *p_++ = static_cast<char>(0xE0 | (cp >> 12));
        *p_++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *p_++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *p_++ = static_cast<char>(0xF0 | (cp >> 18));
        *p_++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *p_++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *p_++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Gives `out` room for `bound` more bytes, writes them through `fill` (which returns the end of
// what it wrote) and cuts `out` there.
template <class Fill>
void appendBounded(std::string& out, std::size_t bound, Fill&& fill) {
    const std::size_t before = out.size();
    out.resize(before + bound);
    char* const start = out.data() + before;
    out.resize(before + static_cast<std::size_t>(fill(start) - start));
}

// Up to four units below U+0800 (Latin, Cyrillic, Greek, ...) as their UTF-8, written with one
// store of at most eight bytes: ASCII packs into four bytes, two-byte characters into eight, a mix
// is put together by shifts. `w` holds `n` units, the lanes past them zero. False, with nothing
// written, when a unit needs three UTF-8 bytes or is a surrogate. Writes up to eight bytes
// whatever `n` is, so `out` needs that room.
inline bool writeGroupBelow800(std::uint64_t w, std::size_t n, char*& out) {
    constexpr std::uint64_t lanes = 0x0001000100010001ull;
    auto* const o = reinterpret_cast<std::uint8_t*>(out);
    if ((w & (0xFF80 * lanes)) == 0) {
        store32(o, static_cast<std::uint32_t>((w & 0xFF) | ((w >> 8) & 0xFF00) | ((w >> 16) & 0xFF0000) |
                                              ((w >> 24) & 0xFF000000)));
        out += n;
        return true;
    }
    if ((w & (0xF800 * lanes)) != 0) return false;
    // A unit below U+0800 takes two bytes when any of its bits 7 to 10 is set; adding 7FFF to
    // those bits carries into bit 15 of the unit exactly then, never into the next unit.
    const std::uint64_t two = (((w & (0x0780 * lanes)) + 0x7FFF * lanes) & (0x8000 * lanes)) >> 15;
    const std::uint64_t pairs = (0x80C0 * lanes) | ((w >> 6) & (0x001F * lanes)) | ((w & (0x003F * lanes)) << 8);
    if (two == lanes) {
        store64(o, pairs);
        out += 8;
        return true;
    }
    // Each unit's bytes (a one-byte unit is its own value), each placed after the ones before.
    const std::uint64_t twoMask = two * 0xFFFF;
    const std::uint64_t codes = (pairs & twoMask) | (w & ~twoMask);
    const unsigned at1 = 8 * (1 + unsigned(two & 1));
    const unsigned at2 = at1 + 8 * (1 + unsigned((two >> 16) & 1));
    const unsigned at3 = at2 + 8 * (1 + unsigned((two >> 32) & 1));
    store64(o, (codes & 0xFFFF) | (((codes >> 16) & 0xFFFF) << at1) | (((codes >> 32) & 0xFFFF) << at2) |
                   ((codes >> 48) << at3));
    out += n + static_cast<std::size_t>((two * lanes) >> 48);  // the lanes past `n` are zero
    return true;
}

// Units below U+0800 four at a time, the last one to three read exactly; stops before the first
// group that holds a unit of three UTF-8 bytes or a surrogate and returns the units written.
// `out` needs two bytes a unit and eight more.
[[gnu::always_inline]] inline std::size_t writeUtf16Below800(const std::uint8_t* p, std::size_t units, char*& out) {
    std::size_t i = 0;
    for (; i + 4 <= units; i += 4)
        if (!writeGroupBelow800(load64(p + 2 * i), 4, out)) return i;
    const std::size_t rest = units - i;
    if (rest == 0) return i;
    const std::uint8_t* const q = p + 2 * i;
    std::uint64_t w = rest == 1 ? load16(q) : load32(q);
    if (rest == 3) w |= std::uint64_t{load16(q + 4)} << 32;
    return writeGroupBelow800(w, rest, out) ? units : i;
}

// UTF-16LE units as UTF-8: at most three bytes for each two stored (a pair of surrogates
// gives four for four); `out` needs eight bytes beyond that.
char* writeUtf16(char* out, const std::uint8_t* p, std::size_t units) {
    const std::size_t done = writeUtf16Below800(p, units, out);
    if (done == units) return out;
    Utf8Writer w(out);
    for (std::size_t i = done; i < units; ++i) w.put(static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8)));
    return w.finish();
}

// Whether `length` bytes are all between 01 and 7F, eight at a time (short runs as two
// overlapping words): the form of a compressed text that is its own UTF-8.
[[gnu::always_inline]] inline bool plainAscii(const std::uint8_t* text, std::size_t length) {
    // Per byte: the high bit, or a clear bit 7 of (byte | 80) - 1, which only 00 gives;
    // (byte | 80) - 1 never borrows from the next byte.
    constexpr std::uint64_t high = 0x8080808080808080ull, ones = 0x0101010101010101ull;
    const auto clean = [](std::uint64_t w) { return ((w | ~((w | high) - ones)) & high) == 0; };
    if (length >= 8) {
        bool ascii = true;
        std::size_t i = 0;
        for (; i + 8 <= length; i += 8) ascii &= clean(load64(text + i));
        return ascii && (i == length || clean(load64(text + length - 8)));
    }
    if (length >= 4) return clean(load32(text) | (std::uint64_t{load32(text + length - 4)} << 32));
    bool ascii = true;
    for (std::size_t i = 0; i < length; ++i) ascii &= static_cast<std::uint8_t>(text[i] - 1) < 0x7F;
    return ascii;
}

}  // namespace

void appendUtf16AsUtf8(std::string& out, std::span<const std::uint8_t> utf16) {
    const std::size_t units = utf16.size() / 2;
    appendBounded(out, 3 * units + 8, [&](char* start) { return writeUtf16(start, utf16.data(), units); });
}

namespace {

// A compressed text that is not plain ASCII, appended to `out`: runs between the 00 bytes that
// switch modes, starting with one-byte characters. Each stored byte gives at most two bytes of
// UTF-8, in either mode. The runs are written straight into the room made for them: ASCII eight
// bytes at a time, other one-byte characters as their two bytes, two-byte runs (Cyrillic) four
// units at a time as plain UTF-16 is; only what those paths do not take (characters from U+0800,
// surrogates, a surrogate left open by the run before) goes through the writer unit by unit.
// `out` needs two bytes for each stored byte and eight more; returns where the UTF-8 ends.
char* writeCompressed(char* start, std::span<const std::uint8_t> stored) {
    {
        Utf8Writer w(start);
        const std::uint8_t* s = stored.data();
        const std::size_t n = stored.size();
        constexpr std::uint64_t high = 0x8080808080808080ull, ones = 0x0101010101010101ull;
        std::size_t i = 2;
        while (i < n) {
            // One-byte characters up to the next 00.
            if (w.idle()) {
                char*& o = w.cursor();
                while (i < n) {
                    if (i + 8 <= n) {
                        // The bytes before the first 00 or non-ASCII byte of the next eight are
                        // written with one store (the rest is written over or lies past the end).
                        const std::uint64_t word = load64(s + i);
                        const std::uint64_t odd = (word | ~((word | high) - ones)) & high;
                        const std::size_t ascii = odd == 0 ? 8 : std::size_t(std::countr_zero(odd)) / 8;
                        store64(reinterpret_cast<std::uint8_t*>(o), word);
                        o += ascii;
                        i += ascii;
                        if (ascii == 8) continue;
                    }
                    const std::uint8_t b = s[i];
                    if (b == 0) break;
                    if (b < 0x80) {
                        *o++ = static_cast<char>(b);
                    } else {
                        o[0] = static_cast<char>(0xC0 | (b >> 6));
                        o[1] = static_cast<char>(0x80 | (b & 0x3F));
                        o += 2;
                    }
                    ++i;
                }
            } else {
                for (; i < n && s[i] != 0; ++i) w.put(s[i]);
            }
            if (++i >= n) break;
            // Two-byte characters up to the next 00 in a character's low byte: four at a time
            // while none of them ends the run or needs three bytes, then one by one.
            if (w.idle()) {
                constexpr std::uint64_t lanes = 0x0001000100010001ull;
                char*& o = w.cursor();
                while (i + 8 <= n) {
                    const std::uint64_t word = load64(s + i);
                    const std::uint64_t low = word & (0x00FF * lanes);
                    if (((low - lanes) & ~low & (0x8000 * lanes)) != 0) break;  // a 00 ends the run here
                    if (!writeGroupBelow800(word, 4, o)) break;
                    i += 8;
                }
            }
            for (; i + 1 < n && s[i] != 0; i += 2) w.put(static_cast<char16_t>(s[i] | (s[i + 1] << 8)));
            if (i + 1 >= n) break;  // an odd last byte means nothing
            ++i;
        }
        return w.finish();
    }
}

// Copies n bytes, Word <= n <= 2 * Word, as two overlapping moves of one word each.
template <class Word>
inline void copyTwoWords(char* to, const char* from, std::size_t n) {
    Word a, b;
    std::memcpy(&a, from, sizeof a);
    std::memcpy(&b, from + n - sizeof b, sizeof b);
    std::memcpy(to, &a, sizeof a);
    std::memcpy(to + n - sizeof b, &b, sizeof b);
}

// Copies bytes the way short texts want it: up to 16 as two overlapping moves, no call.
inline void copyText(char* to, const char* from, std::size_t n) {
    if (n > 16)
        std::memcpy(to, from, n);
    else if (n >= 8)
        copyTwoWords<std::uint64_t>(to, from, n);
    else if (n >= 4)
        copyTwoWords<std::uint32_t>(to, from, n);
    else
        for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
}

// Replaces the contents of `out` by `n` bytes. A column's texts tend to keep their length from
// row to row, and then no call into the library is made at all.
inline void setText(std::string& out, const char* from, std::size_t n) {
    if (out.size() != n) out.resize(n);
    copyText(out.data(), from, n);
}

// Texts up to this many UTF-16 units, or compressed texts up to this many stored bytes, are
// decoded on the stack and then set in one move.
constexpr std::size_t kShortUnits = 128;
constexpr std::size_t kShortCompressed = 256;

}  // namespace

void decodeText(std::span<const std::uint8_t> stored, std::string& out) {
    if (stored.size() >= 2 && stored[0] == 0xFF && stored[1] == 0xFE) {
        // Most compressed texts are ASCII without a switch of modes: they are their own UTF-8.
        const std::uint8_t* const text = stored.data() + 2;
        const std::size_t length = stored.size() - 2;
        if (plainAscii(text, length)) {
            setText(out, reinterpret_cast<const char*>(text), length);
            return;
        }
        if (stored.size() <= kShortCompressed) {
            char buffer[2 * kShortCompressed + 8];
            setText(out, buffer, std::size_t(writeCompressed(buffer, stored) - buffer));
            return;
        }
        out.clear();
        appendBounded(out, 2 * stored.size() + 8, [&](char* start) { return writeCompressed(start, stored); });
        return;
    }
    const std::size_t units = stored.size() / 2;
    if (units <= kShortUnits) {
        char buffer[3 * kShortUnits + 8];
        setText(out, buffer, std::size_t(writeUtf16(buffer, stored.data(), units) - buffer));
        return;
    }
    out.clear();
    appendUtf16AsUtf8(out, stored);
}

std::string decodeText(std::span<const std::uint8_t> stored) {
    std::string out;
    decodeText(stored, out);
    return out;
}

std::vector<std::uint8_t> utf8ToUtf16(std::string_view utf8) {
    std::vector<std::uint8_t> out;
    out.reserve(utf8.size() * 2);
    forEachUtf16Unit(utf8, [&](char16_t u) {
        out.push_back(static_cast<std::uint8_t>(u & 0xFF));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    });
    return out;
}

std::size_t firstUtf16Units(std::string_view utf8, char16_t* out, std::size_t max) {
    std::size_t n = 0, i = 0;
    while (n < max && i < utf8.size()) {
        const char32_t cp = common::nextCodePoint(utf8, i);
        if (cp >= 0x10000) {
            out[n++] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            if (n < max) out[n++] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out[n++] = static_cast<char16_t>(cp);
        }
    }
    return n;
}

namespace {

// Whether `length` bytes of UTF-8 are all between 01 and 7F: then each is one UTF-16 unit
// below U+0100 that the compressed form keeps as it is.
bool asciiWithoutZero(std::string_view utf8) {
    return plainAscii(reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size());
}

constexpr std::size_t kNotShort = ~std::size_t{0};

// The UTF-16 units of a text of at most `room` units, each character one or two bytes of
// well-formed UTF-8 (what common::nextCodePoint would give for them); kNotShort for any other text.
std::size_t shortUnits(std::string_view utf8, char16_t* units, std::size_t room) {
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* const end = p + utf8.size();
    std::size_t n = 0;
    while (p < end) {
        if (n == room) return kNotShort;
        const unsigned b = *p;
        if (b < 0x80) {
            units[n++] = static_cast<char16_t>(b);
            ++p;
        } else if (b >= 0xC2 && b < 0xE0 && end - p >= 2 && (p[1] & 0xC0) == 0x80) {
            units[n++] = static_cast<char16_t>(((b & 0x1F) << 6) | (p[1] & 0x3F));
            p += 2;
        } else {
            return kNotShort;
        }
    }
    return n;
}

// A unit's two bytes.
inline void putUnit(std::uint8_t*& out, char16_t unit) {
    out[0] = static_cast<std::uint8_t>(unit & 0xFF);
    out[1] = static_cast<std::uint8_t>(unit >> 8);
    out += 2;
}

}  // namespace

std::size_t appendEncodedText(std::string_view utf8, bool allowCompression, std::vector<std::uint8_t>& out) {
    const std::size_t start = out.size();
    if (asciiWithoutZero(utf8)) {
        // Latin words, numbers and codes: the compressed form is the bytes themselves.
        const std::size_t n = utf8.size();
        if (allowCompression && n + 2 < 2 * n) {
            out.resize(start + 2 + n);
            out[start] = 0xFF;
            out[start + 1] = 0xFE;
            std::memcpy(out.data() + start + 2, utf8.data(), n);
        } else {
            out.resize(start + 2 * n);
            std::uint8_t* o = out.data() + start;
            for (char ch : utf8) putUnit(o, static_cast<unsigned char>(ch));
        }
        return n;
    }
    // Texts of one- and two-byte characters (Latin and Cyrillic) that fit a text column are
    // decoded once, into units on the stack; the others are decoded twice below.
    constexpr std::size_t kShortText = 256;
    char16_t buffer[kShortText];
    if (const std::size_t n = shortUnits(utf8, buffer, kShortText); n != kNotShort) {
        std::size_t packed = 2;
        bool compressible = allowCompression, oneByte = true;
        for (std::size_t i = 0; i < n; ++i) {
            const char16_t u = buffer[i];
            const bool fits = (u >> 8) == 0;
            compressible &= (u & 0xFF) != 0;
            packed += (fits ? 1 : 2) + (fits != oneByte ? 1 : 0);
            oneByte = fits;
        }
        if (compressible && packed < 2 * n) {
            out.resize(start + packed);
            std::uint8_t* o = out.data() + start;
            *o++ = 0xFF;
            *o++ = 0xFE;
            oneByte = true;
            for (std::size_t i = 0; i < n; ++i) {
                const char16_t u = buffer[i];
                const bool fits = (u >> 8) == 0;
                if (fits != oneByte) {
                    *o++ = 0;
                    oneByte = fits;
                }
                *o++ = static_cast<std::uint8_t>(u & 0xFF);
                if (!fits) *o++ = static_cast<std::uint8_t>(u >> 8);
            }
        } else {
            out.resize(start + 2 * n);
            std::uint8_t* o = out.data() + start;
            for (std::size_t i = 0; i < n; ++i) putUnit(o, buffer[i]);
        }
        return n;
    }
    // Measured first: the units, and the size of the compressed form. Any unit with a zero low
    // byte cannot be written in either mode without looking like a mode switch, so such texts
    // stay uncompressed.
    std::size_t units = 0, packed = 2;
    bool compressible = allowCompression, oneByte = true;
    forEachUtf16Unit(utf8, [&](char16_t u) {
        ++units;
        const bool fits = (u >> 8) == 0;
        if ((u & 0xFF) == 0) compressible = false;
        packed += (fits ? 1 : 2) + (fits != oneByte ? 1 : 0);
        oneByte = fits;
    });
    if (compressible && packed < 2 * units) {
        out.resize(start + packed);
        std::uint8_t* o = out.data() + start;
        *o++ = 0xFF;
        *o++ = 0xFE;
        oneByte = true;
        forEachUtf16Unit(utf8, [&](char16_t u) {
            const bool fits = (u >> 8) == 0;
            if (fits != oneByte) {
                *o++ = 0;
                oneByte = fits;
            }
            *o++ = static_cast<std::uint8_t>(u & 0xFF);
            if (!fits) *o++ = static_cast<std::uint8_t>(u >> 8);
        });
        return units;
    }
    out.resize(start + 2 * units);
    std::uint8_t* o = out.data() + start;
    forEachUtf16Unit(utf8, [&](char16_t u) { putUnit(o, u); });
    return units;
}

std::vector<std::uint8_t> encodeText(std::string_view utf8, bool allowCompression) {
    std::vector<std::uint8_t> out;
    appendEncodedText(utf8, allowCompression, out);
    return out;
}

std::size_t utf16Length(std::string_view utf8) {
    std::size_t n = 0;
    forEachUtf16Unit(utf8, [&](char16_t) { ++n; });
    return n;
}

namespace {
char32_t foldCodePoint(char32_t cp) {
    if (cp >= 'A' && cp <= 'Z') return cp + 0x20;
    if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) return cp + 0x20;
    if (cp >= 0x410 && cp <= 0x42F) return cp + 0x20;
    if (cp >= 0x400 && cp <= 0x40F) return cp + 0x50;
    return cp;
}
}  // namespace

std::string foldCase(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) common::appendUtf8(out, foldCodePoint(common::nextCodePoint(utf8, i)));
    return out;
}

bool sameName(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size())
        if (foldCodePoint(common::nextCodePoint(a, i)) != foldCodePoint(common::nextCodePoint(b, j))) return false;
    return i == a.size() && j == b.size();
}

}  // namespace jet
