#pragma once
// breathlog without a window: the import, the exports and the download of the window's buttons,
// on the stat.mdb of the program's folder, for administrators who collect the files of many
// field units by script. The same statements, rules and Russian summaries as the window; the
// summary goes to standard output, an error to standard error.
//
//   breathlog --import FILE
//   breathlog --export FILE [--from YYYY-MM-DD] [--to YYYY-MM-DD] [--device N]
//   breathlog --export-xlsx FILE.xlsx | --export-csv FILE.csv [--from YYYY-MM-DD] [--to YYYY-MM-DD] [--device N]
//   breathlog --download [--first K] [--count N] [--demo-tester]
//   breathlog --report-pdf FILE.pdf [--from YYYY-MM-DD] [--to YYYY-MM-DD] [--device N]
//   breathlog --statistics [--from YYYY-MM-DD] [--to YYYY-MM-DD] [--device N]
//                          [--by day|week|month|year|device|field1..field10] [--csv FILE] [--xlsx FILE]
//   breathlog --help | --version
//
// Exit code 0: done; 1: the work failed (the reason on standard error); 2: the arguments are
// wrong (unknown option, missing or malformed value).

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "common/format_settings.h"

namespace breathlog {

inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// True when the command needs a QGuiApplication (printing lays out and draws with fonts).
bool CommandNeedsGui(const std::vector<std::string>& arguments);

// True when the arguments (without the program name) ask for work without a window: any
// argument beginning with "--" other than the window's own --demo-tester. Single-dash
// arguments belong to Qt.
bool WantsCommandLine(const std::vector<std::string>& arguments);

struct CommandLineContext {
    // stat.mdb of the data folder; asked only by the commands that use it, so that --help and
    // --version make no data folder.
    std::function<std::string()> databasePath;
    std::function<std::string()> dataFolder;  // the folder of stat.mdb, config.ini and report.fr3
    common::FormatSettings format;   // the user's; the download's date format is set on it
    std::ostream* out = nullptr;
    std::ostream* err = nullptr;
};

// Parses and runs one command; returns the exit code.
int RunCommandLine(const std::vector<std::string>& arguments, CommandLineContext& context);

}  // namespace breathlog
