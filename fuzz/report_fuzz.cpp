// Any bytes as a report template: the reader may only answer with report::Error; whatever it
// reads is then laid out (first three pages) over a small data set, which may fail only with
// report::LimitExceeded (a template past report/limits.h): an expression it cannot evaluate
// prints as written.

#include <QGuiApplication>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "report/dataset.h"
#include "report/error.h"
#include "report/layout.h"
#include "report/template.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::shared_ptr<report::ReportTemplate> t;
    try {
        t = std::make_shared<report::ReportTemplate>(
            report::ParseTemplate(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size))));
    } catch (const report::Error&) {
        return 0;
    }
    report::TableDataSet rows({"A", "B"}, {{QVariant(1), QVariant(QStringLiteral("x"))}, {QVariant(2.5), QVariant()}});
    report::ReportData d;
    for (const report::ReportPage& p : t->pages)
        for (const report::Band& b : p.bands)
            if (!b.dataSetName.isEmpty())
                d.dataSets[b.dataSetName] = &rows;
    try {
        report::PrepareReport(t, d, 3);
    } catch (const report::LimitExceeded&) {
    }
    return 0;
}
