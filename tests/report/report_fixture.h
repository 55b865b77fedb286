#pragma once
// What the report tests share: a GUI application for fonts, templates made from short XML
// texts, the texts of laid-out pages, and running the command-line readers of PDF and Excel.

#include <QByteArray>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

#include <zlib.h>

#include "../settings/temp_dir.h"
#include "report/layout.h"
#include "report/template.h"

namespace testing_support {

inline QGuiApplication& guiApp() {
    static int argc = 1;
    static char name[] = "tests";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    return *app;
}

// `data` as a gzip file, as the designer saves a compressed template.
inline QByteArray Gzip(const QByteArray& data) {
    z_stream zs{};
    deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    QByteArray out(static_cast<qsizetype>(compressBound(static_cast<uLong>(data.size())) + 64), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(static_cast<qsizetype>(zs.total_out));
    deflateEnd(&zs);
    return out;
}

// A template file's bytes around the given page content (version 4 form).
inline QByteArray TemplateXml(const QString& pageContent, const QString& pageAttributes = QString()) {
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\"?>\r\n"
                           "<TfrxReport Version=\"4.15\">\r\n"
                           "<TfrxReportPage Name=\"Page1\" PaperWidth=\"210\" PaperHeight=\"297\" ") +
            pageAttributes + QStringLiteral(">\r\n") + pageContent +
            QStringLiteral("</TfrxReportPage>\r\n</TfrxReport>\r\n"))
        .toUtf8();
}

inline std::shared_ptr<const report::ReportTemplate> Parse(const QByteArray& bytes) {
    return std::make_shared<report::ReportTemplate>(report::ParseTemplate(bytes));
}

// The memo texts of a page in layout order.
inline QStringList Texts(const report::PreparedPage& page) {
    QStringList out;
    for (const report::PreparedItem& item : page.items)
        if (item.object->kind == report::ObjectKind::Memo)
            out << item.text;
    return out;
}

inline QStringList Texts(const report::PreparedReport& r) {
    QStringList out;
    for (const report::PreparedPage& p : r.pages)
        out << Texts(p);
    return out;
}

struct CommandResult {
    int exitCode = -1;
    QString out, err;
};

inline CommandResult RunCommand(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(120000);
    CommandResult r;
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// The text of a PDF as an independent reader extracts it (poppler's pdftotext), one string.
inline QString PdfText(const QString& pdf) {
    return RunCommand(QStringLiteral("pdftotext"), {QStringLiteral("-enc"), QStringLiteral("UTF-8"), pdf, QStringLiteral("-")}).out;
}

// A word of a PDF as poppler reads it back: its page (from 1) and its box in points from the
// page's top-left corner.
struct PdfWord {
    QString text;
    int page = 0;
    double left = 0, top = 0, right = 0, bottom = 0;
};

inline std::vector<PdfWord> PdfWords(const QString& pdf) {
    const QString html = RunCommand(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), QStringLiteral("-enc"),
                                                                 QStringLiteral("UTF-8"), pdf, QStringLiteral("-")})
                             .out;
    std::vector<PdfWord> out;
    int page = 0;
    static const QRegularExpression word(QStringLiteral(
        "<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">([^<]*)</word>"));
    for (const QString& line : html.split(QLatin1Char('\n'))) {
        if (line.contains(QLatin1String("<page ")))
            ++page;
        const auto m = word.match(line);
        if (m.hasMatch())
            out.push_back({m.captured(5), page, m.captured(1).toDouble(), m.captured(2).toDouble(), m.captured(3).toDouble(),
                           m.captured(4).toDouble()});
    }
    return out;
}

// Template units (pixels at 96 dpi) as PDF points.
inline double Points(double units) { return units * 72.0 / 96.0; }

inline int PdfPages(const QString& pdf) {
    const QString info = RunCommand(QStringLiteral("pdfinfo"), {pdf}).out;
    for (const QString& line : info.split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("Pages:")))
            return line.mid(6).trimmed().toInt();
    return -1;
}

}  // namespace testing_support
