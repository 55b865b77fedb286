#include "records/backup.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "common/local_time.h"
#include "jet/database.h"
#include "jet/file_ops.h"
#include "records/connection.h"
#include "records/error_texts.h"

namespace records {

namespace fs = std::filesystem;

namespace {

// Paths are UTF-8 strings, as the engine takes them; std::filesystem gets them as such.
fs::path FsPath(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }
std::string Utf8(const fs::path& path) {
    const std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}

std::string Quoted(const std::string& path) { return "«" + path + "»"; }

// A copy is named "<stem>-YYYY-MM-DD_HH-MM-SS.mdb", or "<stem>-YYYY-MM-DD_HH-MM-SS-N.mdb" for the
// N-th made within one second; the name alone gives its place among the others.
struct CopyName {
    std::string stamp;  // "YYYY-MM-DD_HH-MM-SS"
    int sequence = 1;
};

constexpr std::size_t kStampLength = 19;

bool Digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<CopyName> ParseCopyName(const std::string& fileName, const std::string& stem) {
    const std::string prefix = stem + "-";
    const std::string suffix = ".mdb";
    if (fileName.size() < prefix.size() + kStampLength + suffix.size() || fileName.rfind(prefix, 0) != 0 ||
        fileName.compare(fileName.size() - suffix.size(), suffix.size(), suffix) != 0)
        return std::nullopt;
    const std::string middle = fileName.substr(prefix.size(), fileName.size() - prefix.size() - suffix.size());
    const std::string_view stamp = std::string_view(middle).substr(0, kStampLength);
    static constexpr char kShape[] = "dddd-dd-dd_dd-dd-dd";
    for (std::size_t i = 0; i < kStampLength; ++i)
        if (kShape[i] == 'd' ? !Digits(stamp.substr(i, 1)) : stamp[i] != kShape[i]) return std::nullopt;
    CopyName name{std::string(stamp), 1};
    if (middle.size() > kStampLength) {
        const std::string_view rest = std::string_view(middle).substr(kStampLength);
        if (rest[0] != '-' || !Digits(rest.substr(1)) || rest.size() > 6) return std::nullopt;
        name.sequence = std::stoi(std::string(rest.substr(1)));
    }
    return name;
}

std::string ReadableStamp(const std::string& stamp) {
    // "YYYY-MM-DD_HH-MM-SS" -> "DD.MM.YYYY HH:MM:SS"
    return stamp.substr(8, 2) + "." + stamp.substr(5, 2) + "." + stamp.substr(0, 4) + " " + stamp.substr(11, 2) +
           ":" + stamp.substr(14, 2) + ":" + stamp.substr(17, 2);
}

std::string NowStamp() {
    const std::tm local = common::LocalTime(std::time(nullptr));
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d_%H-%M-%S", &local);
    return buffer;
}

std::string Stem(const std::string& databasePath) {
    std::error_code ec;
    fs::path real = fs::weakly_canonical(FsPath(databasePath), ec);
    return Utf8((ec ? FsPath(databasePath) : real).stem());
}

struct Found {
    std::string path;
    CopyName name;
};

// Our copies in the folder, oldest first.
std::vector<Found> FindCopies(const std::string& databasePath) {
    std::vector<Found> copies;
    const std::string stem = Stem(databasePath);
    std::error_code ec;
    for (fs::directory_iterator it(FsPath(BackupFolder(databasePath)), ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        if (auto name = ParseCopyName(Utf8(it->path().filename()), stem)) copies.push_back({Utf8(it->path()), *name});
    }
    std::sort(copies.begin(), copies.end(), [](const Found& a, const Found& b) {
        return a.name.stamp != b.name.stamp ? a.name.stamp < b.name.stamp : a.name.sequence < b.name.sequence;
    });
    return copies;
}

std::string CopyFailedText(const std::string& folder, const std::string& detail) {
    return "Не удалось сохранить копию базы данных в папке " + Quoted(folder) +
           " перед изменением, поэтому изменение не выполнено и база данных не изменена. Разрешите запись в "
           "эту папку (или освободите место на диске) и повторите действие." +
           (detail.empty() ? std::string() : "\n" + detail);
}

// A name for a new copy that nothing holds yet.
std::string NewCopyPath(const std::string& databasePath) {
    const std::string stamp = NowStamp();
    const fs::path folder = FsPath(BackupFolder(databasePath));
    const std::string stem = Stem(databasePath);
    int sequence = 1;
    for (const Found& f : FindCopies(databasePath))
        if (f.name.stamp == stamp) sequence = std::max(sequence, f.name.sequence + 1);
    for (;; ++sequence) {
        const std::string name =
            stem + "-" + stamp + (sequence > 1 ? "-" + std::to_string(sequence) : std::string()) + ".mdb";
        const std::string path = Utf8(folder / FsPath(name));
        if (jet::files::openExisting(path).kind == jet::files::Found::Kind::Missing) return path;
    }
}

void RemoveBeyond(const std::string& databasePath, int keep) {
    std::vector<Found> copies = FindCopies(databasePath);
    const std::size_t limit = static_cast<std::size_t>(std::max(keep, 1));
    for (std::size_t i = 0; i + limit < copies.size(); ++i) jet::files::remove(copies[i].path);
}

void MakeFolder(const std::string& folder) {
    std::error_code ec;
    fs::create_directories(FsPath(folder), ec);
    if (ec) throw Error(CopyFailedText(folder, ""));
}

// A copy of a file the engine cannot open (too damaged): its bytes as they are, never half-written.
void CopyBytes(const std::string& from, const std::string& to) {
    jet::files::Found source = jet::files::openExisting(from);
    if (source.kind != jet::files::Found::Kind::Regular) throw jet::Error("Cannot read " + from + ".");
    const std::string partial = to + ".copying";
    jet::files::File out = jet::files::createNew(partial);
    try {
        std::vector<std::uint8_t> buffer(1u << 20);
        for (std::uint64_t at = 0;;) {
            const std::size_t got = jet::files::readAt(source.file.get(), buffer.data(), buffer.size(), at, from);
            if (got == 0) break;
            jet::files::writeAt(out.get(), buffer.data(), got, at, partial);
            at += got;
        }
        jet::files::sync(out.get(), partial);
        out.close();
        jet::files::replace(partial, to);
    } catch (...) {
        out.close();
        jet::files::remove(partial);
        throw;
    }
}

std::optional<std::int64_t> CountRows(const std::string& path) {
    try {
        const auto db = jet::Database::open(path, jet::OpenMode::ReadOnly);
        if (!db->hasTable("Tests")) return std::nullopt;
        std::int64_t rows = 0;
        const int first[] = {0};
        db->scan("Tests", [&](jet::RowId, std::span<const jet::Value>) { ++rows; return true; }, first);
        return rows;
    } catch (const jet::Error&) {
        return std::nullopt;
    }
}

}  // namespace

std::string BackupFolder(const std::string& databasePath) {
    // Beside the file itself, links followed, as its journal is: the folder that takes the
    // journal takes the copies, whatever name the file is reached by.
    std::error_code ec;
    fs::path real = fs::weakly_canonical(FsPath(databasePath), ec);
    if (ec) real = FsPath(databasePath);
    return Utf8(real.parent_path() / "backup");
}

std::string BackUpBeforeChange(Connection& connection) {
    jet::Database& db = connection.database();
    const std::string folder = BackupFolder(connection.path());
    MakeFolder(folder);
    const std::string copy = NewCopyPath(connection.path());
    try {
        db.copyTo(copy);
    } catch (const jet::Error& e) {
        throw Error(CopyFailedText(folder, EngineErrorText(e)));
    }
    RemoveBeyond(connection.path(), connection.backupKeep());
    return copy;
}

std::vector<BackupCopy> ListBackups(const std::string& databasePath, bool countRows) {
    std::vector<Found> found = FindCopies(databasePath);
    std::vector<BackupCopy> copies;
    copies.reserve(found.size());
    for (auto it = found.rbegin(); it != found.rend(); ++it)
        copies.push_back({it->path, ReadableStamp(it->name.stamp), countRows ? CountRows(it->path) : std::nullopt});
    return copies;
}

void RestoreBackup(Connection& connection, const std::string& copyPath) {
    const std::string target = connection.path();
    const std::string staged = target + ".restore";
    jet::files::remove(staged);  // left by a restore cut short
    try {
        // The copy must be a database the engine opens; it is staged beside stat.mdb while held.
        const auto copy = jet::Database::open(copyPath, jet::OpenMode::ReadOnly);
        copy->copyTo(staged);
    } catch (const jet::Error& e) {
        throw Error("Не удалось восстановить базу данных из копии " + Quoted(copyPath) +
                    ": копия не читается как база данных Access. База данных не изменена.\n" + EngineErrorText(e));
    }
    struct RemoveStaged {
        const std::string& path;
        ~RemoveStaged() { jet::files::remove(path); }
    } removeStaged{staged};

    // The current file is kept first, through the connection when it opens, else byte for byte.
    bool opened = false;
    try {
        connection.database();
        opened = true;
    } catch (const Error&) {
    }
    if (opened) {
        connection.checkWritable();
        BackUpBeforeChange(connection);
    } else if (jet::files::openExisting(target).kind != jet::files::Found::Kind::Missing) {
        const std::string folder = BackupFolder(target);
        MakeFolder(folder);
        try {
            CopyBytes(target, NewCopyPath(target));
        } catch (const jet::Error& e) {
            throw Error(CopyFailedText(folder, EngineErrorText(e)));
        }
        RemoveBeyond(target, connection.backupKeep());
    }
    try {
#ifdef _WIN32
        connection.close();  // Windows renames nothing over an open file
#endif
        jet::files::replace(staged, target);
        jet::files::syncFolderOf(target);
    } catch (const jet::Error& e) {
        throw Error("Не удалось заменить базу данных " + Quoted(target) + " копией " + Quoted(copyPath) +
                    ". База данных не изменена.\n" + EngineErrorText(e));
    }
    connection.close();
}

std::string NewestBackupHint(const std::string& databasePath) {
    const std::vector<BackupCopy> copies = ListBackups(databasePath, false);
    if (copies.empty()) return {};
    return "Последняя копия базы данных сохранена " + copies.front().madeAt + " в файле " +
           Quoted(copies.front().path) +
           ". Чтобы вернуться к ней, выберите «Восстановить из копии…» в контекстном меню таблицы записей.";
}

std::string RestoreDoneText(const BackupCopy& copy) {
    std::string text = "База данных восстановлена из копии от " + copy.madeAt + ".";
    if (copy.rows) text += "\nЗаписей в ней: " + std::to_string(*copy.rows) + ".";
    text += "\nПрежний файл базы данных сохранён как копия.";
    return text;
}

}  // namespace records
