// Index trees under every kind of write stay what strict readers demand (each node entry equal
// to the last entry below its child), and the integrity check finds each kind of damage.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <sstream>

#include "jet/bytes.h"
#include "jet/compact.h"
#include "jet/data_page.h"
#include "jet/database_impl.h"
#include "jet/format.h"
#include "jet/index_key.h"
#include "jet/index_reader.h"
#include "jet/usage_map.h"
#include "shared_samples.h"
#include "write_support.h"

using namespace writetest;
using jet::ColumnType;
using jet::Value;

namespace {

// Index names sit on the logical indexes, while pages and key counts sit on the real index each
// one refers to, so the name is looked up first and followed through li.realIndex. The table must
// exist, since the result of find is dereferenced at once. The reference points into the
// definition held by db, so it must not outlive db.
const jet::RealIndexDefinition& realIndex(const jet::Database& db, const std::string& table, const std::string& name) {
    auto& impl = db.internals();
    const auto& d = impl.loaded(*impl.find(table)).definition;
    for (const auto& li : d.logicalIndexes)
        if (li.name == name) return d.realIndexes[li.realIndex];
    throw std::runtime_error("no index " + name);
}

// The leaves of an index from left to right.
std::vector<jet::IndexPage> leaves(const jet::Database& db, const std::string& table, const std::string& name) {
    const jet::Pager& pager = *db.internals().pager;
    // The way down takes the first child at each level, which leads to the leftmost leaf. A node
    // without entries still has its tail child, so that is followed instead.
    jet::IndexPage page = jet::readIndexPage(pager, realIndex(db, table, name).firstPage);
    while (!page.leaf) page = jet::readIndexPage(pager, page.entries.empty() ? page.tail : page.entries.front().child);
    // The first leaf goes in unconditionally, so the result has at least one page and back() is
    // valid. The walk stops at a leaf whose next page is 0.
    std::vector<jet::IndexPage> out{page};
    while (out.back().next) out.push_back(jet::readIndexPage(pager, out.back().next));
    return out;
}

// The rows whose entries end a leaf that is not the last: removing one changes a node entry.
std::vector<jet::RowId> leafEnds(const jet::Database& db, const std::string& table, const std::string& name) {
    std::vector<jet::RowId> out;
    const auto all = leaves(db, table, name);
    // With a single leaf the loop does not run and the result is empty, which callers must expect.
    // An empty leaf has no last entry to take, so it is passed over.
    for (std::size_t i = 0; i + 1 < all.size(); ++i)
        if (!all[i].entries.empty()) out.push_back(all[i].entries.back().row);
    return out;
}

// The id is a counter, so rows are given a null first cell and the engine numbers them. That
// yields ascending primary keys, which add leaves at the right end of the tree.
jet::TableDef counterTable() {
    jet::TableDef t;
    t.name = "T";
    auto id = column("id", ColumnType::Long);
    id.autoNumber = true;
    t.columns = {id, column("s", ColumnType::Text, 50)};
    t.indexes = {index("PrimaryKey", {"id"}, true)};
    return t;
}

// 1,000 rows in four inserts of 250, as the main window's downloads add them.
std::string counterFile(const ScratchDir& dir) {
    const std::string path = dir.file("base.mdb");
    auto db = jet::Database::create(path);
    db->createTable(counterTable());
    for (int batch = 0; batch < 4; ++batch) {
        std::vector<std::vector<Value>> rows;
        // The text numbers the rows across batches: batch 2 with i = 10 gives "row 510". The null
        // cell lets the counter choose the id.
        for (int i = 0; i < 250; ++i) rows.push_back({Value(), std::string("row ") + std::to_string(batch * 250 + i)});
        db->insertRows("T", rows);
    }
    return path;
}

// Collects the ids in one full scan before the caller changes anything, so no row is deleted while
// the scan runs. The first column of T must hold a number in every row, because std::get throws on
// a null.
std::vector<jet::RowId> rowsWhere(const jet::Database& db, const std::function<bool(std::int64_t)>& keep) {
    std::vector<jet::RowId> out;
    db.scan("T", [&](jet::RowId id, std::span<const Value> cells) {
        if (keep(std::get<std::int64_t>(cells[0]))) out.push_back(id);
        return true;
    });
    return out;
}

// copy_file refuses a target that exists, so the old one goes first; removing a file that is not
// there is no error. Any database open on the target should be closed before this.
void copyOver(const std::string& from, const std::string& to) {
    fs::remove(to);
    fs::copy_file(from, to);
}

}  // namespace

