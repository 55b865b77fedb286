// The rollback journal beside a database: played back only onto the file and the state its commit
// started from; anything else found at "<file>-journal" is set aside untouched and reported, and
// the database keeps every byte. The journal goes by the file's resolved name.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>

#include "../support/as_nobody.h"
#include "jet/file_ops.h"
#include "jet/page_session.h"
#include "write_support.h"

using namespace writetest;
using jet::JournalSetAside;
using jet::Value;
using Reason = JournalSetAside::Reason;

namespace {

struct HookGuard {
    ~HookGuard() { jet::CommitFaultHook::get() = nullptr; }
};

// One insert spanning many data and index pages.
void operation(jet::Database& db, int first = 1000) {
    std::vector<std::vector<Value>> rows;
    for (int i = 0; i < 600; ++i) rows.push_back(testsRow(first + i));
    db.insertRows("Tests", rows);
}

void makeBase(const std::string& path, int rows) {
    auto db = jet::Database::create(path);
    jet::TableDef t = testsTable();
    t.indexes.push_back(index("DeviceID", {"DeviceID"}));
    db->createTable(t);
    std::vector<std::vector<Value>> r;
    for (int i = 0; i < rows; ++i) r.push_back(testsRow(i));
    db->insertRows("Tests", r);
}

void copyFile(const std::string& from, const std::string& to) {
    fs::remove(to);
    fs::copy_file(from, to);
}

// Overwrites a file's bytes in place (the same inode, as a restore by copying over it does).
void writeInPlace(const std::string& path, const std::vector<char>& bytes) {
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    out.close();
    fs::resize_file(path, bytes.size());
}

void writeFile(const std::string& path, const std::vector<char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::size_t countPageWrites(const std::string& base, const std::string& scratch) {
    copyFile(base, scratch);
    HookGuard guard;
    std::size_t calls = 0;
    jet::CommitFaultHook::get() = [&](std::size_t) { ++calls; };
    operation(*jet::Database::open(scratch));
    return calls;
}

// Runs the operation on `path` and stops it before page write `stop`, as a crash would.
void crashAt(const std::string& path, std::size_t stop) {
    HookGuard guard;
    auto db = jet::Database::open(path);
    jet::CommitFaultHook::get() = [stop](std::size_t n) {
        if (n == stop) throw jet::SimulatedCrash{};
    };
    EXPECT_THROW(operation(*db), jet::SimulatedCrash);
}

// The entries beside `journal` that an open set aside.
std::vector<std::string> keptBeside(const std::string& journal) {
    std::vector<std::string> kept;
    const std::string prefix = fs::path(journal).filename().string() + ".kept-";
    for (const auto& e : fs::directory_iterator(fs::path(journal).parent_path()))
        if (e.path().filename().string().rfind(prefix, 0) == 0) kept.push_back(e.path().string());
    return kept;
}

// What is at a path, enough to tell that it was moved and not changed.
std::string describe(const std::string& path) {
    const fs::file_status st = fs::symlink_status(path);
    switch (st.type()) {
    case fs::file_type::symlink: return "link to " + fs::read_symlink(path).string();
    case fs::file_type::directory: return "folder";
    case fs::file_type::fifo: return "fifo";
    case fs::file_type::regular: {
        if (fs::file_size(path) > (std::uintmax_t(1) << 30)) return "big file of " + std::to_string(fs::file_size(path));
        const auto b = fileBytes(path);
        return "file " + std::string(b.begin(), b.end());
    }
    case fs::file_type::not_found: return "nothing";
    default: return "other";
    }
}

}  // namespace

// Every kind of journal that must not be played back: the open sets it aside (renamed, kept
// as it was), says so, and leaves the database byte for byte as it found it. A read-only open
// before that reads the file and leaves the journal where it is.
TEST(Journal, ForeignStaleDamagedOrNotAFileIsSetAsideAndTheDatabaseKept) {
    ScratchDir dir("journal_cases");
    const std::string base = dir.file("base.mdb");
    makeBase(base, 300);
    const std::string other = dir.file("other.mdb");
    makeBase(other, 40);
    const std::size_t record = 4168;  // bytes of one journaled page
    const std::size_t calls = countPageWrites(base, dir.file("count.mdb"));
    ASSERT_GT(calls, 10u);
    const std::size_t stop = calls / 2;

    // Each case gets a fresh copy of `base` stopped half-way through a commit, with its genuine
    // journal in place, and then changes the file or what sits at `db`-journal.
    using Bytes = std::vector<char>;
    auto flipped = [](Bytes j, std::size_t at) {
        j.at(at) = char(j.at(at) ^ 0x10);
        return j;
    };
    auto cut = [](const Bytes& j, std::size_t size) { return Bytes(j.begin(), j.begin() + std::ptrdiff_t(size)); };

    struct Case {
        std::string name;
        Reason reason;
        std::function<void(const std::string& db, const std::string& journal, const Bytes& bytes)> plant;
    };
    // The case's own journal, changed by `change`.
    const auto replaceJournal = [](std::function<Bytes(const Bytes&)> change) {
        return [change](const std::string&, const std::string& j, const Bytes& bytes) {
            const Bytes changed = change(bytes);
            fs::remove(j);
            writeFile(j, changed);
        };
    };
    std::vector<Case> cases = {
        {"foreign: the journal beside another database", Reason::OtherFile,
         [&](const std::string& db, const std::string&, const Bytes&) {
             copyFile(other, db + ".other");
             fs::rename(db + ".other", db);
         }},
        {"stale: a backup copied over the file after the crash", Reason::OtherState,
         [&](const std::string& db, const std::string&, const Bytes&) { writeInPlace(db, fileBytes(other)); }},
        {"stale: the file written by a program that ignores the journal", Reason::OtherState,
         [&](const std::string& db, const std::string& j, const Bytes&) {
             // A backup of the state before, then a write by someone who never looks for journals.
             fs::rename(j, j + ".away");
             writeInPlace(db, fileBytes(base));
             operation(*jet::Database::open(db), 5000);
             fs::rename(j + ".away", j);
         }},
        {"stale: one sector of a journaled page changed since", Reason::OtherState,
         [&](const std::string& db, const std::string&, const Bytes& journal) {
             auto b = fileBytes(db);
             const std::size_t page = std::size_t(std::uint8_t(journal[80])) | std::size_t(std::uint8_t(journal[81])) << 8;
             b.at(page * 4096 + 700) = char(b.at(page * 4096 + 700) ^ 0x01);
             writeInPlace(db, b);
         }},
        {"truncated inside the header", Reason::Damaged, replaceJournal([&](const Bytes& j) { return cut(j, 40); })},
        {"truncated after the first record", Reason::Damaged, replaceJournal([&](const Bytes& j) { return cut(j, 80 + record); })},
        {"truncated by one byte", Reason::Damaged, replaceJournal([&](const Bytes& j) { return cut(j, j.size() - 1); })},
        {"bit flipped in the commit id", Reason::Damaged, replaceJournal([&](const Bytes& j) { return flipped(j, 12); })},
        {"bit flipped in the original size", Reason::Damaged, replaceJournal([&](const Bytes& j) { return flipped(j, 41); })},
        {"bit flipped in a page number", Reason::Damaged, replaceJournal([&](const Bytes& j) { return flipped(j, 80 + record); })},
        {"bit flipped in an original page", Reason::Damaged, replaceJournal([&](const Bytes& j) { return flipped(j, 80 + record + 72 + 2000); })},
        {"bit flipped in the trailer", Reason::Damaged, replaceJournal([&](const Bytes& j) { return flipped(j, j.size() - 20); })},
        {"hand-made journal of the old format", Reason::NotAJournal,
         replaceJournal([](const Bytes&) {
             Bytes old = {'J', 'E', 'T', 'J', 'R', 'N', 'L', '1'};
             old.resize(36);
             return old;
         })},
        {"FIFO", Reason::NotAFile,
         [](const std::string&, const std::string& j, const Bytes&) {
             fs::remove(j);
             ASSERT_EQ(::mkfifo(j.c_str(), 0644), 0);
         }},
        {"directory", Reason::NotAFile,
         [](const std::string&, const std::string& j, const Bytes&) {
             fs::remove(j);
             fs::create_directory(j);
             writeFile(j + "/inside", {'x'});
         }},
        {"symlink to the right journal", Reason::NotAFile,
         [&](const std::string&, const std::string& j, const Bytes&) {
             fs::rename(j, j + ".real");
             fs::create_symlink(j + ".real", j);
         }},
        {"symlink to /dev/zero", Reason::NotAFile,
         [](const std::string&, const std::string& j, const Bytes&) {
             fs::remove(j);
             fs::create_symlink("/dev/zero", j);
         }},
        {"huge sparse file", Reason::TooLarge,
         [](const std::string&, const std::string& j, const Bytes&) {
             fs::remove(j);
             writeFile(j, {'J'});
             fs::resize_file(j, std::uintmax_t(64) << 30);
         }},
        {"the right journal, which other users may rewrite", Reason::Untrusted,
         [](const std::string&, const std::string& j, const Bytes&) { ASSERT_EQ(::chmod(j.c_str(), 0666), 0); }},
        {"the right journal with a megabyte more", Reason::Damaged,
         [&](const std::string&, const std::string& j, const Bytes& journal) {
             auto big = journal;
             big.resize(big.size() + (1 << 20));
             writeFile(j, big);
         }},
    };

    // A journal made by someone who may not change the file (in a folder that takes anyone's
    // files) would let them set any page. Giving a file away takes root, as CI runs.
    if (::geteuid() == 0)
        cases.push_back({"the right journal, handed to a user who may not write the file", Reason::Untrusted,
                         [](const std::string&, const std::string& j, const Bytes&) {
                             ASSERT_EQ(::chown(j.c_str(), testing_support::kNobody, testing_support::kNobody), 0);
                         }});

    const std::string db = dir.file("db.mdb");
    const std::string jpath = db + "-journal";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& k : keptBeside(jpath)) fs::remove_all(k);
        fs::remove_all(jpath);
        fs::remove_all(jpath + ".real");
        copyFile(base, db);
        crashAt(db, stop);
        const Bytes journal = fileBytes(jpath);
        ASSERT_GT(journal.size(), 80 + 2 * record);
        ASSERT_NE(fileBytes(db), fileBytes(base)) << "the commit should have written some pages";
        c.plant(db, jpath, journal);
        const auto before = fileBytes(db);
        const std::string planted = describe(jpath);

