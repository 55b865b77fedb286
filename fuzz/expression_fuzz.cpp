// Any text as the expression inside a memo's brackets: parsing may only answer with
// report::ExpressionError or report::LimitExceeded, and a parsed expression is evaluated (and
// fed as an aggregate) over a small row and a few variables, with the layout's budget of work,
// under the same rule. Needs neither a template nor the layout.

#include <QDateTime>
#include <QString>
#include <QVariant>

#include <cstddef>
#include <cstdint>

#include "report/error.h"
#include "report/expression.h"
#include "report/limits.h"

namespace {

class Row : public report::ExpressionContext {
public:
    bool field(report::FieldRef& ref, QVariant& out) override {
        if (ref.alias.compare(QLatin1String("DS"), Qt::CaseInsensitive) != 0)
            return false;
        if (ref.field == QLatin1String("N"))
            out = 2.5;
        else if (ref.field == QLatin1String("T"))
            out = QStringLiteral("текст");
        else if (ref.field == QLatin1String("D"))
            out = QDateTime(QDate(2024, 3, 5), QTime(8, 0));
        else
            return false;
        return true;
    }
    bool variable(const QString& name, QVariant& out) override {
        if (name.compare(QLatin1String("Page#"), Qt::CaseInsensitive) == 0)
            out = 1;
        else if (name.compare(QLatin1String("Date"), Qt::CaseInsensitive) == 0)
            out = QDate(2024, 3, 5);
        else if (name == QLatin1String("GAlco"))
            out = QStringLiteral("0,150 mg/L");
        else
            return false;
        return true;
    }
    const common::FormatSettings& format() const override { return settings; }
    report::limits::WorkBudget* budget() override { return &work; }

    common::FormatSettings settings;
    report::limits::WorkBudget work;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    Row row;
    try {
        report::Expression e = report::ParseExpression(text);
        for (report::Aggregate* a : e.aggregates()) {
            try {
                report::AggregateFeed(*a, row);
            } catch (const report::ExpressionError&) {
            }
        }
        e.evaluate(row);
    } catch (const report::ExpressionError&) {
    } catch (const report::LimitExceeded&) {
    }
    return 0;
}
