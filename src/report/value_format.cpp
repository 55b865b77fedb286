/*
 * Turns a report value held in a QVariant into the text a memo prints. ApplyDisplayFormat picks a
 * path from the template's display kind: numbers go through a printf-like spec or a Delphi-style
 * digit mask, dates through a date mask, booleans through a pair of words. ValueText is the
 * fallback when there is no format or the value does not fit it. ValueNumber and ValueDateTime
 * convert between numbers and dates by counting days from one fixed day zero, so a date can be
 * formatted as a number and a number as a date. Nothing is kept between calls except constants;
 * separators and the short date format come in with the arguments.
 */
#include "report/value_format.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace report {

namespace {
const QDate kDayZero(1899, 12, 30);

// Stored dates are wall-clock times without a zone. Kept as UTC they keep every field as stored:
// a local time would be shifted across a daylight-saving gap (02:30 on the spring-forward day
// reads 03:30) and would cost a time-zone lookup per value.
QDateTime WallClock(QDate date, QTime time) { return QDateTime(date, time, Qt::UTC); }

QChar UserDecimal(const common::FormatSettings& fmt) { return QChar::fromLatin1(fmt.decimalSeparator); }
// With a decimal comma the groups are parted by a no-break space, so the two separators differ and
// a number is not broken across lines at a group.
QChar UserThousand(const common::FormatSettings& fmt) {
    return fmt.decimalSeparator == ',' ? QChar(0x00A0) : QChar(',');
}

// Fifteen significant digits hide binary noise: 0.1 + 0.2 prints as 0.3. The text is built with a
// point, and the point is swapped for `decimal` as the last step, because the trimming below looks
// for it.
QString ShortestNumber(double v, QChar decimal) {
    if (!std::isfinite(v))
        return QString::number(v);
    QString s = QString::number(v, 'g', 15);
    if (s.contains(QLatin1Char('e'))) {
        // Delphi writes plain digits up to 15 places before switching to the exponent form.
        const QString fixed = QString::number(v, 'f', 15);
        // 'g' switches to an exponent below 1e-4, so 0.00002 arrives as 2e-05 and is taken from
        // the fixed form, 0.000020000000000, trimmed to 0.00002. The loop stops once the point is
        // gone, which keeps the zeros of the whole part. Outside this range the exponent stays, as
        // in 1E+20.
        if (std::fabs(v) < 1e15 && std::fabs(v) >= 1e-5) {
            s = fixed;
            while (s.contains(QLatin1Char('.')) && (s.endsWith(QLatin1Char('0')) || s.endsWith(QLatin1Char('.'))))
                s.chop(1);
        } else {
            s = s.toUpper();
        }
    }
    s.replace(QLatin1Char('.'), decimal);
    return s;
}
}  // namespace

// The fraction counts forward from midnight even for negative days, as Delphi has it: -1.25 is
// 1899-12-29 06:00, not 18:00 of the day before. Non-finite or out-of-range input gives an invalid
// QDateTime.
QDateTime DateTimeFromDays(double days) {
    // Past a hundred million days (some 270,000 years) a number is no date.
    if (!std::isfinite(days) || std::fabs(days) > 1e8)
        return QDateTime();
    const double whole = std::trunc(days);
    qint64 ms = std::llround(std::fabs(days - whole) * 86400000.0);
    qint64 day = static_cast<qint64>(whole);
    // Rounding to milliseconds can reach a full day, which QTime cannot hold. The day then moves
    // away from zero: 1.9999999999 becomes day 2 at midnight, -1.9999999999 becomes day -2.
    if (ms >= 86400000) {
        ms -= 86400000;
        day += days < 0 ? -1 : 1;
    }
    return WallClock(kDayZero.addDays(day), QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms)));
}

// The inverse of DateTimeFromDays. Before day zero the time is subtracted, so 1899-12-29 06:00
// gives -1 - 0.25 = -1.25.
double DaysFromDateTime(const QDateTime& dt) {
    const double day = static_cast<double>(kDayZero.daysTo(dt.date()));
    const double frac = dt.time().msecsSinceStartOfDay() / 86400000.0;
    return day >= 0 ? day + frac : day - frac;
}

// Bool is left out on purpose: ValueNumber accepts it separately as 0 or 1, while ValueDateTime
// relies on this test and so does not read a boolean as a date.
bool ValueIsNumeric(const QVariant& v) {
    const int t = v.typeId();
    return t == QMetaType::Double || t == QMetaType::LongLong || t == QMetaType::Int || t == QMetaType::Float ||
           t == QMetaType::ULongLong || t == QMetaType::UInt;
}
bool ValueIsText(const QVariant& v) { return v.typeId() == QMetaType::QString; }
bool ValueIsDate(const QVariant& v) {
    const int t = v.typeId();
    return t == QMetaType::QDateTime || t == QMetaType::QDate || t == QMetaType::QTime;
}

