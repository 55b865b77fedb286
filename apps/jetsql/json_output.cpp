#include "json_output.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "jet/value_text.h"
#include "jetsql/values.h"

namespace jetsql_tool {
namespace {

// A dump of a million rows spends its time here: each line is written through a raw pointer
// into a buffer that only grows (room is made once per value for its longest form), and
// lines go to the stream in blocks.
class Line {
public:
    // Room for `n` more bytes; write them at the pointer returned, then commit the end.
    char* room(std::size_t n) {
        if (size_ + n > buffer_.size()) buffer_.resize(std::max(2 * buffer_.size(), size_ + n));
        return buffer_.data() + size_;
    }
    void commit(char* end) { size_ = static_cast<std::size_t>(end - buffer_.data()); }
    void append(std::string_view text) {
        char* p = room(text.size());
        std::memcpy(p, text.data(), text.size());
        commit(p + text.size());
    }
    void push(char c) {
        char* p = room(1);
        *p = c;
        commit(p + 1);
    }
    std::string_view text() const { return {buffer_.data(), size_}; }
    std::size_t size() const { return size_; }
    void clear() { size_ = 0; }

private:
    std::vector<char> buffer_;
    std::size_t size_ = 0;
};

void appendString(Line& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    char* p = out.room(6 * text.size() + 2);  // every byte escaped as \u00XX at worst
    *p++ = '"';
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c != '"' && c != '\\') {
            *p++ = ch;
            continue;
        }
        *p++ = '\\';
        switch (c) {
            case '"': *p++ = '"'; break;
            case '\\': *p++ = '\\'; break;
            case '\n': *p++ = 'n'; break;
            case '\r': *p++ = 'r'; break;
            case '\t': *p++ = 't'; break;
            default:
                *p++ = 'u';
                *p++ = '0';
                *p++ = '0';
                *p++ = kHex[c >> 4];
                *p++ = kHex[c & 15];
        }
    }
    *p++ = '"';
    out.commit(p);
}

char* writeTwo(char* p, int v) {
    p[0] = char('0' + v / 10);
    p[1] = char('0' + v % 10);
    return p + 2;
}

void appendIso(Line& out, jet::DateTime value) {
    const jet::CivilDateTime c = jet::toCivil(value);
    if (c.year < 0 || c.year > 9999) {
        appendString(out, jet::isoDateTime(value));
        return;
    }
    char* p = out.room(21);
    *p++ = '"';
    p = writeTwo(p, c.year / 100);
    p = writeTwo(p, c.year % 100);
    *p++ = '-';
    p = writeTwo(p, c.month);
    *p++ = '-';
    p = writeTwo(p, c.day);
    *p++ = 'T';
    p = writeTwo(p, c.hour);
    *p++ = ':';
    p = writeTwo(p, c.minute);
    *p++ = ':';
    p = writeTwo(p, c.second);
    *p++ = '"';
    out.commit(p);
}

template <class T>
void appendNumber(Line& out, T v) {
    char* p = out.room(64);
    out.commit(std::to_chars(p, p + 64, v).ptr);
}

void appendValue(Line& out, const jet::Value& value, jet::ColumnType type) {
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) out.append("null");
            else if constexpr (std::is_same_v<T, bool>) out.append(v ? "true" : "false");
            else if constexpr (std::is_same_v<T, std::int64_t>) appendNumber(out, v);
            else if constexpr (std::is_same_v<T, double>) {
                if (!std::isfinite(v)) appendString(out, std::isnan(v) ? "NaN" : (v > 0 ? "Infinity" : "-Infinity"));
                else if (type == jet::ColumnType::Single) appendNumber(out, float(v));
                else appendNumber(out, v);
            } else if constexpr (std::is_same_v<T, jet::Currency>) out.append(jet::currencyText(v));
            else if constexpr (std::is_same_v<T, jet::DateTime>) appendIso(out, v);
            else if constexpr (std::is_same_v<T, std::string>) appendString(out, v);
            else if constexpr (std::is_same_v<T, jet::Bytes>) appendString(out, jet::hexText(v));
            else if constexpr (std::is_same_v<T, jet::Guid>) appendString(out, jet::guidText(v));
            else if constexpr (std::is_same_v<T, jet::Decimal>) out.append(jet::decimalText(v));
        },
        value);
}

void writeOut(std::ostream& out, const Line& line) {
    out.write(line.text().data(), std::streamsize(line.size()));
}

}  // namespace

void writeJsonString(std::ostream& out, std::string_view text) {
    Line line;
    appendString(line, text);
    writeOut(out, line);
}

void writeJsonValue(std::ostream& out, const jet::Value& value, jet::ColumnType type) {
    Line line;
    appendValue(line, value, type);
    writeOut(out, line);
}

struct JsonRows::Pending : Line {};

JsonRows::JsonRows(std::ostream& out, const jet::TableDef& table, std::span<const int> columns)
    : out_(out), pending_(std::make_unique<Pending>()) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const auto& column = table.columns[std::size_t(columns[i])];
        Line key;
        key.push(i ? ',' : '{');
        appendString(key, column.name);
        key.push(':');
        keys_.emplace_back(key.text());
        types_.push_back(column.type);
    }
}

JsonRows::~JsonRows() = default;

void JsonRows::write(std::span<const jet::Value> cells) {
    Line& line = *pending_;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        line.append(keys_[i]);
        appendValue(line, cells[i], types_[i]);
    }
    line.append(cells.empty() ? "{}\n" : "}\n");
    if (line.size() >= 64 * 1024) flush();
}

void JsonRows::flush() {
    writeOut(out_, *pending_);
    pending_->clear();
}

void writeJsonRow(std::ostream& out, const jet::TableDef& table, std::span<const int> columns,
                  std::span<const jet::Value> cells) {
    JsonRows rows(out, table, columns);
    rows.write(cells);
    rows.flush();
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
