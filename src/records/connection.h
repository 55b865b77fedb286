#pragma once
// The one connection to stat.mdb beside the program. Configured at start without touching the
// file; opened by the first query and then held exclusively until the program ends. A file the
// user may not write is opened for reading (shared), so its records can still be looked at.
// The program never creates stat.mdb.

#include <memory>
#include <stdexcept>
#include <string>

#include "settings/config.h"

namespace jet { class Database; }

namespace records {

// Failures of this layer; the text is what the user sees in the error box (Russian, the
// engine's own words after it where they tell more).
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The file is held by another program, most often a second copy of this one.
class DatabaseInUse : public Error {
public:
    using Error::Error;
};

class Connection {
public:
    explicit Connection(std::string databasePath);  // no file access
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const std::string& path() const;
    bool isOpen() const;

    // Opens on first use, exclusively, or for reading when the file may not be written; every
    // later call returns the same database. Throws Error (file missing, in use, not a Jet
    // database) and tries again on the next call.
    jet::Database& database();

    // True once opened for reading only.
    bool readOnly() const;

    // Lets go of the file (and its lock) until the next call of database(); queries over it
    // must be closed first.
    void close();

    // Opens the database if need be and throws Error, saying why and what to do, when a write
    // cannot be made: the file is open for reading only, or its folder refuses the journal
    // file that every write makes beside it. Each writer calls it before changing anything.
    void checkWritable();

    // How many copies of the file records/backup.h keeps (Backup/Keep of config.ini).
    int backupKeep() const { return backupKeep_; }
    void setBackupKeep(int keep) { backupKeep_ = keep; }

private:
    std::string path_;
    std::unique_ptr<jet::Database> db_;
    bool readOnly_ = false;
    bool hardLinks_ = false;  // read-only because the file has more than one name
    int backupKeep_ = settings::kDefaultBackupKeep;
};

}  // namespace records
