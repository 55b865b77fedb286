#include "jet/compact.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <span>

#include "jet/bytes.h"
#include "jet/database.h"
#include "jet/database_impl.h"
#include "jet/file_ops.h"
#include "jet/format.h"
#include "jet/header.h"
#include "jet/journal.h"
#include "jet/pager.h"
#include "jet/text_codec.h"
#include "jet/writer.h"

namespace jet {
namespace {

std::string inQuotes(const std::string& s) { return "'" + s + "'"; }

// Catalog columns that hold the id of an object; a table's id is its definition page.
struct IdColumn {
    const char* table;
    const char* column;
};
constexpr IdColumn kIdColumns[] = {
    {"MSysObjects", "Id"},          {"MSysObjects", "ParentId"},
    {"MSysACEs", "ObjectId"},       {"MSysQueries", "ObjectId"},
    {"MSysNavPaneObjectIDs", "Id"}, {"MSysNavPaneGroupToObjects", "ObjectID"},
    {"MSysNavPaneGroups", "ObjectID"},
};

// Old table id to new; ids of other objects (containers, queries, forms) stay as they are.
using IdMap = std::map<std::int64_t, std::int64_t>;

std::vector<int> idColumnsOf(const std::string& table, const TableDef& def) {
    std::vector<int> out;
    for (const IdColumn& c : kIdColumns) {
        if (!sameName(table, c.table)) continue;
        const int at = def.columnIndex(c.column);
        if (at >= 0 && def.columns[std::size_t(at)].type == ColumnType::Long) out.push_back(at);
    }
    return out;
}

void renumber(std::vector<Value>& row, const std::vector<int>& idColumns, const IdMap& ids) {
    for (int c : idColumns)
        if (auto* v = std::get_if<std::int64_t>(&row[std::size_t(c)]))
            if (auto to = ids.find(*v); to != ids.end()) *v = to->second;
}

// A fingerprint of a row's cells, exact to the bit (a NaN equals itself, 0.0 differs from -0.0).
// Eight bytes at a time; each step maps the state one to one for a given word, so two rows that
// differ in one word always differ in their fingerprints.
class RowHash {
public:
    void add(const void* data, std::size_t n) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        for (; n >= 8; n -= 8, p += 8) mix(load64(p));
        if (n > 0) {
            std::uint64_t last = n;  // the length keeps "a" apart from "a\0"
            for (std::size_t i = 0; i < n; ++i) last |= std::uint64_t{p[i]} << (8 * (i + 1));
            mix(last);
        }
    }
    template <class T>
    void addPlain(const T& x) { add(&x, sizeof x); }
    std::uint64_t value() const { return h_; }

private:
    void mix(std::uint64_t w) {
        h_ = (h_ ^ w) * 0x9E3779B97F4A7C15ull;
        h_ ^= h_ >> 29;
    }

    std::uint64_t h_ = 0xCBF29CE484222325ull;
};

std::uint64_t fingerprint(std::span<const Value> cells) {
    RowHash h;
    for (const Value& v : cells) {
        h.addPlain(std::uint8_t(v.index()));
        std::visit([&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
            } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, Bytes>) {
                h.addPlain(std::uint64_t(x.size()));
                h.add(x.data(), x.size());
            } else if constexpr (std::is_same_v<T, Currency>) {
                h.addPlain(x.scaled);
            } else if constexpr (std::is_same_v<T, DateTime>) {
                h.addPlain(x.days);
            } else if constexpr (std::is_same_v<T, Guid>) {
                h.add(x.bytes.data(), x.bytes.size());
            } else if constexpr (std::is_same_v<T, Decimal>) {
                h.addPlain(x.negative);
                h.addPlain(x.scale);
                for (auto m : x.magnitude) h.addPlain(m);
            } else {
                h.addPlain(x);
            }
        }, v);
    }
    return h.value();
}

// Rough bytes a row holds in memory, to keep each written batch small.
std::size_t footprint(const std::vector<Value>& row) {
    std::size_t n = 0;
    for (const Value& v : row) {
        n += sizeof(Value);
        if (auto s = std::get_if<std::string>(&v)) n += s->size();
        else if (auto b = std::get_if<Bytes>(&v)) n += b->size();
    }
    return n;
}

