// Writing through jet::Database: what is written reads back the same after reopening, every
// index stays equal to the keys of its rows, and failed writes leave the file as it was.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <functional>
#include <map>
#include <set>
#include <tuple>

#include "jet/database_impl.h"
#include "jet/format.h"
#include "jet/index_key.h"
#include "jet/index_reader.h"
#include "jet/pager.h"
#include "jet/table_definition.h"
#include "shared_samples.h"
#include "write_support.h"

using namespace writetest;
using jet::ColumnType;
using jet::Value;

namespace {

// Keys our encoder gives each row, by row id, for one logical index; rows holding characters
// outside the sort-order tables are left out (`skipped` counts them).
std::map<jet::RowId, jet::Bytes> expectedKeys(const jet::Database& db, const std::string& table,
                                              const jet::Index& index, std::size_t* skipped = nullptr) {
    const jet::TableDef& def = db.table(table);
    std::vector<int> cols;
    std::vector<bool> asc;
    // `cols` and `asc` run in step with the index's own column list. That order matters: the first
    // column's part leads the key, and later ones decide between rows equal in it.
    for (const auto& ic : index.columns) {
        cols.push_back(def.columnIndex(ic.column));
        asc.push_back(ic.ascending);
    }
    std::map<jet::RowId, jet::Bytes> keys;
    db.scan(table, [&](jet::RowId id, std::span<const Value> cells) {
        // Applies to indexes that ignore nulls: a row is passed over when all of its indexed
        // columns are null, and one value among them is enough to keep it.
        if (index.ignoreNulls) {
            bool allNull = true;
            for (int c : cols) allNull = allNull && jet::isNull(cells[std::size_t(c)]);
            if (allNull) return true;  // such rows have no entry
        }
        // All columns of the index append to this one byte string, so a composite index still
        // gives a single key per row.
        jet::Bytes key;
        for (std::size_t k = 0; k < cols.size(); ++k) {
            const Value& v = cells[std::size_t(cols[k])];
            // Gives up the whole row, not just this column, because a key lacking one part would
            // equal nothing stored. Returning true goes on to the next row.
            if (auto s = std::get_if<std::string>(&v); s && jet::indexkey::unsupportedCharacter(*s)) {
                if (skipped) ++*skipped;
                return true;
            }
            jet::indexkey::append(key, def.columns[std::size_t(cols[k])].type, v, asc[k]);
        }
        keys[id] = key;
        return true;
    });
    return keys;
}

// Reads the entries as they stand in the index's pages. `entries` counts each entry met, while the
// map keeps one per row id, so a row entered twice shows as a count above the map's size. An index
// name the table does not have gives an empty map and leaves the count alone.
std::map<jet::RowId, jet::Bytes> storedKeys(const jet::Database& db, const std::string& table,
                                            const std::string& indexName, std::size_t* entries = nullptr) {
    auto& impl = db.internals();
    const jet::TableSlot* slot = impl.find(table);
    const jet::TableDefinition& d = impl.loaded(*slot).definition;
    std::map<jet::RowId, jet::Bytes> keys;
    for (const auto& li : d.logicalIndexes) {
        if (li.name != indexName) continue;
        // A logical index carries the name and points by number to a real index, which owns the
        // pages. The walk starts at the first page of that real index.
        jet::forEachIndexEntry(*impl.pager, d.realIndexes[li.realIndex].firstPage, [&](const jet::IndexEntry& e) {
            keys[e.row] = e.key;
            if (entries) ++*entries;
            return true;
        });
    }
    return keys;
}

// False when a column of the index is not in the table or its type has no key encoding. Callers
// pass over such an index, because expectedKeys could not compute its keys.
bool indexable(const jet::TableDef& def, const jet::Index& index) {
    for (const auto& ic : index.columns) {
        const int c = def.columnIndex(ic.column);
        if (c < 0 || !jet::indexkey::typeSupported(def.columns[std::size_t(c)].type)) return false;
    }
    return true;
}

// Every index of the table holds exactly one entry per row, with the key of that row, and the
// whole file passes the integrity check.
void expectIndexesMatchRows(const jet::Database& db, const std::string& table) {
    expectSound(db);
    for (const auto& index : db.table(table).indexes) {
        auto expected = expectedKeys(db, table, index);
        std::size_t entries = 0;
        auto stored = storedKeys(db, table, index.name, &entries);
        // These two checks and the loop below prove the sets equal: as many entries as rows, no
        // row id entered twice, and each expected id found leaves no room for a stray entry.
        ASSERT_EQ(entries, expected.size()) << "index " << index.name;
        ASSERT_EQ(stored.size(), expected.size()) << "index " << index.name;
        for (const auto& [id, key] : expected) {
            auto it = stored.find(id);
            ASSERT_NE(it, stored.end()) << "index " << index.name << " lacks row " << id.page << ":" << id.row;
            EXPECT_EQ(it->second, key) << "index " << index.name;
        }
    }
}

using EntryOrder = std::tuple<jet::Bytes, std::uint32_t, std::uint16_t>;
// Orders by key first, then page, then row, so that equal keys still have one definite order. Two
// rows with the same key at 5:2 and 5:3 compare as 5:2 before 5:3, and 6:0 comes after both.
EntryOrder orderOf(const jet::IndexEntry& e) { return {e.key, e.row.page, e.row.row}; }

// Walks a B-tree from its root: every node entry bounds the entries of its child from above
// and the previous entry's child from below, the leaves reached are the leaf chain in order,
// and each leaf's prev pointer names the one before. Returns the tree's depth.
int expectIndexTreeWhole(const jet::Pager& pager, std::uint32_t root) {
    // Filled from left to right by the walk, then compared with the links the leaves themselves
    // carry.
    std::vector<std::uint32_t> leaves;
    int depth = 0;
    // `low` is exclusive and `high` inclusive: an entry equal to the node entry above it belongs
    // under that entry, not under the next. A null pointer means no bound, which is so along the
    // left and right edges of the tree.
    std::function<void(std::uint32_t, const EntryOrder*, const EntryOrder*, int)> walk =
        [&](std::uint32_t page, const EntryOrder* low, const EntryOrder* high, int level) {
            // Stops a ring of child pointers from recursing without end. A failed ASSERT returns
            // from this call of the lambda alone; the failure is recorded and the calls above go
            // on.
            ASSERT_LT(level, 16) << "index tree too deep";
            // Levels count from 0, so a root that is itself a leaf gives depth 1.
            depth = std::max(depth, level + 1);
            const jet::IndexPage p = jet::readIndexPage(pager, page);
            if (p.leaf) {
                leaves.push_back(page);
                for (const auto& e : p.entries) {
                    if (low) {
                        EXPECT_LT(*low, orderOf(e)) << "leaf " << page;
                    }
                    if (high) {
                        EXPECT_LE(orderOf(e), *high) << "leaf " << page;
                    }
                }
                return;
            }
            const EntryOrder* below = low;
            // The children receive pointers into this vector, so it is filled completely before
            // the first pointer is taken and is not changed afterwards.
            std::vector<EntryOrder> bounds;
            bounds.reserve(p.entries.size());
            for (const auto& e : p.entries) bounds.push_back(orderOf(e));
            // Each child lies between the entry before its own and its own. With entries 10 and
            // 20, the first child gets the range above `low` up to 10, the second above 10 up to
            // 20, and the tail above 20 up to `high`.
            for (std::size_t i = 0; i < p.entries.size(); ++i) {
                walk(p.entries[i].child, below, &bounds[i], level + 1);
                below = &bounds[i];
            }
            // The rightmost child has no entry of its own and hangs from `tail`. Its upper bound
            // is therefore the one this node was given by its parent.
            ASSERT_NE(p.tail, 0u) << "node " << page << " has no tail";
            walk(p.tail, below, high, level + 1);
        };
    walk(root, nullptr, nullptr, 0);
    // Page 0 stands for no neighbour, so the first leaf must have prev 0 and the last one next 0.
    // In between both directions are checked: each leaf names the one before it, and that one
    // names it in return.
    std::uint32_t prev = 0;
    for (std::uint32_t leaf : leaves) {
        const jet::IndexPage p = jet::readIndexPage(pager, leaf);
        EXPECT_EQ(p.prev, prev) << "leaf " << leaf;
        if (prev) {
            EXPECT_EQ(jet::readIndexPage(pager, prev).next, leaf);
        }
        prev = leaf;
    }
    if (prev) {
        EXPECT_EQ(jet::readIndexPage(pager, prev).next, 0u);
    }
    return depth;
}

}  // namespace

// Keys we compute for the rows of files Access wrote equal the entries Access wrote for them.
class AccessIndexKeys : public ::testing::TestWithParam<const char*> {};

TEST_P(AccessIndexKeys, EqualTheEntriesAccessWrote) {
    SKIP_WITHOUT_ACCESS_SAMPLES();
    auto db = jet::Database::open(shared_samples::Access(GetParam()), jet::OpenMode::ReadOnly);
    std::size_t compared = 0;
    for (const auto& table : db->tableNames()) {
        const jet::TableDef& def = db->table(table);
        for (const auto& index : def.indexes) {
            // An index that cannot be encoded is passed over here, where expectIndexesMatchRows
            // has no such way out and expects every index of its table to be computable.
            if (!indexable(def, index)) continue;
            auto expected = expectedKeys(*db, table, index);
            auto stored = storedKeys(*db, table, index.name);
            // Goes from computed keys to stored ones and does not compare the sizes, since
            // expectedKeys leaves out rows with characters it cannot encode.
            for (const auto& [id, key] : expected) {
                auto it = stored.find(id);
                ASSERT_NE(it, stored.end()) << table << "." << index.name;
                EXPECT_EQ(it->second, key) << table << "." << index.name << " row " << id.page << ":" << id.row;
                ++compared;
            }
        }
    }
    // If every index were passed over, the loops would succeed without testing anything, so at
    // least one key must have been compared.
    EXPECT_GT(compared, 0u);
}

