#pragma once
// Qt's own texts in Russian: the buttons of message boxes ("Да", "Нет", "Отмена"), the file
// dialogs, the context menus of edit boxes. Every text a user sees is Russian, Qt's included.

#include <QStringList>

class QCoreApplication;

namespace translations {

// Where qtbase_ru is looked for, in this order: a `translations` folder beside the program (the
// Windows installation, which carries Qt with it), then Qt's own translations folder (Debian
// qt6-translations-l10n).
QStringList RussianTranslationFolders();

// Loads qtbase_ru from the first of `folders` that holds it into the application. False when
// none does: Qt's texts then stay English, nothing else changes.
bool InstallRussianTranslations(QCoreApplication& app, const QStringList& folders);
bool InstallRussianTranslations(QCoreApplication& app);  // from RussianTranslationFolders()

}  // namespace translations
