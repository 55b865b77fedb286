#pragma once
// The statistics table printed through a template (the delivered statistics.fr3, whose chart
// below the total draws the groups' Total as bars): the groups
// as the rows of data set "Statistics", the total as the one row of "StatisticsTotal", both
// with the fields Group, Total, NoResult, NotFound, Measured, Detected, Share, Automatic,
// Manual, Refusal, Interrupted, OtherMode and Overdue (texts as the window shows them), and the
// variables GCaption (the display name), GFilter (the filter in words), GGrouping and
// GGroupTitle (the first column's title).

#include <QDateTime>
#include <QString>

#include <memory>

#include "common/format_settings.h"
#include "records/statistics.h"
#include "report/layout.h"

namespace report {

struct ReportTemplate;

struct StatisticsPrint {
    QString caption;
    QString filterText;
    records::StatisticsOptions options;
    records::Statistics statistics;
    common::FormatSettings format;
    QDateTime now;  // the date and time of printing
};

PreparedReport PrepareStatisticsReport(std::shared_ptr<const ReportTemplate> source, const StatisticsPrint& print,
                                       int maxPages = 0);

}  // namespace report
