#pragma once
// Conditions of a statement (WHERE, ON) bound to the cells of the row being judged, and
// their three-valued truth as Jet gives it: a null makes a comparison unknown.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "jet/value.h"
#include "jetsql/ast.h"

namespace jetsql {

enum class Tri : std::int8_t { False, True, Unknown };

// An expression whose columns are resolved to slots of the row being evaluated.
struct Bound {
    ast::ExprKind kind = ast::ExprKind::Literal;
    ast::CompareOp op = ast::CompareOp::Eq;
    bool negated = false;
    int slot = -1;
    jet::Value literal;
    std::unique_ptr<Bound> left, right;
    std::vector<jet::Value> list;  // In
    std::shared_ptr<const LikePattern> pattern;  // Like with a literal pattern
};

// The cells a statement reads from its first table, then those of the joined table.
struct RowView {
    std::span<const jet::Value> first;
    std::span<const jet::Value> second;
    const jet::Value& operator[](int slot) const {
        const auto s = static_cast<std::size_t>(slot);
        return s < first.size() ? first[s] : second[s - first.size()];
    }
};

Tri predicate(const Bound& e, const RowView& row);

// The value of a literal or column operand; a nested condition becomes a boolean (or null)
// in `scratch`.
const jet::Value& operandValue(const Bound& e, const RowView& row, jet::Value& scratch);

// Whether the row passes: no condition passes every row.
inline bool matches(const Bound* e, const RowView& row) {
    return !e || predicate(*e, row) == Tri::True;
}

}  // namespace jetsql
