// A stat.mdb the user may read but not write, and one in a folder that refuses new files: the
// records can still be looked at and exported, and every write is refused with its reason in
// Russian, the file left byte for byte as it was. The rights are really taken away: the checks
// run as the user nobody (see as_nobody.h), because root may write any file.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../support/as_nobody.h"
#include "jet/database.h"
#include "records/connection.h"
#include "records/download_store.h"
#include "records/error_texts.h"
#include "records/record_query.h"
#include "records/tests_table.h"
#include "records/transfer.h"
#include "records_fixture.h"

using namespace records;
using namespace records_test;
namespace fs = std::filesystem;

namespace {

constexpr fs::perms kReadOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
constexpr fs::perms kReadWrite = kReadOnly | fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
constexpr fs::perms kOpenFolder = fs::perms::all;
constexpr fs::perms kClosedFolder = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;

// A results database with three tests of two instruments.
std::string ThreeTests(const std::string& path) {
    CreateStatDatabase(path);
    Connection c(path);
    Store(c, {MakeTest("000001", 1, Days(2023, 4, 1)), MakeTest("000001", 2, Days(2023, 4, 2)),
              MakeTest("000002", 1, Days(2023, 4, 3), "", "")});
    return path;
}

// Tries each write of the program on `c`; one line per write: its name and the error text, or
// "done" when it went through.
std::string TryEveryWrite(Connection& c, const std::string& importFile) {
    std::string out;
    auto attempt = [&](const char* what, auto&& write) {
        out += what;
        try {
            write();
            out += ": done\n";
        } catch (const Error& e) {
            out += std::string(": ") + e.what() + "\n";
        }
    };
    attempt("delete", [&] {
        RecordQuery q(c);
        q.open(RecordQueryCommand(""));
        q.deleteRows({0});
    });
    attempt("download", [&] {
        DownloadStore store(c);
        store.StoreDeviceRecord(MakeTest("000003", 1, Days(2023, 4, 4)));
        store.commit();
    });
    attempt("import", [&] { ImportTests(c, importFile); });
    return out;
}

// The journal's name as the engine makes it: beside the file's resolved name.
std::string JournalOf(const std::string& databasePath) { return fs::canonical(databasePath).string() + "-journal"; }

std::string Refusals(const std::string& text) {
    return "delete: " + text + "\ndownload: " + text + "\nimport: " + text + "\n";
}

class WriteRefusal : public ::testing::Test {
protected:
    void SetUp() override {
        // A file to import, made elsewhere, readable by anyone.
        const std::string other = ThreeTests(dir_.file("other.mdb"));
        Connection c(other);
        Store(c, {MakeTest("000009", 9, Days(2023, 5, 1))});
        ASSERT_EQ(ExportTests(c, importFile(), ""), 4u);
        fs::create_directory(outFolder());
        fs::permissions(outFolder(), kOpenFolder);
    }

    std::string importFile() const { return dir_.file("import.mdb"); }
    std::string outFolder() const { return dir_.file("out"); }

