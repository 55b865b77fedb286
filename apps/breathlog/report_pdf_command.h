#pragma once
// breathlog --report-pdf OUT.pdf [--from YYYY-MM-DD] [--to YYYY-MM-DD] [--device N]
//
// Prints the rows that filter shows through report.fr3 into a PDF without showing a window:
// the main window is made and activated hidden, its filter set, and its print command run
// with the prepared pages written to the file instead of the preview.

#include <QStringList>

namespace breathlog {

bool IsReportPdfCommand(int argc, char** argv);

// Exit code: 0 when the PDF was written; 1 with the reason on standard error otherwise.
int RunReportPdf(const QStringList& arguments);

}  // namespace breathlog
