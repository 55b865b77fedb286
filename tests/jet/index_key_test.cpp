// Index keys of Text and Decimal columns: the bytes Access writes for every script, characters
// the sort order gives no weight, characters beyond the basic plane, and Decimal indexes kept
// through inserts and deletes in the order Access keeps them.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "jet/index_key.h"
#include "jet/index_reader.h"
#include "jet/value_text.h"
#include "write_support.h"

using namespace writetest;
using jet::ColumnType;
using jet::Value;

namespace {

jet::Bytes hexBytes(const std::string& text) {
    jet::Bytes out;
    std::istringstream in(text);
    for (unsigned b; in >> std::hex >> b;) out.push_back(std::uint8_t(b));
    return out;
}

jet::Bytes textKey(const std::string& utf8, bool ascending = true) {
    jet::Bytes key;
    jet::indexkey::append(key, ColumnType::Text, Value(utf8), ascending);
    return key;
}

}  // namespace

// The keys Access 2003 wrote into the index of testUnicodeCompV2003.mdb for texts of each
// script, byte for byte; descending, the same bytes inverted and closed by one more zero.
TEST(TextKeys, EqualTheBytesAccessWroteForEveryScript) {
    const struct {
        const char* script;
        std::string text;
        const char* access;
    } cases[] = {
        {"Latin", "only ascii chars", "7F 64 62 5E 76 07 4A 6B 4D 59 59 07 4D 57 4A 69 6B 01 00"},
        {"Latin with accents", "ääkkösiä", "7F 4A 4A 5C 5C 64 6B 59 4A 01 13 13 02 02 13 02 02 13 00"},
        {"Latin with accents", "ümlaut", "7F 6F 60 5E 4A 6F 6D 01 13 00"},
        {"Cyrillic", "Мир", "7F 79 43 79 3B 79 48 01 00"},
        // Letters of the polytonic block (U+1F00..U+1FFF, here ὶ ό ἐ ὼ ύ) have no weight in
        // this sort order and leave no trace.
        {"Greek", "ϰαὶ τ\xe1\xbd\xb9τ' ἐγὼ Κ\xe1\xbd\xbbϰλωπα",
         "7F 79 15 79 0C 07 79 1E 79 1E 07 79 0E 07 79 15 79 15 79 16 79 23 79 1B 79 0C 01 03 02 02 02 02 02 02 02 02 03 "
         "01 01 01 80 1B 06 80 00"},
        // Kanji, and kana whose flags close the key.
        {"CJK and kana", "漢字仮名交じり文",
         "7F C0 B6 AC AC A0 0D A5 47 9F BE 7F 13 7F 43 B6 F6 01 02 02 02 02 02 03 01 01 FF 02 80 FF 80 00"},
        // Control characters and symbols: unprintable ones after the text with their places.
        {"symbols and controls", "3L9\x1d" "52\x02_AB(\xc2\xa5\x05!!V",
         "7F 3C 5E 48 40 3A 2B 03 4A 4C 14 34 A9 09 09 71 01 01 01 01 80 13 06 1A 80 1B 06 04 80 2F 06 07 00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.script) + ": " + c.text);
        const jet::Bytes ascending = hexBytes(c.access);
        EXPECT_EQ(textKey(c.text), ascending);
        jet::Bytes descending;
        for (std::uint8_t b : ascending) descending.push_back(std::uint8_t(~b));
        descending.push_back(0x00);
        EXPECT_EQ(textKey(c.text, false), descending);
    }
}

// Code points the sort order gives no weight (unassigned ones, U+FFFD, U+FFFF) leave no trace,
// and malformed UTF-8 keys as U+FFFD, which the row holds in its place.
TEST(TextKeys, CharactersWithoutWeightLeaveNoTrace) {
    for (const char* ignored : {"\xcd\xb8", "\xd7\xbf", "\xef\xbf\xbd", "\xef\xbf\xbf", "\xe1\xbc\x80"}) {
        SCOPED_TRACE(ignored);
        EXPECT_EQ(textKey(std::string("a") + ignored + "b"), textKey("ab"));
    }
    EXPECT_EQ(textKey("a\xff" "b"), textKey("a\xef\xbf\xbd" "b"));
    EXPECT_EQ(textKey("a\xc3"), textKey("a"));
}

// Characters beyond the basic plane are keyed as their two UTF-16 units, in code point order,
// and the 255 units a key covers are counted in UTF-16: the last one that fits may be half a pair.
TEST(TextKeys, CharactersBeyondTheBasicPlaneSortByCodePoint) {
    const std::vector<std::string> ordered = {"\xf0\x90\x80\x80",   // U+10000
                                              "\xf0\x90\x80\x87",   // U+10007
                                              "\xf0\x90\x80\x88",   // U+10008
                                              "\xf0\x90\x84\x85",   // U+10105
                                              "\xf0\x90\x8f\xbf",   // U+103FF
                                              "\xf0\x9f\x98\x80",   // U+1F600
                                              "\xf0\xa0\x80\x80",   // U+20000
                                              "\xf4\x8f\xbf\xbf"};  // U+10FFFF
    for (std::size_t i = 1; i < ordered.size(); ++i) EXPECT_LT(textKey(ordered[i - 1]), textKey(ordered[i])) << i;
    // U+1F600 as Jackcess describes it: D83D - 10238, DE00 - 9988, an accent byte 3F for each.
    EXPECT_EQ(textKey("\xf0\x9f\x98\x80"), hexBytes("7F B0 3F B6 FC 01 3F 3F 00"));

    const std::string a254(254, 'a');
    EXPECT_EQ(textKey(a254 + "\xf0\x9f\x98\x80"), textKey(a254 + "\xf0\x9f\x98\x81"));
    EXPECT_NE(textKey(std::string(253, 'a') + "\xf0\x9f\x98\x80"), textKey(std::string(253, 'a') + "\xf0\x9f\x98\x81"));
    EXPECT_EQ(textKey(std::string(255, 'a') + "b"), textKey(std::string(255, 'a')));
}

// Texts of every script go into an indexed column of a table with a unique index over texts:
// the check passes, equal texts of different case collide, and mdbtools reads the rows back.
TEST(TextKeys, TextsOfEveryScriptAreIndexed) {
    ScratchDir dir("scripts");
    const std::string path = dir.file("scripts.mdb");
    const std::vector<std::string> texts = {"Ärger", "Мир", "ϰαὶ", "漢字仮名交じり文", "カタカナ", "ð smile",
                                            "tab	here", "Í¸" "unassigned", "€ № ™", "עברית", "العربية"};
    jet::TableDef t;
    t.name = "Texts";
    t.columns = {column("n", ColumnType::Long), column("s", ColumnType::Text, 100)};
    t.indexes = {index("ByText", {"s"}, false, true)};
    {
        auto db = jet::Database::create(path);
        db->createTable(t);
        std::vector<std::vector<Value>> rows;
        for (std::size_t i = 0; i < texts.size(); ++i) rows.push_back({Value(std::int64_t(i)), Value(texts[i])});
        EXPECT_EQ(db->insertRows("Texts", rows), texts.size());
        std::vector<std::vector<Value>> upper = {{Value(std::int64_t(99)), Value(std::string("мИР"))}};
        EXPECT_THROW(db->insertRows("Texts", upper), jet::Error);
        expectSound(*db);
    }
    if (!onPath("mdb-export")) GTEST_SKIP() << "mdb-export is missing: install the Debian package mdbtools";
    std::vector<std::string> theirs;
    std::istringstream out(commandOutput("mdb-export -H -d '|' -Q '" + path + "' Texts"));
    for (std::string line; std::getline(out, line);) theirs.push_back(line.substr(line.find('|') + 1));
    std::vector<std::string> ours = texts;
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    EXPECT_EQ(theirs, ours);
}

// A file whose Text column carries the sort order of Access 2010 and later (other codes than
// ours) is not written through an index on that column, and the file stays as it was.
TEST(TextKeys, AnIndexInTheNewerGeneralSortOrderIsNotWritten) {
    ScratchDir dir("newer_sort");
    const std::string path = dir.file("newer.mdb");
    jet::TableDef t;
    t.name = "Names";
    t.columns = {column("n", ColumnType::Long), column("name", ColumnType::Text, 50)};
    t.indexes = {index("ByName", {"name"})};
    jet::Database::create(path)->createTable(t);
    markNewerGeneralSortOrder(path, "Names", "name");
    const auto before = fileBytes(path);
    auto db = jet::Database::open(path);
    std::vector<std::vector<Value>> rows = {{Value(std::int64_t(1)), Value(std::string("Иванов"))}};
    try {
        db->insertRows("Names", rows);
        ADD_FAILURE() << "the insert went through";
    } catch (const jet::Error& e) {
        EXPECT_NE(std::string(e.what()).find("sort order other than General"), std::string::npos) << e.what();
    }
    db.reset();
    EXPECT_EQ(fileBytes(path), before);
}

namespace {

// Decimal magnitudes reach 96 bits.
__extension__ typedef __int128 Wide;
__extension__ typedef unsigned __int128 UWide;

// A Decimal of `scale` whose unscaled value is `unscaled`.
jet::Decimal decimal(Wide unscaled, std::uint8_t scale) {
    jet::Decimal d;
    d.negative = unscaled < 0;
    UWide m = d.negative ? static_cast<UWide>(-unscaled) : static_cast<UWide>(unscaled);
    for (auto& w : d.magnitude) {
        w = std::uint32_t(m);
        m >>= 32;
    }
    d.scale = scale;
    return d;
}

jet::Bytes decimalKey(Wide unscaled, bool ascending) {
    jet::Bytes key;
    jet::indexkey::append(key, ColumnType::Numeric, Value(decimal(unscaled, 4)), ascending);
    return key;
}

Wide unscaledOf(const Value& v) {
    const auto& d = std::get<jet::Decimal>(v);
    Wide m = 0;
    for (int w = 2; w >= 0; --w) m = (m << 32) | d.magnitude[std::size_t(w)];
    return d.negative ? -m : m;
}

// Access 2000-2003 order of a descending Decimal index: the negative numbers nearest zero
// first, then the positive ones from the largest down.
bool accessDescending(Wide a, Wide b) {
    if ((a < 0) != (b < 0)) return a < 0;
    return a > b;
}

}  // namespace

// A sign byte and the 16-byte big-endian magnitude: ascending keys in numeric order, descending
// ones in the order Access 2000-2003 keep (negatives first); zero is one key whatever its sign.
TEST(DecimalKeys, AscendingInNumericOrderDescendingAsAccessOrdersThem) {
    const Wide big = static_cast<Wide>(0x0123456789ABCDEFULL) << 32;
    const std::vector<Wide> ascending = {-big - 1, -big, -125000, -10000, -1, 0, 1, 10000, 125000, big, big + 1};
    for (std::size_t i = 1; i < ascending.size(); ++i)
        EXPECT_LT(decimalKey(ascending[i - 1], true), decimalKey(ascending[i], true)) << i;
    std::vector<Wide> descending = ascending;
    std::sort(descending.begin(), descending.end(), accessDescending);
    for (std::size_t i = 1; i < descending.size(); ++i)
        EXPECT_LT(decimalKey(descending[i - 1], false), decimalKey(descending[i], false)) << i;

    jet::Decimal negativeZero = decimal(0, 4);
    negativeZero.negative = true;
    for (bool asc : {true, false}) {
        jet::Bytes k;
        jet::indexkey::append(k, ColumnType::Numeric, Value(negativeZero), asc);
        EXPECT_EQ(k, decimalKey(0, asc));
    }
    // The bytes: flag, sign byte, then the magnitude most significant byte first.
    EXPECT_EQ(decimalKey(0x0102030405LL, true), hexBytes("7F FF 00 00 00 00 00 00 00 00 00 00 00 01 02 03 04 05"));
    EXPECT_EQ(decimalKey(-1, true), hexBytes("7F 00 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FE"));
    EXPECT_EQ(decimalKey(1, false), hexBytes("80 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FE"));
    EXPECT_EQ(decimalKey(-1, false), hexBytes("80 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01"));
}

namespace {

jet::Column decimalColumn(const std::string& name, int precision, int scale) {
    jet::Column c = column(name, ColumnType::Numeric);
    c.precision = precision;
    c.scale = scale;
    return c;
}

std::vector<Value> decimalRow(int i) {
    // Negative, zero and positive values; unique in the first two columns.
    const Wide v = (i % 2 ? -Wide(i / 2 + 1) : Wide(i / 2)) * 7919;
    const Wide big = v * static_cast<Wide>(1000000000000000LL) + i % 2;
    return {Value(std::int64_t(i)), Value(decimal(v, 4)), Value(decimal(big, 0)),
            i % 9 == 4 ? Value() : Value(decimal(i % 11 - 5, 2))};
}

// Values of a column in the order its index holds them.
std::vector<Wide> inIndexOrder(const jet::Database& db, const std::string& table, const std::string& indexName,
                                   std::size_t column) {
    std::map<jet::RowId, Wide> byRow;
    db.scan(table, [&](jet::RowId id, std::span<const Value> cells) {
        if (!jet::isNull(cells[column])) byRow[id] = unscaledOf(cells[column]);
        return true;
    });
    const auto& impl = db.internals();
    const jet::TableDefinition& def = impl.loaded(*impl.find(table)).definition;
    std::vector<Wide> out;
    for (const auto& li : def.logicalIndexes) {
        if (li.name != indexName) continue;
        jet::forEachIndexEntry(*impl.pager, def.realIndexes[li.realIndex].firstPage, [&](const jet::IndexEntry& e) {
            if (auto it = byRow.find(e.row); it != byRow.end()) out.push_back(it->second);
            return true;
        });
    }
    return out;
}

void expectDecimalIndexOrder(const jet::Database& db) {
    const auto amounts = inIndexOrder(db, "Sums", "ByAmount", 1);
    EXPECT_TRUE(std::is_sorted(amounts.begin(), amounts.end()));
    const auto bigs = inIndexOrder(db, "Sums", "ByBig", 2);
    EXPECT_TRUE(std::is_sorted(bigs.begin(), bigs.end(), accessDescending));
    const auto smalls = inIndexOrder(db, "Sums", "BySmall", 3);
    EXPECT_TRUE(std::is_sorted(smalls.begin(), smalls.end()));
    EXPECT_EQ(amounts.size(), readAll(db, "Sums").size());
    EXPECT_EQ(bigs.size(), amounts.size());
    EXPECT_GT(smalls.size(), amounts.size() / 2);
}

// mdb-export reads the rows we wrote (its decimals carry the column's scale: trailing zeros go).
void expectMdbExportAgrees(const std::string& path) {
    if (!onPath("mdb-export")) GTEST_SKIP() << "mdb-export is missing: install the Debian package mdbtools";
    std::vector<std::string> ours;
    {
        const auto db = jet::Database::open(path, jet::OpenMode::ReadOnly);
        for (const auto& r : readAll(*db, "Sums")) {
            std::string line = std::to_string(std::get<std::int64_t>(r[0]));
            for (std::size_t c = 1; c < r.size(); ++c)
                line += "|" + (jet::isNull(r[c]) ? std::string() : jet::decimalText(std::get<jet::Decimal>(r[c])));
            ours.push_back(line);
        }
    }
    std::vector<std::string> theirs;
    std::istringstream out(commandOutput("mdb-export -H -d '|' '" + path + "' Sums"));
    for (std::string line; std::getline(out, line);) {
        std::string trimmed;
        std::istringstream fields(line);
        for (std::string f; std::getline(fields, f, '|');) {
            if (f.find('.') != std::string::npos) {
                while (f.back() == '0') f.pop_back();
                if (f.back() == '.') f.pop_back();
            }
            trimmed += (trimmed.empty() ? "" : "|") + f;
        }
        if (line.back() == '|') trimmed += "|";
        theirs.push_back(trimmed);
    }
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    EXPECT_EQ(theirs, ours);
}

}  // namespace

// Unique Decimal indexes, ascending and descending, of different scales, and a non-unique one
// with nulls made over existing rows take inserts and deletes: the check passes after each, a
// duplicate is refused, and the indexes hold their values in numeric (Access's) order.
TEST(DecimalKeys, IndexesTakeInsertsAndDeletes) {
    ScratchDir dir("decimal");
    const std::string path = dir.file("decimal.mdb");
    jet::TableDef t;
    t.name = "Sums";
    t.columns = {column("n", ColumnType::Long), decimalColumn("amount", 18, 4), decimalColumn("big", 28, 0),
                 decimalColumn("small", 5, 2)};
    jet::Index byBig = index("ByBig", {"big"}, false, true);
    byBig.columns[0].ascending = false;
    t.indexes = {index("PrimaryKey", {"n"}, true), index("ByAmount", {"amount"}, false, true), byBig};
    std::size_t remaining = 0;
    {
        auto db = jet::Database::create(path);
        db->createTable(t);
        std::vector<std::vector<Value>> rows;
        for (int i = 0; i < 300; ++i) rows.push_back(decimalRow(i));
        db->insertRows("Sums", rows);
        jet::Index bySmall = index("BySmall", {"small"});
        db->createIndex("Sums", bySmall);
        expectSound(*db);
        expectDecimalIndexOrder(*db);

        for (int i = 300; i < 320; ++i) {
            std::vector<std::vector<Value>> one = {decimalRow(i)};
            db->insertRows("Sums", one);
        }
        std::vector<std::vector<Value>> again = {decimalRow(7)};
        again[0][0] = Value(std::int64_t(1000));
        again[0][2] = Value(decimal(5, 0));
        EXPECT_THROW(db->insertRows("Sums", again), jet::Error);  // its amount is taken
        std::vector<jet::RowId> ids;
        readAll(*db, "Sums", &ids);
        ASSERT_EQ(ids.size(), 320u);
        db->deleteRows("Sums", std::span<const jet::RowId>(&ids[5], 1));
        std::vector<jet::RowId> many;
        for (std::size_t i = 0; i < ids.size(); i += 3) many.push_back(ids[i]);
        db->deleteRows("Sums", many);
        expectSound(*db);
        remaining = ids.size() - 1 - many.size();
    }
    auto db = jet::Database::open(path, jet::OpenMode::ReadOnly);
    expectSound(*db);
    expectDecimalIndexOrder(*db);
    EXPECT_EQ(readAll(*db, "Sums").size(), remaining);
    db.reset();
    expectMdbExportAgrees(path);
}
