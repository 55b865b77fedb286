#pragma once
// How numbers and dates are written for the user. Made once at start from the user's locale
// and handed to whatever formats; nothing here reads or changes process-wide locale state.

#include <string>

namespace common {

struct FormatSettings {
    char decimalSeparator = '.';
    // Delphi-style pattern: yyyy, mm, dd; the separator character in the pattern is '/',
    // replaced by dateSeparator when formatting.
    std::string shortDateFormat = "dd/mm/yyyy";
    char dateSeparator = '.';
    char timeSeparator = ':';
};

// The date settings that the download dialog sets for the rest of the run: dates of the
// download are read back, and the export's file name is written, as 2023-04-14.
inline void UseDownloadDateFormat(FormatSettings& format) {
    format.shortDateFormat = "yyyy/mm/dd";
    format.dateSeparator = '-';
}

}  // namespace common
