// The writing half of jet::Database: each call runs through the Writer as one unit.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "jet/database.h"
#include "jet/database_impl.h"
#include "jet/index_key.h"
#include "jet/index_writer.h"
#include "jet/table_definition.h"
#include "jet/journal.h"
#include "jet/object_names.h"
#include "jet/relationships.h"
#include "jet/text_codec.h"
#include "jet/writer.h"

namespace jet {

namespace {

std::string inQuotes(std::string_view s) { return "'" + std::string(s) + "'"; }

// The engine keeps its system tables itself; a statement that changed them would break the
// catalog for every program that reads the file.
const TableSlot& changeableTable(const Database::Impl& impl, std::string_view name) {
    const TableSlot& slot = impl.require(name);
    if (impl.findUser(name) != &slot || isSystemTableName(slot.name))
        throw Error("The table " + inQuotes(slot.name) +
                    " is a system table of the database: it can be read but not changed.");
    return slot;
}

void checkName(std::string_view name, const char* what) {
    const std::string problem = objectNameProblem(name);
    if (!problem.empty()) throw Error("The " + std::string(what) + " name " + inQuotes(name) + " is not allowed: " + problem + ".");
}

// ---- relationships with referential integrity ----

// A key that matches as Jet matches keys: by the index key of the referenced columns' types.
using Key = std::vector<std::uint8_t>;

struct KeyColumns {
    std::vector<int> positions;          // in the table whose cells are keyed
    std::vector<ColumnType> types;       // of the referenced columns
};

// Positions of `names` in `def`, keyed with the types of `referenced` columns of `parent`.
KeyColumns keyColumns(const TableDef& def, const std::vector<std::string>& names, const TableDef& parent,
                      const std::vector<std::string>& referenced, const Relationship& r) {
    KeyColumns k;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const int pos = def.columnIndex(names[i]);
        const int ref = parent.columnIndex(referenced[i]);
        if (pos < 0 || ref < 0)
            throw Error("The relationship " + inQuotes(r.name) + " names a column that does not exist; " +
                        "the tables " + inQuotes(r.table) + " and " + inQuotes(r.referencedTable) +
                        " cannot be changed until it is mended in Access.");
        k.positions.push_back(pos);
        k.types.push_back(parent.columns[std::size_t(ref)].type);
    }
    return k;
}

// False when a cell is null: such a row refers to nothing.
bool makeKey(Key& key, const KeyColumns& k, std::span<const Value> cells, bool cellsArePicked,
             const Relationship& r) {
    key.clear();
    for (std::size_t i = 0; i < k.positions.size(); ++i) {
        const Value& v = cells[cellsArePicked ? i : std::size_t(k.positions[i])];
        if (isNull(v)) return false;
        try {
            indexkey::append(key, k.types[i], v, true);
        } catch (const Error&) {
            throw Error("A value of the relationship " + inQuotes(r.name) + " between " + inQuotes(r.table) + " and " +
                        inQuotes(r.referencedTable) + " cannot be compared, so the change is refused.");
        }
    }
    return true;
}

std::set<Key> keysOf(const Database& db, const std::string& table, const KeyColumns& k, const Relationship& r,
                     const std::set<RowId>* only = nullptr) {
    std::set<Key> out;
    Key key;
    db.scan(table, [&](RowId id, std::span<const Value> cells) {
        if ((!only || only->count(id)) && makeKey(key, k, cells, true, r)) out.insert(key);
        return true;
    }, k.positions);
    return out;
}

void refuseIncomplete(const Relationship& r) {
    if (!r.complete)
        throw Error("The relationship " + inQuotes(r.name) + " of the tables " + inQuotes(r.table) + " and " +
                    inQuotes(r.referencedTable) + " is damaged; these tables cannot be changed until it is mended in Access.");
}

}  // namespace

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
    try {
        return open(path, OpenMode::ReadWrite);
    } catch (...) {
        std::error_code ec;
        std::filesystem::remove(std::filesystem::u8path(path), ec);  // made just now
        throw;
    }
}

