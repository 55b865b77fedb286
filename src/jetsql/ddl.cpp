#include "jetsql/ddl.h"

#include <string>

#include "jetsql/error.h"
#include "jetsql/scope.h"
#include "jetsql/values.h"

namespace jetsql {

void runCreateTable(const ast::CreateTable& create, jet::Database& db) {
    if (db.hasTable(create.table.name))
        throw Error(ErrorKind::TableExists, "Table '" + create.table.name + "' already exists.", {create.table.name, {}});
    const auto& def = create.def;
    for (std::size_t i = 0; i < def.columns.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (compareTextNoCase(def.columns[i].name, def.columns[j].name) == 0)
                throw Error("Column '" + def.columns[i].name + "' is defined twice.");
        }
    }
    for (const auto& ix : def.indexes) {
        for (const auto& c : ix.columns) {
            if (def.columnIndex(c.column) < 0)
                throw Error(ErrorKind::UnknownColumn, "Unknown column '" + c.column + "' in index '" + ix.name + "'.",
                            {def.name, c.column});
        }
    }
    jet::Database::Transaction tx(db);
    db.createTable(def);
    tx.commit();
}

void runDropTable(const ast::DropTable& drop, jet::Database& db) {
    findTable(db, drop.table);
    jet::Database::Transaction tx(db);
    db.dropTable(drop.table.name);
    tx.commit();
}

void runAddColumn(const ast::AddColumn& add, jet::Database& db) {
    const std::string table = findTable(db, add.table).name;  // the definition goes with the write
    if (db.table(table).columnIndex(add.column.name) >= 0)
        throw Error("Column '" + add.column.name + "' already exists in table '" + table + "'.");
    jet::Database::Transaction tx(db);
    db.addColumn(table, add.column);
    tx.commit();
}

void runCreateIndex(const ast::CreateIndex& create, jet::Database& db) {
    const std::string table = findTable(db, create.table).name;  // the definition goes with the write
    for (const auto& ix : db.table(table).indexes)
        if (compareTextNoCase(ix.name, create.index.name) == 0)
            throw Error("Index '" + create.index.name + "' already exists on table '" + table + "'.");
    jet::Database::Transaction tx(db);
    db.createIndex(table, create.index);
    tx.commit();
}

void runDropIndex(const ast::DropIndex& drop, jet::Database& db) {
    const std::string table = findTable(db, drop.table).name;
    bool found = false;
    for (const auto& ix : db.table(table).indexes) found = found || compareTextNoCase(ix.name, drop.name) == 0;
    if (!found) throw Error("Unknown index '" + drop.name + "' on table '" + table + "'.");
    jet::Database::Transaction tx(db);
    db.dropIndex(table, drop.name);
    tx.commit();
}

}  // namespace jetsql
