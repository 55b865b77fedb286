#include "report_pdf_command.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>
#include <ostream>

#include "common/format_settings.h"
#include "report/painter.h"
#include "ui/main_form.h"

namespace breathlog {

namespace {

// The window's messages go to the error stream; a question is answered No.
class ErrorStreamMessages : public ui::MessageBoxes {
public:
    explicit ErrorStreamMessages(std::ostream& err) : err_(err) {}
    void show(QWidget*, const QString&, const QString& text, ui::MessageIcon) override {
        err_ << text.toStdString() << "\n";
        ++shown;
    }
    bool ask(QWidget*, const QString&, const QString&) override { return false; }
    int shown = 0;

private:
    std::ostream& err_;
};

QDate ToDate(const records::CalendarDate& d) { return QDate(d.year, d.month, d.day); }

}  // namespace

int RunReportPdf(const records::FilterInput& filter, const std::string& pdfPath, CommandLineContext& context) {
    // The run's date format, as the download dialog sets it in the windowed program.
    common::UseDownloadDateFormat(context.format);
    ErrorStreamMessages messages(*context.err);
    ui::Environment environment;
    environment.messages = &messages;
    ui::TMainForm form(context.format, QCoreApplication::applicationDirPath(), environment);
    form.ActivateOnce();
    if (messages.shown > 0)
        return kExitFailed;  // the database could not be opened; the reason is already written
    if (!form.ReportLoaded()) {
        *context.err << form.PrintBtn->toolTip().toStdString() << "\n";
        return kExitFailed;
    }

    // The filter controls as the user would set them; an open end reaches as far as the
    // pickers go.
    form.FilterSpeedButton->setChecked(filter.dateFilterOn);
    form.DateTimePicker1->setDate(std::max(ToDate(filter.from), form.DateTimePicker1->minimumDate()));
    form.DateTimePicker2->setDate(std::min(ToDate(filter.to), QDate(9999, 12, 30)));
    int device = 0;
    if (filter.deviceIndex > 0) {
        device = form.DeviceComboBox->findText(QString::fromStdString(filter.deviceText), Qt::MatchFixedString);
        if (device <= 0) {
            // An instrument the database does not know shows no rows.
            *context.err << "Нет записей для печати!\n";
            return kExitFailed;
        }
    }
    form.DeviceComboBox->setCurrentIndex(device);
    form.RunHandler([&form] { form.ApplyFilter(true); });
    if (messages.shown > 0)
        return kExitFailed;

    bool written = false;
    const QString out = QDir::current().absoluteFilePath(QString::fromStdString(pdfPath));
    form.setReportViewer([&](const ui::ReportPreparer& prepare, bool) {
        report::WritePdf(prepare(0), out);
        written = true;
    });
    form.RunHandler([&form] { form.PrintBitBtnClick(); });
    return written ? kExitDone : kExitFailed;
}

}  // namespace breathlog
