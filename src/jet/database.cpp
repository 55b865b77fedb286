#include "jet/database.h"

#include <numeric>

#include "jet/database_impl.h"
#include "jet/file_ops.h"
#include "jet/journal.h"
#include "jet/table_scan.h"
#include "jet/text_codec.h"

namespace jet {

namespace {

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// The facts of a failure passed on, with the file and table it happened in where it had none.
ErrorFacts withFile(ErrorFacts facts, const std::string& path) {
    if (facts.path.empty()) facts.path = path;
    return facts;
}

ErrorFacts withTable(ErrorFacts facts, const std::string& path, const std::string& table) {
    if (facts.table.empty()) facts.table = table;
    return withFile(std::move(facts), path);
}

}  // namespace

void Database::Impl::load(const std::string& path) {
    std::vector<std::uint8_t> first(format::kPageSize);
    first.resize(pager->readAt(0, first.data(), first.size()));
    if (first.empty())
        throw Error(quoted(path) + " is empty: it is not an Access database.", ErrorKind::NotAccessFile,
                    ErrorFacts::ofFile(path));
    header = readHeader(first, path);
    try {
        reloadCatalog();
    } catch (const Error& e) {
        throw Error("Cannot open " + quoted(path) + ": " + e.what(), e.kind(), withFile(e.facts(), path));
    }
}

void Database::Impl::reloadCatalog() {
    catalog = readCatalog(*pager);
    tables.clear();
    systemTables.clear();
    for (std::size_t i = 0; i < catalog.size(); ++i) {
        const CatalogEntry& e = catalog[i];
        if (!e.isTable()) continue;
        TableSlot slot;
        slot.name = e.name;
        slot.definitionPage = e.definitionPage();
        slot.catalogIndex = i;
        (e.isUserTable() ? tables : systemTables).push_back(std::move(slot));
    }
}

const TableSlot* Database::Impl::findUser(std::string_view name) const {
    for (const auto& t : tables)
        if (sameName(t.name, name)) return &t;
    return nullptr;
}

const TableSlot* Database::Impl::find(std::string_view name) const {
    if (const TableSlot* t = findUser(name)) return t;
    for (const auto& t : systemTables)
        if (sameName(t.name, name)) return &t;
    return nullptr;
}

const TableSlot& Database::Impl::require(std::string_view name) const {
    if (const TableSlot* t = find(name)) return *t;
    throw Error("The table " + quoted(std::string(name)) + " does not exist in " + quoted(pager->path()) + ".",
                ErrorKind::TableMissing, ErrorFacts::ofTable(pager->path(), std::string(name)));
}

const TableSlot::Loaded& Database::Impl::loaded(const TableSlot& slot) const {
    if (!slot.loaded) {
        try {
            auto l = std::make_unique<TableSlot::Loaded>();
            l->definition = readTableDefinition(*pager, slot.definitionPage);
            l->def = toTableDef(l->definition, slot.name);
            l->layout = RowLayout(l->definition);
            slot.loaded = std::move(l);
        } catch (const Error& e) {
            throw Error("The table " + quoted(slot.name) + " cannot be read: " + e.what(), e.kind(),
                        withTable(e.facts(), pager->path(), slot.name));
        }
    }
    return *slot.loaded;
}

Database::Database() : impl_(std::make_unique<Impl>()) {}
Database::~Database() = default;

std::unique_ptr<Database> Database::open(const std::string& path, OpenMode mode) {
    std::unique_ptr<Database> db(new Database());
    db->impl_->pager = std::make_unique<Pager>(path, mode);
    recoverInterruptedWrite(*db->impl_->pager);
    db->impl_->load(path);
    return db;
}

std::unique_ptr<Database> Database::openImage(std::vector<std::uint8_t> image) {
    std::unique_ptr<Database> db(new Database());
    db->impl_->pager = std::make_unique<Pager>(std::move(image));
    db->impl_->load("(memory)");
    return db;
}

const std::string& Database::path() const { return impl_->pager->path(); }
std::string Database::journalPath() const { return jet::journalPath(impl_->pager->resolvedPath()); }

void Database::copyTo(const std::string& target) const {
    const Pager& pager = *impl_->pager;
    if (pager.overlaid()) throw Error("Cannot copy " + pager.path() + " while a transaction is open.");
    if (files::openExisting(target).kind != files::Found::Kind::Missing)
        throw Error("Cannot copy " + pager.path() + " to " + target + ": the name is taken.", ErrorKind::FileExists,
                    ErrorFacts::ofFile(target));
    const std::string partial = target + ".copying";
    files::File out = files::createNew(partial);
    try {
        std::vector<std::uint8_t> buffer(1u << 20);
        const std::uint64_t size = pager.fileSize();
        for (std::uint64_t at = 0; at < size;) {
            const std::size_t got = pager.readAt(at, buffer.data(), buffer.size());
            if (got == 0) throw Error("The database " + pager.path() + " ended early while it was copied.");
            files::writeAt(out.get(), buffer.data(), got, at, partial);
            at += got;
        }
        files::sync(out.get(), partial);
        out.close();
        files::replace(partial, target);
        files::syncFolderOf(target);
    } catch (...) {
        out.close();
        files::remove(partial);
        throw;
    }
}

std::vector<std::string> Database::tableNames() const {
    std::vector<std::string> names;
    names.reserve(impl_->tables.size());
    for (const auto& t : impl_->tables) names.push_back(t.name);
    return names;
}

// System tables count too: they can be read by name, and no table may take their names.
bool Database::hasTable(std::string_view name) const { return impl_->find(name) != nullptr; }

const TableDef& Database::table(std::string_view name) const {
    return impl_->loaded(impl_->require(name)).def;
}

void Database::scan(std::string_view table, const RowVisitor& visit, std::span<const int> columns) const {
    const TableSlot& slot = impl_->require(table);
    const TableSlot::Loaded& t = impl_->loaded(slot);
    std::vector<int> all;
    if (columns.empty()) {
        all.resize(t.layout.fields.size());
        std::iota(all.begin(), all.end(), 0);
        columns = all;
    }
    for (int c : columns)
        if (c < 0 || std::size_t(c) >= t.layout.fields.size())
            throw Error("The table " + quoted(slot.name) + " has no column number " + std::to_string(c) + ".");
    RowReader reader(*impl_->pager, t.layout);
    std::vector<Value> cells(columns.size());
    try {
        scanStoredRows(*impl_->pager, t.definition, [&](RowId id, std::span<const std::uint8_t> row) {
            reader.decode(row, columns, cells);
            return visit(id, cells);
        });
    } catch (const Error& e) {
        throw Error("The table " + quoted(slot.name) + " in " + quoted(impl_->pager->path()) +
                        " cannot be read: " + e.what(),
                    e.kind(), withTable(e.facts(), impl_->pager->path(), slot.name));
    }
}

}  // namespace jet
