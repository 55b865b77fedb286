#pragma once
// The writing half of the engine: everything that changes pages. One Writer belongs to one
// open database; each public call is one all-or-nothing operation unless a transaction is
// open (begin/commit/rollback), in which case the pages stay in memory until commit.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "jet/page_session.h"
#include "jet/table_definition.h"
#include "jet/value.h"

namespace jet {

class Pager;

// Writes a new, empty database holding the system catalog; fails when the file exists.
void createDatabaseFile(const std::string& path);
// Writes a file of two pages: `headerPage` (another file's page 0, kept as it is) and an empty
// page map, ready for Writer::createTablesLike; fails when the file exists.
void createBareDatabaseFile(const std::string& path, const std::vector<std::uint8_t>& headerPage);

class Writer {
public:
    explicit Writer(Pager& pager);
    ~Writer();

    void begin();     // nested begins join the outer one
    void commit();
    void rollback();
    bool inTransaction() const { return depth_ > 0; }

    // Page of the new table's definition. `owner` goes into its catalog row; each of
    // `aceSids` gets full rights on it in MSysACEs (at `acesPage`, when not 0), as Jet does.
    std::uint32_t createTable(const TableDef& def, const Bytes& owner = {}, const std::vector<Bytes>& aceSids = {},
                              std::uint32_t acesPage = 0);
    // `catalogRow` is the table's row in MSysObjects.
    void dropTable(std::uint32_t tdefPage, RowId catalogRow);
    void addColumn(std::uint32_t tdefPage, const Column& column);
    std::size_t insertRows(std::uint32_t tdefPage, const std::string& tableName,
                           std::span<const std::vector<Value>> rows);
    std::size_t deleteRows(std::uint32_t tdefPage, const std::string& tableName, std::span<const RowId> rows);
    // A new index over the table's rows, whose entries are given sorted (keys by
    // IndexWriter::entryKey of the new index, made by the caller from the rows).
    void createIndex(std::uint32_t tdefPage, const std::string& tableName, const Index& index,
                     std::vector<std::pair<RowId, Bytes>> entries);
    void dropIndex(std::uint32_t tdefPage, const std::string& tableName, const std::string& index);
    // The highest autonumber the table has handed out or holds: the stored counter, or the
    // highest number in use when an index shows that to be higher (files Access wrote).
    std::int64_t lastAutoNumber(std::uint32_t tdefPage);

    // Fills a file holding only the header and page map with the system tables.
    void createSystemCatalog(double created);

    // Lays out tables shaped like `sources` (definitions read from another file): the same
    // columns, indexes, flags and autonumber counters on new, empty pages, without rows or
    // catalog entries. The definition pages are taken first, in order, so in a file holding only
    // its header and page map the first table gets page 2. Index links between the tables follow
    // them to their new pages. Returns each table's new definition page. For compaction only.
    std::vector<std::uint32_t> createTablesLike(std::span<const TableDefinition> sources);

    // Checks that every index of the table can be maintained; throws Error naming the first
    // that cannot (and why). Called before any change to a table.
    void checkIndexesWritable(const TableDefinition& def, const std::string& tableName);

    struct Impl;

private:
    template <class F>
    auto operation(F&& f) -> decltype(f());
    std::size_t insertUnit(std::uint32_t tdefPage, const std::string& tableName,
                           std::span<const std::vector<Value>> rows);
    std::size_t deleteUnit(std::uint32_t tdefPage, const std::string& tableName, std::span<const RowId> rows);
    std::uint32_t buildTable(const TableDef& def, std::uint32_t tdefPage, bool system);

    Pager& pager_;
    std::unique_ptr<Impl> impl_;
    int depth_ = 0;
};

}  // namespace jet
