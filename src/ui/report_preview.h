#pragma once
// The report's preview window: the prepared pages at page width, zoom, page navigation,
// printing through the system's print dialog, page setup, saving as PDF and, when the
// settings allow it, the Excel export. The first page is shown as soon as it is laid out;
// the rest follow once the whole report is.

#include <QDialog>
#include <QPageLayout>

#include <functional>
#include <memory>

#include "report/layout.h"
#include "ui/environment.h"

class QLabel;
class QPrinter;
class QScrollArea;
class QToolButton;
class QSpinBox;

namespace ui {

// Lays out the report: its first `maxPages` pages, or all of them for 0.
using ReportPreparer = std::function<report::PreparedReport(int maxPages)>;

class TReportPreview : public QDialog {
    Q_OBJECT
public:
    TReportPreview(ReportPreparer prepare, bool exportButton, Environment environment, QWidget* parent = nullptr);
    ~TReportPreview() override;

    // Lays out the first page and shows it, then the whole report; returns when closed.
    int exec() override;
    // The layout of the whole report (what a test or the window without display waits for).
    void prepareAll();

    const report::PreparedReport& prepared() const { return report_; }
    int pageIndex() const { return page_; }
    double zoom() const { return zoom_; }
    bool pageWidthMode() const { return pageWidth_; }
    void showPage(int index);
    void setZoom(double zoom);  // 1 = natural size
    void zoomToPageWidth();

    // Prints the pages (the range chosen in the print dialog, else all) on the printer.
    void printTo(QPrinter& printer);

    void PrintClick();
    void PageSetupClick();
    void SavePdfClick();
    void ExportClick();

    QToolButton* PrintButton;
    QToolButton* PageSetupButton;
    QToolButton* SavePdfButton;
    QToolButton* ExportButton;  // null when the settings do not allow the export
    QToolButton* ZoomInButton;
    QToolButton* ZoomOutButton;
    QToolButton* PageWidthButton;
    QToolButton* FirstButton;
    QToolButton* PriorButton;
    QToolButton* NextButton;
    QToolButton* LastButton;
    QLabel* PageLabel;

    // Opens an exported file in the desktop's program; a test replaces it.
    std::function<void(const QString& path)> openFile;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void render();
    void updateNavigation();

    ReportPreparer prepare_;
    Environment env_;
    report::PreparedReport report_;
    std::unique_ptr<QPrinter> printer_;
    bool pageSetupChosen_ = false;
    int page_ = 0;
    double zoom_ = 1;
    bool pageWidth_ = true;
    QScrollArea* scroll_ = nullptr;
    QLabel* pageView_ = nullptr;
};

}  // namespace ui