INSTANTIATE_TEST_SUITE_P(Samples, AccessIndexKeys,
                         ::testing::Values("indexTestV2000.mdb", "testUnicodeCompV2003.mdb", "fixedTextTestV2000.mdb",
                                           "compIndexTestV2000.mdb", "testIndexPropertiesV2000.mdb"));

// Cyrillic keys follow the order of the alphabet (Ё with Е), whatever the case.
TEST(IndexKeyOrder, CyrillicAndLatinSortAsTheGeneralOrder) {
    const std::vector<std::string> ordered = {"", "0", "9", "a", "B", "z", "а", "Б", "в", "Ђ", "е", "Ё", "ж", "Я"};
    for (std::size_t i = 1; i < ordered.size(); ++i) {
        jet::Bytes a, b;
        jet::indexkey::appendText(a, ordered[i - 1], true);
        jet::indexkey::appendText(b, ordered[i], true);
        // Less or equal, because neighbours may share a key, as Ё goes with Е. Comparing
        // neighbours is enough: if each pair is in order, the whole list is.
        EXPECT_LE(a, b) << ordered[i - 1] << " / " << ordered[i];
    }
    jet::Bytes upper, lower;
    jet::indexkey::appendText(upper, "ПРИВЕТ", true);
    jet::indexkey::appendText(lower, "привет", true);
    // Equality is asked for, not just closeness in order: an index cannot tell these two words
    // apart.
    EXPECT_EQ(upper, lower);
}

// Each list starts with null, which sorts lowest, and goes on through negative values, where the
// type has them, to positive ones. The keys are compared as plain bytes, so the encoding alone has
// to bring out the order of the values.
TEST(IndexKeyOrder, NumbersAndDatesSortByValue) {
    struct Case {
        ColumnType type;
        std::vector<Value> ascending;
    };
    const std::vector<Case> cases = {
        {ColumnType::Long, {Value{}, std::int64_t(-2147483647), std::int64_t(-1), std::int64_t(0), std::int64_t(7), std::int64_t(2147483647)}},
        {ColumnType::Integer, {Value{}, std::int64_t(-300), std::int64_t(0), std::int64_t(300)}},
        {ColumnType::Double, {Value{}, -1e300, -2.5, -0.0001, 0.0, 1e-9, 3.25, 1e300}},
        {ColumnType::DateTime, {Value{}, jet::DateTime{-700.5}, jet::DateTime{0}, jet::DateTime{45000.75}}},
    };
    for (const auto& c : cases)
        for (bool asc : {true, false})
            for (std::size_t i = 1; i < c.ascending.size(); ++i) {
                jet::Bytes a, b;
                jet::indexkey::append(a, c.type, c.ascending[i - 1], asc);
                jet::indexkey::append(b, c.type, c.ascending[i], asc);
                // A descending key must reverse the order, null included: -1 comes before 0
                // ascending and after it descending. The comparison is strict, so values as close
                // as 0.0 and 1e-9 must still get different keys.
                EXPECT_TRUE(asc ? a < b : b < a) << int(c.type) << " item " << i << (asc ? " asc" : " desc");
            }
}

namespace {

// Covers fixed-size values, variable-length ones and long values in one table, under a non-ASCII
// name. Num has no index, since one on a decimal column is refused, as the refusal cases further
// down check.
jet::TableDef everyTypeTable() {
    jet::TableDef t;
    t.name = "Всё";
    auto id = column("Id", ColumnType::Long);
    id.autoNumber = true;
    auto num = column("Num", ColumnType::Numeric);
    // The scale of 4 matches the one everyTypeRow gives its decimals, so they come back in the
    // same form and compare equal.
    num.precision = 18;
    num.scale = 4;
    t.columns = {id,
                 column("Yes", ColumnType::Boolean),
                 column("B", ColumnType::Byte),
                 column("I", ColumnType::Integer),
                 column("Money", ColumnType::Currency),
                 column("S", ColumnType::Single),
                 column("D", ColumnType::Double),
                 column("When", ColumnType::DateTime),
                 column("Bin", ColumnType::Binary, 100),
                 column("Name", ColumnType::Text, 100),
                 column("Obj", ColumnType::OLE),
                 column("Note", ColumnType::Memo),
                 column("G", ColumnType::GUID),
                 num};
    t.indexes = {index("PrimaryKey", {"Id"}, true), index("ByName", {"Name"}), index("ByWhen", {"When"}),
                 index("ByD", {"D"})};
    return t;
}

// The content depends on `i` alone, so a row can be rebuilt for comparison. The cells follow the
// column order of everyTypeTable, and cell 0 stays null to ask for an autonumber.
std::vector<Value> everyTypeRow(int i) {
    std::string longNote;
    // Rows 0, 4, 8 and so on get 3000 pieces, many times the 4096 bytes of a page; the others get
    // five.
    for (int k = 0; k < (i % 4 == 0 ? 3000 : 5); ++k) longNote += "Строка " + std::to_string(k) + "; ";
    // Every third row gets 9000 bytes, more than two pages hold, and the rest 20, so that both
    // sizes occur in one write.
    jet::Bytes obj(i % 3 == 0 ? 9000 : 20);
    // The cast keeps the low byte: at k = 37 in row 0 the sum is 259, stored as 3. The pattern
    // makes a shifted or swapped piece of a long value show up in the comparison.
    for (std::size_t k = 0; k < obj.size(); ++k) obj[k] = std::uint8_t(k * 7 + std::size_t(i));
    jet::Guid g;
    for (std::size_t k = 0; k < 16; ++k) g.bytes[k] = std::uint8_t(i + int(k));
    jet::Decimal dec;
    // Odd rows are negative: with scale 4, row 0 stands for 12.3456 and row 1 for -12.3457.
    dec.negative = i % 2 == 1;
    dec.scale = 4;
    dec.magnitude = {std::uint32_t(123456 + i), 0, 0};
    std::vector<Value> r = {Value{},
                            i % 2 == 0,
                            std::int64_t(i % 256),
                            std::int64_t(i * 13 - 500),
                            jet::Currency{std::int64_t(i) * 12345 - 99999},
                            double(float(i * 0.5f)),
                            i * 1.25 - 3.0,
                            jet::DateTime{40000.5 + i},
                            jet::Bytes{std::uint8_t(i), 0, 1, 2},
                            std::string(i % 5 == 0 ? "" : "Имя ") + std::to_string(i) + " Åsa café",
                            obj,
                            longNote,
                            g,
                            dec};
    // Hits rows 3, 10, 17 and so on. The loop starts at column 2, so the Boolean in column 1 keeps
    // its value as well as the key.
    if (i % 7 == 3)  // nulls everywhere but the key
        for (std::size_t c = 2; c < r.size(); ++c) r[c] = Value{};
    return r;
}

}  // namespace

TEST(WriteRoundTrip, EveryColumnTypeReadsBackAfterReopen) {
    ScratchDir dir("types");
    const std::string path = dir.file("types.mdb");
    std::vector<std::vector<Value>> rows;
    for (int i = 0; i < 60; ++i) rows.push_back(everyTypeRow(i));
    {
        // The database lives in this inner block alone, so the file is closed before it is opened
        // again and read.
        auto db = jet::Database::create(path);
        db->createTable(everyTypeTable());
        EXPECT_EQ(db->insertRows("Всё", rows), rows.size());
    }
    auto db = jet::Database::open(path);
    // Lists the user table alone, although the file also holds the MSys tables.
    ASSERT_EQ(db->tableNames(), std::vector<std::string>{"Всё"});
    const jet::TableDef& def = db->table("Всё");
    ASSERT_EQ(def.columns.size(), everyTypeTable().columns.size());
    EXPECT_EQ(def.columns[9].length, 100);
    EXPECT_TRUE(def.columns[0].autoNumber);
    auto back = readAll(*db, "Всё");
    ASSERT_EQ(back.size(), rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
        // Numbers start at 1 and follow the order of insertion, so vector row 0 holds 1. The scan
        // has to return the rows in that order too, or the cell comparisons below would mix rows
        // up.
        EXPECT_EQ(back[r][0], Value(std::int64_t(r + 1))) << "autonumber of row " << r;
        for (std::size_t c = 1; c < rows[r].size(); ++c) {
            Value want = rows[r][c];
            // A null Boolean is stored as No: Jet keeps Yes/No in the null mask.
            if (c == 1 && jet::isNull(want)) want = false;
            EXPECT_EQ(back[r][c], want) << "row " << r << " column " << def.columns[c].name;
        }
    }
    expectIndexesMatchRows(*db, "Всё");
}

TEST(WriteRoundTrip, AutonumberTakesGivenValuesAndContinuesAfterThem) {
    ScratchDir dir("auto");
    const std::string path = dir.file("a.mdb");
    {
        auto db = jet::Database::create(path);
        db->createTable(testsTable());
        std::vector<std::vector<Value>> rows = {testsRow(1), testsRow(2), testsRow(3)};
        // Just the middle row brings a number; its neighbours leave cell 0 null and are given one.
        rows[1][0] = std::int64_t(100);
        db->insertRows("Tests", rows);
    }
    // The third row of the batch already went on from 100 and got 101. Opening the file anew shows
    // that the counter was stored: the next row gets 102 and not 2.
    auto db = jet::Database::open(path);
    std::vector<std::vector<Value>> more = {testsRow(4)};
    db->insertRows("Tests", more);
    std::vector<std::int64_t> counters;
    for (auto& r : readAll(*db, "Tests")) counters.push_back(std::get<std::int64_t>(r[0]));
    EXPECT_EQ(counters, (std::vector<std::int64_t>{1, 100, 101, 102}));
    expectIndexesMatchRows(*db, "Tests");
}

