// breathlog: downloads, shows, prints, exports and imports the tester's results.
//
//   breathlog [--demo-tester]
//   breathlog --import FILE | --export FILE ... | --download ... | --report-pdf FILE.pdf ...
//                                                          (no window: command_line.h)
//
// --demo-tester attaches a simulated tester holding a few hundred generated records, so that a
// download can be tried without the hardware.

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QStringList>

#include <QDir>

#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "command_line.h"
#include "common/utf8_arguments.h"
#include "datafolder/data_folder.h"
#include "demo_tester.h"
#include "records/error_texts.h"
#include "translations/russian.h"
#include "ui/format_settings_from_locale.h"
#include "ui/gw_map_form.h"
#include "ui/input_number_form.h"
#include "ui/load_form.h"
#include "ui/main_form.h"
#include "ui/scale.h"
#include "ui/setup_form.h"

namespace {

// An error that escapes an event handler is shown in the standard error box with its own
// message; the program carries on.
class Application : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            QMessageBox::critical(activeWindow(), applicationName(), QString::fromStdString(records::UserErrorText(e)));
        } catch (...) {
            QMessageBox::critical(activeWindow(), applicationName(), QString());
        }
        return false;
    }
};

// The work of a command without a window: no display is needed or touched.
int RunWithoutWindow(int argc, char** argv, const std::vector<std::string>& arguments) {
    // Printing draws with fonts: it needs the GUI application, offscreen when there is no
    // display (on Windows the system's own platform needs none). No widget is made, so a
    // QGuiApplication serves (one would refuse a widget).
    std::unique_ptr<QCoreApplication> app;
    if (breathlog::CommandNeedsGui(arguments)) {
#ifndef Q_OS_WIN
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
            qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName(QStringLiteral("breathlog"));
    breathlog::CommandLineContext context;
    context.dataFolder = [] { return datafolder::DataFolder().toStdString(); };
    context.databasePath = [&context] {
        return QDir(QString::fromStdString(context.dataFolder())).filePath(QStringLiteral("stat.mdb")).toStdString();
    };
    context.format = ui::FormatSettingsFromLocale();
    common::UseUtf8Console();
    context.out = &std::cout;
    context.err = &std::cerr;
    return breathlog::RunCommandLine(arguments, context);
}

}  // namespace

int main(int argc, char** argv) {
    // As UTF-8, the engine's text form: on Windows argv would turn a Cyrillic file name into '?'.
    const std::vector<std::string> arguments = common::Utf8Arguments(argc, argv);
    if (breathlog::WantsCommandLine(arguments))
        return RunWithoutWindow(argc, argv, arguments);

    // The map window's browser shares its graphics contexts with the application's.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    Application app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("breathlog"));
    translations::InstallRussianTranslations(app);
    QApplication::setFont(ui::DesignFont());
    // An error escaping start-up or the event loop is shown, then the program ends; the exit
    // code is 0 in every case.
    try {
        const bool demo = QApplication::arguments().contains(QStringLiteral("--demo-tester"));
        std::unique_ptr<device::SimulatedTester> tester;
        if (demo) {
            tester = breathlog::MakeDemoTester();
        }

        // One format settings object for the run; the download dialog sets its date format.
        common::FormatSettings format = ui::FormatSettingsFromLocale();

        // The five windows, in this order, each created once and kept.
        ui::TMainForm mainForm(format, datafolder::DataFolder());
        ui::TGWMapForm mapForm(&mainForm);
        ui::TInputNumberForm inputNumberForm(&mainForm);
        ui::TSetupForm setupForm(&mainForm);
        ui::TLoadForm loadForm(format, ui::SystemMessageBoxes(), &mainForm);
        loadForm.setTransport(tester.get());
        mainForm.setDialogs(&inputNumberForm, &loadForm);
        mainForm.setMapAndSettingsDialogs(&mapForm, &setupForm);

        mainForm.show();
        QApplication::exec();
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, QString(), QString::fromUtf8(e.what()));
    } catch (...) {
        QMessageBox::critical(nullptr, QString(), QString());
    }
    return 0;
}