void Database::createTable(const TableDef& def) {
    if (def.name.empty()) throw Error("A table needs a name.");
    checkName(def.name, "table");
    if (isSystemTableName(def.name))
        throw Error("The table name " + inQuotes(def.name) + " is not allowed: names beginning with MSys are kept for the database's system tables.");
    for (const Column& c : def.columns) checkName(c.name, "column");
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
    const TableSlot& slot = changeableTable(*impl_, name);
    for (const Relationship& r : readRelationships(*this))
        if (sameName(r.table, slot.name) || sameName(r.referencedTable, slot.name))
            throw Error("The table " + inQuotes(slot.name) + " cannot be deleted: it takes part in the relationship " +
                        inQuotes(r.name) + ". Delete the relationship in Access first.");
    const std::uint32_t page = slot.definitionPage;
    const RowId row = impl_->catalog[slot.catalogIndex].row;
    refreshing(*impl_, [&] { writerOf(*impl_).dropTable(page, row); });
}

void Database::addColumn(std::string_view table, const Column& column) {
    const TableSlot& slot = changeableTable(*impl_, table);
    checkName(column.name, "column");
    if (impl_->loaded(slot).def.columnIndex(column.name) >= 0)
        throw Error("The table '" + slot.name + "' already has a column '" + column.name + "'.");
    const std::uint32_t page = slot.definitionPage;
    refreshing(*impl_, [&] { writerOf(*impl_).addColumn(page, column); });
}

std::size_t Database::insertRows(std::string_view table, std::span<const std::vector<Value>> rows) {
    const TableSlot& slot = changeableTable(*impl_, table);
    const std::uint32_t page = slot.definitionPage;
    const std::string name = slot.name;
    if (rows.empty()) return 0;
    // Like Access: a row whose related columns all hold values must have its row in the
    // table it refers to.
    for (const Relationship& r : readRelationships(*this)) {
        if (!r.enforced() || !sameName(r.table, name)) continue;
        refuseIncomplete(r);
        if (!hasTable(r.referencedTable))
            throw Error("The relationship " + inQuotes(r.name) + " refers to the missing table " + inQuotes(r.referencedTable) +
                        "; the table " + inQuotes(name) + " cannot be changed until it is mended in Access.");
        const TableDef child = this->table(name);
        const TableDef parent = this->table(r.referencedTable);
        const KeyColumns fk = keyColumns(child, r.columns, parent, r.referencedColumns, r);
        const KeyColumns pk = keyColumns(parent, r.referencedColumns, parent, r.referencedColumns, r);
        std::set<Key> present = keysOf(*this, parent.name, pk, r);
        Key key;
        if (sameName(parent.name, name))  // a table that refers to itself: new rows count too
            for (const auto& row : rows)
                if (row.size() == child.columns.size() && makeKey(key, pk, row, false, r)) present.insert(key);
        for (const auto& row : rows) {
            if (row.size() != child.columns.size()) continue;  // the writer names this fault
            if (makeKey(key, fk, row, false, r) && !present.count(key))
                throw Error("Cannot add the rows to table " + inQuotes(name) + ": a row refers to a row of " +
                            inQuotes(parent.name) + " that does not exist (relationship " + inQuotes(r.name) + ").");
        }
    }
    return refreshing(*impl_, [&] { return writerOf(*impl_).insertRows(page, name, rows); });
}

