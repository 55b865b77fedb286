#pragma once
// The one UTF-8 decoder of the project, header only and standard C++ alone, so that the Jet
// engine takes it without anything else of common. Well-formed means what Unicode allows: the
// shortest form of each code point, no surrogate halves (U+D800..U+DFFF), nothing above
// U+10FFFF.

#include <cstddef>
#include <string>
#include <string_view>

namespace common {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Decodes the code point at `pos` into `cp` and moves `pos` past it. A byte that starts no
// well-formed sequence (a stray continuation byte, a lead byte of no sequence, a sequence cut
// short or broken by another lead byte, an overlong form, a surrogate, a code point beyond
// U+10FFFF) gives false, with `pos` moved one byte on, so what follows is read afresh.
inline bool decodeUtf8(std::string_view s, std::size_t& pos, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        cp = b0;
        ++pos;
        return true;
    }
    std::size_t extra = 0;
    char32_t value = 0;
    if ((b0 & 0xE0) == 0xC0) { extra = 1; value = b0 & 0x1F; }
    else if ((b0 & 0xF0) == 0xE0) { extra = 2; value = b0 & 0x0F; }
    else if ((b0 & 0xF8) == 0xF0) { extra = 3; value = b0 & 0x07; }
    else { ++pos; return false; }
    if (extra >= s.size() - pos) { ++pos; return false; }
    for (std::size_t k = 1; k <= extra; ++k) {
        const auto b = static_cast<unsigned char>(s[pos + k]);
        if ((b & 0xC0) != 0x80) { ++pos; return false; }
        value = (value << 6) | (b & 0x3F);
    }
    static constexpr char32_t kShortest[] = {0, 0x80, 0x800, 0x10000};
    if (value < kShortest[extra] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        ++pos;
        return false;
    }
    cp = value;
    pos += extra + 1;
    return true;
}

// The code point at `pos`, U+FFFD for each byte that starts no well-formed sequence.
inline char32_t nextCodePoint(std::string_view utf8, std::size_t& pos) {
    char32_t cp;
    return decodeUtf8(utf8, pos, cp) ? cp : kReplacementCharacter;
}

inline bool isValidUtf8(std::string_view s) {
    char32_t cp;
    for (std::size_t pos = 0; pos < s.size();)
        if (!decodeUtf8(s, pos, cp)) return false;
    return true;
}

inline void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace common
