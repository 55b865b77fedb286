// A writer stopped at any page write of a multi-page operation, as by a crash or a kill: the
// next open finds the file exactly as it was before the operation, or, once the operation's
// commit point is passed, exactly as after it.

#include <gtest/gtest.h>

#include <fstream>

#include "jet/page_session.h"
#include "write_support.h"

using namespace writetest;
using jet::Value;

namespace {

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

}  // namespace

TEST(WriteFaults, StoppedAtEveryPageWriteTheNextOpenFindsBeforeOrAfter) {
    ScratchDir dir("faults");
    const std::string base = dir.file("base.mdb");
    {
        auto db = jet::Database::create(base);
        jet::TableDef t = testsTable();
        t.indexes.push_back(index("DeviceID", {"DeviceID"}));
        db->createTable(t);
        std::vector<std::vector<Value>> rows;
        for (int i = 0; i < 300; ++i) rows.push_back(testsRow(i));
        db->insertRows("Tests", rows);
    }
    const auto before = fileBytes(base);

    // The whole operation once, counting its page writes.
    HookGuard guard;
    const std::string full = dir.file("full.mdb");
    copyFile(base, full);
    std::size_t calls = 0;
    jet::CommitFaultHook::get() = [&](std::size_t) { ++calls; };
    operation(*jet::Database::open(full));
    jet::CommitFaultHook::get() = nullptr;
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
        }
        EXPECT_FALSE(fs::exists(work + "-journal")) << "stop " << stop;
        EXPECT_EQ(fileBytes(work), before) << "stop " << stop;
    }
}
