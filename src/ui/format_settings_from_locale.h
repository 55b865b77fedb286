#pragma once
// The user's number and date conventions, taken once at start from the locale.

#include "common/format_settings.h"

#include <QLocale>

namespace ui {

// Decimal separator, short date format (as a yyyy/mm/dd-style pattern whose '/' stands for the
// date separator) and date and time separators of the locale. A separator that is not a single
// ASCII character falls back to the FormatSettings default.
common::FormatSettings FormatSettingsFromLocale(const QLocale& locale = QLocale());

}  // namespace ui
