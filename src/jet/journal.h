#pragma once
// The rollback journal of a commit: "<file>-journal" beside the file's resolved name (links
// followed, so every spelling of the path finds the same journal). Before a commit touches the
// file it writes there the original content of every page it will overwrite and flushes it; once
// the file is flushed the journal is removed, and that removal is the commit point.
//
// A journal is bound to the file and to the state its commit started from: it records the file's
// identity (device and inode), its size before and after the commit, a fingerprint of its header
// page, a random commit id, and for every page both the original content and a checksum of each
// 512-byte sector of what the commit writes there. A journal found at open is played back only
// when the file is exactly "somewhere in the middle of that commit": the same header page, each
// sector the commit writes either still original (for a new page: not yet written) or already as
// written, the size between the two. The identity is not stable across remounts of removable
// media, so it decides only where the content cannot: a file that already holds every write of the
// commit is taken back only when it is the file the journal was written beside (another one is a
// copy that has made the same change since); otherwise it tells "another file" from "another state
// of this file" in the report. Only a journal made by a user who may change the file, and that no
// other user may rewrite, is trusted: played back, it could set any page. Anything else
// (another file's journal, an old one, a cut-short or damaged one, a folder, a pipe, a link, a
// file larger than any journal of this file could be) is never played back and never deleted: a
// read-write open renames it aside and reports that with JournalSetAside (jet/database.h).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "jet/file_ops.h"
#include "jet/format.h"

namespace jet {

class Pager;

// The first bytes of every journal this program writes.
inline constexpr char kJournalMagic[8] = {'J', 'E', 'T', 'J', 'R', 'N', 'L', '2'};

// `resolvedDatabasePath` is Pager::resolvedPath().
std::string journalPath(const std::string& resolvedDatabasePath);

// The journal of one running commit.
class CommitJournal {
public:
    // The bytes a commit writes to a page; valid until the next call.
    using NewContent = std::function<const std::uint8_t*(std::uint32_t page)>;

    // Writes and flushes the journal for a commit that changes `pages` (ascending) of the file
    // open in `pager` to `content` and leaves it `newPageCount` pages long. The journal is created
    // exclusively, without following a link. Throws Error (saying the database was not changed)
    // when it cannot.
    CommitJournal(Pager& pager, const std::vector<std::uint32_t>& pages, const NewContent& content,
                  std::uint32_t newPageCount);
    CommitJournal(const CommitJournal&) = delete;
    CommitJournal& operator=(const CommitJournal&) = delete;

    // A write of the commit failed: puts the original pages and size back from the journal.
    void undo();
    // The commit point (or the end of an undo): removes the journal, durably.
    void remove();

private:
    Pager& pager_;
    std::string path_;
    files::File file_;
    std::uint64_t originalSize_ = 0;
    std::uint32_t records_ = 0;
};

// Called by Database::open right after locking. Read-write: plays back a journal that belongs to
// this file's interrupted commit, or sets any other aside and throws JournalSetAside. Read-only:
// refuses the file while a journal would change it, and leaves anything else where it is.
void recoverInterruptedWrite(Pager& pager);

// Writes a new file that must not exist yet, flushed to disk; on failure nothing is left of it.
void writeWholeNewFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace jet
