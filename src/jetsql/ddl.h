#pragma once
// CREATE TABLE, DROP TABLE, ALTER TABLE ... ADD COLUMN, CREATE INDEX and DROP INDEX, each checked before the engine
// writes and run in one engine transaction.

#include "jet/database.h"
#include "jetsql/ast.h"

namespace jetsql {

void runCreateTable(const ast::CreateTable& create, jet::Database& db);
void runDropTable(const ast::DropTable& drop, jet::Database& db);
void runAddColumn(const ast::AddColumn& add, jet::Database& db);
// CREATE [UNIQUE] INDEX (built over the rows there are) and DROP INDEX.
void runCreateIndex(const ast::CreateIndex& create, jet::Database& db);
void runDropIndex(const ast::DropIndex& drop, jet::Database& db);

}  // namespace jetsql
