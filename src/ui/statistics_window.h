#pragma once
// "Статистика": the counts of the grid's filtered tests by result class, test mode, period,
// tester or free field, as a table and as a chart (a stacked bar per group, the share of each
// result class), saved as CSV. The window counts through records::ComputeStatistics, so it
// shows what `breathlog --statistics` prints.

#include <QDialog>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <string>

#include "common/format_settings.h"
#include "records/statistics.h"
#include "ui/report_preview.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;

namespace records {
class Connection;
}

namespace ui {

struct Environment;

// The chart: one bar per group, its height the group's tests, stacked by result class in the
// grid's row colours, and beside it a ring of the total's classes with their shares.
class StatisticsChart : public QWidget {
public:
    explicit StatisticsChart(QWidget* parent = nullptr);
    void setStatistics(const records::Statistics& statistics);
    void setDecimalSeparator(char separator) { decimalSeparator_ = separator; }

    // The colour of a result class: the grid's row colours, detected a darker red.
    static QColor classColour(records::ResultClass c);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    records::Statistics statistics_;
    char decimalSeparator_ = '.';
};

struct StatisticsRequest {
    std::string condition;   // the grid's filter (records::FilterCondition); empty for all
    QString filterText;      // the same in words, shown above the table
    std::array<QString, 10> freeFieldTitles;  // empty for a field the settings hide
    records::AdjustmentRule adjustment;
    common::FormatSettings format;
    QString caption;         // the display name, printed as the title
    QString templatePath;    // statistics.fr3 of the data folder
};

class StatisticsWindow : public QDialog {
    Q_OBJECT
public:
    StatisticsWindow(records::Connection& connection, StatisticsRequest request, Environment& environment,
                     QWidget* parent = nullptr);

    // Counts again with the chosen grouping; false (and a message) when the file cannot be read.
    bool recompute();
    // "Сохранить в Excel…" and "Сохранить в CSV…": asks for a file and writes the table; false
    // when cancelled or failed (and said).
    enum class Sheet { Xlsx, Csv };
    bool saveSheet(Sheet kind);
    // "Печать…": the table through the template, in the preview (print, PDF); false and a
    // message when the template cannot be read.
    bool print();
    // Shows a prepared report; by default the modal preview. Tests take the pages.
    using ReportViewer = std::function<void(const ReportPreparer& prepare)>;
    void setReportViewer(ReportViewer viewer) { viewer_ = std::move(viewer); }

    QComboBox* groupingBox() const { return grouping_; }
    QTableWidget* table() const { return table_; }
    StatisticsChart* chart() const { return chart_; }
    const records::Statistics& statistics() const { return statistics_; }
    records::StatisticsOptions options() const;

private:
    void fillTable();

    records::Connection& connection_;
    StatisticsRequest request_;
    Environment& environment_;
    QComboBox* grouping_ = nullptr;
    QLabel* filter_ = nullptr;
    QTableWidget* table_ = nullptr;
    StatisticsChart* chart_ = nullptr;
    QPushButton* saveXlsx_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* print_ = nullptr;
    ReportViewer viewer_;
    records::Statistics statistics_;
};

}  // namespace ui
