// UPDATE, CREATE INDEX and DROP INDEX on files our engine writes, each write followed by the
// engine's integrity check (and mdb-export where it is installed); and WHERE answered through
// an index, which must find what the scan finds.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "jet/database.h"
#include "jet/write_support.h"
#include "jetsql/connection.h"
#include "jetsql/error.h"
#include "jetsql/index_plan.h"
#include "jetsql/parser.h"
#include "jetsql/scope.h"
#include "jetsql/values.h"

using namespace jetsql;
namespace fs = std::filesystem;

namespace {

class Statements : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::make_unique<writetest::ScratchDir>(
            std::string("upd_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        path_ = dir_->file("t.mdb");
        db_ = jet::Database::create(path_);
        sql_ = std::make_unique<Connection>(*db_);
    }
    void TearDown() override {
        sql_.reset();
        db_.reset();
    }

    std::vector<std::string> rows(const std::string& statement) {
        const ResultSet rs = sql_->query(statement);
        std::vector<std::string> out;
        for (std::size_t r = 0; r < rs.rowCount(); ++r) {
            std::string line;
            for (std::size_t c = 0; c < rs.columns().size(); ++c) {
                if (c) line += "|";
                line += jet::isNull(rs.at(r, c)) ? "<null>" : valueToText(rs.at(r, c));
            }
            out.push_back(line);
        }
        return out;
    }

    std::string errorOf(const std::string& statement) {
        try {
            sql_->execute(statement);
        } catch (const Error& e) {
            return e.what();
        }
        return {};
    }

    // What mdb-export reads of the table, one line per row, when it is installed.
    std::string exported(const std::string& table) {
        if (!writetest::onPath("mdb-export")) return {};
        return writetest::commandOutput("mdb-export -H -D '%Y-%m-%d' " + path_ + " " + table + " | sort");
    }

    std::unique_ptr<writetest::ScratchDir> dir_;
    std::string path_;
    std::unique_ptr<jet::Database> db_;
    std::unique_ptr<Connection> sql_;
};

TEST_F(Statements, UpdateChangesRowsKeysAndLongValues) {
    sql_->execute("CREATE TABLE T (Id COUNTER PRIMARY KEY, Code LONG UNIQUE, Name TEXT(20), C CURRENCY, "
                  "D DECIMAL(10,2), W DATETIME, M MEMO)");
    sql_->execute("INSERT INTO T (Code, Name, C, D, W, M) VALUES (10, 'a', 1, 1, #2020-01-01#, 'short'), "
                  "(20, 'b', 2, 2, Null, Null), (30, 'c', 3, 3, Null, 'm'), (40, 'd', 4, 4, Null, Null)");
    const std::string longText(9000, 'Z');  // stored outside the row, on pages of its own
    EXPECT_EQ(sql_->executeNonQuery("UPDATE T SET M = '" + longText +
                                    "', C = 12.3456, D = 0.125, W = #2024-02-29 13:45:00# WHERE Code >= 20 AND Code < 40"),
              2u);
    writetest::expectSound(*db_);
    // Decimal rounds to its scale as an insert does (half to even); the autonumbers stay.
    EXPECT_EQ(rows("SELECT Id, Code, Name, C, D, W FROM T ORDER BY Id"),
              (std::vector<std::string>{"1|10|a|1|1.00|2020-01-01 00:00:00", "2|20|b|12.3456|0.12|2024-02-29 13:45:00",
                                        "3|30|c|12.3456|0.12|2024-02-29 13:45:00", "4|40|d|4|4.00|<null>"}));
    EXPECT_EQ(rows("SELECT M FROM T WHERE Code = 30"), (std::vector<std::string>{longText}));
    // The long value is replaced, and given back when the row goes back to a short one.
    EXPECT_EQ(sql_->executeNonQuery("UPDATE T SET M = 'again', Name = Null WHERE Id IN (2, 3)"), 2u);
    writetest::expectSound(*db_);
    EXPECT_EQ(rows("SELECT Id, Name, M FROM T WHERE Id IN (2, 3) ORDER BY Id"),
              (std::vector<std::string>{"2|<null>|again", "3|<null>|again"}));
    // A key changed to another row's value via a column of the row itself, and keys that swap
    // within one statement: the index judges the new keys together.
    EXPECT_EQ(sql_->executeNonQuery("UPDATE T SET Code = Id WHERE Code > 0"), 4u);
    writetest::expectSound(*db_);
    EXPECT_EQ(rows("SELECT Code FROM T WHERE Code IN (1, 2, 3, 4) ORDER BY Code"),
              (std::vector<std::string>{"1", "2", "3", "4"}));
    const std::string out = exported("T");
    if (!out.empty()) {
        EXPECT_NE(out.find("again"), std::string::npos);
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 4);
    }
    // No row passes: nothing written.
    EXPECT_EQ(sql_->executeNonQuery("UPDATE T SET Name = 'x' WHERE Code = 99"), 0u);
}

