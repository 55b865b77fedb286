#pragma once
// The public face of the Jet 4 engine: open or create a file, read its tables, write to them.
// Uses the C++ standard library only. Text is UTF-8 throughout.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "jet/open_mode.h"
#include "jet/value.h"

namespace jet {

// Thrown by Database::open (read-write) when a journal lay beside the file that must not be
// played back onto it (jet/journal.h). The journal was renamed to keptAs() and the file was not
// changed; opening it again works with the file as it is. what() says all this in English;
// reason() lets a user interface say it in its own words.
class JournalSetAside : public Error {
public:
    enum class Reason {
        NotAFile,     // a folder, a link, a pipe or a device
        TooLarge,     // larger than any journal of this file can be
        NotAJournal,  // not written by this program
        Damaged,      // cut short or failing its checksums
        OtherFile,    // written for another file
        OtherState,   // written for this file in another state (an old journal, the file changed since)
        Untrusted,    // made by a user who may not change the file, or open to other users' writes
    };
    JournalSetAside(Reason reason, std::string journal, std::string keptAs, const std::string& message)
        : Error(message, ErrorKind::JournalSetAside), reason_(reason), journal_(std::move(journal)), keptAs_(std::move(keptAs)) {}
    Reason reason() const { return reason_; }
    const std::string& journal() const { return journal_; }
    const std::string& keptAs() const { return keptAs_; }

private:
    Reason reason_;
    std::string journal_;
    std::string keptAs_;
};

class Database {
public:
    // Opens an existing Jet 4 file and holds it exclusively until the object is destroyed;
    // a second opener gets a "file in use" Error. Recovers an interrupted write first; a journal
    // that is not this file's is set aside with JournalSetAside.
    static std::unique_ptr<Database> open(const std::string& path, OpenMode mode = OpenMode::ReadWrite);

    // Reads a file image held in memory: read-only, nothing locked (tests, fuzzing).
    static std::unique_ptr<Database> openImage(std::vector<std::uint8_t> image);

    // Creates a new, empty Jet 4 database (system catalog only); fails if anything is at `path`.
    // A create that fails leaves nothing behind.
    static std::unique_ptr<Database> create(const std::string& path);

    virtual ~Database();

    const std::string& path() const;
    // Where a write's rollback journal is made: beside the file's name with every link resolved.
    std::string journalPath() const;

    // Writes the file as it stands, byte for byte, to `target` through the handle this object
    // holds, so no writer can change it meanwhile. The bytes go to a temporary name beside
    // `target` (`target` + ".copying") and are flushed; only then does the copy take its name, so a
    // copy that bears the name is never half-written. Fails when anything is at `target`; a
    // failed copy leaves nothing behind. Not inside a Transaction (its pages are not in the file).
    void copyTo(const std::string& target) const;

    // User tables in catalog order (system tables are not listed).
    std::vector<std::string> tableNames() const;
    bool hasTable(std::string_view name) const;      // case-insensitive
    // Throws Error naming the table. The reference lasts until the next write: every write
    // re-reads the catalog. Keep a copy (or the name) across writes.
    const TableDef& table(std::string_view name) const;

    // Visits every live row in storage order. `columns` picks the cells handed to `visit`
    // (positions in TableDef::columns); empty means all. `visit` returns false to stop.
    using RowVisitor = std::function<bool(RowId, std::span<const Value>)>;
    void scan(std::string_view table, const RowVisitor& visit,
              std::span<const int> columns = {}) const;

    // --- writing; each call is all or nothing, unless inside a Transaction ---
    // System tables are never changed through these calls. Relationships with referential
    // integrity hold: an inserted row must find the row it refers to; a deleted row takes the
    // rows referring to it along where the relationship cascades, else the delete is refused;
    // a table in a relationship cannot be dropped.

    void createTable(const TableDef& def);
    void dropTable(std::string_view name);
    // Old rows read the new column as null.
    void addColumn(std::string_view table, const Column& column);

    // Each row holds one Value per column of the table, in column order. A null in an
    // autonumber column gets the next number. Returns the number of rows inserted. No rows write
    // nothing but are refused all the same for a table that may not be changed.
    std::size_t insertRows(std::string_view table, std::span<const std::vector<Value>> rows);
    std::size_t deleteRows(std::string_view table, std::span<const RowId> rows);
    // Replaces each row `ids[i]` by `rows[i]` (one Value per column, as for insertRows), all or
    // nothing: the indexes follow (a unique one refuses a key another row holds, the rows of
    // this change counted with their new keys), long values are written anew and the old ones
    // given back; autonumbers are kept as given. A row that refers to another must find it; a
    // key other rows refer to may not change while they do (changes are not cascaded).
    // Returns the number of rows changed. A changed row may get another RowId.
    std::size_t updateRows(std::string_view table, std::span<const RowId> ids,
                           std::span<const std::vector<Value>> rows);

    // Builds a new index over the table's rows; refused when the name is taken, a column is
    // missing or cannot be indexed, or (unique) when two rows hold the same key.
    void createIndex(std::string_view table, const Index& index);
    // Drops an index by name; refused for an index of a table in a relationship.
    void dropIndex(std::string_view table, std::string_view index);

    // The highest autonumber of the table, given or in use (0 for none); the next one is above it.
    std::int64_t lastAutoNumber(std::string_view table);

    // Groups several writes into one all-or-nothing unit (nested ones join the outer).
    class Transaction {
    public:
        explicit Transaction(Database& db);
        ~Transaction();  // rolls back unless committed
        void commit();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
    private:
        Database& db_;
        bool done_ = false;
    };

    // The engine's own parts (jet/database_impl.h), for the engine, its tools and its tests.
    struct Impl;
    Impl& internals() const { return *impl_; }

private:
    Database();
    std::unique_ptr<Impl> impl_;
};

}  // namespace jet
