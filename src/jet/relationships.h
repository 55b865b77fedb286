#pragma once
// Relationships as Access keeps them in MSysRelationships: one row per column pair, grouped by
// the relationship's name. With referential integrity enforced, a row of `table` whose key
// columns all hold values must match a row of `referencedTable`.

#include <cstdint>
#include <string>
#include <vector>

namespace jet {

class Database;

struct Relationship {
    // grbit bits, as Jet writes them.
    static constexpr std::uint32_t kUnique = 0x00000001;         // one-to-one
    static constexpr std::uint32_t kDontEnforce = 0x00000002;    // no referential integrity
    static constexpr std::uint32_t kInherited = 0x00000004;      // kept in a linked database
    static constexpr std::uint32_t kCascadeUpdates = 0x00000100;
    static constexpr std::uint32_t kCascadeDeletes = 0x00001000;

    std::string name;
    std::string table;                // szObject: the table whose rows refer ("many" side)
    std::vector<std::string> columns;
    std::string referencedTable;      // szReferencedObject: the table referred to ("one" side)
    std::vector<std::string> referencedColumns;
    std::uint32_t flags = 0;
    // False when its rows disagree (column count, positions, tables): it cannot be checked.
    bool complete = true;

    bool enforced() const { return (flags & (kDontEnforce | kInherited)) == 0; }
    bool cascadesDeletes() const { return (flags & kCascadeDeletes) != 0; }
};

// Every relationship of the database; none when it has no MSysRelationships table.
std::vector<Relationship> readRelationships(const Database& db);

}  // namespace jet
