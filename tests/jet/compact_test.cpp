// Compaction: the copy keeps every table, row, index, relationship and counter, renumbers the
// tables' ids consistently, is smaller, and a failure at any point leaves the original as it was.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <map>
#include <sstream>

#include "jet/compact.h"
#include "jet/database.h"
#include "jet/database_impl.h"
#include "jet/relationships.h"
#include "shared_samples.h"
#include "../support/as_nobody.h"
#include "write_support.h"

using namespace writetest;
using jet::Value;

namespace {

std::map<std::string, std::int32_t> tableIds(const jet::Database& db) {
    std::map<std::string, std::int32_t> ids;
    for (const auto& e : db.internals().catalog)
        if (e.isTable()) ids[e.name] = e.id;
    return ids;
}

std::vector<std::string> allTables(const jet::Database& db) {
    std::vector<std::string> names;
    for (const auto& e : db.internals().catalog)
        if (e.isTable()) names.push_back(e.name);
    return names;
}

std::vector<std::string> folderEntries(const std::string& file) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(fs::path(file).parent_path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Every table of `after` holds the rows of `before` in the same order, with the ids of tables
// renumbered in the catalog columns that hold them; relationships, counters and index links the same.
void expectSameDatabase(const std::string& beforePath, const std::string& afterPath) {
    const auto before = jet::Database::open(beforePath, jet::OpenMode::ReadOnly);
    const auto after = jet::Database::open(afterPath, jet::OpenMode::ReadOnly);
    expectSound(*after);
    const auto oldIds = tableIds(*before), newIds = tableIds(*after);
    ASSERT_EQ(allTables(*before), allTables(*after));
    std::map<std::int64_t, std::int64_t> renumber;
    for (const auto& [name, id] : oldIds) renumber[id] = newIds.at(name);
    const std::map<std::string, std::vector<std::string>> idColumns = {
        {"MSysObjects", {"Id", "ParentId"}}, {"MSysACEs", {"ObjectId"}}, {"MSysQueries", {"ObjectId"}},
        {"MSysNavPaneObjectIDs", {"Id"}},    {"MSysNavPaneGroupToObjects", {"ObjectID"}}, {"MSysNavPaneGroups", {"ObjectID"}}};
    for (const std::string& table : allTables(*before)) {
        SCOPED_TRACE(table);
        auto rows = readAll(*before, table);
        if (auto it = idColumns.find(table); it != idColumns.end()) {
            for (const std::string& column : it->second) {
                const auto c = std::size_t(before->table(table).columnIndex(column));
                for (auto& row : rows)
                    if (auto* v = std::get_if<std::int64_t>(&row[c]); v && renumber.count(*v)) *v = renumber.at(*v);
            }
        }
        EXPECT_EQ(rows, readAll(*after, table));
        const auto& defBefore = before->internals().loaded(*before->internals().find(table)).definition;
        const auto& defAfter = after->internals().loaded(*after->internals().find(table)).definition;
        EXPECT_EQ(defBefore.nextAutoNumber, defAfter.nextAutoNumber);
        // A relationship index points at the table it relates to, wherever that table now is.
        ASSERT_EQ(defBefore.logicalIndexes.size(), defAfter.logicalIndexes.size());
        for (std::size_t i = 0; i < defBefore.logicalIndexes.size(); ++i) {
            const std::uint32_t was = defBefore.logicalIndexes[i].relatedTablePage;
            if (was == 0) continue;
            EXPECT_EQ(std::int64_t(defAfter.logicalIndexes[i].relatedTablePage), renumber.at(std::int64_t(was)) & 0xFFFFFF);
        }
    }
    const auto relBefore = jet::readRelationships(*before), relAfter = jet::readRelationships(*after);
    ASSERT_EQ(relBefore.size(), relAfter.size());
    for (std::size_t i = 0; i < relBefore.size(); ++i) {
        EXPECT_EQ(relBefore[i].name, relAfter[i].name);
        EXPECT_EQ(relBefore[i].columns, relAfter[i].columns);
        EXPECT_EQ(relBefore[i].flags, relAfter[i].flags);
    }
}

// A copy of an Access file with relationships, grown by a table of ours with long values, then
// mostly deleted: much free space and many dead long-value pages.
std::string fileWithDeletes(const ScratchDir& dir) {
    const std::string path = dir.file("deletes.mdb");
    fs::copy_file(shared_samples::Access("indexTestV2000.mdb"), path);
    auto db = jet::Database::open(path);
    jet::TableDef notes = testsTable();
    notes.columns.push_back(column("Note", jet::ColumnType::Memo));
    notes.columns.push_back(column("Picture", jet::ColumnType::OLE));
    db->createTable(notes);
    std::vector<std::vector<Value>> rows;
    for (int i = 0; i < 1500; ++i) {
        auto r = testsRow(i);
        std::string note;
        for (int k = 0; k < (i % 5 == 0 ? 600 : 3); ++k) note += "Замечание " + std::to_string(i) + ". ";
        r.push_back(note);
        r.push_back(i % 7 == 0 ? Value(jet::Bytes(5000, std::uint8_t(i))) : Value());
        rows.push_back(std::move(r));
    }
    db->insertRows("Tests", rows);
    std::vector<jet::RowId> ids;
    readAll(*db, "Tests", &ids);
    const std::vector<jet::RowId> middle(ids.begin() + 100, ids.end() - 100);  // the first and last hundred stay
    db->deleteRows("Tests", middle);
    std::vector<jet::RowId> table2;
    readAll(*db, "Table2", &table2);
    table2.resize(1);
    db->deleteRows("Table2", table2);  // cascades into Table1
    return path;
}

TEST(Compact, AccessFilesKeepEveryTableRowIndexAndRelationship) {
    SKIP_WITHOUT_ACCESS_SAMPLES();
    ScratchDir dir("compact_samples");
    for (const char* name : {"empty.mdb", "indexTestV2000.mdb", "testV2000.mdb", "delColTestV2000.mdb",
                             "overflowTestV2000.mdb", "testIndexPropertiesV2000.mdb", "compIndexTestV2000.mdb",
                             "queryTestV2003.mdb",           // saved queries: an index over a Binary column
                             "testUnicodeCompV2003.mdb"}) {  // a text index over Greek, CJK, kana, controls
        SCOPED_TRACE(name);
        const std::string out = dir.file(std::string("compacted_") + name);
        const auto summary = jet::compactDatabase(shared_samples::Access(name), out);
        EXPECT_EQ(summary.sizeAfter, fs::file_size(out));
        EXPECT_LE(summary.sizeAfter, summary.sizeBefore);
        expectSameDatabase(shared_samples::Access(name), out);
        // mdbtools reads the user tables of the copy as those of the original (it lists rows that
        // were moved to other pages where it finds them, so the order may differ).
        if (!onPath("mdb-export")) continue;
        auto exported = [](const std::string& file, const std::string& table) {
            std::vector<std::string> lines;
            std::istringstream in(commandOutput("mdb-export '" + file + "' '" + table + "'"));
            for (std::string line; std::getline(in, line);) lines.push_back(line);
            std::sort(lines.begin(), lines.end());
            return lines;
        };
        for (const auto& table : jet::Database::open(out, jet::OpenMode::ReadOnly)->tableNames()) {
            const auto before = exported(shared_samples::Access(name), table);
            EXPECT_FALSE(before.empty()) << table;
            EXPECT_EQ(exported(out, table), before) << table;
        }
    }
}

TEST(Compact, OwnFileWithDeletesShrinksAndStaysWritable) {
    SKIP_WITHOUT_ACCESS_SAMPLES();
    ScratchDir dir("compact_own");
    const std::string path = fileWithDeletes(dir);
    const std::string copy = dir.file("before.mdb");
    fs::copy_file(path, copy);
    const auto sizeBefore = fs::file_size(path);
    // What a compaction stopped by a crash leaves: its copy, its journal, a second try's copy;
    // and a file of the user's own under such a name, which is not ours to remove.
    fs::copy_file(copy, path + ".compact");
    std::ofstream(path + ".compact-journal") << "JETJRNL2 cut short";
    fs::copy_file(copy, path + ".compact-2");
    std::ofstream(path + ".compact-3") << "the user's own notes";
    std::vector<jet::CompactProgress> progress;
    const auto summary = jet::compactDatabaseInPlace(path, [&](const jet::CompactProgress& p) { progress.push_back(p); });
    EXPECT_EQ(summary.sizeBefore, sizeBefore);
    EXPECT_EQ(summary.sizeAfter, fs::file_size(path));
    EXPECT_LT(summary.sizeAfter * 2, sizeBefore) << "free pages and dead long values left behind";
    EXPECT_EQ(folderEntries(path), (std::vector<std::string>{"before.mdb", "deletes.mdb", "deletes.mdb.compact-3"}));
    // Progress: copying, then checking, never backwards, ending at every row read back.
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress.front().stage, jet::CompactProgress::Stage::Copying);
    for (std::size_t i = 1; i < progress.size(); ++i) {
        EXPECT_LE(progress[i].done, progress[i].total);
        if (progress[i].stage == progress[i - 1].stage) {
            EXPECT_GE(progress[i].done, progress[i - 1].done);
        } else {
            EXPECT_EQ(progress[i].stage, jet::CompactProgress::Stage::Checking);
        }
    }
    EXPECT_EQ(progress.back().stage, jet::CompactProgress::Stage::Checking);
    EXPECT_EQ(progress.back().done, summary.rows);
    EXPECT_EQ(progress.back().total, summary.rows);
    expectSameDatabase(copy, path);

    // Indexes, counter and relationships work on in the compacted file.
    auto db = jet::Database::open(path);
    const std::int64_t last = db->lastAutoNumber("Tests");
    EXPECT_EQ(last, 1500);
    std::vector<std::vector<Value>> one = {testsRow(9000)};
    one[0].push_back(Value());
    one[0].push_back(Value());
    db->insertRows("Tests", one);
    bool found = false;
    db->scan("Tests", [&](jet::RowId, std::span<const Value> cells) {
        found = found || cells[0] == Value(std::int64_t(last + 1));
        return true;
    });
    EXPECT_TRUE(found);
    one[0][0] = std::int64_t(last + 1);
    EXPECT_THROW(db->insertRows("Tests", one), jet::Error);  // the primary key is unique
    std::vector<std::vector<Value>> orphan = {{std::int64_t(77), std::int64_t(123456), Value(), std::string("x"), Value()}};
    EXPECT_THROW(db->insertRows("Table1", orphan), jet::Error);  // Table1.otherfk1 must find its Table2 row
}

// The disk fills while the copy grows: the compaction fails, the original stays byte for byte,
// and nothing of the copy is left beside it.
TEST(Compact, DiskFullLeavesTheOriginalAsItWas) {
    SKIP_WITHOUT_ACCESS_SAMPLES();
    ScratchDir dir("compact_full");
    const std::string path = fileWithDeletes(dir);
    const auto original = fileBytes(path);
    const auto entries = folderEntries(path);
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "into a new file");
        rlimit small = old;
        small.rlim_cur = 64 * 1024;  // the copy needs more than this
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        std::string message;
        try {
            if (inPlace) jet::compactDatabaseInPlace(path);
            else jet::compactDatabase(path, dir.file("out.mdb"));
        } catch (const jet::Error& e) {
            message = e.what();
        }
        setrlimit(RLIMIT_FSIZE, &old);
        EXPECT_NE(message.find("Cannot compact"), std::string::npos) << message;
        EXPECT_EQ(fileBytes(path), original);
        EXPECT_EQ(folderEntries(path), entries);
    }
    // With room again it goes through.
    EXPECT_NO_THROW(jet::compactDatabaseInPlace(path));
}

