#include "jet/text_codec.h"

namespace jet {
namespace {

void appendCodePoint(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Feeds UTF-16 code units one by one and pairs surrogates.
struct Utf16Sink {
    std::string& out;
    char16_t pendingHigh = 0;

    void put(char16_t unit) {
        if (pendingHigh) {
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                appendCodePoint(out, 0x10000 + ((char32_t(pendingHigh) - 0xD800) << 10) + (unit - 0xDC00));
                pendingHigh = 0;
                return;
            }
            appendCodePoint(out, 0xFFFD);
            pendingHigh = 0;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            pendingHigh = unit;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            appendCodePoint(out, 0xFFFD);
        } else if (unit < 0x80) {
            out.push_back(static_cast<char>(unit));
        } else {
            appendCodePoint(out, unit);
        }
    }
    void finish() {
        if (pendingHigh) appendCodePoint(out, 0xFFFD);
        pendingHigh = 0;
    }
};

char32_t nextUtf8(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) { ++i; return b0; }
    int extra = 0;
    char32_t cp = 0;
    if ((b0 & 0xE0) == 0xC0) { extra = 1; cp = b0 & 0x1F; }
    else if ((b0 & 0xF0) == 0xE0) { extra = 2; cp = b0 & 0x0F; }
    else if ((b0 & 0xF8) == 0xF0) { extra = 3; cp = b0 & 0x07; }
    else { ++i; return 0xFFFD; }
    if (i + extra >= s.size()) { ++i; return 0xFFFD; }
    for (int k = 1; k <= extra; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) { ++i; return 0xFFFD; }
        cp = (cp << 6) | (b & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) { ++i; return 0xFFFD; }
    i += extra + 1;
    return cp;
}

template <typename F>
void forEachUtf16Unit(std::string_view utf8, F&& f) {
    std::size_t i = 0;
    while (i < utf8.size()) {
        const char32_t cp = nextUtf8(utf8, i);
        if (cp >= 0x10000) {
            f(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            f(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            f(static_cast<char16_t>(cp));
        }
    }
}

}  // namespace

void appendUtf16AsUtf8(std::string& out, std::span<const std::uint8_t> utf16) {
    Utf16Sink sink{out};
    for (std::size_t i = 0; i + 1 < utf16.size(); i += 2)
        sink.put(static_cast<char16_t>(utf16[i] | (utf16[i + 1] << 8)));
    sink.finish();
}

void decodeText(std::span<const std::uint8_t> stored, std::string& out) {
    out.clear();
    if (stored.size() >= 2 && stored[0] == 0xFF && stored[1] == 0xFE) {
        Utf16Sink sink{out};
        bool compressed = true;
        std::size_t i = 2;
        while (i < stored.size()) {
            if (stored[i] == 0) {
                compressed = !compressed;
                ++i;
            } else if (compressed) {
                sink.put(stored[i]);
                ++i;
            } else if (i + 1 < stored.size()) {
                sink.put(static_cast<char16_t>(stored[i] | (stored[i + 1] << 8)));
                i += 2;
            } else {
                break;
            }
        }
        sink.finish();
        return;
    }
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

std::vector<std::uint8_t> encodeText(std::string_view utf8, bool allowCompression) {
    std::vector<std::uint8_t> plain = utf8ToUtf16(utf8);
    if (!allowCompression) return plain;
    // Any unit with a zero low byte cannot be written in either mode without looking like a
    // mode switch, so such texts stay uncompressed.
    std::vector<std::uint8_t> packed{0xFF, 0xFE};
    bool compressed = true;
    for (std::size_t i = 0; i + 1 < plain.size(); i += 2) {
        const std::uint8_t lo = plain[i], hi = plain[i + 1];
        if (lo == 0) return plain;
        const bool fits = hi == 0;
        if (fits != compressed) {
            packed.push_back(0);
            compressed = fits;
        }
        packed.push_back(lo);
        if (!fits) packed.push_back(hi);
    }
    return packed.size() < plain.size() ? packed : plain;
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
    while (i < utf8.size()) appendCodePoint(out, foldCodePoint(nextUtf8(utf8, i)));
    return out;
}

bool sameName(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size())
        if (foldCodePoint(nextUtf8(a, i)) != foldCodePoint(nextUtf8(b, j))) return false;
    return i == a.size() && j == b.size();
}

}  // namespace jet
