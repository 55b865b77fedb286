#pragma once
// Copies of stat.mdb kept before every risky change (an import, a compaction, a delete of more
// than one row) in the folder "backup" beside it, the newest `Connection::backupKeep()` of them,
// and the way back to one of them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace records {

class Connection;

// The folder the copies of `databasePath` go to: "backup" beside it.
std::string BackupFolder(const std::string& databasePath);

struct BackupCopy {
    std::string path;
    std::string madeAt;           // local time from its name, "dd.mm.yyyy hh:mm:ss"
    std::optional<std::int64_t> rows;  // rows of Tests; none when the copy cannot be read
};

// Copies the database behind `connection` into the backup folder (opened first if need be, so
// the copy is made through the engine's handle with its exclusive lock held and is never
// half-written), then removes the oldest copies beyond connection.backupKeep(). Returns the
// copy's path. Throws Error saying that the change was not made when no copy could be made (a
// folder that cannot be written, a full disk): the caller must not go on.
std::string BackUpBeforeChange(Connection& connection);

// The copies of `databasePath`, newest first, with the rows of each counted when `countRows`.
// Files in the folder that are not our copies are not listed.
std::vector<BackupCopy> ListBackups(const std::string& databasePath, bool countRows = true);

// Puts the copy in place of the database behind `connection`: the copy must open as a Jet
// database; the current file is kept as a copy first (byte for byte even when it is too damaged
// to open); the connection opens the restored file on its next use. The queries over the
// connection must be closed first. Throws Error (Russian) with the database unchanged.
void RestoreBackup(Connection& connection, const std::string& copyPath);

// For the message that stat.mdb is missing or cannot be opened: where the newest copy is and how
// to bring it back; empty when there is none.
std::string NewestBackupHint(const std::string& databasePath);

// "База данных восстановлена из копии от …".
std::string RestoreDoneText(const BackupCopy& copy);

}  // namespace records
