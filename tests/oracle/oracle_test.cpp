// For every table (user and system) of every Jet 4 sample, our rows must equal those of
// mdb-export and of mdb-reader, cell by cell. Rows are compared as multisets: both readers list
// a moved (overflow) row where it now lives, we list it where its pointer is.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "jet/database.h"
#include "jet/database_impl.h"
#include "jet/integrity_check.h"
#include "jet/value_text.h"
#include "shared_samples.h"
#include "written_files.h"

namespace fs = std::filesystem;

namespace {

const std::string kNull = "\x01<null>";

struct Case {
    std::string file;
    std::string table;
    std::string original = {};  // for a compacted file: the file it was compacted from
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.file << " " << c.table; }

std::vector<Case> allCases() {
    // Without the samples, one case stands for them all and is skipped.
    if (!shared_samples::Present(shared_samples::AccessDir())) return {{"access-samples", "missing"}};
    std::vector<Case> cases;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(shared_samples::AccessDir(), ec)) {
        if (entry.path().extension() != ".mdb") continue;
        try {
            auto db = jet::Database::openImage([&] {
                std::FILE* f = std::fopen(entry.path().c_str(), "rb");
                std::vector<std::uint8_t> bytes;
                if (!f) return bytes;
                std::array<std::uint8_t, 65536> buf;
                for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), f)) > 0;)
                    bytes.insert(bytes.end(), buf.begin(), buf.begin() + std::ptrdiff_t(n));
                std::fclose(f);
                return bytes;
            }());
            for (const auto& t : db->internals().tables) cases.push_back({entry.path().filename().string(), t.name});
            for (const auto& t : db->internals().systemTables)
                cases.push_back({entry.path().filename().string(), t.name});
        } catch (const jet::Error&) {
            // Not Jet 4 (the Access 97 sample): nothing to compare.
        }
    }
    std::sort(cases.begin(), cases.end(), [](const Case& a, const Case& b) {
        return std::tie(a.file, a.table) < std::tie(b.file, b.table);
    });
    return cases;
}

bool onPath(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

std::string shellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string run(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) throw std::runtime_error("cannot run " + command);
    std::string out;
    std::array<char, 65536> buf;
    for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), pipe.get())) > 0;) out.append(buf.data(), n);
    return out;
}

// --- canonical cell text, the same for all three readers ---

std::string trimDecimal(std::string s) {
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0') s.pop_back();
        if (!s.empty() && s.back() == '.') s.pop_back();
    }
    if (s == "-0") s = "0";
    return s;
}

std::string numberText(double v, bool single) {
    char buf[64];
    if (single) std::snprintf(buf, sizeof buf, "%.6g", double(float(v)));
    else std::snprintf(buf, sizeof buf, "%.14g", v);
    return buf;
}

