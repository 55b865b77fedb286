#include "report_pdf_command.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "report/painter.h"
#include "ui/format_settings_from_locale.h"
#include "ui/load_form.h"
#include "ui/main_form.h"

namespace breathlog {

namespace {

// The window's messages go to standard error; a question is answered No.
class ErrorStreamMessages : public ui::MessageBoxes {
public:
    void show(QWidget*, const QString& caption, const QString& text, ui::MessageIcon) override {
        const bool plain = caption.isEmpty() || caption == QCoreApplication::applicationName();
        std::fprintf(stderr, "breathlog: %s\n", (plain ? text : caption + QStringLiteral(": ") + text).toUtf8().constData());
        ++shown;
    }
    bool ask(QWidget*, const QString&, const QString&) override { return false; }
    int shown = 0;
};

int Fail(const QString& text) {
    std::fprintf(stderr, "breathlog: %s\n", text.toUtf8().constData());
    return 1;
}

}  // namespace

bool IsReportPdfCommand(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--report-pdf") == 0)
            return true;
    return false;
}

int RunReportPdf(const QStringList& arguments) {
    QString out, device;
    QDate from, to;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (i + 1 >= arguments.size())
            return Fail(QStringLiteral("нет значения у ") + a);
        const QString value = arguments[++i];
        if (a == QLatin1String("--report-pdf")) {
            out = value;
        } else if (a == QLatin1String("--from") || a == QLatin1String("--to")) {
            const QDate d = QDate::fromString(value, QStringLiteral("yyyy-MM-dd"));
            if (!d.isValid() || d < QDate(1900, 1, 1))
                return Fail(QStringLiteral("неверная дата ") + value + QStringLiteral(" (нужна ГГГГ-ММ-ДД)"));
            (a == QLatin1String("--from") ? from : to) = d;
        } else if (a == QLatin1String("--device")) {
            device = value;
        } else {
            return Fail(QStringLiteral("неизвестный параметр ") + a +
                        QStringLiteral("\nиспользование: breathlog --report-pdf OUT.pdf [--from ГГГГ-ММ-ДД] [--to ГГГГ-ММ-ДД] [--device N]"));
        }
    }
    if (out.isEmpty())
        return Fail(QStringLiteral("не указан файл PDF"));

    common::FormatSettings format = ui::FormatSettingsFromLocale();
    ErrorStreamMessages messages;
    ui::Environment environment;
    environment.messages = &messages;
    ui::TMainForm form(format, QCoreApplication::applicationDirPath(), environment);
    // The download dialog sets the run's date format, as in the windowed program.
    ui::TLoadForm load(format, messages, &form);
    form.setDialogs(nullptr, &load);
    form.ActivateOnce();
    if (messages.shown > 0)
        return 1;  // the database could not be opened; the reason is already written
    if (!form.ReportLoaded())
        return Fail(form.PrintBtn->toolTip());

    // The filter: dates when given (an open end reaches as far as the pickers go), the device.
    form.FilterSpeedButton->setChecked(from.isValid() || to.isValid());
    form.DateTimePicker1->setDate(from.isValid() ? from : form.DateTimePicker1->minimumDate());
    // The filter takes the day after "to"; Jet dates end with the year 9999.
    form.DateTimePicker2->setDate(to.isValid() ? std::min(to, QDate(9999, 12, 30)) : QDate(9999, 12, 30));
    int deviceIndex = 0;
    if (!device.isEmpty()) {
        deviceIndex = form.DeviceComboBox->findText(device, Qt::MatchFixedString);
        if (deviceIndex <= 0)
            return Fail(QStringLiteral("прибора ") + device + QStringLiteral(" нет в базе"));
    }
    form.DeviceComboBox->setCurrentIndex(deviceIndex);
    form.RunHandler([&form] { form.ApplyFilter(true); });
    if (messages.shown > 0)
        return 1;

    bool written = false;
    form.setReportViewer([&](const ui::ReportPreparer& prepare, bool) {
        report::WritePdf(prepare(0), out);
        written = true;
    });
    form.RunHandler([&form] { form.PrintBitBtnClick(); });
    return written ? 0 : 1;
}

}  // namespace breathlog