TEST(Compact, RefusalsLeaveNothingBehind) {
    SKIP_WITHOUT_ACCESS_SAMPLES();
    ScratchDir dir("compact_refused");
    const std::string path = dir.file("newer.mdb");
    {
        jet::TableDef t = testsTable();
        t.indexes.push_back(index("ByDevice", {"DeviceID"}));
        auto db = jet::Database::create(path);
        db->createTable(t);
        std::vector<std::vector<Value>> rows = {testsRow(1), testsRow(2)};
        db->insertRows("Tests", rows);
    }
    // A text index in the sort order of Access 2010 and later, whose keys the engine cannot make.
    markNewerGeneralSortOrder(path, "Tests", "DeviceID");
    const auto original = fileBytes(path);
    EXPECT_THROW(jet::compactDatabaseInPlace(path), jet::Error);
    EXPECT_EQ(fileBytes(path), original);
    EXPECT_EQ(folderEntries(path), std::vector<std::string>{"newer.mdb"});
    // Something already at the target is never overwritten.
    const std::string taken = dir.file("taken.mdb");
    fs::copy_file(shared_samples::Access("empty.mdb"), taken);
    const auto takenBytes = fileBytes(taken);
    EXPECT_THROW(jet::compactDatabase(shared_samples::Access("empty.mdb"), taken), jet::Error);
    EXPECT_EQ(fileBytes(taken), takenBytes);
    // A file in use by a writer is not compacted in place.
    auto holder = jet::Database::open(taken);
    EXPECT_THROW(jet::compactDatabaseInPlace(taken), jet::Error);
}

}  // namespace

