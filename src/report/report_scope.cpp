/*
 * Answers the names used in a report's expressions. Fields are looked up in the data sets by
 * alias; other names go to the system variables first, then to the template's variables, whose
 * value the program's callback may replace. Parsed expressions are kept for the whole report,
 * while variable values last only until startCalculation clears them, so it must run before each
 * expression the layout evaluates itself.
 */
#include "report/report_scope.h"

#include <algorithm>

namespace report {

ReportScope::ReportScope(const ReportTemplate& source, const ReportData& data, int knownTotalPages)
    : data_(data), knownTotalPages_(knownTotalPages) {
    for (const auto& [alias, ds] : data_.dataSets)
        dataSets_.emplace(alias.toLower(), ds);
    for (const TemplateVariable& v : source.variables)
        variables_.emplace(v.name.toLower(), &v);  // the first of a name counts
}

DataSet* ReportScope::dataSet(const QString& alias) const {
    const auto it = dataSets_.find(alias.toLower());
    return it == dataSets_.end() ? nullptr : it->second;
}

// The first successful lookup stores the data set and column in the reference, so later rows skip
// both searches. A failed lookup stores nothing and is tried again next time.
bool ReportScope::field(FieldRef& ref, QVariant& out) {
    if (!ref.source) {
        DataSet* ds = dataSet(ref.alias);
        if (!ds)
            return false;
        const int column = ds->fieldIndex(ref.field);
        if (column < 0)
            return false;
        ref.source = ds;
        ref.column = column;
    }
    out = static_cast<const DataSet*>(ref.source)->value(ref.column);
    return true;
}

bool ReportScope::variable(const QString& name, QVariant& out) {
    const QString lower = name.toLower();
    if (lower == QLatin1String("page#") || lower == QLatin1String("page")) {
        out = static_cast<qlonglong>(pageNumber_);
        return true;
    }
    if (lower == QLatin1String("totalpages#") || lower == QLatin1String("totalpages")) {
        if (knownTotalPages_ >= 0)
            out = static_cast<qlonglong>(knownTotalPages_);
        else
            out = QString(QChar(kTotalPagesMark));
        return true;
    }
    if (lower == QLatin1String("line#") || lower == QLatin1String("line")) {
        out = static_cast<qlonglong>(line_);
        return true;
    }
    if (lower == QLatin1String("date")) {
        out = data_.now.date();
        return true;
    }
    if (lower == QLatin1String("time")) {
        out = data_.now.time();
        return true;
    }
    if (lower == QLatin1String("now")) {
        out = data_.now;
        return true;
    }
    QVariant value;
    const auto found = variables_.find(lower);
    const bool known = found != variables_.end();
    if (known)
        value = templateVariable(*found->second);
    // The callback gets the name as written, not lower-cased, with the template's own value to
    // start from. If it leaves the value invalid, a template variable keeps its own value and an
    // unknown name gives false.
    if (data_.getValue) {
        QVariant asked = value;
        data_.getValue(name, asked);
        if (asked.isValid()) {
            out = asked;
            return true;
        }
    }
    if (!known)
        return false;
    out = value;
    return true;
}

// A template variable's value: its expression, parsed once per report, evaluated at most once
// per calculation, so variables that name each other many times cost no more than their
// texts. A variable that names itself, directly or through others, cannot be evaluated: the
// one whose expression names it prints as written. Past 8 variables deep, a variable is its
// expression's text.
QVariant ReportScope::templateVariable(const TemplateVariable& v) {
    if (const auto known = variableValues_.find(&v); known != variableValues_.end())
        return known->second;
    // With A written as B and B written as A, evaluating A leads to B and back to A, which throws
    // here. B catches it and becomes its text, "A", and A takes that text as its value.
    if (std::find(variablesInProgress_.begin(), variablesInProgress_.end(), &v) != variablesInProgress_.end())
        throw ExpressionError("variable names itself");
    if (variablesInProgress_.size() > 8)
        return v.expression;
    const Expression* expression = parsedOnce(&v, v.expression);
    QVariant out = v.expression;
    if (expression) {
        variablesInProgress_.push_back(&v);
        // The destructor pops the entry on every way out, also for exceptions the catch below does
        // not take. A leftover entry would make a later calculation report a false cycle.
        struct Done {
            std::vector<const TemplateVariable*>& stack;
            ~Done() { stack.pop_back(); }
        } done{variablesInProgress_};
        try {
            out = expression->evaluate(*this);
        } catch (const ExpressionError&) {
            out = v.expression;
        }
    }
    variableValues_.emplace(&v, out);
    return out;
}

const Expression* ReportScope::parsedOnce(const void* key, const QString& text) {
    auto it = parsed_.find(key);
    if (it == parsed_.end()) {
        std::optional<Expression> e;
        try {
            e = ParseExpression(text);
        } catch (const ExpressionError&) {
        }
        // A text that does not parse counts as 1, and its empty result is stored too, so it is not
        // parsed again.
        countExpressionParts(1 + (e ? e->parts() : 0));
        it = parsed_.emplace(key, std::move(e)).first;
    }
    // The map's elements stay in place when it grows, so this pointer holds while nested variables
    // add more expressions.
    return it->second ? &*it->second : nullptr;
}

void ReportScope::countExpressionParts(std::int64_t parts) {
    expressionParts_ += parts;
    if (expressionParts_ > limits::kReportExpressionParts)
        limits::Refuse("больше " + limits::Number(limits::kReportExpressionParts) + " выражений и их частей в отчёте");
}

}  // namespace report