// Each batch is one write of the new file: its pages stay in memory until it commits.
constexpr std::size_t kBatchRows = 20000;
constexpr std::size_t kBatchBytes = 8u << 20;

struct SourceTable {
    std::string name;
    TableDefinition definition;
    std::int64_t id = 0;
    std::uint64_t rows = 0;
    std::vector<std::uint64_t> fingerprints;  // of the rows as written, in order
};

std::uint64_t fileSize(const std::string& path) {
    std::error_code ec;
    const auto n = std::filesystem::file_size(std::filesystem::u8path(path), ec);
    return ec ? 0 : std::uint64_t(n);
}

void report(const CompactProgressFn& progress, CompactProgress::Stage stage, std::uint64_t done, std::uint64_t total) {
    if (progress) progress(CompactProgress{stage, done, std::max(done, total)});
}

// The tables of the source in catalog order, MSysObjects first: it must get page 2.
std::vector<SourceTable> sourceTables(const Database& db) {
    const Database::Impl& impl = db.internals();
    std::vector<SourceTable> out;
    std::map<std::uint32_t, std::string> pages;
    for (const CatalogEntry& e : impl.catalog) {
        if (!e.isTable()) continue;
        if (auto [at, fresh] = pages.emplace(e.definitionPage(), e.name); !fresh)
            throw Error("The tables " + inQuotes(at->second) + " and " + inQuotes(e.name) +
                        " share one definition page: the catalog is damaged.");
        SourceTable t;
        t.name = e.name;
        t.id = e.id;
        try {
            t.definition = readTableDefinition(*impl.pager, e.definitionPage());
        } catch (const Error& err) {
            throw Error("The table " + inQuotes(e.name) + " cannot be read: " + err.what());
        }
        out.push_back(std::move(t));
    }
    const auto objects = std::find_if(out.begin(), out.end(), [](const SourceTable& t) {
        return t.definition.firstPage == format::kCatalogPage;
    });
    if (objects == out.end()) throw Error("The catalog does not list its own table.");
    std::rotate(out.begin(), objects, objects + 1);
    return out;
}

// Writes every table of `db` into the bare file it makes at `target` (`created` set once that
// file is ours to remove); fills in the row fingerprints.
IdMap copyTables(const Database& db, std::vector<SourceTable>& tables, const std::string& target,
                 const CompactProgressFn& progress, bool& created) {
    std::vector<std::uint8_t> header(format::kPageSize);
    if (db.internals().pager->readAt(0, header.data(), header.size()) != header.size())
        throw Error("The database header cannot be read.");
    createBareDatabaseFile(target, header);
    created = true;

    Pager pager(target, OpenMode::ReadWrite);
    Writer writer(pager);
    std::vector<TableDefinition> definitions;
    for (const SourceTable& t : tables) definitions.push_back(t.definition);
    const std::vector<std::uint32_t> pages = writer.createTablesLike(definitions);
    IdMap ids;
    for (std::size_t i = 0; i < tables.size(); ++i)
        ids[tables[i].id] = std::int64_t(std::uint32_t(tables[i].id) & 0xFF000000u) | std::int64_t(pages[i]);

    std::uint64_t total = 0, done = 0;
    for (const SourceTable& t : tables) total += t.definition.rowCount;
    report(progress, CompactProgress::Stage::Copying, 0, total);
    for (std::size_t i = 0; i < tables.size(); ++i) {
        SourceTable& t = tables[i];
        const std::vector<int> idColumns = idColumnsOf(t.name, db.table(t.name));
        // The rows of a batch are kept for the next one, so their texts reuse their memory.
        std::vector<std::vector<Value>> batch;
        std::size_t used = 0;
        std::size_t batchBytes = 0;
        auto flush = [&] {
            if (used == 0) return;
            writer.insertRows(pages[i], t.name, std::span<const std::vector<Value>>(batch.data(), used));
            done += used;
            report(progress, CompactProgress::Stage::Copying, done, total);
            used = 0;
            batchBytes = 0;
        };
        db.scan(t.name, [&](RowId, std::span<const Value> cells) {
            if (used == batch.size()) batch.emplace_back();
            std::vector<Value>& row = batch[used++];
            row.assign(cells.begin(), cells.end());
            renumber(row, idColumns, ids);
            t.fingerprints.push_back(fingerprint(row));
            batchBytes += footprint(row);
            if (used >= kBatchRows || batchBytes >= kBatchBytes) flush();
            return true;
        });
        flush();
        t.rows = t.fingerprints.size();
    }
    return ids;
}

