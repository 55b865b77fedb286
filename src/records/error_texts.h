#pragma once
// The Russian texts of this layer's errors: what failed, why, and what the user can do about
// it. The engine and the SQL layer word their failures in English; those words follow the
// Russian text only where they add something (a path, a system error, a damaged page).

#include <exception>
#include <string>
#include <string_view>

namespace jet { class Error; }
namespace jetsql { class Error; }

namespace records {

class Connection;

// The engine's failure in Russian, from its kind and facts (file, page, table, system error):
// one sentence, or more where the user can do something about it. Only a failure the engine
// does not classify (ErrorKind::General) is followed by its English words.
std::string EngineErrorText(const jet::Error& error);

// The SQL layer's failure in Russian, from its jetsql::ErrorKind and the table and column it
// names; the engine's failure behind it as EngineErrorText words it. Only a failure the layer
// does not classify is followed by its English words.
std::string SqlErrorText(const jetsql::Error& error);

// Any failure as the user reads it: the engine's and the SQL layer's in Russian (above), others
// by their own text (this layer's are Russian already).
std::string UserErrorText(const std::exception& error);

// The system's reason for a failed file call in Russian ("на диске нет свободного места"), from
// errno on Linux and GetLastError() on Windows.
std::string SystemErrorText(int code);

// The engine's failure behind `cause`: a jet::Error itself or one a jetsql::Error carries.
const jet::Error* EngineCause(const std::exception& cause);

// stat.mdb could not be opened at all: missing, held by another program, damaged or no Jet file.
std::string OpenFailedText(const std::string& databasePath, const jet::Error& cause);

// The file is open for reading only; a write was refused and nothing changed.
std::string ReadOnlyText(const std::string& databasePath);
// Opened for reading because the file has more than one name (hard links).
std::string HardLinksText(const std::string& databasePath);

// The folder refuses the journal that makes each write all or nothing; nothing changed.
// `journalPath` is jet::Database::journalPath(): its folder is the one named.
std::string FolderWriteProtectedText(const std::string& journalPath);

// Whether the engine's journal can be made at `journalPath` (jet::Database::journalPath(), so a
// stat.mdb reached through a link is judged by the folder it really lies in). Makes and removes
// it at once; a journal that is already there is left alone (and counts as yes).
bool CanMakeJournal(const std::string& journalPath);

// Rethrow the failure being handled as Error: `action` says in Russian what failed, the
// cause's own text follows. An Error of this layer passes unchanged.
[[noreturn]] void ThrowReadError(std::string_view action, const std::exception& cause);
// The same for a write; a read-only file or a folder without the journal is named as the cause.
[[noreturn]] void ThrowWriteError(Connection& connection, std::string_view action, const std::exception& cause);

}  // namespace records