std::size_t Database::deleteRows(std::string_view table, std::span<const RowId> rows) {
    const TableSlot& slot = changeableTable(*impl_, table);
    const std::string name = slot.name;
    if (rows.empty()) return 0;
    auto deleteFrom = [&](const std::string& t, std::span<const RowId> ids) {
        const std::uint32_t page = changeableTable(*impl_, t).definitionPage;
        return refreshing(*impl_, [&] { return writerOf(*impl_).deleteRows(page, t, ids); });
    };
    std::vector<Relationship> related;
    for (Relationship& r : readRelationships(*this))
        if (r.enforced()) related.push_back(std::move(r));
    auto isReferenced = [&](const std::string& t) {
        return std::any_of(related.begin(), related.end(), [&](const Relationship& r) { return sameName(r.referencedTable, t); });
    };
    if (!isReferenced(name)) return deleteFrom(name, rows);

    // Rows of other tables that refer to deleted rows are deleted with them where the
    // relationship cascades; otherwise the delete is refused. All of it is one unit.
    Transaction tx(*this);
    std::size_t deleted = 0;
    std::vector<std::pair<std::string, std::vector<RowId>>> work{{name, std::vector<RowId>(rows.begin(), rows.end())}};
    while (!work.empty()) {
        auto [t, ids] = std::move(work.back());
        work.pop_back();
        const std::set<RowId> doomed(ids.begin(), ids.end());
        struct Gone {
            const Relationship* r;
            KeyColumns pk;
            std::set<Key> keys;
        };
        std::vector<Gone> gone;
        for (const Relationship& r : related) {
            if (!sameName(r.referencedTable, t)) continue;
            refuseIncomplete(r);
            const TableDef parent = this->table(t);
            Gone g{&r, keyColumns(parent, r.referencedColumns, parent, r.referencedColumns, r), {}};
            g.keys = keysOf(*this, t, g.pk, r, &doomed);
            gone.push_back(std::move(g));
        }
        const std::size_t n = deleteFrom(t, ids);
        if (sameName(t, name)) deleted += n;
        for (Gone& g : gone) {
            const Relationship& r = *g.r;
            for (const Key& k : keysOf(*this, t, g.pk, r)) g.keys.erase(k);  // still there in other rows
            if (g.keys.empty() || !hasTable(r.table)) continue;
            const TableDef parent = this->table(t);
            const TableDef child = this->table(r.table);
            const KeyColumns fk = keyColumns(child, r.columns, parent, r.referencedColumns, r);
            std::vector<RowId> orphans;
            Key key;
            scan(child.name, [&](RowId id, std::span<const Value> cells) {
                if (makeKey(key, fk, cells, true, r) && g.keys.count(key)) orphans.push_back(id);
                return true;
            }, fk.positions);
            if (orphans.empty()) continue;
            if (!r.cascadesDeletes())
                throw Error("Cannot delete the rows of table " + inQuotes(t) + ": the table " + inQuotes(child.name) +
                            " holds rows related to them (relationship " + inQuotes(r.name) + ").");
            work.emplace_back(child.name, std::move(orphans));
        }
    }
    tx.commit();
    return deleted;
}

