#pragma once
// What one report template may ask of the program. Templates are exchanged between users, so
// reading, calculating and laying one out is bounded: a template past a limit is refused with
// report::LimitExceeded, whose Russian message names the limit. The limits stand far above
// any real template (the largest seen: 1 MB with a picture, 4,000 XML elements and attributes,
// expressions of a few dozen parts, 3 levels of brackets).

#include <cstdint>
#include <string>

namespace report::limits {

// The template's text, after gunzipping when it is compressed.
inline constexpr std::int64_t kTemplateBytes = 32 * 1024 * 1024;
// One attribute value (a memo's text, a picture's hex bytes).
inline constexpr std::int64_t kAttributeBytes = 16 * 1024 * 1024;
// XML elements and attributes of one template file together.
inline constexpr std::int64_t kXmlItems = 1'000'000;
// Parts (operands, operators, calls) of one expression, and its levels of brackets, unary
// operators and function arguments.
inline constexpr int kExpressionParts = 10'000;
inline constexpr int kExpressionDepth = 200;
// Expressions and their parts in the whole report (what compiling them keeps in memory).
inline constexpr std::int64_t kReportExpressionParts = 200'000;
// Steps of work of one layout: each part of an expression evaluated, each band printed, each
// row visited, and texts by their length (kCharsPerStep characters a step).
inline constexpr std::int64_t kWorkSteps = 50'000'000;
inline constexpr std::int64_t kCharsPerStep = 64;
// A text that a calculation makes or a memo prints, in characters.
inline constexpr std::int64_t kTextChars = 100'000;
// What a layout produces: pages, printed objects, and the characters of their texts.
inline constexpr std::int64_t kPages = 10'000;
inline constexpr std::int64_t kPrintedObjects = 2'000'000;
inline constexpr std::int64_t kPrintedChars = 40'000'000;

// Subreports inside subreports: each level prints inside a band of the level above.
inline constexpr int kSubreportDepth = 32;

// Throws LimitExceeded: "Шаблон отчёта превышает предел программы: " + what.
[[noreturn]] void Refuse(const std::string& what);
// 1234567 as "1 234 567", the way the messages write numbers.
std::string Number(std::int64_t n);

// Counts the steps of one layout (or of one merge of templates) against kWorkSteps.
class WorkBudget {
public:
    explicit WorkBudget(std::int64_t limit = kWorkSteps) : limit_(limit) {}
    void charge(std::int64_t steps) {
        used_ += steps;
        if (used_ > limit_)
            refuse();
    }
    void chargeText(std::int64_t chars) { charge(chars / kCharsPerStep); }
    std::int64_t used() const { return used_; }

private:
    [[noreturn]] void refuse() const;
    std::int64_t limit_;
    std::int64_t used_ = 0;
};

}  // namespace report::limits
