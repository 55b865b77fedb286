/*
 * Matches text against a LIKE pattern in two stages. The constructor folds the pattern's case and
 * turns it into elements_, with one element per wildcard, set or plain character. matches() then
 * folds the text the same way and walks both sequences, asking matchesOne() about the current
 * character. elements_ does not change after construction, so one compiled pattern can serve many
 * texts.
 */
#include "jetsql/like_pattern.h"

#include "common/utf8.h"
#include "jetsql/error.h"
#include "jetsql/values.h"

namespace jetsql {

namespace {

// Case is folded before decoding, so `?` and set ranges work on whole code points rather than
// UTF-8 bytes. The byte count is an upper bound for the reserve.
std::u32string foldedCodePoints(std::string_view utf8) {
    const std::string folded = foldCase(utf8);
    std::u32string out;
    out.reserve(folded.size());
    std::size_t i = 0;
    while (i < folded.size()) out += common::nextCodePoint(folded, i);
    return out;
}

}  // namespace

LikePattern::LikePattern(std::string_view pattern) {
    const std::u32string p = foldedCodePoints(pattern);
    for (std::size_t i = 0; i < p.size(); ++i) {
        Element e;
        switch (p[i]) {
        case U'*':
            e.kind = Element::Kind::AnyRun;
            // A run of stars matches what one star matches.
            if (!elements_.empty() && elements_.back().kind == Element::Kind::AnyRun) continue;
            break;
        case U'?': e.kind = Element::Kind::AnyOne; break;
        case U'#': e.kind = Element::Kind::Digit; break;
        case U'[': {
            std::size_t j = i + 1;
            e.kind = Element::Kind::Set;
            if (j < p.size() && p[j] == U'!') {
                e.negated = true;
                ++j;
            }
            const std::size_t first = j;
            // `-` between two characters makes a range; first or last in the set it is itself.
            while (j < p.size() && p[j] != U']') {
                const char32_t lo = p[j];
                // `[a-z]` takes this branch at `a` and stores one pair. In `[a-]` the `]` after
                // the dash blocks it, so `a` and `-` are stored singly.
                if (j + 2 < p.size() && p[j + 1] == U'-' && p[j + 2] != U']') {
                    if (p[j + 2] < lo) throw Error(ErrorKind::InvalidPattern, "Invalid pattern string.");
                    e.ranges.emplace_back(lo, p[j + 2]);
                    j += 3;
                } else {
                    e.ranges.emplace_back(lo, lo);
                    ++j;
                }
            }
            if (j >= p.size()) throw Error(ErrorKind::InvalidPattern, "Invalid pattern string.");
            // i stops on the `]`, and the loop's own ++i steps past it.
            i = j;
            // `[]` is a set of nothing and matches the empty text between two characters.
            if (j == first && !e.negated) continue;
            break;
        }
        default:
            e.kind = Element::Kind::Char;
            e.ch = p[i];
            break;
        }
        elements_.push_back(std::move(e));
    }
}

bool LikePattern::matchesOne(const Element& e, char32_t c) {
    switch (e.kind) {
    case Element::Kind::AnyOne: return true;
    case Element::Kind::Digit: return c >= U'0' && c <= U'9';
    case Element::Kind::Char: return c == e.ch;
    case Element::Kind::Set: {
        bool in = false;
        for (const auto& [lo, hi] : e.ranges) {
            if (c >= lo && c <= hi) {
                in = true;
                break;
            }
        }
        // `[!]` has no ranges, so `in` stays false and any character matches.
        return in != e.negated;
    }
    case Element::Kind::AnyRun: break;
    }
    return false;
}

bool LikePattern::matches(std::string_view text) const {
    const std::u32string t = foldedCodePoints(text);
    // Each element but `*` takes one character; on a mismatch the last `*` takes one more and
    // the elements after it are tried again from there.
    const std::size_t n = elements_.size();
    std::size_t p = 0, at = 0;
    std::size_t starElement = std::string::npos, starText = 0;
    while (at < t.size()) {
        if (p < n && elements_[p].kind == Element::Kind::AnyRun) {
            starElement = p++;
            starText = at;
        } else if (p < n && matchesOne(elements_[p], t[at])) {
            ++p;
            ++at;
        } else if (starElement != std::string::npos) {
            // For `a*bc` on `abbc` the star first takes nothing; `c` then fails on the second b,
            // starText moves from 1 to 2, and `bc` matches from there.
            p = starElement + 1;
            at = ++starText;
        } else {
            return false;
        }
    }
    while (p < n && elements_[p].kind == Element::Kind::AnyRun) ++p;
    // Leftover elements other than stars still need a character, so `ab?` fails on `ab`.
    return p == n;
}

}  // namespace jetsql
