#pragma once
// Jet's rules for values in statements: comparisons (text without regard to case, dates as
// dates, numbers across integer and floating point, null never equal), date literals, and the
// conversion of a value into a column's type on insert.

#include <optional>
#include <string>
#include <string_view>

#include "jet/value.h"

namespace jetsql {

// Days since 1899-12-30 as Jet stores them. Before that day Jet keeps the time of day as a
// positive fraction subtracted from the negative day number (-1.25 is 29 Dec 1899 06:00).
jet::DateTime makeDateTime(int year, int month, int day, int hour = 0, int minute = 0,
                           int second = 0);

// The stored value as a point on one time line, so that comparisons order dates correctly.
double dateOrdinal(jet::DateTime value);

// The text between the hashes of a date literal: m/d/yyyy (month first, as Jet reads it),
// yyyy-mm-dd, either with an optional time h:nn[:ss] [AM|PM]; or a time alone.
std::optional<jet::DateTime> parseDateLiteral(std::string_view text);

// Lower-cases ASCII, Latin-1 and Cyrillic letters; other code points pass unchanged.
std::string foldCase(std::string_view utf8);
int compareTextNoCase(std::string_view a, std::string_view b);

// Jet comparison: nullopt when either side is null (a null is never equal, less or greater).
// Throws Error("Data type mismatch ...") for values that cannot be compared.
std::optional<int> compareValues(const jet::Value& a, const jet::Value& b);

// Number, date or boolean as a double (bool is -1/0, dates on the time line); nullopt otherwise.
std::optional<double> numericValue(const jet::Value& v);

// The value converted for storing in `column`, as an append does: numbers across widths with
// range checks, texts within the column's length. Throws Error naming the column on failure.
jet::Value coerceToColumn(const jet::Value& v, const jet::Column& column);
// The same into `out`: a text goes into the string `out` already holds, so a row reused for
// the next one keeps its cells' memory.
void coerceToColumnInto(const jet::Value& v, const jet::Column& column, jet::Value& out);

// Value as display text for the command line tool and conversions (dates as yyyy-mm-dd hh:nn:ss).
std::string valueToText(const jet::Value& v);

// Jet's SQL name of a column type, e.g. "TEXT(50)", "LONG", "COUNTER".
std::string columnTypeName(const jet::Column& column);

}  // namespace jetsql
