/*
 * Turns a memo's template text into segments once, then into printed text as often as needed.
 * CompileMemoText cuts the text at its delimiters, takes the inline format off each expression and
 * parses what is left; MemoText walks those segments in order and joins their results. Each
 * expression segment keeps its source text, which is what prints when parsing or evaluation fails.
 * Both charge the report's shared limits through the scope, while NeededHeight is handed its
 * budget directly.
 */
#include "report/memo_text.h"

#include "report/limits.h"
#include "report/value_format.h"

#include <QImage>
#include <QRegularExpression>

#include <algorithm>

namespace report {

namespace {

// The inline format after " #": a kind letter (n, d, b) and the format itself.
bool SplitInlineFormat(QString& expr, DisplayFormat& df) {
    bool quoted = false;
    // Starts at 1 because the test looks at the character before the '#'. That character must be a
    // space or '>', so the '#' in "TotalPages#" is not taken for a format.
    for (qsizetype i = 1; i < expr.size(); ++i) {
        const QChar c = expr[i];
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        if (quoted || c != QLatin1Char('#') || !(expr[i - 1].isSpace() || expr[i - 1] == QLatin1Char('>')))
            continue;
        QString f = expr.mid(i + 1);
        // The first '#' that qualifies decides: with nothing or an unknown letter after it, the
        // expression and the format both stay as they were.
        if (f.isEmpty())
            return false;
        const QChar kind = f[0].toLower();
        if (kind == QLatin1Char('n')) {
            df.kind = DisplayKind::Numeric;
            f.remove(0, 1);
        } else if (kind == QLatin1Char('b')) {
            df.kind = DisplayKind::Boolean;
            f.remove(0, 1);
        } else if (kind == QLatin1Char('d')) {
            df.kind = DisplayKind::DateTime;
            f.remove(0, 1);
        } else {
            return false;
        }
        // "<Sum> #n%2.2f" leaves "<Sum>" as the expression and "%2.2f" as a numeric format.
        df.format = f;
        expr = expr.left(i).trimmed();
        return true;
    }
    return false;
}

// Finds the close delimiter matching the open one at `from`, skipping quoted texts and
// nested brackets; -1 when there is none.
qsizetype MatchingClose(const QString& s, qsizetype from, const QString& open, const QString& close) {
    int depth = 0;
    bool quoted = false;
    const QStringView view(s);
    for (qsizetype i = from; i < s.size(); ++i) {
        // A bracket inside a quoted text must not change the depth, so [IIF(a, ']', '')] closes at
        // its last bracket.
        if (s[i] == QLatin1Char('\'') && depth > 0) {
            quoted = !quoted;
            continue;
        }
        if (quoted)
            continue;
        if (view.mid(i).startsWith(open)) {
            ++depth;
            // The loop's own increment adds the last step past a delimiter of several characters.
            i += open.size() - 1;
        } else if (view.mid(i).startsWith(close)) {
            if (--depth == 0)
                return i;
            i += close.size() - 1;
        }
    }
    return -1;
}

}  // namespace

// "TotalPages#", "<TotalPages#>" and the like: the count as it stands, no calculation.
bool IsBareTotalPages(QString inner) {
    // Expects trimmed input. "TotalPages# + 1" fails the comparison and so counts as a
    // calculation.
    if (inner.startsWith(QLatin1Char('<')) && inner.endsWith(QLatin1Char('>')))
        inner = inner.mid(1, inner.size() - 2).trimmed();
    return inner.compare(QLatin1String("TotalPages#"), Qt::CaseInsensitive) == 0 ||
           inner.compare(QLatin1String("TotalPages"), Qt::CaseInsensitive) == 0;
}

std::vector<Segment> CompileMemoText(const ReportObject& o, ReportScope& scope) {
    std::vector<Segment> out;
    QString text = o.text;
    // A memo with no text but a bound field becomes an expression such as [Orders."Sum"], so both
    // kinds take the same path below.
    if (text.isEmpty() && !o.dataField.isEmpty() && !o.dataSetName.isEmpty())
        text = o.openDelimiter + o.dataSetName + QStringLiteral(".\"") + o.dataField + QStringLiteral("\"") + o.closeDelimiter;
    if (!o.allowExpressions || o.openDelimiter.isEmpty()) {
        Segment s;
        s.text = text;
        out.push_back(std::move(s));
        return out;
    }
    qsizetype pos = 0;
    QString plain;
    while (pos < text.size()) {
        const qsizetype open = text.indexOf(o.openDelimiter, pos);
        const qsizetype close = open < 0 ? -1 : MatchingClose(text, open, o.openDelimiter, o.closeDelimiter);
        // An opening delimiter without its match makes the whole rest plain text, later brackets
        // included.
        if (open < 0 || close < 0) {
            plain += text.mid(pos);
            break;
        }
        plain += text.mid(pos, open - pos);
        if (!plain.isEmpty()) {
            Segment s;
            s.text = plain;
            out.push_back(std::move(s));
            plain.clear();
        }
        Segment e;
        e.isExpression = true;
        e.text = text.mid(open, close + o.closeDelimiter.size() - open);
        QString inner = text.mid(open + o.openDelimiter.size(), close - open - o.openDelimiter.size());
        // The format has to come off before parsing, since the parser is given only what remains
        // in inner.
        e.hasInlineFormat = SplitInlineFormat(inner, e.inlineFormat);
        e.inner = inner.trimmed();
        try {
            e.expression = ParseExpression(inner);
            e.parsed = true;
        } catch (const ExpressionError&) {
            e.parsed = false;
        }
        // The added one makes an expression that failed to parse count as well.
        scope.countExpressionParts(1 + e.expression.parts());
        out.push_back(std::move(e));
        pos = close + o.closeDelimiter.size();
    }
    if (!plain.isEmpty()) {
        Segment s;
        s.text = plain;
        out.push_back(std::move(s));
    }
    return out;
}

QPaintDevice* MeasureDevice() {
    static QImage image = [] {
        // One pixel is enough, as only the resolution matters: 3780 dots per metre times 0.0254 is
        // about 96 per inch. The static image stays owned here.
        QImage i(1, 1, QImage::Format_ARGB32);
        i.setDotsPerMeterX(3780);
        i.setDotsPerMeterY(3780);
        return i;
    }();
    return &image;
}


QString MemoText(std::vector<Segment>& segments, const ReportObject& o, ReportScope& scope) {
    QString out;
    for (Segment& s : segments) {
        if (!s.isExpression || !s.parsed) {
            out += s.text;
            continue;
        }
        try {
            scope.startCalculation();
            const QVariant v = s.expression.evaluate(scope);
            // Starts at a value other than zero, so a failed conversion cannot hide the result. A
            // hidden zero drops only its own segment; the plain text around it still prints.
            double zero = 1;
            if (o.hideZeros && ValueIsNumeric(v) && ValueNumber(v, zero) && zero == 0)
                continue;
            out += ApplyDisplayFormat(v, s.hasInlineFormat ? s.inlineFormat : o.displayFormat, scope.format());
        } catch (const ExpressionError&) {
            out += s.text;
        }
    }
    // Checked before the tags are removed, so they count towards the length.
    if (out.size() > limits::kTextChars)
        limits::Refuse("текст объекта " + o.name.toStdString() + " длиннее " + limits::Number(limits::kTextChars) +
                       " знаков");
    scope.budget()->chargeText(out.size());
    if (o.htmlTags && out.contains(QLatin1Char('<'))) {
        // A letter must follow '<' or '</', so "a < b" is kept while "<b>5</b>" becomes "5". Tags
        // that came from data values go too.
        static const QRegularExpression tags(QStringLiteral("</?[A-Za-z][^>]*>"));
        out.remove(tags);
    }
    return out;
}

double NeededHeight(const ReportObject& o, const QFontMetricsF& fm, const QString& text, limits::WorkBudget& budget) {
    // The gap is taken from both sides: a width of 100 with a gap of 2 leaves 96. The floor of 1
    // keeps the width positive for narrow memos.
    const double width = std::max(1.0, o.rect.width() - 2 * o.gapX);
    if (text.isEmpty())
        return o.rect.height();
    // A single line that fits, or may not wrap, needs only the font's height and skips the costly
    // layout.
    if (!text.contains(QLatin1Char('\n')) && (!o.wordWrap || fm.horizontalAdvance(text) <= width))
        return fm.height() + 2 * o.gapY;
    // Laying out lines costs far more than copying: a step a character.
    budget.charge(text.size());
    // Without word wrap only the line breaks in the text start new lines; the huge height below
    // keeps the rectangle from limiting the result.
    const int flags = (o.wordWrap ? Qt::TextWordWrap : 0) | Qt::AlignLeft | Qt::AlignTop;
    QString t = text;
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return fm.boundingRect(QRectF(0, 0, width, 1e6), flags, t).height() + 2 * o.gapY;
}

}  // namespace report
