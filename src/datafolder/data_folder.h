#pragma once
// The folder that holds config.ini, stat.mdb and report.fr3 for both programs.
//
// Portable: when a config.ini lies beside the executable (a build tree, a copied folder), that
// folder is used and nothing else is touched. Installed: the user's data folder of breathlog
// (QStandardPaths::AppDataLocation, on Linux ~/.local/share/breathlog); it is made on first use
// and given each delivered file it lacks from the installed share folder. A file already there
// is never replaced: it holds the user's settings and results.

#include <QString>

#include <array>

namespace datafolder {

// The delivered files a data folder starts with; report.fr3 may not be delivered yet.
inline constexpr std::array<const char*, 4> kDeliveredFiles = {"config.ini", "stat.mdb", "report.fr3", "statistics.fr3"};

// The name of the user's data folder; fieldtitles uses breathlog's, as it edits its settings.
inline constexpr const char* kApplicationName = "breathlog";

struct Locations {
    QString programFolder;  // folder of the running executable
    QString shareFolder;    // the installed copies of the delivered files
    QString userFolder;     // the user's data folder
};

// The locations of this process: its executable's folder, the share folder found relative to
// it, and breathlog's AppDataLocation. Needs a QCoreApplication.
Locations SystemLocations();

// The data folder for these locations, made and filled as described above. A file that cannot
// be copied (no share folder, no room, no rights) is left missing: the program then reports
// the missing file as it would in any other folder.
QString PrepareDataFolder(const Locations& where);

// PrepareDataFolder(SystemLocations()).
QString DataFolder();

}  // namespace datafolder