bool sameShape(const TableDef& a, const TableDef& b) {
    if (a.columns.size() != b.columns.size() || a.indexes.size() != b.indexes.size()) return false;
    for (std::size_t i = 0; i < a.columns.size(); ++i) {
        const Column& x = a.columns[i];
        const Column& y = b.columns[i];
        if (x.name != y.name || x.type != y.type || x.length != y.length || x.fixedLength != y.fixedLength ||
            x.autoNumber != y.autoNumber || x.required != y.required || x.precision != y.precision || x.scale != y.scale)
            return false;
    }
    for (std::size_t i = 0; i < a.indexes.size(); ++i) {
        const Index& x = a.indexes[i];
        const Index& y = b.indexes[i];
        if (x.name != y.name || x.primaryKey != y.primaryKey || x.unique != y.unique || x.ignoreNulls != y.ignoreNulls ||
            x.required != y.required || x.foreignKey != y.foreignKey || x.columns.size() != y.columns.size())
            return false;
        for (std::size_t k = 0; k < x.columns.size(); ++k)
            if (x.columns[k].column != y.columns[k].column || x.columns[k].ascending != y.columns[k].ascending) return false;
    }
    return true;
}

// Reads the written file back as any opener would and compares it with what was copied.
void checkCopy(const Database& source, const std::vector<SourceTable>& tables, const IdMap& ids,
               const std::string& target, const CompactProgressFn& progress) {
    const auto copy = Database::open(target, OpenMode::ReadOnly);
    const Database::Impl& impl = copy->internals();
    std::uint64_t total = 0, done = 0;
    for (const SourceTable& t : tables) total += t.rows;
    std::size_t tableCount = 0;
    for (const CatalogEntry& e : impl.catalog) tableCount += e.isTable() ? 1 : 0;
    if (tableCount != tables.size())
        throw Error("The compacted file lists " + std::to_string(tableCount) + " tables instead of " +
                    std::to_string(tables.size()) + ".");
    for (const SourceTable& t : tables) {
        const auto newId = ids.at(t.id);
        const auto entry = std::find_if(impl.catalog.begin(), impl.catalog.end(), [&](const CatalogEntry& e) {
            return e.isTable() && sameName(e.name, t.name);
        });
        if (entry == impl.catalog.end() || entry->id != newId)
            throw Error("The compacted file lost the table " + inQuotes(t.name) + " from its catalog.");
        if (!sameShape(source.table(t.name), copy->table(t.name)))
            throw Error("The table " + inQuotes(t.name) + " changed its columns or indexes in the compacted file.");
        std::size_t row = 0;
        bool same = true;
        copy->scan(t.name, [&](RowId, std::span<const Value> cells) {
            same = row < t.fingerprints.size() && fingerprint(cells) == t.fingerprints[row];
            ++row;
            if (++done % 4096 == 0) report(progress, CompactProgress::Stage::Checking, done, total);
            return same;
        });
        if (!same || row != t.fingerprints.size())
            throw Error("The table " + inQuotes(t.name) + " reads back differently from the compacted file.");
    }
    report(progress, CompactProgress::Stage::Checking, done, total);
}

// Whether `file` is what a compaction of a file of `original`'s owner left when it was stopped: a
// regular file of one name, of that owner, holding a Jet 4 database (the copy) or our journal.
bool leftoverOfOurs(const std::string& file, const files::Ownership& original, bool journal) {
    files::Found found = files::openExisting(file);
    if (found.kind != files::Found::Kind::Regular) return false;
    const files::Ownership o = files::ownershipOf(found.file.get());
    if (o.links != 1 || o.owner != original.owner) return false;
    std::vector<std::uint8_t> head(format::kPageSize);
    head.resize(files::readAt(found.file.get(), head.data(), head.size(), 0, inQuotes(file)));
    if (journal) return head.size() >= sizeof kJournalMagic && std::memcmp(head.data(), kJournalMagic, sizeof kJournalMagic) == 0;
    try {
        readHeader(head, file);
        return true;
    } catch (const Error&) {
        return false;
    }
}

