#include "json_output.h"

#include <cmath>

#include "jet/value_text.h"

namespace jetsql_tool {

void writeJsonString(std::ostream& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.put('"');
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out << "\\\""; break;
            case '\\': out << "\\\\"; break;
            case '\n': out << "\\n"; break;
            case '\r': out << "\\r"; break;
            case '\t': out << "\\t"; break;
            default:
                if (c < 0x20) out << "\\u00" << kHex[c >> 4] << kHex[c & 15];
                else out.put(ch);
        }
    }
    out.put('"');
}

void writeJsonValue(std::ostream& out, const jet::Value& value, jet::ColumnType type) {
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) out << "null";
            else if constexpr (std::is_same_v<T, bool>) out << (v ? "true" : "false");
            else if constexpr (std::is_same_v<T, std::int64_t>) out << v;
            else if constexpr (std::is_same_v<T, double>) {
                if (!std::isfinite(v)) writeJsonString(out, std::isnan(v) ? "NaN" : (v > 0 ? "Infinity" : "-Infinity"));
                else out << (type == jet::ColumnType::Single ? jet::singleText(v) : jet::doubleText(v));
            } else if constexpr (std::is_same_v<T, jet::Currency>) out << jet::currencyText(v);
            else if constexpr (std::is_same_v<T, jet::DateTime>) writeJsonString(out, jet::isoDateTime(v));
            else if constexpr (std::is_same_v<T, std::string>) writeJsonString(out, v);
            else if constexpr (std::is_same_v<T, jet::Bytes>) writeJsonString(out, jet::hexText(v));
            else if constexpr (std::is_same_v<T, jet::Guid>) writeJsonString(out, jet::guidText(v));
            else if constexpr (std::is_same_v<T, jet::Decimal>) out << jet::decimalText(v);
        },
        value);
}

void writeJsonRow(std::ostream& out, const jet::TableDef& table, std::span<const int> columns,
                  std::span<const jet::Value> cells) {
    out.put('{');
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const auto& column = table.columns[std::size_t(columns[i])];
        if (i) out.put(',');
        writeJsonString(out, column.name);
        out.put(':');
        writeJsonValue(out, cells[i], column.type);
    }
    out << "}\n";
}

namespace {

std::string bracket(const std::string& name) { return "[" + name + "]"; }

std::string typeText(const jet::Column& c) {
    using jet::ColumnType;
    switch (c.type) {
        case ColumnType::Boolean: return "BIT";
        case ColumnType::Byte: return "BYTE";
        case ColumnType::Integer: return "SHORT";
        case ColumnType::Long: return c.autoNumber ? "COUNTER" : "LONG";
        case ColumnType::Currency: return "CURRENCY";
        case ColumnType::Single: return "SINGLE";
        case ColumnType::Double: return "DOUBLE";
        case ColumnType::DateTime: return "DATETIME";
        case ColumnType::Binary: return "BINARY(" + std::to_string(c.length) + ")";
        case ColumnType::Text: return "TEXT(" + std::to_string(c.length) + ")";
        case ColumnType::OLE: return "LONGBINARY";
        case ColumnType::Memo: return "MEMO";
        case ColumnType::GUID: return "GUID";
        case ColumnType::Numeric:
            return "DECIMAL(" + std::to_string(c.precision) + "," + std::to_string(c.scale) + ")";
    }
    return "BINARY(" + std::to_string(c.length) + ")  -- unknown type " + std::to_string(int(c.type));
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
