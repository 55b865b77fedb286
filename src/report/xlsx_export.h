#pragma once
// The Excel export: a title row made of the column header bands' texts above the first data
// band (each over the column it heads; none when the template has no such band), then the data
// bands' texts, one row per printed data band and one column per place of their memos (line
// within the band, then left edge); every value written as text, with no styles but the bold
// titles, no pictures, merged cells or page breaks.

#include <QString>

#include <functional>

#include "report/layout.h"

namespace report {

// Throws report::Error when the file cannot be written. `progress` hears of each page written
// (pages done, pages in all).
void WriteXlsx(const PreparedReport& report, const QString& path,
               const std::function<void(int done, int total)>& progress = {});

}  // namespace report
