/*
 * Turns the table and column names of a statement into positions in the rows that are read.
 * addSource registers each table, need and needExpr mark the columns in use, and pick then numbers
 * the marked ones, so all marking has to come before it. bind copies a condition into a Bound tree
 * with slots in place of names and rejects comparisons of unlike types on the way. Sources keep
 * pointers to their database and table definition, so both must outlive the scope.
 */
#include "jetsql/scope.h"

#include "jetsql/error.h"
#include "jetsql/values.h"

namespace jetsql {

// Builds two maps that invert each other, with -1 for a column that is not read. If columns 1 and
// 3 of four are needed, picked is {1, 3} and slotOf is {-1, 0, -1, 1}.
void Source::pick() {
    picked.clear();
    slotOf.assign(def->columns.size(), -1);
    for (std::size_t i = 0; i < needed.size(); ++i) {
        if (!needed[i]) continue;
        slotOf[i] = static_cast<int>(picked.size());
        picked.push_back(static_cast<int>(i));
    }
    // An empty pick would mean "all columns" to the engine: read the cheapest one instead.
    if (picked.empty() && !def->columns.empty()) {
        slotOf[0] = 0;
        picked.push_back(0);
    }
}

std::string qualified(const std::string& table, const std::string& column) {
    return table.empty() ? column : table + "." + column;
}

jet::Database& Files::get(const std::optional<std::string>& path, jet::OpenMode mode) {
    if (!path) return main_;
    // An open file is found by its path as written, and `mode` counts only when the file is first
    // opened. Later calls get the same database whatever mode they pass.
    for (auto& [p, db] : opened_) {
        if (p == *path) return *db;
    }
    if (path->empty()) throw Error("The file name after IN is empty.");
    opened_.emplace_back(*path, jet::Database::open(*path, mode));
    return *opened_.back().second;
}

const jet::TableDef& findTable(jet::Database& db, const ast::TableRef& ref) {
    // Checked first so that a missing table is reported as UnknownTable, with the name in the
    // error's details and the IN file in its message.
    if (!db.hasTable(ref.name)) {
        throw Error(ErrorKind::UnknownTable,
                    "Unknown table '" + ref.name + "'" +
                        (ref.inPath ? " in file '" + *ref.inPath + "'" : std::string()) + ".",
                    {ref.name, {}});
    }
    return db.table(ref.name);
}

void Scope::addSource(jet::Database& db, const ast::TableRef& ref) {
    Source s;
    s.db = &db;
    s.def = &findTable(db, ref);
    s.reference = ref.alias.empty() ? ref.name : ref.alias;
    // One flag per column, all off: a column is read only once something marks it, apart from the
    // fallback in Source::pick.
    s.needed.assign(s.def->columns.size(), false);
    sources.push_back(std::move(s));
}

// A table's own name works even when it has an alias. The first source that matches either way
// wins, so with T joined to itself as a and b, the name T means a.
int Scope::sourceByName(const std::string& name) const {
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (compareTextNoCase(sources[i].reference, name) == 0 ||
            compareTextNoCase(sources[i].def->name, name) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

// Returns nothing for an unknown name, but throws when a bare column name occurs in two sources. A
// name with a table is looked up in that one source, so it cannot be ambiguous.
std::optional<ColumnRef> Scope::tryResolve(const std::string& table,
                                           const std::string& column) const {
    if (!table.empty()) {
        const int s = sourceByName(table);
        if (s < 0) return std::nullopt;
        const int c = sources[static_cast<std::size_t>(s)].def->columnIndex(column);
        if (c < 0) return std::nullopt;
        return ColumnRef{s, c};
    }
    std::optional<ColumnRef> found;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const int c = sources[i].def->columnIndex(column);
        if (c < 0) continue;
        if (found) throw Error("Column '" + column + "' is ambiguous: it is in '" +
                               sources[static_cast<std::size_t>(found->source)].reference +
                               "' and in '" + sources[i].reference + "'.");
        found = ColumnRef{static_cast<int>(i), c};
    }
    return found;
}

ColumnRef Scope::resolve(const std::string& table, const std::string& column) const {
    // Tested apart from the lookup, because tryResolve gives the same empty answer for an unknown
    // table and an unknown column.
    if (!table.empty() && sourceByName(table) < 0)
        throw Error(ErrorKind::UnknownTable, "Unknown table '" + table + "' in column '" + qualified(table, column) + "'.",
                    {table, column});
    if (auto r = tryResolve(table, column)) return *r;
    throw Error(ErrorKind::UnknownColumn, "Unknown column '" + qualified(table, column) + "'.", {table, column});
}

void Scope::need(const ColumnRef& r) {
    sources[static_cast<std::size_t>(r.source)].needed[static_cast<std::size_t>(r.column)] = true;
}

// Walks both operands down to the columns; a missing child ends the recursion. Names are resolved
// here, so an unknown or ambiguous one throws before any flag is set for it.
void Scope::needExpr(const ast::Expr* e) {
    if (!e) return;
    if (e->kind == ast::ExprKind::Column) need(resolve(e->table, e->column));
    needExpr(e->left.get());
    needExpr(e->right.get());
}

void Scope::pick() {
    int base = 0;
    for (auto& s : sources) {
        s.pick();
        // Each source gets its own range of positions, in the order the sources were added: with 3
        // and 2 columns picked, the bases are 0 and 3.
        s.base = base;
        base += static_cast<int>(s.picked.size());
    }
}

std::unique_ptr<Bound> Scope::bind(const ast::Expr* e) const {
    // A missing operand stays a null pointer in the bound tree, which lets the recursion below run
    // for every kind of node.
    if (!e) return nullptr;
    auto b = std::make_unique<Bound>();
    b->kind = e->kind;
    b->op = e->op;
    b->negated = e->negated;
    b->literal = e->literal;
    b->pattern = e->pattern;
    if (e->kind == ast::ExprKind::Aggregate)
        throw Error("Cannot have an aggregate function in a WHERE or ON clause.");
    if (e->kind == ast::ExprKind::Column) b->slot = slot(resolve(e->table, e->column));
    if (e->kind == ast::ExprKind::Compare) checkComparable(*e->left, *e->right);
    if (e->kind == ast::ExprKind::In) {
        // Each item is checked against the left side by itself, so one unlike item rejects the
        // whole list. Only the literals are kept.
        for (const auto& item : e->list) {
            checkComparable(*e->left, *item);
            b->list.push_back(item->literal);
        }
    }
    b->left = bind(e->left.get());
    b->right = bind(e->right.get());
    return b;
}

// Jet refuses a comparison of unlike types when it compiles the statement, before any row
// is read; so does this, for columns and literals whose types are known.
void Scope::checkComparable(const ast::Expr& a, const ast::Expr& b) const {
    enum class Kind { Unknown, Text, Number, Date, Bytes, Guid };
    auto kindOf = [&](const ast::Expr& e) {
        if (e.kind == ast::ExprKind::Column) {
            switch (column(resolve(e.table, e.column)).type) {
            case jet::ColumnType::Text:
            case jet::ColumnType::Memo: return Kind::Text;
            case jet::ColumnType::DateTime: return Kind::Date;
            case jet::ColumnType::Binary:
            case jet::ColumnType::OLE: return Kind::Bytes;
            case jet::ColumnType::GUID: return Kind::Guid;
            default: return Kind::Number;
            }
        }
        // Conditions count as numbers, so one can be compared with a number or a date but not with
        // a text.
        if (e.kind != ast::ExprKind::Literal) return Kind::Number;  // a nested condition
        switch (e.literal.index()) {
        // A null literal has no type and passes against anything.
        case 0: return Kind::Unknown;
        case 5: return Kind::Date;
        case 6: return Kind::Text;
        case 7: return Kind::Bytes;
        case 8: return Kind::Guid;
        default: return Kind::Number;
        }
    };
    const Kind x = kindOf(a), y = kindOf(b);
    if (x == Kind::Unknown || y == Kind::Unknown || x == y) return;
    // Numbers and dates compare freely with each other. A text column against the number 5 gets
    // past neither this test nor the next and ends in the mismatch error.
    const bool numeric =
        (x == Kind::Number || x == Kind::Date) && (y == Kind::Number || y == Kind::Date);
    if (numeric) return;
    // A text meets a date: a text literal must read as a date; a text column is read per row.
    if ((x == Kind::Text && y == Kind::Date) || (x == Kind::Date && y == Kind::Text)) {
        const ast::Expr& text = x == Kind::Text ? a : b;
        // The kind is tested first because only a literal is sure to hold a string here; for a
        // column, std::get could throw. A text literal that does not parse as a date falls through
        // to the error.
        if (text.kind != ast::ExprKind::Literal ||
            parseDateLiteral(std::get<std::string>(text.literal)))
            return;
    }
    throw Error(ErrorKind::TypeMismatch, "Data type mismatch in criteria expression.");
}

}  // namespace jetsql
