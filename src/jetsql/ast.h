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

namespace jetsql::ast {

enum class ExprKind { Literal, Column, Not, And, Or, Compare, IsNull };
enum class CompareOp { Eq, Ne, Lt, Le, Gt, Ge };

struct Expr {
    ExprKind kind = ExprKind::Literal;
    std::size_t offset = 0;  // byte offset in the statement, for messages
    jet::Value literal;      // Literal
    std::string number;      // a number Literal as written, sign included: exact conversions start here
    std::string table;       // Column: qualifier as written, may be empty
    std::string column;      // Column
    CompareOp op = CompareOp::Eq;  // Compare
    bool negated = false;    // IsNull: Is Not Null
    std::unique_ptr<Expr> left, right;  // Not, IsNull: left only
};
using ExprPtr = std::unique_ptr<Expr>;

struct TableRef {
    std::string name;
    std::string alias;                  // empty when none
    std::optional<std::string> inPath;  // IN 'file'
    std::size_t offset = 0;
};

struct SelectItem {
    enum class Kind { All, TableAll, Column };
    Kind kind = Kind::All;
    std::string table;   // TableAll, and Column when qualified
    std::string column;  // Column
    std::string alias;   // Column ... AS alias
    std::size_t offset = 0;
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
    std::vector<OrderTerm> orderBy;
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

using Statement = std::variant<Select, Insert, Delete, DropTable, CreateTable, AddColumn>;

}  // namespace jetsql::ast