// Small deletes that take the last entries of a leaf which is not the rightmost one, then
// inserts after them: every node entry follows its leaf.
TEST(IndexBounds, SmallDeletesAtTheEndOfALeafCarryTheNewLastEntryUp) {
    ScratchDir dir("bounds");
    const std::string base = counterFile(dir);
    // Ids found below are above 0, so 0 still standing after the scan means that the leaf's last
    // row was not met.
    std::int64_t firstLeafEnd = 0;
    {
        auto db = jet::Database::open(base, jet::OpenMode::ReadOnly);
        expectSound(*db);
        const auto ends = leafEnds(*db, "T", "PrimaryKey");
        ASSERT_FALSE(ends.empty()) << "the index should span several leaves";
        // leafEnds gives row ids, not key values, so the table is scanned for the row that ends
        // the first leaf and its counter value is kept. The cases below are built around that
        // value.
        db->scan("T", [&](jet::RowId id, std::span<const Value> cells) {
            if (id == ends.front()) firstLeafEnd = std::get<std::int64_t>(cells[0]);
            return true;
        });
        ASSERT_GT(firstLeafEnd, 0);
    }
    const std::int64_t e = firstLeafEnd;
    // With e = 100 the cases remove 100; 99 and 100; 96 to 100; and 98 to 102, where the last two
    // come from the next leaf. The final predicate matches nothing on purpose, which makes the
    // loop fall back to the ends of all leaves but the last.
    const struct {
        const char* what;
        std::function<bool(std::int64_t)> doomed;
    } cases[] = {
        {"the last row of the leaf", [e](std::int64_t id) { return id == e; }},
        {"the last two", [e](std::int64_t id) { return id == e || id == e - 1; }},
        {"five up to the end", [e](std::int64_t id) { return id >= e - 4 && id <= e; }},
        {"across the leaf's end", [e](std::int64_t id) { return id >= e - 2 && id <= e + 2; }},
        {"every leaf's end", [](std::int64_t) { return false; }},
    };
    const std::string work = dir.file("work.mdb");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        copyOver(base, work);
        auto db = jet::Database::open(work);
        std::vector<jet::RowId> doomed = rowsWhere(*db, c.doomed);
        // An empty list is the signal of the last case. Its rows depend on the tree of the opened
        // copy, so they are read here and not by a predicate on the id.
        if (doomed.empty()) doomed = leafEnds(*db, "T", "PrimaryKey");
        // One call for each row makes every delete a small write of its own; a single call with
        // the whole list could take the bulk path and miss what this test is about.
        for (const auto& id : doomed) db->deleteRows("T", std::span<const jet::RowId>(&id, 1));
        expectSound(*db);
        // A given key that lands where the removed ones were.
        std::vector<std::vector<Value>> back = {{Value(std::int64_t(e)), std::string("back")}};
        // Key e is free at this point, because every case removes it, the last one included, so
        // the unique primary key accepts it.
        db->insertRows("T", back);
        expectSound(*db);
        // These ids were already deleted above. With five doomed rows the last four are passed
        // again; with one the span is empty. The index has to be sound after either call.
        db->deleteRows("T", doomed.size() > 1 ? std::span<const jet::RowId>(doomed).subspan(1) : std::span<const jet::RowId>{});
        expectSound(*db);
    }
}

// Inserts and deletes of every size in random order, on a unique number key, a text key and a
// compound key with a descending column: the integrity check passes after each write.
TEST(IndexBounds, RandomWritesOfEverySizeKeepEveryIndexSound) {
    ScratchDir dir("churn");
    const std::string path = dir.file("churn.mdb");
    jet::TableDef t;
    t.name = "T";
    t.columns = {column("k", ColumnType::Long), column("name", ColumnType::Text, 100), column("d", ColumnType::DateTime)};
    // The second column runs against the first, so equal names are ordered by falling date and
    // both directions meet in one key.
    jet::Index byNameDate = index("ByNameDate", {"name", "d"});
    byNameDate.columns[1].ascending = false;
    t.indexes = {index("ByKey", {"k"}, false, true), index("ByName", {"name"}), byNameDate};
    auto db = jet::Database::create(path);
    db->createTable(t);
    // A fixed seed repeats the same sequence of steps with the same standard library, so the step
    // number in a failure can be replayed.
    std::mt19937 random(20261218);
    // The keys run from -30000 to 109993 in steps of 7, so negative numbers are covered and no two
    // are equal. A key is taken from this list once and not put back after a delete, so the unique
    // index has no reason to refuse an insert.
    std::vector<std::int32_t> free(20000);
    for (std::size_t i = 0; i < free.size(); ++i) free[i] = std::int32_t(i * 7 - 30000);
    std::shuffle(free.begin(), free.end(), random);
    auto row = [&](std::int32_t k) {
        // The multiplication wraps in 32 bits and the remainder leaves at most 977 numbers for
        // each surname, so names repeat among the rows. For k = 2 the product wraps to 1013904226,
        // the remainder is 5 and the name is "Иванов 5", dated 45000 + 2/7.
        const std::string name = std::string(k % 3 ? "Иванов " : "Smith ") + std::to_string(std::uint32_t(k) * 2654435761u % 977);
        return std::vector<Value>{Value(std::int64_t(k)), name, jet::DateTime{45000 + double(k % 400) / 7}};
    };
    auto insert = [&](std::size_t n) {
        std::vector<std::vector<Value>> rows;
        // Checking the list here keeps back() from being called on an empty vector. Once the keys
        // run out, the insert is simply shorter or empty.
        for (std::size_t i = 0; i < n && !free.empty(); ++i) {
            rows.push_back(row(free.back()));
            free.pop_back();
        }
        db->insertRows("T", rows);
    };
    auto remove = [&](std::size_t n, bool atLeafEnds) {
        std::vector<jet::RowId> ids;
        // Aiming at leaf ends makes the deletes change node entries, which random rows would
        // seldom do. Only one of the three indexes is aimed at in each call; if it has a single
        // leaf, there is nothing to delete.
        if (atLeafEnds) {
            const char* names[] = {"ByKey", "ByName", "ByNameDate"};
            ids = leafEnds(*db, "T", names[random() % 3]);
        } else {
            readAll(*db, "T", &ids);
        }
        // Shuffling before the cut picks n rows at random instead of the first n, and min keeps
        // the resize from adding blank ids when fewer rows remain.
        std::shuffle(ids.begin(), ids.end(), random);
        ids.resize(std::min(ids.size(), n));
        db->deleteRows("T", ids);
    };
    // Start with enough rows for the random deletes to work on.
    insert(600);
    for (int step = 0; step < 120; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        // The sizes go from one row to several hundred, so that both small edits of a leaf and
        // large rebuilds occur: inserts of 1, 1 to 40 and 100 to 399 rows, deletes of 1 to 4 at
        // leaf ends, 1 to 60 and 100 to 299 anywhere.
        switch (random() % 6) {
            case 0: insert(1); break;
            case 1: insert(1 + random() % 40); break;
            case 2: insert(100 + random() % 300); break;
            case 3: remove(1 + random() % 4, true); break;
            case 4: remove(1 + random() % 60, false); break;
            default: remove(100 + random() % 200, false); break;
        }
        expectSound(*db);
        // Stop at the first unsound step. Later steps would build on the damaged tree and bury the
        // write that caused it.
        if (::testing::Test::HasFailure()) return;
    }
    // Closing the database first makes the last check read what is in the file, not the state of
    // the open object.
    db.reset();
    expectSound(path);
}