TEST_F(Statements, RefusedUpdatesLeaveTheFileAsItWas) {
    sql_->execute("CREATE TABLE T (Id COUNTER PRIMARY KEY, Code LONG UNIQUE, Name TEXT(5) NOT NULL, Other LONG)");
    sql_->execute("INSERT INTO T (Code, Name, Other) VALUES (1, 'a', 5), (2, 'b', 5), (3, 'c', Null)");
    const auto before = writetest::fileBytes(path_);
    struct Case {
        const char* statement;
        const char* message;
    };
    const Case cases[] = {
        // Two rows would take one key: refused as a whole, the first row's change too.
        {"UPDATE T SET Code = 7 WHERE Code <= 2", "allows each value only once"},
        {"UPDATE T SET Code = Other", "allows each value only once"},
        {"UPDATE T SET Code = 3 WHERE Id = 1", "allows each value only once"},
        {"UPDATE T SET Id = 9", "autonumber"},
        {"UPDATE T SET Name = Null WHERE Id = 2", "Name"},
        {"UPDATE T SET Name = 'too long'", "Name"},
        {"UPDATE T SET Nope = 1", "Nope"},
        {"UPDATE T SET Code = 1, Code = 2", "twice"},
        {"UPDATE T SET Code = 'x'", "Code"},
        {"UPDATE MSysObjects SET Name = 'x'", "system table"},
    };
    for (const Case& c : cases) {
        const std::string error = errorOf(c.statement);
        EXPECT_NE(error.find(c.message), std::string::npos) << c.statement << ": " << error;
    }
    sql_.reset();
    db_.reset();
    EXPECT_EQ(writetest::fileBytes(path_), before);
    writetest::expectSound(path_);
}

// More rows than one batch of the update holds: the statement is still one unit, refused as a
// whole when the last batch collides.
TEST_F(Statements, UpdateOfManyRowsIsOneUnit) {
    sql_->execute("CREATE TABLE R (Id COUNTER PRIMARY KEY, Code LONG UNIQUE, Other LONG, Note TEXT(10))");
    constexpr int kRows = 25'000;
    std::vector<std::vector<jet::Value>> data;
    for (int i = 0; i < kRows; ++i)
        data.push_back({jet::Value{}, std::int64_t(2 * i), std::int64_t(i == kRows - 1 ? 1 : 2 * i + 1), jet::Value{}});
    db_->insertRows("R", data);
    EXPECT_EQ(sql_->executeNonQuery("UPDATE R SET Note = 'n'"), std::size_t(kRows));
    EXPECT_EQ(rows("SELECT COUNT(*), MIN(Note), MAX(Note) FROM R"), (std::vector<std::string>{"25000|n|n"}));
    writetest::expectSound(*db_);
    // Every key changes; the last row's new key is the first row's new key.
    const std::string error = errorOf("UPDATE R SET Code = Other");
    EXPECT_NE(error.find("only once"), std::string::npos) << error;
    EXPECT_EQ(rows("SELECT COUNT(*) FROM R WHERE Code = Other"), (std::vector<std::string>{"0"}));
    EXPECT_EQ(rows("SELECT SUM(Code) FROM R"), (std::vector<std::string>{std::to_string(std::int64_t(kRows) * (kRows - 1))}));
    writetest::expectSound(*db_);
}