std::size_t Database::updateRows(std::string_view table, std::span<const RowId> ids,
                                 std::span<const std::vector<Value>> rows) {
    const TableSlot& slot = changeableTable(*impl_, table);
    const std::string name = slot.name;
    const std::uint32_t page = slot.definitionPage;
    if (ids.size() != rows.size())
        throw Error("An update of table " + inQuotes(name) + " names " + std::to_string(ids.size()) + " rows but gives " +
                    std::to_string(rows.size()) + ".");
    if (ids.empty()) return 0;
    {
        std::vector<RowId> sorted(ids.begin(), ids.end());
        std::sort(sorted.begin(), sorted.end());
        if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
            throw Error("An update of table " + inQuotes(name) + " names a row twice.");
    }
    // The keys this table's rows give to the rows that refer to them, before the change.
    struct Referenced {
        Relationship r;
        KeyColumns pk;
        std::set<Key> before;
    };
    std::vector<Referenced> referenced;
    const std::set<RowId> changing(ids.begin(), ids.end());
    for (Relationship& r : readRelationships(*this)) {
        if (!r.enforced() || !sameName(r.referencedTable, name)) continue;
        refuseIncomplete(r);
        const TableDef parent = this->table(name);
        KeyColumns pk = keyColumns(parent, r.referencedColumns, parent, r.referencedColumns, r);
        std::set<Key> before = keysOf(*this, name, pk, r, &changing);
        referenced.push_back({std::move(r), std::move(pk), std::move(before)});
    }
    // The old rows go and the new ones come, in one unit: a unique index then judges the new
    // keys against the rows that stay and against each other.
    Transaction tx(*this);
    const std::size_t gone = refreshing(*impl_, [&] { return writerOf(*impl_).deleteRows(page, name, ids); });
    if (gone != ids.size())
        throw Error("Table " + inQuotes(name) + " no longer holds a row the update was to change.");
    insertRows(name, rows);
    for (Referenced& ref : referenced) {
        for (const Key& k : keysOf(*this, name, ref.pk, ref.r)) ref.before.erase(k);
        if (ref.before.empty() || !hasTable(ref.r.table)) continue;
        const TableDef parent = this->table(name);
        const TableDef child = this->table(ref.r.table);
        const KeyColumns fk = keyColumns(child, ref.r.columns, parent, ref.r.referencedColumns, ref.r);
        Key key;
        bool orphaned = false;
        scan(child.name, [&](RowId, std::span<const Value> cells) {
            orphaned = makeKey(key, fk, cells, true, ref.r) && ref.before.count(key);
            return !orphaned;
        }, fk.positions);
        if (orphaned)
            throw Error("Cannot change the rows of table " + inQuotes(name) + ": the table " + inQuotes(child.name) +
                        " holds rows related to their old values (relationship " + inQuotes(ref.r.name) + ").");
    }
    tx.commit();
    return ids.size();
}

void Database::createIndex(std::string_view table, const Index& index) {
    const TableSlot& slot = changeableTable(*impl_, table);
    const std::string name = slot.name;
    const std::uint32_t page = slot.definitionPage;
    checkName(index.name, "index");
    // The keys of the new index, made from the rows as the writer makes those of an insert.
    TableDefinition def = impl_->loaded(slot).definition;
    RealIndexDefinition ri;
    std::vector<int> positions;
    std::uint16_t maxNumber = 0;
    for (const auto& c : def.columns) maxNumber = std::max<std::uint16_t>(maxNumber, std::uint16_t(c.number + 1));
    for (const IndexColumn& ic : index.columns) {
        const int pos = this->table(name).columnIndex(ic.column);
        if (pos < 0) throw Error("The index " + inQuotes(index.name) + " names a missing column " + inQuotes(ic.column) + ".");
        const ColumnDefinition& c = def.columns[std::size_t(pos)];
        if (!indexkey::typeSupported(c.type) || ((c.type == ColumnType::Text || c.type == ColumnType::Memo) &&
                                                 !indexkey::textSortOrderSupported(c.misc, c.miscExt)))
            throw Error("The index " + inQuotes(index.name) + " cannot be made: this program cannot keep an index on the column " +
                        inQuotes(c.name) + ".");
        positions.push_back(pos);
        ri.columns.push_back({c.number, ic.ascending});
    }
    std::vector<std::pair<RowId, Bytes>> entries;
    std::vector<const Value*> byNumber(maxNumber, nullptr);
    scan(name, [&](RowId id, std::span<const Value> cells) {
        std::fill(byNumber.begin(), byNumber.end(), nullptr);
        for (std::size_t k = 0; k < positions.size(); ++k) {
            byNumber[def.columns[std::size_t(positions[k])].number] = &cells[k];
        }
        entries.emplace_back(id, IndexWriter::entryKey(def, ri, byNumber));
        return true;
    }, positions);
    refreshing(*impl_, [&] { writerOf(*impl_).createIndex(page, name, index, std::move(entries)); });
}

void Database::dropIndex(std::string_view table, std::string_view index) {
    const TableSlot& slot = changeableTable(*impl_, table);
    const std::string name = slot.name;
    const std::uint32_t page = slot.definitionPage;
    refreshing(*impl_, [&] { writerOf(*impl_).dropIndex(page, name, std::string(index)); });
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
