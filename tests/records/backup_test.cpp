// Copies of stat.mdb before risky changes: made before an import, a compaction and a delete of
// several rows (not of one), equal to the file as it was, the newest N kept, and restored byte
// for byte with the current file kept first. A folder that refuses the copy stops the change.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../jet/write_support.h"
#include "../support/as_nobody.h"
#include "jet/database.h"
#include "records/backup.h"
#include "records/compaction.h"
#include "records/connection.h"
#include "records/error_texts.h"
#include "records/record_query.h"
#include "records/tests_table.h"
#include "records/transfer.h"
#include "records_fixture.h"

using namespace records;
using namespace records_test;
namespace fs = std::filesystem;

namespace {

// Rows get test numbers 1 to count and dates from 1 April 2023 on, one a day, so count must not
// pass 30. The connection is local and gone before callers read the file's bytes. Returning the
// path lets a caller build a database and name it in one statement.
std::string WithTests(const std::string& path, int count, const std::string& device = "000001") {
    CreateStatDatabase(path);
    Connection c(path);
    std::vector<DownloadedTest> tests;
    for (int i = 1; i <= count; ++i) tests.push_back(MakeTest(device, i, Days(2023, 4, i)));
    Store(c, tests);
    return path;
}

// Opens a fresh query at the time of the call, so the count shows the table as it is now and not
// the rows an earlier query holds. It may be called after c.close(): using the connection opens
// the file again.
std::size_t RowsIn(Connection& c) {
    RecordQuery q(c);
    q.open(RecordQueryCommand(""));
    return q.recordCount();
}

// Keeps the order of ListBackups, newest first, so front() is the copy made last. Tests that also
// look at row counts call ListBackups without the second argument.
std::vector<std::string> CopyPaths(const std::string& path) {
    std::vector<std::string> out;
    for (const BackupCopy& copy : ListBackups(path, false)) out.push_back(copy.path);
    return out;
}

// GoogleTest builds a new fixture for each test, so no copies carry over from one test to the
// next. stat() merely forms the path; a test has to create the file itself.
class Backups : public ::testing::Test {
protected:
    std::string stat() const { return dir_.file("stat.mdb"); }
    ScratchDir dir_;
};

// The steps share one database and build on one another, so their order fixes the numbers at the
// end: 5 rows, then 4, 2, 4 after the import, and still 4 after the compaction.
TEST_F(Backups, EachRiskyChangeKeepsTheFileAsItWasAndASingleDeleteDoesNot) {
    WithTests(stat(), 5);
    // A device number other than that of stat.mdb keeps these two rows from being duplicates
    // there, so the import really adds 2.
    const std::string other = WithTests(dir_.file("other.mdb"), 2, "000002");
    const std::string exported = dir_.file("export.mdb");
    {
        Connection source(other);
        ASSERT_EQ(ExportTests(source, exported, ""), 2u);
    }
    Connection c(stat());
    // copied says whether the change must leave one new copy behind; name tells in a failure
    // message which step broke.
    struct Step {
        const char* name;
        std::function<void()> change;
        bool copied;
    };
    // Both deletes open their own query, because the row indexes count within the rows present at
    // that moment. Rows 0 and 2 are not neighbours, so the delete of several is tried on a
    // selection with a gap.
    const Step steps[] = {
        {"delete one", [&] { RecordQuery q(c); q.open(RecordQueryCommand("")); q.deleteRows({0}); }, false},
        {"delete two", [&] { RecordQuery q(c); q.open(RecordQueryCommand("")); q.deleteRows({0, 2}); }, true},
        {"import", [&] { ImportTests(c, exported); }, true},
        {"compact", [&] { CompactDatabase(c); }, true},
    };
    for (const Step& step : steps) {
        c.close();  // the bytes on disk as the next change finds them
        const auto before = ReadBytes(stat());
        // Counting before the change shows what this step added, whatever earlier steps left in
        // the folder.
        const std::size_t copiesBefore = CopyPaths(stat()).size();
        step.change();
        const auto copies = CopyPaths(stat());
        // Has to be an ASSERT: with no copy in the list, the front() below would read from an
        // empty vector.
        ASSERT_EQ(copies.size(), copiesBefore + (step.copied ? 1 : 0)) << step.name;
        if (step.copied) {
            // Equal bytes show that the copy was taken before the change wrote anything to the
            // file.
            EXPECT_EQ(ReadBytes(copies.front()), before) << step.name;
            writetest::expectSound(copies.front());
        }
        c.close();
        writetest::expectSound(stat());
    }
    EXPECT_EQ(RowsIn(c), 4u);  // 5 - 1 - 2 + 2
    // The list runs against the order of the steps: the last change comes first. Four steps give
    // three entries, since the delete of one row made no copy.
    const auto listed = ListBackups(stat());
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].rows, 4);  // before the compaction
    EXPECT_EQ(listed[1].rows, 2);  // before the import
    EXPECT_EQ(listed[2].rows, 4);  // before the delete of two
    for (const auto& copy : listed) EXPECT_EQ(fs::path(copy.path).parent_path(), dir_.path() / "backup");
}

