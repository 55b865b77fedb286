#include "records/connection.h"

#include <utility>

#include "jet/database.h"

namespace records {

Connection::Connection(std::string databasePath) : path_(std::move(databasePath)) {}

Connection::~Connection() = default;

const std::string& Connection::path() const { return path_; }

bool Connection::isOpen() const { return db_ != nullptr; }

jet::Database& Connection::database() {
    if (!db_) {
        // Database::open never creates a file, so a missing stat.mdb stays missing; its lock
        // keeps every other opener (a second copy of the program too) out until we end.
        try {
            db_ = jet::Database::open(path_, jet::OpenMode::ReadWrite);
        } catch (const jet::Error& e) {
            throw Error(e.what());
        }
    }
    return *db_;
}

}  // namespace records
