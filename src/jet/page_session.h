#pragma once
// All-or-nothing page writes. A write operation collects its changed pages in memory; its commit
// goes through the rollback journal (jet/journal.h): originals to the journal and flushed, then
// the file, flushed, then the journal removed.

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "jet/format.h"

namespace jet {

class Pager;
using PageImage = std::vector<std::uint8_t>;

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
