#pragma once
// TMainForm: the main window of breathlog. The filter on top, the results grid with its
// status bar in the middle, the database buttons on the right. It owns the one connection to
// stat.mdb and the record query behind the grid.

#include <QDate>
#include <QPoint>
#include <QString>
#include <QMainWindow>

#include <array>
#include <functional>
#include <memory>

#include "common/format_settings.h"
#include "records/tests_table.h"
#include "report/dataset.h"
#include "ui/environment.h"
#include "ui/report_preview.h"

class QComboBox;
class QDateEdit;
class QKeyEvent;
class QGroupBox;
class QLabel;
class QMenu;
class QAction;
class QPushButton;
class QStatusBar;
class QToolButton;

namespace records {
class Connection;
class RecordQuery;
}

namespace report {
struct ReportTemplate;
class RecordQueryDataSet;
}

namespace ui {

class FindDialog;
class RecordGridModel;
class ResultsGrid;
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
    RecordGridModel& gridModel() { return *model_; }

    // --- lifecycle ---
    // The activation sequence, run on the window's first activation only.
    void ActivateOnce();
    void FormActivate();
    void ApplySettings();
    void FormClose();
    void CloseBtnClick();
    void URLLabelClick();
    QString softwarePageUrl() const;

    // --- filter and record query ---
    records::FilterInput filterInput() const;
    void ApplyFilter(bool force = false);
    void FillDeviceList();
    void FilterClick();
    void DateChange();
    void DeviceComboBoxChange();
    void NumberSpeedButtonClick();
    void FindButtonClick();
    void SelectDeviceInFilter(const QString& instrument);

    // --- grid and status bar ---
    void ADOMainQueryAfterScroll();
    void StatDBGridEhSelectionChanged();
    void StatDBGridEhTitleClick(int column);
    void DeleteRows();  // Ctrl+Del
    // Keys in the grid: Ctrl+Alt+S (Shift or not) opens the settings dialog. True when handled.
    bool StatDBGridEhKeyDown(const QKeyEvent& key);
    // Double click at a point of the grid's rows area: the map of that test, after the
    // internet check. Outside the data rows, or without a position, nothing happens.
    void StatDBGridEhDblClick(const QPoint& point);
    // Sorts the rows by the column (the arrow in its title shows the direction); nothing while
    // the query is closed.
    void SortGrid(int column, bool ascending);
    void SaveGridLayout();
    void RestoreGridLayout();
    // The sort in section Sort of config.ini: kept when the window closes, applied at the end of
    // the activation sequence; a missing or bad entry, or a hidden column, leaves the grid unsorted.
    void SaveGridSort();
    void RestoreGridSort();
    QString statusText(int panel) const;
    int sortColumn() const { return sortColumn_; }
    bool sortAscending() const { return sortAscending_; }

    // --- database buttons ---
    void LoadBitBtnClick();
    void PrintBitBtnClick();
    void ExportBitBtnClick();
    void ImportBitBtnClick();
    // "Сжать базу данных" in the grid's context menu: stat.mdb compacted in its place, the
    // grid shown again with the same filter; the sizes before and after, or why nothing changed.
    void CompactDatabaseClick();
    // "Экспорт в Excel", "Экспорт в CSV" and "Восстановить из копии…" in the grid's context menu
    // (main_form_sheet_backup.cpp).
    void AddSheetAndBackupActions();

    // --- printing (main_form_print.cpp) ---
    // The report's variables: GAlco, GCaption, GAlcoholContent (names exactly so); any other
    // name keeps the value it came with.
    void frxMainReportGetValue(const QString& name, QVariant& value);
    void frxMainUserDataSetFirst();
    void frxMainUserDataSetNext();
    void frxMainUserDataSetPrior();
    bool frxMainUserDataSetCheckEOF() const;
    int PrintRowIndex() const { return printRowIndex_; }
    int PrintRowCount() const { return printRowCount_; }
    // The loaded template (null when none loaded); ApplySettings sets its title objects.
    report::ReportTemplate* frxMainReport() const { return frxMainReport_.get(); }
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
    bool ReportLoaded() const { return reportLoaded_; }
    // Run/Export: the report preview offers its general export button.
    bool PreviewExportButton() const { return previewExportButton_; }

    // Controls, named as the users' documentation names them.
    QWidget* RightPanel;
    QGroupBox* DataBaseGroupBox;
    QPushButton* LoadButton;
    QPushButton* PrintBtn;
    QPushButton* ExportButton;
    QPushButton* ImportButton;
    QLabel* URLLabel;
    QPushButton* CloseBtn;
    QWidget* MainPanel;
    QGroupBox* FilterGroupBox;
    QGroupBox* DeviceGroupBox;
    QComboBox* DeviceComboBox;
    QToolButton* NumberSpeedButton;
    QGroupBox* DateGroupBox;
    QLabel* FromLabel;
    QDateEdit* DateTimePicker1;
    QLabel* ToLabel;
    QDateEdit* DateTimePicker2;
    QToolButton* FilterSpeedButton;
    QPushButton* FindButton;
    ResultsGrid* StatDBGridEh;
    QMenu* StatDBGridMenu;              // the grid's context menu
    QAction* CompactDatabaseAction;     // "Сжать базу данных"
    QStatusBar* InfoStatusBar;
    FindDialog* findDialog() const { return findDialog_; }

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
    void setStatus(int panel, const QString& text);
    void suspendGrid();
    void resumeGrid();
    void reopenQuery(const std::function<void()>& open);
    void showMessage(const QString& caption, const QString& text, MessageIcon icon);
    // Hides or shows a grid column; a hidden column keeps its width for saving and showing.
    void setColumnShown(int column, bool shown);
    int columnWidth(int column) const;  // pixels, also of a hidden column
    void setColumnWidth(int column, int width);
    // Printing's part of the activation sequence and of ApplySettings (main_form_print.cpp).
    void LoadReportTemplate();
    int ReportFieldWidth(int shownCount) const;
    void HideReportField(int n);
    void ShowReportField(int n, const QString& title, int width, int slot);

    common::FormatSettings& format_;
    Environment env_;
    QString configPath_;
    QString baseCaption_;
    bool reportLoaded_ = false;
    bool previewExportButton_ = false;
    bool downloading_ = false;
    int controlsDisabled_ = 0;
    bool activated_ = false;
    int sortColumn_ = -1;
    bool sortAscending_ = true;
    std::unique_ptr<records::Connection> ADOMainConnection;
    std::unique_ptr<records::RecordQuery> ADOMainQuery;
    RecordGridModel* model_ = nullptr;
    FindDialog* findDialog_ = nullptr;
    TInputNumberForm* InputNumberForm_ = nullptr;
    TLoadForm* LoadForm_ = nullptr;
    TGWMapForm* GWMapForm_ = nullptr;
    TSetupForm* SetupForm_ = nullptr;
    QLabel* panels_[3] = {};
    std::array<int, 20> hiddenWidth_{};
    // Printing.
    QString reportPath_;
    std::shared_ptr<report::ReportTemplate> frxMainReport_;
    std::unique_ptr<report::RecordQueryDataSet> frxMainDBDataset_;
    report::UserDataSet frxMainUserDataSet_;
    std::vector<int> printRows_;  // the grid's selected rows when the cursor went to the first
    int printRowIndex_ = 0;
    int printRowCount_ = 0;
    ReportViewer reportViewer_;
};

}  // namespace ui
