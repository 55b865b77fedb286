// breathlog: downloads, shows, prints, exports and imports the tester's results.

#include "ui/main_form.h"

#include <QApplication>
#include <QMessageBox>

#include <exception>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // An error escaping start-up or the event loop is shown, then the program ends; the exit
    // code is 0 in every case.
    try {
        ui::TMainForm mainForm(QCoreApplication::applicationDirPath());
        mainForm.show();
        QApplication::exec();
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, QString(), QString::fromUtf8(e.what()));
    } catch (...) {
        QMessageBox::critical(nullptr, QString(), QString());
    }
    return 0;
}
