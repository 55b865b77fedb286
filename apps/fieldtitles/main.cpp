// fieldtitles: names the ten free text fields in config.ini of the data folder it shares with
// breathlog (beside the program when a config.ini is there, otherwise the user's data folder).
//
//   fieldtitles [--help | --version]

#include "common/utf8_arguments.h"
#include "datafolder/data_folder.h"
#include "fieldtitles/main_form.h"
#include "settings/config.h"
#include "translations/russian.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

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
    // As UTF-8 (on Windows from the wide command line), so that an unknown parameter is named
    // as it was typed, Cyrillic included.
    const std::vector<std::string> arguments = common::Utf8Arguments(argc, argv);
    const std::vector<char*> given(argv, argv + argc);
    common::UseUtf8Console();
    // Answered before the window system is reached, so they work without a display.
    for (const std::string& a : arguments) {
        if (a == "--help") return std::fputs(kHelp, stdout) < 0;
        if (a == "--version") return std::printf("fieldtitles %s\n", BREATHLOG_VERSION) < 0;
    }
    QApplication app(argc, argv);
    translations::InstallRussianTranslations(app);
    // Qt has taken its own options (-platform, -style, ...) out of argv, keeping the pointers of
    // the rest: anything left is unknown, and its place in the original gives its UTF-8 form.
    if (argc > 1) {
        std::string unknown = argv[1];
        for (std::size_t i = 1; i < given.size(); ++i)
            if (given[i] == argv[1] && i - 1 < arguments.size()) unknown = arguments[i - 1];
        std::fprintf(stderr, "fieldtitles: неизвестный параметр «%s»\nСправка: fieldtitles --help\n", unknown.c_str());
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
