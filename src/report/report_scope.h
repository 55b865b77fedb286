#pragma once
// What a report's expressions see while it is laid out: the data sets' fields by alias, the
// system variables (Page#, TotalPages#, Line#, Date, Time, Now), the template's variables and
// the program's answers to names. It also keeps what one layout counts against
// report/limits.h: its steps of work and the parts of the expressions it compiles.

#include <QString>
#include <QVariant>

#include <optional>
#include <unordered_map>
#include <vector>

#include "report/expression.h"
#include "report/layout.h"
#include "report/limits.h"

namespace report {

// Stands in a printed text for the page count until the last page is known.
inline constexpr char16_t kTotalPagesMark = 0xE000;

class ReportScope : public ExpressionContext {
public:
    // `knownTotalPages` below 0: the page count is not known yet and prints as kTotalPagesMark.
    ReportScope(const ReportTemplate& source, const ReportData& data, int knownTotalPages = -1);

    bool field(FieldRef& ref, QVariant& out) override;
    bool variable(const QString& name, QVariant& out) override;
    const common::FormatSettings& format() const override { return data_.format; }
    limits::WorkBudget* budget() override { return &budget_; }

    // The data set of that alias (any letter case), or null when the program gave none.
    DataSet* dataSet(const QString& alias) const;

    void setPageNumber(int page) { pageNumber_ = page; }
    int pageNumber() const { return pageNumber_; }
    void setLine(int line) { line_ = line; }
    int line() const { return line_; }

    // Before each expression the layout itself evaluates (a memo's, a group condition, an
    // aggregate's argument): values of template variables from an earlier calculation no
    // longer hold, since the row, page or line may have moved.
    void startCalculation() {
        if (!variableValues_.empty())
            variableValues_.clear();
    }

    // A text parsed once for the report under `key` (a variable, a group condition); null for
    // a text that is no expression.
    const Expression* parsedOnce(const void* key, const QString& text);
    // Counts an expression of `parts` parts against what one report may compile.
    void countExpressionParts(std::int64_t parts);

private:
    QVariant templateVariable(const TemplateVariable& v);

    const ReportData& data_;
    int knownTotalPages_;
    int pageNumber_ = 0;
    int line_ = 0;
    limits::WorkBudget budget_;
    std::int64_t expressionParts_ = 0;
    std::unordered_map<QString, DataSet*> dataSets_;                  // by lower-case alias
    std::unordered_map<QString, const TemplateVariable*> variables_;  // by lower-case name
    std::unordered_map<const void*, std::optional<Expression>> parsed_;
    std::unordered_map<const TemplateVariable*, QVariant> variableValues_;
    std::vector<const TemplateVariable*> variablesInProgress_;
};

}  // namespace report
