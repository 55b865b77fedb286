/*
 * Makes Qt's own dialogs and buttons speak Russian by trying each folder in turn and stopping at
 * the first one whose catalogue loads.
 */
#include "translations/russian.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

namespace translations {

// applicationDirPath() needs a constructed QCoreApplication, so call this only once the
// application object exists.
QStringList RussianTranslationFolders() {
    return {QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations")),
            QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
}

bool InstallRussianTranslations(QCoreApplication& app, const QStringList& folders) {
    auto* translator = new QTranslator(&app);  // lives as long as the application
    for (const QString& folder : folders) {
        if (translator->load(QStringLiteral("qtbase_ru"), folder)) {
            QCoreApplication::installTranslator(translator);
            return true;
        }
    }
    // No folder had the catalogue, so the unused translator is not left attached to the
    // application.
    delete translator;
    return false;
}

bool InstallRussianTranslations(QCoreApplication& app) {
    return InstallRussianTranslations(app, RussianTranslationFolders());
}

}  // namespace translations
