// A writer stopped at any page write of a multi-page operation, as by a crash or a kill: the
// next open finds the file exactly as it was before the operation, or, once the operation's
// commit point is passed, exactly as after it.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "../support/as_nobody.h"
#include "jet/page_session.h"
#include "write_support.h"

using namespace writetest;
using jet::Value;

namespace {

// BREATHLOG_TEST_SESSION_PAGES=N makes every write test of this program run with page sessions
// that hold N pages in memory, so that any change of more pages goes through the session's
// temporary file; ctest runs the program once more that way.
const bool sessionPagesFromEnvironment = [] {
    if (const char* pages = std::getenv("BREATHLOG_TEST_SESSION_PAGES"))
        jet::PageSession::memoryBudget() = std::size_t(std::atoi(pages)) * 4096;
    return true;
}();

// Sets the page sessions' memory for one test.
struct BudgetGuard {
    explicit BudgetGuard(std::size_t bytes) : saved(jet::PageSession::memoryBudget()) {
        jet::PageSession::memoryBudget() = bytes;
    }
    ~BudgetGuard() { jet::PageSession::memoryBudget() = saved; }
    std::size_t saved;
};

struct HookGuard {
    ~HookGuard() { jet::CommitFaultHook::get() = nullptr; }
};

// The operation under test: one insert that fills many data and index pages, and a delete.
void operation(jet::Database& db) {
    std::vector<std::vector<Value>> rows;
    for (int i = 0; i < 1200; ++i) rows.push_back(testsRow(1000 + i));
    jet::Database::Transaction tx(db);
    db.insertRows("Tests", rows);
    std::vector<jet::RowId> ids;
    readAll(db, "Tests", &ids);
    ids.resize(40);
    db.deleteRows("Tests", ids);
    tx.commit();
}

void copyFile(const std::string& from, const std::string& to) {
    fs::remove(to);
    fs::copy_file(from, to);
}

// The base file the operation starts from: 300 rows, two indexes.
std::string makeBase(const ScratchDir& dir) {
    const std::string base = dir.file("base.mdb");
    auto db = jet::Database::create(base);
    jet::TableDef t = testsTable();
    t.indexes.push_back(index("DeviceID", {"DeviceID"}));
    db->createTable(t);
    std::vector<std::vector<Value>> rows;
    for (int i = 0; i < 300; ++i) rows.push_back(testsRow(i));
    db->insertRows("Tests", rows);
    return base;
}

// The names in a folder.
std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// Runs the operation stopped before each of its page writes and before its commit point in
// turn, with page sessions of `budget` bytes; every next open must find the file as before.
void expectEveryStopRecovers(std::size_t budget) {
    BudgetGuard memory(budget);
    ScratchDir dir("faults");
    const std::string base = makeBase(dir);
    const auto before = fileBytes(base);

    // The whole operation once, counting its page writes.
    HookGuard guard;
    const std::string full = dir.file("full.mdb");
    copyFile(base, full);
    std::size_t calls = 0;
    jet::CommitFaultHook::get() = [&](std::size_t) { ++calls; };
    operation(*jet::Database::open(full));
    jet::CommitFaultHook::get() = nullptr;
    expectSound(full);
    const auto after = fileBytes(full);
    ASSERT_GT(calls, 20u) << "the operation should span many pages";
    ASSERT_NE(before, after);

    const std::string work = dir.file("work.mdb");
    for (std::size_t stop = 0; stop < calls; ++stop) {
        copyFile(base, work);
        {
            auto db = jet::Database::open(work);
            jet::CommitFaultHook::get() = [stop](std::size_t n) {
                if (n == stop) throw jet::SimulatedCrash{};
            };
            EXPECT_THROW(operation(*db), jet::SimulatedCrash);
            jet::CommitFaultHook::get() = nullptr;
        }  // the process "dies": the journal stays beside the file
        ASSERT_TRUE(fs::exists(work + "-journal")) << "stop " << stop;
        {
            auto db = jet::Database::open(work);  // recovers
            EXPECT_EQ(readAll(*db, "Tests").size(), 300u) << "stop " << stop;
            expectSound(*db);
        }
        EXPECT_FALSE(fs::exists(work + "-journal")) << "stop " << stop;
        EXPECT_EQ(fileBytes(work), before) << "stop " << stop;
    }
}

}  // namespace

TEST(WriteFaults, StoppedAtEveryPageWriteTheNextOpenFindsBeforeOrAfter) {
    expectEveryStopRecovers(jet::PageSession::memoryBudget());
}

// The same with sessions that hold only a few pages: most changed pages wait in the session's
// temporary file and are read back for the journal and the file.
TEST(WriteFaults, StoppedAtEveryPageWriteOfAChangeLargerThanMemoryTheNextOpenFindsBefore) {
    expectEveryStopRecovers(jet::PageSession::kKeptRecent * 4096);
}

