#pragma once
// Inside of jet::Database, shared by the reading and writing code of the engine.

#include <memory>
#include <string>
#include <vector>

#include "jet/catalog.h"
#include "jet/database.h"
#include "jet/header.h"
#include "jet/pager.h"
#include "jet/row_codec.h"
#include "jet/table_definition.h"
#include "jet/writer.h"

namespace jet {

// A user table as the catalog names it; its definition is read when first needed, so opening
// costs the same for a small file and a big one.
struct TableSlot {
    std::string name;
    std::uint32_t definitionPage = 0;
    std::size_t catalogIndex = 0;  // into Database::Impl::catalog

    struct Loaded {
        TableDefinition definition;
        TableDef def;
        RowLayout layout;
    };
    mutable std::unique_ptr<Loaded> loaded;
};

struct Database::Impl {
    std::unique_ptr<Pager> pager;
    DatabaseHeader header;
    std::vector<CatalogEntry> catalog;
    std::vector<TableSlot> tables;  // user tables in catalog order
    // System tables (MSysObjects and the like): readable by name, never listed.
    std::vector<TableSlot> systemTables;
    std::unique_ptr<Writer> writer;  // made on the first write

    // Reads the header and catalog of an opened pager; throws Error naming `path`.
    void load(const std::string& path);
    // Re-reads the catalog (after the writer changed it) and drops every loaded definition.
    void reloadCatalog();

    const TableSlot* find(std::string_view name) const;          // case-insensitive; null if absent
    const TableSlot* findUser(std::string_view name) const;
    const TableSlot& require(std::string_view name) const;       // Error naming the table
    const TableSlot::Loaded& loaded(const TableSlot& slot) const;
};

}  // namespace jet
