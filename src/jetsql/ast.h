#pragma once
// Parsed statements, as the parser builds them and the executor reads them. Names are kept as
// written; matching them to tables and columns (without regard to case) is the executor's work.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "jet/value.h"
#include "jetsql/like_pattern.h"

namespace jetsql::ast {

enum class ExprKind { Literal, Column, Not, And, Or, Compare, IsNull, In, Like, Aggregate };
enum class CompareOp { Eq, Ne, Lt, Le, Gt, Ge };
enum class AggregateKind { Count, Sum, Min, Max, Avg };

struct Expr {
    ExprKind kind = ExprKind::Literal;
    std::size_t offset = 0;  // byte offset in the statement, for messages
    jet::Value literal;      // Literal
    std::string number;      // a number Literal as written, sign included: exact conversions start here
    std::string table;       // Column: qualifier as written, may be empty
    std::string column;      // Column
    CompareOp op = CompareOp::Eq;  // Compare
    bool negated = false;    // IsNull: Is Not Null; In: Not In; Like: Not Like
    AggregateKind aggregate = AggregateKind::Count;  // Aggregate: of `column`, or of every row when `column` is empty (COUNT(*))
    std::unique_ptr<Expr> left, right;  // Not, IsNull, In: left only; Like: the text, the pattern
    std::shared_ptr<const LikePattern> pattern;  // Like with a text literal for its pattern: read once
    std::vector<std::unique_ptr<Expr>> list;  // In: the values
};
using ExprPtr = std::unique_ptr<Expr>;

struct TableRef {
    std::string name;
    std::string alias;                  // empty when none
    std::optional<std::string> inPath;  // IN 'file'
    std::size_t offset = 0;
};

struct SelectItem {
    enum class Kind { All, TableAll, Column, Aggregate };
    Kind kind = Kind::All;
    std::string table;   // TableAll, and Column when qualified
    std::string column;  // Column
    std::string alias;   // Column or Aggregate ... AS alias
    std::size_t offset = 0;
    std::shared_ptr<const Expr> aggregate;  // Aggregate
};

struct Join {
    bool left = true;  // LEFT JOIN, else INNER JOIN
    TableRef table;
    ExprPtr on;
};

struct OrderTerm {
    std::string table;
    std::string column;
    bool descending = false;
    std::size_t offset = 0;
};

struct Select {
    bool distinct = false;
    std::vector<SelectItem> items;
    std::optional<TableRef> into;  // SELECT ... INTO table [IN 'file']
    TableRef from;
    std::optional<Join> join;
    ExprPtr where;
    std::vector<OrderTerm> groupBy;  // the terms' `descending` is unused
    ExprPtr having;
    std::vector<OrderTerm> orderBy;

    // Whether the rows are summed up: GROUP BY, HAVING or an aggregate in the select list.
    bool grouped() const {
        if (!groupBy.empty() || having) return true;
        for (const auto& item : items)
            if (item.kind == SelectItem::Kind::Aggregate) return true;
        return false;
    }
};

struct ColumnName {
    std::string name;
    std::size_t offset = 0;
};

struct Insert {
    TableRef table;
    std::vector<ColumnName> columns;  // empty: by position (VALUES) or by name (SELECT)
    std::vector<std::vector<ExprPtr>> values;  // VALUES (...)
    std::unique_ptr<Select> select;            // or INSERT ... SELECT
};

struct Delete {
    TableRef table;
    ExprPtr where;
};

struct Assignment {
    ColumnName column;
    ExprPtr value;
};

struct Update {
    TableRef table;
    std::vector<Assignment> assignments;
    ExprPtr where;
};

struct CreateIndex {
    TableRef table;
    jet::Index index;
    std::size_t offset = 0;  // of the index name
};

struct DropIndex {
    TableRef table;
    std::string name;
};

struct DropTable {
    TableRef table;
};

struct CreateTable {
    TableRef table;
    jet::TableDef def;
};

struct AddColumn {
    TableRef table;
    jet::Column column;
};

using Statement = std::variant<Select, Insert, Delete, DropTable, CreateTable, AddColumn, Update, CreateIndex,
                               DropIndex>;

}  // namespace jetsql::ast
