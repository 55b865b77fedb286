#pragma once
// A memo's text: split once per report into plain pieces and bracket expressions (each with
// its inline format after " #"), made anew each time the memo prints, and measured for a band
// that stretches. Texts are measured as they are drawn, at 96 dots per inch.

#include <QFontMetricsF>
#include <QString>

#include <vector>

#include "report/expression.h"
#include "report/report_scope.h"
#include "report/template.h"

class QPaintDevice;

namespace report {

struct Segment {
    QString text;  // plain text, or the expression as written (with its delimiters)
    bool isExpression = false;
    bool parsed = false;
    QString inner;  // the expression without its delimiters and inline format
    Expression expression;
    bool hasInlineFormat = false;
    DisplayFormat inlineFormat;
};

// The memo's text (or its data field) in pieces; the expressions' parts are counted against
// what one report may compile. An expression that does not parse prints as written.
std::vector<Segment> CompileMemoText(const ReportObject& o, ReportScope& scope);

// "TotalPages#", "<TotalPages#>" and the like: the count as it stands, filled in after the
// last page, not a calculation that needs to know it.
bool IsBareTotalPages(QString inner);

// The text as printed now: expressions evaluated (one that fails prints as written) through
// their display format, zeros hidden when the memo says so, HTML tags taken out. Throws
// LimitExceeded for a text past the longest a memo may print.
QString MemoText(std::vector<Segment>& segments, const ReportObject& o, ReportScope& scope);

// The device texts are measured on.
QPaintDevice* MeasureDevice();

// The height the memo needs for `text` at its width (wrapped when it wraps), gaps included.
double NeededHeight(const ReportObject& o, const QFontMetricsF& metrics, const QString& text, limits::WorkBudget& budget);

}  // namespace report