        // Reading needs no repair and changes nothing.
        EXPECT_NO_THROW(jet::Database::open(db, jet::OpenMode::ReadOnly));
        EXPECT_EQ(describe(jpath), planted);

        try {
            jet::Database::open(db);
            ADD_FAILURE() << "opened without a word";
        } catch (const JournalSetAside& e) {
            EXPECT_EQ(e.reason(), c.reason) << e.what();
            const auto kept = keptBeside(jpath);
            ASSERT_EQ(kept.size(), 1u);
            EXPECT_EQ(e.keptAs(), kept[0]);
            EXPECT_EQ(describe(kept[0]), planted);
            EXPECT_NE(std::string(e.what()).find(kept[0]), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("was not changed"), std::string::npos) << e.what();
        }
        EXPECT_EQ(fileBytes(db), before);
        EXPECT_EQ(describe(jpath), "nothing");
        // The next open works with the file as it is.
        EXPECT_NO_THROW(jet::Database::open(db));
        EXPECT_EQ(fileBytes(db), before);
    }
    for (const auto& k : keptBeside(jpath)) fs::remove_all(k);
}

// A journal that does belong to the file is played back from wherever the commit stopped: before
// its first write, half-way, with a page written only in part (some sectors new, some old), and
// at the commit point; also when the half-written file and its journal were copied elsewhere
// together (a new inode, as after a USB stick is mounted again). Another file that holds every
// write of the commit — a copy that has made the same change since — is not taken back: by its
// content alone it cannot be told from one that stopped at the commit point, so there the
// identity decides, and the journal is set aside.
TEST(Journal, InterruptedCommitOfThisFileIsPlayedBack) {
    ScratchDir dir("journal_replay");
    const std::string base = dir.file("base.mdb");
    makeBase(base, 300);
    const auto before = fileBytes(base);
    const std::size_t calls = countPageWrites(base, dir.file("count.mdb"));
    const std::string db = dir.file("db.mdb");
    for (std::size_t stop : {std::size_t(0), calls / 2, calls - 2, calls - 1}) {
        for (int variant : {0, 1, 2}) {
            const bool torn = variant == 1, copied = variant == 2;
            if (torn && stop == 0) continue;  // nothing written yet
            SCOPED_TRACE("stop " + std::to_string(stop) + (torn ? " torn" : copied ? " copied" : ""));
            copyFile(base, db);
            crashAt(db, stop);
            if (copied) {
                copyFile(db, db + ".copy");
                fs::rename(db + ".copy", db);
            }
            if (torn) {
                // A written page, best one changed in both halves, gets its second half back from before.
                auto b = fileBytes(db);
                auto differs = [&](std::size_t from, std::size_t to) {
                    return !std::equal(before.begin() + std::ptrdiff_t(from), before.begin() + std::ptrdiff_t(to),
                                       b.begin() + std::ptrdiff_t(from));
                };
                std::size_t page = before.size() / 4096;
                for (std::size_t p = 0; p < before.size() / 4096; ++p) {
                    if (!differs(p * 4096, p * 4096 + 4096)) continue;
                    if (page == before.size() / 4096) page = p;
                    if (differs(p * 4096, p * 4096 + 2048) && differs(p * 4096 + 2048, p * 4096 + 4096)) {
                        page = p;
                        break;
                    }
                }
                ASSERT_LT(page * 4096, before.size());
                std::copy(before.begin() + std::ptrdiff_t(page * 4096 + 2048),
                          before.begin() + std::ptrdiff_t(page * 4096 + 4096), b.begin() + std::ptrdiff_t(page * 4096 + 2048));
                writeInPlace(db, b);
            }
            if (copied && stop == calls - 1) {
                const auto whole = fileBytes(db);
                EXPECT_NE(whole, before);
                try {
                    jet::Database::open(db);
                    ADD_FAILURE() << "a finished change of another file was taken back";
                } catch (const JournalSetAside& e) {
                    EXPECT_EQ(e.reason(), JournalSetAside::Reason::OtherFile) << e.what();
                }
                EXPECT_EQ(fileBytes(db), whole);
                for (const auto& k : keptBeside(db + "-journal")) fs::remove_all(k);
                continue;
            }
            EXPECT_THROW(jet::Database::open(db, jet::OpenMode::ReadOnly), jet::Error);
            {
                auto opened = jet::Database::open(db);
                EXPECT_EQ(readAll(*opened, "Tests").size(), 300u);
            }
            EXPECT_EQ(fileBytes(db), before);
            EXPECT_FALSE(fs::exists(db + "-journal"));
            EXPECT_TRUE(keptBeside(db + "-journal").empty());
        }
    }
}

