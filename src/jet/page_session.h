#pragma once
// All-or-nothing page writes. A write operation collects its changed pages; its commit goes
// through the rollback journal (jet/journal.h): originals to the journal and flushed, then the
// file, flushed, then the journal removed.
//
// Memory is bounded by a budget, not by the size of the change: the session holds at most
// memoryBudget() bytes of pages (the least recently used go first). A changed page that has to
// leave memory waits in a temporary file of the session's own beside the database (it has no
// name in the folder and only the owner may read it; it vanishes when closed, a crash
// included) until it is used again or the commit reads it back. The journal and the order of
// the commit are the same whether that file was used or not.

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <unordered_map>
#include <vector>

#include "jet/file_ops.h"
#include "jet/format.h"
#include "jet/pager.h"

namespace jet {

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
class PageSession final : public PageOverlay {
public:
    explicit PageSession(Pager& pager);

    std::uint32_t pageCount() const { return pageCount_; }
    // Current content: this session's copy if it changed the page, else the file's.
    // A reference from read() or modify() stays valid until the commit or discard, or until
    // kKeptRecent other pages have been read or changed through the session since: the writer
    // takes what it needs from a page before it moves on to others.
    const PageImage& read(std::uint32_t page);
    // A page to change in place; the file's content is copied in first.
    PageImage& modify(std::uint32_t page);
    // A new page at the end of the file, zero-filled.
    std::uint32_t append();
    bool dirty() const { return !changed_.empty(); }
    // Lets reads through the Pager see this session's pages (inside a transaction).
    void showToReaders();

    // Writes everything through the journal. Throws Error on failure with the file unchanged
    // (or, when even undoing fails, with the journal left for the next open to play back).
    void commit();
    void discard();

    std::shared_ptr<const PageBuffer> changedPage(std::uint32_t number) const override;

    // Bytes of pages a session holds in memory; never fewer than kKeptRecent pages. Tests make
    // it small so that a change of a few dozen pages goes through the temporary file.
    static std::size_t& memoryBudget();
    static constexpr std::size_t kKeptRecent = 16;
    static constexpr std::size_t kDefaultMemoryBudget = std::size_t(16) << 20;

private:
    static constexpr std::uint32_t kNoSlot = 0xFFFFFFFFu;

    struct Held {
        PageImage image;
        bool changed = false;
        bool sameAsSpilled = false;  // unchanged since it was read back from the temporary file
        std::list<std::uint32_t>::iterator recent;
    };
    void touch(Held& held);
    // Takes a page into memory: from the temporary file when it changed, else from the database.
    Held& hold(std::uint32_t page);
    Held& holdNew(std::uint32_t page, PageImage image, bool changed);
    // Sends the least recently used pages out until one more fits in the budget.
    void makeRoom();
    void spill(std::uint32_t page, Held& held);
    void readSpilled(std::uint32_t slot, std::uint8_t* out) const;
    // The content a commit writes to `page` (a held page's own bytes, or `scratch` read back).
    const std::uint8_t* committedContent(std::uint32_t page, PageImage& scratch) const;
    void forgetChanges();

    Pager& pager_;
    std::uint32_t originalPages_;
    std::uint32_t pageCount_;
    std::unordered_map<std::uint32_t, Held> held_;  // node-based: a held page does not move
    std::list<std::uint32_t> recent_;               // the held pages, most recently used first
    std::map<std::uint32_t, std::uint32_t> changed_;  // every changed page -> its slot in the temporary file
    files::File spill_;
    std::uint32_t spillSlots_ = 0;
    bool broken_ = false;  // a failed write could not be undone
};

}  // namespace jet
