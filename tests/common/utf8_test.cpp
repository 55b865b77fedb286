/*
 * Checks the UTF-8 decoder against a table of well-formed and broken byte sequences. Each row is
 * decoded in full, compared with the validity check, encoded again where it was well formed, and
 * passed through the Windows-1251 converter, so that the four stay in agreement. A last test tells
 * a failed decode from a replacement character that the text really contains.
 */
#include "common/utf8.h"

#include <gtest/gtest.h>

#include "common/cp1251.h"

using namespace common;

namespace {

// The loop has no step of its own: nextCodePoint must move pos forward on bad bytes too, or it
// would not end.
std::u32string codePoints(std::string_view s) {
    std::u32string out;
    for (std::size_t pos = 0; pos < s.size();) out.push_back(nextCodePoint(s, pos));
    return out;
}

constexpr char32_t R = kReplacementCharacter;

}  // namespace

// Each byte that starts no well-formed sequence is one U+FFFD, and decoding goes on at the next
// byte, so a broken sequence never swallows the character after it.
TEST(Utf8, DecodesWellFormedTextAndReplacesEachBadByte) {
    const struct {
        const char* what;
        std::string bytes;
        std::u32string decoded;
    } cases[] = {
        {"ASCII", "Az", U"Az"},
        {"two bytes", "\xD0\x96", U"Ж"},
        {"three bytes", "\xE2\x82\xAC", U"€"},
        {"four bytes", "\xF0\x9F\x98\x80", U"\U0001F600"},
        {"the last code point", "\xF4\x8F\xBF\xBF", U"\U0010FFFF"},
        {"a replacement character in the text", "\xEF\xBF\xBD", {R}},
        {"overlong two bytes", "\xC0\xAF", {R, R}},
        {"overlong two bytes, largest", "\xC1\xBF", {R, R}},
        {"overlong three bytes", "\xE0\x80\xAF", {R, R, R}},
        {"overlong four bytes", "\xF0\x80\x80\xAF", {R, R, R, R}},
        {"high surrogate", "\xED\xA0\x80", {R, R, R}},
        {"low surrogate", "\xED\xBF\xBF", {R, R, R}},
        {"just below the surrogates", "\xED\x9F\xBF", U"\uD7FF"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", {R, R, R, R}},
        {"cut short at the end", "a\xD0", {U'a', R}},
        {"three bytes cut short", "\xE2\x82", {R, R}},
        {"broken by a letter", "\xE2\x82" "A", {R, R, U'A'}},
        {"broken by another lead byte", "\xD0\xD0\x96", {R, U'Ж'}},
        {"a stray continuation byte", "\x80" "b", {R, U'b'}},
        {"five-byte form", "\xF8\x88\x80\x80\x80", {R, R, R, R, R}},
        {"bytes of no sequence", "\xFE\xFF", {R, R}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(codePoints(c.bytes), c.decoded);
        // U+FFFD in the expected text marks a broken row, except in the row whose input is that
        // very character, correctly encoded.
        const bool wellFormed = c.decoded.find(R) == std::u32string::npos || c.bytes == "\xEF\xBF\xBD";
        EXPECT_EQ(isValidUtf8(c.bytes), wellFormed);
        // What decodes is what was encoded.
        if (wellFormed) {
            std::string again;
            for (char32_t cp : c.decoded) appendUtf8(again, cp);
            EXPECT_EQ(again, c.bytes);
        }
        // The Windows-1251 conversion reads through the same decoder: one '?' per bad byte.
        EXPECT_EQ(utf8ToCp1251(c.bytes).size(), c.decoded.size());
    }
}

// Both decodes can yield the same character, so only the return value tells them apart. The stored
// character takes 3 bytes and moves pos to 3; the stray 0xC0 fails and moves it by one, to 4.
TEST(Utf8, TellsBadBytesFromAStoredReplacementCharacter) {
    std::size_t pos = 0;
    char32_t cp = 0;
    const std::string text = "\xEF\xBF\xBD\xC0";
    ASSERT_TRUE(decodeUtf8(text, pos, cp));
    EXPECT_EQ(cp, R);
    EXPECT_EQ(pos, 3u);
    EXPECT_FALSE(decodeUtf8(text, pos, cp));
    EXPECT_EQ(pos, 4u);
}