// A change larger than the session's memory writes the very bytes it writes when it fits, reads
// its own pages inside the transaction, rolls back to the very bytes before, and leaves no file
// of its own behind, named or not.
TEST(WriteFaults, AChangeLargerThanMemoryWritesTheSameBytesAndLeavesNothingBehind) {
    ScratchDir dir("spill");
    const std::string base = makeBase(dir);
    const auto before = fileBytes(base);
    const std::string roomy = dir.file("roomy.mdb"), tight = dir.file("tight.mdb");
    copyFile(base, roomy);
    copyFile(base, tight);
    operation(*jet::Database::open(roomy));
    std::size_t pages = 0;
    {
        BudgetGuard memory(jet::PageSession::kKeptRecent * 4096);
        HookGuard guard;
        jet::CommitFaultHook::get() = [&](std::size_t n) { pages = n; };
        auto db = jet::Database::open(tight);
        operation(*db);
    }
    ASSERT_GT(pages, 3 * jet::PageSession::kKeptRecent) << "the change should not fit in the session's memory";
    EXPECT_EQ(fileBytes(tight), fileBytes(roomy));
    EXPECT_EQ(readAll(*jet::Database::open(tight), "Tests").size(), 300u + 1200u - 40u);

    // Rolled back after it went beyond memory, and a failing step inside a transaction: the file
    // keeps every byte, and the next write works.
    const std::string undone = dir.file("undone.mdb");
    copyFile(base, undone);
    {
        BudgetGuard memory(jet::PageSession::kKeptRecent * 4096);
        auto db = jet::Database::open(undone);
        {
            jet::Database::Transaction tx(*db);
            std::vector<std::vector<Value>> rows;
            for (int i = 0; i < 1200; ++i) rows.push_back(testsRow(5000 + i));
            db->insertRows("Tests", rows);
            EXPECT_EQ(readAll(*db, "Tests").size(), 1500u);
            // The session's temporary file is open now and has no name in the folder.
            EXPECT_EQ(namesIn(dir.file("")), (std::set<std::string>{"base.mdb", "roomy.mdb", "tight.mdb", "undone.mdb"}));
        }  // not committed
        EXPECT_EQ(fileBytes(undone), before);
        std::vector<std::vector<Value>> clash;
        for (int i = 0; i < 1200; ++i) clash.push_back(testsRow(5000 + i));
        clash.back()[0] = std::int64_t(1);  // the key of the first row there
        EXPECT_THROW(db->insertRows("Tests", clash), jet::Error);
        EXPECT_EQ(fileBytes(undone), before);
        clash.back()[0] = Value{};
        EXPECT_EQ(db->insertRows("Tests", clash), 1200u);
        EXPECT_EQ(readAll(*db, "Tests").size(), 1500u);
    }
}

// The journal cannot be removed at the commit point (here the folder lost its write right
// while the pages were written): the change has failed, as the journal would undo it at the
// next open; the database refuses further writes until it is reopened (instead of failing
// on "journal already exists"), and the reopen restores the file as it was.
TEST(WriteFaults, AJournalThatCannotBeRemovedFailsTheChangeAndTheReopenUndoesIt) {
    ScratchDir dir("journal_stays");
    const std::string base = makeBase(dir);
    const std::string folder = dir.file("shared");
    fs::create_directory(folder);
    const std::string work = folder + "/work.mdb";
    copyFile(base, work);
    const auto before = fileBytes(work);
    // Run by root, the child is the user nobody and must own the folder; run by another user,
    // that user owns it already.
    [[maybe_unused]] const int ownFolder = ::chown(folder.c_str(), testing_support::kNobody, testing_support::kNobody);
    [[maybe_unused]] const int ownFile = ::chown(work.c_str(), testing_support::kNobody, testing_support::kNobody);

    const std::string report = testing_support::RunAsNobody([&]() -> std::string {
        std::string seen;
        {
            auto db = jet::Database::open(work);
            HookGuard guard;
            jet::CommitFaultHook::get() = [&](std::size_t n) {
                if (n == 0) ::chmod(folder.c_str(), 0555);
            };
            try {
                operation(*db);
                seen += "the change succeeded; ";
            } catch (const jet::Error&) {
            }
            jet::CommitFaultHook::get() = nullptr;
            ::chmod(folder.c_str(), 0755);
            try {
                const std::vector<std::vector<Value>> one{testsRow(5000)};
                db->insertRows("Tests", one);
                seen += "a later write succeeded; ";
            } catch (const jet::Error& e) {
                if (std::string(e.what()).find("open it again") == std::string::npos)
                    seen += std::string("a later write failed with: ") + e.what() + "; ";
            }
        }
        if (!fs::exists(work + "-journal")) seen += "the journal is gone; ";
        return seen.empty() ? "ok" : seen;
    });
    ASSERT_EQ(report, "ok");
    {
        auto db = jet::Database::open(work);  // undoes the change from the journal
        EXPECT_EQ(readAll(*db, "Tests").size(), 300u);
    }
    EXPECT_FALSE(fs::exists(work + "-journal"));
    EXPECT_EQ(fileBytes(work), before);
}
