#pragma once
// One evaluation of an expression, inside the report layer: the context that answers fields
// and variables, the user's separators for the texts made on the way and the budget each step
// is charged to. Every value passes through here as it is read as text, number or truth, so
// texts are measured against the limits where they are made. The expression's functions
// (expression_functions.h) receive it with their arguments.

#include <QString>
#include <QVariant>

#include <cstdint>
#include <memory>
#include <vector>

#include "common/format_settings.h"
#include "report/expression.h"
#include "report/limits.h"

namespace report {

struct Node;

class Evaluation {
public:
    explicit Evaluation(ExpressionContext& context)
        : context_(context), format_(context.format()), budget_(context.budget()) {}

    ExpressionContext& context() const { return context_; }
    const common::FormatSettings& format() const { return format_; }

    QVariant evaluate(const Node& node) const;

    void charge(std::int64_t steps) const {
        if (budget_)
            budget_->charge(steps);
    }
    // A text read or made: charged by its length, refused past the longest a text may be.
    const QString& checked(const QString& s) const;
    QString text(const QVariant& v) const;
    // Throws ExpressionError for a value that is no number; null is 0.
    double number(const QVariant& v) const;
    bool truth(const QVariant& v) const;
    int compare(const QVariant& a, const QVariant& b) const;

private:
    ExpressionContext& context_;
    const common::FormatSettings& format_;
    limits::WorkBudget* budget_;
};

[[noreturn]] void FailExpression(const char* what);
[[noreturn]] void RefuseLongText();
// A number as the whole one the functions and operators that take whole numbers need; one
// beyond what they can hold cannot be evaluated.
qlonglong WholeNumber(double d);
// A result that stays whole when its operands were whole and it is small enough.
QVariant NumberResult(double d, bool whole);
bool IsWhole(const QVariant& v);

}  // namespace report
