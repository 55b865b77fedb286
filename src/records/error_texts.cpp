#include "records/error_texts.h"

#include "jet/database.h"
#include "jet/file_ops.h"
#include "jet/value.h"
#include "records/backup.h"
#include "records/connection.h"

namespace records {

namespace {

std::string quoted(const std::string& path) { return "«" + path + "»"; }

// Paths stay UTF-8 strings here, as the engine takes them (std::filesystem would hand them back
// in the ANSI code page on Windows).
std::size_t lastSeparator(const std::string& path) { return path.find_last_of("/\\"); }

std::string folderOf(const std::string& path) {
    const std::size_t at = lastSeparator(path);
    if (at == std::string::npos) return ".";
    return at == 0 ? path.substr(0, 1) : path.substr(0, at);
}

std::string fileNameOf(const std::string& path) {
    const std::size_t at = lastSeparator(path);
    return at == std::string::npos ? path : path.substr(at + 1);
}

}  // namespace

std::string OpenFailedText(const std::string& databasePath, const jet::Error& cause) {
    switch (cause.kind()) {
    case jet::ErrorKind::FileMissing:
        return "Файл базы данных " + quoted(databasePath) +
               " не найден. Программа не создаёт его сама: положите stat.mdb в папку программы.";
    case jet::ErrorKind::FileInUse:
        return "База данных " + quoted(databasePath) +
               " занята другой программой (например, второй копией этой программы). Закройте её и "
               "повторите действие.";
    case jet::ErrorKind::NoPermission:
        return "Нет прав на чтение базы данных " + quoted(databasePath) + ".";
    case jet::ErrorKind::JournalSetAside:
        if (const auto* set = dynamic_cast<const jet::JournalSetAside*>(&cause)) {
            using Reason = jet::JournalSetAside::Reason;
            const char* why = "";
            switch (set->reason()) {
            case Reason::NotAFile: why = "это не обычный файл"; break;
            case Reason::TooLarge: why = "он больше любого журнала этой базы"; break;
            case Reason::NotAJournal: why = "это не журнал этой программы"; break;
            case Reason::Damaged: why = "он неполон или повреждён"; break;
            case Reason::OtherFile: why = "он записан для другого файла"; break;
            case Reason::OtherState: why = "он записан для другого состояния этой базы"; break;
            }
            return "База данных " + quoted(databasePath) + " не изменена: рядом с ней лежал журнал "
                   "незавершённой записи " + quoted(set->journal()) + ", который к ней не подходит (" + why +
                   "). Он не применён и сохранён как " + quoted(set->keptAs()) +
                   ". Повторите действие, чтобы работать с базой данных в её нынешнем виде.";
        }
        break;
    case jet::ErrorKind::HardLinks:
    case jet::ErrorKind::General:
        break;
    }
    std::string text = "Не удалось открыть базу данных " + quoted(databasePath) +
           ": файл повреждён или не является базой данных Access.\n" + cause.what();
    if (const std::string hint = NewestBackupHint(databasePath); !hint.empty()) text += "\n" + hint;
    return text;
}

std::string ReadOnlyText(const std::string& databasePath) {
    return "База данных " + quoted(databasePath) +
           " открыта только для чтения: нет прав на запись в этот файл. Записи можно просматривать, "
           "экспортировать и печатать, но не изменять. Чтобы загружать, импортировать или удалять "
           "записи, разрешите запись в файл и перезапустите программу. База данных не изменена.";
}

std::string HardLinksText(const std::string& databasePath) {
    return "База данных " + quoted(databasePath) +
           " открыта только для чтения: у файла несколько имён (жёстких ссылок), и запись, прерванная "
           "через одно имя, не была бы восстановлена через другое. Записи можно просматривать, "
           "экспортировать и печатать, но не изменять. Оставьте у файла одно имя (скопируйте его) и "
           "перезапустите программу. База данных не изменена.";
}

std::string FolderWriteProtectedText(const std::string& journalPath) {
    return "Запись в базу данных невозможна: в папке " + quoted(folderOf(journalPath)) +
           " нельзя создать служебный файл " + quoted(fileNameOf(journalPath)) +
           ", без которого запись не может быть надёжной. Разрешите запись в эту папку (или перенесите "
           "программу с базой данных в папку, доступную для записи) и повторите действие. База данных "
           "не изменена.";
}

bool CanMakeJournal(const std::string& journal) {
    try {
        jet::files::createNew(journal);  // closed again at the end of this statement
    } catch (const jet::Error&) {
        // A journal already there is the engine's to judge at the next open; otherwise no.
        return jet::files::openExisting(journal).kind != jet::files::Found::Kind::Missing;
    }
    jet::files::remove(journal);
    return true;
}

void ThrowReadError(std::string_view action, const std::exception& cause) {
    if (const auto* own = dynamic_cast<const Error*>(&cause)) throw *own;
    throw Error(std::string(action) + "\n" + cause.what());
}

void ThrowWriteError(Connection& connection, std::string_view action, const std::exception& cause) {
    if (const auto* own = dynamic_cast<const Error*>(&cause)) throw *own;
    // A refusal that explains the failure (read-only file, folder without the journal) comes first.
    if (connection.isOpen()) connection.checkWritable();
    throw Error(std::string(action) + "\n" + cause.what());
}

}  // namespace records