std::string upper(std::string s) {
    for (auto& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// GUIDs without braces, upper case; mdb-export -b hex prints the hex of the braced text.
std::string guidCanonical(std::string text) {
    if (text.size() > 4 && text.size() % 2 == 0 && text.rfind("7B", 0) == 0 && text.substr(text.size() - 2) == "7D") {
        std::string decoded;
        for (std::size_t i = 0; i + 1 < text.size(); i += 2) decoded += char(std::stoi(text.substr(i, 2), nullptr, 16));
        text = decoded;
    }
    // mdb-export also drops a dash; compare the digits only.
    std::string digits;
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    return upper(digits);
}

bool comparable(jet::ColumnType t) {
    using jet::ColumnType;
    switch (t) {
        case ColumnType::Boolean: case ColumnType::Byte: case ColumnType::Integer: case ColumnType::Long:
        case ColumnType::Currency: case ColumnType::Single: case ColumnType::Double: case ColumnType::DateTime:
        case ColumnType::Binary: case ColumnType::Text: case ColumnType::OLE: case ColumnType::Memo:
        case ColumnType::GUID: case ColumnType::Numeric:
            return true;
    }
    return false;
}

// mdb-reader gives dates to the millisecond; comparing there avoids rounding to seconds twice.
std::string isoMillis(double days) {
    const double whole = std::floor(days);
    long long ms = std::llround((days - whole) * 86400000.0);
    jet::CivilDateTime c = jet::toCivil(jet::DateTime{whole});
    if (ms >= 86400000) {
        c = jet::toCivil(jet::DateTime{whole + 1});
        ms -= 86400000;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03lld", c.year, c.month, c.day, int(ms / 3600000),
                  int(ms / 60000 % 60), int(ms / 1000 % 60), ms % 1000);
    return buf;
}

std::string canonicalOurs(const jet::Value& v, jet::ColumnType type, bool millis) {
    using jet::ColumnType;
    if (jet::isNull(v)) return kNull;
    if (auto* b = std::get_if<bool>(&v)) return *b ? "1" : "0";
    if (auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
    if (auto* d = std::get_if<double>(&v)) return numberText(*d, type == ColumnType::Single);
    if (auto* c = std::get_if<jet::Currency>(&v)) return trimDecimal(jet::currencyText(*c));
    if (auto* t = std::get_if<jet::DateTime>(&v)) return millis ? isoMillis(t->days) : jet::isoDateTime(*t);
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    if (auto* b = std::get_if<jet::Bytes>(&v)) return jet::hexText(*b);
    if (auto* g = std::get_if<jet::Guid>(&v)) return guidCanonical(jet::guidText(*g));
    if (auto* n = std::get_if<jet::Decimal>(&v)) return trimDecimal(jet::decimalText(*n));
    return "?";
}

// A reader's text for a cell of the given type.
std::string canonicalText(const std::string& text, jet::ColumnType type) {
    using jet::ColumnType;
    switch (type) {
        case ColumnType::Boolean: return text == "true" || text == "1" ? "1" : "0";
        case ColumnType::Single: return numberText(std::strtod(text.c_str(), nullptr), true);
        case ColumnType::Double: return numberText(std::strtod(text.c_str(), nullptr), false);
        case ColumnType::Currency: case ColumnType::Numeric: return trimDecimal(text);
        case ColumnType::Binary: case ColumnType::OLE: {
            std::string lower = text;
            for (auto& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
            return lower;
        }
        case ColumnType::GUID: return guidCanonical(text);
        default: return text;
    }
}

using Row = std::vector<std::string>;

std::vector<Row> sorted(std::vector<Row> rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
}

// --- a JSON-lines reader just big enough for dump.mjs' output ---

struct JsonCursor {
    const std::string& s;
    std::size_t i = 0;

    void ws() { while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\r' || s[i] == '\t')) ++i; }
    void expect(char c) {
        ws();
        if (i >= s.size() || s[i] != c) throw std::runtime_error(std::string("JSON: expected ") + c);
        ++i;
    }
    static void appendUtf8(std::string& out, char32_t cp) {
        if (cp < 0x80) out += char(cp);
        else if (cp < 0x800) { out += char(0xC0 | (cp >> 6)); out += char(0x80 | (cp & 0x3F)); }
        else if (cp < 0x10000) { out += char(0xE0 | (cp >> 12)); out += char(0x80 | ((cp >> 6) & 0x3F)); out += char(0x80 | (cp & 0x3F)); }
        else { out += char(0xF0 | (cp >> 18)); out += char(0x80 | ((cp >> 12) & 0x3F)); out += char(0x80 | ((cp >> 6) & 0x3F)); out += char(0x80 | (cp & 0x3F)); }
    }
    std::string string() {
        expect('"');
        std::string out;
        while (i < s.size() && s[i] != '"') {
            if (s[i] != '\\') { out += s[i++]; continue; }
            const char e = s[++i];
            ++i;
            switch (e) {
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'u': {
                    char32_t cp = char32_t(std::stoul(s.substr(i, 4), nullptr, 16));
                    i += 4;
                    if (cp >= 0xD800 && cp <= 0xDBFF && s.compare(i, 2, "\\u") == 0) {
                        const char32_t lo = char32_t(std::stoul(s.substr(i + 2, 4), nullptr, 16));
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                        i += 6;
                    }
                    appendUtf8(out, cp);
                    break;
                }
                default: out += e;
            }
        }
        ++i;
        return out;
    }
    // Returns the value as text; null as kNull.
    std::string value() {
        ws();
        if (s[i] == '"') return string();
        if (s.compare(i, 4, "null") == 0) { i += 4; return kNull; }
        if (s.compare(i, 4, "true") == 0) { i += 4; return "true"; }
        if (s.compare(i, 5, "false") == 0) { i += 5; return "false"; }
        const std::size_t start = i;
        while (i < s.size() && std::string_view("+-0123456789.eE").find(s[i]) != std::string_view::npos) ++i;
        return s.substr(start, i - start);
    }
};

std::vector<std::map<std::string, std::string>> parseJsonLines(const std::string& text) {
    std::vector<std::map<std::string, std::string>> rows;
    JsonCursor c{text};
    for (c.ws(); c.i < text.size(); c.ws()) {
        std::map<std::string, std::string> row;
        c.expect('{');
        c.ws();
        if (text[c.i] == '}') { ++c.i; rows.push_back(row); continue; }
        for (;;) {
            std::string key = c.string();
            c.expect(':');
            row[key] = c.value();
            c.ws();
            if (text[c.i] == ',') { ++c.i; continue; }
            c.expect('}');
            break;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

class Oracle : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        const std::string& f = GetParam().file;
        path_ = f.front() == '/' ? f : shared_samples::Access(f);
        // A sample, or one of our files written into a copy of a sample.
        if (!fs::exists(path_)) SKIP_WITHOUT_ACCESS_SAMPLES();
        db_ = jet::Database::open(path_, jet::OpenMode::ReadOnly);
        def_ = &db_->table(GetParam().table);
        db_->scan(def_->name, [&](jet::RowId, std::span<const jet::Value> cells) {
            values_.emplace_back(cells.begin(), cells.end());
            return true;
        });
    }

    std::vector<Row> ours(bool millis) const {
        std::vector<Row> rows;
        for (const auto& cells : values_) {
            Row row;
            for (std::size_t c = 0; c < cells.size(); ++c)
                if (comparable(def_->columns[c].type))
                    row.push_back(canonicalOurs(cells[c], def_->columns[c].type, millis));
            rows.push_back(std::move(row));
        }
        return rows;
    }

    // Rows of another reader given as name -> text maps.
    std::vector<Row> fromNamedCells(const std::vector<std::map<std::string, std::string>>& named) {
        std::vector<Row> rows;
        for (const auto& cells : named) {
            Row row;
            for (const auto& col : def_->columns) {
                if (!comparable(col.type)) continue;
                auto it = cells.find(col.name);
                if (it == cells.end()) {
                    ADD_FAILURE() << "the other reader has no column " << col.name;
                    return rows;
                }
                row.push_back(it->second == kNull ? kNull : canonicalText(it->second, col.type));
            }
            rows.push_back(std::move(row));
        }
        return rows;
    }

    // `asCStrings`: mdb-export handles texts and Binary data as C strings, so it ends them at
    // the first NUL; ours are cut the same way before comparing with it.
    void expectSameRows(const std::vector<Row>& theirs, const char* reader, bool asCStrings) {
        std::vector<Row> mine = ours(!asCStrings);
        if (asCStrings) {
            std::size_t c = 0;
            for (const auto& col : def_->columns) {
                if (!comparable(col.type)) continue;
                for (auto& row : mine) {
                    std::string& cell = row[c];
                    if (cell == kNull) continue;
                    if (col.type == jet::ColumnType::Text || col.type == jet::ColumnType::Memo) {
                        cell = cell.substr(0, cell.find('\0'));
                    } else if (col.type == jet::ColumnType::Binary) {
                        for (std::size_t i = 0; i + 1 < cell.size(); i += 2)
                            if (cell.compare(i, 2, "00") == 0) { cell.resize(i); break; }
                    }
                    // mdb-export prints a value of no bytes as it prints null.
                    if (cell.empty()) cell = kNull;
                }
                ++c;
            }
        }
        const auto a = sorted(mine), b = sorted(theirs);
        ASSERT_EQ(a.size(), b.size()) << reader << ": row count of " << GetParam().table;
        std::vector<std::string> names;
        for (const auto& col : def_->columns)
            if (comparable(col.type)) names.push_back(col.name);
        for (std::size_t r = 0; r < a.size(); ++r)
            for (std::size_t c = 0; c < names.size(); ++c)
                ASSERT_EQ(a[r][c], b[r][c]) << reader << ": table " << GetParam().table << ", column " << names[c]
                                            << ", sorted row " << r;
    }

    // The table's rows in `path` as mdb-export gives them, by column name.
    std::vector<std::map<std::string, std::string>> mdbExportRows(const std::string& path) const {
        // Two-character separators: a sample text holds every control character once, in order.
        static constexpr const char* kFieldSep = "\x1f\x1c";
        static constexpr const char* kRecordSep = "\x1e\x1d";
        const std::string out = run("mdb-export -Q -d '" + std::string(kFieldSep) + "' -R '" + kRecordSep +
                                    "' -0 '\x01' -b hex -T '%Y-%m-%dT%H:%M:%S' " +
                                    shellQuote(path) + " " + shellQuote(GetParam().table) + " 2>/dev/null");
        std::vector<std::vector<std::string>> records;
        std::size_t start = 0;
        while (start < out.size()) {
            std::size_t end = out.find(kRecordSep, start);
            if (end == std::string::npos) end = out.size();
            std::vector<std::string> fields;
            std::size_t f = start;
            for (;;) {
                const std::size_t sep = out.find(kFieldSep, f);
                if (sep == std::string::npos || sep > end) { fields.push_back(out.substr(f, end - f)); break; }
                fields.push_back(out.substr(f, sep - f));
                f = sep + 2;
            }
            records.push_back(std::move(fields));
            start = end + 2;
        }
        std::vector<std::map<std::string, std::string>> named;
        if (records.empty()) {
            ADD_FAILURE() << "mdb-export printed no header for " << path;
            return named;
        }
        const auto header = records.front();
        for (std::size_t r = 1; r < records.size(); ++r) {
            if (records[r].size() != header.size()) {
                ADD_FAILURE() << "mdb-export record " << r << " of " << path;
                return named;
            }
            std::map<std::string, std::string> cells;
            for (std::size_t c = 0; c < header.size(); ++c)
                cells[header[c]] = records[r][c] == "\x01" ? kNull : records[r][c];
            named.push_back(std::move(cells));
        }
        return named;
    }

    std::vector<std::map<std::string, std::string>> mdbReaderRows(const std::string& path) const {
        return parseJsonLines(run("node " + shellQuote(std::string(ORACLE_DIR) + "/dump.mjs") + " " + shellQuote(path) +
                                  " " + shellQuote(GetParam().table)));
    }

    std::string path_;
    std::unique_ptr<jet::Database> db_;
    const jet::TableDef* def_ = nullptr;
    std::vector<std::vector<jet::Value>> values_;
};

TEST_P(Oracle, AgreesWithMdbExport) {
    if (!onPath("mdb-export")) GTEST_SKIP() << "mdb-export is missing: install the Debian package mdbtools (scripts/setup.sh)";
    expectSameRows(fromNamedCells(mdbExportRows(path_)), "mdb-export", true);
}

TEST_P(Oracle, AgreesWithMdbReader) {
    if (!onPath("node")) GTEST_SKIP() << "node is missing: install Node.js (scripts/setup.sh)";
    const std::string dir = ORACLE_DIR;
    if (!fs::exists(dir + "/node_modules/mdb-reader"))
        GTEST_SKIP() << "mdb-reader is missing: run scripts/setup.sh (npm install in tests/oracle)";
    for (const auto& col : def_->columns)
        if (!comparable(col.type))
            GTEST_SKIP() << "mdb-reader cannot read column " << col.name << " of type " << int(col.type);
    expectSameRows(fromNamedCells(mdbReaderRows(path_)), "mdb-reader", false);
}

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    const std::string file = fs::path(info.param.file).filename().string();
    std::string name = file.substr(0, file.find('.')) + "_" + info.param.table;
    for (auto& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Samples, Oracle, ::testing::ValuesIn(allCases()), caseName);

// Files our engine wrote (every column type, Cyrillic, empty and null values, long values,
// many rows with deletes and re-adds, an added column, a dropped table).
std::vector<Case> writtenCases() {
    std::vector<Case> cases;
    for (const auto& [path, table] : oracle::writtenFiles()) cases.push_back({path, table});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Written, Oracle, ::testing::ValuesIn(writtenCases()), caseName);

// --- compaction: the readers find every table of a compacted file as it was before ---

std::vector<Case> compactedCases() {
    std::vector<Case> cases;
    for (const auto& f : oracle::compactedFiles()) {
        const auto db = jet::Database::open(f.compacted, jet::OpenMode::ReadOnly);
        for (const auto& e : db->internals().catalog)
            if (e.isTable()) cases.push_back({f.compacted, e.name, f.original});
    }
    return cases;
}

// Each reader's rows of a table before compaction, with the tables' ids renumbered as the
// compaction renumbers them, equal its rows after. (That the readers agree with our reading of
// the originals, the cases above show; the compaction itself compares our reading of both files.)
class CompactedOracle : public Oracle {
protected:
    // Catalog columns that name objects by id; a table's id is its definition page, so it changes.
    bool holdsIds(const std::string& column) const {
        static const std::vector<std::pair<std::string, std::string>> kIdColumns = {
            {"MSysObjects", "Id"}, {"MSysObjects", "ParentId"}, {"MSysACEs", "ObjectId"}, {"MSysQueries", "ObjectId"},
            {"MSysNavPaneObjectIDs", "Id"}, {"MSysNavPaneGroupToObjects", "ObjectID"}, {"MSysNavPaneGroups", "ObjectID"}};
        return std::find(kIdColumns.begin(), kIdColumns.end(), std::pair{GetParam().table, column}) != kIdColumns.end();
    }

    void expectSameBeforeAndAfter(std::vector<std::map<std::string, std::string>> before,
                                  const std::vector<std::map<std::string, std::string>>& after, const char* reader) {
        const auto& files = oracle::compactedFiles();
        const auto file = std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.compacted == path_; });
        ASSERT_NE(file, files.end());
        std::size_t renumbered = 0;
        for (auto& row : before)
            for (auto& [column, text] : row)
                if (auto to = file->ids.find(text); holdsIds(column) && to != file->ids.end()) {
                    renumbered += to->second != text;
                    text = to->second;
                }
        const bool moved = std::any_of(file->ids.begin(), file->ids.end(), [](const auto& m) { return m.first != m.second; });
        if (GetParam().table == "MSysObjects" && moved) {
            EXPECT_GT(renumbered, 0u) << "no table renumbered in " << path_;
        }
        const auto a = sorted(fromNamedCells(before)), b = sorted(fromNamedCells(after));
        ASSERT_EQ(a.size(), b.size()) << reader << ": row count of " << GetParam().table;
        for (std::size_t r = 0; r < a.size(); ++r) ASSERT_EQ(a[r], b[r]) << reader << ": sorted row " << r;
    }
};

TEST_P(CompactedOracle, MdbExportSameBeforeAndAfter) {
    if (!onPath("mdb-export")) GTEST_SKIP() << "mdb-export is missing: install the Debian package mdbtools (scripts/setup.sh)";
    expectSameBeforeAndAfter(mdbExportRows(GetParam().original), mdbExportRows(path_), "mdb-export");
}

TEST_P(CompactedOracle, MdbReaderSameBeforeAndAfter) {
    if (!onPath("node")) GTEST_SKIP() << "node is missing: install Node.js (scripts/setup.sh)";
    if (!fs::exists(std::string(ORACLE_DIR) + "/node_modules/mdb-reader"))
        GTEST_SKIP() << "mdb-reader is missing: run scripts/setup.sh (npm install in tests/oracle)";
    for (const auto& col : def_->columns)
        if (!comparable(col.type))
            GTEST_SKIP() << "mdb-reader cannot read column " << col.name << " of type " << int(col.type);
    expectSameBeforeAndAfter(mdbReaderRows(GetParam().original), mdbReaderRows(path_), "mdb-reader");
}

INSTANTIATE_TEST_SUITE_P(Compacted, CompactedOracle, ::testing::ValuesIn(compactedCases()), caseName);

}  // namespace

// Every file we wrote, and every compacted copy, passes the engine's own integrity check as well
// as the other readers.
TEST(WrittenFiles, PassTheIntegrityCheck) {
    std::set<std::string> paths;
    for (const auto& [path, table] : oracle::writtenFiles())
        if (std::filesystem::exists(path)) paths.insert(path);
    for (const auto& c : oracle::compactedFiles())
        if (std::filesystem::exists(c.compacted)) paths.insert(c.compacted);
    ASSERT_GE(paths.size(), 3u);
    for (const auto& path : paths) {
        const jet::IntegrityReport report = jet::checkIntegrity(*jet::Database::open(path, jet::OpenMode::ReadOnly));
        std::string lines;
        for (const auto& f : report.findings)
            if (!f.warning) lines += f.line() + "\n";
        EXPECT_TRUE(report.sound()) << path << "\n" << lines;
    }
}