// Access-made files can store a next autonumber below the numbers in use (Northwind's Orders
// does): new rows must still get numbers no row holds, and the counter is put right.
TEST(WriteRoundTrip, AutonumberStoredBelowTheNumbersInUseIsRepaired) {
    ScratchDir dir("autofix");
    const std::string path = dir.file("a.mdb");
    std::uint32_t tdefPage = 0;
    {
        auto db = jet::Database::create(path);
        db->createTable(testsTable());
        std::vector<std::vector<Value>> rows;
        for (int i = 0; i < 1200; ++i) rows.push_back(testsRow(i));
        db->insertRows("Tests", rows);
        auto& impl = db->internals();
        tdefPage = impl.find("Tests")->definitionPage;
        EXPECT_EQ(db->lastAutoNumber("Tests"), 1200);
    }
    {  // what such a file holds: the counter at 10
        // Done while no database has the file open, so that the edit cannot be lost to pages still
        // held in memory.
        std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(std::streamoff(tdefPage) * 4096 + std::streamoff(jet::format::kTdefAutoNumber));
        // The number 10 as four bytes, low byte first.
        const char ten[4] = {10, 0, 0, 0};
        f.write(ten, 4);
    }
    auto db = jet::Database::open(path);
    // The definition shows the raw stored 10, while lastAutoNumber already answers with the
    // highest number in use, 1200. The insert has to rely on the second.
    ASSERT_EQ(db->internals().loaded(*db->internals().find("Tests")).definition.nextAutoNumber, 10u);
    EXPECT_EQ(db->lastAutoNumber("Tests"), 1200);
    std::vector<std::vector<Value>> one = {testsRow(5000)};
    ASSERT_NO_THROW(db->insertRows("Tests", one));
    db.reset();
    db = jet::Database::open(path);
    auto rows = readAll(*db, "Tests");
    ASSERT_EQ(rows.size(), 1201u);
    // Going on from 10 would give 11, which a row holds already, and the primary key would refuse
    // it. The new row gets 1201 instead.
    EXPECT_EQ(std::get<std::int64_t>(rows.back()[0]), 1201);
    // Despite its name the field holds the last number given: after row 1201 it reads 1201, not
    // 1202.
    EXPECT_EQ(db->internals().loaded(*db->internals().find("Tests")).definition.nextAutoNumber, 1201u);
    expectIndexesMatchRows(*db, "Tests");
}

// Thousands of rows over many pages, in several batches, with text, date and number indexes
// deep enough for intermediate pages; then deletes and inserts again.
TEST(WriteRoundTrip, ManyRowsDeletesAndReinsertsKeepIndexesEqualToRows) {
    ScratchDir dir("many");
    const std::string path = dir.file("m.mdb");
    jet::TableDef t = testsTable();
    // Three kinds of key: a text with 80 different values over 6000 rows, a date that differs from
    // row to row, and a composite of text and number.
    t.indexes.push_back(index("DeviceID", {"DeviceID"}));
    t.indexes.push_back(index("ByDate", {"DateTime"}));
    t.indexes.push_back(index("ByText", {"Field1", "SerialNo"}));
    std::vector<std::vector<Value>> all;
    {
        auto db = jet::Database::create(path);
        db->createTable(t);
        for (int batch = 0; batch < 4; ++batch) {
            std::vector<std::vector<Value>> rows;
            // The offset carries the numbering on from batch to batch, from 0 to 5999, so Field1
            // and SerialNo do not repeat.
            for (int i = 0; i < 1500; ++i) rows.push_back(testsRow(batch * 1500 + i));
            db->insertRows("Tests", rows);
        }
    }
    auto db = jet::Database::open(path);
    std::vector<jet::RowId> ids;
    auto rows = readAll(*db, "Tests", &ids);
    ASSERT_EQ(rows.size(), 6000u);
    expectIndexesMatchRows(*db, "Tests");
    // The text index is too big for one page: the root must be an intermediate page.
    {
        auto& impl = db->internals();
        const auto& d = impl.loaded(*impl.find("Tests")).definition;
        for (const auto& li : d.logicalIndexes) {
            if (li.name == "ByText") {
                // Were the root still a leaf, the test would pass without touching the code for
                // intermediate pages.
                EXPECT_FALSE(jet::readIndexPage(*impl.pager, d.realIndexes[li.realIndex].firstPage).leaf);
            }
        }
    }
    std::vector<jet::RowId> doomed;
    // Takes every seventh row from the first, 858 of the 6000, so that the losses spread over all
    // the data pages instead of emptying a few.
    for (std::size_t i = 0; i < ids.size(); i += 7) doomed.push_back(ids[i]);
    EXPECT_EQ(db->deleteRows("Tests", doomed), doomed.size());
    std::vector<std::vector<Value>> again;
    for (int i = 0; i < 300; ++i) again.push_back(testsRow(90000 + i));
    db->insertRows("Tests", again);
    // Closing and opening again makes the checks below read what reached the file.
    db.reset();
    db = jet::Database::open(path);
    auto after = readAll(*db, "Tests");
    EXPECT_EQ(after.size(), 6000u - doomed.size() + 300u);
    std::set<std::int64_t> counters;
    for (auto& r : after) counters.insert(std::get<std::int64_t>(r[0]));
    // The set drops repeats, so equal sizes mean that no number was given twice.
    EXPECT_EQ(counters.size(), after.size());
    // 6000 numbers were given before the deletes and 300 after them, so the highest is 6300
    // although just 5442 rows are left.
    EXPECT_EQ(*counters.rbegin(), 6300);  // numbers of deleted rows are not given again
    expectIndexesMatchRows(*db, "Tests");
}

// The program's download appends one row per write: each must leave every index whole.
TEST(WriteRoundTrip, RowByRowInsertsAndDeletesKeepIndexesEqualToRows) {
    ScratchDir dir("single");
    const std::string path = dir.file("s.mdb");
    auto db = jet::Database::create(path);
    jet::TableDef t = testsTable();
    t.indexes.push_back(index("DeviceID", {"DeviceID"}));
    db->createTable(t);
    for (int i = 0; i < 400; ++i) {
        std::vector<std::vector<Value>> one = {testsRow(i)};
        db->insertRows("Tests", one);
        // True at 49, 99 and so on up to 399, eight times in 400 rounds, with one row deleted each
        // time. That is where the 392 rows expected at the end come from.
        if (i % 50 == 49) {
            std::vector<jet::RowId> ids;
            readAll(*db, "Tests", &ids);
            // The row from the middle of the scan, so that the deletion falls inside the table and
            // not at its growing end.
            std::vector<jet::RowId> doomed = {ids[ids.size() / 2]};
            db->deleteRows("Tests", doomed);
        }
        // 37 and 50 share no factor, so the checks fall at changing distances from the deletions.
        if (i % 37 == 0) expectIndexesMatchRows(*db, "Tests");
    }
    EXPECT_EQ(readAll(*db, "Tests").size(), 392u);
    expectIndexesMatchRows(*db, "Tests");
}

// One-row writes find their leaf from the root: with long keys the tree grows three levels
// deep through leaf, node and root splits, and stays whole and equal to the rows throughout.
TEST(WriteRoundTrip, OneRowWritesDownADeepTreeKeepItWhole) {
    ScratchDir dir("deep");
    const std::string path = dir.file("d.mdb");
    jet::TableDef t;
    t.name = "Names";
    auto id = column("ID", ColumnType::Long);
    id.autoNumber = true;
    t.columns = {id, column("Name", ColumnType::Text, 255), column("N", ColumnType::Long)};
    t.indexes = {index("PrimaryKey", {"ID"}, true), index("ByName", {"Name"}, false, true)};
    // Long keys that do not share a page prefix, arriving in no particular order.
    auto row = [](int i) {
        // Unsigned multiplication wraps modulo 2^32, and by an odd factor it gives each `i` a
        // value of its own. Neighbouring rows thus land far apart in the index instead of filling
        // it from one end.
        const unsigned h = unsigned(i) * 2654435761u;
        std::vector<Value> r(3);
        // The 60 filler characters make the keys long, so that few fit on a page and the tree
        // gains depth. The number at the end keeps names different even where h % 100000 comes out
        // the same for two rows.
        r[1] = std::to_string(h % 100000) + " " + std::string(60, 'x') + "ж" + std::to_string(i);
        r[2] = std::int64_t(i);
        return r;
    };
    auto db = jet::Database::create(path);
    db->createTable(t);
    {
        std::vector<std::vector<Value>> first;
        // The first 300 rows go in with one call, so the one-row inserts start from an existing
        // tree.
        for (int i = 0; i < 300; ++i) first.push_back(row(i));
        db->insertRows("Names", first);
    }
    // Looked up at each use, so nothing depends on the root page staying the same through splits.
    // `db` is captured by reference, which lets the lambda serve the reopened database too. An
    // unknown name gives 0.
    auto rootOf = [&](const std::string& name) {
        auto& impl = db->internals();
        const auto& d = impl.loaded(*impl.find("Names")).definition;
        for (const auto& li : d.logicalIndexes)
            if (li.name == name) return d.realIndexes[li.realIndex].firstPage;
        return 0u;
    };
    {
        // Each insert still finds its own way down the tree, but the 2200 rows reach the file
        // together at the commit.
        jet::Database::Transaction tx(*db);
        for (int i = 300; i < 2500; ++i) {
            std::vector<std::vector<Value>> one = {row(i)};
            db->insertRows("Names", one);
            // Checking at 500, 1000, 1500 and 2000 shows a broken split close to where it
            // happened, at a fraction of the cost of checking after each row.
            if (i % 500 == 0) expectIndexTreeWhole(*db->internals().pager, rootOf("ByName"));
        }
        tx.commit();
    }
    // A repeated name is refused by the unique index, wherever it falls.
    for (int i : {0, 1234, 2499}) {
        // Rebuilds a name stored earlier: one from the first batch, one from the middle, and the
        // last one. The ID is null and would get a fresh number, so ByName is the index that has
        // to refuse.
        std::vector<std::vector<Value>> dup = {row(i)};
        EXPECT_THROW(db->insertRows("Names", dup), jet::Error) << i;
    }
    // Depth 3 means a root, a level of nodes and the leaves; with less, splits of middle nodes
    // would have gone untested.
    EXPECT_GE(expectIndexTreeWhole(*db->internals().pager, rootOf("ByName")), 3);
    expectIndexesMatchRows(*db, "Names");
    std::vector<jet::RowId> ids;
    readAll(*db, "Names", &ids);
    {
        jet::Database::Transaction tx(*db);
        // Steps of 7919 modulo 2500 pick ids 419, 838, 1257 and so on. The two numbers share no
        // factor, so the 900 picks are all different, and each call must report exactly one
        // deleted row.
        for (std::size_t k = 0, at = 0; k < 900; ++k) {
            at = (at + 7919) % ids.size();
            EXPECT_EQ(db->deleteRows("Names", std::span<const jet::RowId>(&ids[at], 1)), 1u);
        }
        tx.commit();
    }
    // And a few outside a transaction, each its own write.
    for (int i = 5000; i < 5005; ++i) {
        // The numbers 5000 to 5004 were not used before, so the unique index has no ground to
        // refuse these names.
        std::vector<std::vector<Value>> one = {row(i)};
        db->insertRows("Names", one);
    }
    db.reset();
    db = jet::Database::open(path);
    // That is 1605 rows: the three refused duplicates must have left nothing behind.
    EXPECT_EQ(readAll(*db, "Names").size(), 2500u - 900u + 5u);
    expectIndexTreeWhole(*db->internals().pager, rootOf("ByName"));
    expectIndexTreeWhole(*db->internals().pager, rootOf("PrimaryKey"));
    expectIndexesMatchRows(*db, "Names");
}