// Keys that arrive out of order fill leaves at least half; ascending keys fill them as the
// compaction does.
TEST(IndexBounds, LeavesStayAtLeastHalfFullWhateverTheOrderOfKeys) {
    ScratchDir dir("fill");
    for (const bool shuffled : {true, false}) {
        SCOPED_TRACE(shuffled ? "shuffled" : "ascending");
        const std::string path = dir.file(shuffled ? "shuffled.mdb" : "ascending.mdb");
        jet::TableDef t;
        t.name = "T";
        t.columns = {column("k", ColumnType::Long)};
        t.indexes = {index("ByKey", {"k"}, false, true)};
        {
            auto db = jet::Database::create(path);
            db->createTable(t);
            std::vector<std::int64_t> keys(2000);
            // The keys are 0, 13, 26 and so on up to 25987, all distinct, so both orders end with
            // the same set of keys and their leaf counts can be compared.
            for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = std::int64_t(i) * 13;
            if (shuffled) std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
            jet::Database::Transaction tx(*db);  // one commit: each insert still goes down the tree alone
            for (std::int64_t k : keys) {
                std::vector<std::vector<Value>> one = {{Value(k)}};
                db->insertRows("T", one);
            }
            // The rows count only once the transaction is committed, so the check and the later
            // opening of the file come after this.
            tx.commit();
            expectSound(*db);
        }
        const std::string compacted = dir.file("compacted.mdb");
        // Both rounds use the same output name, and compactDatabase throws when its target exists.
        fs::remove(compacted);
        jet::compactDatabase(path, compacted);
        // The compacted file is the yardstick for the same keys. The opened database is a
        // temporary that lives to the end of the statement, long enough because leaves returns its
        // pages by value.
        const auto written = leaves(*jet::Database::open(path, jet::OpenMode::ReadOnly), "T", "ByKey").size();
        const auto packed = leaves(*jet::Database::open(compacted, jet::OpenMode::ReadOnly), "T", "ByKey").size();
        // If compaction makes 10 leaves, shuffled keys may take up to 20, which is half full on
        // average, and ascending keys no more than 11.
        if (shuffled) {
            EXPECT_LE(written, 2 * packed) << written << " leaves where compaction makes " << packed;
        } else {
            EXPECT_LE(written, packed + 1) << written << " leaves where compaction makes " << packed;
        }
    }
}

