// TMainForm's printing: the print job's template loaded at activation with the print button
// telling whether it is, and the print command, which hands the job the grid's rows and shows
// what it prepares. The rules of printing live in the job (report/print_job.h).

#include "ui/main_form.h"

#include <QPushButton>

#include "records/record_query.h"
#include "report/print_job.h"
#include "ui/filter_panel.h"
#include "ui/results_grid.h"
#include "ui/results_view.h"

namespace ui {

bool TMainForm::ReportLoaded() const {
    return printJob_->ReportLoaded();
}

void TMainForm::LoadReportTemplate() {
    // A missing or unreadable template is no error to report: printing just stays off, and
    // the button's tooltip says why.
    const bool loaded = printJob_->LoadTemplate(reportPath_);
    PrintBtn->setEnabled(loaded);
    PrintBtn->setToolTip(loaded ? QStringLiteral("Печать показанных или выделенных записей")
                                : printJob_->UnavailableReason());
}

void TMainForm::PrintBitBtnClick() {
    // 1.
    if (!ADOMainQuery->isOpen() || ADOMainQuery->recordCount() == 0) {
        showMessage(QStringLiteral("Печать"), QStringLiteral("Нет записей для печати!"), MessageIcon::Warning);
        return;
    }
    if (!printJob_->ReportLoaded())
        return;
    // 2-3. The report's moves through the query neither repaint the grid nor touch the status
    // bar; whatever happens below, step 7 gives the grid back on its row.
    ResultsView& view = *resultsView_;
    ResultsGrid& grid = *view.StatDBGridEh;
    view.suspendGrid();
    grid.setEnabled(false);
    struct Restore {
        ResultsView& view;
        ResultsGrid& grid;
        int row;
        ~Restore() {
            view.resumeGrid();
            grid.setEnabled(true);
            if (row >= 0)
                grid.moveToRow(row);
            grid.setFocus();
        }
    } restore{view, grid, grid.currentIndex().row()};

    // 4-5.
    printJob_->SelectRows(*ADOMainQuery, grid.selectedRows());
    printJob_->SetFilter(FilterGroupBox->filterInput());

    // 6. Prepared afresh for every showing; the preview lays out the first page first.
    const ReportPreparer prepare = [this](int maxPages) { return printJob_->Prepare(env_.clock->now(), maxPages); };
    if (reportViewer_) {
        reportViewer_(prepare, previewExportButton_);
    } else {
        TReportPreview preview(prepare, previewExportButton_, env_, this);
        preview.exec();
    }
}

}  // namespace ui