// Files Access wrote: deleting rows keeps its index trees whole, and a table added to Access'
// own empty database takes rows like one of ours.
TEST(WriteAccessFiles, DeletesAndNewTablesInFilesAccessWrote) {
    SKIP_WITHOUT_ACCESS_SAMPLES();
    ScratchDir dir("access");
    for (const char* sample : {"indexTestV2000.mdb", "compIndexTestV2000.mdb", "testIndexPropertiesV2000.mdb"}) {
        const std::string path = dir.file(sample);
        // Works on a copy, so the sample keeps the bytes Access wrote for the other tests that
        // read it.
        fs::copy_file(shared_samples::Access(sample), path);
        {
            auto db = jet::Database::open(path);
            for (const auto& table : db->tableNames()) {
                std::vector<jet::RowId> ids;
                const std::size_t before = readAll(*db, table, &ids).size();
                std::vector<jet::RowId> doomed;
                // Takes every other row, at positions 0, 2, 4 and so on, so that index pages thin
                // out but a table of two or more rows does not run empty.
                for (std::size_t i = 0; i < ids.size(); i += 2) doomed.push_back(ids[i]);
                EXPECT_EQ(db->deleteRows(table, doomed), doomed.size()) << sample << " " << table;
                EXPECT_EQ(readAll(*db, table).size(), before - doomed.size());
            }
        }
        auto db = jet::Database::open(path);
        // Runs on a freshly opened database, so it judges the stored trees and not the state the
        // deletes left in memory.
        for (const auto& table : db->tableNames()) expectIndexesMatchRows(*db, table);
    }
    const std::string path = dir.file("empty.mdb");
    fs::copy_file(shared_samples::Access("empty.mdb"), path);
    {
        auto db = jet::Database::open(path);
        db->createTable(testsTable());
        std::vector<std::vector<Value>> rows;
        for (int i = 0; i < 700; ++i) rows.push_back(testsRow(i));
        db->insertRows("Tests", rows);
    }
    auto db = jet::Database::open(path);
    EXPECT_EQ(readAll(*db, "Tests").size(), 700u);
    expectIndexesMatchRows(*db, "Tests");
    // Creating a table adds a row to the catalog, so the indexes Access built there had to take an
    // entry from this engine.
    expectIndexesMatchRows(*db, "MSysObjects");
}

TEST(WriteSchema, ColumnAddedAfterRowsIsNullInOldRows) {
    ScratchDir dir("addcol");
    const std::string path = dir.file("c.mdb");
    {
        auto db = jet::Database::create(path);
        jet::TableDef t = testsTable();
        // The rows below lose the same cell 7, so the cells after it move down by one on both
        // sides and still match their columns.
        t.columns.erase(t.columns.begin() + 7);  // no TestMode yet, as in old files
        db->createTable(t);
        std::vector<std::vector<Value>> rows;
        for (int i = 0; i < 3; ++i) {
            auto r = testsRow(i);
            r.erase(r.begin() + 7);
            rows.push_back(r);
        }
        db->insertRows("Tests", rows);
        db->addColumn("Tests", column("TestMode", ColumnType::Text, 50));
        db->addColumn("Tests", column("Comment", ColumnType::Memo));
    }
    auto db = jet::Database::open(path);
    const auto& def = db->table("Tests");
    // The 20 original columns and the two added. New columns go to the end, TestMode to 20 and
    // Comment to 21, and not to the place TestMode has in testsTable.
    ASSERT_EQ(def.columns.size(), 22u);
    EXPECT_EQ(def.columns[20].name, "TestMode");
    EXPECT_EQ(def.columns[20].length, 50);
    auto row = testsRow(7);
    row.erase(row.begin() + 7);
    row.push_back(std::string("Авто"));
    // With 5000 characters the value is larger than a page, so the added Memo column is also tried
    // with data that cannot lie in the row.
    row.push_back(std::string(5000, 'x'));
    std::vector<std::vector<Value>> rows = {row};
    db->insertRows("Tests", rows);
    auto back = readAll(*db, "Tests");
    ASSERT_EQ(back.size(), 4u);
    // Rows 0 to 2 were written with 20 cells. Reading has to supply null for the two columns they
    // lack, without shifting the cells they do have.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(jet::isNull(back[std::size_t(i)][20]));
        EXPECT_TRUE(jet::isNull(back[std::size_t(i)][21]));
        EXPECT_EQ(back[std::size_t(i)][1], testsRow(i)[1]);
    }
    EXPECT_EQ(back[3][20], Value(std::string("Авто")));
    EXPECT_EQ(back[3][21], Value(std::string(5000, 'x')));
    expectIndexesMatchRows(*db, "Tests");
}

TEST(WriteSchema, DroppedTableIsGoneAndItsPagesAreReused) {
    ScratchDir dir("drop");
    const std::string path = dir.file("d.mdb");
    std::uintmax_t sizeWithBoth = 0;
    {
        auto db = jet::Database::create(path);
        db->createTable(testsTable());
        jet::TableDef other = testsTable();
        other.name = "ExportTable";
        db->createTable(other);
        std::vector<std::vector<Value>> rows;
        for (int i = 0; i < 500; ++i) rows.push_back(testsRow(i));
        db->insertRows("ExportTable", rows);
        db->insertRows("Tests", rows);
        // Taken while both tables hold their 500 rows; it is the limit the file must keep to after
        // the drop and refill.
        sizeWithBoth = fs::file_size(path);
        // Written in another case than at creation, so names must be matched without regard to
        // case.
        db->dropTable("exporttable");
        EXPECT_FALSE(db->hasTable("ExportTable"));
        // Scanning a table that is gone is an error, not an empty result.
        EXPECT_THROW(db->scan("ExportTable", [](jet::RowId, std::span<const Value>) { return true; }), jet::Error);
    }
    auto db = jet::Database::open(path);
    EXPECT_EQ(db->tableNames(), std::vector<std::string>{"Tests"});
    EXPECT_EQ(readAll(*db, "Tests").size(), 500u);
    expectIndexesMatchRows(*db, "Tests");
    // The same again fits in the pages the dropped table left.
    jet::TableDef other = testsTable();
    other.name = "ExportTable";
    db->createTable(other);
    std::vector<std::vector<Value>> rows;
    for (int i = 0; i < 500; ++i) rows.push_back(testsRow(i));
    db->insertRows("ExportTable", rows);
    // If the pages of the dropped table had been lost, the second filling would have had to extend
    // the file. The reopening in between shows that the freed pages are recorded in the file
    // itself.
    EXPECT_LE(fs::file_size(path), sizeWithBoth);
    expectIndexesMatchRows(*db, "ExportTable");
}

