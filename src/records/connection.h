#pragma once
// The one connection to stat.mdb beside the program. Configured at start without touching the
// file; opened by the first query and then held exclusively until the program ends.
// The program never creates stat.mdb.

#include <memory>
#include <stdexcept>
#include <string>

namespace jet { class Database; }

namespace records {

// Failures of this layer; the text is what the user sees in the error box.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Connection {
public:
    explicit Connection(std::string databasePath);  // no file access
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const std::string& path() const;
    bool isOpen() const;

    // Opens on first use (exclusively); every later call returns the same database. Throws
    // Error (file missing, in use, not a Jet database) and tries again on the next call.
    jet::Database& database();

private:
    std::string path_;
    std::unique_ptr<jet::Database> db_;
};

}  // namespace records
