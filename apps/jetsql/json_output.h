#pragma once
// Rows as JSON objects, one per line: the form `jetsql dump` prints and the oracle tests read.

#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "jet/value.h"

namespace jetsql_tool {

void writeJsonString(std::ostream& out, std::string_view text);
// Dates as ISO text, binary as hex, GUIDs in braces, currency and decimals as exact numbers.
void writeJsonValue(std::ostream& out, const jet::Value& value, jet::ColumnType type);
void writeJsonRow(std::ostream& out, const jet::TableDef& table, std::span<const int> columns,
                  std::span<const jet::Value> cells);

// The table's definition as Jet SQL statements.
void writeSchema(std::ostream& out, const jet::TableDef& table);

}  // namespace jetsql_tool