// A damaged file: a table's list of usage map pages names a data page of another table. Dropping
// the table passes that slot over instead of reading the data page as a bitmap and giving back
// the pages its bytes happen to mark (the catalog's and the other table's among them).
TEST(WriteSchema, DroppingATableWhoseMapNamesNoMapPageGivesBackNothingElse) {
    ScratchDir dir("dropdamaged");
    const std::string path = dir.file("d.mdb");
    std::vector<std::vector<Value>> rows;
    for (int i = 0; i < 200; ++i) rows.push_back(testsRow(i));
    std::vector<std::vector<Value>> kept;
    std::uint32_t keptDataPage = 0, doomedDefinition = 0;
    {
        auto db = jet::Database::create(path);
        db->createTable(testsTable());
        jet::TableDef doomed = testsTable();
        doomed.name = "Doomed";
        db->createTable(doomed);
        db->insertRows("Tests", rows);
        db->insertRows("Doomed", rows);
        std::vector<jet::RowId> ids;
        kept = readAll(*db, "Tests", &ids);
        // The page of the first kept row is certain to be a data page in use, which makes its
        // bytes harmful if they are taken for a bitmap.
        keptDataPage = ids.front().page;
        const jet::TableDef& catalog = db->table("MSysObjects");
        const int idColumn = catalog.columnIndex("Id"), nameColumn = catalog.columnIndex("Name");
        // Finds the definition page through the catalog: for a table, the low 24 bits of its Id
        // are the page number, and the mask drops the byte above them.
        db->scan("MSysObjects", [&](jet::RowId, std::span<const Value> cells) {
            if (cells[std::size_t(nameColumn)] == Value{std::string("Doomed")})
                doomedDefinition = std::uint32_t(std::get<std::int64_t>(cells[std::size_t(idColumn)]) & 0xFFFFFF);
            return true;
        });
    }
    ASSERT_NE(doomedDefinition, 0u);
    {
        const std::vector<char> bytes = fileBytes(path);
        std::vector<std::uint8_t> image(bytes.begin(), bytes.end());
        // The pager gets a copy of its own, so the unchanged definition is read from it while
        // `image` is edited below.
        const jet::Pager pager{std::vector<std::uint8_t>(image)};
        const auto def = jet::parseTableDefinition(jet::readTableDefinitionBytes(pager, doomedDefinition), doomedDefinition);
        constexpr std::size_t P = jet::format::kPageSize;
        // `usedPages` packs two parts: a page, which gives the holder, and a row within that page,
        // where the map itself lies.
        std::uint8_t* holder = image.data() + std::size_t(jet::format::pointerPage(def.usedPages)) * P;
        const std::uint16_t row = jet::format::pointerRow(def.usedPages);
        // The row table has two bytes per row, and the mask keeps the part of an entry that is the
        // offset.
        const auto offset = [&](std::uint16_t r) {
            return std::size_t(jet::load16(holder + jet::format::kDataRowTable + 2 * r) & jet::format::kRowOffsetMask);
        };
        // Rows fill a page from its end downwards: row 0 ends at the page's end, and row 2, say,
        // ends where row 1 starts.
        const std::size_t start = offset(row), end = row == 0 ? P : offset(std::uint16_t(row - 1));
        // The new content needs one byte for the kind of map and four for each slot. Nine bytes
        // leave room for the damaged slot and a cleared one after it.
        ASSERT_GE(end - start, 9u);
        std::fill(holder + start, holder + end, std::uint8_t{0});
        holder[start] = 1;  // a list of map pages; its first slot names the data page
        jet::store32(holder + start + 1, keptDataPage);
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the database is opened below.
        std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(image.data()),
                                                                      std::streamsize(image.size()));
    }
    {
        auto db = jet::Database::open(path);
        db->dropTable("Doomed");
        // New rows go into whatever the drop gave back.
        jet::TableDef next = testsTable();
        next.name = "Next";
        db->createTable(next);
        // Were a page still in use given back by the drop, these 200 rows could land on it, and
        // the comparison with `kept` or one of the index checks would fail.
        db->insertRows("Next", rows);
    }
    auto db = jet::Database::open(path);
    EXPECT_EQ(db->tableNames(), (std::vector<std::string>{"Tests", "Next"}));
    EXPECT_EQ(readAll(*db, "Tests"), kept);
    EXPECT_EQ(readAll(*db, "Next").size(), rows.size());
    expectIndexesMatchRows(*db, "Tests");
    expectIndexesMatchRows(*db, "Next");
    expectIndexesMatchRows(*db, "MSysObjects");
}

// Memo and OLE data kept outside the rows is given back when the rows go: writing the same
// rows again fits in the pages they left, and what stays reads back whole.
TEST(WriteSchema, DeletedRowsGiveBackTheirLongValuePages) {
    ScratchDir dir("lval");
    const std::string path = dir.file("l.mdb");
    jet::TableDef t;
    t.name = "Notes";
    auto id = column("ID", ColumnType::Long);
    id.autoNumber = true;
    t.columns = {id, column("Note", ColumnType::Memo), column("Blob", ColumnType::OLE)};
    t.indexes = {index("PrimaryKey", {"ID"}, true)};
    auto rowsFrom = [](int from) {
        std::vector<std::vector<Value>> rows;
        for (int i = from; i < from + 120; ++i) {
            std::vector<Value> r(3);
            // one page each, a chain of several pages, or kept in the row
            const std::size_t length = i % 3 == 0 ? 3000 : i % 3 == 1 ? 9000 : 40;
            // The text ends in the row's own number, so the rows from 1000 on differ from those of
            // the first batch although the lengths follow the same pattern.
            r[1] = std::string(length, char('a' + i % 26)) + "Заметка " + std::to_string(i);
            // Odd rows carry 5000 bytes and even ones 20. Together with the three text lengths
            // this gives all six combinations, repeating every six rows.
            r[2] = jet::Bytes(std::size_t(i % 2 ? 5000 : 20), std::uint8_t(i));
            rows.push_back(std::move(r));
        }
        return rows;
    };
    auto db = jet::Database::create(path);
    db->createTable(t);
    db->insertRows("Notes", rowsFrom(0));
    const auto sizeFull = fs::file_size(path);
    std::vector<jet::RowId> ids;
    auto before = readAll(*db, "Notes", &ids);
    // Half the rows one at a time, the rest in one write but for the last.
    for (std::size_t i = 0; i < 60; ++i) db->deleteRows("Notes", std::span<const jet::RowId>(&ids[i], 1));
    // Of 120 ids the span starts at 60 and takes 59, so it ends at 118. Row 119 stays to show that
    // freeing the others did not touch its long values.
    db->deleteRows("Notes", std::span<const jet::RowId>(ids.data() + 60, ids.size() - 61));
    auto left = readAll(*db, "Notes");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0], before.back());
    // The long values (about 1.2 MB) go into the pages given back; the file grows by no more
    // than the few data pages of the new rows (deleted rows' room in data pages is not reused).
    db->insertRows("Notes", rowsFrom(1000));
    // Leaves room for eight pages, 32768 bytes, which is far less than the long values would need
    // if their old pages were not used again.
    EXPECT_LE(fs::file_size(path), sizeFull + 8 * 4096);
    db.reset();
    db = jet::Database::open(path);
    auto after = readAll(*db, "Notes");
    ASSERT_EQ(after.size(), 121u);
    auto expected = rowsFrom(1000);
    std::size_t matched = 0;
    // Each new row finds its one counterpart. The row left over from the first batch finds none,
    // as its text ends in 119 and not in a number from 1000 on, so 120 of the 121 match.
    for (const auto& r : after)
        for (const auto& e : expected)
            if (r[1] == e[1] && r[2] == e[2]) ++matched;
    EXPECT_EQ(matched, 120u);
    expectIndexesMatchRows(*db, "Notes");
}