// A process killed after making its journal and before writing a byte of it: the file was never
// touched (the journal is flushed before it is), so the empty journal is no error. A read-only open
// leaves it, a read-write open removes it, and neither sets anything aside or changes the file.
TEST(Journal, EmptyJournalOfAStoppedCommitGoesQuietly) {
    ScratchDir dir("journal_empty");
    const std::string db = dir.file("db.mdb");
    makeBase(db, 300);
    const auto before = fileBytes(db);
    const std::string jpath = db + "-journal";
    writeFile(jpath, {});
    ASSERT_TRUE(fs::exists(jpath));

    {
        auto reading = jet::Database::open(db, jet::OpenMode::ReadOnly);
        EXPECT_EQ(readAll(*reading, "Tests").size(), 300u);
    }
    EXPECT_TRUE(fs::exists(jpath));
    {
        auto opened = jet::Database::open(db);
        EXPECT_EQ(readAll(*opened, "Tests").size(), 300u);
        EXPECT_FALSE(fs::exists(jpath));
        EXPECT_TRUE(keptBeside(jpath).empty());
        EXPECT_EQ(fileBytes(db), before);
        // The next write makes and removes its own journal as usual.
        operation(*opened);
    }
    EXPECT_FALSE(fs::exists(jpath));
    EXPECT_EQ(readAll(*jet::Database::open(db), "Tests").size(), 900u);
}