// The copy and whatever journal its last batch left beside it.
void removeCopy(const std::string& target) {
    files::remove(target + "-journal");
    files::remove(target);
}

CompactSummary compactOpenDatabase(const Database& db, const std::string& target, const CompactProgressFn& progress) {
    CompactSummary summary;
    summary.sizeBefore = db.internals().pager->fileSize();
    bool created = false;
    try {
        std::vector<SourceTable> tables = sourceTables(db);
        if (files::openExisting(target).kind != files::Found::Kind::Missing)
            throw Error("Cannot compact into " + inQuotes(target) + ": something is already there.");
        const IdMap ids = copyTables(db, tables, target, progress, created);
        checkCopy(db, tables, ids, target, progress);
        summary.tables = tables.size();
        for (const SourceTable& t : tables) summary.rows += t.rows;
    } catch (const Error& e) {
        if (created) removeCopy(target);
        throw Error("Cannot compact " + inQuotes(db.path()) + ": " + e.what());
    } catch (...) {
        if (created) removeCopy(target);
        throw;
    }
    summary.sizeAfter = fileSize(target);
    return summary;
}

}  // namespace

CompactSummary compactDatabase(const std::string& source, const std::string& target, const CompactProgressFn& progress) {
    const auto db = Database::open(source, OpenMode::ReadOnly);
    return compactOpenDatabase(*db, target, progress);
}

CompactSummary compactDatabaseInPlace(const std::string& path, const CompactProgressFn& progress) {
    // Exclusive from start to end: nobody writes rows into the original that the copy would not
    // have, nor opens it between the check and the rename.
    auto db = Database::open(path, OpenMode::ReadWrite);
    const std::string resolved = db->internals().pager->resolvedPath();
    files::Found original = files::openExisting(resolved);
    if (original.kind != files::Found::Kind::Regular)
        throw Error("Cannot compact " + inQuotes(path) + ": it is not a regular file.");
    const files::Ownership ownership = files::ownershipOf(original.file.get());
    // The copy replaces one name of the file: the others would keep the old data.
    if (ownership.links > 1)
        throw Error("Cannot compact " + inQuotes(path) + " in place: the file has " + std::to_string(ownership.links) +
                    " names (hard links), and the others would keep the old data. Compact it into a new file instead.");
    // Copies beside it are what compactions stopped by a crash left: none can be running while
    // the original is held exclusively. Only what is provably such a leftover is removed; other
    // files of those names are passed over.
    const auto there = [](const std::string& file) { return files::openExisting(file).kind != files::Found::Kind::Missing; };
    const auto copyName = [&](int n) { return resolved + ".compact" + (n == 1 ? std::string() : "-" + std::to_string(n)); };
    constexpr int kCopyNames = 100;
    for (int n = 1; n <= kCopyNames; ++n) {
        const std::string copy = copyName(n);
        const bool copyThere = there(copy), journalThere = there(copy + "-journal");
        if (!copyThere && !journalThere) continue;
        if ((!copyThere || leftoverOfOurs(copy, ownership, false)) &&
            (!journalThere || leftoverOfOurs(copy + "-journal", ownership, true)))
            removeCopy(copy);
    }
    std::string fresh;
    for (int n = 1; fresh.empty(); ++n) {
        if (!there(copyName(n))) fresh = copyName(n);
        else if (n >= kCopyNames)
            throw Error("Cannot compact " + inQuotes(path) + ": too many files named like " + inQuotes(copyName(1)) + " beside it.");
    }
    const CompactSummary summary = compactOpenDatabase(*db, fresh, progress);
#ifdef _WIN32
    db.reset();  // Windows renames nothing over a file that is open
#endif
    try {
        // The compacted file keeps who may read it and whom it belongs to, or it does not replace it.
        files::Found copy = files::openExisting(fresh);
        if (copy.kind != files::Found::Kind::Regular) throw Error("The compacted copy " + inQuotes(fresh) + " went missing.");
        files::setOwnership(copy.file.get(), ownership, "the compacted copy");
        copy.file.close();
        files::replace(fresh, resolved);
        files::syncFolderOf(resolved);
    } catch (const Error& e) {
        removeCopy(fresh);
        throw Error("Cannot compact " + inQuotes(path) + ": " + e.what() + " The file was not changed.");
    }
    return summary;
}

}  // namespace jet
