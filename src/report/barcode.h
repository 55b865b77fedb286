#pragma once
// Barcodes as a template names them: the symbology from the object's BarType (linear ones such
// as bcCode128, bcCode39, bcCodeEAN13, and the 2D bcCodeQR, bcCodePDF417, bcCodeDataMatrix,
// bcCodeAztec, bcCodeMaxiCode), encoded by libzint and drawn as shapes, so they stay sharp on
// every device. A linear code is as wide as its modules at the object's zoom (a module a unit
// at zoom 1), its bars fill the object's height above the human-readable text; a 2D code fills
// the object keeping its modules square. Rotation turns the whole code counter-clockwise.
// Data a symbology cannot take, an unknown symbology, or a build without libzint prints a
// framed notice in Russian in the object's place instead.

#include <QPainter>
#include <QRectF>
#include <QString>

#include "report/template.h"

namespace report {

// Whether this build encodes barcodes (it was built with libzint).
bool BarcodesAvailable();

// Draws the object's barcode of `data` into `rect` (device units); `scale` is device units per
// template unit.
void PaintBarcode(QPainter& painter, const ReportObject& o, const QString& data, const QRectF& rect, double scale);

}  // namespace report
