/*
 * Prints a statistics result through a report template. The statistics are turned into a table of
 * texts whose last row becomes the total and whose other rows become the groups; both are offered
 * as data sets with the same fields, and the captions are answered by a callback. The data sets
 * and all that the callback captures by reference live no longer than the call that lays out the
 * report.
 */
#include "report/statistics_report.h"

#include "report/dataset.h"

namespace report {

namespace {

// The table's cells carry no names, so the order here must be the column order of StatisticsTable.
const QStringList& FieldNames() {
    static const QStringList names = {"Group",     "Total",  "NoResult",  "NotFound",   "Measured",
                                      "Detected",  "Share",  "Automatic", "Manual",     "Refusal",
                                      "Interrupted", "OtherMode", "Overdue"};
    return names;
}

std::vector<QVariant> RowOf(const std::vector<std::string>& cells) {
    std::vector<QVariant> row;
    row.reserve(cells.size());
    for (const std::string& cell : cells) row.push_back(QString::fromStdString(cell));
    return row;
}

QString GroupingText(records::StatisticsGrouping by, const QString& firstTitle) {
    switch (by) {
    case records::StatisticsGrouping::Day: return QStringLiteral("По дням");
    case records::StatisticsGrouping::Week: return QStringLiteral("По неделям");
    case records::StatisticsGrouping::Month: return QStringLiteral("По месяцам");
    case records::StatisticsGrouping::Year: return QStringLiteral("По годам");
    case records::StatisticsGrouping::Device: return QStringLiteral("По приборам");
    case records::StatisticsGrouping::FreeField: return QStringLiteral("По полю «") + firstTitle + QStringLiteral("»");
    }
    // Reached only by a value outside the listed groupings, which prints as nothing.
    return {};
}

}  // namespace

PreparedReport PrepareStatisticsReport(std::shared_ptr<const ReportTemplate> source, const StatisticsPrint& print,
                                       int maxPages) {
    std::vector<std::vector<std::string>> table = records::StatisticsTable(print.statistics, print.format);
    std::vector<std::vector<QVariant>> groups;
    // The last row is the total and is left out: of 4 rows, 0 to 2 become groups. The table must
    // hold at least the total row, since back() is read below.
    for (std::size_t r = 0; r + 1 < table.size(); ++r) groups.push_back(RowOf(table[r]));
    TableDataSet rows(FieldNames(), std::move(groups));
    TableDataSet total(FieldNames(), {RowOf(table.back())});

    const QString firstTitle = QString::fromStdString(records::StatisticsColumnTitles(print.options).front());
    ReportData data;
    data.now = print.now;
    data.dataSets[QStringLiteral("Statistics")] = &rows;
    data.dataSets[QStringLiteral("StatisticsTotal")] = &total;
    // Any other name leaves the value as it came in, so a template's own variable of that name
    // keeps its value.
    data.getValue = [&](const QString& name, QVariant& value) {
        if (name.compare(QLatin1String("GCaption"), Qt::CaseInsensitive) == 0) value = print.caption;
        else if (name.compare(QLatin1String("GFilter"), Qt::CaseInsensitive) == 0) value = print.filterText;
        else if (name.compare(QLatin1String("GGrouping"), Qt::CaseInsensitive) == 0)
            value = GroupingText(print.options.by, firstTitle);
        else if (name.compare(QLatin1String("GGroupTitle"), Qt::CaseInsensitive) == 0) value = firstTitle;
    };
    return PrepareReport(std::move(source), data, maxPages);
}

}  // namespace report
