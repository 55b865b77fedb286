#pragma once
// Compaction: a database rewritten into a fresh file, the way Access' "Compact" does it. Every
// table (system tables included) with its columns, indexes, autonumber counter and live rows,
// and every catalog row (relationships, saved queries, properties, rights) is kept; free pages,
// deleted rows and the pages of deleted long values are left behind. Tables get new definition
// pages, so the object ids that name them are renumbered wherever the catalog refers to them.

#include <cstdint>
#include <functional>
#include <string>

namespace jet {

class Database;

struct CompactProgress {
    enum class Stage { Copying, Checking };
    Stage stage = Stage::Copying;
    std::uint64_t done = 0;   // rows so far
    std::uint64_t total = 0;  // rows in all (while copying: as the tables count them)
};
using CompactProgressFn = std::function<void(const CompactProgress&)>;

struct CompactSummary {
    std::uint64_t sizeBefore = 0;  // bytes
    std::uint64_t sizeAfter = 0;
    std::uint64_t rows = 0;        // rows copied, system tables included
    std::size_t tables = 0;
};

// Writes the compacted copy of `source` to `target`, which must not exist, then reads the copy
// back and compares it with the source table by table, row by row. On any failure `target` is
// removed again and the Error says why; `source` is only read.
CompactSummary compactDatabase(const std::string& source, const std::string& target,
                               const CompactProgressFn& progress = {});

// Compacts the file at `path` in its place: into a new file beside it, checked as above, which
// then replaces the original in one rename. The file is held exclusively throughout. Until that
// rename the original is untouched; any failure before it leaves it as it was.
CompactSummary compactDatabaseInPlace(const std::string& path, const CompactProgressFn& progress = {});

}  // namespace jet
