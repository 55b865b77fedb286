// fieldtitles: names the ten free text fields in config.ini beside the program.

#include "fieldtitles/main_form.h"
#include "settings/config.h"
#include "translations/russian.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>

#include <exception>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    translations::InstallRussianTranslations(app);
    try {
        const QString configPath =
            QDir(QCoreApplication::applicationDirPath()).filePath(QString::fromUtf8(settings::kConfigFileName));
        fieldtitles::TMainForm mainForm(configPath, fieldtitles::SystemMessageBoxes());
        if (!mainForm.Started()) return 1;  // the user has been told; nothing was written
        mainForm.show();
        return QApplication::exec();
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, "Ошибка", QString::fromUtf8(e.what()));
        return 1;
    }
}