// A process killed half-way through a write made through a symlink: the journal lies beside the
// real file, and opening by the real name (or by the link) repairs it.
TEST(Journal, KilledWhileWritingThroughASymlinkIsRepairedByTheRealName) {
    ScratchDir dir("journal_symlink");
    fs::create_directories(dir.file("real"));
    fs::create_directories(dir.file("links"));
    const std::string real = dir.file("real/db.mdb");
    const std::string link = dir.file("links/db.mdb");
    const std::string base = dir.file("base.mdb");
    makeBase(base, 300);
    const auto before = fileBytes(base);
    copyFile(base, real);
    fs::create_symlink(real, link);
    const std::size_t calls = countPageWrites(base, dir.file("count.mdb"));

    for (std::size_t stop : {std::size_t(0), calls / 3, calls - 2, calls - 1}) {
        for (const std::string& reopenBy : {real, link}) {
            SCOPED_TRACE("stop " + std::to_string(stop) + " reopened by " + reopenBy);
            copyFile(base, real);
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                try {
                    auto db = jet::Database::open(link);
                    jet::CommitFaultHook::get() = [stop](std::size_t n) {
                        if (n == stop) ::kill(::getpid(), SIGKILL);
                    };
                    operation(*db);
                } catch (...) {
                }
                ::_exit(3);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
            EXPECT_TRUE(fs::exists(real + "-journal"));
            EXPECT_FALSE(fs::exists(fs::symlink_status(link + "-journal")));
            {
                auto db = jet::Database::open(reopenBy);
                EXPECT_EQ(readAll(*db, "Tests").size(), 300u);
            }
            EXPECT_EQ(fileBytes(real), before);
            EXPECT_FALSE(fs::exists(real + "-journal"));
        }
    }
}