// Compaction in place keeps who may read the file and whom it belongs to, and refuses a file
// with a second name (which would keep the old data), leaving it as it was.
TEST(Compact, InPlaceKeepsModeAndOwnerAndRefusesHardLinks) {
    ScratchDir dir("compact_rights");
    const std::string path = dir.file("rights.mdb");
    {
        auto db = jet::Database::create(path);
        db->createTable(testsTable());
        std::vector<std::vector<Value>> rows;
        for (int i = 0; i < 300; ++i) rows.push_back(testsRow(i));
        db->insertRows("Tests", rows);
    }
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    }
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    jet::compactDatabaseInPlace(path);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "the compacted copy replaces the file";
    EXPECT_EQ(after.st_mode & 07777, 0600u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    expectSound(path);

    const std::string link = dir.file("second-name.mdb");
    ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
    const auto bytes = fileBytes(path);
    try {
        jet::compactDatabaseInPlace(path);
        ADD_FAILURE() << "a file with two names was compacted";
    } catch (const jet::Error& e) {
        EXPECT_NE(std::string(e.what()).find("hard links"), std::string::npos) << e.what();
    }
    EXPECT_EQ(fileBytes(path), bytes);
    EXPECT_EQ(folderEntries(path), (std::vector<std::string>{"rights.mdb", "second-name.mdb"}));
    ASSERT_EQ(::unlink(link.c_str()), 0);

    // A user who may write a file of someone else's cannot give the copy its owner: refused,
    // and the file stays as it was.
    if (!root) GTEST_SKIP() << "giving the file to root needs root";
    ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
    fs::permissions(path, fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec),
                    fs::perm_options::replace);
    fs::permissions(fs::path(path).parent_path(), fs::perms::all, fs::perm_options::replace);
    const auto shared = fileBytes(path);
    const std::string outcome = testing_support::RunAsNobody([&] {
        try {
            jet::compactDatabaseInPlace(path);
            return std::string("compacted");
        } catch (const jet::Error& e) {
            return std::string(e.what());
        }
    });
    EXPECT_NE(outcome.find("owner"), std::string::npos) << outcome;
    EXPECT_EQ(fileBytes(path), shared);
    struct stat kept {};
    ASSERT_EQ(::stat(path.c_str(), &kept), 0);
    EXPECT_EQ(kept.st_uid, 0u);
    EXPECT_EQ(folderEntries(path), (std::vector<std::string>{"rights.mdb"}));
}
