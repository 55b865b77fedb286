#pragma once
// The sections and keys of config.ini that both programs share, and the rules for reading them.

#include "settings/ini_file.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace settings {

inline constexpr std::string_view kConfigFileName = "config.ini";

inline constexpr std::string_view kRunSection = "Run";
inline constexpr std::string_view kCaptionKey = "Caption";
inline constexpr std::string_view kMaximizedKey = "Maximized";
inline constexpr std::string_view kExportKey = "Export";
inline constexpr std::string_view kTitlesSection = "Titles";
inline constexpr std::string_view kGridLayoutSection = "GridLayout";
// Section Sort: the grid's sort column (a Tests field name) and direction, kept by breathlog
// alone; no other program reads or writes it.
inline constexpr std::string_view kSortSection = "Sort";
inline constexpr std::string_view kSortColumnKey = "Column";
inline constexpr std::string_view kSortOrderKey = "Order";
inline constexpr std::string_view kSortAscending = "Ascending";
inline constexpr std::string_view kSortDescending = "Descending";

// Section Adjustment: how long a tester's adjustment holds and how early the program warns,
// kept by breathlog alone. A missing or unreadable value, or one out of range, gives the default.
inline constexpr std::string_view kAdjustmentSection = "Adjustment";
inline constexpr std::string_view kAdjustmentMonthsKey = "IntervalMonths";  // 1 to 120
inline constexpr std::string_view kAdjustmentLeadKey = "WarningDays";       // 0 to 365

struct AdjustmentSetting {
    int intervalMonths = 12;  // an adjustment holds this many calendar months
    int warningDays = 30;     // "due soon" this many days before it runs out
};

AdjustmentSetting readAdjustmentSetting(const IniFile& ini);

// Section Backup: how many copies of stat.mdb breathlog keeps in the folder "backup" beside it
// (made before an import, a compaction or a delete of several rows). breathlog's own section.
inline constexpr std::string_view kBackupSection = "Backup";
inline constexpr std::string_view kBackupKeepKey = "Keep";
inline constexpr int kDefaultBackupKeep = 10;

// Backup/Keep: a whole number from 1 to 1000; missing, empty or anything else gives the default.
int readBackupKeep(const IniFile& ini);

// Section Folders: the folder each kind of file was last saved in or opened from, so that the
// next file dialog of that kind starts there. breathlog's own section.
//   [Folders]
//   Access=/home/user/Документы/выгрузки      (export and import of Access files)
//   Sheet=...                                 (Excel and CSV)
//   Pdf=...                                   (reports saved as PDF)
inline constexpr std::string_view kFoldersSection = "Folders";
inline constexpr std::string_view kAccessFolderKey = "Access";
inline constexpr std::string_view kSheetFolderKey = "Sheet";
inline constexpr std::string_view kPdfFolderKey = "Pdf";

// The folder kept under `key`; nullopt when none is kept or the value is empty.
std::optional<std::string> readFolder(const IniFile& ini, std::string_view key);
// Keeps `folder` under `key`. A folder the file cannot hold as it is (a name outside
// Windows-1251 in a file that is not UTF-8) is not kept, nor an older one left in its place:
// false then, and when the file cannot be written.
bool writeFolder(IniFile& ini, std::string_view key, std::string_view folder);

// The display name used when Run/Caption is missing or empty.
inline constexpr std::string_view kDefaultCaption = "Статистика Вестарин";

// Section Map: the hosts behind the map window. Only read; neither program writes the section.
// A host may carry a port ("host:port"), which tests use for a local stand-in.
inline constexpr std::string_view kMapSection = "Map";
inline constexpr std::string_view kMapScriptHostKey = "ScriptHost";  // the map API script
inline constexpr std::string_view kMapSiteHostKey = "SiteHost";      // the web map site
inline constexpr std::string_view kCheckHostKey = "CheckHost";       // the internet check
inline constexpr std::string_view kDefaultMapScriptHost = "api-maps.yandex.ru";
inline constexpr std::string_view kDefaultMapSiteHost = "yandex.ru";
inline constexpr std::string_view kDefaultCheckHost = "ya.ru";

struct MapHosts {
    std::string script{kDefaultMapScriptHost};
    std::string site{kDefaultMapSiteHost};
    std::string check{kDefaultCheckHost};
};

// The hosts of section Map of the file; a missing, empty or blank value gives the default.
MapHosts readMapHosts(const IniFile& ini);

// Value of the first "key=value" entry whose key matches (case-insensitive); nullopt when none.
std::optional<std::string> findEntry(const std::vector<std::string>& entries, std::string_view key);

// The switches count as on only for the exact text "1".
bool switchOn(const std::vector<std::string>& entries, std::string_view key);

// Run/Caption out of the entries of section Run, or kDefaultCaption when missing or empty.
std::string displayName(const std::vector<std::string>& runEntries);

}  // namespace settings
