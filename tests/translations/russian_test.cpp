// Qt's own texts in Russian once the translation is installed, as both programs do at start.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>

#include "translations/russian.h"

namespace {

// Creates the application on the first call and returns the same one afterwards, as Qt allows one
// per process. The arguments are static because QApplication refers to argc and argv for as long
// as it lives.
QApplication& App() {
    static int argc = 1;
    static char name[] = "translations_tests";
    static char* argv[] = {name, nullptr};
    // Never destroyed: at exit it would outlive Qt's own statics.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// A button's text may hold an '&' that marks its shortcut letter; it is removed so that the bare
// word is compared.
QString ButtonText(QMessageBox& box, QMessageBox::StandardButton which) {
    QString text = box.button(which)->text();
    return text.remove(QLatin1Char('&'));
}

TEST(RussianTranslations, MessageBoxButtonsReadDaAndNet) {
    QApplication& app = App();
    const QString file = QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_ru.qm");
    if (!QFile::exists(file))
        GTEST_SKIP() << "Qt's Russian translation is not installed (Debian package qt6-translations-l10n)";

    {
        // Shows the texts before the installation, so that the Russian ones below can only come
        // from it. The application is shared by the tests, so this has to run before anything in
        // the process installs the translation.
        QMessageBox english(QMessageBox::Question, QStringLiteral("Выход"), QStringLiteral("Выйти из программы?"),
                            QMessageBox::Yes | QMessageBox::No);
        EXPECT_EQ(ButtonText(english, QMessageBox::Yes), QStringLiteral("Yes"));
    }
    ASSERT_TRUE(translations::InstallRussianTranslations(app));
    // A new box, built after the installation, so that its buttons get their texts with the
    // translation in place.
    QMessageBox box(QMessageBox::Question, QStringLiteral("Выход"), QStringLiteral("Выйти из программы?"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    EXPECT_EQ(ButtonText(box, QMessageBox::Yes), QStringLiteral("Да"));
    EXPECT_EQ(ButtonText(box, QMessageBox::No), QStringLiteral("Нет"));
    EXPECT_EQ(ButtonText(box, QMessageBox::Cancel), QStringLiteral("Отмена"));
}

// The Windows installation carries qtbase_ru in a folder beside the programs; the first folder
// that holds a readable translation is taken, an empty or damaged one passed over.
TEST(RussianTranslations, TakesTheFirstFolderWithAReadableTranslation) {
    QApplication& app = App();
    const QString installed = QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_ru.qm");
    if (!QFile::exists(installed))
        GTEST_SKIP() << "Qt's Russian translation is not installed (Debian package qt6-translations-l10n)";
    // The folder beside the program has to be searched first. For an empty list value(0) gives an
    // empty string, which fails the comparison without reading out of bounds.
    EXPECT_EQ(translations::RussianTranslationFolders().value(0),
              QCoreApplication::applicationDirPath() + QStringLiteral("/translations"));

    QTemporaryDir empty, damaged, beside;
    ASSERT_TRUE(empty.isValid() && damaged.isValid() && beside.isValid());
    QFile garbage(damaged.filePath(QStringLiteral("qtbase_ru.qm")));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("not a translation");
    garbage.close();
    ASSERT_TRUE(QFile::copy(installed, beside.filePath(QStringLiteral("qtbase_ru.qm"))));

    EXPECT_FALSE(translations::InstallRussianTranslations(app, {}));
    EXPECT_FALSE(translations::InstallRussianTranslations(app, {empty.path(), damaged.path()}));
    // Only the third folder can make this succeed, so neither the missing nor the damaged file may
    // end the search.
    EXPECT_TRUE(translations::InstallRussianTranslations(app, {empty.path(), damaged.path(), beside.path()}));
}

}  // namespace
