/*
 * Checks the conversion between Windows-1251 and UTF-8 both ways, including text that has no
 * Windows-1251 form.
 */
#include "common/cp1251.h"

#include <gtest/gtest.h>

using namespace common;

TEST(Cp1251, DecodesEveryByteAndRoundTrips) {
    std::string all;
    // The string holds a zero byte too, so the conversions must go by length and not stop at a
    // terminator.
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    const std::string utf8 = cp1251ToUtf8(all);
    EXPECT_EQ(utf8ToCp1251(utf8), all);
    EXPECT_TRUE(fitsCp1251(utf8));
}

TEST(Cp1251, KnownLetters) {
    struct Case { std::string bytes; std::string utf8; };
    const Case cases[] = {
        {"\xD4\xC8\xCE", "ФИО"},
        {"\xB8\xA8", "ёЁ"},
        {"\xB0", "°"},
        {"\xB9", "№"},
        {"abc", "abc"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cp1251ToUtf8(c.bytes), c.utf8);
        EXPECT_EQ(utf8ToCp1251(c.utf8), c.bytes);
    }
}

TEST(Cp1251, UnencodableAndMalformedBecomeQuestionMarks) {
    // The literal is split because "b" is a hex digit and would be read as part of the escape
    // before it.
    EXPECT_EQ(utf8ToCp1251("a\xE4\xB8\xAD" "b"), "a?b");  // CJK character
    EXPECT_FALSE(fitsCp1251("\xE4\xB8\xAD"));
    EXPECT_EQ(utf8ToCp1251("\xC3"), "?");          // truncated sequence
    // Neither byte can start a sequence, so each gives its own question mark.
    EXPECT_EQ(utf8ToCp1251("\xC0\xAF"), "??");     // overlong form
}

TEST(Cp1251, AppendKeepsWhatIsAlreadyThere) {
    std::string s = "№ ";
    appendCp1251AsUtf8(s, "\xC0\x88z");
    EXPECT_EQ(s, "№ А€z");
}
