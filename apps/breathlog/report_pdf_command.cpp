#include "report_pdf_command.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QString>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <ostream>

#include "common/format_settings.h"
#include "records/connection.h"
#include "records/record_query.h"
#include "records/tests_table.h"
#include "report/painter.h"
#include "report/print_job.h"
#include "settings/config.h"

namespace breathlog {

namespace {

int Fail(CommandLineContext& context, const QString& text) {
    *context.err << text.toStdString() << "\n";
    return kExitFailed;
}

records::CalendarDate Clamped(const records::CalendarDate& d, const QDate& lowest, const QDate& highest) {
    const QDate date = std::clamp(QDate(d.year, d.month, d.day), lowest, highest);
    return records::CalendarDate{date.year(), date.month(), date.day()};
}

// The filter as the window's controls would hold it: the dates within the range the date
// pickers offer, the instrument spelt as the database's list has it (letter case aside).
// False when the database does not know the instrument.
bool AsTheWindowFilters(records::FilterInput& filter, records::Connection& connection) {
    filter.from = Clamped(filter.from, QDate(1900, 1, 1), QDate(9999, 12, 31));
    filter.to = Clamped(filter.to, QDate(1900, 1, 1), QDate(9999, 12, 30));
    if (filter.deviceIndex <= 0)
        return true;
    const QString wanted = QString::fromStdString(filter.deviceText);
    const std::vector<std::string> devices = records::DeviceList(connection);
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (QString::fromStdString(devices[i]).compare(wanted, Qt::CaseInsensitive) == 0) {
            filter.deviceIndex = static_cast<int>(i) + 1;
            filter.deviceText = devices[i];
            return true;
        }
    }
    return false;
}

}  // namespace

int RunReportPdf(const records::FilterInput& filterArguments, const std::string& pdfPath, CommandLineContext& context) {
    // The run's date format, as the download dialog sets it in the windowed program.
    common::UseDownloadDateFormat(context.format);
    // The database as the window's start leaves it: opened, TestMode added where it is missing.
    records::Connection connection(context.databasePath());
    records::SchemaCheck(connection);

    const QDir folder(QString::fromStdString(context.dataFolder()));
    report::PrintJob job(context.format);
    if (!job.LoadTemplate(folder.filePath(QStringLiteral("report.fr3"))))
        return Fail(context, job.UnavailableReason());
    job.ApplySettings(report::ReadPrintSettings(
        std::filesystem::path(folder.filePath(QString::fromUtf8(settings::kConfigFileName)).toStdU16String())));

    records::FilterInput filter = filterArguments;
    records::RecordQuery query(connection);
    if (!AsTheWindowFilters(filter, connection))
        return Fail(context, QStringLiteral("Нет записей для печати!"));  // an instrument the database does not know
    job.SelectFilter(query, filter);
    if (query.recordCount() == 0)
        return Fail(context, QStringLiteral("Нет записей для печати!"));

    report::WritePdf(job.Prepare(QDateTime::currentDateTime()), QDir::current().absoluteFilePath(QString::fromStdString(pdfPath)));
    return kExitDone;
}

}  // namespace breathlog
