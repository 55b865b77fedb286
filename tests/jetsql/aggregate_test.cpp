// COUNT, SUM, MIN, MAX and AVG with GROUP BY and HAVING, by Jet's rules: nulls skipped, sums
// of nothing null, exact sums of Currency and Decimal, texts grouped and ordered without
// letter case, and the result types a sum gives.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "jet/database.h"
#include "jetsql/connection.h"
#include "jetsql/error.h"
#include "jetsql/values.h"

using namespace jetsql;
namespace fs = std::filesystem;

namespace {

class Aggregates : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("jetsql_agg_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
                std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        db_ = jet::Database::create((dir_ / "t.mdb").string());
        sql_ = std::make_unique<Connection>(*db_);
        sql_->execute("CREATE TABLE T (Id COUNTER PRIMARY KEY, Name TEXT(20), N LONG, S SHORT, C CURRENCY, "
                      "D DECIMAL(12,3), W DATETIME, M MEMO)");
        sql_->execute("INSERT INTO T (Name, N, S, C, D, W, M) VALUES "
                      "('abc', 1, 10, 0.1, 1.005, #2020-01-02#, 'x'), "
                      "('ABC', 2, 20, 0.2, 2.25, #2019-03-04#, 'y'), "
                      "('Abd', Null, Null, Null, Null, Null, Null), "
                      "('b', 2000000000, 30, 922337203685.4775, -0.5, #2021-12-31 23:59:59#, 'z'), "
                      "('B', 2000000000, 40, 0.0001, 0.001, #2018-06-07#, 'w'), "
                      "(Null, 7, 1, 1, 1, #2000-01-01#, Null)");
    }
    void TearDown() override {
        sql_.reset();
        db_.reset();
        fs::remove_all(dir_);
    }

    // Each row as its cells' texts joined by '|', nulls as "<null>".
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

    fs::path dir_;
    std::unique_ptr<jet::Database> db_;
    std::unique_ptr<Connection> sql_;
};

TEST_F(Aggregates, ResultsFollowJetsRulesForNullsTextsAndExactNumbers) {
    struct Case {
        const char* statement;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        // COUNT(*) counts rows, COUNT(col) skips nulls; MIN/MAX of texts without letter case
        // (the first of equal texts stands for them).
        {"SELECT COUNT(*), COUNT(Name), COUNT(N), MIN(Name), MAX(Name) FROM T", {"6|5|5|abc|b"}},
        // Nothing passes: COUNT is 0, the others null.
        {"SELECT COUNT(*), COUNT(N), SUM(N), AVG(N), MIN(W), MAX(C) FROM T WHERE N > 2000000000",
         {"0|0|<null>|<null>|<null>|<null>"}},
        // Currency and Decimal are added up exactly (0.1 + 0.2 is 0.3, not 0.30000000000000004).
        {"SELECT SUM(C), SUM(D) FROM T WHERE Id <= 2", {"0.3|3.255"}},
        {"SELECT SUM(C), SUM(D), MIN(D), MAX(D) FROM T", {"922337203686.7776|3.756|-0.500|2.250"}},
        // AVG skips nulls: (10 + 20 + 30 + 40 + 1) / 5.
        {"SELECT AVG(S), MIN(W), MAX(W) FROM T", {"20.2|2000-01-01 00:00:00|2021-12-31 23:59:59"}},
        // Groups of texts without letter case, named by their first row, in text order; the
        // null group first.
        {"SELECT Name, COUNT(*) AS n, SUM(S) FROM T GROUP BY Name",
         {"<null>|1|1", "abc|2|30", "Abd|1|<null>", "b|2|70"}},
        {"SELECT Name, SUM(S) AS total FROM T GROUP BY Name HAVING COUNT(*) > 1 ORDER BY total DESC",
         {"b|70", "abc|30"}},
        {"SELECT Name FROM T GROUP BY Name HAVING SUM(S) Is Null OR MAX(N) = 7", {"<null>", "Abd"}},
        {"SELECT COUNT(*) FROM T WHERE Name IN ('ABC', 'b', Null)", {"4"}},
        {"SELECT COUNT(*) FROM T WHERE Name NOT IN ('ABC', 'b')", {"1"}},
    };
    for (const Case& c : cases) EXPECT_EQ(rows(c.statement), c.expected) << c.statement;
}

TEST_F(Aggregates, SumsKeepTheTypesJetGives) {
    const ResultSet rs = sql_->query("SELECT SUM(S) AS a, SUM(N) AS b, SUM(C) AS c, SUM(D) AS d, COUNT(*) AS e, "
                                     "AVG(S) AS f, MIN(W) AS g FROM T");
    ASSERT_EQ(rs.columns().size(), 7u);
    EXPECT_EQ(rs.columns()[0].type, jet::ColumnType::Long);
    // Two billions twice do not fit a Long: the sum is a Double, and exact.
    EXPECT_EQ(rs.columns()[1].type, jet::ColumnType::Double);
    EXPECT_EQ(valueToText(rs.at(0, 1)), "4000000010");
    EXPECT_EQ(rs.columns()[2].type, jet::ColumnType::Currency);
    EXPECT_EQ(rs.columns()[3].type, jet::ColumnType::Numeric);
    EXPECT_EQ(rs.columns()[4].type, jet::ColumnType::Long);
    EXPECT_EQ(rs.columns()[5].type, jet::ColumnType::Double);
    EXPECT_EQ(rs.columns()[6].type, jet::ColumnType::DateTime);
    // Without AS the columns are named as Jet names expressions.
    const ResultSet unnamed = sql_->query("SELECT COUNT(*), Name, MAX(S) FROM T GROUP BY Name");
    EXPECT_EQ(unnamed.columns()[0].name, "Expr1000");
    EXPECT_EQ(unnamed.columns()[1].name, "Name");
    EXPECT_EQ(unnamed.columns()[2].name, "Expr1001");
    // A grouped result goes into a new table with these types.
    EXPECT_EQ(sql_->executeNonQuery("SELECT Name, SUM(C) AS Total INTO Sums FROM T GROUP BY Name"), 4u);
    EXPECT_EQ(db_->table("Sums").columns[1].type, jet::ColumnType::Currency);
    EXPECT_EQ(rows("SELECT Total FROM Sums WHERE Name = 'B'"), (std::vector<std::string>{"922337203685.4776"}));
}

TEST_F(Aggregates, StatementsJetRefusesAreRefused) {
    struct Case {
        const char* statement;
        const char* message;  // a part of the error
    };
    const Case cases[] = {
        {"SELECT Name, COUNT(*) FROM T", "neither grouped nor summed up"},
        {"SELECT * FROM T GROUP BY Name", "'*'"},
        {"SELECT SUM(Name) FROM T", "Data type mismatch"},
        {"SELECT COUNT(*) FROM T WHERE COUNT(*) > 1", "aggregate"},
        {"SELECT Name FROM T GROUP BY Name HAVING N > 1", "neither grouped nor summed up"},
        {"SELECT MAX(M) FROM T", "Memo"},
        {"SELECT M, COUNT(*) FROM T GROUP BY M", "Memo"},
        {"SELECT SUM(Nope) FROM T", "Nope"},
    };
    for (const Case& c : cases) {
        try {
            sql_->query(c.statement);
            ADD_FAILURE() << c.statement << " was not refused";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.statement << ": " << e.what();
        }
    }
}

}  // namespace
