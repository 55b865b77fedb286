// The window's part of the statistics: what the filter shows, in the window's settings.

#include <QDir>
#include <QFileInfo>

#include "records/tests_table.h"
#include "report/print_job.h"
#include "ui/date_format.h"
#include "ui/filter_panel.h"
#include "ui/grid_model.h"
#include "ui/main_form.h"
#include "ui/results_view.h"
#include "ui/statistics_window.h"

namespace ui {

namespace {

// Each part is padded with zeros, so day 1, month 3, year 2024 gives "01.03.2024".
QString DateText(const records::CalendarDate& d) {
    return QStringLiteral("%1.%2.%3")
        .arg(d.day, 2, 10, QLatin1Char('0'))
        .arg(d.month, 2, 10, QLatin1Char('0'))
        .arg(d.year, 4, 10, QLatin1Char('0'));
}

// "с 01.03.2024 по 31.03.2024, прибор 00127A, текст «Иванов»", "все записи, все приборы".
QString FilterWords(const records::FilterInput& filter) {
    QString words = filter.dateFilterOn
                        ? QStringLiteral("с ") + DateText(filter.from) + QStringLiteral(" по ") + DateText(filter.to)
                        : QStringLiteral("все даты");
    // Index 0 stands for all devices; deviceText is read only for another index.
    words += filter.deviceIndex != 0 ? QStringLiteral(", прибор ") + QString::fromStdString(filter.deviceText)
                                     : QStringLiteral(", все приборы");
    // The text is tested after TrimmedFilterText, so an entry which that call reduces to nothing
    // adds no words.
    const QString text = QString::fromStdString(records::TrimmedFilterText(filter.text));
    if (!text.isEmpty()) words += QStringLiteral(", текст «%1»").arg(text);
    return words;
}

}  // namespace

void TMainForm::StatisticsClick() {
    // The panel is read once, and both the condition and its wording come from this copy, so the
    // two describe the same filter.
    const records::FilterInput filter = FilterGroupBox->filterInput();
    StatisticsRequest request;
    request.condition = records::FilterCondition(filter);
    request.filterText = FilterWords(filter);
    // Field numbers index freeFieldTitles directly, so an entry numbered outside 0 to 9 is skipped
    // before the cast to size_t.
    for (const auto& [field, title] : report::ParseFreeFieldTitles(appliedTitleEntries_).titles)
        if (field >= 0 && field < 10) request.freeFieldTitles[static_cast<std::size_t>(field)] = title;
    request.adjustment = resultsView_->gridModel().adjustmentRule();
    request.format = format_;
    request.caption = baseCaption_;
    // The statistics template lives beside the report template, in the data folder.
    request.templatePath = QFileInfo(reportPath_).dir().filePath(QStringLiteral("statistics.fr3"));
    // The window is a local object that ends with this method: a viewer set in place of exec()
    // must finish with it before returning. The request is moved in and must not be read
    // afterwards.
    StatisticsWindow window(*ADOMainConnection, std::move(request), env_, this);
    if (statisticsViewer_)
        statisticsViewer_(window);
    else
        window.exec();
}

}  // namespace ui
