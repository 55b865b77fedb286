#pragma once
// The tables a statement reads (FROM, JOIN, the files named by IN) and the resolution of its
// column names to the cells each table's scan hands out.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "jet/database.h"
#include "jetsql/ast.h"
#include "jetsql/expression.h"

namespace jetsql {

// One table of a statement and the columns the statement reads from it.
struct Source {
    jet::Database* db = nullptr;
    const jet::TableDef* def = nullptr;
    std::string reference;        // the alias, or the table name as written
    std::vector<bool> needed;     // per column of def
    std::vector<int> picked;      // positions handed to scan, ascending
    std::vector<int> slotOf;      // column position -> slot within this source, -1 if not read
    int base = 0;                 // first slot of this source in a RowView

    int slot(int column) const { return base + slotOf[static_cast<std::size_t>(column)]; }

    // Turns `needed` into `picked` and `slotOf`.
    void pick();
};

struct ColumnRef {
    int source = 0;
    int column = 0;
};

// "table.column", or the column alone when no table is named.
std::string qualified(const std::string& table, const std::string& column);

// Opens the files named by IN for the statement's duration and finds tables in them.
class Files {
public:
    explicit Files(jet::Database& main) : main_(main) {}

    jet::Database& get(const std::optional<std::string>& path, jet::OpenMode mode);

private:
    jet::Database& main_;
    std::vector<std::pair<std::string, std::unique_ptr<jet::Database>>> opened_;
};

// The table's definition; Error naming the table (and its file) when there is none.
const jet::TableDef& findTable(jet::Database& db, const ast::TableRef& ref);

class Scope {
public:
    std::vector<Source> sources;

    // Adds the table `ref` names in `db`, none of its columns read yet; Error when there is none.
    void addSource(jet::Database& db, const ast::TableRef& ref);

    // By alias or table name, without regard to case; -1 when none.
    int sourceByName(const std::string& name) const;

    // The column a name means; nullopt when none; Error when an unqualified name is in both tables.
    std::optional<ColumnRef> tryResolve(const std::string& table, const std::string& column) const;
    // As tryResolve, with an Error naming what is unknown.
    ColumnRef resolve(const std::string& table, const std::string& column) const;

    // Marks the column, or every column an expression names, as read.
    void need(const ColumnRef& r);
    void needExpr(const ast::Expr* e);

    // Fixes the slots of every source once all needs are known.
    void pick();

    int slot(const ColumnRef& r) const {
        return sources[static_cast<std::size_t>(r.source)].slot(r.column);
    }

    // The expression with its columns as slots; types checked as Jet checks them.
    std::unique_ptr<Bound> bind(const ast::Expr* e) const;

    const jet::Column& column(const ColumnRef& r) const {
        return sources[static_cast<std::size_t>(r.source)]
            .def->columns[static_cast<std::size_t>(r.column)];
    }

private:
    void checkComparable(const ast::Expr& a, const ast::Expr& b) const;
};

}  // namespace jetsql
