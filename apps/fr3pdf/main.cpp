// fr3pdf: renders a report template into a PDF, the way to check a template by hand.
//
//   fr3pdf TEMPLATE OUT.pdf [--mdb FILE --table T [--dataset NAME]] [--xlsx OUT.xlsx]
//
// With --mdb the rows of table T are bound to the data set NAME (by default the one the
// template's first data band names); every other data set is empty. Exit code 0 on success,
// 1 with the reason on standard error otherwise.

#include <QGuiApplication>
#include <QDateTime>
#include <QStringList>

#include <cstdio>
#include <memory>

#include "common/utf8_arguments.h"
#include "jet/database.h"
#include "jetsql/connection.h"
#include "report/error.h"
#include "report/layout.h"
#include "report/painter.h"
#include "report/record_dataset.h"
#include "report/template.h"
#include "report/xlsx_export.h"

namespace {

int Usage() {
    std::fputs("usage: fr3pdf TEMPLATE OUT.pdf [--mdb FILE --table T [--dataset NAME]] [--xlsx OUT.xlsx]\n", stderr);
    return 1;
}

QString FirstDataSetName(const report::ReportTemplate& t) {
    for (const report::ReportPage& p : t.pages)
        for (const report::Band& b : p.bands)
            if (b.isDataBand() && !b.dataSetName.isEmpty())
                return b.dataSetName;
    return QString();
}

std::unique_ptr<report::TableDataSet> ReadTable(const QString& mdb, const QString& table) {
    auto db = jet::Database::open(mdb.toStdString(), jet::OpenMode::ReadOnly);
    jetsql::Connection connection(*db);
    QString name = table;
    name.replace(QLatin1Char(']'), QString());
    const jetsql::ResultSet rows = connection.query(("SELECT * FROM [" + name + "]").toStdString());
    QStringList columns;
    for (const jet::Column& c : rows.columns())
        columns << QString::fromStdString(c.name);
    std::vector<std::vector<QVariant>> cells(rows.rowCount());
    for (std::size_t r = 0; r < rows.rowCount(); ++r) {
        cells[r].reserve(rows.columnCount());
        for (std::size_t c = 0; c < rows.columnCount(); ++c)
            cells[r].push_back(report::VariantFromJet(rows.at(r, c)));
    }
    return std::make_unique<report::TableDataSet>(columns, std::move(cells));
}

}  // namespace

int main(int argc, char** argv) {
    // Rendering needs fonts, not a display (on Windows the system's own platform needs none).
#ifndef Q_OS_WIN
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    QGuiApplication app(argc, argv);
    common::UseUtf8Console();  // the errors are Russian
    const QStringList args = QGuiApplication::arguments().mid(1);
    QStringList positional;
    QString mdb, table, dataSet, xlsx;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        auto value = [&](QString& out) {
            if (i + 1 >= args.size())
                return false;
            out = args[++i];
            return true;
        };
        if (a == QLatin1String("--mdb")) {
            if (!value(mdb)) return Usage();
        } else if (a == QLatin1String("--table")) {
            if (!value(table)) return Usage();
        } else if (a == QLatin1String("--dataset")) {
            if (!value(dataSet)) return Usage();
        } else if (a == QLatin1String("--xlsx")) {
            if (!value(xlsx)) return Usage();
        } else if (a.startsWith(QLatin1String("--"))) {
            return Usage();
        } else {
            positional << a;
        }
    }
    if (positional.size() != 2 || mdb.isEmpty() != table.isEmpty())
        return Usage();
    try {
        auto source = std::make_shared<report::ReportTemplate>(report::LoadTemplate(positional[0]));
        report::ReportData data;
        data.now = QDateTime::currentDateTime();
        std::unique_ptr<report::TableDataSet> rows;
        if (!mdb.isEmpty()) {
            rows = ReadTable(mdb, table);
            if (dataSet.isEmpty())
                dataSet = FirstDataSetName(*source);
            data.dataSets[dataSet] = rows.get();
        }
        const report::PreparedReport prepared = report::PrepareReport(source, data);
        report::WritePdf(prepared, positional[1]);
        if (!xlsx.isEmpty())
            report::WriteXlsx(prepared, xlsx);
        std::printf("%zu\n", prepared.pages.size());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fr3pdf: %s\n", e.what());
        return 1;
    }
    return 0;
}
