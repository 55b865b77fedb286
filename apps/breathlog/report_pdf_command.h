#pragma once
// breathlog --report-pdf OUT.pdf [--from YYYY-MM-DD] [--to YYYY-MM-DD] [--device N]
//
// Prints the rows that filter shows through report.fr3 into a PDF without showing a window:
// the main window is made and activated hidden, its filter controls set, and its print command
// run with the prepared pages written to the file instead of the preview. One of the commands
// of command_line.h; it needs a QApplication (offscreen when there is no display).

#include <string>

#include "command_line.h"
#include "records/tests_table.h"

namespace breathlog {

// Exit code: kExitDone when the PDF was written; kExitFailed with the reason on the context's
// error stream otherwise.
int RunReportPdf(const records::FilterInput& filter, const std::string& pdfPath, CommandLineContext& context);

}  // namespace breathlog