// Returns false for null values and for text that is no number. `out` is untouched for null but is
// overwritten with 0 by a failed text conversion, so callers must go by the result.
bool ValueNumber(const QVariant& v, double& out) {
    if (!v.isValid() || v.isNull())
        return false;
    if (ValueIsNumeric(v) || v.typeId() == QMetaType::Bool) {
        out = v.toDouble();
        return true;
    }
    // This and ValueDateTime call each other, but the recursion ends at once: dates go that way,
    // and only numeric types come back.
    if (ValueIsDate(v)) {
        QDateTime dt;
        ValueDateTime(v, dt);
        out = DaysFromDateTime(dt);
        return true;
    }
    QString s = v.toString().trimmed();
    // Text is read with either decimal sign, so "1,5" and "1.5" both give 1.5. Grouped text such
    // as "1,234.5" becomes "1.234.5" and is refused.
    s.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    out = s.toDouble(&ok);
    return ok;
}

// Text is not parsed as a date and returns false. Numbers are taken as days from day zero, and one
// beyond the range of DateTimeFromDays returns false with `out` left invalid.
bool ValueDateTime(const QVariant& v, QDateTime& out) {
    switch (v.typeId()) {
    case QMetaType::QDateTime: out = v.toDateTime(); return true;
    case QMetaType::QDate: out = WallClock(v.toDate(), QTime(0, 0)); return true;
    case QMetaType::QTime: out = WallClock(kDayZero, v.toTime()); return true;
    default: break;
    }
    double d = 0;
    if (ValueIsNumeric(v) && ValueNumber(v, d)) {
        out = DateTimeFromDays(d);
        return out.isValid();
    }
    return false;
}

