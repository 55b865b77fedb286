// Barcodes printed to PDF, rasterised by poppler and read back by zbar's zbarimg: each code
// must carry its data in the symbology the template names, turned and zoomed as it says, with
// its human-readable text beneath when shown.

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include "../settings/temp_dir.h"
#include "report/barcode.h"
#include "report/dataset.h"
#include "report/painter.h"
#include "report_fixture.h"

using namespace testing_support;
using namespace report;

namespace {

QByteArray BarcodesXml() {
    return TemplateXml(QStringLiteral(
        "<TfrxReportTitle Name=\"T\" Top=\"0\" Height=\"500\">"
        "<TfrxBarCodeView Name=\"C128\" Left=\"20\" Top=\"20\" Width=\"200\" Height=\"80\" BarType=\"bcCode128\" "
        "Expression=\"&#60;DS.&#34;Code&#34;&#62;\" Rotation=\"0\" Text=\"12345678\" Zoom=\"1\"/>"
        "<TfrxBarCodeView Name=\"C39\" Left=\"400\" Top=\"20\" Width=\"80\" Height=\"300\" BarType=\"bcCode39\" "
        "Text=\"HELLO39\" Rotation=\"90\" Zoom=\"1\"/>"
        "<TfrxBarcode2DView Name=\"QR\" Left=\"20\" Top=\"150\" Width=\"120\" Height=\"120\" BarType=\"bcCodeQR\" "
        "Text=\"Проба [DS.&#34;Code&#34;]\"/>"
        "<TfrxBarCodeView Name=\"Z1\" Left=\"20\" Top=\"350\" Width=\"100\" Height=\"50\" BarType=\"bcCode128\" Text=\"ZOOM1\" "
        "Zoom=\"1\" ShowText=\"False\"/>"
        "<TfrxBarCodeView Name=\"Z2\" Left=\"300\" Top=\"350\" Width=\"100\" Height=\"50\" BarType=\"bcCode128\" Text=\"ZOOM2\" "
        "Zoom=\"2\" ShowText=\"False\"/>"
        "</TfrxReportTitle>"));
}

PreparedReport Prepared(TableDataSet& ds) {
    ReportData data;
    data.dataSets[QStringLiteral("DS")] = &ds;
    return PrepareReport(Parse(BarcodesXml()), data);
}

// The dark columns of a band of the image: from the first to the last.
int DarkWidth(const QImage& image, const QRect& area) {
    int first = -1, last = -1;
    for (int x = area.left(); x <= area.right(); ++x)
        for (int y = area.top(); y <= area.bottom(); ++y)
            if (qGray(image.pixel(x, y)) < 100) {
                if (first < 0)
                    first = x;
                last = x;
                break;
            }
    return first < 0 ? 0 : last - first + 1;
}

TEST(Barcodes, PrintedCodesReadBackWithTheirDataSymbologyTurnAndZoom) {
    guiApp();
    TableDataSet ds({"Code"}, {{QStringLiteral("ABC-12345")}});
    ds.first();
    const PreparedReport r = Prepared(ds);
    ASSERT_EQ(r.pages.size(), 1u);
    TempDir dir;
    const QString pdf = QString::fromStdString((dir / "codes.pdf").string());
    WritePdf(r, pdf);
    const QString text = PdfText(pdf);
    if (!BarcodesAvailable()) {
        // A build without libzint says so in each code's place.
        EXPECT_EQ(text.simplified().count(QStringLiteral("без библиотеки штрихкодов")), 5) << text.toStdString();
        return;
    }
    const QString prefix = QString::fromStdString((dir / "page").string());
    ASSERT_EQ(RunCommand(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("300"),
                                                      QStringLiteral("-singlefile"), pdf, prefix})
                  .exitCode,
              0);
    const CommandResult read = RunCommand(QStringLiteral("zbarimg"), {QStringLiteral("-q"), prefix + QStringLiteral(".png")});
    QStringList codes = read.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    codes.sort();
    EXPECT_EQ(codes.join(QLatin1Char('|')).toStdString(), QStringList({"CODE-128:ABC-12345", "CODE-128:ZOOM1", "CODE-128:ZOOM2", "CODE-39:HELLO39",
                                  "QR-Code:Проба ABC-12345"}).join(QLatin1Char('|')).toStdString())
        << read.err.toStdString();
    // The human-readable text under the linear codes that show it, none under the others.
    EXPECT_TRUE(text.contains(QStringLiteral("ABC-12345"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("HELLO39"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("ZOOM"))) << text.toStdString();

    // Drawn at 96 dpi: zoom 2 makes the code twice as wide; a quarter turn stands the code
    // upright in its object.
    QImage image(static_cast<int>(210 * kUnitsPerMm), static_cast<int>(297 * kUnitsPerMm), QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        PaintPage(painter, r.pages[0], 96);
    }
    const double m = 10 * kUnitsPerMm;
    const int row = static_cast<int>(m + 360);
    const int one = DarkWidth(image, QRect(static_cast<int>(m + 20), row, 250, 20));
    const int two = DarkWidth(image, QRect(static_cast<int>(m + 300), row, 400, 20));
    EXPECT_GT(one, 40);
    EXPECT_NEAR(two, 2 * one, 3);
    // The Code 39 object, 80 wide and 300 tall: its bars run across it, so a column through
    // the middle crosses many dark runs while a row through the middle is dark from edge to edge.
    const QRect c39(static_cast<int>(m + 400), static_cast<int>(m + 20), 80, 300);
    int runs = 0;
    bool dark = false;
    for (int y = c39.top(); y <= c39.bottom(); ++y) {
        const bool now = qGray(image.pixel(c39.left() + 50, y)) < 100;
        runs += now && !dark;
        dark = now;
    }
    EXPECT_GT(runs, 20);
}

TEST(Barcodes, DataTheSymbologyRefusesAndUnknownSymbologiesPrintANotice) {
    if (!BarcodesAvailable())
        GTEST_SKIP() << "built without libzint";
    guiApp();
    const PreparedReport r = PrepareReport(
        Parse(TemplateXml(QStringLiteral(
            "<TfrxReportTitle Name=\"T\" Top=\"0\" Height=\"200\">"
            "<TfrxBarCodeView Name=\"Ean\" Left=\"0\" Top=\"0\" Width=\"300\" Height=\"60\" BarType=\"bcCodeEAN13\" Text=\"нет цифр\"/>"
            "<TfrxBarCodeView Name=\"Odd\" Left=\"0\" Top=\"100\" Width=\"300\" Height=\"60\" BarType=\"bcCodeНеизвестный\" Text=\"1\"/>"
            "</TfrxReportTitle>"))),
        ReportData());
    TempDir dir;
    const QString pdf = QString::fromStdString((dir / "notice.pdf").string());
    WritePdf(r, pdf);
    const QString text = PdfText(pdf).simplified();
    EXPECT_TRUE(text.contains(QStringLiteral("Данные «нет цифр» не подходят для штрихкода bcCodeEAN13"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Штрихкод bcCodeНеизвестный не поддерживается"))) << text.toStdString();
}

}  // namespace
