// TMainForm's printing: the report template loaded at activation, its title objects set by
// ApplySettings, the print command with the user data set over the grid's selected rows, and
// the report variables answered from the row being printed.

#include "ui/main_form.h"

#include <QFileInfo>
#include <QPushButton>

#include "records/record_query.h"
#include "records/result_evaluation.h"
#include "report/error.h"
#include "report/layout.h"
#include "report/record_dataset.h"
#include "report/template.h"
#include "report/value_format.h"
#include "ui/results_grid.h"

namespace ui {

namespace {

const QString kMasterBand = QStringLiteral("ReportMasterData");
const QString kDbDataSet = QStringLiteral("frxMainDBDataset");
const QString kUserDataSet = QStringLiteral("frxMainUserDataSet");

report::ReportObject& RequiredObject(report::ReportTemplate& t, const QString& name) {
    report::ReportObject* o = t.findObject(name);
    if (!o)
        throw report::Error("В шаблоне отчёта нет объекта " + name.toStdString());
    return *o;
}

}  // namespace

void TMainForm::LoadReportTemplate() {
    // A missing or unreadable template is no error to report: printing just stays off, and
    // the button's tooltip says why.
    frxMainReport_.reset();
    reportLoaded_ = false;
    QString why;
    if (!QFileInfo::exists(reportPath_)) {
        why = QStringLiteral("Печать недоступна: нет шаблона отчёта report.fr3 в папке программы");
    } else {
        try {
            frxMainReport_ = std::make_shared<report::ReportTemplate>(report::LoadTemplate(reportPath_));
            reportLoaded_ = true;
        } catch (const std::exception& e) {
            why = QStringLiteral("Печать недоступна: шаблон отчёта report.fr3 не загружен (") + QString::fromUtf8(e.what()) +
                  QStringLiteral(")");
        }
    }
    PrintBtn->setEnabled(reportLoaded_);
    PrintBtn->setToolTip(reportLoaded_ ? QStringLiteral("Печать показанных или выделенных записей") : why);
}

int TMainForm::ReportFieldWidth(int shownCount) const {
    // Header1 is the column header band in our template; an object of that name serves too.
    double headerWidth = 0;
    if (const report::ReportObject* o = frxMainReport_->findObject(QStringLiteral("Header1")))
        headerWidth = o->rect.width();
    else if (const report::Band* b = frxMainReport_->findBand(QStringLiteral("Header1")))
        headerWidth = b->width;
    else
        throw report::Error("В шаблоне отчёта нет объекта Header1");
    const double left = RequiredObject(*frxMainReport_, QStringLiteral("Title1")).rect.left();
    if (shownCount <= 0)
        return 0;
    return static_cast<int>((headerWidth - left) / shownCount);
}

void TMainForm::HideReportField(int n) {
    RequiredObject(*frxMainReport_, QStringLiteral("Title%1").arg(n)).visible = false;
    RequiredObject(*frxMainReport_, QStringLiteral("Field%1").arg(n)).visible = false;
}

void TMainForm::ShowReportField(int n, const QString& title, int width, int slot) {
    report::ReportObject& t = RequiredObject(*frxMainReport_, QStringLiteral("Title%1").arg(n));
    report::ReportObject& f = RequiredObject(*frxMainReport_, QStringLiteral("Field%1").arg(n));
    t.text = title;
    t.allowExpressions = false;  // a title is printed as the user typed it, brackets included
    t.rect.setWidth(width);
    t.visible = true;
    f.rect.setWidth(width);
    f.visible = true;
    // The shown fields stand side by side from Title1's place, each as wide as computed, so
    // that they never overlap whichever of the ten are in use.
    const double titleLeft = RequiredObject(*frxMainReport_, QStringLiteral("Title1")).rect.left();
    const double fieldLeft = RequiredObject(*frxMainReport_, QStringLiteral("Field1")).rect.left();
    t.rect.moveLeft(titleLeft + slot * width);
    f.rect.moveLeft(fieldLeft + slot * width);
}

void TMainForm::PrintBitBtnClick() {
    // 1.
    if (!ADOMainQuery->isOpen() || ADOMainQuery->recordCount() == 0) {
        showMessage(QStringLiteral("Печать"), QStringLiteral("Нет записей для печати!"), MessageIcon::Warning);
        return;
    }
    if (!reportLoaded_ || !frxMainReport_)
        return;
    // 2-3. The report's moves through the query neither repaint the grid nor touch the status
    // bar; whatever happens below, step 7 gives the grid back on its row.
    suspendGrid();
    StatDBGridEh->setEnabled(false);
    struct Restore {
        TMainForm* f;
        int row;
        ~Restore() {
            f->resumeGrid();
            f->StatDBGridEh->setEnabled(true);
            if (row >= 0)
                f->StatDBGridEh->moveToRow(row);
            f->StatDBGridEh->setFocus();
        }
    } restore{this, StatDBGridEh->currentIndex().row()};

    // 4-5.
    report::Band* band = frxMainReport_->findBand(kMasterBand);
    if (!band || !band->isDataBand())
        throw report::Error("В шаблоне отчёта report.fr3 нет полосы данных ReportMasterData");
    frxMainDBDataset_ = std::make_unique<report::RecordQueryDataSet>(*ADOMainQuery);
    frxMainUserDataSet_.onFirst = [this] { frxMainUserDataSetFirst(); };
    frxMainUserDataSet_.onNext = [this] { frxMainUserDataSetNext(); };
    frxMainUserDataSet_.onPrior = [this] { frxMainUserDataSetPrior(); };
    frxMainUserDataSet_.onCheckEOF = [this] { return frxMainUserDataSetCheckEOF(); };
    if (!StatDBGridEh->selectedRows().empty()) {
        band->dataSetName = kUserDataSet;
    } else {
        frxMainDBDataset_->setRange(0, ADOMainQuery->recordCount());
        band->dataSetName = kDbDataSet;
    }

    // 6. Prepared afresh for every showing; the preview lays out the first page first.
    const ReportPreparer prepare = [this](int maxPages) {
        report::ReportData data;
        data.dataSets[kDbDataSet] = frxMainDBDataset_.get();
        data.dataSets[kUserDataSet] = &frxMainUserDataSet_;
        data.getValue = [this](const QString& name, QVariant& value) { frxMainReportGetValue(name, value); };
        data.format = format_;
        data.now = env_.clock->now();
        return report::PrepareReport(frxMainReport_, data, maxPages);
    };
    if (reportViewer_) {
        reportViewer_(prepare, previewExportButton_);
    } else {
        TReportPreview preview(prepare, previewExportButton_, env_, this);
        preview.exec();
    }
}

void TMainForm::frxMainUserDataSetFirst() {
    printRows_ = StatDBGridEh->selectedRows();
    printRowIndex_ = 0;
    printRowCount_ = static_cast<int>(printRows_.size());
    if (printRowCount_ > 0)
        frxMainDBDataset_->setRow(static_cast<std::size_t>(printRows_[0]));
}

void TMainForm::frxMainUserDataSetNext() {
    ++printRowIndex_;
    if (printRowIndex_ < printRowCount_)
        frxMainDBDataset_->setRow(static_cast<std::size_t>(printRows_[static_cast<std::size_t>(printRowIndex_)]));
}

void TMainForm::frxMainUserDataSetPrior() {
    --printRowIndex_;
    if (printRowIndex_ >= 0 && printRowIndex_ < printRowCount_)
        frxMainDBDataset_->setRow(static_cast<std::size_t>(printRows_[static_cast<std::size_t>(printRowIndex_)]));
}

bool TMainForm::frxMainUserDataSetCheckEOF() const {
    return printRowIndex_ >= printRowCount_;
}

void TMainForm::frxMainReportGetValue(const QString& name, QVariant& value) {
    const bool galco = name == QLatin1String("GAlco");
    const bool caption = name == QLatin1String("GCaption");
    const bool content = name == QLatin1String("GAlcoholContent");
    if (!galco && !caption && !content)
        return;
    if (caption) {
        value = BaseCaption();
        return;
    }
    if (!frxMainDBDataset_ || !ADOMainQuery->isOpen())
        return;
    const std::size_t row = frxMainDBDataset_->row();
    const std::string alcohol = ADOMainQuery->text(row, ADOMainQuery->columnIndex("AlcoholContent"), format_);
    if (galco) {
        const std::string units = ADOMainQuery->text(row, ADOMainQuery->columnIndex("Units"), format_);
        value = QString::fromStdString(records::GetResultText(alcohol, format_) + " " + units);
        return;
    }
    if (alcohol.empty()) {
        value = QString();
        return;
    }
    double v = records::GetResultValue(alcohol);
    if (v == records::kNotDetectedCode)
        v = 0;
    value = report::ValueText(v, format_);
}

}  // namespace ui
