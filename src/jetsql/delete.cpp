#include "jetsql/delete.h"

#include <vector>

#include "jetsql/engine_scan.h"
#include "jetsql/expression.h"
#include "jetsql/index_plan.h"
#include "jetsql/scope.h"

namespace jetsql {

using jet::Value;

std::size_t runDelete(const ast::Delete& del, jet::Database& db) {
    Scope scope;
    scope.addSource(db, del.table);
    scope.needExpr(del.where.get());
    scope.pick();
    const auto where = scope.bind(del.where.get());
    std::vector<jet::RowId> ids;
    const auto keep = [&](jet::RowId id, std::span<const Value> cells) {
        if (matches(where.get(), RowView{cells, {}})) ids.push_back(id);
        return true;
    };
    // A WHERE that an index answers judges only the rows it finds.
    if (const auto candidates = candidateRows(db, scope, del.where.get())) {
        const auto all = [](std::span<const Value>) { return true; };
        filteredScan(db, scope.sources[0].def->name, scope.sources[0].picked, all, scope.sources[0].picked, keep,
                     &*candidates);
    } else {
        db.scan(scope.sources[0].def->name, keep, scope.sources[0].picked);
    }
    if (ids.empty()) return 0;
    jet::Database::Transaction tx(db);
    const std::size_t n = db.deleteRows(scope.sources[0].def->name, ids);
    tx.commit();
    return n;
}

}  // namespace jetsql
