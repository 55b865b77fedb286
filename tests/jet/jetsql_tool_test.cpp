// The jetsql command-line tool on real files: what a person sees of tables, schema and rows,
// and the exit codes and messages of refused files.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "shared_samples.h"
namespace {

struct Outcome {
    int code = -1;
    std::string out;  // standard output and error together
};

// Runs a shell command, standard error joined to standard output.
Outcome run(const std::string& shellCommand) {
    const std::string command = "(" + shellCommand + ") 2>&1";
    Outcome o;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return o;
    std::array<char, 4096> buf;
    for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0;) o.out.append(buf.data(), n);
    const int status = pclose(pipe);
    o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return o;
}

Outcome jetsql(const std::string& args) { return run(std::string("'") + BREATHLOG_WORK_DIR + "/jetsql' " + args); }

std::string sample(const std::string& name) { return "'" + shared_samples::Access(name) + "'"; }

TEST(JetsqlTool, DumpPrintsOneJsonObjectPerRowWithIsoDatesAndExactMoney) {
    SKIP_WITHOUT_ACCESS_SAMPLES();
    const Outcome o = jetsql(sample("testV2000.mdb") + " dump Table1");
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.out,
              "{\"A\":\"abcdefg\",\"B\":\"hijklmnop\",\"C\":2,\"D\":222,\"E\":333333333,\"F\":444.555,"
              "\"G\":\"1974-09-21T00:00:00\",\"H\":3.5,\"I\":true}\n"
              "{\"A\":\"a\",\"B\":\"b\",\"C\":0,\"D\":0,\"E\":0,\"F\":0,\"G\":\"1981-12-12T00:00:00\",\"H\":0,\"I\":false}\n");
}

TEST(JetsqlTool, DumpWritesGuidsBinaryAsHexAndEscapesControlCharacters) {
    SKIP_WITHOUT_ACCESS_SAMPLES();
    const Outcome o = jetsql(sample("indexTestV2000.mdb") + " dump MSysNameMap");
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.out.rfind("{\"Id\":1,\"Name\":\"Table1\\u0000\",\"Type\":1,"
                          "\"GUID\":\"{8F096CA0-FC16-4288-801E-119F26C0B6FC}\",\"NameMap\":\"0500000030000000", 0), 0u)
        << o.out;
}

TEST(JetsqlTool, TablesAndSchema) {
    SKIP_WITHOUT_ACCESS_SAMPLES();
    Outcome o = jetsql(sample("indexTestV2000.mdb") + " tables");
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.out, "Table1\nTable2\nTable3\n");
    o = jetsql(sample("delColTestV2000.mdb") + " schema");
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.out,
              "CREATE TABLE [Table1] (\n  [id] LONG,\n  [id2] LONG,\n  [data] TEXT(50),\n  [data2] TEXT(50)\n);\n"
              "CREATE INDEX [id] ON [Table1] ([id]);\nCREATE INDEX [id2] ON [Table1] ([id2]);\n");
}

TEST(JetsqlTool, RefusalsExitWithOneAndSayWhy) {
    SKIP_WITHOUT_ACCESS_SAMPLES();
    struct Case { std::string args, expected; };
    for (const auto& c : {Case{sample("testV1997.mdb") + " tables", "Jet 3 (Access 97)"},
                          Case{sample("ASampleDatabase.accdb") + " tables", "Access 2007"},
                          Case{sample("testV2000.mdb") + " dump Nope", "'Nope' does not exist"}}) {
        const Outcome o = jetsql(c.args);
        EXPECT_EQ(o.code, 1) << c.args;
        EXPECT_NE(o.out.find(c.expected), std::string::npos) << o.out;
    }
    EXPECT_EQ(jetsql(sample("testV2000.mdb") + " dump").code, 2);  // usage
}