    ScratchDir dir_;
};

TEST_F(WriteRefusal, AReadOnlyFileIsReadAndExportedAndRefusesEveryWrite) {
    const std::string path = ThreeTests(dir_.file("stat.mdb"));
    fs::permissions(path, kReadOnly);
    const auto before = ReadBytes(path);
    const std::string exported = outFolder() + "/export.mdb";

    const std::string report = testing_support::RunAsNobody([&] {
        Connection c(path);
        RecordQuery q(c);
        q.open(RecordQueryCommand(FilterCondition({false, {}, {}, 1, "000001", ""})));
        std::string out = "read-only " + std::to_string(c.readOnly()) + ", shown " + std::to_string(q.recordCount()) +
                          ", devices " + std::to_string(DeviceList(c).size()) + ", exported " +
                          std::to_string(ExportTests(c, exported, "")) + "\n";
        SchemaCheck(c);  // TestMode is there: nothing to write, nothing refused
        return out + TryEveryWrite(c, importFile());
    });
    EXPECT_EQ(report, "read-only 1, shown 2, devices 2, exported 3\n" + Refusals(ReadOnlyText(path)));
    EXPECT_EQ(ReadBytes(path), before);
    EXPECT_FALSE(fs::exists(path + "-journal"));
    // The export is a whole database of its own.
    auto copy = jet::Database::open(exported, jet::OpenMode::ReadOnly);
    std::size_t rows = 0;
    copy->scan("TestsExport", [&](jet::RowId, std::span<const jet::Value>) { return ++rows, true; });
    EXPECT_EQ(rows, 3u);
}

// A file with a second name (hard link) is opened for reading: a write cut short through one
// name would leave its journal where the other name never looks.
TEST_F(WriteRefusal, AFileWithASecondNameIsReadAndRefusesEveryWriteSayingWhy) {
    const std::string path = ThreeTests(dir_.file("stat.mdb"));
    fs::create_hard_link(path, dir_.file("second.mdb"));
    const auto before = ReadBytes(path);
    Connection c(path);
    RecordQuery q(c);
    q.open(RecordQueryCommand(FilterCondition({false, {}, {}, 1, "000001", ""})));
    EXPECT_TRUE(c.readOnly());
    EXPECT_EQ(q.recordCount(), 2u);
    EXPECT_EQ(TryEveryWrite(c, importFile()), Refusals(HardLinksText(path)));
    EXPECT_EQ(ReadBytes(path), before);
    EXPECT_FALSE(fs::exists(path + "-journal"));
}

TEST_F(WriteRefusal, AWriteProtectedFolderRefusesEveryWriteSayingWhy) {
    const std::string folder = dir_.file("program");
    fs::create_directory(folder);
    const std::string path = ThreeTests(folder + "/stat.mdb");
    fs::permissions(path, kReadWrite);  // the file itself may be written
    fs::permissions(folder, kClosedFolder);
    const auto before = ReadBytes(path);

    const std::string report = testing_support::RunAsNobody([&] {
        Connection c(path);
        c.database();
        return "read-only " + std::to_string(c.readOnly()) + "\n" + TryEveryWrite(c, importFile());
    });
    fs::permissions(folder, kOpenFolder);
    EXPECT_EQ(report, "read-only 0\n" + Refusals(FolderWriteProtectedText(JournalOf(path))));
    EXPECT_EQ(ReadBytes(path), before);
    EXPECT_EQ(FolderWriteProtectedText(JournalOf(path)).rfind("Запись в базу данных невозможна: в папке «" + folder + "»", 0),
              0u);
}

TEST_F(WriteRefusal, AStatMdbReachedThroughALinkIsJudgedByTheFolderItLiesIn) {
    // The journal goes beside the real file, so that folder decides, not the link's.
    const std::string open = dir_.file("open");
    const std::string closed = dir_.file("closed");
    fs::create_directory(open);
    fs::create_directory(closed);
    const std::string inClosed = ThreeTests(closed + "/stat.mdb");
    const std::string inOpen = ThreeTests(open + "/stat.mdb");
    fs::permissions(inClosed, kReadWrite);
    fs::permissions(inOpen, kReadWrite);
    fs::create_symlink(inClosed, open + "/link.mdb");
    fs::create_symlink(inOpen, closed + "/link.mdb");
    fs::permissions(open, kOpenFolder);
    fs::permissions(closed, kClosedFolder);
    const auto closedBefore = ReadBytes(inClosed);

    const std::string report = testing_support::RunAsNobody([&] {
        Connection toClosed(open + "/link.mdb");
        std::string out = "to the closed folder:\n" + TryEveryWrite(toClosed, importFile());
        Connection toOpen(closed + "/link.mdb");
        return out + "to the open folder:\n" + TryEveryWrite(toOpen, importFile());
    });
    fs::permissions(closed, kOpenFolder);
    EXPECT_EQ(report, "to the closed folder:\n" + Refusals(FolderWriteProtectedText(JournalOf(inClosed))) +
                          "to the open folder:\ndelete: done\ndownload: done\nimport: done\n");
    EXPECT_EQ(FolderWriteProtectedText(JournalOf(inClosed)).rfind("Запись в базу данных невозможна: в папке «" + closed + "»", 0),
              0u);
    EXPECT_EQ(ReadBytes(inClosed), closedBefore);
}

TEST_F(WriteRefusal, AWritableFileInAWritableFolderTakesEveryWrite) {
    // The same writes as above go through where nothing stops them, as the same user.
    const std::string path = ThreeTests(dir_.file("stat.mdb"));
    fs::permissions(path, kReadWrite);
    fs::permissions(dir_.path(), kOpenFolder);
    const std::string report = testing_support::RunAsNobody([&] {
        Connection c(path);
        return TryEveryWrite(c, importFile());
    });
    EXPECT_EQ(report, "delete: done\ndownload: done\nimport: done\n");
}

}  // namespace