// Each kind of damage, made by hand in a sound file, is found and named.
TEST(IntegrityCheck, FindsEachKindOfDamage) {
    ScratchDir dir("damage");
    const std::string base = counterFile(dir);
    // The patches work on raw bytes, so the page numbers they need are read from the sound file
    // first. A byte lies at page number times page size plus its offset within the page.
    std::uint32_t root = 0, firstLeaf = 0, dataPage = 0, tdef = 0;
    {
        auto db = jet::Database::open(base, jet::OpenMode::ReadOnly);
        root = realIndex(*db, "T", "PrimaryKey").firstPage;
        firstLeaf = leaves(*db, "T", "PrimaryKey").front().number;
        std::vector<jet::RowId> ids;
        readAll(*db, "T", &ids);
        dataPage = ids.front().page;
        tdef = db->internals().find("T")->definitionPage;
    }
    const std::size_t page = jet::format::kPageSize;
    using Patch = std::function<void(std::vector<char>&)>;
    // Each patch starts from a fresh copy of the sound bytes, so a case shows one kind of damage
    // only. Flipping a bit changes the byte whatever it held: for the row count, 1000 has the bit
    // of value 4 clear and becomes 1004. The last field must be part of the checker's wording, so
    // rewording a finding means changing it here too.
    const struct {
        const char* what;
        Patch patch;
        const char* finding;
    } cases[] = {
        {"a node entry above its child's last entry",
         [&](std::vector<char>& f) { f[root * page + jet::format::kIndexEntriesStart + 8] ^= 1; },  // the row byte
         "is not the child's last entry"},
        {"a leaf's link to the next one",
         [&](std::vector<char>& f) { f[firstLeaf * page + jet::format::kIndexNextPage] ^= 1; }, "the next page is"},
        {"a leaf owned by another table",
         [&](std::vector<char>& f) { f[firstLeaf * page + jet::format::kIndexOwner] ^= 1; }, "as its owner"},
        {"a row deleted behind the index's back",
         [&](std::vector<char>& f) {
             // The entry of the page's first row takes two bytes, low byte first, so + 1 reaches
             // the high byte, whose top bit marks the row as deleted. The index entry is left in
             // place and now leads to a deleted row.
             char* slot = &f[dataPage * page + jet::format::kDataRowTable + 1];
             *slot = char(*slot | 0x80);
         },
         "stands for no row"},
        {"the stored row count",
         [&](std::vector<char>& f) { f[tdef * page + jet::format::kTdefRowCount] ^= 4; }, "rows, the table holds"},
    };
    const std::string work = dir.file("work.mdb");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = fileBytes(base);
        c.patch(bytes);
        // The stream is a temporary, closed at the end of the statement, so the whole file is
        // written before it is opened below. Truncation clears the previous case.
        std::ofstream(work, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
        const auto report = jet::checkIntegrity(*jet::Database::open(work, jet::OpenMode::ReadOnly));
        EXPECT_FALSE(report.sound());
        std::string lines;
        // One patch may cause several findings. All are joined, so the expected one is found
        // wherever it stands and a failure prints the full list.
        for (const auto& f : report.findings) lines += f.line() + "\n";
        EXPECT_NE(lines.find(c.finding), std::string::npos) << lines;
    }

    // A page in use that the file's page map gives as free.
    auto bytes = fileBytes(base);
    {
        auto db = jet::Database::open(base, jet::OpenMode::ReadOnly);
        // The file's own page map is row 0 of page 1.
        const jet::UsageMap map(*db->internals().pager, jet::format::makePointer(1, 0));
        // The edit below works only for a map of kind 0, which keeps its bits in the row itself;
        // for another kind the offset would hit something else.
        ASSERT_EQ(map.kind(), 0);
        const jet::PageRef one = db->internals().pager->page(1);
        const jet::RowSlot slot = jet::dataPageRow(*one, 1, 0);
        // Bits count from the map's start page and follow a header of five bytes. A root 19 pages
        // after the start is bit 19: byte 5 + 2 of the row, mask 1 << 3. Page 1 begins one page
        // size into the file, hence the offset starting with page.
        const std::uint32_t bit = root - map.startPage();
        bytes[page + slot.start + 5 + bit / 8] |= char(1 << (bit % 8));
    }
    std::ofstream(work, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
    const auto report = jet::checkIntegrity(*jet::Database::open(work, jet::OpenMode::ReadOnly));
    ASSERT_FALSE(report.sound());
    std::string lines;
    // Warnings are left out, so the test fails if a page in use but marked free is reported as no
    // more than a warning.
    for (const auto& f : report.findings)
        if (!f.warning) lines += f.line() + "\n";
    EXPECT_NE(lines.find("marked free"), std::string::npos) << lines;
}

// A leaf emptied behind the writer's back (its entries lost, the page still in the chain) is
// dropped when a bulk write rebuilds the tree: no node may name a child without a last entry. The
// rows whose entries went with it stay missing, and the check says no more than that.
TEST(IndexBounds, ABulkWriteDropsALeafThatWasAlreadyEmpty) {
    ScratchDir dir("empty_leaf");
    const std::string path = counterFile(dir);
    std::uint32_t emptied = 0;
    std::size_t lost = 0;
    {
        auto db = jet::Database::open(path, jet::OpenMode::ReadOnly);
        const auto all = leaves(*db, "T", "PrimaryKey");
        // The emptied leaf must not be the only one, or there would be no chain and no neighbours
        // to rebuild around.
        ASSERT_GE(all.size(), 2u) << "the index should span several leaves";
        emptied = all.front().number;
        // The number of entries about to vanish is kept, as all the counts expected below depend
        // on it.
        lost = all.front().entries.size();
    }
    {
        auto bytes = fileBytes(path);
        auto* p = reinterpret_cast<std::uint8_t*>(bytes.data()) + std::size_t(emptied) * jet::format::kPageSize;
        // The page reads as empty when its free space covers the whole entry area and the mask,
        // which marks where entries end, is all zero. The links to its neighbours and the node
        // entry above it are not touched, so it remains in the tree.
        jet::store16(p + jet::format::kIndexFreeSpace, std::uint16_t(jet::format::kPageSize - jet::format::kIndexEntriesStart));
        std::fill(p + jet::format::kIndexEntryMask, p + jet::format::kIndexEntriesStart, std::uint8_t(0));
        std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
    }
    auto db = jet::Database::open(path);
    std::vector<std::vector<Value>> rows;
    // A hundred rows go in with one call so that the write is a bulk one.
    for (int i = 0; i < 100; ++i) rows.push_back({Value(), std::string("more ") + std::to_string(i)});
    ASSERT_NO_THROW(db->insertRows("T", rows));

    const auto after = leaves(*db, "T", "PrimaryKey");
    std::size_t held = 0;
    for (const auto& leaf : after) {
        // The emptied page must have left the chain, and no other leaf may be empty either.
        EXPECT_NE(leaf.number, emptied);
        EXPECT_FALSE(leaf.entries.empty()) << "leaf " << leaf.number;
        held += leaf.entries.size();
    }
    // The insert adds its 100 entries but does not bring back the lost ones: had 200 gone, 900
    // would be held for 1100 rows.
    EXPECT_EQ(held, 1000 - lost + 100);
    const auto report = jet::checkIntegrity(*db);
    std::string lines;
    for (const auto& f : report.findings)
        if (!f.warning) lines += f.line() + "\n";
    // Every finding that is not a warning must be about missing entries. Any other line would mean
    // that the rebuild itself damaged the tree.
    std::istringstream each(lines);
    for (std::string line; std::getline(each, line);)
        EXPECT_TRUE(line.find("has no entry") != std::string::npos || line.find("more rows have no entry") != std::string::npos ||
                    line.find("entries for") != std::string::npos)
            << line;
    EXPECT_NE(lines.find("the index holds " + std::to_string(1100 - lost) + " entries for 1100 rows"), std::string::npos) << lines;
}

// Yes/No, GUID, Binary and Memo keys sort as their values do, ascending and descending.
TEST(IndexKeys, EveryIndexableKindSortsAsItsValues) {
    // Setting only the first and the last byte shows that the first weighs more: guid(0, 1) has to
    // sort below guid(1, 0).
    auto guid = [](std::uint8_t first, std::uint8_t last) {
        jet::Guid g;
        g.bytes[0] = first;
        g.bytes[15] = last;
        return Value(g);
    };
    // Yes comes before No because Access takes Yes as -1 and No as 0. Nulls come first in
    // ascending order. The Binary values include prefixes of one another and lengths on both sides
    // of eight bytes, so {1..8}, {1..8, 0} and {1..8, 1} must get three different keys in that
    // order.
    const struct {
        ColumnType type;
        std::vector<Value> ascending;  // each below the next
    } cases[] = {
        {ColumnType::Boolean, {Value(true), Value(false)}},
        {ColumnType::Binary,
         {Value(), Value(jet::Bytes{0}), Value(jet::Bytes{0, 0}), Value(jet::Bytes{1}),
          Value(jet::Bytes{1, 2, 3, 4, 5, 6, 7, 8}), Value(jet::Bytes{1, 2, 3, 4, 5, 6, 7, 8, 0}),
          Value(jet::Bytes{1, 2, 3, 4, 5, 6, 7, 8, 1}), Value(jet::Bytes{1, 2, 3, 4, 5, 6, 7, 9}), Value(jet::Bytes{0xFF})}},
        {ColumnType::GUID, {Value(), guid(0, 0), guid(0, 1), guid(1, 0), guid(0xFF, 0xFF)}},
        {ColumnType::Memo, {Value(), Value(std::string("a")), Value(std::string("Б")), Value(std::string("б") + std::string(300, 'x'))}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.type));
        for (const bool ascending : {true, false}) {
            std::vector<jet::Bytes> keys;
            for (const auto& v : c.ascending) {
                // The key starts empty because append adds to what it is given; a compound key is
                // built up the same way.
                jet::Bytes k;
                jet::indexkey::append(k, c.type, v, ascending);
                keys.push_back(k);
            }
            // Keys compare byte by byte as vectors. The comparison is strict, so two values with
            // the same key fail too, and checking neighbours is enough to prove the order of the
            // whole list.
            for (std::size_t i = 1; i < keys.size(); ++i) {
                if (ascending) {
                    EXPECT_LT(keys[i - 1], keys[i]) << i;
                } else {
                    EXPECT_GT(keys[i - 1], keys[i]) << i;
                }
            }
        }
    }
}

