// fieldtitles: names the ten free text fields in config.ini of the data folder it shares with
// breathlog (beside the program when a config.ini is there, otherwise the user's data folder).
//
//   fieldtitles [--help | --version]

#include "datafolder/data_folder.h"
#include "fieldtitles/main_form.h"
#include "settings/config.h"
#include "translations/russian.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>

#include <cstdio>
#include <cstring>
#include <exception>

namespace {

constexpr const char* kHelp =
    "Использование: fieldtitles [--help | --version]\n"
    "Названия десяти свободных полей записей алкотестера и выбор используемых полей.\n"
    "Кнопка «Сохранить» записывает их в config.ini, общий с breathlog.\n"
    "\n"
    "  --help     показать эту справку и выйти\n"
    "  --version  показать версию и выйти\n"
    "\n"
    "config.ini берётся рядом с программой, если он там есть, иначе из папки данных\n"
    "пользователя (~/.local/share/breathlog), которая создаётся при первом запуске.\n";

}  // namespace

int main(int argc, char** argv) {
    // Answered before the window system is reached, so they work without a display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) return std::fputs(kHelp, stdout) < 0;
        if (std::strcmp(argv[i], "--version") == 0) return std::printf("fieldtitles %s\n", BREATHLOG_VERSION) < 0;
    }
    QApplication app(argc, argv);
    translations::InstallRussianTranslations(app);
    // Qt has taken its own options (-platform, -style, ...) out of argv: anything left is unknown.
    if (argc > 1) {
        std::fprintf(stderr, "fieldtitles: неизвестный параметр «%s»\nСправка: fieldtitles --help\n", argv[1]);
        return 2;
    }
    try {
        const QString configPath =
            QDir(datafolder::DataFolder()).filePath(QString::fromUtf8(settings::kConfigFileName));
        fieldtitles::TMainForm mainForm(configPath, fieldtitles::SystemMessageBoxes());
        if (!mainForm.Started()) return 1;  // the user has been told; nothing was written
        mainForm.show();
        return QApplication::exec();
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, "Ошибка", QString::fromUtf8(e.what()));
        return 1;
    }
}
