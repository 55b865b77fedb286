#pragma once
// Dates written with the program's short date format (a yyyy/mm/dd-style pattern whose '/'
// stands for the date separator), as the export's file name and the date pickers show them.

#include <QDate>
#include <QString>

#include "common/format_settings.h"

namespace ui {

// The date in the pattern: yyyy, yy, mm, m, dd, d; '/' becomes the date separator; anything
// else is written as it stands.
QString FormatShortDate(const QDate& date, const common::FormatSettings& format);

// The same pattern as a Qt display format for date editors.
QString QtShortDateFormat(const common::FormatSettings& format);

}  // namespace ui