TEST_F(Statements, CreateAndDropIndex) {
    sql_->execute("CREATE TABLE T (Id COUNTER PRIMARY KEY, Dev LONG, W DATETIME, Name TEXT(20), D DECIMAL(5,1), "
                  "P LONGBINARY)");
    sql_->execute("INSERT INTO T (Dev, W, Name) VALUES (1, #2020-01-01#, 'a'), (1, #2020-01-02#, 'A'), "
                  "(2, #2020-01-01#, Null), (Null, Null, 'b')");
    // Built over the rows there are, in either direction, and kept by later writes.
    sql_->execute("CREATE INDEX DevWhen ON T (Dev, W DESC)");
    writetest::expectSound(*db_);
    sql_->execute("INSERT INTO T (Dev, W) VALUES (3, #2021-01-01#)");
    sql_->execute("UPDATE T SET Dev = 4 WHERE Dev = 3");
    sql_->execute("DELETE FROM T WHERE Dev = 2");
    writetest::expectSound(*db_);
    const auto ix = db_->table("T").indexes;
    ASSERT_EQ(ix.size(), 2u);
    EXPECT_EQ(ix[1].name, "DevWhen");
    EXPECT_FALSE(ix[1].unique);
    ASSERT_EQ(ix[1].columns.size(), 2u);
    EXPECT_FALSE(ix[1].columns[1].ascending);
    // Texts equal but for letter case are the same key to a unique index; nulls may repeat.
    EXPECT_NE(errorOf("CREATE UNIQUE INDEX ByName ON T (Name)").find("cannot be made"), std::string::npos);
    EXPECT_EQ(db_->table("T").indexes.size(), 2u);
    sql_->execute("UPDATE T SET Name = 'c' WHERE Id = 2");
    sql_->execute("CREATE UNIQUE INDEX ByName ON T (Name)");
    writetest::expectSound(*db_);
    EXPECT_NE(errorOf("INSERT INTO T (Name) VALUES ('B')").find("only once"), std::string::npos);
    struct Case {
        const char* statement;
        const char* message;
    };
    const Case cases[] = {
        {"CREATE INDEX DevWhen ON T (Name)", "already"},
        {"CREATE INDEX X ON T (Nope)", "Nope"},
        {"CREATE INDEX X ON Nope (Dev)", "Nope"},
        {"CREATE INDEX X ON T (Dev, Dev)", "twice"},
        {"CREATE INDEX X ON T (P)", "cannot"},
        {"CREATE INDEX P ON T (Dev) WITH PRIMARY", "primary key"},
        {"CREATE INDEX X ON T (Dev) WITH DISALLOW NULL", "no value"},
        {"DROP INDEX Nope ON T", "Nope"},
    };
    for (const Case& c : cases) {
        const std::string error = errorOf(c.statement);
        EXPECT_NE(error.find(c.message), std::string::npos) << c.statement << ": " << error;
    }
    // A Decimal index, descending, built over the rows and kept by an insert.
    sql_->execute("UPDATE T SET D = -1.5 WHERE Dev = 1");
    sql_->execute("UPDATE T SET D = 0 WHERE Dev = 4");
    sql_->execute("CREATE INDEX ByD ON T (D DESC)");
    sql_->execute("INSERT INTO T (Dev, D) VALUES (7, 12.5)");
    writetest::expectSound(*db_);
    EXPECT_EQ(rows("SELECT Dev FROM T WHERE D = 12.5"), (std::vector<std::string>{"7"}));
    sql_->execute("DELETE FROM T WHERE Dev = 7");
    sql_->execute("DROP INDEX ByD ON T");
    sql_->execute("DROP INDEX devwhen ON T");
    writetest::expectSound(*db_);
    sql_->execute("DROP INDEX PrimaryKey ON T");
    writetest::expectSound(*db_);
    ASSERT_EQ(db_->table("T").indexes.size(), 1u);
    EXPECT_EQ(db_->table("T").indexes[0].name, "ByName");
    // The index that is left still finds its rows.
    EXPECT_EQ(rows("SELECT Dev FROM T WHERE Name = 'c'"), (std::vector<std::string>{"1"}));
    const std::string out = exported("T");
    if (!out.empty()) EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 4);
}

// A table of a few thousand rows with indexes of each shape: the primary key, a compound index
// and a descending one over doubles.
class IndexedWhere : public Statements {
protected:
    void SetUp() override {
        Statements::SetUp();
        sql_->execute("CREATE TABLE R (Id COUNTER PRIMARY KEY, Dev SHORT, W DATETIME, Score DOUBLE, C CURRENCY, "
                      "Name TEXT(10))");
        std::vector<std::vector<jet::Value>> rows;
        for (int i = 1; i <= 3000; ++i) {
            std::vector<jet::Value> r(6);
            if (i % 97 != 0) r[1] = std::int64_t(i % 7);
            if (i % 89 != 0) r[2] = jet::DateTime{43000.0 + i % 50 + (i % 3) / 4.0};
            if (i % 83 != 0) r[3] = (i % 41) / 2.0;
            r[4] = jet::Currency{std::int64_t(i % 13) * 5000};
            r[5] = std::string(i % 2 ? "x" : "X") + std::to_string(i % 5);
            rows.push_back(std::move(r));
        }
        db_->insertRows("R", rows);
        sql_->execute("CREATE INDEX DevWhen ON R (Dev, W)");
        sql_->execute("CREATE INDEX ByScore ON R (Score DESC)");
        sql_->execute("CREATE INDEX ByMoney ON R (C)");
        writetest::expectSound(*db_);
    }

