// LIKE with Jet's patterns: wildcards, digit places, sets and ranges, the bracketed forms that
// stand for a wildcard character itself, letters compared without case (Cyrillic too), and a
// null on either side, in SELECT, UPDATE and DELETE.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jet/database.h"
#include "jet/write_support.h"
#include "jetsql/connection.h"
#include "jetsql/error.h"
#include "jetsql/values.h"

using namespace jetsql;

namespace {

class Like : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::make_unique<writetest::ScratchDir>(
            std::string("like_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        path_ = dir_->file("t.mdb");
        db_ = jet::Database::create(path_);
        sql_ = std::make_unique<Connection>(*db_);
        sql_->execute("CREATE TABLE P (Id LONG, Name TEXT(50), N LONG, Pattern TEXT(20))");
        sql_->execute(
            "INSERT INTO P (Id, Name, N, Pattern) VALUES "
            "(1, 'ИВАНОВ Пётр', 12, '*ов п*'), (2, 'иванова', 21, 'x*'), (3, 'Petrov*', Null, Null), "
            "(4, 'a?b', 1, Null), (5, '[x]', Null, Null), (6, 'Room 12', Null, Null), (7, Null, 120, '*'), "
            "(8, 'abc#1', Null, Null), (9, 'Ёлкин', Null, Null)");
    }
    void TearDown() override {
        sql_.reset();
        db_.reset();
    }

    std::vector<std::string> ids(const std::string& where) {
        const ResultSet rs = sql_->query("SELECT Id FROM P WHERE " + where + " ORDER BY Id");
        std::vector<std::string> out;
        for (std::size_t r = 0; r < rs.rowCount(); ++r) out.push_back(valueToText(rs.at(r, 0)));
        return out;
    }

    std::unique_ptr<writetest::ScratchDir> dir_;
    std::string path_;
    std::unique_ptr<jet::Database> db_;
    std::unique_ptr<Connection> sql_;
};

using Ids = std::vector<std::string>;

TEST_F(Like, PatternsSelectTheRowsJetSelects) {
    struct Case {
        const char* where;
        Ids ids;
    };
    const Case cases[] = {
        {"Name LIKE '*иван*'", {"1", "2"}},         // Cyrillic without letter case
        {"Name LIKE 'ИВАНОВ'", {}},                 // the whole text, not a piece of it
        {"Name Like 'иванов?'", {"2"}},
        {"Name LIKE 'ёлк*'", {"9"}},
        {"Name LIKE 'Petrov*'", {"3"}},             // a star takes any run, the one character too
        {"Name LIKE '*[*]'", {"3"}},                // a bracketed star is a star
        {"Name LIKE 'a[?]b'", {"4"}},
        {"Name LIKE 'a?b'", {"4"}},
        {"Name LIKE '[[]x]'", {"5"}},
        {"Name LIKE '*]'", {"5"}},                  // a closing bracket alone is itself
        {"Name LIKE 'Room ##'", {"6"}},
        {"Name LIKE 'Room #'", {}},
        {"Name LIKE 'abc[#]#'", {"8"}},
        {"Name LIKE '[a-c]*'", {"4", "8"}},
        {"Name LIKE '[!a-z]*'", {"1", "2", "5", "9"}},
        {"Name LIKE '[-a]?b'", {"4"}},              // `-` first in a set is itself
        {"Name LIKE '*'", {"1", "2", "3", "4", "5", "6", "8", "9"}},
        {"Name LIKE ''", {}},
        {"Name LIKE '**иванова'", {"2"}},
        {"Name LIKE '*в*а'", {"2"}},                 // the star backs up over several tries
        {"Name NOT LIKE '*иван*'", {"3", "4", "5", "6", "8", "9"}},  // the null stays out
        {"NOT (Name LIKE '*иван*')", {"3", "4", "5", "6", "8", "9"}},
        {"Name LIKE Null", {}},
        {"Name NOT LIKE Null", {}},
        {"N LIKE '1*'", {"1", "4", "7"}},           // a number as its text
        {"Name LIKE Pattern", {"1"}},               // a pattern from a column, null where it is null
        {"Name LIKE 'a*' OR Name LIKE 'r*'", {"4", "6", "8"}},
        {"Name LIKE '*иван*' AND N > 15", {"2"}},
    };
    for (const auto& c : cases) EXPECT_EQ(ids(c.where), c.ids) << c.where;
}

TEST_F(Like, BadPatternsAreRefusedBeforeAnyRowIsRead) {
    struct Case {
        const char* where;
        ErrorKind kind;
    };
    const Case cases[] = {
        {"Name LIKE '[abc'", ErrorKind::InvalidPattern},
        {"Name LIKE 'a[!'", ErrorKind::InvalidPattern},
        {"Name LIKE '[z-a]'", ErrorKind::InvalidPattern},
        {"Name LIKE 5", ErrorKind::Syntax},
        {"Name LIKE", ErrorKind::Syntax},
        {"Nome LIKE 'a'", ErrorKind::UnknownColumn},
    };
    for (const auto& c : cases) {
        try {
            sql_->query(std::string("SELECT Id FROM P WHERE ") + c.where);
            ADD_FAILURE() << c.where << " was accepted";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.where << ": " << e.what();
        }
    }
}

TEST_F(Like, UpdateAndDeleteTakeTheRowsThePatternSelects) {
    EXPECT_EQ(sql_->executeNonQuery("UPDATE P SET N = 0 WHERE Name LIKE '*ИВАН*'"), 2u);
    writetest::expectSound(*db_);
    EXPECT_EQ(ids("N = 0"), (Ids{"1", "2"}));

    EXPECT_EQ(sql_->executeNonQuery("DELETE FROM P WHERE Name NOT LIKE '*[!a-z]*'"), 0u);
    EXPECT_EQ(sql_->executeNonQuery("DELETE FROM P WHERE Name LIKE '*[*?#[]*'"), 4u);
    writetest::expectSound(*db_);
    EXPECT_EQ(ids("Id > 0"), (Ids{"1", "2", "6", "7", "9"}));

    db_.reset();
    sql_.reset();
    writetest::expectSound(path_);
    if (writetest::onPath("mdb-export")) {
        EXPECT_EQ(writetest::commandOutput("mdb-export -H " + path_ + " P | cut -d, -f1 | sort"), "1\n2\n6\n7\n9\n");
    }
}

}  // namespace
