#pragma once
// One painter for every output: screen preview, printer and PDF draw the same prepared page.

#include <QFont>
#include <QPageLayout>
#include <QPainter>
#include <QString>

#include "report/layout.h"

namespace report {

// The font of a template object, sized in points for any device.
QFont MakeFont(const FontSpec& f);

// Draws the page with its top-left paper corner at the painter's origin; `dpi` is the
// device's dots per inch (fonts follow the device's own resolution).
void PaintPage(QPainter& painter, const PreparedPage& page, double dpi);

// The page's paper size and orientation, without margins (the template's margins are inside).
QPageLayout PageLayoutOf(const PreparedPage& page);

// Writes every page into a PDF file; throws report::Error when the file cannot be written.
void WritePdf(const PreparedReport& report, const QString& path);

}  // namespace report