// A table with unique indexes over Yes/No (with a number), GUID and Binary columns and an index
// over a Memo column takes inserts and deletes of every size; the check passes after each.
TEST(IndexKeys, IndexesOverYesNoGuidBinaryAndMemoColumnsAreKept) {
    ScratchDir dir("kinds");
    const std::string path = dir.file("kinds.mdb");
    jet::TableDef t;
    t.name = "Kinds";
    t.columns = {column("n", ColumnType::Long), column("flag", ColumnType::Boolean), column("g", ColumnType::GUID),
                 column("b", ColumnType::Binary, 40), column("m", ColumnType::Memo)};
    // Yes/No has only two values, so the unique index on it needs the number as a second column.
    // The Memo index is not unique, as its texts and nulls repeat.
    t.indexes = {index("ByFlag", {"flag", "n"}, false, true), index("ByGuid", {"g"}, false, true),
                 index("ByBinary", {"b"}, false, true), index("ByMemo", {"m"})};
    // Builds the same row for the same i, which lets a duplicate be made later by calling it
    // again. The last two bytes of both the GUID and the Binary hold i, so they are distinct for
    // the values used here. Row 7 has a Binary of seven zero bytes followed by 7 and 0; the
    // longest is 24 bytes, within the column's 40.
    auto row = [](int i) {
        jet::Guid g;
        for (std::size_t k = 0; k < 16; ++k) g.bytes[k] = std::uint8_t(std::uint32_t(i) * 2654435761u >> (k % 4 * 8));
        g.bytes[15] = std::uint8_t(i);
        g.bytes[14] = std::uint8_t(i >> 8);
        jet::Bytes b(std::size_t(i % 23), std::uint8_t(i % 7));
        b.push_back(std::uint8_t(i));
        b.push_back(std::uint8_t(i >> 8));
        return std::vector<Value>{Value(std::int64_t(i)), Value(i % 3 == 0), Value(g), Value(b),
                                  i % 5 ? Value(std::string("Заметка ") + std::to_string(i % 40)) : Value()};
    };
    auto db = jet::Database::create(path);
    db->createTable(t);
    std::vector<std::vector<Value>> rows;
    for (int i = 0; i < 400; ++i) rows.push_back(row(i));
    db->insertRows("Kinds", rows);
    expectSound(*db);
    // After the bulk insert of 400 rows, twenty more go in one at a time, to take the path of
    // small writes into a tree that already exists.
    for (int i = 400; i < 420; ++i) {
        std::vector<std::vector<Value>> one = {row(i)};
        db->insertRows("Kinds", one);
    }
    std::vector<std::vector<Value>> again = {row(7)};
    EXPECT_THROW(db->insertRows("Kinds", again), jet::Error);  // its GUID and Binary are taken
    std::vector<jet::RowId> ids;
    readAll(*db, "Kinds", &ids);
    // Five rows spread over the table, at positions 0, 31, 62, 93 and 124, are deleted by separate
    // calls.
    for (std::size_t i = 0; i < 5; ++i) db->deleteRows("Kinds", std::span<const jet::RowId>(&ids[i * 31], 1));
    expectSound(*db);
    std::vector<jet::RowId> many;
    // Every third id from position 1 gives 140 of the 420. Positions 31 and 124 were deleted just
    // above, so the bulk delete is also handed ids of rows that are gone.
    for (std::size_t i = 1; i < ids.size(); i += 3) many.push_back(ids[i]);
    db->deleteRows("Kinds", many);
    db.reset();
    expectSound(path);
}

