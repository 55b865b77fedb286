#pragma once
// The public face of the Jet 4 engine: open or create a file, read its tables, write to them.
// Uses the C++ standard library only. Text is UTF-8 throughout.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "jet/value.h"

namespace jet {

enum class OpenMode { ReadOnly, ReadWrite };

class Database {
public:
    // Opens an existing Jet 4 file and holds it exclusively until the object is destroyed;
    // a second opener gets a "file in use" Error. Recovers an interrupted write first.
    static std::unique_ptr<Database> open(const std::string& path, OpenMode mode = OpenMode::ReadWrite);

    // Reads a file image held in memory: read-only, nothing locked (tests, fuzzing).
    static std::unique_ptr<Database> openImage(std::vector<std::uint8_t> image);

    // Creates a new, empty Jet 4 database (system catalog only); fails if the file exists.
    static std::unique_ptr<Database> create(const std::string& path);

    virtual ~Database();

    const std::string& path() const;

    // User tables in catalog order (system tables are not listed).
    std::vector<std::string> tableNames() const;
    bool hasTable(std::string_view name) const;      // case-insensitive
    const TableDef& table(std::string_view name) const;  // throws Error naming the table

    // Visits every live row in storage order. `columns` picks the cells handed to `visit`
    // (positions in TableDef::columns); empty means all. `visit` returns false to stop.
    using RowVisitor = std::function<bool(RowId, std::span<const Value>)>;
    void scan(std::string_view table, const RowVisitor& visit,
              std::span<const int> columns = {}) const;

    // --- writing; each call is all or nothing, unless inside a Transaction ---

    void createTable(const TableDef& def);
    void dropTable(std::string_view name);
    // Old rows read the new column as null.
    void addColumn(std::string_view table, const Column& column);

    // Each row holds one Value per column of the table, in column order. A null in an
    // autonumber column gets the next number. Returns the number of rows inserted.
    std::size_t insertRows(std::string_view table, std::span<const std::vector<Value>> rows);
    std::size_t deleteRows(std::string_view table, std::span<const RowId> rows);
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