    // Whether the planner answers the condition through an index.
    bool usesIndex(const std::string& where) {
        const ast::Statement st = parse("SELECT * FROM R WHERE " + where);
        const auto& sel = std::get<ast::Select>(st);
        Scope scope;
        scope.addSource(*db_, sel.from);
        return planIndexLookup(*db_, scope, sel.where.get()).has_value();
    }
};

TEST_F(IndexedWhere, FindsWhatTheScanFinds) {
    struct Case {
        const char* where;
        bool indexed;
    };
    const Case cases[] = {
        {"Id = 5", true},
        {"Id = 0", true},
        {"Id IN (1, 7, 2999, 4000, Null)", true},
        {"Id > 2990", true},
        {"Id >= 10 AND Id < 20", true},
        {"5 < Id AND 8 >= Id", true},
        {"Id <= 3 OR Id = 100", false},
        {"Id = 5.5", false},
        {"Id = 5.0", true},
        {"Dev = 3", true},
        {"Dev = 3 AND W >= #2017-09-20#", true},
        {"Dev IN (1, 2) AND W < #2017-09-05# AND Name = 'x1'", true},
        {"Dev = 3 AND W = #2017-09-14 12:00#", true},
        {"Dev Is Null", false},
        {"W > #2017-09-20#", false},
        {"Score > 10.5", true},
        {"Score <= 3 AND Score > 1", true},
        {"Score = 19.5", true},
        {"C = 2.5", false},
        {"C = 3", true},
        {"C >= 4 AND Dev = 5", true},
        {"Name = 'X1'", false},
        {"Id = 70000", true},
        {"Dev = 100000", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(usesIndex(c.where), c.indexed) << c.where;
        // NOT NOT hides the condition from the planner without changing its truth.
        const auto scanned = rows(std::string("SELECT * FROM R WHERE NOT NOT (") + c.where + ")");
        EXPECT_EQ(rows(std::string("SELECT * FROM R WHERE ") + c.where), scanned) << c.where;
        EXPECT_EQ(rows(std::string("SELECT DISTINCT Dev, Name FROM R WHERE ") + c.where),
                  rows(std::string("SELECT DISTINCT Dev, Name FROM R WHERE NOT NOT (") + c.where + ")"))
            << c.where;
        EXPECT_EQ(rows(std::string("SELECT COUNT(*) FROM R WHERE ") + c.where),
                  (std::vector<std::string>{std::to_string(scanned.size())}))
            << c.where;
    }
}

// A text equality is answered through an index on the text column: the key is the same for
// texts that differ only in letter case (Latin and Cyrillic, Ё included), and a key shared by
// texts the comparison tells apart (accents, trailing blanks, Greek letter case) only brings rows
// the WHERE then drops. Ranges over texts and characters past U+04FF stay with the scan.
TEST_F(IndexedWhere, TextEqualityThroughAnIndexFindsWhatTheScanFinds) {
    sql_->execute("CREATE TABLE P (Id COUNTER PRIMARY KEY, T TEXT(60), K SHORT)");
    const std::vector<std::string> texts = {
        "Иванов", "ИВАНОВ", "иванов", "Ёлка", "ёлка", "елка", "café", "CAFÉ", "cafe", "abc", "abc ", "ABC", "",
        "Москва, ул. Ленина", "МОСКВА, УЛ. ЛЕНИНА", std::string(60, 'z'), std::string(59, 'z') + "Z",
        "Ωμέγα", "ΩΜΈΓΑ", "ωμεγα", "漢字"};
    std::vector<std::vector<jet::Value>> data;
    for (int copy = 0; copy < 3; ++copy) {
        for (std::size_t i = 0; i < texts.size(); ++i)
            data.push_back({jet::Value(), jet::Value(texts[i]), jet::Value(std::int64_t(copy))});
        data.push_back({jet::Value(), jet::Value(), jet::Value(std::int64_t(copy))});
    }
    db_->insertRows("P", data);
    sql_->execute("CREATE INDEX ByText ON P (T)");
    sql_->execute("CREATE INDEX ByKText ON P (K, T)");
    writetest::expectSound(*db_);

    const auto usesIndexOnP = [&](const std::string& where) {
        const ast::Statement st = parse("SELECT * FROM P WHERE " + where);
        const auto& sel = std::get<ast::Select>(st);
        Scope scope;
        scope.addSource(*db_, sel.from);
        return planIndexLookup(*db_, scope, sel.where.get()).has_value();
    };
    struct Case {
        std::string where;
        bool indexed;
        std::size_t found;  // rows the scan finds
    };
    const Case cases[] = {
        {"T = 'иванов'", true, 9},
        {"T = 'ИваноВ'", true, 9},
        {"T = 'ёЛКА'", true, 6},
        {"T = 'елка'", true, 3},
        {"T = 'Café'", true, 6},
        {"T = 'cafe'", true, 3},
        {"T = 'abc'", true, 6},
        {"T = ''", true, 3},
        {"T = 'москва, ул. ленина'", true, 6},
        {"T = '" + std::string(60, 'Z') + "'", true, 6},
        {"T IN ('abc', 'ЁЛКА', Null)", true, 12},
        {"K = 1 AND T = 'ABC'", true, 2},
        {"T = 'нет такого'", true, 0},
        {"T > 'b'", false, 0},
        {"T = 'Ωμέγα'", true, 3},  // the comparison keeps Greek letter case; the keys do not
        {"T = 'ωμέγα'", true, 0},
        {"T = '漢字'", false, 3},
        {"T <> 'abc'", false, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(usesIndexOnP(c.where), c.indexed) << c.where;
        const auto scanned = rows("SELECT * FROM P WHERE NOT NOT (" + c.where + ")");
        if (c.indexed) {
            EXPECT_EQ(scanned.size(), c.found) << c.where;
        }
        EXPECT_EQ(rows("SELECT * FROM P WHERE " + c.where), scanned) << c.where;
    }
    // And a change through the index takes the rows the scan finds.
    const auto chosen = rows("SELECT Id FROM P WHERE NOT NOT (T = 'ИВАНОВ') ORDER BY Id");
    EXPECT_EQ(sql_->executeNonQuery("UPDATE P SET K = 7 WHERE T = 'ИВАНОВ'"), chosen.size());
    EXPECT_EQ(rows("SELECT Id FROM P WHERE K = 7 ORDER BY Id"), chosen);
    EXPECT_EQ(sql_->executeNonQuery("DELETE FROM P WHERE T = 'иВАНОВ'"), chosen.size());
    EXPECT_EQ(rows("SELECT Id FROM P WHERE NOT NOT (T = 'иванов')"), std::vector<std::string>{});
    writetest::expectSound(*db_);
}

TEST_F(IndexedWhere, DeleteAndUpdateThroughAnIndexChangeTheRowsTheScanFinds) {
    const char* conditions[] = {"Id = 17", "Dev = 4 AND W < #2017-09-10#", "Score >= 15", "Id IN (3, 5, 2500)"};
    for (const char* where : conditions) {
        const auto chosen = rows(std::string("SELECT Id FROM R WHERE NOT NOT (") + where + ") ORDER BY Id");
        const auto allBefore = rows("SELECT Id FROM R");
        EXPECT_EQ(sql_->executeNonQuery(std::string("UPDATE R SET Name = 'u' WHERE ") + where), chosen.size()) << where;
        EXPECT_EQ(rows("SELECT Id FROM R WHERE Name = 'u' ORDER BY Id"), chosen) << where;
        EXPECT_EQ(sql_->executeNonQuery(std::string("DELETE FROM R WHERE ") + where), chosen.size()) << where;
        writetest::expectSound(*db_);
        auto left = rows("SELECT Id FROM R ORDER BY Id");
        std::vector<std::string> expected;
        for (const auto& id : allBefore)
            if (std::find(chosen.begin(), chosen.end(), id) == chosen.end()) expected.push_back(id);
        std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) { return std::stoi(a) < std::stoi(b); });
        EXPECT_EQ(left, expected) << where;
    }
}

}  // namespace