// Refused writes: the error names what is wrong and not a byte of the file changes.
TEST(WriteRefusal, RefusedWritesLeaveTheFileUnchanged) {
    ScratchDir dir("refuse");
    const std::string path = dir.file("r.mdb");
    {
        auto db = jet::Database::create(path);
        jet::TableDef t = testsTable();
        t.indexes.push_back(index("DeviceID", {"DeviceID"}));
        db->createTable(t);
        std::vector<std::vector<Value>> rows = {testsRow(1), testsRow(2)};
        db->insertRows("Tests", rows);
    }
    // A case passes when `write` throws a jet::Error whose text contains `message`; `what` just
    // labels the failures. A substring leaves the rest of the wording free to change.
    struct Case {
        const char* what;
        std::function<void(jet::Database&)> write;
        const char* message;  // a part of the error text
    };
    std::vector<Case> cases = {
        {"duplicate primary key", [](jet::Database& db) {
             // Key 1 is taken already. Row 4, sent in the same call, has nothing wrong with it and
             // must still not stay, since a call succeeds or fails as a whole.
             auto r = testsRow(5);
             r[0] = std::int64_t(1);
             std::vector<std::vector<Value>> rows = {testsRow(4), r};
             db.insertRows("Tests", rows);
         }, "PrimaryKey"},
        {"character outside the sort order", [](jet::Database& db) {
             auto r = testsRow(5);
             r[1] = std::string("漢字");
             std::vector<std::vector<Value>> rows = {r};
             db.insertRows("Tests", rows);
         }, "DeviceID"},
        // Stored, the bad bytes would read back as U+FFFD; a key made of the letter they
        // spell out at length would stand for a text the row does not hold.
        {"an overlong form of a letter in an indexed text", [](jet::Database& db) {
             auto r = testsRow(5);
             // The bytes C1 81 spell the letter A in two bytes, a form UTF-8 forbids because 41
             // alone stands for it.
             r[1] = std::string("1A2B\xC1\x81");
             std::vector<std::vector<Value>> rows = {r};
             db.insertRows("Tests", rows);
         }, "U+FFFD of column 'DeviceID'"},
        {"text too long", [](jet::Database& db) {
             auto r = testsRow(5);
             // Units holds 50 characters, so 51 is the shortest text that must be refused.
             r[5] = std::string(51, 'u');
             std::vector<std::vector<Value>> rows = {r};
             db.insertRows("Tests", rows);
         }, "Units"},
        {"wrong number of values", [](jet::Database& db) {
             // Three cells for a table of 21 columns.
             std::vector<std::vector<Value>> rows = {std::vector<Value>(3)};
             db.insertRows("Tests", rows);
         }, "columns"},
        {"existing table", [](jet::Database& db) { db.createTable(testsTable()); }, "Tests"},
        {"index on a decimal", [](jet::Database& db) {
             jet::TableDef t;
             t.name = "Amounts";
             t.columns = {column("Amount", ColumnType::Numeric)};
             t.indexes = {index("ByAmount", {"Amount"})};
             db.createTable(t);
         }, "ByAmount"},
        {"autonumber added later", [](jet::Database& db) {
             auto c = column("Number", ColumnType::Long);
             c.autoNumber = true;
             db.addColumn("Tests", c);
         }, "Number"},
        {"column twice", [](jet::Database& db) { db.addColumn("Tests", column("serialno", ColumnType::Long)); }, "serialno"},
        // The system tables are the engine's: read, never changed from outside.
        {"insert into the catalog", [](jet::Database& db) {
             // The row has the right number of cells, so the refusal must come from the table
             // being a system table and not from the count.
             std::vector<std::vector<Value>> rows = {std::vector<Value>(db.table("MSysObjects").columns.size())};
             db.insertRows("MSysObjects", rows);
         }, "system table"},
        {"delete from the catalog", [](jet::Database& db) {
             // The ids come from a real scan, so they name rows that exist. The lower-case table
             // name checks that the protection does not depend on case.
             std::vector<jet::RowId> ids;
             readAll(db, "msysobjects", &ids);
             db.deleteRows("msysobjects", ids);
         }, "system table"},
        {"delete the access rights", [](jet::Database& db) {
             std::vector<jet::RowId> ids;
             readAll(db, "MSysACEs", &ids);
             db.deleteRows("MSysACEs", ids);
         }, "system table"},
        {"drop the catalog", [](jet::Database& db) { db.dropTable("MSysObjects"); }, "system table"},
        {"column added to a system table", [](jet::Database& db) {
             db.addColumn("MSysRelationships", column("X", ColumnType::Long));
         }, "system table"},
        {"new table in the engine's names", [](jet::Database& db) {
             jet::TableDef t;
             // No table of this name exists; the beginning of the name is enough for the refusal.
             t.name = "MSysMine";
             t.columns = {column("A", ColumnType::Long)};
             db.createTable(t);
         }, "MSys"},
        // Names Access refuses for tables and columns.
        {"table name of 65 characters", [](jet::Database& db) {
             jet::TableDef t;
             t.name = std::string(65, 'T');
             t.columns = {column("A", ColumnType::Long)};
             db.createTable(t);
         }, "64 characters"},
        {"column name of 65 Cyrillic letters", [](jet::Database& db) {
             std::string name;
             // The limit counts characters, not bytes: these 65 letters take 130 bytes in UTF-8,
             // and 64 of them, at 128 bytes, are accepted in the next test.
             for (int i = 0; i < 65; ++i) name += "Ж";
             db.addColumn("Tests", column(name, ColumnType::Long));
         }, "64 characters"},
        {"table name with a leading space", [](jet::Database& db) {
             jet::TableDef t;
             t.name = " Tests2";
             t.columns = {column("A", ColumnType::Long)};
             db.createTable(t);
         }, "space"},
        {"column name with a control character", [](jet::Database& db) {
             jet::TableDef t;
             t.name = "Tests2";
             // The tab stands in a column given at creation, so createTable has to check column
             // names as addColumn does.
             t.columns = {column("A\tB", ColumnType::Long)};
             db.createTable(t);
         }, "control"},
    };
    // Tries each character in a table name and in a column name. The lambdas capture `bad` by
    // value, because they run after this loop has ended.
    for (const char* bad : {"a.b", "a!b", "a`b", "a[b", "a]b"}) {
        cases.push_back({bad, [bad](jet::Database& db) {
                             jet::TableDef t;
                             t.name = bad;
                             t.columns = {column("A", ColumnType::Long)};
                             db.createTable(t);
                         }, "character"});
        cases.push_back({bad, [bad](jet::Database& db) { db.addColumn("Tests", column(bad, ColumnType::Long)); },
                         "character"});
    }
    for (const auto& c : cases) {
        // All cases use the same file one after another, which works because each must leave it as
        // found. The fresh copy ties a change to the case that made it.
        const auto before = fileBytes(path);
        auto db = jet::Database::open(path);
        try {
            c.write(*db);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const jet::Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
        }
        // Asked of the database that refused the write: its view in memory must be as clear of the
        // failed rows as the file.
        EXPECT_EQ(readAll(*db, "Tests").size(), 2u) << c.what;
        // Closing comes before the comparison, so that anything written at closing would show as a
        // difference.
        db.reset();
        EXPECT_EQ(fileBytes(path), before) << c.what;
        EXPECT_FALSE(fs::exists(path + "-journal")) << c.what;
    }
}

TEST(WriteRefusal, NamesAccessAllowsAreTaken) {
    ScratchDir dir("names");
    auto db = jet::Database::create(dir.file("n.mdb"));
    std::string longest;
    for (int i = 0; i < 64; ++i) longest += "Ж";
    // A name exactly at the limit, one with quotes and other punctuation, and one with MSys at its
    // end, which is allowed because just the beginning of a name is reserved.
    for (const std::string& name : {longest, std::string("Name with spaces #1 \"quoted\" & (more)"),
                                    std::string("Tests MSys")}) {
        jet::TableDef t;
        t.name = name;
        t.columns = {column(name, ColumnType::Long)};
        db->createTable(t);
        // Uses the number of tables, so the columns are called Second 1, Second 2 and Second 3 in
        // turn.
        db->addColumn(name, column("Second " + std::to_string(db->tableNames().size()), ColumnType::Long));
        EXPECT_EQ(db->table(name).columns.size(), 2u) << name;
    }
    // The system tables stay readable.
    EXPECT_FALSE(readAll(*db, "MSysObjects").empty());
}

// A fixed-length text or binary field holds its value in the row's fixed part, padded to the
// field's length; its index keys are those of the stored value, and other readers see it.
TEST(WriteFixedLength, TextAndBinaryFillTheirFieldAndIndexesAgree) {
    SKIP_WITHOUT_ACCESS_SAMPLES();
    ScratchDir dir("fixed");
    const std::string sample = dir.file("fixedText.mdb");
    fs::copy_file(std::string(BREATHLOG_SAMPLES_DIR) + "/fixedTextTestV2000.mdb", sample);
    {
        auto db = jet::Database::open(sample);
        const jet::TableDef def = db->table("users");
        const int flag = def.columnIndex("c_flag_");
        ASSERT_GE(flag, 0);
        EXPECT_TRUE(def.columns[std::size_t(flag)].fixedLength);
        EXPECT_FALSE(def.columns[std::size_t(def.columnIndex("c_user_login"))].fixedLength);
        std::vector<std::vector<Value>> rows;
        // Odd numbers get the flag Y and even ones Ж, which makes the field hold a letter outside
        // ASCII as well.
        for (int i = 3; i <= 6; ++i)
            rows.push_back({std::int64_t(i), std::string("user") + std::to_string(i), std::string("pw"),
                            std::string("-1"), std::string("Пользователь ") + std::to_string(i), std::int64_t(1),
                            std::int64_t(2), std::int64_t(3), std::string(i % 2 ? "Y" : "Ж"), jet::DateTime{40000.5 + i}});
        db->insertRows("users", rows);
    }
    {
        auto db = jet::Database::open(sample);
        std::vector<std::string> flags;
        const int flag = db->table("users").columnIndex("c_flag_");
        for (auto& r : readAll(*db, "users")) flags.push_back(std::get<std::string>(r[std::size_t(flag)]));
        // The two N come from the rows the sample already held; rows 3 to 6 follow in the order
        // they were added.
        EXPECT_EQ(flags, (std::vector<std::string>{"N", "N", "Y", "Ж", "Y", "Ж"}));
        expectIndexesMatchRows(*db, "users");
    }

    // A table of our own: fixed text, fixed binary and an index on the fixed text.
    const std::string made = dir.file("made.mdb");
    auto code = column("Code", ColumnType::Text, 6);
    code.fixedLength = true;
    auto tag = column("Tag", ColumnType::Binary, 4);
    tag.fixedLength = true;
    {
        auto db = jet::Database::create(made);
        jet::TableDef t;
        t.name = "Codes";
        t.columns = {column("Id", ColumnType::Long), code, column("Name", ColumnType::Text, 20), tag};
        t.indexes = {index("ByCode", {"Code"})};
        db->createTable(t);
        // One value shorter than the field, one that fills it, one outside ASCII and one null,
        // each a different path through padding and key building.
        std::vector<std::vector<Value>> rows = {
            {std::int64_t(1), std::string("AB"), std::string("first"), jet::Bytes{1, 2}},
            {std::int64_t(2), std::string("ABCDEF"), std::string("full"), jet::Bytes{1, 2, 3, 4}},
            {std::int64_t(3), std::string("Жё"), Value{}, Value{}},
            {std::int64_t(4), Value{}, std::string("none"), jet::Bytes{}}};
        db->insertRows("Codes", rows);
        // A fixed-length column added later: old rows read it as null.
        auto more = column("More", ColumnType::Text, 3);
        more.fixedLength = true;
        db->addColumn("Codes", more);
        std::vector<std::vector<Value>> fifth = {{std::int64_t(5), std::string("x"), Value{}, Value{}, std::string("m")}};
        db->insertRows("Codes", fifth);
        // Seven characters for a field of six: a text too long is refused and not cut.
        std::vector<std::vector<Value>> tooLong = {{std::int64_t(6), std::string("ABCDEFG"), Value{}, Value{}, Value{}}};
        EXPECT_THROW(db->insertRows("Codes", tooLong), jet::Error);
    }
    auto db = jet::Database::open(made);
    const jet::TableDef& def = db->table("Codes");
    EXPECT_TRUE(def.columns[1].fixedLength);
    EXPECT_EQ(def.columns[1].length, 6);
    EXPECT_TRUE(def.columns[3].fixedLength);
    EXPECT_TRUE(def.columns[4].fixedLength);
    const auto back = readAll(*db, "Codes");
    ASSERT_EQ(back.size(), 5u);
    EXPECT_EQ(back[0][1], Value(std::string("AB    ")));
    EXPECT_EQ(back[1][1], Value(std::string("ABCDEF")));
    // Padding counts characters: Жё gets four spaces to make six, although it already takes four
    // bytes in UTF-8.
    EXPECT_EQ(back[2][1], Value(std::string("Жё    ")));
    EXPECT_TRUE(jet::isNull(back[3][1]));
    EXPECT_EQ(back[4][1], Value(std::string("x     ")));
    // Binary values are filled up with zero bytes. An empty value is still a value and becomes
    // four zeros in row 4, while the null in row 3 stays null.
    EXPECT_EQ(back[0][3], Value(jet::Bytes{1, 2, 0, 0}));
    EXPECT_EQ(back[1][3], Value(jet::Bytes{1, 2, 3, 4}));
    EXPECT_TRUE(jet::isNull(back[2][3]));
    EXPECT_EQ(back[3][3], Value(jet::Bytes{0, 0, 0, 0}));
    EXPECT_TRUE(jet::isNull(back[0][4]));
    EXPECT_EQ(back[4][4], Value(std::string("m  ")));
    expectIndexesMatchRows(*db, "Codes");

    // Comes after the engine's own checks, so without the program just the comparison with an
    // outside reader falls away.
    if (!onPath("mdb-export")) GTEST_SKIP() << "mdb-export is missing: install the Debian package mdbtools";
    // mdb-export prints binary data as a C string: it ends at the first zero byte.
    EXPECT_EQ(commandOutput("mdb-export -b hex '" + made + "' Codes"),
              "Id,Code,Name,Tag,More\n"
              "1,\"AB    \",\"first\",\"0102\",\n"
              "2,\"ABCDEF\",\"full\",\"01020304\",\n"
              "3,\"Жё    \",,,\n"
              "4,,\"none\",,\n"
              "5,\"x     \",,,\"m  \"\n");
    const std::string users = commandOutput("mdb-export '" + sample + "' users");
    for (const char* row : {"3,\"user3\",\"pw\",\"-1\",\"Пользователь 3\",1,2,3,\"Y\"",
                            "4,\"user4\",\"pw\",\"-1\",\"Пользователь 4\",1,2,3,\"Ж\""})
        EXPECT_NE(users.find(row), std::string::npos) << row << "\n" << users;
}

