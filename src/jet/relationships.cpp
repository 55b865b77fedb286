/*
 * Collects the rows of MSysRelationships into one Relationship per name, in the order the names
 * first turn up in the scan. The scan only groups rows; column order and consistency are settled
 * afterwards, once a group has all its rows. Contradictory rows do not stop the reading: they
 * clear `complete` and the relationship is still returned.
 */
#include "jet/relationships.h"

#include <algorithm>
#include <map>

#include "jet/database.h"
#include "jet/text_codec.h"

namespace jet {

std::vector<Relationship> readRelationships(const Database& db) {
    static constexpr const char* kTable = "MSysRelationships";
    if (!db.hasTable(kTable)) return {};
    const TableDef& def = db.table(kTable);
    // The order here fixes the indexes the scan callback uses: v[0] is szRelationship, v[4]
    // szObject, v[7] szReferencedColumn.
    static constexpr const char* kNames[] = {"szRelationship", "grbit",      "ccolumn",
                                             "icolumn",        "szObject",   "szColumn",
                                             "szReferencedObject", "szReferencedColumn"};
    std::vector<int> columns;
    for (const char* n : kNames) {
        const int c = def.columnIndex(n);
        if (c < 0) throw Error(std::string("The relationships table of the database has no column ") + n + ".");
        columns.push_back(c);
    }
    struct Part {
        std::int64_t count = 0, position = 0;
        std::string column, referencedColumn;
    };
    struct Pending {
        Relationship r;
        std::vector<Part> parts;
    };
    std::map<std::string, Pending> byName;  // by folded name: names match without regard to case
    std::vector<std::string> order;
    auto text = [](const Value& v) {
        const auto* s = std::get_if<std::string>(&v);
        return s ? *s : std::string();
    };
    // A value that is not an integer becomes -1, which equals no part count and no position, so
    // such a row leaves its relationship incomplete.
    auto number = [](const Value& v) {
        const auto* i = std::get_if<std::int64_t>(&v);
        return i ? *i : std::int64_t(-1);
    };
    db.scan(kTable, [&](RowId, std::span<const Value> v) {
        const std::string name = text(v[0]);
        const std::string key = foldCase(name);
        auto [it, fresh] = byName.try_emplace(key);
        Pending& p = it->second;
        // The first row of a name sets the tables and flags; later rows must agree with it.
        if (fresh) {
            order.push_back(key);
            p.r.name = name;
            p.r.flags = std::uint32_t(number(v[1]));
            p.r.table = text(v[4]);
            p.r.referencedTable = text(v[6]);
        } else if (!sameName(p.r.table, text(v[4])) || !sameName(p.r.referencedTable, text(v[6])) ||
                   p.r.flags != std::uint32_t(number(v[1]))) {
            p.r.complete = false;
        }
        p.parts.push_back({number(v[2]), number(v[3]), text(v[5]), text(v[7])});
        return true;
    }, columns);

    std::vector<Relationship> out;
    for (const std::string& key : order) {
        Pending& p = byName[key];
        // Rows may come in any order. Once sorted, positions must run 0, 1, 2 without gap or
        // repeat: 0 and 2 fail at i = 1, and so do 0 and 0.
        std::sort(p.parts.begin(), p.parts.end(), [](const Part& a, const Part& b) { return a.position < b.position; });
        for (std::size_t i = 0; i < p.parts.size(); ++i) {
            const Part& part = p.parts[i];
            if (part.count != std::int64_t(p.parts.size()) || part.position != std::int64_t(i) ||
                part.column.empty() || part.referencedColumn.empty())
                p.r.complete = false;
            p.r.columns.push_back(part.column);
            p.r.referencedColumns.push_back(part.referencedColumn);
        }
        if (p.r.table.empty() || p.r.referencedTable.empty()) p.r.complete = false;
        out.push_back(std::move(p.r));
    }
    return out;
}

}  // namespace jet
