#pragma once
// breathlog --report-pdf OUT.pdf [--from YYYY-MM-DD] [--to YYYY-MM-DD] [--device N]
//
// Prints the rows that filter shows through report.fr3 into a PDF through the print job the
// window's print button uses (report/print_job.h), with the titles and display name of
// config.ini; no widget is made. One of the commands of command_line.h; it needs a
// QGuiApplication for the fonts (offscreen when there is no display).

#include <string>

#include "command_line.h"
#include "records/tests_table.h"

namespace breathlog {

// Exit code: kExitDone when the PDF was written; kExitFailed with the reason on the context's
// error stream otherwise.
int RunReportPdf(const records::FilterInput& filter, const std::string& pdfPath, CommandLineContext& context);

}  // namespace breathlog
