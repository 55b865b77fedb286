// The writing half of jet::Database: each call runs through the Writer as one unit.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "jet/database.h"
#include "jet/database_impl.h"
#include "jet/journal.h"
#include "jet/writer.h"

namespace jet {

namespace {

Writer& writerOf(Database::Impl& impl) {
    if (!impl.writer) impl.writer = std::make_unique<Writer>(*impl.pager);
    return *impl.writer;
}

// After any write, even a failed one, the reader's view is re-read from the file.
template <class F>
auto refreshing(Database::Impl& impl, F&& f) -> decltype(f()) {
    struct Reload {
        Database::Impl& impl;
        ~Reload() {
            try {
                impl.pager->forgetAll();
                impl.reloadCatalog();
            } catch (...) {
            }
        }
    } reload{impl};
    return f();
}

}  // namespace

std::unique_ptr<Database> Database::create(const std::string& path) {
    createDatabaseFile(path);
    return open(path, OpenMode::ReadWrite);
}

void Database::createTable(const TableDef& def) {
    if (def.name.empty()) throw Error("A table needs a name.");
    if (hasTable(def.name)) throw Error("The table '" + def.name + "' already exists.");
    // Like Jet: the new table belongs to the database's owner (that of MSysDb), and whoever
    // holds rights on the Tables container gets rights on it.
    constexpr std::int64_t kTablesContainer = 0x0F000001;
    Bytes owner;
    std::vector<Bytes> sids;
    std::uint32_t acesPage = 0;
    try {
        const TableDef& objects = table("MSysObjects");
        const int cols[] = {objects.columnIndex("Name"), objects.columnIndex("Owner"), objects.columnIndex("Type")};
        if (cols[0] >= 0 && cols[1] >= 0 && cols[2] >= 0)
            scan("MSysObjects", [&](RowId, std::span<const Value> v) {
                if (v[0] == Value(std::string("MSysDb")) && v[2] == Value(std::int64_t(2)))
                    if (auto b = std::get_if<Bytes>(&v[1])) owner = *b;
                return true;
            }, cols);
        if (const TableSlot* aces = impl_->find("MSysACEs")) {
            acesPage = aces->definitionPage;
            const TableDef& a = table("MSysACEs");
            const int acols[] = {a.columnIndex("ObjectId"), a.columnIndex("SID")};
            if (acols[0] >= 0 && acols[1] >= 0)
                scan("MSysACEs", [&](RowId, std::span<const Value> v) {
                    if (v[0] == Value(kTablesContainer))
                        if (auto b = std::get_if<Bytes>(&v[1]); b && std::find(sids.begin(), sids.end(), *b) == sids.end())
                            sids.push_back(*b);
                    return true;
                }, acols);
        }
    } catch (const Error&) {
        // A catalog without these parts: the table is made without owner or rights rows.
        sids.clear();
        acesPage = 0;
    }
    refreshing(*impl_, [&] { writerOf(*impl_).createTable(def, owner, sids, acesPage); });
}

void Database::dropTable(std::string_view name) {
    const TableSlot& slot = impl_->require(name);
    const std::uint32_t page = slot.definitionPage;
    const RowId row = impl_->catalog[slot.catalogIndex].row;
    refreshing(*impl_, [&] { writerOf(*impl_).dropTable(page, row); });
}

void Database::addColumn(std::string_view table, const Column& column) {
    const TableSlot& slot = impl_->require(table);
    if (impl_->loaded(slot).def.columnIndex(column.name) >= 0)
        throw Error("The table '" + slot.name + "' already has a column '" + column.name + "'.");
    const std::uint32_t page = slot.definitionPage;
    refreshing(*impl_, [&] { writerOf(*impl_).addColumn(page, column); });
}

std::size_t Database::insertRows(std::string_view table, std::span<const std::vector<Value>> rows) {
    const TableSlot& slot = impl_->require(table);
    const std::uint32_t page = slot.definitionPage;
    const std::string name = slot.name;
    if (rows.empty()) return 0;
    return refreshing(*impl_, [&] { return writerOf(*impl_).insertRows(page, name, rows); });
}

std::size_t Database::deleteRows(std::string_view table, std::span<const RowId> rows) {
    const TableSlot& slot = impl_->require(table);
    const std::uint32_t page = slot.definitionPage;
    const std::string name = slot.name;
    if (rows.empty()) return 0;
    return refreshing(*impl_, [&] { return writerOf(*impl_).deleteRows(page, name, rows); });
}

std::int64_t Database::lastAutoNumber(std::string_view table) {
    const TableSlot& slot = impl_->require(table);
    return writerOf(*impl_).lastAutoNumber(slot.definitionPage);
}

Database::Transaction::Transaction(Database& db) : db_(db) { writerOf(*db_.impl_).begin(); }

Database::Transaction::~Transaction() {
    if (done_) return;
    try {
        if (db_.impl_->writer && db_.impl_->writer->inTransaction()) db_.impl_->writer->rollback();
        db_.impl_->pager->forgetAll();
        db_.impl_->reloadCatalog();
    } catch (...) {
    }
}

void Database::Transaction::commit() {
    done_ = true;
    refreshing(*db_.impl_, [&] {
        Writer& w = writerOf(*db_.impl_);
        if (!w.inTransaction())
            throw Error("The transaction was already undone by an earlier failed write.");
        w.commit();
    });
}

}  // namespace jet
