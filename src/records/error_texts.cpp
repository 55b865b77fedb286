/*
 * Words failures for the user and rethrows them as this layer's Error. ThrowReadError and
 * ThrowWriteError put the failed action first and take the reason from UserErrorText, which picks
 * the SQL or the engine wording by the exception's type; an SQL failure with an engine failure
 * behind it is worded as the latter, and a failed system call goes on to SystemErrorText. Opening
 * the database has its own wording in OpenFailedText, which can add a hint about the newest
 * backup. CanMakeJournal is the one function that tries something on disk, by creating the journal
 * file and removing it.
 */
#include "records/error_texts.h"

#include "jet/database.h"
#include "jet/file_ops.h"
#include "jet/value.h"
#include "jetsql/error.h"
#include "records/backup.h"
#include "records/connection.h"

#include <cerrno>

namespace records {

namespace {

std::string quoted(const std::string& path) { return "«" + path + "»"; }

// Paths stay UTF-8 strings here, as the engine takes them (std::filesystem would hand them back
// in the ANSI code page on Windows).
std::size_t lastSeparator(const std::string& path) { return path.find_last_of("/\\"); }

// "/data/a.b" gives "/data", "/a.b" gives "/" rather than an empty text, and a bare "a.b" gives
// "." for the current folder.
std::string folderOf(const std::string& path) {
    const std::size_t at = lastSeparator(path);
    if (at == std::string::npos) return ".";
    return at == 0 ? path.substr(0, 1) : path.substr(0, at);
}

// Without a separator the whole path is the name; npos is tested first so that it never enters the
// at + 1 arithmetic.
std::string fileNameOf(const std::string& path) {
    const std::size_t at = lastSeparator(path);
    return at == std::string::npos ? path : path.substr(at + 1);
}

// Brings its own leading space, so a sentence such as "Файл" + file + " не найден." reads
// correctly with a path and also without one, when the engine named no file.
std::string fileWords(const std::string& path) { return path.empty() ? std::string() : " " + quoted(path); }

}  // namespace

// Returns a phrase without a capital or a full stop, because EngineErrorText sets it after a colon
// and closes the sentence itself.
std::string SystemErrorText(int code) {
#ifdef _WIN32
    // The two platforms need separate tables because their numbers overlap: 5 means missing rights
    // here, while on Linux 5 is EIO, a read or write failure.
    switch (code) {
    case 112: case 39: return "на диске нет свободного места";
    case 5: return "нет прав на этот файл или папку";
    case 19: return "диск защищён от записи";
    case 23: case 29: case 30: return "ошибка чтения или записи на диске";
    case 2: case 3: return "файл или папка не найдены";
    case 32: case 33: return "файл занят другой программой";
    case 4: return "открыто слишком много файлов";
    default: break;
    }
#else
    // Codes of errno. Those that call for the same action by the user share a text, as EACCES and
    // EPERM do.
    switch (code) {
    case ENOSPC: return "на диске нет свободного места";
    case EDQUOT: return "исчерпана дисковая квота";
    case EACCES: case EPERM: return "нет прав на этот файл или папку";
    case EROFS: return "диск доступен только для чтения";
    case EIO: return "ошибка чтения или записи на диске";
    case ENOENT: case ENOTDIR: return "файл или папка не найдены";
    case EBUSY: case ETXTBSY: return "файл занят";
    case EMFILE: case ENFILE: return "открыто слишком много файлов";
    case ENAMETOOLONG: return "слишком длинное имя файла";
    case EFBIG: return "файл слишком велик";
    default: break;
    }
#endif
    // An unlisted code keeps its number in the text, so the user can still report it.
    return "системная ошибка " + std::to_string(code);
}

// Each kind uses only the facts that help its sentence. The path may be empty, which fileWords
// allows for. The switch has no default: General, and a kind without a case, ends at the last
// return with the engine's own words.
std::string EngineErrorText(const jet::Error& error) {
    const jet::ErrorFacts& f = error.facts();
    const std::string file = fileWords(f.path);
    switch (error.kind()) {
    case jet::ErrorKind::FileMissing:
        return "Файл" + file + " не найден.";
    case jet::ErrorKind::FileInUse:
        return "Файл" + file + " занят другой программой (например, второй копией этой программы). Закройте её и "
               "повторите действие.";
    case jet::ErrorKind::NoPermission:
        return "Нет прав на файл" + file + ".";
    case jet::ErrorKind::HardLinks:
        return "У файла" + file + " несколько имён (жёстких ссылок), поэтому запись в него невозможна.";
    case jet::ErrorKind::JournalSetAside:
        return "Рядом с файлом" + file + " лежал не подходящий к нему журнал незавершённой записи; он сохранён под "
               "другим именем. Повторите действие.";
    case jet::ErrorKind::NotAccessFile:
        return "Файл" + file + " не является базой данных Access.";
    case jet::ErrorKind::Jet3File:
        return "Файл" + file + " — база данных Access 97. Программа открывает только базы данных Access 2000–2003 "
               "(.mdb): преобразуйте файл в Access в формат Access 2000.";
    case jet::ErrorKind::AceFile:
        return "Файл" + file + " — база данных Access 2007 или новее (.accdb). Программа открывает только базы данных "
               "Access 2000–2003 (.mdb): сохраните файл в Access как «База данных Access 2002-2003».";
    case jet::ErrorKind::Encrypted:
        return "База данных" + file + " зашифрована. Зашифрованные базы данных не открываются: расшифруйте её в Access.";
    case jet::ErrorKind::PasswordProtected:
        return "База данных" + file + " защищена паролем. Такие базы данных не открываются: снимите пароль в Access.";
    case jet::ErrorKind::UnknownVersion:
        return "Файл" + file + " создан неизвестной версией Access.";
    // Table and page are added only where known; a negative page means none. With table Tests and
    // page 12 the end reads ": таблица «Tests», страница 12."; without a table it is ": страница
    // 12.", so the colon appears once either way.
    case jet::ErrorKind::Damaged: {
        std::string text = "База данных" + file + " повреждена";
        if (!f.table.empty()) text += ": таблица " + quoted(f.table);
        if (f.page >= 0) text += (f.table.empty() ? ": страница " : ", страница ") + std::to_string(f.page);
        return text + ".";
    }
    // The path goes before the colon and the system's reason after it, so an empty path needs a
    // start of its own.
    case jet::ErrorKind::SystemCall:
        return (f.path.empty() ? std::string("Ошибка работы с файлом: ") : "Ошибка работы с файлом " + quoted(f.path) + ": ") +
               SystemErrorText(f.systemError) + ".";
    case jet::ErrorKind::FileExists:
        return "Файл" + file + " уже существует.";
    case jet::ErrorKind::TableMissing:
        return "В базе данных" + file + " нет таблицы " + quoted(f.table) + ".";
    case jet::ErrorKind::FileFull:
        return "База данных" + file + " достигла наибольшего размера, который допускает её формат. Сожмите базу данных "
               "или перенесите старые записи в другой файл.";
    case jet::ErrorKind::NeedsReopening:
        return "Запись в базу данных" + file + " прервалась, и её не удалось отменить. Перезапустите программу: при "
               "открытии база данных будет восстановлена.";
    case jet::ErrorKind::General:
        break;
    }
    // The engine's words go on a line of their own, apart from the Russian sentence.
    return "Ошибка базы данных" + file + ".\n" + error.what();
}

std::string SqlErrorText(const jetsql::Error& error) {
    // Comes first because the engine's failure says more than the SQL layer's kind: a damaged page
    // met during a query is reported as damage, not as a failed query.
    if (const jet::Error* engine = error.engineCause()) return EngineErrorText(*engine);
    const jetsql::ErrorFacts& f = error.facts();
    // Has a leading space like fileWords, so "поле" + column reads well with an empty column too.
    const std::string column = f.column.empty() ? std::string() : " " + quoted(f.column);
    switch (error.kind()) {
    case jetsql::ErrorKind::Syntax:
        return "Запрос к базе данных составлен неверно.";
    case jetsql::ErrorKind::UnknownTable:
        return "В базе данных нет таблицы " + quoted(f.table) + ".";
    case jetsql::ErrorKind::UnknownColumn:
        if (!f.table.empty()) return "В таблице " + quoted(f.table) + " нет поля" + column + ".";
        return "В базе данных нет поля" + column + ".";
    // Arises for a column and also inside an expression, where no column is named; the second text
    // serves that case. Overflow below is split the same way.
    case jetsql::ErrorKind::TypeMismatch:
        if (!f.column.empty()) return "Значение не подходит к типу поля" + column + ".";
        return "Несовместимые типы данных в запросе к базе данных.";
    case jetsql::ErrorKind::Overflow:
        if (!f.column.empty()) return "Число слишком велико для поля" + column + ".";
        return "Переполнение: число слишком велико.";
    case jetsql::ErrorKind::TextTooLong:
        return "Текст длиннее, чем допускает поле" + column + ".";
    case jetsql::ErrorKind::NullNotAllowed:
        return "Поле" + column + " не может быть пустым.";
    case jetsql::ErrorKind::TableExists:
        return "Таблица " + quoted(f.table) + " уже есть в базе данных.";
    case jetsql::ErrorKind::InvalidPattern:
        return "Неверный образец для поиска текста.";
    // Reached for the Engine kind only when engineCause() gave nothing above, so the general text
    // is all that is left.
    case jetsql::ErrorKind::Engine:
    case jetsql::ErrorKind::General:
        break;
    }
    return std::string("Ошибка запроса к базе данных.\n") + error.what();
}

// dynamic_cast on a pointer gives null for another type instead of throwing, so an Error of this
// layer or a standard exception falls through to its own what().
std::string UserErrorText(const std::exception& error) {
    if (const auto* sql = dynamic_cast<const jetsql::Error*>(&error)) return SqlErrorText(*sql);
    if (const auto* engine = dynamic_cast<const jet::Error*>(&error)) return EngineErrorText(*engine);
    return error.what();
}

// Returns null when no engine failure is involved. For a jet::Error the pointer is to `cause`
// itself and must not outlive it.
const jet::Error* EngineCause(const std::exception& cause) {
    if (const auto* engine = dynamic_cast<const jet::Error*>(&cause)) return engine;
    if (const auto* sql = dynamic_cast<const jetsql::Error*>(&cause)) return sql->engineCause();
    return nullptr;
}

namespace {

// A file that cannot be read as a database may be damaged: the newest copy is named.
std::string WithBackupHint(const std::string& databasePath, std::string text) {
    // NewestBackupHint gives an empty text when it has nothing to name; the message then stays as
    // it was, without a stray empty line.
    if (const std::string hint = NewestBackupHint(databasePath); !hint.empty()) text += "\n" + hint;
    return text;
}

// What failed, then why: the engine's and the SQL layer's failures worded in Russian, other
// failures as they are.
std::string CauseText(const std::exception& cause) { return UserErrorText(cause); }

}  // namespace

// Words the kinds where opening needs other advice than EngineErrorText gives, and leaves the rest
// to it. A backup is suggested only where the file is missing or cannot be read as a database; for
// a file in use or one without rights the records are not lost, and an older copy would mislead.
std::string OpenFailedText(const std::string& databasePath, const jet::Error& cause) {
    switch (cause.kind()) {
    case jet::ErrorKind::FileMissing:
        // Copies made before risky changes bring the records back: the newest is named.
        if (const std::string hint = NewestBackupHint(databasePath); !hint.empty())
            return "Файл базы данных " + quoted(databasePath) + " не найден.\n" + hint;
        // Reached when no backup can be named, so the user is told where the file belongs.
        return "Файл базы данных " + quoted(databasePath) +
               " не найден. Программа не создаёт его сама: положите stat.mdb в папку программы.";
    case jet::ErrorKind::FileInUse:
        return "База данных " + quoted(databasePath) +
               " занята другой программой (например, второй копией этой программы). Закройте её и "
               "повторите действие.";
    case jet::ErrorKind::NoPermission:
        return "Нет прав на чтение базы данных " + quoted(databasePath) + ".";
    case jet::ErrorKind::JournalSetAside:
        // The reason and both file names exist only on the derived class, so the kind alone is not
        // enough. If the cast gives null, the break below leads to the shorter wording of
        // EngineErrorText.
        if (const auto* set = dynamic_cast<const jet::JournalSetAside*>(&cause)) {
            using Reason = jet::JournalSetAside::Reason;
            // Stays empty for a reason without a case; a new Reason needs its phrase here, or the
            // message shows empty brackets.
            const char* why = "";
            switch (set->reason()) {
            case Reason::NotAFile: why = "это не обычный файл"; break;
            case Reason::TooLarge: why = "он больше любого журнала этой базы"; break;
            case Reason::NotAJournal: why = "это не журнал этой программы"; break;
            case Reason::Damaged: why = "он неполон или повреждён"; break;
            case Reason::OtherFile: why = "он записан для другого файла"; break;
            case Reason::OtherState: why = "он записан для другого состояния этой базы"; break;
            case Reason::Untrusted: why = "его создал или мог изменить пользователь без права менять эту базу"; break;
            }
            return "База данных " + quoted(databasePath) + " не изменена: рядом с ней лежал журнал "
                   "незавершённой записи " + quoted(set->journal()) + ", который к ней не подходит (" + why +
                   "). Он не применён и сохранён как " + quoted(set->keptAs()) +
                   ". Повторите действие, чтобы работать с базой данных в её нынешнем виде.";
        }
        break;
    case jet::ErrorKind::General:
        // Unclassified: the file is taken to be damaged, the engine's words follow.
        return WithBackupHint(databasePath, "Не удалось открыть базу данных " + quoted(databasePath) +
                                                ": файл повреждён или не является базой данных Access.\n" +
                                                cause.what());
    // These kinds also point to a file whose content is not a readable database, but the engine
    // knows why, so its classified text is used instead of the general guess above.
    case jet::ErrorKind::NotAccessFile:
    case jet::ErrorKind::UnknownVersion:
    case jet::ErrorKind::Damaged:
        return WithBackupHint(databasePath,
                              "Не удалось открыть базу данных " + quoted(databasePath) + ".\n" + EngineErrorText(cause));
    // Kinds such as Encrypted or Jet3File end here: the file itself is sound, and EngineErrorText
    // already says what to do with it.
    default:
        break;
    }
    return "Не удалось открыть базу данных " + quoted(databasePath) + ".\n" + EngineErrorText(cause);
}

// The text promises that the database was not changed, so it suits only a refusal made before the
// first write.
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

// Takes the journal's path, not the database's: for "/data/a.b" it names the folder "/data" and
// the file "a.b".
std::string FolderWriteProtectedText(const std::string& journalPath) {
    return "Запись в базу данных невозможна: в папке " + quoted(folderOf(journalPath)) +
           " нельзя создать служебный файл " + quoted(fileNameOf(journalPath)) +
           ", без которого запись не может быть надёжной. Разрешите запись в эту папку (или перенесите "
           "программу с базой данных в папку, доступную для записи) и повторите действие. База данных "
           "не изменена.";
}

bool CanMakeJournal(const std::string& journal) {
    try {
        // Creating the file is the test itself, as it asks the system the very question a later
        // write will ask. The handler then tells a refusal by the folder from a journal that is
        // already there.
        jet::files::createNew(journal);  // closed again at the end of this statement
    } catch (const jet::Error&) {
        // A journal already there is the engine's to judge at the next open; otherwise no.
        return jet::files::openExisting(journal).kind != jet::files::Found::Kind::Missing;
    }
    // Reached only when the file was created just above, so a journal that was there before is not
    // the one removed. It stands outside the try block, so an exception from here is not taken for
    // a refusal by the folder.
    jet::files::remove(journal);
    return true;
}

void ThrowReadError(std::string_view action, const std::exception& cause) {
    // An Error already carries a finished text for the user, so `action` is not put in front of it
    // a second time.
    if (const auto* own = dynamic_cast<const Error*>(&cause)) throw *own;
    throw Error(std::string(action) + "\n" + CauseText(cause));
}

// checkWritable() throws the better explanation itself and returns when it finds no obstacle. It
// is asked only while the connection is open, because it would otherwise open the database in the
// middle of handling a failure.
void ThrowWriteError(Connection& connection, std::string_view action, const std::exception& cause) {
    if (const auto* own = dynamic_cast<const Error*>(&cause)) throw *own;
    // A refusal that explains the failure (read-only file, folder without the journal) comes first.
    if (connection.isOpen()) connection.checkWritable();
    // Reached when writing is possible in principle, or the connection is closed: the failure then
    // has to be explained by its own cause.
    throw Error(std::string(action) + "\n" + CauseText(cause));
}

}  // namespace records
