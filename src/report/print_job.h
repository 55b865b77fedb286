#pragma once
// The printing of breathlog's results, without a window: the template report.fr3, the titles
// of the free fields and the display name from config.ini, the rows of a record query (all of
// them, or the rows selected in the grid) → a prepared report. The main window's print button
// and its preview, and `breathlog --report-pdf`, all print through a PrintJob.
//
// The template's requirements: a data band ReportMasterData, whose data set the job sets at
// every print; the row fields read through frxMainDBDataset (the query's current row); the
// variables GAlco, GCaption and GAlcoholContent; the objects Header1, Title1..10 and
// Field1..10 that carry the free fields.

#include <QDateTime>
#include <QString>
#include <QVariant>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/format_settings.h"
#include "records/tests_table.h"
#include "report/dataset.h"
#include "report/layout.h"

namespace records {
class RecordQuery;
}

namespace report {

struct ReportTemplate;
class RecordQueryDataSet;

// The free fields named in section Titles of config.ini, as the grid and the report show them.
struct FreeFieldTitles {
    bool given = false;   // the section has entries: then only the titled fields show
    int entryCount = 0;   // every entry, also one that names no field; the report's fields share
                          // the width of Header1 by it
    std::vector<std::pair<int, QString>> titles;  // field 0..9 and its title, in showing order
};

// Entries "k=title" of section Titles in file order → the fields to show: sorted without letter
// case, a first character that is not a digit skips the entry, the title is the 30 characters
// after "k=".
FreeFieldTitles ParseFreeFieldTitles(const std::vector<std::string>& titleEntries);

// What printing takes from config.ini.
struct PrintSettings {
    QString caption;          // the display name (GCaption)
    FreeFieldTitles titles;
};

// The rows a filter chose, in words for the report's heading (variable GFilter): "Период: с
// 01.04.2023 по 06.04.2023. Прибор: 100001. Текст: «Иванов»", an open end left out; "все даты",
// "все" when the filter does not choose, no text part without a text.
QString FilterDescription(const records::FilterInput& filter);

// Reads section Run and Titles of the file; a file that cannot be read gives the default
// display name and no titles, as a missing file does.
PrintSettings ReadPrintSettings(const std::filesystem::path& configPath);

class PrintJob {
public:
    // `format` is the run's, referred to, not copied: the download dialog sets its date format.
    explicit PrintJob(const common::FormatSettings& format);
    ~PrintJob();
    PrintJob(const PrintJob&) = delete;
    PrintJob& operator=(const PrintJob&) = delete;

    // Loads the template. A missing or unreadable file is no error: printing stays off, and
    // UnavailableReason says why in words for the print button's tooltip.
    bool LoadTemplate(const QString& path);
    // The template let go of (the window closes).
    void Clear();
    bool ReportLoaded() const { return reportLoaded_; }
    const QString& UnavailableReason() const { return unavailableReason_; }
    // The loaded template, whose title objects ApplySettings sets; null when none is loaded.
    ReportTemplate* frxMainReport() const { return frxMainReport_.get(); }

    // The display name that GCaption prints.
    void SetCaption(const QString& caption) { caption_ = caption; }
    // The filter whose rows are printed, for GFilter.
    void SetFilter(const records::FilterInput& filter) { filterText_ = FilterDescription(filter); }
    // Shows, titles and sizes Title1..10 and Field1..10 side by side from Title1's place; does
    // nothing without a template or when the section gives no titles. Throws report::Error
    // when the template lacks one of the objects.
    void ApplyTitles(const FreeFieldTitles& titles);
    void ApplySettings(const PrintSettings& settings);

    // The rows to print: the query's rows at the given positions (the grid's selected rows, in
    // the query's order, printed through frxMainUserDataSet), or every row of the query when
    // none is given (through frxMainDBDataset). Throws report::Error when the template has no
    // data band ReportMasterData. The query must stay open while the job prepares.
    void SelectRows(const records::RecordQuery& query, std::vector<int> selectedRows = {});
    // The rows a filter shows: the query opened with the filter's command, every row printed.
    void SelectFilter(records::RecordQuery& query, const records::FilterInput& filter);

    // Lays out the report afresh (the whole report, or its first `maxPages` pages when above
    // 0); `now` prints as the date and time of printing.
    PreparedReport Prepare(const QDateTime& now, int maxPages = 0);

    // The report's variables: GAlco, GCaption, GAlcoholContent (names exactly so), read from
    // the query's current row, and GFilter, the filter in words; any other name keeps the value
    // it came with.
    void frxMainReportGetValue(const QString& name, QVariant& value) const;
    // The cursor of frxMainUserDataSet over the selected rows.
    void frxMainUserDataSetFirst();
    void frxMainUserDataSetNext();
    void frxMainUserDataSetPrior();
    bool frxMainUserDataSetCheckEOF() const;
    int PrintRowIndex() const { return printRowIndex_; }
    int PrintRowCount() const { return printRowCount_; }

private:
    int ReportFieldWidth(int shownCount) const;
    void HideReportField(int n);
    void ShowReportField(int n, const QString& title, int width, int slot);

    const common::FormatSettings& format_;
    QString caption_;
    QString filterText_;
    bool reportLoaded_ = false;
    QString unavailableReason_;
    std::shared_ptr<ReportTemplate> frxMainReport_;
    const records::RecordQuery* query_ = nullptr;
    std::unique_ptr<RecordQueryDataSet> frxMainDBDataset_;
    UserDataSet frxMainUserDataSet_;
    std::vector<int> selectedRows_;
    std::vector<int> printRows_;  // the selected rows when the cursor went to the first
    int printRowIndex_ = 0;
    int printRowCount_ = 0;
};

}  // namespace report
