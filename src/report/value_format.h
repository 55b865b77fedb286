#pragma once
// Values as the report prints them. A value is a QVariant holding nothing (null), a bool, a
// whole number (qlonglong), a double, a text, a QDate, a QTime or a QDateTime. Formats are the
// template writer's (Delphi) masks; the user's separators come from common::FormatSettings.

#include <QDateTime>
#include <QString>
#include <QVariant>

#include "common/format_settings.h"
#include "report/template.h"

namespace report {

// Days since 1899-12-30 with the time of day as fraction (the database's form) and back; a
// number of days past 1e8 either way, or no number, is an invalid date time. The stored fields are
// kept as they are (a UTC date time), never moved by the machine's time zone.
QDateTime DateTimeFromDays(double days);
double DaysFromDateTime(const QDateTime& dt);

// The plain text of a value: numbers in the shortest general form (up to 15 significant
// digits) with the user's decimal separator, dates in the short date format, a date with a
// time of day followed by the time.
QString ValueText(const QVariant& v, const common::FormatSettings& fmt);

// The value as a number (texts read with "." or ","); false when it has none.
bool ValueNumber(const QVariant& v, double& out);
bool ValueDateTime(const QVariant& v, QDateTime& out);
bool ValueIsNumeric(const QVariant& v);
bool ValueIsText(const QVariant& v);
bool ValueIsDate(const QVariant& v);

// FormatDateTime masks: yyyy yy mmmm mmm mm m dddd ddd dd d hh h nn n ss s zzz am/pm ampm c,
// '/' and ':' as the user's separators, quoted literals.
QString FormatDateTimeMask(const QDateTime& dt, const QString& mask, const common::FormatSettings& fmt);
// FormatFloat masks: "#,0.00##", ",0.00", "0.###", sections "pos;neg;zero".
QString FormatFloatMask(double v, const QString& mask, QChar decimal, QChar thousand);
// Format-style specifiers: %d %f %n %g %e %m with width and precision ("%2.2n").
QString FormatPrintf(const QVariant& v, const QString& spec, QChar decimal, QChar thousand, bool& ok);

// A value through a memo's display format; a value the format does not fit prints plain.
QString ApplyDisplayFormat(const QVariant& v, const DisplayFormat& df, const common::FormatSettings& fmt);

}  // namespace report
