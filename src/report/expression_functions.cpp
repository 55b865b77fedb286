/*
 * Implements the functions an expression can call and finds them by name. The parser looks a name
 * up once and keeps the table entry in its node; evaluation then checks the argument count and
 * runs the entry's function. Each function takes its arguments by index through CallArguments,
 * which also leads to the evaluation's format settings and context. Bad arguments end in an
 * ExpressionError.
 */
#include "report/expression_functions.h"

#include "report/value_format.h"

#include <QDateTime>

#include <cmath>
#include <unordered_map>

namespace report {

namespace {

using Args = CallArguments;

QChar DecimalSeparator(const Args& a) { return QChar::fromLatin1(a.evaluation.format().decimalSeparator); }

// Asks for the chosen branch alone.
QVariant Iif(const Args& a) { return a.evaluation.truth(a.value(0)) ? a.value(1) : a.value(2); }

QVariant FormatDateTimeCall(const Args& a) {
    const QVariant when = a.value(1);
    QDateTime dt;
    // A value that is no date may still be a number of days, so that is tried second. The mask is
    // argument 0 and the date argument 1.
    if (!ValueDateTime(when, dt)) {
        double days = 0;
        if (!ValueNumber(when, days))
            FailExpression("not a date");
        dt = DateTimeFromDays(days);
        if (!dt.isValid())
            FailExpression("not a date");
    }
    return FormatDateTimeMask(dt, a.text(0), a.evaluation.format());
}

QVariant FormatFloatCall(const Args& a) {
    const QChar decimal = DecimalSeparator(a);
    // The last separator is picked so that it cannot equal a decimal comma: a no-break space then,
    // a comma otherwise.
    return FormatFloatMask(a.number(1), a.text(0), decimal, decimal == QLatin1Char(',') ? QChar(0x00A0) : QChar(','));
}

QVariant FormatCall(const Args& a) {
    bool ok = false;
    const QString s = FormatPrintf(a.value(1), a.text(0), DecimalSeparator(a), QChar(0x00A0), ok);
    if (!ok)
        FailExpression("format");
    return s;
}

// Unlike FormatDateTimeCall, this has no second attempt with a number of days.
QDateTime DateArgument(const Args& a) {
    QDateTime dt;
    if (!ValueDateTime(a.value(0), dt))
        FailExpression("not a date");
    return dt;
}

QVariant DateToStr(const Args& a) { return ValueText(DateArgument(a).date(), a.evaluation.format()); }
QVariant TimeToStr(const Args& a) { return ValueText(DateArgument(a).time(), a.evaluation.format()); }
QVariant DateTimeToStr(const Args& a) { return ValueText(DateArgument(a), a.evaluation.format()); }

// Rounds where StrToInt truncates: 2.7 becomes the text 3 here and the number 2 there.
QVariant IntToStr(const Args& a) { return QString::number(WholeNumber(std::round(a.number(0)))); }
QVariant ToStr(const Args& a) { return a.text(0); }
QVariant StrToInt(const Args& a) { return WholeNumber(a.number(0)); }
QVariant StrToFloat(const Args& a) { return a.number(0); }
QVariant UpperCase(const Args& a) { return a.text(0).toUpper(); }
QVariant LowerCase(const Args& a) { return a.text(0).toLower(); }
QVariant Trim(const Args& a) { return a.text(0).trimmed(); }
QVariant Length(const Args& a) { return static_cast<qlonglong>(a.text(0).size()); }

QVariant Copy(const Args& a) {
    const QString s = a.text(0);
    const qlonglong from = WholeNumber(a.number(1)), count = WholeNumber(a.number(2));
    // Positions count from 1, as in Pascal: Copy('abcd', 2, 2) takes mid(1, 2), which is bc. A
    // start outside the text or a count below 1 gives an empty text, and a count past the end
    // gives what is left.
    if (from < 1 || count <= 0 || from > s.size())
        return QString();
    return s.mid(from - 1, count);
}

QVariant Pos(const Args& a) {
    const QString part = a.text(0);
    // indexOf counts from 0 and returns -1 for no match, so adding 1 gives the Pascal result: 3
    // for 'cd' in 'abcd', 0 when absent.
    return static_cast<qlonglong>(a.text(1).indexOf(part) + 1);
}

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
QVariant Round(const Args& a) { return WholeNumber(std::round(a.number(0))); }
QVariant Trunc(const Args& a) { return WholeNumber(std::trunc(a.number(0))); }

QVariant Abs(const Args& a) {
    const QVariant v = a.value(0);
    // The value is fetched once and serves both for the number and for keeping a whole argument
    // whole.
    return NumberResult(std::fabs(a.evaluation.number(v)), IsWhole(v));
}

// The clock is the report's: the context answers it as the variables Date, Time and Now.
QVariant Clock(const Args& a, const char* name) {
    QVariant v;
    if (!a.evaluation.context().variable(QString::fromLatin1(name), v))
        FailExpression("no clock");
    return v;
}
QVariant DateCall(const Args& a) { return Clock(a, "Date"); }
QVariant TimeCall(const Args& a) { return Clock(a, "Time"); }
QVariant NowCall(const Args& a) { return Clock(a, "Now"); }

// Names must be upper case, since the parser looks them up that way, and the number is the exact
// argument count. SUM, COUNT, MIN, MAX and AVG would never be reached here: the parser takes them
// first.
const ExpressionFunction kFunctions[] = {
    {"IIF", 3, Iif},
    {"FORMATDATETIME", 2, FormatDateTimeCall},
    {"FORMATFLOAT", 2, FormatFloatCall},
    {"FORMAT", 2, FormatCall},
    {"DATETOSTR", 1, DateToStr},
    {"TIMETOSTR", 1, TimeToStr},
    {"DATETIMETOSTR", 1, DateTimeToStr},
    {"INTTOSTR", 1, IntToStr},
    {"FLOATTOSTR", 1, ToStr},
    {"VARTOSTR", 1, ToStr},
    {"STR", 1, ToStr},
    {"CURRTOSTR", 1, ToStr},
    {"STRTOINT", 1, StrToInt},
    {"STRTOFLOAT", 1, StrToFloat},
    {"UPPERCASE", 1, UpperCase},
    {"ANSIUPPERCASE", 1, UpperCase},
    {"LOWERCASE", 1, LowerCase},
    {"ANSILOWERCASE", 1, LowerCase},
    {"TRIM", 1, Trim},
    {"LENGTH", 1, Length},
    {"COPY", 3, Copy},
    {"POS", 2, Pos},
    {"ROUND", 1, Round},
    {"TRUNC", 1, Trunc},
    {"INT", 1, Trunc},
    {"ABS", 1, Abs},
    {"DATE", 0, DateCall},
    {"TIME", 0, TimeCall},
    {"NOW", 0, NowCall},
};

}  // namespace

const ExpressionFunction* FindExpressionFunction(const QString& upperName) {
    // Built on the first call and kept for the life of the program. The entries point into
    // kFunctions, which is static too, so nodes may hold on to them.
    static const std::unordered_map<QString, const ExpressionFunction*> byName = [] {
        std::unordered_map<QString, const ExpressionFunction*> m;
        for (const ExpressionFunction& f : kFunctions)
            m.emplace(QString::fromLatin1(f.name), &f);
        return m;
    }();
    const auto it = byName.find(upperName);
    return it == byName.end() ? nullptr : it->second;
}

}  // namespace report
