#pragma once
// Plain-text forms of cell values that do not depend on any locale: ISO dates, exact currency
// and decimal digits, GUIDs in braces, bytes in hex. Used by tools, tests and the SQL layer.

#include <cstdint>
#include <string>

#include "jet/value.h"

namespace jet {

struct CivilDateTime {
    int year = 1899, month = 12, day = 30;
    int hour = 0, minute = 0, second = 0;
};

// Jet counts days from 1899-12-30; before it, the whole part goes back in days while the
// fraction still counts forward as the time of day. Rounded to the nearest second.
CivilDateTime toCivil(DateTime value);
DateTime fromCivil(const CivilDateTime& c);

std::string isoDateTime(DateTime value);     // "2006-03-01T13:45:00"
std::string currencyText(Currency value);    // "-12.5", "3", "0.0001"
std::string decimalText(const Decimal& value);
std::string guidText(const Guid& value);     // "{6F9619FF-8B86-D011-B42D-00C04FC964FF}"
std::string hexText(const Bytes& value);     // lower-case, no separators
std::string doubleText(double value);        // shortest text that reads back the same
// Single values are widened to double when read; this prints the float's own shortest form.
std::string singleText(double value);

}  // namespace jet
