#include "json_output.h"

#include <charconv>
#include <cmath>

#include "jet/value_text.h"
#include "jetsql/values.h"

namespace jetsql_tool {
namespace {

// Rows are built in one string and written at once: a dump of a million rows spends its time
// here, so nothing goes through the stream character by character.
void appendString(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t plain = 0;  // start of the run of characters that need no escape
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.data() + plain, i - plain);
        plain = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 15]);
        }
    }
    out.append(text.data() + plain, text.size() - plain);
    out.push_back('"');
}

void appendTwo(std::string& out, int v) {
    out.push_back(char('0' + v / 10));
    out.push_back(char('0' + v % 10));
}

void appendIso(std::string& out, jet::DateTime value) {
    const jet::CivilDateTime c = jet::toCivil(value);
    out.push_back('"');
    if (c.year >= 0 && c.year <= 9999) {
        appendTwo(out, c.year / 100);
        appendTwo(out, c.year % 100);
        out.push_back('-');
        appendTwo(out, c.month);
        out.push_back('-');
        appendTwo(out, c.day);
        out.push_back('T');
        appendTwo(out, c.hour);
        out.push_back(':');
        appendTwo(out, c.minute);
        out.push_back(':');
        appendTwo(out, c.second);
    } else {
        out += jet::isoDateTime(value);
    }
    out.push_back('"');
}

void appendValue(std::string& out, const jet::Value& value, jet::ColumnType type) {
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            char buf[64];
            if constexpr (std::is_same_v<T, std::monostate>) out += "null";
            else if constexpr (std::is_same_v<T, bool>) out += v ? "true" : "false";
            else if constexpr (std::is_same_v<T, std::int64_t>) out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
            else if constexpr (std::is_same_v<T, double>) {
                if (!std::isfinite(v)) appendString(out, std::isnan(v) ? "NaN" : (v > 0 ? "Infinity" : "-Infinity"));
                else if (type == jet::ColumnType::Single) out.append(buf, std::to_chars(buf, buf + sizeof buf, float(v)).ptr);
                else out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
            } else if constexpr (std::is_same_v<T, jet::Currency>) out += jet::currencyText(v);
            else if constexpr (std::is_same_v<T, jet::DateTime>) appendIso(out, v);
            else if constexpr (std::is_same_v<T, std::string>) appendString(out, v);
            else if constexpr (std::is_same_v<T, jet::Bytes>) appendString(out, jet::hexText(v));
            else if constexpr (std::is_same_v<T, jet::Guid>) appendString(out, jet::guidText(v));
            else if constexpr (std::is_same_v<T, jet::Decimal>) out += jet::decimalText(v);
        },
        value);
}

}  // namespace

void writeJsonString(std::ostream& out, std::string_view text) {
    std::string s;
    appendString(s, text);
    out << s;
}

void writeJsonValue(std::ostream& out, const jet::Value& value, jet::ColumnType type) {
    std::string s;
    appendValue(s, value, type);
    out << s;
}

void writeJsonRow(std::ostream& out, const jet::TableDef& table, std::span<const int> columns,
                  std::span<const jet::Value> cells) {
    thread_local std::string line;
    line.clear();
    line.push_back('{');
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const auto& column = table.columns[std::size_t(columns[i])];
        if (i) line.push_back(',');
        appendString(line, column.name);
        line.push_back(':');
        appendValue(line, cells[i], column.type);
    }
    line += "}\n";
    out.write(line.data(), std::streamsize(line.size()));
}

namespace {

std::string bracket(const std::string& name) { return "[" + name + "]"; }

// The column's type as CREATE TABLE spells it; a type this engine does not know is shown as
// the bytes it holds, with a note.
std::string typeText(const jet::Column& c) {
    std::string name = jetsql::columnTypeName(c);
    if (name == "UNKNOWN")
        name = "BINARY(" + std::to_string(c.length) + ")  -- unknown type " + std::to_string(int(c.type));
    return name;
}

}  // namespace

void writeSchema(std::ostream& out, const jet::TableDef& table) {
    out << "CREATE TABLE " << bracket(table.name) << " (\n";
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        const auto& c = table.columns[i];
        out << "  " << bracket(c.name) << ' ' << typeText(c) << (c.required ? " NOT NULL" : "")
            << (i + 1 < table.columns.size() ? ",\n" : "\n");
    }
    out << ");\n";
    for (const auto& idx : table.indexes) {
        out << "CREATE " << (idx.unique ? "UNIQUE " : "") << "INDEX " << bracket(idx.name) << " ON "
            << bracket(table.name) << " (";
        for (std::size_t i = 0; i < idx.columns.size(); ++i)
            out << (i ? ", " : "") << bracket(idx.columns[i].column) << (idx.columns[i].ascending ? "" : " DESC");
        out << ")";
        std::string with;
        if (idx.primaryKey) with = "PRIMARY";
        else if (idx.required) with = "DISALLOW NULL";
        else if (idx.ignoreNulls) with = "IGNORE NULL";
        if (!with.empty()) out << " WITH " << with;
        out << ";" << (idx.foreignKey ? "  -- relationship index" : "") << "\n";
    }
}

}  // namespace jetsql_tool
