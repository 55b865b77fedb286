#pragma once
// Rows as JSON objects, one per line: the form `jetsql dump` prints and the oracle tests read.

#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "jet/value.h"

namespace jetsql_tool {

void writeJsonString(std::ostream& out, std::string_view text);
// Dates as ISO text, binary as hex, GUIDs in braces, currency and decimals as exact numbers.
void writeJsonValue(std::ostream& out, const jet::Value& value, jet::ColumnType type);
void writeJsonRow(std::ostream& out, const jet::TableDef& table, std::span<const int> columns,
                  std::span<const jet::Value> cells);

// Many rows of one shape, as writeJsonRow writes each: the column names are escaped once and
// lines reach the stream in blocks (call flush() at the end).
class JsonRows {
public:
    JsonRows(std::ostream& out, const jet::TableDef& table, std::span<const int> columns);
    ~JsonRows();
    void write(std::span<const jet::Value> cells);
    void flush();

private:
    struct Pending;
    std::ostream& out_;
    std::vector<std::string> keys_;  // ",\"name\":" for each column, "{" for the first
    std::vector<jet::ColumnType> types_;
    std::unique_ptr<Pending> pending_;
};

// The table's definition as Jet SQL statements.
void writeSchema(std::ostream& out, const jet::TableDef& table);

}  // namespace jetsql_tool
