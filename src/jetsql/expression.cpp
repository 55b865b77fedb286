#include "jetsql/expression.h"

#include <optional>

#include "jetsql/error.h"
#include "jetsql/values.h"

namespace jetsql {

using jet::Value;

namespace {

Tri truth(const Value& v) {
    if (jet::isNull(v)) return Tri::Unknown;
    const auto d = numericValue(v);
    if (!d) throw Error(ErrorKind::TypeMismatch, "Data type mismatch in criteria expression.");
    return *d != 0 ? Tri::True : Tri::False;
}

// A literal or a column's cell; null for a nested condition.
const Value* plainOperand(const Bound& e, const RowView& row) {
    if (e.kind == ast::ExprKind::Literal) return &e.literal;
    if (e.kind == ast::ExprKind::Column) return &row[e.slot];
    return nullptr;
}

// compareValues, with the comparisons a filter makes a million times (dates, whole numbers
// and doubles of one kind) done here without a call.
std::optional<int> quickCompare(const Value& a, const Value& b) {
    const auto sign = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
    if (a.index() == b.index()) {
        if (const auto* x = std::get_if<jet::DateTime>(&a)) {
            const double y = std::get<jet::DateTime>(b).days;
            if (x->days >= 0 && y >= 0) return sign(x->days, y);
        } else if (const auto* i = std::get_if<std::int64_t>(&a)) {
            return sign(*i, std::get<std::int64_t>(b));
        }
    }
    return compareValues(a, b);
}

}  // namespace

const Value& operandValue(const Bound& e, const RowView& row, Value& scratch) {
    switch (e.kind) {
    case ast::ExprKind::Literal: return e.literal;
    case ast::ExprKind::Column: return row[e.slot];
    default: {
        const Tri t = predicate(e, row);
        scratch = t == Tri::Unknown ? Value{} : Value{t == Tri::True};
        return scratch;
    }
    }
}

Tri predicate(const Bound& e, const RowView& row) {
    switch (e.kind) {
    case ast::ExprKind::Literal: return truth(e.literal);
    case ast::ExprKind::Column: return truth(row[e.slot]);
    case ast::ExprKind::Not: {
        const Tri t = predicate(*e.left, row);
        return t == Tri::Unknown ? t : (t == Tri::True ? Tri::False : Tri::True);
    }
    case ast::ExprKind::And: {
        const Tri a = predicate(*e.left, row);
        if (a == Tri::False) return a;
        const Tri b = predicate(*e.right, row);
        if (b == Tri::False) return b;
        return a == Tri::True && b == Tri::True ? Tri::True : Tri::Unknown;
    }
    case ast::ExprKind::Or: {
        const Tri a = predicate(*e.left, row);
        if (a == Tri::True) return a;
        const Tri b = predicate(*e.right, row);
        if (b == Tri::True) return b;
        return a == Tri::False && b == Tri::False ? Tri::False : Tri::Unknown;
    }
    case ast::ExprKind::IsNull: {
        Value scratch;
        const bool isNull = jet::isNull(operandValue(*e.left, row, scratch));
        return isNull != e.negated ? Tri::True : Tri::False;
    }
    case ast::ExprKind::In: {
        // True when the value equals one of the list; unknown for a null, or when a null in
        // the list might have been it.
        Value scratch;
        const Value& v = operandValue(*e.left, row, scratch);
        if (jet::isNull(v)) return Tri::Unknown;
        bool sawNull = false;
        for (const Value& item : e.list) {
            if (jet::isNull(item)) {
                sawNull = true;
            } else if (quickCompare(v, item) == 0) {
                return e.negated ? Tri::False : Tri::True;
            }
        }
        if (sawNull) return Tri::Unknown;
        return e.negated ? Tri::True : Tri::False;
    }
    case ast::ExprKind::Like: {
        // A null on either side leaves it unknown, so NOT LIKE keeps such a row out too.
        Value s1, s2;
        const Value& text = operandValue(*e.left, row, s1);
        if (jet::isNull(text)) return Tri::Unknown;
        bool matched = false;
        const auto judge = [&](const LikePattern& pattern) {
            if (const auto* s = std::get_if<std::string>(&text)) return pattern.matches(*s);
            return pattern.matches(valueToText(text));
        };
        if (e.pattern) {
            matched = judge(*e.pattern);
        } else {
            const Value& p = operandValue(*e.right, row, s2);
            if (jet::isNull(p)) return Tri::Unknown;
            const auto* patternText = std::get_if<std::string>(&p);
            if (!patternText) throw Error(ErrorKind::TypeMismatch, "Data type mismatch in criteria expression.");
            matched = judge(LikePattern(*patternText));
        }
        return matched != e.negated ? Tri::True : Tri::False;
    }
    case ast::ExprKind::Aggregate:
        throw Error("An aggregate function cannot be judged row by row.");
    case ast::ExprKind::Compare: {
        std::optional<int> c;
        const Value* a = plainOperand(*e.left, row);
        const Value* b = plainOperand(*e.right, row);
        if (a && b) {
            c = quickCompare(*a, *b);
        } else {
            Value s1, s2;
            c = compareValues(a ? *a : operandValue(*e.left, row, s1), b ? *b : operandValue(*e.right, row, s2));
        }
        if (!c) return Tri::Unknown;
        bool r = false;
        switch (e.op) {
        case ast::CompareOp::Eq: r = *c == 0; break;
        case ast::CompareOp::Ne: r = *c != 0; break;
        case ast::CompareOp::Lt: r = *c < 0; break;
        case ast::CompareOp::Le: r = *c <= 0; break;
        case ast::CompareOp::Gt: r = *c > 0; break;
        case ast::CompareOp::Ge: r = *c >= 0; break;
        }
        return r ? Tri::True : Tri::False;
    }
    }
    return Tri::Unknown;
}

}  // namespace jetsql