// The plain form of a value, with null as empty text. It is also what ApplyDisplayFormat prints
// when a format cannot be applied, so a mismatched format still shows the value.
QString ValueText(const QVariant& v, const common::FormatSettings& fmt) {
    if (!v.isValid() || v.isNull())
        return QString();
    switch (v.typeId()) {
    case QMetaType::QString: return v.toString();
    case QMetaType::Bool: return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::ULongLong: return QString::number(v.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float: return ShortestNumber(v.toDouble(), UserDecimal(fmt));
    case QMetaType::QDate:
        return FormatDateTimeMask(WallClock(v.toDate(), QTime(0, 0)), QString::fromStdString(fmt.shortDateFormat), fmt);
    case QMetaType::QTime: return FormatDateTimeMask(WallClock(kDayZero, v.toTime()), QStringLiteral("hh:nn:ss"), fmt);
    case QMetaType::QDateTime: {
        const QDateTime dt = v.toDateTime();
        QString s = FormatDateTimeMask(dt, QString::fromStdString(fmt.shortDateFormat), fmt);
        // A time of exactly midnight is taken as a date alone and is not printed.
        if (dt.time() != QTime(0, 0))
            s += QLatin1Char(' ') + FormatDateTimeMask(dt, QStringLiteral("hh:nn:ss"), fmt);
        return s;
    }
    default: return v.toString();
    }
}

// Walks the mask from left to right, one run of equal letters at a time, ignoring case; the length
// of a run picks the form. Characters that match no branch are copied as they are.
QString FormatDateTimeMask(const QDateTime& dt, const QString& mask, const common::FormatSettings& fmt) {
    // Month and day names are Russian whatever the user's locale; `fmt` supplies only the
    // separators and the short date format.
    static const QLocale ru(QLocale::Russian);
    const QDate d = dt.date();
    const QTime t = dt.time();
    QString out;
    // Tells minutes from months, since both are written with m. Hours set it, and years, months
    // and days clear it. Separators and literals leave it alone, so in "dd.mm.yyyy hh:mm" the
    // first mm is the month and the second the minutes.
    bool lastWasHour = false;
    const qsizetype n = mask.size();
    auto run = [&](qsizetype i, QChar c) {
        qsizetype k = i;
        while (k < n && mask[k].toLower() == c)
            ++k;
        return k - i;
    };
    for (qsizetype i = 0; i < n;) {
        const QChar c = mask[i];
        const QChar lc = c.toLower();
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            const qsizetype e = mask.indexOf(c, i + 1);
            // A quote without its partner runs to the end of the mask. `i` then becomes n + 1,
            // which is why the loop tests i < n rather than i != n.
            const qsizetype end = e < 0 ? n : e;
            out += mask.mid(i + 1, end - i - 1);
            i = end + 1;
            continue;
        }
        if (lc == QLatin1Char('y')) {
            const qsizetype k = run(i, lc);
            out += k <= 2 ? QStringLiteral("%1").arg(d.year() % 100, 2, 10, QLatin1Char('0'))
                          : QStringLiteral("%1").arg(d.year(), 4, 10, QLatin1Char('0'));
            i += k;
            lastWasHour = false;
        } else if (lc == QLatin1Char('m')) {
            const qsizetype k = run(i, lc);
            // One or two letters after an hour are minutes. Three or more are a month name even
            // there.
            if (lastWasHour && k <= 2) {
                out += k == 2 ? QStringLiteral("%1").arg(t.minute(), 2, 10, QLatin1Char('0')) : QString::number(t.minute());
            } else if (k == 1) {
                out += QString::number(d.month());
            } else if (k == 2) {
                out += QStringLiteral("%1").arg(d.month(), 2, 10, QLatin1Char('0'));
            } else if (k == 3) {
                out += ru.monthName(d.month(), QLocale::ShortFormat);
            } else {
                // The standalone form is the nominative, "январь", where monthName would give the
                // genitive "января".
                out += ru.standaloneMonthName(d.month(), QLocale::LongFormat);
            }
            i += k;
            lastWasHour = false;
        } else if (lc == QLatin1Char('d')) {
            const qsizetype k = run(i, lc);
            if (k == 1)
                out += QString::number(d.day());
            else if (k == 2)
                out += QStringLiteral("%1").arg(d.day(), 2, 10, QLatin1Char('0'));
            else if (k == 3)
                out += ru.dayName(d.dayOfWeek(), QLocale::ShortFormat);
            else
                out += ru.dayName(d.dayOfWeek(), QLocale::LongFormat);
            i += k;
            lastWasHour = false;
        } else if (lc == QLatin1Char('h')) {
            const qsizetype k = run(i, lc);
            out += k >= 2 ? QStringLiteral("%1").arg(t.hour(), 2, 10, QLatin1Char('0')) : QString::number(t.hour());
            i += k;
            lastWasHour = true;
        } else if (lc == QLatin1Char('n')) {
            // n means minutes wherever it stands, so masks built in this code use hh:nn:ss and do
            // not depend on what came before.
            const qsizetype k = run(i, lc);
            out += k >= 2 ? QStringLiteral("%1").arg(t.minute(), 2, 10, QLatin1Char('0')) : QString::number(t.minute());
            i += k;
        } else if (lc == QLatin1Char('s')) {
            const qsizetype k = run(i, lc);
            out += k >= 2 ? QStringLiteral("%1").arg(t.second(), 2, 10, QLatin1Char('0')) : QString::number(t.second());
            i += k;
        } else if (lc == QLatin1Char('z')) {
            const qsizetype k = run(i, lc);
            out += k >= 3 ? QStringLiteral("%1").arg(t.msec(), 3, 10, QLatin1Char('0')) : QString::number(t.msec());
            i += k;
        } else if (mask.mid(i, 5).compare(QLatin1String("am/pm"), Qt::CaseInsensitive) == 0) {
            out += t.hour() < 12 ? QStringLiteral("am") : QStringLiteral("pm");
            i += 5;
        } else if (lc == QLatin1Char('c') && run(i, lc) == 1) {
            out += FormatDateTimeMask(dt, QString::fromStdString(fmt.shortDateFormat), fmt);
            if (t != QTime(0, 0))
                out += QLatin1Char(' ') + FormatDateTimeMask(dt, QStringLiteral("hh:nn:ss"), fmt);
            ++i;
        } else if (c == QLatin1Char('/')) {
            out += QChar::fromLatin1(fmt.dateSeparator);
            ++i;
        } else if (c == QLatin1Char(':')) {
            out += QChar::fromLatin1(fmt.timeSeparator);
            ++i;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

// Sections are positive;negative;zero, and a missing or empty one falls back to the first. For
// example, 1234.5 with "#,##0.00" has one required whole digit, two decimals and grouping, and
// with ',' as `thousand` and '.' as `decimal` gives 1,234.50.
QString FormatFloatMask(double v, const QString& maskAll, QChar decimal, QChar thousand) {
    const QStringList sections = maskAll.split(QLatin1Char(';'));
    QString mask = sections.value(0);
    bool negativeSection = false;
    if (v < 0 && sections.size() > 1 && !sections[1].isEmpty()) {
        mask = sections[1];
        // A negative section brings its own marking, so no minus is added later: -1.5 with
        // "0.00;(0.00)" prints (1.50).
        negativeSection = true;
    } else if (v == 0 && sections.size() > 2 && !sections[2].isEmpty()) {
        mask = sections[2];
    }
    // Literal text before the first and after the last digit placeholder stays as written.
    qsizetype first = -1, last = -1;
    for (qsizetype i = 0; i < mask.size(); ++i) {
        const QChar c = mask[i];
        if (c == QLatin1Char('0') || c == QLatin1Char('#') || c == QLatin1Char('.') || c == QLatin1Char(',')) {
            if (first < 0)
                first = i;
            last = i;
        }
    }
    // A section with no placeholders is printed whole in place of the number, such as a "-" used
    // for zero.
    if (first < 0)
        return mask;
    QString prefix = mask.left(first), suffix = mask.mid(last + 1);
    const QString body = mask.mid(first, last - first + 1);
    // Quotes mark literal text; they do not print.
    for (QString* literal : {&prefix, &suffix}) {
        literal->remove(QLatin1Char('"'));
        literal->remove(QLatin1Char('\''));
    }
    const qsizetype dot = body.indexOf(QLatin1Char('.'));
    const QString intMask = dot < 0 ? body : body.left(dot);
    const QString fracMask = dot < 0 ? QString() : body.mid(dot + 1);
    // One comma anywhere in the whole part turns on grouping by threes; its position does not
    // matter.
    const bool grouping = intMask.contains(QLatin1Char(','));
    const int minInt = static_cast<int>(intMask.count(QLatin1Char('0')));
    const int minFrac = static_cast<int>(fracMask.count(QLatin1Char('0')));
    // A 0 after the point is a digit that must print and a # one that may. The number is rounded
    // to both together, then trailing zeros are dropped down to the required count: 1.5 with
    // "0.0#" goes from 1.50 to 1.5.
    const int maxFrac = minFrac + static_cast<int>(fracMask.count(QLatin1Char('#')));
    const double a = std::fabs(v);
    QString digits = QString::number(a, 'f', maxFrac);
    QString ip = digits, fp;
    const qsizetype p = digits.indexOf(QLatin1Char('.'));
    if (p >= 0) {
        ip = digits.left(p);
        fp = digits.mid(p + 1);
    }
    while (fp.size() > minFrac && fp.endsWith(QLatin1Char('0')))
        fp.chop(1);
    // Without a 0 in the whole part a lone zero is dropped, so 0.5 with "#.##" prints as .5. If
    // nothing at all remains, a single 0 is put back below.
    if (ip == QLatin1String("0") && minInt == 0)
        ip.clear();
    while (ip.size() < minInt)
        ip.prepend(QLatin1Char('0'));
    // Padding comes first, so its zeros are grouped too: 12 with "0,000" becomes 0012, then 0,012.
    // A separator goes in where the digits left are a multiple of three.
    if (grouping && ip.size() > 3) {
        QString g;
        for (qsizetype i = 0; i < ip.size(); ++i) {
            if (i > 0 && (ip.size() - i) % 3 == 0)
                g += thousand;
            g += ip[i];
        }
        ip = g;
    }
    QString out = ip;
    if (!fp.isEmpty())
        out += decimal + fp;
    if (out.isEmpty())
        out = QStringLiteral("0");
    // Judged after rounding, so that -0.001 with "0.00" prints 0.00 and not -0.00.
    const bool isZero = QString::number(a, 'f', maxFrac).toDouble() == 0;
    if (v < 0 && !negativeSection && !isZero)
        out.prepend(QLatin1Char('-'));
    return prefix + out + suffix;
}

// Handles the first % directive as Delphi's Format would, keeping the text around it. `ok` becomes
// true only at the end; an unknown type letter, an unfinished spec or a value that is no number
// returns empty text with `ok` false, and the caller must fall back.
QString FormatPrintf(const QVariant& v, const QString& spec, QChar decimal, QChar thousand, bool& ok) {
    ok = false;
    qsizetype i = spec.indexOf(QLatin1Char('%'));
    if (i < 0)
        return QString();
    const QString before = spec.left(i);
    ++i;
    bool left = false;
    if (i < spec.size() && spec[i] == QLatin1Char('-')) {
        left = true;
        ++i;
    }
    // Widths and precisions past kWidest are read as kWidest: more would only build a huge text.
    constexpr int kWidest = 1000;
    // -1 means no precision was written, which lets each type choose its default. A point without
    // digits means 0. Capping at each digit also keeps long digit runs from overflowing the int.
    int width = 0, precision = -1;
    while (i < spec.size() && spec[i].isDigit())
        width = std::min(width * 10 + spec[i++].digitValue(), kWidest);
    if (i < spec.size() && spec[i] == QLatin1Char('.')) {
        ++i;
        precision = 0;
        while (i < spec.size() && spec[i].isDigit())
            precision = std::min(precision * 10 + spec[i++].digitValue(), kWidest);
    }
    if (i >= spec.size())
        return QString();
    const QChar type = spec[i].toLower();
    const QString after = spec.mid(i + 1);
    double x = 0;
    if (!ValueNumber(v, x))
        return QString();
    QString s;
    if (type == QLatin1Char('d')) {
        s = QString::number(static_cast<qlonglong>(std::llround(x)));
        if (precision > 0 && s.size() < precision)
            s = s.rightJustified(precision, QLatin1Char('0'));
    } else if (type == QLatin1Char('f')) {
        s = QString::number(x, 'f', precision < 0 ? 2 : precision).replace(QLatin1Char('.'), decimal);
    } else if (type == QLatin1Char('n') || type == QLatin1Char('m')) {
        const int prec = precision < 0 ? 2 : precision;
        // Builds a mask such as "#,0.00" so that grouping and the sign are handled in one place;
        // precision 0 needs the mask without a point.
        s = FormatFloatMask(x, prec > 0 ? QStringLiteral("#,0.") + QString(prec, QLatin1Char('0')) : QStringLiteral("#,0"),
                            decimal, thousand);
    } else if (type == QLatin1Char('g')) {
        // Rounding to significant digits and reading the result back avoids the early exponent of
        // 'g': 1234 with %.2g is 1.2e+03, then prints as 1200.
        s = ShortestNumber(precision > 0 ? QString::number(x, 'g', precision).toDouble() : x, decimal);
    } else if (type == QLatin1Char('e')) {
        // Precision counts all significant digits here, while Qt counts those after the point,
        // hence the minus one: 1234.5 with %.3e gives 1.23E+03 before the decimal sign is swapped.
        s = QString::number(x, 'E', precision < 0 ? 15 : std::max(0, precision - 1)).replace(QLatin1Char('.'), decimal);
    } else {
        return QString();
    }
    // The width covers the value alone, not the text before and after it. Longer values are not
    // cut.
    if (s.size() < width)
        s = left ? s.leftJustified(width) : s.rightJustified(width);
    ok = true;
    return before + s + after;
}

// Null values and empty formats are settled first, so the branches below have a value and a format
// to work with.
QString ApplyDisplayFormat(const QVariant& v, const DisplayFormat& df, const common::FormatSettings& fmt) {
    if (df.kind == DisplayKind::Text || df.format.isEmpty() || !v.isValid() || v.isNull())
        return ValueText(v, fmt);
    const QChar decimal = df.decimalSeparator.isEmpty() ? UserDecimal(fmt) : df.decimalSeparator[0];
    // Chosen from the decimal sign in force, not the user's: a template that sets only a decimal
    // comma gets no-break spaces, where a user's ',' for thousands would clash with it.
    const QChar thousand = df.thousandSeparator.isEmpty() ? (decimal == QLatin1Char(',') ? QChar(0x00A0) : UserThousand(fmt))
                                                          : df.thousandSeparator[0];
    switch (df.kind) {
    case DisplayKind::Numeric: {
        double x = 0;
        if (!ValueNumber(v, x))
            return ValueText(v, fmt);
        // A % marks a printf-like spec; other formats are digit masks. The converted x is passed
        // on, so a date under a numeric format prints as its day number.
        if (df.format.contains(QLatin1Char('%'))) {
            bool ok = false;
            const QString s = FormatPrintf(x, df.format, decimal, thousand, ok);
            return ok ? s : ValueText(v, fmt);
        }
        return FormatFloatMask(x, df.format, decimal, thousand);
    }
    case DisplayKind::DateTime: {
        QDateTime dt;
        if (!ValueDateTime(v, dt))
            return ValueText(v, fmt);
        return FormatDateTimeMask(dt, df.format, fmt);
    }
    case DisplayKind::Boolean: {
        // The false word comes first: with "No,Yes", true prints Yes. Non-boolean values are true
        // when they read as a number other than 0, so text that is no number counts as false. With
        // fewer than two words the plain form is printed.
        const QStringList words = df.format.split(QLatin1Char(','));
        double x = 0;
        const bool truth = v.typeId() == QMetaType::Bool ? v.toBool() : (ValueNumber(v, x) && x != 0);
        if (words.size() >= 2)
            return truth ? words[1] : words[0];
        return ValueText(v, fmt);
    }
    default: return ValueText(v, fmt);
    }
}

}  // namespace report
