/*
 * Checks how values become text, through plain conversion, masks, printf-style specifiers and
 * display formats, and how expressions produce such values. CommaDates supplies the common
 * settings, with separators unlike those in the masks so that a missed substitution shows. Context
 * answers field and variable lookups from maps that a test fills before evaluating. Aggregates
 * need one more step: they are taken from the parsed expression, fed once per row while the fields
 * hold that row, and then evaluated for the accumulated result.
 */
#include "report/error.h"
#include "report/expression.h"
#include "report/value_format.h"

#include <gtest/gtest.h>

#include <ctime>
#include <map>

#include "report_fixture.h"

using namespace report;

namespace {

// The '/' in the date pattern stands for the date separator, so with '-' set here 5 March 2024
// prints as 2024-03-05.
common::FormatSettings CommaDates() {
    common::FormatSettings f;
    f.decimalSeparator = ',';
    f.shortDateFormat = "yyyy/mm/dd";
    f.dateSeparator = '-';
    f.timeSeparator = ':';
    return f;
}

TEST(ValueFormat, PlainTextsOfValues) {
    const common::FormatSettings f = CommaDates();
    // A null value prints as empty text, not as a zero or an error.
    EXPECT_EQ(ValueText(QVariant(), f), "");
    EXPECT_EQ(ValueText(0.15, f), "0,15");
    EXPECT_EQ(ValueText(13.0, f), "13");
    EXPECT_EQ(ValueText(0.1 + 0.2, f), "0,3");  // 15 significant digits, as Delphi writes
    EXPECT_EQ(ValueText(static_cast<qlonglong>(-42), f), "-42");
    EXPECT_EQ(ValueText(QDate(2024, 3, 5), f), "2024-03-05");
    EXPECT_EQ(ValueText(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)), f), "2024-03-05 14:07:09");
    // At exactly midnight the time part is left out.
    EXPECT_EQ(ValueText(QDateTime(QDate(2024, 3, 5), QTime(0, 0)), f), "2024-03-05");
    // Days count from 30 December 1899 and the fraction is the time of day, so 45356.5 is noon on
    // 5 March 2024.
    EXPECT_EQ(DateTimeFromDays(45356.5).date(), QDate(2024, 3, 5));
    EXPECT_EQ(DateTimeFromDays(45356.5).time(), QTime(12, 0));
    EXPECT_DOUBLE_EQ(DaysFromDateTime(QDateTime(QDate(2024, 3, 5), QTime(12, 0))), 45356.5);
}

