#pragma once
// CREATE TABLE, DROP TABLE and ALTER TABLE ... ADD COLUMN, each checked before the engine
// writes and run in one engine transaction.

#include "jet/database.h"
#include "jetsql/ast.h"

namespace jetsql {

void runCreateTable(const ast::CreateTable& create, jet::Database& db);
void runDropTable(const ast::DropTable& drop, jet::Database& db);
void runAddColumn(const ast::AddColumn& add, jet::Database& db);

}  // namespace jetsql
