// One index page taken apart and put together: what the writer lays out reads back entry for
// entry, a damaged page is refused with the same words by the reader, the writer and the
// integrity check, and an index of many equal keys, whose node pages share a prefix that reaches
// into the row pointers, reads back whole.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "jet/bytes.h"
#include "jet/database_impl.h"
#include "jet/format.h"
#include "jet/index_page.h"
#include "jet/index_reader.h"
#include "write_support.h"

using namespace writetest;
using jet::Bytes;
using jet::ColumnType;
using jet::Value;

namespace {

// Stands for no page in any file: it is handed to the reader only so that an error can name a
// page, which the damage test then looks for in the error's facts.
constexpr std::uint32_t kPageNumber = 77;

// One entry as a test states it, before any encoding. Leaf cases set child to 0, and nothing reads
// it there.
struct Entry {
    Bytes key;
    std::uint32_t page;
    std::uint8_t row;
    std::uint32_t child;  // node pages only
};

// The bytes of an entry with no prefix taken out. A node entry is built from the leaf entry's
// bytes plus the child page, so both kinds encode key, page and row in the same way.
Bytes wholeEntry(const Entry& e, bool leaf) {
    jet::LeafEntry le;
    le.key = e.key;
    le.page = e.page;
    le.row = e.row;
    const Bytes bytes = jet::leafEntryBytes(le);
    return leaf ? bytes : jet::nodeEntryBytes(bytes, e.child);
}

// Lays the entries out with owner 12, previous page 3 and next page 4. Only a node page gets a
// tail, 99. The 0xEE filler stands in for old page contents, so a byte the writer fails to set
// shows up when the page is compared with one laid over another filler.
std::vector<std::uint8_t> pageOf(bool leaf, const std::vector<Entry>& entries) {
    std::vector<std::uint8_t> page(jet::format::kPageSize, 0xEE);
    std::vector<Bytes> wholes;
    for (const auto& e : entries) wholes.push_back(wholeEntry(e, leaf));
    jet::writeIndexPage(page, leaf, 12, 3, 4, leaf ? 0 : 99, wholes);
    return page;
}

}  // namespace

TEST(IndexPage, EntriesReadBackAsTheyWereLaidOut) {
    const Bytes key{0x7F, 0x80, 0x00, 0x01, 0x2C};
    // The node case works the prefix hardest: pages 0x000120, 0x000130 and 0x000140 agree in their
    // first two bytes, so with the five key bytes all three entries start with the same seven. The
    // empty cases hold the other end: a page with no entries, and an entry that is nothing but
    // pointers.
    const struct {
        const char* what;
        bool leaf;
        std::vector<Entry> entries;
    } cases[] = {
        {"an empty leaf", true, {}},
        {"one leaf entry, nothing shared", true, {{key, 0x010203, 4, 0}}},
        {"leaf keys sharing their start", true,
         {{{1, 2, 3, 4}, 10, 1, 0}, {{1, 2, 3, 5, 6}, 10, 2, 0}, {{1, 2, 3, 9}, 11, 0, 0}}},
        {"equal leaf keys on one data page (the row pointers stay whole)", true,
         {{key, 0x20, 1, 0}, {key, 0x20, 2, 0}, {key, 0x20, 3, 0}}},
        {"node entries of one key whose row pointers share their start", false,
         {{key, 0x000120, 7, 500}, {key, 0x000130, 1, 501}, {key, 0x000140, 9, 502}}},
        {"a node entry with an empty key", false, {{{}, 0x30, 2, 600}, {{5}, 0x31, 0, 601}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto bytes = pageOf(c.leaf, c.entries);
        const jet::IndexPageLayout layout(bytes, kPageNumber);
        EXPECT_EQ(layout.leaf(), c.leaf);
        EXPECT_EQ(layout.owner(), 12u);
        EXPECT_EQ(layout.prev(), 3u);
        EXPECT_EQ(layout.next(), 4u);
        EXPECT_EQ(layout.tail(), c.leaf ? 0u : 99u);
        ASSERT_EQ(layout.size(), c.entries.size());
        // The same entries are read in two ways, all at once by decode() and one at a time through
        // the layout, and both must agree with what was laid out.
        const jet::IndexPage page = layout.decode();
        ASSERT_EQ(page.entries.size(), c.entries.size());
        std::vector<Bytes> wholes;
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            SCOPED_TRACE(i);
            const Entry& want = c.entries[i];
            EXPECT_EQ(page.entries[i].key, want.key);
            EXPECT_EQ(page.entries[i].row, (jet::RowId{want.page, want.row}));
            EXPECT_EQ(layout.row(i), (jet::RowId{want.page, want.row}));
            // The page stores a shared prefix once, so whole() has to put it back in front of each
            // later entry.
            EXPECT_EQ(layout.whole(i), wholeEntry(want, c.leaf));
            const jet::LeafEntry le = layout.leafEntry(i);
            EXPECT_EQ(le.key, want.key);
            EXPECT_EQ(le.page, want.page);
            EXPECT_EQ(le.row, want.row);
            if (!c.leaf) {
                EXPECT_EQ(page.entries[i].child, want.child);
                EXPECT_EQ(layout.child(i), want.child);
                // The child page and the bounding key must also come out of the entry's bytes
                // alone, without the page around them.
                EXPECT_EQ(jet::nodeEntryChild(layout.whole(i)), want.child);
                EXPECT_EQ(jet::nodeEntryBound(layout.whole(i)).key, want.key);
            }
            wholes.push_back(layout.whole(i));
        }
        // What was read lays out the same page again.
        std::vector<std::uint8_t> again(jet::format::kPageSize, 0x11);
        // This second page starts from 0x11 instead of 0xEE. The two can be equal only if the
        // writer sets every byte, the unused space included.
        jet::writeIndexPage(again, c.leaf, layout.owner(), layout.prev(), layout.next(), layout.tail(), wholes);
        // Comparing the first 512 bytes separately shows whether a difference lies near the start
        // of the page or only further on.
        EXPECT_EQ(std::vector<std::uint8_t>(again.begin(), again.begin() + 0x200),
                  std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 0x200));
        EXPECT_EQ(again, bytes);
    }
}