// indexTestV2000.mdb, made by Access: Table1.otherfk1 refers to Table2.id with cascading
// deletes, Table1.otherfk2 to Table3.id without; both enforce referential integrity.
TEST(WriteRelationships, EnforcedAsAccessDoesAndNeverLeaveOrphans) {
    SKIP_WITHOUT_ACCESS_SAMPLES();
    ScratchDir dir("relations");
    const std::string path = dir.file("rel.mdb");
    fs::copy_file(std::string(BREATHLOG_SAMPLES_DIR) + "/indexTestV2000.mdb", path);
    // Reads a single column: the scan is handed a list with just that column, so its value arrives
    // as v[0]. Null becomes -1, which must not occur as a real id in these tables.
    auto ids = [](const jet::Database& db, const std::string& table, const std::string& column) {
        std::vector<std::int64_t> out;
        const int c = db.table(table).columnIndex(column);
        db.scan(table, [&](jet::RowId, std::span<const Value> v) {
            out.push_back(jet::isNull(v[0]) ? -1 : std::get<std::int64_t>(v[0]));
            return true;
        }, std::span<const int>(&c, 1));
        return out;
    };
    // deleteRows takes row ids, not key values, so this looks up where the row with a given `id`
    // lies. No match gives an empty list.
    auto rowIdsWhere = [](const jet::Database& db, const std::string& table, std::int64_t id) {
        std::vector<jet::RowId> out;
        const int c = db.table(table).columnIndex("id");
        db.scan(table, [&](jet::RowId rid, std::span<const Value> v) {
            if (v[0] == Value(id)) out.push_back(rid);
            return true;
        }, std::span<const int>(&c, 1));
        return out;
    };
    // `fk1` must be found in Table2.id and `fk2` in Table3.id, or be null.
    auto table1Row = [](std::int64_t id, Value fk1, Value fk2) {
        return std::vector<Value>{id, fk1, fk2, std::string("new"), std::int64_t(0)};
    };
    struct Refused {
        const char* what;
        std::function<void(jet::Database&)> write;
        const char* message;
    };
    const std::vector<Refused> refused = {
        {"orphan for the cascading relationship", [&](jet::Database& db) {
             // Row 20 is acceptable, as 0 is in Table2 and 10 in Table3. Row 21 names 99, which
             // Table2 lacks, and its refusal has to take row 20 with it.
             std::vector<std::vector<Value>> rows = {table1Row(20, std::int64_t(0), std::int64_t(10)),
                                                     table1Row(21, std::int64_t(99), std::int64_t(10))};
             db.insertRows("Table1", rows);
         }, "Table2Table1"},
        {"orphan for the other relationship", [&](jet::Database& db) {
             // Now the first reference is good and the second is not: the ids in Table3 end at 13.
             std::vector<std::vector<Value>> rows = {table1Row(20, std::int64_t(0), std::int64_t(14))};
             db.insertRows("Table1", rows);
         }, "Table3Table1"},
        {"referenced row without cascade", [&](jet::Database& db) {
             // A row of Table1 refers to 11, and this relationship does not cascade, so the row
             // has to stay.
             db.deleteRows("Table3", rowIdsWhere(db, "Table3", 11));
         }, "Table1"},
        {"table in a relationship dropped", [](jet::Database& db) { db.dropTable("Table2"); }, "Table2Table1"},
        {"referring table dropped", [](jet::Database& db) { db.dropTable("Table1"); }, "relationship"},
    };
    for (const auto& c : refused) {
        // The same file serves every case, so a change that slipped through would also disturb the
        // cases after it.
        const auto before = fileBytes(path);
        auto db = jet::Database::open(path);
        try {
            c.write(*db);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const jet::Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
        }
        db.reset();
        EXPECT_EQ(fileBytes(path), before) << c.what;
        EXPECT_FALSE(fs::exists(path + "-journal")) << c.what;
    }

    {
        auto db = jet::Database::open(path);
        // Rows that refer to existing rows, or to nothing (null), go in.
        std::vector<std::vector<Value>> rows = {table1Row(20, std::int64_t(2), std::int64_t(13)),
                                                table1Row(21, Value{}, Value{}),
                                                table1Row(22, std::int64_t(1), Value{})};
        EXPECT_EQ(db->insertRows("Table1", rows), 3u);
        // A row nobody refers to goes; a referenced one takes its referring rows with it where
        // the relationship cascades.
        EXPECT_EQ(db->deleteRows("Table3", rowIdsWhere(*db, "Table3", 12)), 1u);
        // The count covers the rows of Table2 that were asked for, not those of Table1 that go
        // along with them.
        EXPECT_EQ(db->deleteRows("Table2", rowIdsWhere(*db, "Table2", 1)), 1u);
    }
    auto db = jet::Database::open(path);
    // Row 22 referred to id 1 of Table2 and went with it. Row 20 refers to 2 and row 21 to
    // nothing, so both stay.
    EXPECT_EQ(ids(*db, "Table1", "id"), (std::vector<std::int64_t>{0, 3, 20, 21}));
    EXPECT_EQ(ids(*db, "Table2", "id"), (std::vector<std::int64_t>{0, 2}));
    EXPECT_EQ(ids(*db, "Table3", "id"), (std::vector<std::int64_t>{10, 11, 13}));
    // No row refers to a row that is not there.
    const auto t2 = ids(*db, "Table2", "id"), t3 = ids(*db, "Table3", "id");
    for (std::int64_t fk : ids(*db, "Table1", "otherfk1"))
        EXPECT_TRUE(fk == -1 || std::count(t2.begin(), t2.end(), fk)) << fk;
    for (std::int64_t fk : ids(*db, "Table1", "otherfk2"))
        EXPECT_TRUE(fk == -1 || std::count(t3.begin(), t3.end(), fk)) << fk;
    for (const char* t : {"Table1", "Table2", "Table3"}) expectIndexesMatchRows(*db, t);
}

TEST(WriteRefusal, ReadOnlyOpenRefusesWrites) {
    ScratchDir dir("ro");
    const std::string path = dir.file("ro.mdb");
    // The database is a temporary that ends with this statement, so the file is closed before its
    // bytes are taken.
    jet::Database::create(path)->createTable(testsTable());
    const auto before = fileBytes(path);
    auto db = jet::Database::open(path, jet::OpenMode::ReadOnly);
    std::vector<std::vector<Value>> rows = {testsRow(1)};
    EXPECT_THROW(db->insertRows("Tests", rows), jet::Error);
    // The file has no table of this name, so the way it was opened is the reason left for
    // refusing.
    EXPECT_THROW(db->createTable(everyTypeTable()), jet::Error);
    db.reset();
    EXPECT_EQ(fileBytes(path), before);
}

