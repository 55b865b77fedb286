#pragma once
// Jet's LIKE patterns: `*` any run of characters, `?` one character, `#` one digit, `[abc]` one
// of a set, `[!abc]` one outside it, `[a-z]` a range; `[*]`, `[?]`, `[#]` and `[[]` stand for the
// character itself. Text and pattern are compared without letter case, as Jet compares texts.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace jetsql {

class LikePattern {
public:
    // Throws Error("Invalid pattern string.") for a `[` that is never closed.
    explicit LikePattern(std::string_view pattern);

    bool matches(std::string_view text) const;

private:
    struct Element {
        enum class Kind { AnyRun, AnyOne, Digit, Char, Set } kind = Kind::Char;
        char32_t ch = 0;  // Char
        bool negated = false;  // Set: [!...]
        std::vector<std::pair<char32_t, char32_t>> ranges;  // Set: single characters as ranges of one
    };
    static bool matchesOne(const Element& e, char32_t c);

    std::vector<Element> elements_;
};

}  // namespace jetsql