TEST(IndexPage, DamagedPagesAreRefusedNamingThePage) {
    namespace f = jet::format;
    using Patch = std::function<void(std::vector<std::uint8_t>&)>;
    const auto sound = pageOf(true, {{{1, 2, 3}, 10, 1, 0}, {{1, 2, 4}, 10, 2, 0}, {{1, 2, 5}, 10, 3, 0}});
    // Free space is counted from the end of the page, so the page size less that count is the
    // offset just past the last entry.
    const std::size_t used = f::kPageSize - jet::load16(sound.data() + f::kIndexFreeSpace);
    const struct {
        const char* what;
        Patch patch;
        const char* message;
    } cases[] = {
        {"a data page where an index page should be", [](auto& p) { p[0] = f::kDataPage; },
         "should be an index page but has type 1"},
        {"more free space than the page has", [](auto& p) { jet::store16(p.data() + f::kIndexFreeSpace, 3617); },
         "claims more free space than it has"},
        {"an entry ending past the used part",
         [&](auto& p) {
             // The mask has one bit for each byte offset from the start of the entries, lowest bit
             // first, and a set bit marks where an entry ends. Moving the last end on by one puts
             // it outside the used part: with 17 bytes of entries, bit 1 of mask byte 2 is cleared
             // and bit 2 of that byte is set.
             const std::size_t bit = used - f::kIndexEntriesStart;
             p[f::kIndexEntryMask + bit / 8] &= std::uint8_t(~(1u << (bit % 8)));
             p[f::kIndexEntryMask + (bit + 1) / 8] |= std::uint8_t(1u << ((bit + 1) % 8));
         },
         "runs past its data"},
        {"a prefix longer than the first entry", [](auto& p) { jet::store16(p.data() + f::kIndexPrefixLength, 8); },
         "has a prefix longer than its first entry"},
        {"an entry shorter than its row pointer",
         [](auto& p) { p[f::kIndexEntryMask] |= 1u << 3; },  // an end three bytes into the first entry
         "is cut short"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each patch gets its own copy, so one kind of damage can't hide another.
        auto bytes = sound;
        c.patch(bytes);
        // Building the layout must be enough to refuse the page; no entry is asked for.
        try {
            (void)jet::IndexPageLayout(bytes, kPageNumber);
            ADD_FAILURE() << "the page was taken as sound";
        } catch (const jet::Error& e) {
            EXPECT_EQ(e.kind(), jet::ErrorKind::Damaged);
            EXPECT_EQ(e.facts().page, kPageNumber);
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // Bits after the entries that fill the used part mean nothing.
    auto trailing = sound;
    // The index comes down to the last byte before the entries. Its top bit lies far beyond the
    // used part, but unlike the moved end above, the real last end is still marked, so the count
    // stays at three.
    trailing[f::kIndexEntryMask + f::kIndexEntriesStart - f::kIndexEntryMask - 1] = 0x80;
    EXPECT_EQ(jet::IndexPageLayout(trailing, kPageNumber).size(), 3u);
}

// One leaf of a file claims more free space than a page has: reading the index, writing to the
// table and checking the file all refuse it in the same words.
TEST(IndexPage, ADamagedLeafIsReportedAlikeWhereverItIsRead) {
    ScratchDir dir("index_page_damage");
    const std::string path = dir.file("damaged.mdb");
    jet::TableDef t;
    t.name = "T";
    t.columns = {column("k", ColumnType::Long)};
    t.indexes = {index("ByKey", {"k"}, false, true)};
    std::uint32_t leaf = 0, root = 0;
    {
        auto db = jet::Database::create(path);
        db->createTable(t);
        std::vector<std::vector<Value>> rows;
        // Enough rows that the root becomes a node page, which the assertion below confirms; a
        // root that was itself a leaf would have no child to damage.
        for (int i = 0; i < 2000; ++i) rows.push_back({Value(std::int64_t(i))});
        db->insertRows("T", rows);
        auto& impl = db->internals();
        root = impl.loaded(*impl.find("T")).definition.realIndexes.at(0).firstPage;
        const jet::IndexPage top = jet::readIndexPage(*impl.pager, root);
        ASSERT_FALSE(top.leaf) << "the index should span several leaves";
        leaf = top.entries.at(0).child;
    }
    {
        // The block above has closed the database by now, so the file can be rewritten whole with
        // two bytes changed. 0xFFFF is 65535, far more than a page holds.
        auto bytes = fileBytes(path);
        jet::store16(reinterpret_cast<std::uint8_t*>(bytes.data()) + std::size_t(leaf) * jet::format::kPageSize +
                         jet::format::kIndexFreeSpace, 0xFFFF);
        std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
    }
    const std::string words = "index page " + std::to_string(leaf) + " claims more free space than it has";
    // Returns the error's text so that the callers can compare wording. Work that throws nothing
    // gives "no error", which fails the search for the expected words.
    auto failure = [&](const std::function<void()>& work) -> std::string {
        try {
            work();
        } catch (const jet::Error& e) {
            EXPECT_EQ(e.kind(), jet::ErrorKind::Damaged);
            EXPECT_EQ(e.facts().page, std::int64_t(leaf));
            return e.what();
        }
        return "no error";
    };
    auto db = jet::Database::open(path);
    const std::string read = failure([&] {
        jet::forEachIndexEntry(*db->internals().pager, root, [](const jet::IndexEntry&) { return true; });
    });
    EXPECT_NE(read.find(words), std::string::npos) << read;
    std::vector<jet::RowId> ids;
    // Collecting the row ids has to succeed in spite of the damaged index; the delete then fails
    // when it comes to the index.
    readAll(*db, "T", &ids);
    const std::string written = failure([&] { db->deleteRows("T", ids); });
    // The whole message must match, not just the expected words.
    EXPECT_EQ(written, read);
    const auto report = jet::checkIntegrity(*db);
    std::string lines;
    // The check returns findings instead of throwing, so they are joined and the words may stand
    // in any of them.
    for (const auto& f : report.findings) lines += f.line() + "\n";
    EXPECT_NE(lines.find(words), std::string::npos) << lines;
}

// Thousands of rows with one key: the node pages above their leaves hold entries of that key
// whose row pointers share their first bytes, and the page prefix covers those bytes.
TEST(IndexPage, AnIndexOfOneRepeatedKeyReadsBackWhole) {
    ScratchDir dir("index_page_repeated");
    const std::string path = dir.file("repeated.mdb");
    jet::TableDef t;
    t.name = "T";
    t.columns = {column("id", ColumnType::Long), column("mode", ColumnType::Long)};
    t.indexes = {index("PrimaryKey", {"id"}, true), index("ByMode", {"mode"})};
    constexpr int kRows = 4000;
    auto db = jet::Database::create(path);
    db->createTable(t);
    std::vector<std::vector<Value>> rows;
    // Only id differs from row to row; mode is 1 throughout, so the entries of ByMode can be told
    // apart by their row pointers alone.
    for (int i = 0; i < kRows; ++i) rows.push_back({Value(std::int64_t(i)), Value(std::int64_t(1))});
    db->insertRows("T", rows);
    auto& impl = db->internals();
    const auto& def = impl.loaded(*impl.find("T")).definition;
    std::uint32_t byMode = 0;
    // A logical index refers to its real index by number, so the root page is found through the
    // name and not by the order in which the indexes were declared.
    for (const auto& li : def.logicalIndexes)
        if (li.name == "ByMode") byMode = def.realIndexes[li.realIndex].firstPage;
    const jet::IndexPage top = jet::readIndexPage(*impl.pager, byMode);
    ASSERT_FALSE(top.leaf) << "the index should span several leaves";
    ASSERT_GE(top.entries.size(), 2u);
    // A prefix longer than the key must take in pointer bytes: with a 5-byte key, a prefix of 6
    // covers the first of them. Without this check the test could pass on a page that never shares
    // any.
    EXPECT_GT(top.prefixLength, top.entries.front().key.size()) << "the prefix should reach into the row pointers";
    std::size_t seen = 0;
    // Returning true keeps the walk going to the last leaf, so a count below 4000 means that
    // entries were lost.
    jet::forEachIndexEntry(*impl.pager, byMode, [&](const jet::IndexEntry&) { ++seen; return true; });
    EXPECT_EQ(seen, std::size_t(kRows));
    expectSound(*db);
}
