#pragma once
// The engine's integrity check: reads a whole file and reports every place where its parts
// disagree, the way SQLite's integrity_check does. For each table: its definition, its rows
// (every cell decoded, long values followed), its stored row count, its usage map against the
// pages that carry its rows; for each index: the tree's pages (types, owner, order of entries,
// each node entry equal to the last entry below its child, sibling links, no page reached twice)
// and its entries against the rows' keys; for the file: no page claimed twice and no page in
// use marked free in the file's page map.

#include <cstdint>
#include <string>
#include <vector>

namespace jet {

class Database;

struct IntegrityFinding {
    // A warning is what Access itself leaves behind in sound files (stale row counts of system
    // tables, index statistics): worth a line, not a damaged file.
    bool warning = false;
    std::string table;   // empty for the file as a whole
    std::string index;   // empty when not about an index
    std::uint32_t page = 0;  // 0 when not about one page
    std::string what;
    // "TABLE: index NAME: page N: what", leaving out the parts that are empty.
    std::string line() const;
};

struct TableCheck {
    std::string name;
    bool system = false;
    std::size_t rows = 0;
    std::size_t indexes = 0;
};

struct IntegrityReport {
    std::vector<TableCheck> tables;           // every table, system tables first
    std::vector<IntegrityFinding> findings;   // warnings among them
    bool sound() const;                       // no finding other than warnings
};

IntegrityReport checkIntegrity(const Database& db);

}  // namespace jet
