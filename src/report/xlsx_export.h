#pragma once
// The Excel export: the data bands' texts only, one sheet, one row per printed data band and
// one column per distinct left edge of their objects; every value written as text, with no
// styles, pictures, merged cells or page breaks.

#include <QString>

#include "report/layout.h"

namespace report {

// Throws report::Error when the file cannot be written.
void WriteXlsx(const PreparedReport& report, const QString& path);

}  // namespace report