TEST_F(Backups, TheNewestCopiesAreKeptAndOtherFilesInTheFolderAreLeftAlone) {
    WithTests(stat(), 1);
    fs::create_directory(dir_.path() / "backup");
    std::ofstream(dir_.path() / "backup" / "notes.txt") << "мои заметки";
    // Shares the beginning and the extension of a real copy but has no time in its name, so it
    // must neither count towards the limit nor be removed.
    std::ofstream(dir_.path() / "backup" / "stat-old.mdb") << "x";
    Connection c(stat());
    c.setBackupKeep(3);
    std::vector<std::string> made;
    // The loop is quick enough for several copies to fall within one second, so their order cannot
    // rest on the time alone. The returned paths record the true order for the comparison below.
    for (int i = 0; i < 5; ++i) made.push_back(BackUpBeforeChange(c));
    // Newest first, the two oldest gone; the names of one second are told apart by a number.
    EXPECT_EQ(CopyPaths(stat()), (std::vector<std::string>{made[4], made[3], made[2]}));
    for (int i = 0; i < 2; ++i) EXPECT_FALSE(fs::exists(made[i])) << made[i];
    EXPECT_TRUE(fs::exists(dir_.path() / "backup" / "notes.txt"));
    EXPECT_TRUE(fs::exists(dir_.path() / "backup" / "stat-old.mdb"));
    // Looks into the folder itself, because CopyPaths shows just what ListBackups takes for a copy
    // and would pass over a leftover.
    for (const auto& entry : fs::directory_iterator(dir_.path() / "backup"))
        EXPECT_NE(entry.path().extension(), ".copying") << entry.path();
    // A lower limit takes effect with the next copy, which may then remove several at once: three
    // are there, one is added, and one remains.
    c.setBackupKeep(1);
    const std::string last = BackUpBeforeChange(c);
    EXPECT_EQ(CopyPaths(stat()), std::vector<std::string>{last});
}

// Three copies arise on the way: one by hand, one from the delete of two rows, and one from the
// restore. Store adds none.
TEST_F(Backups, ARestoreBringsTheCopyBackByteForByteAndKeepsTheCurrentFile) {
    WithTests(stat(), 3);
    Connection c(stat());
    const std::string copy = BackUpBeforeChange(c);
    const auto copyBytes = ReadBytes(copy);
    {
        RecordQuery q(c);
        q.open(RecordQueryCommand(""));
        q.deleteRows({0, 1});  // makes a second copy
    }
    // Leaves the file with 3 - 2 + 1 = 2 rows, a state that neither of the two copies so far
    // holds, so the copy made by the restore can be told from them.
    Store(c, {MakeTest("000005", 7, Days(2024, 1, 1))});
    c.close();
    const auto current = ReadBytes(stat());
    // Were the two files equal, the comparison after the restore would pass even if nothing had
    // been restored.
    ASSERT_NE(current, copyBytes);

    c.database();  // held open, as the program holds it
    RestoreBackup(c, copy);
    EXPECT_EQ(ReadBytes(stat()), copyBytes);
    // The same connection must see the restored rows and not what it had read before the file was
    // replaced.
    EXPECT_EQ(RowsIn(c), 3u);
    c.close();
    writetest::expectSound(stat());
    // The file as it was before the restore is the newest copy.
    const auto copies = ListBackups(stat());
    ASSERT_EQ(copies.size(), 3u);
    EXPECT_EQ(ReadBytes(copies[0].path), current);
    EXPECT_EQ(copies[0].rows, 2);
    // The restored copy stays in the folder as the oldest entry, so it can be restored again.
    EXPECT_EQ(copies[2].path, copy);
    EXPECT_FALSE(fs::exists(stat() + ".restore"));
}

// Covers a restore over a file that cannot be read: it must neither need the current file to open
// nor lose its bytes.
TEST_F(Backups, ADamagedFileNamesTheNewestCopyAndIsKeptAsItIsWhenRestored) {
    WithTests(stat(), 2);
    Connection c(stat());
    const std::string copy = BackUpBeforeChange(c);
    c.close();
    std::vector<char> damaged = ReadBytes(stat());
    // The size stays the same and the rest of the bytes are kept; damaged serves again below as
    // the expected content of the kept file.
    std::fill(damaged.begin(), damaged.begin() + 64, '\x55');  // no Jet header any more
    // The stream is a temporary, closed at the end of the statement, so the bytes are written
    // before the connection tries the file.
    std::ofstream(stat(), std::ios::binary | std::ios::trunc).write(damaged.data(), std::streamsize(damaged.size()));

    try {
        c.database();
        // Ends the test if no exception came; otherwise the checks in the handler would be skipped
        // unnoticed.
        FAIL() << "a damaged file opened";
    } catch (const Error& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find(copy), std::string::npos) << text;
        EXPECT_NE(text.find("«Восстановить из копии…»"), std::string::npos) << text;
    }
    RestoreBackup(c, copy);
    EXPECT_EQ(ReadBytes(stat()), ReadBytes(copy));
    EXPECT_EQ(RowsIn(c), 2u);
    const auto copies = ListBackups(stat());
    // The copy made by hand and the damaged file, which the restore put aside.
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(ReadBytes(copies[0].path), damaged);  // kept byte for byte though it cannot be opened
    // No value rather than 0, so a file that cannot be counted is not shown as an empty one.
    EXPECT_FALSE(copies[0].rows.has_value());
}