// A stored time that the machine's zone skips (the spring-forward hour) or repeats prints as stored.
TEST(ValueFormat, StoredTimesIgnoreTheMachinesTimeZone) {
    // The zone belongs to the whole process, so it is saved here and put back at the end. tzset
    // makes the C library take up the change.
    const QByteArray oldZone = qgetenv("TZ");
    qputenv("TZ", "Europe/Berlin");
    tzset();
    const common::FormatSettings f = CommaDates();
    // On 28 March 2021 Berlin clocks jump from 02:00 to 03:00, so 02:30 does not exist; on 31
    // October 02:30 comes twice. Adding 2.5 / 24 to a whole number of days gives that time without
    // consulting any zone.
    const double springGap = QDate(1899, 12, 30).daysTo(QDate(2021, 3, 28)) + 2.5 / 24;
    const double autumnTwice = QDate(1899, 12, 30).daysTo(QDate(2021, 10, 31)) + 2.5 / 24;
    EXPECT_EQ(ValueText(DateTimeFromDays(springGap), f), "2021-03-28 02:30:00");
    EXPECT_EQ(ValueText(DateTimeFromDays(autumnTwice), f), "2021-10-31 02:30:00");
    EXPECT_DOUBLE_EQ(DaysFromDateTime(DateTimeFromDays(springGap)), springGap);
    QDateTime asDate;  // a number of days is a date to FormatDateTime and the comparisons
    EXPECT_TRUE(ValueDateTime(QVariant(springGap), asDate));
    EXPECT_EQ(asDate.time(), QTime(2, 30));
    // A null array means TZ was not set at all, which differs from being set to nothing, so it is
    // removed again. The checks above are EXPECT, which do not return early, so this point is
    // reached even when one fails.
    if (oldZone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", oldZone);
    tzset();
}

TEST(ValueFormat, NumberMasksAndFormatSpecifiers) {
    struct Case { double v; const char* mask; const char* out; };
    // In a mask ',' asks for grouping and '.' marks the decimal place; the characters printed are
    // the two passed in. '0' forces a digit and '#' drops an unneeded one, so 1234.5 under
    // ",0.00##" gives "1 234,50". A second section after ';' formats negative values and replaces
    // the minus sign.
    const Case masks[] = {
        {1234567.891, "#,0.00", "1 234 567,89"}, {1234.5, ",0.00##", "1 234,50"},  {0.5, "0.###", "0,5"},
        {-3.14159, "0.00", "-3,14"},             {0, "#.##", "0"},                  {7, "000", "007"},
        {-2, "0;(0)", "(2)"},                    {12.3456, "0.00 'kg'", "12,35 kg"},
    };
    for (const Case& c : masks)
        EXPECT_EQ(FormatFloatMask(c.v, QString::fromLatin1(c.mask), QLatin1Char(','), QLatin1Char(' ')), c.out) << c.mask;

    struct Spec { double v; const char* spec; const char* out; };
    // %d takes a fractional value and rounds it, 41.6 to 42. %n groups thousands, and the 5 in
    // "%5.1f" pads on the left. Text around the specifier is kept.
    const Spec specs[] = {
        {3.14159, "%2.2f", "3.14"}, {1234567.5, "%2.2n", "1,234,567.50"}, {0.15, "%g", "0.15"},
        {41.6, "%d", "42"},        {5, "%5.1f", "  5.0"},                {2.5, "Sum: %.1f EUR", "Sum: 2.5 EUR"},
    };
    for (const Spec& s : specs) {
        // The flag starts false here and true in the check after the loop, so FormatPrintf has to
        // set it both ways.
        bool ok = false;
        EXPECT_EQ(FormatPrintf(s.v, QString::fromLatin1(s.spec), QLatin1Char('.'), QLatin1Char(','), ok), s.out) << s.spec;
        EXPECT_TRUE(ok);
    }
    bool ok = true;
    FormatPrintf(QStringLiteral("abc"), QStringLiteral("%2.2f"), QLatin1Char('.'), QLatin1Char(','), ok);
    EXPECT_FALSE(ok);
}

TEST(ValueFormat, DateMasks) {
    const common::FormatSettings f = CommaDates();
    const QDateTime dt(QDate(2024, 3, 5), QTime(9, 4, 7));
    struct Case { const char* mask; const char* out; };
    // The same letters mean the month in "dd.mm.yyyy" but the minutes after an hour, as in "h:mm".
    // Quoted text is copied as it stands, and "c" gives the short date followed by the time.
    const Case cases[] = {
        {"dd.mm.yyyy", "05.03.2024"}, {"d/m/yy", "5-3-24"},     {"hh:nn:ss", "09:04:07"}, {"h:mm", "9:04"},
        {"yyyy-mm-dd", "2024-03-05"}, {"dd mmm yyyy", "05 мар. 2024"}, {"'день' d", "день 5"}, {"c", "2024-03-05 09:04:07"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatDateTimeMask(dt, QString::fromUtf8(c.mask), f), QString::fromUtf8(c.out)) << c.mask;
}

TEST(ValueFormat, DisplayFormatsFallBackToPlainTextForValuesTheyDoNotFit) {
    const common::FormatSettings f = CommaDates();
    // The empty separator means that the one from the settings applies, so the result has a comma
    // until the format names its own point below.
    DisplayFormat numeric{DisplayKind::Numeric, QStringLiteral("%2.2f"), QString(), QString()};
    EXPECT_EQ(ApplyDisplayFormat(QStringLiteral("0,5"), numeric, f), "0,50");  // text read with its comma
    EXPECT_EQ(ApplyDisplayFormat(QStringLiteral("нет"), numeric, f), QString::fromUtf8("нет"));
    numeric.decimalSeparator = QStringLiteral(".");
    EXPECT_EQ(ApplyDisplayFormat(2.0, numeric, f), "2.00");
    DisplayFormat date{DisplayKind::DateTime, QStringLiteral("dd.mm.yyyy"), QString(), QString()};
    EXPECT_EQ(ApplyDisplayFormat(45356.0, date, f), "05.03.2024");  // a day number is a date too
    EXPECT_EQ(ApplyDisplayFormat(QStringLiteral("x"), date, f), "x");
}

// Both lookups return false for an unknown name and leave out untouched; the evaluator has to turn
// that into an error. Keys are matched exactly, with the field's alias and name joined by a dot.
class Context : public ExpressionContext {
public:
    bool field(FieldRef& ref, QVariant& out) override {
        const auto it = fields.find(ref.alias + QLatin1Char('.') + ref.field);
        if (it == fields.end())
            return false;
        out = it->second;
        return true;
    }
    bool variable(const QString& name, QVariant& out) override {
        const auto it = variables.find(name);
        if (it == variables.end())
            return false;
        out = it->second;
        return true;
    }
    const common::FormatSettings& format() const override { return fmt; }

    std::map<QString, QVariant> fields, variables;
    common::FormatSettings fmt = CommaDates();
};

TEST(Expressions, EvaluateLikeTheTemplatesExpect) {
    Context ctx;
    ctx.fields[QStringLiteral("DS.Name")] = QStringLiteral("Иванов");
    ctx.fields[QStringLiteral("DS.Qty")] = 3.0;
    ctx.fields[QStringLiteral("DS.Price")] = 2.5;
    ctx.fields[QStringLiteral("DS.When")] = QDateTime(QDate(2024, 3, 5), QTime(8, 0));
    ctx.fields[QStringLiteral("My DS.Поле с пробелом")] = QStringLiteral("ok");
    ctx.variables[QStringLiteral("Page#")] = 2;
    ctx.variables[QStringLiteral("GAlco")] = QStringLiteral("0,150 mg/L");
    struct Case { const char* expr; const char* text; };
    // Number literals use a point whatever the settings, while results print with the comma: 3 *
    // (1 - 0.5) gives "1,5". Copy counts from 1. '+' joins strings, so "ABC", 7 div 2 = 3 and 7
    // mod 2 = 1 make "ABC31".
    const Case cases[] = {
        {"DS.\"Name\"", "Иванов"},
        {"<DS.\"Qty\"> * <DS.\"Price\">", "7,5"},
        {"<DS.\"Qty\"> * (1 - 0.5)", "1,5"},
        {"'№ ' + <DS.\"Name\">", "№ Иванов"},
        {"IIF(<DS.\"Qty\"> > 2, 'много', 'мало')", "много"},
        {"iif(<DS.\"Qty\"> = 3, 1, 2)", "1"},
        {"FormatDateTime('dd.mm.yyyy', <DS.\"When\">)", "05.03.2024"},
        {"FormatFloat('0.00', <DS.\"Price\">)", "2,50"},
        {"Copy(<DS.\"Name\">, 1, 3)", "Ива"},
        {"UpperCase('abc') + IntToStr(7 div 2) + IntToStr(7 mod 2)", "ABC31"},
        {"GAlco", "0,150 mg/L"},
        {"<Page#> + 1", "3"},
        {"not (1 = 2) and (2 >= 2)", "True"},
        {"<My DS.\"Поле с пробелом\">", "ok"},
        {"'a'#13#10'b'", "a\r\nb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expr);
        const Expression e = ParseExpression(QString::fromUtf8(c.expr));
        EXPECT_EQ(ValueText(e.evaluate(ctx), ctx.fmt), QString::fromUtf8(c.text));
    }
}

TEST(Expressions, WhatCannotBeEvaluatedIsAnErrorNotACrash) {
    Context ctx;
    // Some of these fail in parsing and others in evaluation, so both calls stand inside the one
    // check. 1e19 is beyond a signed 64-bit integer, which ends near 9.22e18, and converting such
    // a double is undefined in C++, so the range must be tested first.
    const char* const bad[] = {"UnknownVar", "DS.\"Missing\"", "1 +", "Foo(1)", "(1", "'open", "1/0",
                               "IIF(1)", "<DS.\"x\"", ")", "1 2",
                               // numbers past what a whole number or a date can hold
                               "StrToInt('1e300')", "Trunc(-1e19)", "1e19 div 3", "Copy('abc', 1e20, 1)",
                               "FormatDateTime('dd.mm.yyyy', -1e19)"};
    for (const char* b : bad) {
        SCOPED_TRACE(b);
        EXPECT_THROW(ParseExpression(QString::fromLatin1(b)).evaluate(ctx), ExpressionError);
    }
    // Deep nesting is refused rather than exhausting the stack.
    EXPECT_THROW(ParseExpression(QString(5000, QLatin1Char('(')) + QStringLiteral("1")), LimitExceeded);
}

TEST(Expressions, AggregatesAndTheirArguments) {
    Context ctx;
    Expression sum = ParseExpression(QStringLiteral("Sum(<DS.\"V\">, MasterData1, 2)"));
    ASSERT_EQ(sum.aggregates().size(), 1u);
    // The reference leads into the expression, which must outlive it. The function name is stored
    // in capitals although the source says "Sum".
    Aggregate& a = *sum.aggregates()[0];
    EXPECT_EQ(a.function, "SUM");
    EXPECT_EQ(a.bandName, "MasterData1");
    EXPECT_EQ(a.flags, 2);
    EXPECT_FALSE(sum.mentions(QStringLiteral("MasterData1")));  // a band, not a variable
    // The field is set before each feed, because the argument is evaluated against the context at
    // that moment: 1.5 + 2.0 - 0.5 = 3.
    for (double v : {1.5, 2.0, -0.5}) {
        ctx.fields[QStringLiteral("DS.V")] = v;
        AggregateFeed(a, ctx);
    }
    EXPECT_EQ(ValueText(sum.evaluate(ctx), ctx.fmt), "3");
    Expression count = ParseExpression(QStringLiteral("COUNT(MasterData1)"));
    // COUNT over a band has no value to evaluate; one feed counts one row.
    AggregateFeed(*count.aggregates()[0], ctx);
    EXPECT_EQ(count.evaluate(ctx).toLongLong(), 1);
    Expression mx = ParseExpression(QStringLiteral("MAX(<DS.\"V\">)"));
    EXPECT_FALSE(mx.evaluate(ctx).isValid());  // no rows yet
    // An aggregate where a band name or flag belongs is still one to feed, and lives as long
    // as the expression.
    Expression nested = ParseExpression(QStringLiteral("SUM(<DS.\"V\">, COUNT(M2) + 1, MIN(<DS.\"V\">)) + COUNT(AVG(1))"));
    QStringList functions;
    // Inner aggregates are listed before the one that contains them, so feeding in list order
    // brings them up to date first.
    for (Aggregate* inner : nested.aggregates()) {
        functions << inner->function;
        AggregateFeed(*inner, ctx);
    }
    EXPECT_EQ(functions, QStringList({"COUNT", "MIN", "SUM", "AVG", "COUNT"}));
    // The field still holds -0.5 from the loop above, so SUM gives -0.5 after its single feed.
    // COUNT(AVG(1)) adds 1, which makes 0.5.
    EXPECT_EQ(ValueText(nested.evaluate(ctx), ctx.fmt), "0,5");
}

}  // namespace