// The disk fills up while the file grows: the write fails as an Error, the file is restored.
TEST(WriteRefusal, DiskFullIsAnErrorAndTheFileStaysAsItWas) {
    ScratchDir dir("full");
    const std::string path = dir.file("f.mdb");
    jet::Database::create(path)->createTable(testsTable());
    const auto before = fileBytes(path);
    // A write past the size limit raises SIGXFSZ, which by default ends the process. With the
    // signal ignored the write call itself fails, and the engine can turn that into an Error.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // Leaves 64 KB for growth, which 3000 rows exceed, so the failure comes with the write under
    // way. The soft limit alone is lowered, because it may be raised again without special rights.
    small.rlim_cur = before.size() + 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string message;
    {
        auto db = jet::Database::open(path);
        std::vector<std::vector<Value>> rows;
        for (int i = 0; i < 3000; ++i) rows.push_back(testsRow(i));
        try {
            db->insertRows("Tests", rows);
        } catch (const jet::Error& e) {
            message = e.what();
        }
        // The limit binds the whole process, so it is lifted as soon as the write is over.
        setrlimit(RLIMIT_FSIZE, &old);
        // The database that met the failure is still open and must not show rows that never
        // reached the file.
        EXPECT_EQ(readAll(*db, "Tests").size(), 0u);
    }
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(fileBytes(path), before);
    EXPECT_FALSE(fs::exists(path + "-journal"));
    // And the database still takes writes that fit.
    auto db = jet::Database::open(path);
    std::vector<std::vector<Value>> rows = {testsRow(1)};
    EXPECT_EQ(db->insertRows("Tests", rows), 1u);
}

TEST(WriteTransaction, AllOrNothing) {
    ScratchDir dir("tx");
    const std::string path = dir.file("t.mdb");
    auto db = jet::Database::create(path);
    db->createTable(testsTable());
    const auto before = fileBytes(path);
    {
        // Ends without a commit, so the destructor undoes the insert and the new column together.
        jet::Database::Transaction tx(*db);
        std::vector<std::vector<Value>> rows = {testsRow(1), testsRow(2)};
        db->insertRows("Tests", rows);
        db->addColumn("Tests", column("Extra", ColumnType::Long));
    }  // not committed
    EXPECT_EQ(fileBytes(path), before);
    // The definition held in memory has to go back too, from 22 columns to 21, or it would no
    // longer describe the file.
    EXPECT_EQ(db->table("Tests").columns.size(), 21u);
    {
        jet::Database::Transaction tx(*db);
        std::vector<std::vector<Value>> rows = {testsRow(1), testsRow(2)};
        db->insertRows("Tests", rows);
        {
            // Transactions may nest. With both committed, the two rows of each insert are there,
            // four in all.
            jet::Database::Transaction inner(*db);
            db->insertRows("Tests", rows);
            inner.commit();
        }
        tx.commit();
    }
    db.reset();
    db = jet::Database::open(path);
    EXPECT_EQ(readAll(*db, "Tests").size(), 4u);
    expectIndexesMatchRows(*db, "Tests");
}

// A transaction whose commit fails (here its journal cannot be made) is gone: the next write
// does not carry its rows into the file.
TEST(WriteTransaction, AFailedCommitLeavesNothingForTheNextWrite) {
    ScratchDir dir("txfail");
    const std::string path = dir.file("t.mdb");
    auto db = jet::Database::create(path);
    db->createTable(testsTable());
    const auto before = fileBytes(path);
    // A directory under that name stops a file from being created there, even for a process
    // running as root, which withdrawn permissions would not.
    std::filesystem::create_directory(db->journalPath());  // something is where the journal goes
    {
        jet::Database::Transaction tx(*db);
        std::vector<std::vector<Value>> rows = {testsRow(1), testsRow(2)};
        db->insertRows("Tests", rows);
        EXPECT_THROW(tx.commit(), jet::Error);
    }
    EXPECT_EQ(fileBytes(path), before);
    // Clears the way, so that the next write can make its journal.
    std::filesystem::remove(db->journalPath());
    std::vector<std::vector<Value>> rows = {testsRow(3)};
    db->insertRows("Tests", rows);
    db.reset();
    db = jet::Database::open(path);
    // One row and not three: the two from the failed commit must not ride along with the later
    // write.
    EXPECT_EQ(readAll(*db, "Tests").size(), 1u);
    expectIndexesMatchRows(*db, "Tests");
}

// Inside a transaction the reads see its writes; undone, nothing of them is left.
TEST(WriteTransaction, ReadsInsideSeeTheTransactionsOwnWrites) {
    ScratchDir dir("txread");
    const std::string path = dir.file("t.mdb");
    auto db = jet::Database::create(path);
    const auto before = fileBytes(path);
    jet::TableDef t = testsTable();
    t.name = "ExportTable";
    {
        jet::Database::Transaction tx(*db);
        db->createTable(t);
        std::vector<std::vector<Value>> rows = {testsRow(1), testsRow(2), testsRow(3)};
        db->insertRows("ExportTable", rows);
        std::vector<jet::RowId> ids;
        // At this point the table and its rows exist just inside the transaction, and the scan
        // must find them all the same.
        EXPECT_EQ(readAll(*db, "ExportTable", &ids).size(), 3u);
        std::vector<jet::RowId> first = {ids.front()};
        db->deleteRows("ExportTable", first);
        EXPECT_EQ(readAll(*db, "ExportTable").size(), 2u);
        EXPECT_EQ(fileBytes(path), before);  // nothing reaches the file before commit
    }
    // The table was itself created in the transaction, so undoing removes the table and not merely
    // its rows.
    EXPECT_FALSE(db->hasTable("ExportTable"));
    EXPECT_EQ(fileBytes(path), before);
}

TEST(WriteCreate, NewDatabaseHoldsTheSystemCatalogOnly) {
    ScratchDir dir("create");
    const std::string path = dir.file("n.mdb");
    // The result is dropped at once, which closes the file. The second call then finds the name
    // taken and must refuse instead of starting the file afresh.
    jet::Database::create(path);
    EXPECT_THROW(jet::Database::create(path), jet::Error);
    auto db = jet::Database::open(path);
    EXPECT_TRUE(db->tableNames().empty());
    // These tables are found through the internals although tableNames, as just checked, does not
    // list them.
    for (const char* system : {"MSysObjects", "MSysACEs", "MSysQueries", "MSysRelationships"})
        EXPECT_TRUE(db->internals().find(system)) << system;
    expectIndexesMatchRows(*db, "MSysObjects");
    expectIndexesMatchRows(*db, "MSysACEs");

    // A user table belongs to the database's owner, with rights for the container's users.
    db->createTable(testsTable());
    jet::Bytes dbOwner, tableOwner;
    std::int64_t tableId = 0;
    // Cells are taken by position: 0 is the object's id, 2 its name and 6 its owner.
    for (auto& r : readAll(*db, "MSysObjects")) {
        if (r[2] == Value(std::string("MSysDb"))) dbOwner = std::get<jet::Bytes>(r[6]);
        if (r[2] == Value(std::string("Tests"))) {
            tableOwner = std::get<jet::Bytes>(r[6]);
            tableId = std::get<std::int64_t>(r[0]);
        }
    }
    EXPECT_FALSE(dbOwner.empty());
    EXPECT_EQ(tableOwner, dbOwner);
    // Sets, because what counts is who has rights; the order of the rows and repeats do not
    // matter. Cell 0 of a rights row names the object, cell 1 the holder.
    std::set<jet::Bytes> containerSids, tableSids;
    for (auto& r : readAll(*db, "MSysACEs")) {
        if (r[0] == Value(std::int64_t(0x0F000001))) containerSids.insert(std::get<jet::Bytes>(r[1]));
        if (r[0] == Value(tableId)) tableSids.insert(std::get<jet::Bytes>(r[1]));
    }
    EXPECT_EQ(tableSids, containerSids);
    expectIndexesMatchRows(*db, "MSysACEs");
}

// A create that fails (here the disk fills up at each possible point) leaves nothing behind: no
// empty or half-made file, no journal. One that gets through makes a whole database.
TEST(WriteCreate, FailedCreateLeavesNothingBehind) {
    ScratchDir dir("createfull");
    const std::string path = dir.file("n.mdb");
    jet::Database::create(path);
    // The size of a complete new database, made once without a limit. Below it a create must fail,
    // from it on a create must succeed.
    const std::uintmax_t whole = fs::file_size(path);
    fs::remove(path);
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    std::size_t failed = 0;
    // Steps of half a page stop the writing inside pages as well as between them. The range runs
    // one page past the full size, so the last rounds must succeed.
    for (std::uintmax_t limit = 0; limit <= whole + 4096; limit += 2048) {
        rlimit small = old;
        small.rlim_cur = limit;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        std::string message;
        try {
            jet::Database::create(path);
        } catch (const jet::Error& e) {
            message = e.what();
        }
        // Put back before any check, as the limit would also bind other files this process writes.
        setrlimit(RLIMIT_FSIZE, &old);
        // An empty message means that no error was thrown, so the limit must have been enough and
        // the file must open as a database without user tables.
        if (message.empty()) {
            EXPECT_GE(limit, whole);
            EXPECT_TRUE(jet::Database::open(path)->tableNames().empty());
        } else {
            ++failed;
            EXPECT_LT(limit, whole) << message;
            // symlink_status looks at the name itself without following a link, so anything left
            // under it counts, even a link to nowhere.
            EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << limit << ": " << message;
        }
        EXPECT_FALSE(fs::exists(fs::symlink_status(path + "-journal"))) << limit;
        // Frees the name for the next round, since create refuses one that is taken. Where the
        // create failed there is no file, and remove does nothing.
        fs::remove(path);
    }
    // Makes sure that the loop met several different stopping points and did not succeed almost
    // from the start.
    EXPECT_GT(failed, 3u);
    // A name that is taken, even by a dangling link, is never written over or through.
    fs::create_symlink(dir.file("target.mdb"), path);
    EXPECT_THROW(jet::Database::create(path), jet::Error);
    EXPECT_TRUE(fs::is_symlink(path));
    // Creating through the link would have made this file.
    EXPECT_FALSE(fs::exists(dir.file("target.mdb")));
}