TEST_F(Backups, AMissingFileNamesTheNewestCopyWhichRestoresIt) {
    WithTests(stat(), 2);
    Connection c(stat());
    // An older copy besides the newest, so the message has to choose between two.
    BackUpBeforeChange(c);
    const std::string newest = BackUpBeforeChange(c);
    c.close();
    fs::remove(stat());

    try {
        c.database();
        FAIL() << "a missing file opened";
    } catch (const Error& e) {
        const std::string text = e.what();
        // rfind with position 0 finds the text at the very start or not at all, so this checks how
        // the message begins.
        EXPECT_EQ(text.rfind("Файл базы данных «" + stat() + "» не найден.\n", 0), 0u) << text;
        EXPECT_NE(text.find(newest), std::string::npos) << text;
        EXPECT_NE(text.find("«Восстановить из копии…»"), std::string::npos) << text;
        // The advice to put the file in place by hand belongs to the case without copies, checked
        // at the end of this test.
        EXPECT_EQ(text.find("положите stat.mdb"), std::string::npos) << text;
    }
    RestoreBackup(c, newest);
    EXPECT_EQ(ReadBytes(stat()), ReadBytes(newest));
    EXPECT_EQ(RowsIn(c), 2u);
    c.close();
    writetest::expectSound(stat());
    EXPECT_EQ(ListBackups(stat()).size(), 2u);  // nothing to keep of a file that was not there

    // Without copies the message says where the file belongs, as before.
    fs::remove_all(dir_.path() / "backup");
    // The restore above brought the file back, so it has to be removed once more.
    fs::remove(stat());
    try {
        c.database();
        FAIL() << "a missing file opened";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "Файл базы данных «" + stat() +
                                             "» не найден. Программа не создаёт его сама: положите stat.mdb в папку программы.");
    }
}

TEST_F(Backups, ACopyThatIsNoDatabaseIsNotRestored) {
    WithTests(stat(), 2);
    fs::create_directory(dir_.path() / "backup");
    // The name has the form of a real copy, so the file is listed and can be chosen; its content
    // alone is wrong.
    const std::string bad = (dir_.path() / "backup" / "stat-2024-01-01_10-00-00.mdb").string();
    std::ofstream(bad) << "это не база данных";
    Connection c(stat());
    c.close();
    const auto before = ReadBytes(stat());
    // The copy has to be tested before the current file is touched or kept, as the checks below
    // show.
    EXPECT_THROW(RestoreBackup(c, bad), Error);
    EXPECT_EQ(ReadBytes(stat()), before);
    EXPECT_EQ(CopyPaths(stat()), std::vector<std::string>{bad});  // nothing else kept, nothing lost
    EXPECT_FALSE(fs::exists(stat() + ".restore"));
}

TEST_F(Backups, AFolderThatRefusesTheCopyStopsTheChange) {
    // The rights are really taken away: run as nobody, since root writes anywhere.
    WithTests(stat(), 3);
    // The folder and the database stay writable for the other user, so the backup folder is the
    // one thing that can stop the delete.
    fs::permissions(dir_.path(), fs::perms::all);
    fs::permissions(stat(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
    fs::create_directory(dir_.path() / "backup");
    // Read and execute without write: the folder can be entered and listed, but no file can be
    // created in it.
    fs::permissions(dir_.path() / "backup", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const auto before = ReadBytes(stat());
    // The outcome comes back as text, and the checks on it are made here afterwards.
    const std::string report = testing_support::RunAsNobody([&] {
        Connection c(stat());
        RecordQuery q(c);
        q.open(RecordQueryCommand(""));
        std::string out;
        try {
            q.deleteRows({0, 1});
            out = "deleted";
        } catch (const Error& e) {
            out = e.what();
        }
        // The count comes from the query whose delete was refused, so it also shows that the query
        // did not drop the rows from its own list.
        return out + "\nrows " + std::to_string(q.recordCount());
    });
    // Undone straight after the run, so that the checks below meet an ordinary folder.
    fs::permissions(dir_.path() / "backup", fs::perms::all);
    EXPECT_EQ(report.rfind("Не удалось сохранить копию базы данных в папке «" + (dir_.path() / "backup").string() + "»", 0),
              0u)
        << report;
    EXPECT_NE(report.find("изменение не выполнено"), std::string::npos) << report;
    EXPECT_NE(report.find("\nrows 3"), std::string::npos) << report;
    EXPECT_EQ(ReadBytes(stat()), before);
    EXPECT_TRUE(CopyPaths(stat()).empty());
}

}  // namespace