// Files Access wrote pass untouched (what Access itself leaves, such as stale row counts of
// system tables, is only a warning), and so do copies after our inserts and deletes of every size.
TEST(IntegrityCheck, FilesAccessWroteAreSoundBeforeAndAfterOurWrites) {
    SKIP_WITHOUT_ACCESS_SAMPLES();
    ScratchDir dir("samples");
    std::size_t checked = 0, written = 0;
    for (const auto& entry : fs::directory_iterator(shared_samples::AccessDir())) {
        if (entry.path().extension() != ".mdb") continue;
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        std::unique_ptr<jet::Database> db;
        try {
            db = jet::Database::open(entry.path().string(), jet::OpenMode::ReadOnly);
        } catch (const jet::Error&) {
            continue;  // not Jet 4
        }
        expectSound(*db);
        // Every entry of every index is compared with the key made from its row: the engine
        // makes each key Access made, whatever the characters or the column type.
        for (const auto& f : jet::checkIntegrity(*db).findings)
            EXPECT_EQ(f.what.find("not compared"), std::string::npos) << f.line();
        ++checked;
        // Writes into a copy: every user table whose indexes we maintain loses one row, then a
        // small group, then half of what is left, and takes its first row back in again.
        const std::string copy = dir.file(name);
        // The sample itself stays untouched; all writes go to this copy.
        fs::copy_file(entry.path(), copy, fs::copy_options::overwrite_existing);
        db = jet::Database::open(copy);
        for (const auto& table : db->tableNames()) {
            std::vector<jet::RowId> ids;
            const auto rows = readAll(*db, table, &ids);
            // The deletes below name rows 1, 2 and 3 directly, so a table needs at least four
            // rows.
            if (rows.size() < 4) continue;
            try {
                // With ten rows, row 1 goes first, then 2 and 3, then 4, 6 and 8. Rows 0, 5, 7 and
                // 9 remain, and row 1 comes back with all the values it had.
                db->deleteRows(table, std::span<const jet::RowId>(&ids[1], 1));
                db->deleteRows(table, std::span<const jet::RowId>(&ids[2], 2));
                std::vector<jet::RowId> half;
                for (std::size_t i = 4; i < ids.size(); i += 2) half.push_back(ids[i]);
                db->deleteRows(table, half);
                std::vector<std::vector<Value>> back = {rows[1]};
                db->insertRows(table, back);
                // Reached only when all four writes went through, so a table that refuses any of
                // them is not counted.
                ++written;
            } catch (const jet::Error& e) {
                // Tables we may not write (relationships, sort orders we lack) stay as they were.
                SCOPED_TRACE(std::string(table) + ": " + e.what());
            }
            // Checked after a refusal as well: an exception must not leave a half-changed index.
            expectSound(*db);
        }
    }
    // Without these limits the test would pass on a folder with no readable samples, or when every
    // table refused its writes.
    EXPECT_GT(checked, 5u);
    EXPECT_GT(written, 5u);
}

namespace {

// A table with a non-unique number index that keeps nulls and a text index that ignores them;
// the text keys are long, so that runs of equal keys cross leaf edges.
jet::TableDef statisticsTable() {
    jet::TableDef t;
    t.name = "S";
    auto id = column("id", ColumnType::Long);
    id.autoNumber = true;
    t.columns = {id, column("k", ColumnType::Long), column("s", ColumnType::Text, 100)};
    jet::Index bySText = index("ByS", {"s"});
    // This makes the two indexes differ on null rows: ByK has entries for them, ByS has none.
    bySText.ignoreNulls = true;
    t.indexes = {index("PrimaryKey", {"id"}, true), index("ByK", {"k"}), bySText};
    return t;
}

// An empty optional becomes a null cell. The id is left null for the counter, so a row put back
// after a delete gets a new id.
std::vector<Value> statisticsRow(std::optional<std::int64_t> k, std::optional<std::string> s) {
    return {Value(), k ? Value(*k) : Value(), s ? Value(*s) : Value()};
}

// The texts share a long beginning and differ only in the number at the end, so a comparison has
// to reach the end of the key to tell two groups apart.
std::string groupText(int g) { return "значение с длинным ключом, группа " + std::to_string(g); }

// Each index counts the distinct keys of the rows it holds (a null key once, unless the index
// ignores nulls), and the integrity check says nothing about statistics.
void expectExactStatistics(const jet::Database& db) {
    // The expected counts are worked out afresh from the rows, not from the index, so the check
    // holds after any write without the case stating a number.
    const auto rows = readAll(db, "S");
    auto distinctOf = [&](std::size_t column, bool ignoreNulls) {
        // The prefixes keep the kinds apart: a text "null" becomes "snull" and cannot be taken for
        // a null. For cells 5, 5 and null the result is 2, or 1 when nulls are ignored.
        std::set<std::string> keys;
        for (const auto& r : rows) {
            if (jet::isNull(r[column])) {
                if (!ignoreNulls) keys.insert("null");
            } else if (auto n = std::get_if<std::int64_t>(&r[column])) {
                keys.insert("n" + std::to_string(*n));
            } else {
                keys.insert("s" + std::get<std::string>(r[column]));
            }
        }
        return keys.size();
    };
    // Despite its name, rowCount on a real index is compared with the number of distinct keys. For
    // the primary key that equals the number of rows, as no two are alike.
    EXPECT_EQ(realIndex(db, "S", "PrimaryKey").rowCount, rows.size());
    EXPECT_EQ(realIndex(db, "S", "ByK").rowCount, distinctOf(1, false));
    EXPECT_EQ(realIndex(db, "S", "ByS").rowCount, distinctOf(2, true));
    // Warnings fail here too, since a stale count might be reported as no more than that.
    for (const auto& f : jet::checkIntegrity(db).findings) ADD_FAILURE() << f.line();
}

// mdb-export reads the same rows of S as we do.
void expectMdbExportAgrees(const std::string& path) {
    // Without mdbtools the comparison is left out and the test goes on.
    if (!onPath("mdb-export")) return;
    std::vector<std::string> ours;
    {
        auto db = jet::Database::open(path, jet::OpenMode::ReadOnly);
        for (const auto& r : readAll(*db, "S")) {
            // Builds the line mdb-export should print for the row, with nothing between the
            // separators for a null: id 7 with both other cells null gives "7||".
            std::string line = std::to_string(std::get<std::int64_t>(r[0])) + "|";
            if (!jet::isNull(r[1])) line += std::to_string(std::get<std::int64_t>(r[1]));
            line += "|";
            if (!jet::isNull(r[2])) line += std::get<std::string>(r[2]);
            ours.push_back(line);
        }
    }
    std::vector<std::string> theirs;
    // No header and no quotes, so that each line holds just the values in the form built above.
    std::istringstream out(commandOutput("mdb-export -H -d '|' -Q '" + path + "' S"));
    for (std::string line; std::getline(out, line);) theirs.push_back(line);
    // The two readers may list rows in different orders, so only the sets of lines are compared.
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    EXPECT_EQ(theirs, ours);
}

// The rows whose entries sit at either side of a leaf edge of an index.
std::vector<jet::RowId> leafEdgeRows(const jet::Database& db, const std::string& name) {
    // Each edge gives two rows, the last of one leaf and the first of the next. Deleting them
    // tests whether a key's equals are looked for across the edge. A leaf holding one entry would
    // give its row twice.
    std::vector<jet::RowId> out;
    const auto all = leaves(db, "S", name);
    for (std::size_t i = 0; i + 1 < all.size(); ++i) {
        if (all[i].entries.empty() || all[i + 1].entries.empty()) continue;
        out.push_back(all[i].entries.back().row);
        out.push_back(all[i + 1].entries.front().row);
    }
    return out;
}

}  // namespace

