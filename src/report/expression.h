#pragma once
// Expressions inside a memo's brackets: data fields ([DS."Field"], <DS."Field">), variables
// ([GAlco], <Name>, Date, Time, Page#, TotalPages#, Line#), literals, arithmetic, comparison,
// and/or/not, IIF and the usual Pascal text, number and date functions, and the aggregates
// SUM/COUNT/MIN/MAX/AVG over a data band. Parsing and evaluation throw ExpressionError; the
// memo then prints the expression as the template wrote it. An expression past the limits of
// report/limits.h (its length, parts and depth, a text it makes, the steps its context's
// budget allows) is refused with report::LimitExceeded instead, which ends the layout.

#include <QString>
#include <QVariant>

#include "common/format_settings.h"
#include "report/limits.h"

#include <memory>
#include <stdexcept>
#include <vector>

namespace report {

class ExpressionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct FieldRef {
    QString alias, field;
    // Filled by the context on first use, so a field is looked up by name once per report.
    const void* source = nullptr;
    int column = -1;
};

struct Node;

struct Aggregate {
    QString function;  // SUM COUNT MIN MAX AVG, upper case
    std::shared_ptr<Node> argument;  // null for COUNT
    QString bandName;  // empty: the data band the printing band belongs to
    int flags = 0;     // 1: count invisible rows too, 2: running total (never reset)
    double sum = 0, min = 0, max = 0;
    long long count = 0;
    void reset() { sum = min = max = 0; count = 0; }
};

class ExpressionContext {
public:
    virtual ~ExpressionContext() = default;
    virtual bool field(FieldRef& ref, QVariant& out) = 0;
    // A name that is no field: system, template and program variables, case as written.
    virtual bool variable(const QString& name, QVariant& out) = 0;
    virtual const common::FormatSettings& format() const = 0;
    // The budget each step of an evaluation is charged to; none leaves it unbounded.
    virtual limits::WorkBudget* budget() { return nullptr; }
};

class Expression {
public:
    Expression();
    ~Expression();
    Expression(Expression&&) noexcept;
    Expression& operator=(Expression&&) noexcept;

    QVariant evaluate(ExpressionContext& context) const;
    // The aggregates inside, for the layout to feed with rows.
    const std::vector<Aggregate*>& aggregates() const { return aggregates_; }
    bool mentions(const QString& nameCaseInsensitive) const;
    // The parts (nodes) it was parsed into: what it keeps in memory.
    int parts() const { return parts_; }

private:
    friend Expression ParseExpression(const QString& text);
    std::shared_ptr<Node> root_;
    std::vector<Aggregate*> aggregates_;
    std::vector<QString> names_;
    int parts_ = 0;
};

Expression ParseExpression(const QString& text);

// The aggregate's current result (COUNT and SUM give 0 before any row).
QVariant AggregateValue(const Aggregate& a);
// Feeds the current row to the aggregate: its argument evaluated, or one row for COUNT.
void AggregateFeed(Aggregate& a, ExpressionContext& context);

}  // namespace report
