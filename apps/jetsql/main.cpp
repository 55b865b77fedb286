// jetsql: looks into an Access (Jet 4) file from the command line.
//   jetsql FILE tables          user tables, one per line
//   jetsql FILE schema [TABLE]  definitions as Jet SQL
//   jetsql FILE dump TABLE      rows as JSON objects, one per line
//   jetsql FILE check           the integrity check (exit 1 with one line per finding)
//   jetsql create FILE          a new, empty database
//   jetsql compact FILE [OUT]   rewrites the database without free space (into OUT, or in place)
//   jetsql FILE "STATEMENT"     one Jet SQL statement: rows as JSON lines, else the rows-affected count
//   jetsql --help | --version
// Exit codes: 0 done, 1 the file or the statement failed, 2 the command line is not understood.
// Each command is one entry in the table below; new commands add an entry.

#include <cstdio>
#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "jet/compact.h"
#include "jet/database.h"
#include "jet/integrity_check.h"
#include "jetsql/connection.h"
#include "jetsql/error.h"
#include "jetsql/parser.h"
#include "json_output.h"
#include "common/utf8_arguments.h"

namespace {

struct Invocation {
    std::string file;
    std::vector<std::string> args;  // after the command word
};

struct Command {
    const char* name;
    const char* usage;
    std::size_t minArgs;
    std::size_t maxArgs;
    std::function<int(const Invocation&)> run;
};

std::unique_ptr<jet::Database> openForReading(const std::string& file) {
    return jet::Database::open(file, jet::OpenMode::ReadOnly);
}

int listTables(const Invocation& inv) {
    const auto db = openForReading(inv.file);
    for (const auto& name : db->tableNames()) std::cout << name << '\n';
    return 0;
}

int showSchema(const Invocation& inv) {
    const auto db = openForReading(inv.file);
    std::vector<std::string> names = inv.args.empty() ? db->tableNames() : inv.args;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) std::cout << '\n';
        jetsql_tool::writeSchema(std::cout, db->table(names[i]));
    }
    return 0;
}

int dumpTable(const Invocation& inv) {
    const auto db = openForReading(inv.file);
    const jet::TableDef& table = db->table(inv.args[0]);
    std::vector<int> columns(table.columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) columns[i] = int(i);
    std::ios::sync_with_stdio(false);
    jetsql_tool::JsonRows json(std::cout, table, columns);
    db->scan(
        table.name,
        [&](jet::RowId, std::span<const jet::Value> cells) {
            json.write(cells);
            return bool(std::cout);
        },
        columns);
    json.flush();
    std::cout.flush();
    return std::cout ? 0 : 1;
}

// Reads every cell of every row and prints only how many rows there were: the engine's reading
// speed without any output formatting (bench/compare_mdbtools.sh).
int scanTable(const Invocation& inv) {
    const auto db = openForReading(inv.file);
    std::size_t rows = 0;
    db->scan(inv.args[0], [&](jet::RowId, std::span<const jet::Value>) {
        ++rows;
        return true;
    });
    std::cout << rows << '\n';
    return std::cout ? 0 : 1;
}

// The engine's integrity check: one line per table when the file is sound (exit 0), else one
// line per finding (exit 1). Warnings (what Access itself leaves in sound files) never fail it.
int checkFile(const Invocation& inv) {
    const auto db = openForReading(inv.file);
    const jet::IntegrityReport report = jet::checkIntegrity(*db);
    for (const auto& f : report.findings) std::cout << f.line() << '\n';
    if (!report.sound()) return 1;
    for (const auto& t : report.tables)
        std::cout << t.name << ": " << t.rows << " rows, " << t.indexes << " indexes: ok\n";
    return std::cout ? 0 : 1;
}

const std::vector<Command>& commands() {
    static const std::vector<Command> list = {
        {"tables", "tables", 0, 0, listTables},
        {"schema", "schema [TABLE...]", 0, 1000, showSchema},
        {"dump", "dump TABLE", 1, 1, dumpTable},
        {"scan", "scan TABLE", 1, 1, scanTable},
        {"check", "check", 0, 0, checkFile},
    };
    return list;
}

// Progress goes to stderr on a terminal only, so scripts see nothing but the summary.
int compact(const std::vector<std::string>& args) {
    const bool tty = isatty(fileno(stderr));
    int shown = -1;
    const jet::CompactProgressFn progress = [&](const jet::CompactProgress& p) {
        if (!tty || p.total == 0) return;
        const int percent = int(p.done * 100 / p.total);
        if (percent == shown) return;
        shown = percent;
        std::cerr << '\r' << (p.stage == jet::CompactProgress::Stage::Copying ? "copying " : "checking ") << percent
                  << "%   " << std::flush;
    };
    const jet::CompactSummary s = args.size() == 3 ? jet::compactDatabase(args[1], args[2], progress)
                                                   : jet::compactDatabaseInPlace(args[1], progress);
    if (tty) std::cerr << '\r' << std::string(20, ' ') << '\r';
    std::cout << s.tables << " tables, " << s.rows << " rows; " << s.sizeBefore << " -> " << s.sizeAfter << " bytes\n";
    return std::cout ? 0 : 1;
}

