// breathlog: downloads, shows, prints, exports and imports the tester's results.
//
//   breathlog [--demo-tester]
//
// --demo-tester attaches a simulated tester holding a few hundred generated records, so that a
// download can be tried without the hardware.

#include <QApplication>
#include <QMessageBox>
#include <QStringList>

#include <chrono>
#include <exception>
#include <memory>

#include "device/simulated_tester.h"
#include "ui/format_settings_from_locale.h"
#include "ui/gw_map_form.h"
#include "ui/input_number_form.h"
#include "ui/load_form.h"
#include "ui/main_form.h"
#include "ui/scale.h"
#include "ui/setup_form.h"

namespace {

constexpr int kDemoRecordCount = 300;
constexpr std::uint32_t kDemoSeed = 2024;
constexpr const char* kDemoSerial = "00127A";

// An error that escapes an event handler is shown in the standard error box with its own
// message; the program carries on.
class Application : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            QMessageBox::critical(activeWindow(), applicationName(), QString::fromUtf8(e.what()));
        } catch (...) {
            QMessageBox::critical(activeWindow(), applicationName(), QString());
        }
        return false;
    }
};

}  // namespace

int main(int argc, char** argv) {
    // The map window's browser shares its graphics contexts with the application's.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    Application app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("breathlog"));
    QApplication::setFont(ui::DesignFont());
    // An error escaping start-up or the event loop is shown, then the program ends; the exit
    // code is 0 in every case.
    try {
        const bool demo = QApplication::arguments().contains(QStringLiteral("--demo-tester"));
        std::unique_ptr<device::SimulatedTester> tester;
        if (demo) {
            tester = std::make_unique<device::SimulatedTester>(kDemoRecordCount, kDemoSeed, kDemoSerial);
            // Slow enough that the progress can be watched, quick enough not to bore.
            tester->setReplyDelay(std::chrono::milliseconds(2));
        }

        // One format settings object for the run; the download dialog sets its date format.
        common::FormatSettings format = ui::FormatSettingsFromLocale();

        // The five windows, in this order, each created once and kept.
        ui::TMainForm mainForm(format, QCoreApplication::applicationDirPath());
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
