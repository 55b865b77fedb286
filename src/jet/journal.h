#pragma once
// All-or-nothing page writes. A write operation collects its changed pages in memory; at commit
// the original contents of every page it overwrites go to a rollback journal beside the file
// ("<file>-journal"), which is flushed before the file itself is touched. The journal is removed
// once the file is flushed; that removal is the commit point. A journal found at open belongs to
// an interrupted commit and is played back, so the file is exactly as before that operation.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "jet/format.h"

namespace jet {

class Pager;
using PageImage = std::vector<std::uint8_t>;

std::string journalPath(const std::string& databasePath);


// Whether a journal that would change the file is waiting (a read-only open cannot recover).
bool hasHotJournal(const std::string& databasePath);

// Test hook: called before each page written to the database file during a commit, with the
// running count of such writes, and once more (with the total) just before the journal is
// removed. A hook that throws stops the commit there, as a crash would: nothing is cleaned up
// and the next open recovers.
struct CommitFaultHook {
    static std::function<void(std::size_t)>& get();
};
// What the hook throws to simulate a crash (not a jet::Error: it must not be handled as one).
struct SimulatedCrash {};

// Changed pages of one write operation over an open Pager.
class PageSession {
public:
    explicit PageSession(Pager& pager);

    std::uint32_t pageCount() const { return pageCount_; }
    // Current content: this session's copy if it changed the page, else the file's.
    const PageImage& read(std::uint32_t page);
    // A page to change in place; the file's content is copied in first.
    PageImage& modify(std::uint32_t page);
    // A new page at the end of the file, zero-filled.
    std::uint32_t append();
    bool dirty() const { return !dirty_.empty(); }
    // Lets reads through the Pager see this session's pages (inside a transaction).
    void showToReaders();

    // Writes everything through the journal. Throws Error on failure with the file unchanged
    // (or, when even undoing fails, with the journal left for the next open to play back).
    void commit();
    void discard();

private:
    Pager& pager_;
    std::uint32_t originalPages_;
    std::uint32_t pageCount_;
    std::map<std::uint32_t, PageImage> dirty_;
    std::map<std::uint32_t, PageImage> clean_;  // pages read through this session
    bool broken_ = false;                        // a failed write could not be undone
};

}  // namespace jet

namespace jet {
// Called by Database::open right after locking: plays back or discards a leftover journal.
// A read-only open cannot repair the file and refuses it while a journal would change it.
// A complete journal is played back; an incomplete one is discarded (its commit had not started
// writing the file).
void recoverInterruptedWrite(Pager& pager);

// Writes a new file that must not exist yet, flushed to disk.
void writeWholeNewFile(const std::string& path, const std::vector<std::uint8_t>& bytes);
}  // namespace jet