// Any second word that is not a command is a statement. A plain SELECT opens the file read-only.
int runStatement(const std::string& file, const std::string& statement) {
    const jetsql::ast::Statement parsed = jetsql::parse(statement);
    const auto* select = std::get_if<jetsql::ast::Select>(&parsed);
    const bool readOnly = select && !select->into;
    const auto db = jet::Database::open(file, readOnly ? jet::OpenMode::ReadOnly : jet::OpenMode::ReadWrite);
    jetsql::Connection connection(*db);
    const jetsql::Result result = connection.execute(statement);
    std::ios::sync_with_stdio(false);
    if (!result.hasRows) {
        std::cout << result.rowsAffected << '\n';
        return std::cout ? 0 : 1;
    }
    const jetsql::ResultSet& rows = result.rows;
    jet::TableDef shape;
    shape.columns = rows.columns();
    std::vector<int> columns(shape.columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) columns[i] = int(i);
    jetsql_tool::JsonRows json(std::cout, shape, columns);
    for (std::size_t r = 0; r < rows.rowCount() && std::cout; ++r) json.write(rows.row(r));
    json.flush();
    std::cout.flush();
    return std::cout ? 0 : 1;
}

void writeUsage(std::ostream& out) {
    out << "usage:\n";
    for (const auto& c : commands()) out << "  jetsql FILE " << c.usage << '\n';
    out << "  jetsql create FILE\n";
    out << "  jetsql compact FILE [OUT]\n";
    out << "  jetsql FILE \"STATEMENT\"\n";
    out << "  jetsql --help | --version\n";
}

int usage() {
    writeUsage(std::cerr);
    return 2;
}

int help() {
    std::cout << "jetsql: look into and change Microsoft Access (Jet 4, .mdb) files.\n\n";
    writeUsage(std::cout);
    std::cout << "\n"
                 "  tables             the user tables, one per line\n"
                 "  schema [TABLE...]  table definitions as CREATE TABLE statements\n"
                 "  dump TABLE         the rows as JSON objects, one per line\n"
                 "  scan TABLE         reads every row and prints how many there were\n"
                 "  check              the integrity check: every table's rows, indexes and usage\n"
                 "                     map and the file's page map; one line per table and exit 0\n"
                 "                     when sound, else one line per finding and exit 1\n"
                 "  create FILE        a new, empty database file\n"
                 "  compact FILE [OUT] rewrites the database as Access' Compact does, leaving free\n"
                 "                     space and deleted rows behind: into the new file OUT, or in\n"
                 "                     place (the original is replaced only once the copy reads back\n"
                 "                     the same); prints tables, rows and the sizes before and after\n"
                 "  \"STATEMENT\"        one Jet SQL statement (SELECT, INSERT, UPDATE, DELETE, CREATE\n"
                 "                     TABLE, ALTER TABLE ... ADD COLUMN, DROP TABLE, CREATE INDEX,\n"
                 "                     DROP INDEX): a SELECT prints its rows as JSON lines, any other\n"
                 "                     statement the number of rows it changed\n"
                 "\n"
                 "Exit status: 0 done, 1 the file or the statement failed, 2 bad command line.\n"
                 "The SQL dialect is described in jetsql(1).\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    common::UseUtf8Console();
    const std::vector<std::string> args = common::Utf8Arguments(argc, argv);
    // Options come first; a file name that starts with '-' is written ./-name.
    if (!args.empty() && args[0].starts_with('-')) {
        if (args[0] == "--help" || args[0] == "-h") return help();
        if (args[0] == "--version") {
            std::cout << "jetsql " << BREATHLOG_VERSION << '\n';
            return 0;
        }
        std::cerr << "jetsql: unknown option '" << args[0] << "'\n";
        return usage();
    }
    if (args.size() == 2 && args[0] == "create") {
        try {
            jet::Database::create(args[1]);
            return 0;
        } catch (const jet::Error& e) {
            std::cerr << "jetsql: " << e.what() << '\n';
            return 1;
        }
    }
    if ((args.size() == 2 || args.size() == 3) && args[0] == "compact") {
        try {
            return compact(args);
        } catch (const jet::Error& e) {
            std::cerr << "jetsql: " << e.what() << '\n';
            return 1;
        }
    }
    if (args.size() < 2) return usage();
    Invocation inv{args[0], {args.begin() + 2, args.end()}};
    const std::string& word = args[1];
    for (const auto& c : commands()) {
        if (word != c.name) continue;
        if (inv.args.size() < c.minArgs || inv.args.size() > c.maxArgs) return usage();
        try {
            return c.run(inv);
        } catch (const jet::Error& e) {
            std::cerr << "jetsql: " << e.what() << '\n';
            return 1;
        }
    }
    if (!inv.args.empty()) {
        std::cerr << "jetsql: unknown command '" << word << "'\n";
        return usage();
    }
    try {
        return runStatement(inv.file, word);
    } catch (const std::runtime_error& e) {  // jet::Error and jetsql::Error
        std::cerr << "jetsql: " << e.what() << '\n';
        return 1;
    }
}
