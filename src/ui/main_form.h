#pragma once
// TMainForm: the main window of breathlog. The filter panel on top, the results view (grid and
// status bar) in the middle, the database buttons on the right. It owns the one connection to
// stat.mdb and the record query behind the grid, runs the activation sequence and the settings,
// and joins its parts: the filter panel says when the rows are to change, the results view shows
// them, the database actions change the file, the print job prints.

#include <QDate>
#include <QPoint>
#include <QString>
#include <QMainWindow>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/format_settings.h"
#include "ui/environment.h"
#include "ui/report_preview.h"

class QKeyEvent;
class QGroupBox;
class QLabel;
class QPushButton;

namespace records {
class Connection;
class RecordQuery;
}

namespace report {
class PrintJob;
}

namespace ui {

class DatabaseActions;
class StatisticsWindow;
class FilterPanel;
class RememberedFolderDialogs;
class ResultsView;
class TGWMapForm;
class TInputNumberForm;
class TLoadForm;
class TSetupForm;

// The version shown after the display name in the caption: the build's (the CMake project
// version, which --version and the package show too).
inline constexpr const char* kVersionText = BREATHLOG_VERSION;
// The maker's software page: the host is a setting (Run/SiteHost), the path is fixed.
inline constexpr const char* kSiteHostKey = "SiteHost";
inline constexpr const char* kDefaultSiteHost = "www.vestarin.ru";
inline constexpr const char* kSoftwarePath = "/devices/soft/";

class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    // `programFolder` holds config.ini and stat.mdb. Nothing is opened yet.
    TMainForm(common::FormatSettings& format, const QString& programFolder, Environment environment = {},
              QWidget* parent = nullptr);
    ~TMainForm() override;

    // The dialogs created after the main window, handed over once they exist.
    void setDialogs(TInputNumberForm* inputNumber, TLoadForm* load);
    // The map window and the settings dialog, handed over the same way.
    void setMapAndSettingsDialogs(TGWMapForm* map, TSetupForm* setup);

    records::Connection& connection() { return *ADOMainConnection; }
    const records::RecordQuery& query() const { return *ADOMainQuery; }

    // The window's parts.
    FilterPanel* filterPanel() const { return FilterGroupBox; }
    ResultsView* resultsView() const { return resultsView_; }
    DatabaseActions* databaseActions() const { return databaseActions_; }

    // --- lifecycle ---
    // The activation sequence, run on the window's first activation only.
    void ActivateOnce();
    void FormActivate();
    void ApplySettings();
    // Section Titles read again (the field titles program writes it) and shown when it changed.
    void RefreshFreeFieldTitles();
    void FormClose();
    void CloseBtnClick();
    void URLLabelClick();
    QString softwarePageUrl() const;

    // The filter's rows shown in the grid: the record query opened with the filter's command,
    // unless it is open with it already (`force` opens it again all the same).
    void ApplyFilter(bool force = false);

    // Keys in the grid: Ctrl+Alt+S (Shift or not) opens the settings dialog. True when handled.
    bool StatDBGridEhKeyDown(const QKeyEvent& key);
    // Double click at a point of the grid's rows area: the map of that test, after the
    // internet check. Outside the data rows, or without a position, nothing happens.
    void StatDBGridEhDblClick(const QPoint& point);
    // The grid's layout and sort in the settings file in use.
    void SaveGridLayout();
    void RestoreGridLayout();
    void SaveGridSort();
    void RestoreGridSort();

    // --- printing (main_form_print.cpp) ---
    void PrintBitBtnClick();
    // "Статистика" (the grid's context menu, Ctrl+T): the statistics window over the filter.
    void StatisticsClick();
    // Shows the statistics window; by default modal. Tests take the window.
    using StatisticsViewer = std::function<void(StatisticsWindow& window)>;
    void setStatisticsViewer(StatisticsViewer viewer) { statisticsViewer_ = std::move(viewer); }
    // The print job behind the print button: the template, its titles and the rows to print.
    report::PrintJob& printJob() { return *printJob_; }
    QString ReportPath() const { return reportPath_; }
    // Shows the prepared report; by default the modal preview window. Tests take the pages.
    using ReportViewer = std::function<void(const ReportPreparer& prepare, bool exportButton)>;
    void setReportViewer(ReportViewer viewer) { reportViewer_ = std::move(viewer); }

    // Runs a handler; an error it does not catch goes to the standard error box.
    void RunHandler(const std::function<void()>& handler);

    // The settings file in use; the settings dialog may switch to another one for the run.
    const QString& ConfigPath() const { return configPath_; }
    void SetConfigPath(const QString& path) { configPath_ = path; }
    // The configured display name, without the version.
    const QString& BaseCaption() const { return baseCaption_; }
    bool ReportLoaded() const;
    // Run/Export: the report preview offers its general export button.
    bool PreviewExportButton() const { return previewExportButton_; }

    // The window's own controls, named as the users' documentation names them.
    QWidget* RightPanel;
    QGroupBox* DataBaseGroupBox;
    QPushButton* LoadButton;
    QPushButton* PrintBtn;
    QPushButton* ExportButton;
    QPushButton* ImportButton;
    QLabel* URLLabel;
    QPushButton* CloseBtn;
    QWidget* MainPanel;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildRightPanel();
    void buildMainPanel();
    void FormResize();
    void URLLabelMouseEnter();
    void URLLabelMouseLeave();
    void showMessage(const QString& caption, const QString& text, MessageIcon icon);
    // Printing's part of the activation sequence (main_form_print.cpp).
    void LoadReportTemplate();
    void ApplyTitleEntries(const std::vector<std::string>& entries);

    common::FormatSettings& format_;
    Environment env_;
    QString configPath_;
    StatisticsViewer statisticsViewer_;
    QString baseCaption_;
    bool previewExportButton_ = false;
    bool activated_ = false;
    std::vector<std::string> appliedTitleEntries_;  // section Titles as last shown
    bool closingUnasked_ = false;  // the database is another copy's: no question, nothing saved
    std::unique_ptr<records::Connection> ADOMainConnection;
    std::unique_ptr<records::RecordQuery> ADOMainQuery;
    FilterPanel* FilterGroupBox = nullptr;
    ResultsView* resultsView_ = nullptr;
    DatabaseActions* databaseActions_ = nullptr;
    TGWMapForm* GWMapForm_ = nullptr;
    TSetupForm* SetupForm_ = nullptr;
    // Printing.
    QString reportPath_;
    std::unique_ptr<report::PrintJob> printJob_;
    std::unique_ptr<RememberedFolderDialogs> rememberedFolders_;
    ReportViewer reportViewer_;
};

}  // namespace ui
