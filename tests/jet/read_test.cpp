// Reading real Jet 4 files: catalog, definitions, rows of every shape the samples hold, indexes,
// and the errors for files we must refuse.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <set>

#include <sys/wait.h>
#include <unistd.h>

#include "jet/bytes.h"
#include "jet/data_page.h"
#include "jet/database.h"
#include "jet/database_impl.h"
#include "jet/header.h"
#include "jet/index_reader.h"
#include "jet/long_value.h"
#include "jet/pager.h"
#include "jet/row_codec.h"
#include "jet/table_scan.h"
#include "jet/text_codec.h"
#include "jet/usage_map.h"
#include "jet/value_text.h"
#include "shared_samples.h"

namespace fs = std::filesystem;

namespace {

// Turns a sample's file name into its path. The tests that reach this, directly or through a
// helper, begin with SKIP_WITHOUT_ACCESS_SAMPLES, and a new one should do the same before its
// first call.
std::string sample(const std::string& name) { return shared_samples::Access(name); }

// Reads a file whole, in binary mode so that no byte is translated. A file that cannot be opened
// gives an empty vector instead of an error, so a wrong name shows up later, as an empty image.
std::vector<std::uint8_t> bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The list behind the two sweeps, one over tables and one over indexes. A name added here is held
// to both: row counts must match the definitions and index entries must match the live rows.
const std::vector<std::string>& jet4Samples() {
    static const std::vector<std::string> names = {
        "adox_jet4.mdb", "compIndexTestV2000.mdb", "delColTestV2000.mdb", "delTestV2000.mdb", "empty.mdb",
        "fixedTextTestV2000.mdb", "indexTestV2000.mdb", "overflowTestV2000.mdb", "testIndexPropertiesV2000.mdb",
        "testUnicodeCompV2003.mdb", "testV2000.mdb"};
    return names;
}

// Copies the cells out of the span the scan hands over, so the rows stay usable once the scan is
// done. When ids is given it is filled in step with the rows: (*ids)[i] belongs to rows[i],
// provided it came in empty.
std::vector<std::vector<jet::Value>> rowsOf(const jet::Database& db, const std::string& table,
                                             std::vector<jet::RowId>* ids = nullptr) {
    std::vector<std::vector<jet::Value>> rows;
    db.scan(table, [&](jet::RowId id, std::span<const jet::Value> cells) {
        rows.emplace_back(cells.begin(), cells.end());
        if (ids) ids->push_back(id);
        return true;
    });
    return rows;
}

// std::get throws when the value holds another kind, null included, so a wrong type fails the
// calling test. Where a null is expected, check jet::isNull first.
std::string text(const jet::Value& v) { return std::get<std::string>(v); }

// A writable copy of a sample in a folder of its own.
class Scratch {
public:
    // The process id and the test's name keep test processes that run side by side apart, and the
    // first remove_all clears what a crashed run with the same id left. Construct it inside a
    // running test, since the name comes from current_test_info(). A second Scratch in the same
    // test would get the same folder and wipe the first one's files.
    Scratch() {
        dir_ = fs::temp_directory_path() / ("jetread_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    // The error_code overload keeps a failed clean-up from throwing out of the destructor, which
    // would end the whole test program.
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // copy_file throws if the target is already there, so a name can be copied once per Scratch.
    // The permissions are set afterwards because a copy can inherit a read-only mode, and the lock
    // tests open it for writing.
    std::string copyOf(const std::string& name) {
        const fs::path to = dir_ / name;
        fs::copy_file(sample(name), to);
        fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write);
        return to.string();
    }

private:
    fs::path dir_;
};

// ---------------------------------------------------------------------------------------------

TEST(ReadSamples, EveryTableOfEverySampleReadsAndMatchesItsRowCount) {
    SKIP_WITHOUT_ACCESS_SAMPLES();
    for (const auto& name : jet4Samples()) {
        SCOPED_TRACE(name);
        const auto db = jet::Database::open(sample(name), jet::OpenMode::ReadOnly);
        const auto& impl = db->internals();
        // Holds pointers to the two lists, not copies, so that the row count check below can tell
        // by address whether it is among the user tables.
        for (const auto* list : {&impl.tables, &impl.systemTables}) {
            for (const auto& slot : *list) {
                SCOPED_TRACE(slot.name);
                std::size_t rows = 0;
                db->scan(slot.name, [&](jet::RowId, std::span<const jet::Value> cells) {
                    // A scan without a column selection must hand over one cell per column of the
                    // public definition, for short rows and nulls too.
                    EXPECT_EQ(cells.size(), db->table(slot.name).columns.size());
                    ++rows;
                    return true;
                });
                // Access keeps user tables' counts; some system tables carry stale ones.
                if (list == &impl.tables) {
                    EXPECT_EQ(rows, impl.loaded(slot).definition.rowCount);
                }
            }
        }
    }
}

TEST(ReadSamples, CatalogListsUserTablesOnlyAndFindsThemWithoutRegardToCase) {
    SKIP_WITHOUT_ACCESS_SAMPLES();
    const auto db = jet::Database::open(sample("testV2000.mdb"), jet::OpenMode::ReadOnly);
    EXPECT_EQ(db->tableNames(), (std::vector<std::string>{"Table1", "Table2", "Table3", "Table4"}));
    EXPECT_TRUE(db->hasTable("table1"));
    EXPECT_TRUE(db->hasTable("MSYSOBJECTS"));  // system tables are readable by name
    EXPECT_FALSE(db->hasTable("Table5"));
    EXPECT_EQ(db->table("TABLE1").name, "Table1");
    // Written out because the message matters as well: it must quote the name that was asked for.
    // Another kind of exception is not caught here and fails the test by itself.
    try {
        db->table("Nope");
        FAIL() << "no error for a missing table";
    } catch (const jet::Error& e) {
        EXPECT_NE(std::string(e.what()).find("'Nope'"), std::string::npos) << e.what();
    }
    // This sample has no user tables at all, so an empty list is the right answer and not an
    // error.
    const auto empty = jet::Database::open(sample("adox_jet4.mdb"), jet::OpenMode::ReadOnly);
    EXPECT_TRUE(empty->tableNames().empty());
}

TEST(ReadSamples, EveryFixedTypeOfTable1) {
    SKIP_WITHOUT_ACCESS_SAMPLES();
    const auto db = jet::Database::open(sample("testV2000.mdb"), jet::OpenMode::ReadOnly);
    const jet::TableDef& t = db->table("Table1");
    using CT = jet::ColumnType;
    const std::vector<std::pair<std::string, CT>> expected = {
        {"A", CT::Text}, {"B", CT::Text}, {"C", CT::Byte}, {"D", CT::Integer}, {"E", CT::Long},
        {"F", CT::Double}, {"G", CT::DateTime}, {"H", CT::Currency}, {"I", CT::Boolean}};
    // ASSERT, because the loop indexes t.columns by the length of the expected list and would run
    // past the end of a shorter one.
    ASSERT_EQ(t.columns.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(t.columns[i].name, expected[i].first);
        EXPECT_EQ(t.columns[i].type, expected[i].second) << expected[i].first;
        EXPECT_EQ(t.columnIndex(expected[i].first), int(i));
    }
    EXPECT_EQ(t.columns[0].length, 50);
    EXPECT_EQ(t.columns[1].length, 100);
    // Column names are looked up without regard to case, like table names: "e" finds E at position
    // 4. An unknown name gives -1 and does not throw, unlike an unknown table.
    EXPECT_EQ(t.columnIndex("e"), 4);
    EXPECT_EQ(t.columnIndex("Z"), -1);

    const auto rows = rowsOf(*db, "Table1");
    ASSERT_EQ(rows.size(), 2u);
    const auto& r = rows[0];
    EXPECT_EQ(text(r[0]), "abcdefg");
    EXPECT_EQ(text(r[1]), "hijklmnop");
    // Byte, Integer and Long columns all come out as std::int64_t, so the column's type, not the
    // value's, tells them apart.
    EXPECT_EQ(std::get<std::int64_t>(r[2]), 2);
    EXPECT_EQ(std::get<std::int64_t>(r[3]), 222);
    EXPECT_EQ(std::get<std::int64_t>(r[4]), 333333333);
    EXPECT_DOUBLE_EQ(std::get<double>(r[5]), 444.555);
    EXPECT_EQ(jet::isoDateTime(std::get<jet::DateTime>(r[6])), "1974-09-21T00:00:00");
    // Currency is kept as a whole number of ten-thousandths: 35000 stands for 3.5.
    EXPECT_EQ(std::get<jet::Currency>(r[7]).scaled, 35000);
    EXPECT_EQ(std::get<bool>(r[8]), true);
    // A false Boolean is a real value. If it came out as null, std::get would throw here.
    EXPECT_EQ(std::get<bool>(rows[1][8]), false);
}

TEST(ReadSamples, SelectedColumnsComeInTheOrderAsked) {
    SKIP_WITHOUT_ACCESS_SAMPLES();
    const auto db = jet::Database::open(sample("testV2000.mdb"), jet::OpenMode::ReadOnly);
    // Positions in the table, not column numbers: 4 is E and 0 is A, so cells[0] must hold the
    // number and cells[1] the text, the reverse of their order in the table.
    const std::vector<int> pick = {4, 0};
    std::vector<std::pair<std::int64_t, std::string>> got;
    db->scan("Table1", [&](jet::RowId, std::span<const jet::Value> cells) {
        EXPECT_EQ(cells.size(), 2u);
        got.emplace_back(std::get<std::int64_t>(cells[0]), text(cells[1]));
        return false;  // stops after the first row
    }, pick);
    EXPECT_EQ(got, (std::vector<std::pair<std::int64_t, std::string>>{{333333333, "abcdefg"}}));
    // Table1 has nine columns at positions 0 to 8, so 9 is the first one past the end, the value
    // an off-by-one check would let through.
    const std::vector<int> bad = {9};
    EXPECT_THROW(db->scan("Table1", [](jet::RowId, std::span<const jet::Value>) { return true; }, bad), jet::Error);
}

TEST(ReadSamples, DefinitionOverSeveralPagesKeepsAll89Columns) {
    SKIP_WITHOUT_ACCESS_SAMPLES();
    const auto db = jet::Database::open(sample("testV2000.mdb"), jet::OpenMode::ReadOnly);
    const auto& slot = *db->internals().find("Table2");
    // Fetches the raw definition through the pager to prove that the sample exercises the case. If
    // the bytes fitted on one page, the column check below would say nothing about joining pages.
    const auto bytes = jet::readTableDefinitionBytes(*db->internals().pager, slot.definitionPage);
    EXPECT_GT(bytes.size(), jet::format::kPageSize);  // really spread over more than one page
    const jet::TableDef& t = db->table("Table2");
    ASSERT_EQ(t.columns.size(), 89u);
    // The names are numbered from 1 in table order, so a column lost, repeated or garbled where
    // two pages meet shows up at its own position.
    for (std::size_t i = 0; i < t.columns.size(); ++i) EXPECT_EQ(t.columns[i].name, "column" + std::to_string(i + 1));
}

TEST(ReadSamples, DeletedColumnsLeaveGapsThatRowsStillRespect) {
    SKIP_WITHOUT_ACCESS_SAMPLES();
    const auto db = jet::Database::open(sample("delColTestV2000.mdb"), jet::OpenMode::ReadOnly);
    const auto& def = db->internals().loaded(*db->internals().find("Table1")).definition;
    // Column numbers stay as they were when a column is deleted: 1 and 4 are gone here, so
    // position 1 has number 2 and position 3 has number 5. Code that used the position as the
    // number would look up the wrong null mask bit.
    std::vector<std::uint16_t> numbers;
    for (const auto& c : def.columns) numbers.push_back(c.number);
    EXPECT_EQ(numbers, (std::vector<std::uint16_t>{0, 2, 3, 5}));
    // maxColumns still counts the deleted columns, so it must exceed the four that are left. It is
    // not the size of def.columns.
    EXPECT_GT(def.maxColumns, def.columns.size());
    const auto rows = rowsOf(*db, "Table1");
    ASSERT_EQ(rows.size(), 2u);
    // Cells are addressed by position among the remaining columns, 0 to 3, although their numbers
    // run up to 5.
    EXPECT_EQ(std::get<std::int64_t>(rows[1][0]), 3);
    EXPECT_EQ(std::get<std::int64_t>(rows[1][1]), 5);
    EXPECT_EQ(text(rows[1][2]), "bar");
    EXPECT_EQ(text(rows[1][3]), "bar2");
}

TEST(ReadSamples, CompressedUnicodeTextInEveryScript) {
    SKIP_WITHOUT_ACCESS_SAMPLES();
    const auto db = jet::Database::open(sample("testUnicodeCompV2003.mdb"), jet::OpenMode::ReadOnly);
    std::vector<std::string> texts;
    for (const auto& r : rowsOf(*db, "Table")) texts.push_back(text(r[1]));
    ASSERT_EQ(texts.size(), 8u);
    EXPECT_EQ(texts[0], "only ascii chars");
    EXPECT_EQ(texts[1], "ääkkösiä");
    EXPECT_EQ(texts[2], "Мир");
    EXPECT_EQ(texts[4], "漢字仮名交じり文");
    std::string all;
    // Builds U+0001 to U+00FF from two-byte units, low byte first. The 127 below U+0080 take one
    // UTF-8 byte and the other 128 take two, so the string is 383 bytes long.
    for (int c = 1; c < 0x100; ++c) jet::appendUtf16AsUtf8(all, std::vector<std::uint8_t>{std::uint8_t(c), 0});
    EXPECT_EQ(texts[7], all);
}

TEST(ReadSamples, DeletedRowsAreSkipped) {
    SKIP_WITHOUT_ACCESS_SAMPLES();
    const auto db = jet::Database::open(sample("delTestV2000.mdb"), jet::OpenMode::ReadOnly);
    const auto& impl = db->internals();
    const auto& def = impl.loaded(*impl.find("Table")).definition;
    // The file holds deleted slots; only the live rows come out.
    std::size_t deletedSlots = 0;
    // Walks the pages in the table's used-pages map and counts deleted slots straight from the row
    // tables, past the scan that hides them. Returning true goes on to the next page.
    jet::UsageMap(*impl.pager, def.usedPages).forEachPage([&](std::uint32_t p) {
        const auto page = impl.pager->page(p);
        // Skips pages that are not data pages, and data pages whose bytes 4 to 7 do not name this
        // table's definition. Their slots must not be counted here.
        if ((*page)[0] != jet::format::kDataPage || jet::load32(page->data() + 4) != def.firstPage) return true;
        for (std::uint16_t r = 0; r < jet::dataPageRowCount(*page, p); ++r)
            deletedSlots += jet::dataPageRow(*page, p, r).deleted();
        return true;
    });
    // Without this the row count below would prove little: a sample with no deleted slots would
    // pass it even if the scan ignored the deleted flag.
    EXPECT_GT(deletedSlots, 0u);
    EXPECT_EQ(rowsOf(*db, "Table").size(), 2u);
}

TEST(ReadSamples, OverflowRowsAreReadWhereTheyMovedAndKeepTheirOwnSlot) {
    SKIP_WITHOUT_ACCESS_SAMPLES();
    const auto db = jet::Database::open(sample("overflowTestV2000.mdb"), jet::OpenMode::ReadOnly);
    std::vector<jet::RowId> ids;
    const auto rows = rowsOf(*db, "Table1", &ids);
    // A set, so the test does not depend on the order in which rows come. A null in the second
    // column is entered as "-". Seven rows give six different entries because one value occurs
    // twice, which is why the row count is checked as well.
    std::set<std::string> firsts;
    for (const auto& r : rows) firsts.insert(jet::isNull(r[1]) ? "-" : text(r[1]));
    EXPECT_EQ(rows.size(), 7u);
    EXPECT_EQ(firsts, (std::set<std::string>{"-", "row2col3", "row3col3", "row4col2", "row5col2", "row6col2"}));
    // Every id leads back to the same row, and moved rows keep the slot of their pointer.
    const auto& impl = db->internals();
    const auto& def = impl.loaded(*impl.find("Table1")).definition;
    std::size_t moved = 0;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // Reads the slot on the page the id names, not where the row's bytes now lie. For a moved
        // row that slot has the overflow flag, and the sum counts such rows.
        const auto page = impl.pager->page(ids[i].page);
        const auto slot = jet::dataPageRow(*page, ids[i].page, ids[i].row);
        moved += slot.overflow();
        // readStoredRow has to follow the pointer from the same id. The callback ignores the
        // bytes, since the question is whether a live row is found at all.
        bool found = jet::readStoredRow(*impl.pager, def, ids[i], [](std::span<const std::uint8_t>) {});
        EXPECT_TRUE(found);
    }
    // Makes sure the sample still holds at least one moved row. Otherwise the loop above would
    // pass without testing the pointers.
    EXPECT_GT(moved, 0u);
}

// Compares two independent views of a table: the row ids a scan finds and the row ids its indexes
// point to. An index that lost an entry, kept one for a deleted row or came out in the wrong order
// fails.
TEST(ReadIndexes, EveryIndexHasOneSortedEntryPerRow) {
    SKIP_WITHOUT_ACCESS_SAMPLES();
    for (const auto& name : jet4Samples()) {
        const auto db = jet::Database::open(sample(name), jet::OpenMode::ReadOnly);
        const auto& impl = db->internals();
        for (const auto& slot : impl.tables) {
            SCOPED_TRACE(name + " " + slot.name);
            const auto& def = impl.loaded(slot).definition;
            std::set<jet::RowId> live;
            // Only the ids matter, so the scan asks for column 0 alone and need not hand over the
            // rest of each row. The table must have at least one column for this position to be
            // valid.
            db->scan(slot.name, [&](jet::RowId id, std::span<const jet::Value>) { live.insert(id); return true; }, std::vector<int>{0});
            for (const auto& ri : def.realIndexes) {
                std::vector<jet::Bytes> keys;
                std::set<jet::RowId> pointed;
                jet::forEachIndexEntry(*impl.pager, ri.firstPage, [&](const jet::IndexEntry& e) {
                    keys.push_back(e.key);
                    pointed.insert(e.row);
                    return true;
                });
                // Keys are compared as byte strings. Equal neighbours pass, as an index that is
                // not unique may hold the same key for several rows.
                EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
                // An index that ignores nulls may leave rows out, so its ids need only be a subset
                // of the live ones. std::includes needs both ranges sorted, which std::set gives.
                if (ri.flags & jet::format::kIndexIgnoreNulls) {
                    EXPECT_TRUE(std::includes(live.begin(), live.end(), pointed.begin(), pointed.end()));
                } else {
                    EXPECT_EQ(pointed, live);
                    // pointed is a set and would hide a row listed twice, so the number of keys is
                    // compared too. With three live rows and one of them entered twice, the sets
                    // match but the counts are 4 and 3.
                    EXPECT_EQ(keys.size(), live.size());
                }
            }
        }
    }
}

TEST(ReadIndexes, DeepIndexDescendsThroughItsNodePage) {
    SKIP_WITHOUT_ACCESS_SAMPLES();
    const auto db = jet::Database::open(sample("compIndexTestV2000.mdb"), jet::OpenMode::ReadOnly);
    const auto& impl = db->internals();
    const auto& def = impl.loaded(*impl.find("Table1")).definition;
    bool sawNode = false;
    for (const auto& ri : def.realIndexes) {
        // The first byte of a page is its type. Indexes that start on a leaf are passed over, as
        // they involve no descent.
        if (impl.pager->page(ri.firstPage)->at(0) != jet::format::kIndexNodePage) continue;
        sawNode = true;
        const jet::IndexPage root = jet::readIndexPage(*impl.pager, ri.firstPage);
        EXPECT_FALSE(root.leaf);
        ASSERT_FALSE(root.entries.empty());
        // Counts the entries delivered from the leaves below. A leaf missed or visited twice, or a
        // node's own entries handed out as rows, would change the 512.
        std::size_t n = 0;
        jet::forEachIndexEntry(*impl.pager, ri.firstPage, [&](const jet::IndexEntry&) { ++n; return true; });
        EXPECT_EQ(n, 512u);
    }
    // If no index began with a node page, the loop would have checked nothing, so that counts as a
    // failure.
    EXPECT_TRUE(sawNode);
}

TEST(ReadIndexes, FlagsAndColumnsOfTheIndexes) {
    SKIP_WITHOUT_ACCESS_SAMPLES();
    const auto db = jet::Database::open(sample("testIndexPropertiesV2000.mdb"), jet::OpenMode::ReadOnly);
    struct Expect { const char* table; std::vector<std::string> columns; bool unique, ignoreNulls; };
    const std::vector<Expect> cases = {
        {"TableIgnoreNulls1", {"data"}, false, true},
        {"TableIgnoreNulls2", {"data1", "data2"}, false, true},
        {"TableUnique1_temp", {"data"}, true, false},
        {"TableUnique2_temp", {"data1", "data2"}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        const auto& t = db->table(c.table);
        // Finds the index by name because a table has others beside it. The primary key is looked
        // up separately below.
        const auto it = std::find_if(t.indexes.begin(), t.indexes.end(), [](const jet::Index& i) { return i.name == "DataIndex"; });
        ASSERT_NE(it, t.indexes.end());
        std::vector<std::string> cols;
        for (const auto& ic : it->columns) cols.push_back(ic.column);
        // Compared as a list, so the order of the columns counts: data1 must come before data2 in
        // the key.
        EXPECT_EQ(cols, c.columns);
        EXPECT_EQ(it->unique, c.unique);
        EXPECT_EQ(it->ignoreNulls, c.ignoreNulls);
        EXPECT_FALSE(it->primaryKey);
        const auto pk = std::find_if(t.indexes.begin(), t.indexes.end(), [](const jet::Index& i) { return i.primaryKey; });
        // Each of these tables must also have a primary key, and a primary key has to report
        // itself as unique and required.
        ASSERT_NE(pk, t.indexes.end());
        EXPECT_TRUE(pk->unique);
        EXPECT_TRUE(pk->required);
    }
    const auto rel = jet::Database::open(sample("indexTestV2000.mdb"), jet::OpenMode::ReadOnly);
    std::size_t foreign = 0;
    // foreignKey is a bool, so the sum is the number of Table1's indexes that belong to a
    // relationship.
    for (const auto& i : rel->table("Table1").indexes) foreign += i.foreignKey;
    EXPECT_EQ(foreign, 2u);
}

// --- files we must refuse -----------------------------------------------------------------------

std::vector<std::uint8_t> withHeaderField(const std::string& name, std::size_t offset, std::uint8_t value) {
    // Changes one header byte in a copy of the sample. The start of page 0 is stored masked, so
    // the mask is toggled off, the byte changed and the mask toggled on again. Without the second
    // toggle the whole header would be unreadable and the wrong error would come. The sample must
    // be at least one page long.
    auto bytes = bytesOf(sample(name));
    std::span<std::uint8_t> page0(bytes.data(), jet::format::kPageSize);
    jet::toggleHeaderMask(page0);
    // XOR, not assignment: any nonzero value is sure to change the byte, whatever the sample holds
    // there.
    page0[offset] ^= value;
    jet::toggleHeaderMask(page0);
    return bytes;
}

TEST(ReadRefusal, ErrorsNameWhatWasFound) {
    SKIP_WITHOUT_ACCESS_SAMPLES();
    const auto good = bytesOf(sample("testV2000.mdb"));
    struct Case { std::string what; std::vector<std::uint8_t> image; std::string expected; };
    // Sizes are chosen so that each image gets as far as the check it is meant for. 5000 bytes of
    // 'x' are more than one 4096-byte page, so the content is refused and not the length. 4096
    // good bytes pass as a header but refer to pages that are missing. 2000 bytes are not even one
    // page, and no bytes at all have a message of their own.
    const std::vector<Case> cases = {
        {"Access 97", bytesOf(sample("testV1997.mdb")), "Jet 3 (Access 97)"},
        {"Access 2007", bytesOf(sample("ASampleDatabase.accdb")), "Access 2007"},
        {"empty", {}, "empty"},
        {"text file", std::vector<std::uint8_t>(5000, 'x'), "not a Microsoft Access database"},
        {"header only", std::vector<std::uint8_t>(good.begin(), good.begin() + 4096), "beyond the end of the file"},
        {"half a header", std::vector<std::uint8_t>(good.begin(), good.begin() + 2000), "shorter than one database page"},
        {"password", withHeaderField("testV2000.mdb", jet::header::kPassword + 2, 0x41), "database password"},
        {"encrypted", withHeaderField("testV2000.mdb", jet::header::kEncodingKey, 0x5A), "encrypted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            jet::Database::openImage(c.image);
            // ADD_FAILURE and not FAIL, so that the remaining cases still run.
            ADD_FAILURE() << "opened";
        } catch (const jet::Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
        }
    }
    // Opened by path this time: the message must name the file, which openImage has no way of
    // knowing.
    try {
        jet::Database::open(sample("testV1997.mdb"), jet::OpenMode::ReadOnly);
        ADD_FAILURE() << "opened";
    } catch (const jet::Error& e) {
        EXPECT_NE(std::string(e.what()).find("testV1997.mdb"), std::string::npos) << e.what();
    }
    EXPECT_THROW(jet::Database::open(sample("no such file.mdb"), jet::OpenMode::ReadOnly), jet::Error);
}

// Structures that point back into themselves must end in an Error, not a loop.
TEST(ReadRefusal, DamagedStructuresAreErrors) {
    SKIP_WITHOUT_ACCESS_SAMPLES();
    // The undamaged image is opened first to learn where Table1's structures lie. db has to stay
    // alive to the end, because impl, slot and def refer into it and the damage functions use
    // slot.
    const auto base = bytesOf(sample("testV2000.mdb"));
    const auto db = jet::Database::openImage(base);
    const auto& impl = db->internals();
    const auto& slot = *impl.find("Table1");
    const auto& def = impl.loaded(slot).definition;
    // Byte offsets into the image: tdef is the start of Table1's definition page, map the start of
    // the page that holds its used-pages map. usedPages packs a page and a row into one pointer,
    // so the page has to be taken out first.
    const std::size_t tdef = std::size_t(slot.definitionPage) * jet::format::kPageSize;
    const std::size_t map = std::size_t(jet::format::pointerPage(def.usedPages)) * jet::format::kPageSize;

    struct Case { std::string what; std::function<void(std::vector<std::uint8_t>&)> damage; std::string expected; };
    // Bytes 4 to 7 of a definition page link to the next one, so storing its own number there
    // makes a loop. Page 0xFFFFF would lie almost 4 GB into the file. A count of 0x7FFF rows, at
    // two bytes each, needs 65534 bytes of row table on a 4096-byte page.
    const std::vector<Case> cases = {
        {"definition chain loops", [&](auto& b) { jet::store32(&b[tdef + 4], slot.definitionPage); }, "loops"},
        {"definition page of another type", [&](auto& b) { b[tdef] = 0x01; }, "should hold a table definition"},
        {"column count past the end", [&](auto& b) { jet::store16(&b[tdef + jet::format::kTdefColumns], 0xFFFF); }, "cut short"},
        {"usage map beyond the file", [&](auto& b) {
             jet::store32(&b[tdef + jet::format::kTdefUsedPages], jet::format::makePointer(0xFFFFF, 0)); }, "beyond the end"},
        {"row table larger than the page", [&](auto& b) {
             jet::store16(&b[map + jet::format::kDataRowCount], 0x7FFF); }, "claims"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case, so that damage does not pile up and an error can only come
        // from the change just made.
        auto image = base;
        c.damage(image);
        try {
            const auto damaged = jet::Database::openImage(image);
            // Opening and scanning share one try block because the damage may be noticed at either
            // step. Whichever notices it, the message must name the table.
            damaged->scan("Table1", [](jet::RowId, std::span<const jet::Value>) { return true; });
            ADD_FAILURE() << "read without complaint";
        } catch (const jet::Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("Table1"), std::string::npos) << e.what();
        }
    }
}

// --- exclusive use --------------------------------------------------------------------------

bool inUse(const std::function<void()>& open) {
    // True means that opening threw a jet::Error. An Error for another reason also gives true but
    // is recorded as a failure, so a refusal counts only with the "file in use" text.
    try {
        open();
    } catch (const jet::Error& e) {
        EXPECT_NE(std::string(e.what()).find("file in use"), std::string::npos) << e.what();
        return true;
    }
    return false;
}

TEST(ReadLock, SecondOpenerInThisProcessIsRefusedUnlessBothOnlyRead) {
    SKIP_WITHOUT_ACCESS_SAMPLES();
    Scratch scratch;
    const std::string path = scratch.copyOf("testV2000.mdb");
    using M = jet::OpenMode;
    struct Case { M first, second; bool refused; };
    for (const Case c : {Case{M::ReadWrite, M::ReadWrite, true}, Case{M::ReadWrite, M::ReadOnly, true},
                         Case{M::ReadOnly, M::ReadWrite, true}, Case{M::ReadOnly, M::ReadOnly, false}}) {
        // first holds the file until the end of the loop body, while the second opener is dropped
        // at once. The next pair therefore starts with a file nobody holds.
        const auto first = jet::Database::open(path, c.first);
        EXPECT_EQ(inUse([&] { jet::Database::open(path, c.second); }), c.refused)
            << int(c.first) << " then " << int(c.second);
    }
    // Closing releases the file.
    { const auto db = jet::Database::open(path, M::ReadWrite); }
    EXPECT_NO_THROW(jet::Database::open(path, M::ReadWrite));
}

TEST(ReadLock, AnotherProcessIsRefusedWhileWeHoldTheFile) {
    SKIP_WITHOUT_ACCESS_SAMPLES();
    Scratch scratch;
    const std::string path = scratch.copyOf("testV2000.mdb");
    // Tries to open the file in a forked child and reports through the exit code: 0 opened, 3
    // refused as in use, 4 any other jet::Error.
    auto childOpens = [&]() -> int {
        const pid_t pid = ::fork();
        if (pid == 0) {
            // The child runs a copy of the whole test program. It leaves through _exit so that it
            // neither goes on with the tests nor runs Scratch's destructor, which would delete the
            // file the parent still needs.
            int code = 0;
            try {
                jet::Database::open(path, jet::OpenMode::ReadWrite);
            } catch (const jet::Error& e) {
                code = std::string(e.what()).find("file in use") != std::string::npos ? 3 : 4;
            }
            ::_exit(code);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A child killed by a signal has no exit code. It gives -1, which matches neither of the
        // expected results.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    {
        const auto held = jet::Database::open(path, jet::OpenMode::ReadWrite);
        EXPECT_EQ(childOpens(), 3);
    }
    // held went out of scope above, so the same attempt must now succeed. This shows that the 3
    // came from the lock and not from something else in the child.
    EXPECT_EQ(childOpens(), 0);
}

// --- text and value forms -------------------------------------------------------------------

// A row read cell by cell (cell(), which the query store uses) and whole (decode(), which scans
// use) must agree: on rows stored before columns were added (a mask bit past the row's column
// count means nothing), on rows with fewer variable columns than the table, and on a reused row
// of values that held other kinds before.
TEST(ReadRows, DecodeAndCellAgreeOnShortRowsAndStrayMaskBits) {
    using jet::ColumnType;
    // A definition built by hand, so that the rows below can hold combinations no sample is sure
    // to have.
    jet::TableDefinition def;
    // at means two things: the offset in the fixed area for a fixed column, the index among the
    // variable columns for the others. number is the column's bit in the null mask.
    const auto add = [&](ColumnType type, std::uint16_t number, bool fixed, std::uint16_t at) {
        jet::ColumnDefinition c;
        c.type = type;
        c.number = number;
        c.flags = fixed ? jet::format::kColumnFixed : 0;
        (fixed ? c.fixedOffset : c.varIndex) = at;
        c.length = type == ColumnType::Long ? 4 : 100;
        def.columns.push_back(c);
    };
    add(ColumnType::Long, 0, true, 0);      // Id
    add(ColumnType::Boolean, 1, true, 0);   // a Boolean's value is its mask bit
    add(ColumnType::Text, 2, false, 0);     // Name
    add(ColumnType::Long, 3, true, 4);      // added later
    add(ColumnType::Text, 4, false, 1);     // added later
    add(ColumnType::Long, 9, true, 8);      // added later, in the mask's second byte
    // Must be set, and the columns added, before RowLayout is built from the definition on the
    // next line.
    def.varColumnCount = 2;
    const jet::RowLayout layout(def);

    // count | fixed area | var data | offsets (end first... entry 0 last) | var count | mask
    const auto row = [](std::uint16_t columns, std::vector<std::vector<std::uint8_t>> texts, std::vector<std::uint8_t> mask) {
        // Two bytes for the column count, then twelve for the three Longs, at row offsets 2, 6 and
        // 10. They are written whatever the count says, so a row that claims three columns still
        // holds a 7 and a 9 that the reader must not report.
        std::vector<std::uint8_t> r(2 + 12);
        jet::store16(r.data(), columns);
        jet::store32(r.data() + 2, 42);
        jet::store32(r.data() + 6, 7);
        jet::store32(r.data() + 10, 9);
        // Collects where each text starts and, last, where the data ends. With "ab" alone, four
        // bytes from offset 14, that is 14 and 18. They are stored in reverse, 18 then 14,
        // followed by the variable count 1 and the mask.
        std::vector<std::uint16_t> offsets;
        for (const auto& t : texts) {
            offsets.push_back(std::uint16_t(r.size()));
            r.insert(r.end(), t.begin(), t.end());
        }
        offsets.push_back(std::uint16_t(r.size()));
        // Counts down with an unsigned index: the test comes before the decrement, so entry 0 is
        // still written and the loop then stops without using a wrapped value.
        for (std::size_t i = offsets.size(); i-- > 0;) {
            r.resize(r.size() + 2);
            jet::store16(r.data() + r.size() - 2, offsets[i]);
        }
        r.resize(r.size() + 2);
        jet::store16(r.data() + r.size() - 2, std::uint16_t(texts.size()));
        r.insert(r.end(), mask.begin(), mask.end());
        return r;
    };
    // One text in each stored form: ab is compressed, marked by FF FE, and ya is plain UTF-16 with
    // the low byte first. Both ways of decoding are covered.
    const std::vector<std::uint8_t> ab = {0xFF, 0xFE, 'a', 'b'}, ya = {0x4F, 0x04};  // "ab", "я"
    using jet::Value;
    struct Case {
        const char* what;
        std::vector<std::uint8_t> stored;
        std::vector<Value> expected;
    };
    // A set mask bit means a value is present. 0x1F, 0x02 sets bits 0 to 4 and bit 9, exactly the
    // six columns. With three columns stored, the bits from 3 up mean nothing, so numbers 3, 4 and
    // 9 are null. With nine, bit 9 is set but number 9 is not below 9. 0x10 leaves only number 4,
    // and the Boolean with its bit clear is false, not null. With one text stored, the second
    // variable column is null although its bit is set.
    const std::vector<Case> cases = {
        {"every column stored", row(10, {ab, ya}, {0x1F, 0x02}),
         {std::int64_t(42), true, std::string("ab"), std::int64_t(7), std::string("я"), std::int64_t(9)}},
        {"three columns stored, every mask bit set", row(3, {ab}, {0xFF}), {std::int64_t(42), true, std::string("ab"), Value{}, Value{}, Value{}}},
        {"nine columns stored: the second mask byte is not there", row(9, {ab}, {0xFF, 0xFF}),
         {std::int64_t(42), true, std::string("ab"), std::int64_t(7), Value{}, Value{}}},
        {"nulls and a false Boolean", row(10, {ab, ya}, {0x10, 0x00}), {Value{}, false, Value{}, Value{}, std::string("я"), Value{}}},
        {"fewer variable columns than the table", row(10, {ab}, {0xFF, 0xFF}),
         {std::int64_t(42), true, std::string("ab"), std::int64_t(7), Value{}, std::int64_t(9)}},
    };
    // The reader needs a pager, but these rows keep their values inside themselves, so two blank
    // pages will do.
    jet::Pager pager(std::vector<std::uint8_t>(jet::format::kPageSize * 2, 0));
    jet::RowReader reader(pager, layout);
    std::vector<int> positions(layout.fields.size());
    std::iota(positions.begin(), positions.end(), 0);
    // Starts with a string in each position and is not cleared between cases. A column that decode
    // left untouched would show the old value instead of null or its number.
    std::vector<Value> reused(positions.size(), Value{std::string("left over")});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reader.decode(c.stored, positions, reused);
        EXPECT_EQ(reused, c.expected);
        // The frame is worked out once per row and then serves each cell. That path has to apply
        // the same rules on counts and mask bits as decode does.
        const auto frame = reader.frame(c.stored);
        for (int k : positions) {
            const jet::StoredCell cell = reader.cell(frame, k);
            // A null cell matches none of the branches below and leaves this as an empty Value,
            // which is what the expected lists hold for null.
            Value one;
            if (cell.kind == jet::StoredCell::Kind::Boolean) one = cell.flag;
            else if (cell.kind == jet::StoredCell::Kind::Fixed) jet::decodeFixedValue(cell.type, cell.scale, cell.bytes, one);
            else if (cell.kind == jet::StoredCell::Kind::Text) one = jet::decodeText(cell.bytes);
            EXPECT_EQ(one, c.expected[std::size_t(k)]) << "column " << k;
        }
    }
}

TEST(ReadText, CompressedFormRoundTripsAndIsUsedOnlyWhenShorter) {
    // Long ASCII texts with one other character at the end, in the middle or first: ASCII is
    // recognised eight bytes at a time.
    const std::vector<std::string> texts = {"", "plain", "Мир", "mixed Мир text", "emoji 😀 pair", "ä",
                                            "sixteen letters!", "sixteen letters\xC3\xA9", "abcdefgh\x7F\x01ijk",
                                            "\xC3\xA9 then seventeen", "eight ch\tand a tab"};
    for (const auto& t : texts) {
        SCOPED_TRACE(t);
        const auto packed = jet::encodeText(t, true);
        EXPECT_EQ(jet::decodeText(packed), t);
        // Asking for compression must not make a text longer. "ä" is one unit, two bytes as plain
        // UTF-16, and would take three with the marker.
        EXPECT_LE(packed.size(), jet::utf8ToUtf16(t).size());
        EXPECT_EQ(jet::decodeText(jet::encodeText(t, false)), t);
    }
    // "plain" takes 2 + 5 = 7 bytes compressed against 10 as UTF-16, so the compressed form is
    // used, and it starts with 0xFF.
    EXPECT_EQ(jet::encodeText("plain", true)[0], 0xFF);
    // A lone surrogate cannot become UTF-8 and turns into U+FFFD.
    EXPECT_EQ(jet::decodeText(std::vector<std::uint8_t>{0x00, 0xD8, 0x41, 0x00}), "\xEF\xBF\xBD" "A");
    // So does one cut off by a switch to one-byte characters, and one at the very end: the
    // compressed form's worst cases for the room decoding makes.
    EXPECT_EQ(jet::decodeText(std::vector<std::uint8_t>{0xFF, 0xFE, 0x00, 0x01, 0xD8, 0x00, 0xE9, 0xE9}),
              "\xEF\xBF\xBD\xC3\xA9\xC3\xA9");
    // After the marker, E9 is a one-byte é, 00 switches to two-byte units, and 01 D8 is the high
    // surrogate U+D801 with nothing after it.
    EXPECT_EQ(jet::decodeText(std::vector<std::uint8_t>{0xFF, 0xFE, 0xE9, 0x00, 0x01, 0xD8}), "\xC3\xA9\xEF\xBF\xBD");
    EXPECT_EQ(jet::decodeText(std::vector<std::uint8_t>{0x3D, 0xD8, 0x00, 0xDE}), "\xF0\x9F\x98\x80");
    // Case is ignored for Cyrillic as well as for ASCII, and a name that is merely the start of
    // another is not the same name.
    EXPECT_TRUE(jet::sameName("Тесты", "тЕСТЫ"));
    EXPECT_TRUE(jet::sameName("DeviceID", "deviceid"));
    EXPECT_FALSE(jet::sameName("Device", "DeviceID"));
}

// UTF-16 units as UTF-8, unit by unit, a lone surrogate as U+FFFD: the reference the engine's
// decoders are held against (written apart from them on purpose).
std::string ReferenceUtf8(const std::u16string& units) {
    std::string out;
    // Writes one code point in the shortest UTF-8 form. U+044F, for example, falls in the two-byte
    // range: 0xC0 | 0x11 gives D1 and 0x80 | 0x0F gives 8F.
    const auto put = [&](char32_t cp) {
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    };
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        // A high surrogate pairs only with a low one directly after it. The bounds check comes
        // before units[i + 1] is read, so a high surrogate at the very end falls through to
        // U+FFFD.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra ++i then skips
            // the low half, which would otherwise come out a second time as U+FFFD.
            put(0x10000 + ((char32_t(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else {
            put(u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
        }
    }
    return out;
}

// UTF-16 is decoded four units at a time while they stay below U+0800 (short texts on the stack,
// longer ones in the string), and compressed ASCII is checked in overlapping words: every short
// length and those around the stack's limit, with an odd unit or byte in every place, must come
// out as a unit-by-unit decoder makes it, also into a string that held the text before.
TEST(ReadText, TextsOfEveryShortLengthDecodeWithAnOddCharacterAnywhere) {
    // Patterns one, two and three units long, so a block of four meets one-byte and two-byte
    // characters in different arrangements.
    const std::vector<std::u16string> fillers = {u"a", u"я", u"aя", u"яяa"};
    // Values on both sides of each change in UTF-8 length (7F and 80, 7FF and 800), a full pair,
    // and either half of a pair alone. The empty string leaves the filler undisturbed.
    const std::vector<std::u16string> odd = {u"", u"\x7F", u"\x80", u"\x7FF", u"\x800", u"€", u"\xD83D\xDE00", u"\xDC00", u"\xD800"};
    std::vector<std::size_t> lengths(14);
    std::iota(lengths.begin(), lengths.end(), 0);
    lengths.insert(lengths.end(), {126, 127, 128, 129});
    std::string reused;
    // 619 places over the 18 lengths, times four fillers and nine odd strings, make 22284 texts.
    // ASSERT stops at the first mismatch, as one fault would otherwise be reported thousands of
    // times.
    for (const auto& filler : fillers) {
        for (const std::size_t length : lengths) {
            for (std::size_t at = 0; at <= length; ++at) {
                for (const auto& o : odd) {
                    std::u16string units;
                    for (std::size_t i = 0; i < length; ++i) units += filler[i % filler.size()];
                    units.insert(at, o);
                    std::vector<std::uint8_t> stored;
                    // Plain UTF-16 with the low byte first and no FF FE marker, so this half of
                    // the test covers the uncompressed path.
                    for (char16_t u : units) {
                        stored.push_back(std::uint8_t(u & 0xFF));
                        stored.push_back(std::uint8_t(u >> 8));
                    }
                    const std::string expected = ReferenceUtf8(units);
                    ASSERT_EQ(jet::decodeText(stored), expected) << "length " << length << " at " << at;
                    // The two-argument form must replace what the string holds. It still has the
                    // text of the round before, often longer or shorter than this one.
                    jet::decodeText(stored, reused);
                    ASSERT_EQ(reused, expected) << "length " << length << " at " << at;
                    // appendUtf16AsUtf8 has to keep what is already there, so the "x" in front
                    // must survive.
                    std::string appended = "x";
                    jet::appendUtf16AsUtf8(appended, stored);
                    ASSERT_EQ(appended, "x" + expected);
                }
            }
        }
    }
    // The same idea for what encodeText makes. The shortest texts gain nothing from a two-byte
    // marker, so both stored forms can turn up here. Inserting é adds two bytes to the UTF-8 text
    // but one unit to the stored one.
    for (std::size_t length = 0; length <= 20; ++length) {
        for (std::size_t at = 0; at <= length; ++at) {
            for (const std::string odd : {"", "\xC3\xA9", "\x7F", "\x01"}) {
                std::string text(length, 'x');
                text.insert(at, odd);
                const auto packed = jet::encodeText(text, true);
                ASSERT_EQ(jet::decodeText(packed), text) << "length " << length << " at " << at;
                jet::decodeText(packed, reused);
                ASSERT_EQ(reused, text) << "length " << length << " at " << at;
            }
        }
    }
}

// Compressed texts with mode switches (what Cyrillic, plates and towns in the free fields
// give): one-byte runs copied eight bytes at a time, two-byte runs four units at a time, the
// rest unit by unit, short texts on the stack. Every mix must decode as the units the runs
// hold, in order, would as UTF-16: a surrogate pair split by an empty one-byte run still pairs.
TEST(ReadText, CompressedTextsWithModeSwitchesDecodeAsTheirUnits) {
    // Runs in turn, one-byte first; none holds a 00 (in a two-byte run: in a low byte).
    const std::vector<std::string> oneByte = {"", "A", "123 ", "Dom 15, kv. 7 ", "caf\xE9 \xFC", "0123456789abcdefXYZ"};
    // A lone high surrogate, a low one followed by a letter, and a whole pair are among the runs.
    // If a run ends in the high half, an empty one-byte run follows and the next begins with the
    // low half, the two must join into one character.
    const std::vector<std::u16string> twoByte = {u"", u"Я", u"Иванов", u"Москва Ленина", u"№€", u"\xD83D\xDE01",
                                                 u"\xD83D", u"\xDE01я", u"ЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯ"};
    std::string reused = "left over";
    std::size_t checked = 0;
    // Every combination of up to four runs.
    for (std::size_t runs = 1; runs <= 4; ++runs) {
        // Even-numbered runs choose from oneByte and odd ones from twoByte, so two runs give 6 * 9
        // = 54 combinations.
        std::size_t combinations = 1;
        for (std::size_t r = 0; r < runs; ++r) combinations *= r % 2 == 0 ? oneByte.size() : twoByte.size();
        for (std::size_t pick = 0; pick < combinations; ++pick) {
            std::vector<std::uint8_t> stored{0xFF, 0xFE};
            std::u16string units;
            // Reads pick as a number with mixed digits, one per run. For two runs, pick 13 gives
            // 13 % 6 = 1, "A", and then 13 / 6 = 2, "Иванов". Going through all picks meets each
            // combination once.
            std::size_t rest = pick;
            for (std::size_t r = 0; r < runs; ++r) {
                const std::size_t choices = r % 2 == 0 ? oneByte.size() : twoByte.size();
                const std::size_t choice = rest % choices;
                rest /= choices;
                // A 00 byte switches between one-byte and two-byte characters. The text starts in
                // one-byte mode, so the first run needs none, and an empty run is just two
                // switches in a row.
                if (r > 0) stored.push_back(0);
                if (r % 2 == 0) {
                    const std::string& run = oneByte[choice];
                    for (char ch : run) {
                        stored.push_back(std::uint8_t(ch));
                        // A one-byte character stands for the unit of the same value. The cast
                        // through uint8_t matters where char is signed: E9 must become U+00E9, not
                        // U+FFE9.
                        units += char16_t(std::uint8_t(ch));
                    }
                } else {
                    const std::u16string& run = twoByte[choice];
                    for (char16_t u : run) {
                        stored.push_back(std::uint8_t(u & 0xFF));
                        stored.push_back(std::uint8_t(u >> 8));
                        units += u;
                    }
                }
            }
            const bool oddByte = runs % 2 == 0 && pick % 3 == 0;  // a two-byte run cut after a low byte
            if (oddByte) stored.push_back(0x41);
            // units does not include the stray low byte added above, so the decoder has to drop
            // half a unit at the end.
            const std::string expected = ReferenceUtf8(units);
            ASSERT_EQ(jet::decodeText(stored), expected) << "runs " << runs << " pick " << pick;
            jet::decodeText(stored, reused);
            ASSERT_EQ(reused, expected) << "runs " << runs << " pick " << pick;
            // The same text long enough to be decoded outside the stack.
            std::vector<std::uint8_t> longer = stored;
            std::u16string longerUnits = units;
            // Removed before more is added, or it would pair with the next byte and shift the
            // units that follow.
            if (oddByte) longer.pop_back();
            // The filler continues in whatever mode the last run left, so no switch is needed: 300
            // one-byte characters, or 150 units of 2F 04, which is U+042F.
            if (runs % 2 == 1) {  // ends in a one-byte run
                for (int k = 0; k < 300; ++k) longer.push_back('x');
                longerUnits += std::u16string(300, u'x');
            } else {
                for (int k = 0; k < 150; ++k) {
                    longer.push_back(0x2F);
                    longer.push_back(0x04);
                }
                longerUnits += std::u16string(150, u'Я');
            }
            ASSERT_EQ(jet::decodeText(longer), ReferenceUtf8(longerUnits)) << "runs " << runs << " pick " << pick;
            ++checked;
        }
    }
    // 6 + 54 + 324 + 2916 = 3300. It shows that the loops above really went through the whole set.
    EXPECT_EQ(checked, 6u + 6 * 9 + 6 * 9 * 6 + 6 * 9 * 6 * 9);
}

TEST(ReadText, DatesCurrencyAndDecimalsPrintExactly) {
    // Day 0 is 1899-12-30 and the fraction is the time of day. The time is rounded to whole
    // seconds: 0.999999 of a day is 86399.91 seconds, which becomes 86400 and so midnight of the
    // next day. For -1.25 the whole part gives the 29th and .25 still means 06:00.
    const std::vector<std::pair<double, std::string>> dates = {
        {0.0, "1899-12-30T00:00:00"}, {1.5, "1899-12-31T12:00:00"}, {-1.25, "1899-12-29T06:00:00"},
        {36526.0 + 0.999999, "2000-01-02T00:00:00"}, {45000.75, "2023-03-15T18:00:00"},
        // Before day 0 the time of day still counts forward: rounding up reaches the day after.
        {-1.9999999, "1899-12-30T00:00:00"}, {-0.9999999, "1899-12-31T00:00:00"}, {-2.5, "1899-12-28T12:00:00"}};
    for (const auto& [days, iso] : dates) EXPECT_EQ(jet::isoDateTime(jet::DateTime{days}), iso) << days;
    // Goes from civil time to a day number and back. Most seconds have no exact binary fraction,
    // so this holds only if printing rounds and does not cut off.
    EXPECT_EQ(jet::isoDateTime(jet::fromCivil({2006, 3, 1, 13, 45, 7})), "2006-03-01T13:45:07");
    // Trailing zeros are dropped, -125000 / 10000 being -12.5, while the next line shows that
    // zeros right after the point are kept.
    EXPECT_EQ(jet::currencyText({-125000}), "-12.5");
    EXPECT_EQ(jet::currencyText({1}), "0.0001");
    jet::Decimal d;
    d.negative = true;
    d.scale = 2;
    // The magnitude is made of 32-bit words, least significant first, and the scale says how many
    // digits follow the point.
    d.magnitude = {12345, 0, 0};
    EXPECT_EQ(jet::decimalText(d), "-123.45");
    d.magnitude = {0, 1, 0};  // 2^32
    d.negative = false;
    d.scale = 0;
    EXPECT_EQ(jet::decimalText(d), "4294967296");
}

}  // namespace

// --- usage maps of both kinds, on a small hand-made image -----------------------------------

namespace usage {

constexpr std::size_t P = jet::format::kPageSize;

// A data page (page 1) whose row 0 is `map`.
std::vector<std::uint8_t> imageWithMapRow(const std::vector<std::uint8_t>& map, std::size_t pages) {
    // pages counts page 0 as well, so it must be at least 2 for page 1 to exist. The rest of the
    // image stays zero.
    std::vector<std::uint8_t> image(pages * P, 0);
    std::uint8_t* page = &image[P];
    page[0] = jet::format::kDataPage;
    page[1] = 1;
    jet::store16(page + jet::format::kDataRowCount, 1);
    // A row is stored at the end of its page and the row table holds its start: a six-byte map on
    // a 4096-byte page starts at 4090.
    const std::uint16_t start = std::uint16_t(P - map.size());
    jet::store16(page + jet::format::kDataRowTable, start);
    std::copy(map.begin(), map.end(), page + start);
    return image;
}

}  // namespace usage

TEST(ReadUsageMaps, InlineAndReferencedMapsListTheSamePages) {
    using namespace usage;
    // Kind 0: start page 2, bits for pages 3 and 5.
    std::vector<std::uint8_t> inlineMap = {0, 2, 0, 0, 0, 0b00001010};
    // In the inline form the first byte is the kind, the next four are the start page, and then
    // come the bits, lowest first. Bits 1 and 3 with start page 2 give pages 3 and 5.
    jet::Pager a(imageWithMapRow(inlineMap, 8));
    const jet::UsageMap m0(a, jet::format::makePointer(1, 0));
    EXPECT_EQ(m0.kind(), 0);
    EXPECT_EQ(m0.pages(), (std::vector<std::uint32_t>{3, 5}));
    EXPECT_TRUE(m0.contains(5));
    EXPECT_FALSE(m0.contains(4));

    // Kind 1: the first range is described by usage map page 7.
    std::vector<std::uint8_t> referenced = {1, 7, 0, 0, 0, 0, 0, 0, 0};
    // In this form four-byte page numbers follow the kind byte, one for each range of pages. The
    // first is 7, and the zero after it means that the second range has no map page.
    auto image = imageWithMapRow(referenced, 8);
    image[7 * P] = jet::format::kUsageMapPage;
    image[7 * P + 1] = 1;
    // The first range begins at page 0, so bit numbers are page numbers here, unlike in the inline
    // map above with its start page.
    image[7 * P + jet::format::kUsageMapPageHeader] = 0b00101000;  // pages 3 and 5
    jet::Pager b(image);
    const jet::UsageMap m1(b, jet::format::makePointer(1, 0));
    EXPECT_EQ(m1.kind(), 1);
    EXPECT_EQ(m1.pages(), (std::vector<std::uint32_t>{3, 5}));
    EXPECT_TRUE(m1.contains(3));
    // One map page covers 32736 pages, 4092 bytes of 8 bits. This asks for bit 3 of the second
    // range, which has no map page, and the answer must be no instead of a repeat of the first
    // range's bit.
    EXPECT_FALSE(m1.contains(32736 + 3));

    // A second range that marks pages past the end of the file is damage.
    referenced[5] = 6;
    image = imageWithMapRow(referenced, 8);
    // Sets bit 0 on both map pages. For page 7 that is page 0 of the file, but for page 6, the
    // second range, it is page 32736, far beyond the eight pages there are.
    for (std::uint32_t mp : {6u, 7u}) {
        image[mp * P] = jet::format::kUsageMapPage;
        image[mp * P + jet::format::kUsageMapPageHeader] = 1;
    }
    jet::Pager c(image);
    // The error may come from the constructor or from pages(); the expression covers both.
    EXPECT_THROW(jet::UsageMap(c, jet::format::makePointer(1, 0)).pages(), jet::Error);
    // So is a map page of the wrong type.
    image[6 * P] = jet::format::kDataPage;
    jet::Pager d(image);
    EXPECT_THROW(jet::UsageMap(d, jet::format::makePointer(1, 0)).pages(), jet::Error);
}

// --- memo and OLE values: inline, on one long value row, chained --------------------------

namespace lval {

constexpr std::size_t P = jet::format::kPageSize;

// Writes rows onto a long value page; row i gets rows[i].
void putRows(std::vector<std::uint8_t>& image, std::uint32_t pageNo, const std::vector<std::vector<std::uint8_t>>& rows) {
    // Rows are stacked from the end of the page downwards, with a two-byte start for each in the
    // row table. On page 1 below, the rows of 5, 10 and 8 bytes start at 4091, 4081 and 4073.
    // Nothing checks that the rows fit, so keep them small.
    std::uint8_t* page = &image[pageNo * P];
    page[0] = jet::format::kDataPage;
    page[1] = 1;
    // Long value pages look like data pages and are told apart by this special owner, where a
    // table's page names its definition.
    jet::store32(page + jet::format::kDataOwner, jet::format::kLongValueOwner);
    jet::store16(page + jet::format::kDataRowCount, std::uint16_t(rows.size()));
    std::size_t end = P;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::size_t start = end - rows[i].size();
        std::copy(rows[i].begin(), rows[i].end(), page + start);
        jet::store16(page + jet::format::kDataRowTable + 2 * i, std::uint16_t(start));
        // A row's end is not stored: it is where the row before it starts, or the end of the page
        // for row 0.
        end = start;
    }
}

// One link of a chained value: a four-byte pointer to the next link, then the data. A pointer of 0
// ends the chain.
std::vector<std::uint8_t> chainRow(std::uint32_t next, const std::string& data) {
    std::vector<std::uint8_t> row(4);
    jet::store32(row.data(), next);
    row.insert(row.end(), data.begin(), data.end());
    return row;
}

// Builds the part of a memo or OLE value that sits in the row: length and kind share the first
// four bytes, then comes the pointer, then four bytes left at zero. Inline data follows these
// twelve. Kind 0 means a chain.
std::vector<std::uint8_t> field(std::uint32_t length, std::uint32_t kind, std::uint32_t pointer, const std::string& inlineData = {}) {
    std::vector<std::uint8_t> f(12, 0);
    jet::store32(f.data(), length | kind);
    jet::store32(f.data() + 4, pointer);
    f.insert(f.end(), inlineData.begin(), inlineData.end());
    return f;
}

}  // namespace lval

TEST(ReadLongValues, InlineSinglePageAndChainedValuesAndDamagedChains) {
    using namespace lval;
    using jet::format::makePointer;
    std::vector<std::uint8_t> image(4 * P, 0);
    // Page 1: row 0 a whole value, row 1 the first link of a chain, row 2 a link pointing to itself.
    putRows(image, 1, {std::vector<std::uint8_t>{'w', 'h', 'o', 'l', 'e'}, chainRow(makePointer(2, 0), "first-"),
                       chainRow(makePointer(1, 2), "loop")});
    // Page 2: the chain's second and last link.
    putRows(image, 2, {chainRow(0, "second")});
    jet::Pager pager(image);

    struct Case { std::string what; std::vector<std::uint8_t> field; std::string value; };  // empty value: an Error
    // The length in the field decides how much is read, so 3 gives "who" from a row of five bytes
    // and 12 joins two links of six. The loop case asks for 1000 bytes on purpose: going round the
    // four bytes of "loop" 250 times would supply exactly that many, so counting bytes alone would
    // not notice the loop.
    const std::vector<Case> cases = {
        {"inline", field(3, jet::format::kLongValueInline, 0, "abc"), "abc"},
        {"single row", field(5, jet::format::kLongValueSinglePage, makePointer(1, 0)), "whole"},
        {"single row, shorter length", field(3, jet::format::kLongValueSinglePage, makePointer(1, 0)), "who"},
        {"chain of two pages", field(12, 0, makePointer(1, 1)), "first-second"},
        {"inline longer than its field", field(9, jet::format::kLongValueInline, 0, "abc"), ""},
        {"single row shorter than the length", field(50, jet::format::kLongValueSinglePage, makePointer(1, 0)), ""},
        {"chain ending before its length", field(40, 0, makePointer(1, 1)), ""},
        {"chain looping onto itself", field(1000, 0, makePointer(1, 2)), ""},
        {"pointer past the end of the file", field(10, 0, makePointer(99, 0)), ""},
        {"pointer to a missing row", field(10, jet::format::kLongValueSinglePage, makePointer(2, 5)), ""},
        {"field cut short", std::vector<std::uint8_t>(8, 0), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        jet::Bytes out;
        // The empty string marks a case that must throw, so a value that is valid but empty cannot
        // be listed this way.
        if (c.value.empty()) {
            EXPECT_THROW(jet::readLongValue(pager, c.field, out), jet::Error);
        } else {
            jet::readLongValue(pager, c.field, out);
            EXPECT_EQ(std::string(out.begin(), out.end()), c.value);
        }
    }
}