// Something planted at the journal's name while the database is open: the commit refuses to write
// through it, the thing and whatever it points to stay as they were, and so does the database.
TEST(Journal, CommitNeverWritesThroughWhatIsPlantedAtTheJournalName) {
    ScratchDir dir("journal_planted");
    const std::string db = dir.file("db.mdb");
    makeBase(db, 10);
    const auto before = fileBytes(db);
    const std::string victim = dir.file("victim.txt");
    writeFile(victim, {'k', 'e', 'e', 'p'});
    for (bool dangling : {false, true}) {
        SCOPED_TRACE(dangling ? "dangling link" : "link to a file");
        auto opened = jet::Database::open(db);
        fs::create_symlink(dangling ? dir.file("nowhere") : victim, db + "-journal");
        try {
            operation(*opened);
            ADD_FAILURE() << "wrote through the link";
        } catch (const jet::Error& e) {
            EXPECT_NE(std::string(e.what()).find("was not changed"), std::string::npos) << e.what();
        }
        EXPECT_EQ(readAll(*opened, "Tests").size(), 10u);
        opened.reset();
        EXPECT_EQ(fileBytes(db), before);
        EXPECT_EQ(fileBytes(victim), (std::vector<char>{'k', 'e', 'e', 'p'}));
        EXPECT_FALSE(fs::exists(dir.file("nowhere")));
        EXPECT_TRUE(fs::is_symlink(db + "-journal"));
        fs::remove(db + "-journal");
    }
}

// A file with two names is opened for reading only: a commit cut short through one name leaves
// its journal beside that name, where an open through the other would never look.
TEST(Journal, AFileWithASecondNameIsNotOpenedForWriting) {
    ScratchDir dir("journal_links");
    const std::string base = dir.file("base.mdb");
    makeBase(base, 20);
    ASSERT_EQ(::link(base.c_str(), dir.file("other-name.mdb").c_str()), 0);
    try {
        jet::Database::open(base);
        ADD_FAILURE() << "opened for writing";
    } catch (const jet::Error& e) {
        EXPECT_EQ(e.kind(), jet::ErrorKind::HardLinks);
        EXPECT_NE(std::string(e.what()).find("hard links"), std::string::npos) << e.what();
    }
    EXPECT_EQ(readAll(*jet::Database::open(base, jet::OpenMode::ReadOnly), "Tests").size(), 20u);
    ASSERT_EQ(::unlink(dir.file("other-name.mdb").c_str()), 0);
    EXPECT_NO_THROW(jet::Database::open(base));
}

// Who may have written a journal: the file's owner, root, a member of its group when the group
// may write, anyone when everyone may.
TEST(Journal, WhoMayChangeAFile) {
    using jet::files::Ownership;
    using jet::files::userMayWrite;
    const unsigned nobody = testing_support::kNobody;  // whose own group is 65534 (nogroup)
    struct Case {
        const char* what;
        std::uint32_t user;
        Ownership file;
        bool may;
    };
    const Case cases[] = {
        {"the owner", 1234, {0600, 1234, 1234, 1}, true},
        {"root", 0, {0600, 1234, 1234, 1}, true},
        {"someone else", nobody, {0644, 1234, 1234, 1}, false},
        {"everyone may", nobody, {0666, 1234, 1234, 1}, true},
        {"a member of a group that may", nobody, {0664, 1234, nobody, 1}, true},
        {"a member of a group that may not", nobody, {0644, 1234, nobody, 1}, false},
        {"not a member of a group that may", nobody, {0664, 1234, 0, 1}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(userMayWrite(c.user, c.file), c.may) << c.what;
}