// The stored count of distinct keys follows every kind of write: one-row and bulk inserts and
// deletes, duplicates, nulls, equal keys across leaf edges, and compaction.
TEST(IndexStatistics, CountDistinctKeysAfterEveryWrite) {
    ScratchDir dir("statistics");
    const std::string base = dir.file("base.mdb");
    {
        // 1,500 rows: 30 number keys, 40 text keys and a null of each among them.
        auto db = jet::Database::create(base);
        db->createTable(statisticsTable());
        std::vector<std::vector<Value>> rows;
        // The remainders 31 and 41 share no factor, so number and text keys mix freely. The
        // highest remainder stands for null, which leaves 30 numbers and 40 texts: ByK must count
        // 31 with its null, ByS 40.
        for (int i = 0; i < 1500; ++i)
            rows.push_back(statisticsRow(i % 31 == 30 ? std::nullopt : std::optional<std::int64_t>(i % 31),
                                         i % 41 == 40 ? std::nullopt : std::optional<std::string>(groupText(i % 41))));
        db->insertRows("S", rows);
        expectExactStatistics(*db);
        // Cases below take rows from leaf edges; with a single leaf they would have nothing to
        // delete and would pass without testing anything.
        ASSERT_FALSE(leafEdgeRows(*db, "ByK").empty()) << "the number index should span several leaves";
        ASSERT_FALSE(leafEdgeRows(*db, "ByS").empty()) << "the text index should span several leaves";
    }
    // A null cell matches no k, because get_if gives a null pointer for it. The ids are collected
    // before any of the rows is deleted.
    auto rowsWithK = [](const jet::Database& db, std::int64_t k) {
        std::vector<jet::RowId> ids;
        db.scan("S", [&](jet::RowId id, std::span<const Value> cells) {
            if (auto v = std::get_if<std::int64_t>(&cells[1]); v && *v == k) ids.push_back(id);
            return true;
        });
        return ids;
    };
    // A span of one row for each call makes every insert a write of its own, unlike the bulk
    // insertRows used in other cases.
    auto insertOneByOne = [](jet::Database& db, const std::vector<std::vector<Value>>& rows) {
        for (const auto& r : rows) db.insertRows("S", std::span<const std::vector<Value>>(&r, 1));
    };
    auto deleteOneByOne = [](jet::Database& db, const std::vector<jet::RowId>& ids) {
        for (const auto& id : ids) db.deleteRows("S", std::span<const jet::RowId>(&id, 1));
    };
    // Every case starts from a copy of the same base, so the cases do not depend on their order.
    // The loop checks the counts after each write; a case calls the check itself only for a state
    // in between.
    const struct {
        const char* what;
        std::function<void(jet::Database&)> write;
    } cases[] = {
        {"one new key three times in one insert",
         [](jet::Database& db) {
             // Three equal rows add one key to each index: ByK goes from 31 to 32 and ByS from 40
             // to 41.
             std::vector<std::vector<Value>> rows(3, statisticsRow(1000, groupText(1000)));
             db.insertRows("S", rows);
         }},
        {"new and held keys one row at a time",
         [&](jet::Database& db) {
             // 5 is held already, 2000 is new once and held the second time, and -1 is new with a
             // null text. ByK rises by two to 33, ByS by one to 41.
             insertOneByOne(db, {statisticsRow(5, groupText(5)), statisticsRow(2000, groupText(2000)),
                                 statisticsRow(2000, groupText(2000)), statisticsRow(-1, std::nullopt)});
         }},
        {"nulls, in the index that keeps them and the one that ignores them",
         [&](jet::Database& db) {
             // The base already has nulls, so neither count may move: ByK holds the null key
             // already and ByS has no entry for it. Two single inserts and a bulk one cover both
             // paths.
             insertOneByOne(db, {statisticsRow(std::nullopt, std::nullopt), statisticsRow(std::nullopt, std::nullopt)});
             std::vector<std::vector<Value>> many(100, statisticsRow(std::nullopt, std::nullopt));
             db.insertRows("S", many);
         }},
        {"one of two equal keys deleted, then the other",
         [&](jet::Database& db) {
             // The pair raises ByK to 32. Deleting the first row must leave it there, because an
             // equal key remains; only the second delete takes it back to 31.
             insertOneByOne(db, {statisticsRow(3000, groupText(3000)), statisticsRow(3000, groupText(3000))});
             const auto ids = rowsWithK(db, 3000);
             ASSERT_EQ(ids.size(), 2u);
             deleteOneByOne(db, {ids[0]});
             expectExactStatistics(db);
             deleteOneByOne(db, {ids[1]});
         }},
        {"every row of one key, one at a time", [&](jet::Database& db) { deleteOneByOne(db, rowsWithK(db, 7)); }},
        {"the entries at the leaf edges of the number index, one at a time, then back",
         [&](jet::Database& db) {
             // The values are saved before the deletes, since they cannot be read afterwards. The
             // edges are found once; the tree may change shape as the rows go.
             const auto edges = leafEdgeRows(db, "ByK");
             std::vector<std::vector<Value>> back;
             db.scan("S", [&](jet::RowId id, std::span<const Value> cells) {
                 if (std::find(edges.begin(), edges.end(), id) != edges.end())
                     back.push_back({Value(), cells[1], cells[2]});
                 return true;
             });
             deleteOneByOne(db, edges);
             expectExactStatistics(db);
             insertOneByOne(db, back);
         }},
        {"the entries at the leaf edges of the text index, one at a time",
         [&](jet::Database& db) { deleteOneByOne(db, leafEdgeRows(db, "ByS")); }},
        {"every key but a few, in bulk deletes, then a bulk insert of held and new keys",
         [&](jet::Database& db) {
             std::vector<jet::RowId> doomed;
             db.scan("S", [&](jet::RowId id, std::span<const Value> cells) {
                 auto k = std::get_if<std::int64_t>(&cells[1]);
                 // Nulls and all keys above 2 go, which leaves the 147 rows with keys 0, 1 and 2
                 // out of 1500.
                 if (!k || *k > 2) doomed.push_back(id);
                 return true;
             });
             // The two calls split the 1353 doomed rows into 676 and 677. Rows of one key can fall
             // into both halves, so the count must be right while a key is only partly gone.
             db.deleteRows("S", std::span<const jet::RowId>(doomed).first(doomed.size() / 2));
             expectExactStatistics(db);
             db.deleteRows("S", std::span<const jet::RowId>(doomed).subspan(doomed.size() / 2));
             expectExactStatistics(db);
             std::vector<std::vector<Value>> rows;
             // The numbers 0 to 5 are three held keys and three new ones, and the texts cover
             // groups 0 to 44, so ByK must end at 6 and ByS at 45.
             for (int i = 0; i < 300; ++i) rows.push_back(statisticsRow(i % 6, groupText(i % 45)));
             db.insertRows("S", rows);
         }},
        {"a whole key and its neighbours in one bulk delete",
         [&](jet::Database& db) {
             std::vector<jet::RowId> doomed;
             // Key 12 loses the equal keys and both neighbours in the same write, so nothing
             // removed may serve to decide whether a key is still held. ByK drops by three to 28.
             for (std::int64_t k : {11, 12, 13}) {
                 const auto ids = rowsWithK(db, k);
                 doomed.insert(doomed.end(), ids.begin(), ids.end());
             }
             db.deleteRows("S", doomed);
         }},
    };
    const std::string work = dir.file("work.mdb");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        copyOver(base, work);
        {
            // The scope closes the database before mdb-export and the compaction open the file.
            auto db = jet::Database::open(work);
            c.write(*db);
            expectExactStatistics(*db);
        }
        expectMdbExportAgrees(work);
        const std::string compacted = dir.file("compacted.mdb");
        fs::remove(compacted);
        jet::compactDatabase(work, compacted);
        // Compaction writes the indexes anew, so its counts are checked apart from those kept by
        // single writes.
        expectExactStatistics(*jet::Database::open(compacted, jet::OpenMode::ReadOnly));
        expectMdbExportAgrees(compacted);
    }
}

// Access keeps the count of distinct keys, the null key among them once: its file with 512
// rows of 511 distinct values (two of them null) under a descending index says 511.
TEST(IndexStatistics, AccessCountsDistinctKeysWithTheNullKeyOnce) {
    SKIP_WITHOUT_ACCESS_SAMPLES();
    auto db = jet::Database::open(shared_samples::Access("compIndexTestV2000.mdb"), jet::OpenMode::ReadOnly);
    const auto rows = readAll(*db, "Table1");
    std::set<std::int64_t> values;
    std::size_t nulls = 0;
    for (const auto& r : rows) {
        if (jet::isNull(r[0])) ++nulls;
        else values.insert(std::get<std::int64_t>(r[0]));
    }
    // With one null, counting nulls by row or as one key would give the same number, and the test
    // could not tell the two rules apart.
    ASSERT_GT(nulls, 1u);
    EXPECT_EQ(realIndex(*db, "Table1", "CD_AGENTE").rowCount, values.size() + 1);
    // The distinct keys must be fewer than the rows, or a plain row count would satisfy the check
    // above as well.
    EXPECT_LT(values.size() + 1, rows.size());
}