// A pipe or a device named as the database is refused at once, for reading and for writing,
// instead of the open waiting for a writer that never comes; the pipe stays where it was.
TEST(JetsqlTool, PipeOrDeviceAsTheDatabaseIsRefused) {
    const std::string dir = ::testing::TempDir() + "jetsql_pipe_" + std::to_string(::getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string pipe = dir + "/pipe.mdb";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (const std::string& args : {"'" + pipe + "' tables", "'" + pipe + "' 'DELETE FROM Tests'",
                                    std::string("/dev/null tables")}) {
        SCOPED_TRACE(args);
        const Outcome o = jetsql(args);
        EXPECT_EQ(o.code, 1) << o.out;
        EXPECT_NE(o.out.find("not a regular file"), std::string::npos) << o.out;
    }
    EXPECT_TRUE(std::filesystem::is_fifo(pipe));
    std::filesystem::remove_all(dir);
}

// `jetsql create` on a disk that fills up (a file size limit stands in for it; its signal is
// ignored, so the write fails as on a full disk): it says why and leaves no file behind.
TEST(JetsqlTool, CreateOnAFullDiskLeavesNoFile) {
    const std::string dir = ::testing::TempDir() + "jetsql_create_" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    const std::string file = dir + "/new.mdb";
    for (int blocks : {0, 4, 24}) {  // of 512 bytes: nothing fits, the first page fits, the first pages fit
        SCOPED_TRACE(blocks);
        const Outcome o = run("trap '' XFSZ; ulimit -f " + std::to_string(blocks) + "; exec '" + BREATHLOG_WORK_DIR +
                              "/jetsql' create '" + file + "'");
        EXPECT_EQ(o.code, 1) << o.out;
        EXPECT_NE(o.out.find("jetsql: Cannot write"), std::string::npos) << o.out;
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(file)));
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(file + "-journal")));
    }
    EXPECT_EQ(run("'" + std::string(BREATHLOG_WORK_DIR) + "/jetsql' create '" + file + "'").code, 0);
    EXPECT_TRUE(std::filesystem::exists(file));
    std::filesystem::remove_all(dir);
}

// `jetsql compact`: into a new file, or in place; a summary line, and exit codes for refusals.
TEST(JetsqlTool, CompactIntoANewFileAndInPlace) {
    SKIP_WITHOUT_ACCESS_SAMPLES();
    const std::string dir = ::testing::TempDir() + "jetsql_compact_" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    const std::string out = dir + "/out.mdb";
    Outcome o = jetsql("compact " + sample("indexTestV2000.mdb") + " '" + out + "'");
    EXPECT_EQ(o.code, 0) << o.out;
    EXPECT_EQ(o.out, "13 tables, 182 rows; 294912 -> " + std::to_string(std::filesystem::file_size(out)) + " bytes\n");
    EXPECT_EQ(jetsql("'" + out + "' dump Table1").out, jetsql(sample("indexTestV2000.mdb") + " dump Table1").out);
    o = jetsql("compact " + sample("indexTestV2000.mdb") + " '" + out + "'");  // OUT exists
    EXPECT_EQ(o.code, 1);
    EXPECT_NE(o.out.find("something is already there"), std::string::npos) << o.out;
    std::filesystem::copy_file(shared_samples::Access("delTestV2000.mdb"), dir + "/del.mdb");
    o = jetsql("compact '" + dir + "/del.mdb'");
    EXPECT_EQ(o.code, 0) << o.out;
    EXPECT_NE(o.out.find("; 135168 -> " + std::to_string(std::filesystem::file_size(dir + "/del.mdb")) + " bytes"),
              std::string::npos) << o.out;
    EXPECT_EQ(jetsql("compact").code, 2);  // usage
    EXPECT_EQ(jetsql("compact a b c").code, 2);
    std::filesystem::remove_all(dir);
}

// `jetsql check`: a line per table and exit 0 on a sound file; a line per finding and exit 1
// once a table's stored row count no longer matches its rows.
TEST(JetsqlTool, CheckPassesASoundFileAndNamesWhatIsWrongInADamagedOne) {
    const std::string dir = ::testing::TempDir() + "jetsql_check_" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    const std::string file = dir + "/c.mdb";
    ASSERT_EQ(jetsql("create '" + file + "'").code, 0);
    ASSERT_EQ(jetsql("'" + file + "' \"CREATE TABLE T (id COUNTER PRIMARY KEY, s TEXT(50))\"").code, 0);
    ASSERT_EQ(jetsql("'" + file + "' \"INSERT INTO T (s) VALUES ('a'), ('b'), ('c')\"").code, 0);
    Outcome o = jetsql("'" + file + "' check");
    EXPECT_EQ(o.code, 0) << o.out;
    EXPECT_NE(o.out.find("T: 3 rows, 1 indexes: ok\n"), std::string::npos) << o.out;
    {
        // The row count of the last table definition made: T's.
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        const auto size = std::filesystem::file_size(file);
        std::uint64_t tdef = 0;
        for (std::uint64_t page = 0; page * 4096 < size; ++page) {
            f.seekg(std::streamoff(page * 4096));
            if (f.get() == 0x02) tdef = page;
        }
        f.seekp(std::streamoff(tdef * 4096 + 0x10));
        f.put(char(7));
    }
    o = jetsql("'" + file + "' check");
    EXPECT_EQ(o.code, 1) << o.out;
    EXPECT_NE(o.out.find("T: page "), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("the definition counts 7 rows, the table holds 3"), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find(": ok"), std::string::npos) << o.out;
    EXPECT_EQ(jetsql("'" + dir + "/missing.mdb' check").code, 1);
    std::filesystem::remove_all(dir);
}

}  // namespace
