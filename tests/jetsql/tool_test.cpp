// The command-line tool's statement mode: `jetsql FILE "statement"` prints the rows as JSON lines
// or the rows-affected count, and a failing statement's message with exit code 1.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "jet/database.h"

namespace {

namespace fs = std::filesystem;

std::string shellQuoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

struct ToolRun {
    int exitCode;
    std::string output;  // stdout and stderr
};

ToolRun runTool(const std::string& file, const std::string& statement) {
    const std::string command =
        shellQuoted(JETSQL_TOOL) + " " + shellQuoted(file) + " " + shellQuoted(statement) + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {-1, {}};
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(Tool, StatementModePrintsCountsRowsAndErrors) {
    const fs::path dir = fs::temp_directory_path() / ("jetsql_tool_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string file = (dir / "t.mdb").string();
    jet::Database::create(file);

    struct Step {
        const char* statement;
        int exitCode;
        const char* output;  // exact, or a part of it for errors
    };
    const Step steps[] = {
        {"CREATE TABLE t (id COUNTER, name TEXT(20), d DATETIME)", 0, "0\n"},
        {"INSERT INTO t (name, d)\r\nVALUES ('it''s', #04/10/2023 10:00#), ('Б', Null);", 0, "2\n"},
        {"SELECT name, d\n\rFROM t ORDER BY name DESC",
         0, "{\"name\":\"Б\",\"d\":null}\n{\"name\":\"it's\",\"d\":\"2023-04-10T10:00:00\"}\n"},
        {"DELETE FROM t WHERE d Is Null", 0, "1\n"},
        {"SELECT * FORM t", 1, "position 10 near 'FORM'"},
        {"SELECT nope FROM t", 1, "Unknown column 'nope'"},
    };
    for (const auto& s : steps) {
        const ToolRun r = runTool(file, s.statement);
        EXPECT_EQ(r.exitCode, s.exitCode) << s.statement << "\n" << r.output;
        if (s.exitCode == 0) {
            EXPECT_EQ(r.output, s.output) << s.statement;
        } else {
            EXPECT_NE(r.output.find(s.output), std::string::npos) << s.statement << "\n" << r.output;
        }
    }
    fs::remove_all(dir);
}

}  // namespace
