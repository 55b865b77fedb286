#pragma once
// Qt's own texts in Russian: the buttons of message boxes ("Да", "Нет", "Отмена"), the file
// dialogs, the context menus of edit boxes. Every text a user sees is Russian, Qt's included.

class QCoreApplication;

namespace translations {

// Loads qtbase_ru from Qt's translations folder into the application. False when the
// translation is not installed: Qt's texts then stay English, nothing else changes.
bool InstallRussianTranslations(QCoreApplication& app);

}  // namespace translations
