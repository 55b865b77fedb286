#include "records/connection.h"

#include <utility>

#include "jet/database.h"
#include "records/error_texts.h"

namespace records {

Connection::Connection(std::string databasePath) : path_(std::move(databasePath)) {}

Connection::~Connection() = default;

const std::string& Connection::path() const { return path_; }

bool Connection::isOpen() const { return db_ != nullptr; }

bool Connection::readOnly() const { return db_ != nullptr && readOnly_; }

jet::Database& Connection::database() {
    if (!db_) {
        // Database::open never creates a file, so a missing stat.mdb stays missing; its lock
        // keeps every other opener (a second copy of the program too) out until we end.
        try {
            try {
                db_ = jet::Database::open(path_, jet::OpenMode::ReadWrite);
                readOnly_ = false;
            } catch (const jet::Error& e) {
                if (e.kind() != jet::ErrorKind::NoPermission && e.kind() != jet::ErrorKind::HardLinks) throw;
                // Looking at the records needs no right to write them.
                db_ = jet::Database::open(path_, jet::OpenMode::ReadOnly);
                readOnly_ = true;
                hardLinks_ = e.kind() == jet::ErrorKind::HardLinks;
            }
        } catch (const jet::Error& e) {
            if (e.kind() == jet::ErrorKind::FileInUse)
                throw DatabaseInUse(OpenFailedText(path_, e));
            throw Error(OpenFailedText(path_, e));
        }
    }
    return *db_;
}

void Connection::close() {
    db_.reset();
    readOnly_ = false;
    hardLinks_ = false;
}

void Connection::checkWritable() {
    database();
    if (readOnly_) throw Error(hardLinks_ ? HardLinksText(path_) : ReadOnlyText(path_));
    const std::string journal = db_->journalPath();
    if (!CanMakeJournal(journal)) throw Error(FolderWriteProtectedText(journal));
}

}  // namespace records
