#pragma once
// The functions a template's expressions may call, as a table: each with its name (upper
// case), the number of arguments it takes and what it does. The parser looks a call's name up
// once; an unknown name or a wrong number of arguments is an ExpressionError when evaluated,
// so the memo prints the expression as written.

#include <QString>
#include <QVariant>

#include <memory>
#include <vector>

#include "report/evaluation.h"

namespace report {

// A call's arguments, each evaluated when the function asks for it (IIF evaluates only the
// branch it takes).
class CallArguments {
public:
    CallArguments(const Evaluation& evaluation, const std::vector<std::shared_ptr<Node>>& nodes)
        : evaluation(evaluation), nodes_(nodes) {}
    QVariant value(std::size_t i) const { return evaluation.evaluate(*nodes_.at(i)); }
    QString text(std::size_t i) const { return evaluation.text(value(i)); }
    double number(std::size_t i) const { return evaluation.number(value(i)); }

    const Evaluation& evaluation;

private:
    const std::vector<std::shared_ptr<Node>>& nodes_;
};

struct ExpressionFunction {
    const char* name;
    int arguments;
    QVariant (*call)(const CallArguments& args);
};

// The function of that name (upper case), null when there is none.
const ExpressionFunction* FindExpressionFunction(const QString& upperName);

}  // namespace report
