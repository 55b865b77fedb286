#include "jetsql/connection.h"

#include <variant>

#include "jetsql/ast.h"
#include "jetsql/ddl.h"
#include "jetsql/delete.h"
#include "jetsql/error.h"
#include "jetsql/insert.h"
#include "jetsql/parser.h"
#include "jetsql/scope.h"
#include "jetsql/select.h"
#include "jetsql/update.h"

namespace jetsql {

namespace {

Result run(const ast::Statement& statement, jet::Database& db) {
    Files files(db);
    Result result;
    if (const auto* sel = std::get_if<ast::Select>(&statement)) {
        if (sel->into) {
            result.rowsAffected = runSelectInto(*sel, files);
            return result;
        }
        SelectOutput out = runSelect(*sel, files, true);
        RowStore cells = outputCells(out);
        result.hasRows = true;
        result.rows = ResultSet(std::move(out.columns), std::move(cells), std::move(out.order),
                                std::move(out.rowIds));
    } else if (const auto* ins = std::get_if<ast::Insert>(&statement)) {
        result.rowsAffected = runInsert(*ins, files, db);
    } else if (const auto* del = std::get_if<ast::Delete>(&statement)) {
        result.rowsAffected = runDelete(*del, db);
    } else if (const auto* drop = std::get_if<ast::DropTable>(&statement)) {
        runDropTable(*drop, db);
    } else if (const auto* create = std::get_if<ast::CreateTable>(&statement)) {
        runCreateTable(*create, db);
    } else if (const auto* upd = std::get_if<ast::Update>(&statement)) {
        result.rowsAffected = runUpdate(*upd, db);
    } else if (const auto* index = std::get_if<ast::CreateIndex>(&statement)) {
        runCreateIndex(*index, db);
    } else if (const auto* dropIndex = std::get_if<ast::DropIndex>(&statement)) {
        runDropIndex(*dropIndex, db);
    } else {
        runAddColumn(std::get<ast::AddColumn>(statement), db);
    }
    return result;
}

}  // namespace

Result Connection::execute(std::string_view sql) {
    const ast::Statement statement = parse(sql);
    try {
        return run(statement, db_);
    } catch (const jet::Error& e) {
        throw Error(e);
    }
}

ResultSet Connection::query(std::string_view sql) {
    // Refused before it runs: a statement that writes must not write when asked for rows.
    const ast::Statement statement = parse(sql);
    const auto* sel = std::get_if<ast::Select>(&statement);
    if (!sel || sel->into) throw Error("The statement returns no rows; execute it instead.");
    try {
        return std::move(run(statement, db_).rows);
    } catch (const jet::Error& e) {
        throw Error(e);
    }
}

std::size_t Connection::executeNonQuery(std::string_view sql) {
    const ast::Statement statement = parse(sql);
    if (const auto* sel = std::get_if<ast::Select>(&statement); sel && !sel->into)
        throw Error("The statement returns rows; run it as a query.");
    try {
        return run(statement, db_).rowsAffected;
    } catch (const jet::Error& e) {
        throw Error(e);
    }
}

}  // namespace jetsql
