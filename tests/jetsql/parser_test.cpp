// The statements the program sends, and the dialect's corners, through lexer and parser.

#include <gtest/gtest.h>

#include <string>

#include "jetsql/error.h"
#include "jetsql/parser.h"
#include "jetsql/values.h"

using namespace jetsql;

namespace {

// Turns SQL text into syntax trees and checks their shape, without opening a database or running a
// statement. Tests of good input pass text to parse, take the expected statement type out of the
// returned variant with std::get, which throws if the parser chose another type, and then walk its
// fields. The helper here returns a reference into the statement it is given, so that statement
// must outlive every use of the result. Tests of bad input go through errorOf, which turns a
// thrown Error into its message, and the last test calls the date reader directly.
const ast::Select& asSelect(const ast::Statement& s) { return std::get<ast::Select>(s); }

// Gives back the message of the Error that parse throws, or an empty string when the text parses,
// so comparing with "" is a test for success. An exception of another type isn't caught here and
// fails the calling test.
std::string errorOf(const std::string& sql) {
    try {
        parse(sql);
    } catch (const Error& e) {
        return e.what();
    }
    return {};
}

// Conditions of a WHERE or ON in the order written: "table.column op literal-kind".
void flatten(const ast::Expr& e, std::vector<const ast::Expr*>& out) {
    // Only And nodes are split, left side first, so the written order comes out however the parser
    // nested the chain. An Or, a Not or a comparison is kept whole as one entry. The collected
    // pointers lead into the statement's own tree and are valid only as long as it lives.
    if (e.kind == ast::ExprKind::And) {
        flatten(*e.left, out);
        flatten(*e.right, out);
    } else {
        out.push_back(&e);
    }
}

// Covers a line feed followed by a carriage return between clauses, redundant parentheses, and a
// column named with its table beside one named without.
TEST(Parser, RecordQueryWithFilterAndTheLineFeedBeforeCarriageReturn) {
    const std::string sql =
        "Select * FROM Tests where ( (Tests.DateTime>=#04/03/2023#) AND "
        "(Tests.DateTime<=#04/10/2023#) AND (DeviceID='12''34') )\n\rORDER BY DeviceID,SerialNo";
    // The statement is held in a named variable because s, and later the pointers in conds, refer
    // into it.
    const auto st = parse(sql);
    const auto& s = asSelect(st);
    EXPECT_FALSE(s.distinct);
    ASSERT_EQ(s.items.size(), 1u);
    EXPECT_EQ(s.items[0].kind, ast::SelectItem::Kind::All);
    EXPECT_EQ(s.from.name, "Tests");
    ASSERT_EQ(s.orderBy.size(), 2u);
    EXPECT_EQ(s.orderBy[0].column, "DeviceID");
    EXPECT_EQ(s.orderBy[1].column, "SerialNo");
    EXPECT_FALSE(s.orderBy[1].descending);

    std::vector<const ast::Expr*> conds;
    flatten(*s.where, conds);
    // Three entries show that parentheses leave no node of their own; a wrapper node would have
    // stopped flatten early. The assertion also guards the indexing below.
    ASSERT_EQ(conds.size(), 3u);
    EXPECT_EQ(conds[0]->op, ast::CompareOp::Ge);
    EXPECT_EQ(conds[0]->left->table, "Tests");
    EXPECT_EQ(conds[0]->left->column, "DateTime");
    // Date literals with slashes read month first: 04/03/2023 is 3 April, not 4 March.
    EXPECT_EQ(std::get<jet::DateTime>(conds[0]->right->literal), makeDateTime(2023, 4, 3));
    EXPECT_EQ(conds[1]->op, ast::CompareOp::Le);
    EXPECT_EQ(std::get<jet::DateTime>(conds[1]->right->literal), makeDateTime(2023, 4, 10));
    // A doubled quote inside quoted text stands for one quote, so '12''34' becomes 12'34.
    EXPECT_EQ(std::get<std::string>(conds[2]->right->literal), "12'34");
}

// An IN path belongs to the table name it follows. The first statement puts it on the target, the
// second on the source, and each checks that the other side has none.
TEST(Parser, ExportAndImportStatementsWithAQuoteInThePath) {
    {
        const auto st = parse(
            "Select Tests.* INTO TestsExport IN '/tmp/O''Neil/a.mdb' From Tests where ( "
            "(DeviceID='123456') )");
        const auto& s = asSelect(st);
        ASSERT_EQ(s.items.size(), 1u);
        EXPECT_EQ(s.items[0].kind, ast::SelectItem::Kind::TableAll);
        EXPECT_EQ(s.items[0].table, "Tests");
        ASSERT_TRUE(s.into);
        EXPECT_EQ(s.into->name, "TestsExport");
        EXPECT_EQ(s.into->inPath, "/tmp/O'Neil/a.mdb");
        EXPECT_FALSE(s.from.inPath);
        EXPECT_TRUE(s.where);
    }
    {
        const auto st = parse("SELECT * INTO ExportTable FROM TestsExport IN '/tmp/O''Neil/a.mdb'");
        const auto& s = asSelect(st);
        EXPECT_EQ(s.into->name, "ExportTable");
        EXPECT_FALSE(s.into->inPath);
        EXPECT_EQ(s.from.name, "TestsExport");
        EXPECT_EQ(s.from.inPath, "/tmp/O'Neil/a.mdb");
    }
    // Brackets around a name and a closing semicolon leave no trace in the tree, so both spellings
    // give the same name.
    for (const char* sql : {"DROP TABLE ExportTable", "DROP TABLE [ExportTable];"}) {
        EXPECT_EQ(std::get<ast::DropTable>(parse(sql)).table.name, "ExportTable") << sql;
    }
}

// The text mixes CR LF, LF CR, a lone CR, a lone LF and tabs between words; each has to count as
// plain blank space.
TEST(Parser, ImportAppendWithTabsBlanksAndLineBreaks) {
    const std::string sql =
        "INSERT INTO Tests\r\n\tSELECT ExportTable.*\n\r  FROM ExportTable LEFT JOIN Tests ON\r"
        "\t\t(ExportTable.SerialNo = Tests.SerialNo) AND\n"
        "   (ExportTable.DeviceID = Tests.DeviceID) AND\r\n"
        "(ExportTable.DateTime = Tests.DateTime) AND\n\r"
        "(ExportTable.AlcoholContent = Tests.AlcoholContent)\n"
        "  WHERE (Tests.Counter Is Null);";
    const auto st = parse(sql);
    const auto& ins = std::get<ast::Insert>(st);
    EXPECT_EQ(ins.table.name, "Tests");
    // An INSERT without a column list leaves columns empty, and its rows come from the select
    // member.
    EXPECT_TRUE(ins.columns.empty());
    ASSERT_TRUE(ins.select);
    const auto& s = *ins.select;
    ASSERT_TRUE(s.join);
    EXPECT_TRUE(s.join->left);
    EXPECT_EQ(s.join->table.name, "Tests");
    std::vector<const ast::Expr*> on;
    flatten(*s.join->on, on);
    // The four join conditions sit in separate parentheses joined by AND, and flatten returns them
    // in written order, which lets the loop match them to columns by index.
    ASSERT_EQ(on.size(), 4u);
    const char* columns[] = {"SerialNo", "DeviceID", "DateTime", "AlcoholContent"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(on[i]->op, ast::CompareOp::Eq);
        EXPECT_EQ(on[i]->left->table, "ExportTable");
        EXPECT_EQ(on[i]->left->column, columns[i]);
        EXPECT_EQ(on[i]->right->table, "Tests");
        EXPECT_EQ(on[i]->right->column, columns[i]);
    }
    ASSERT_EQ(s.where->kind, ast::ExprKind::IsNull);
    EXPECT_FALSE(s.where->negated);
    EXPECT_EQ(s.where->left->column, "Counter");
}

TEST(Parser, SchemaStatements) {
    // Taken by value because parse returns a temporary that ends with this line; a reference into
    // it would dangle.
    const auto alter = std::get<ast::AddColumn>(parse("ALTER TABLE [Tests] ADD COLUMN [TestMode] TEXT(50);"));
    EXPECT_EQ(alter.table.name, "Tests");
    EXPECT_EQ(alter.column.name, "TestMode");
    EXPECT_EQ(alter.column.type, jet::ColumnType::Text);
    EXPECT_EQ(alter.column.length, 50);

    const auto st = parse("SELECT DISTINCT Tests.DeviceID FROM Tests");
    const auto& distinct = asSelect(st);
    EXPECT_TRUE(distinct.distinct);
    EXPECT_EQ(distinct.items[0].table, "Tests");
    EXPECT_EQ(distinct.items[0].column, "DeviceID");
}

// Each type word is parsed as the single column of a small table, then compared with the stored
// type, length and counter flag.
TEST(Parser, CreateTableTypes) {
    using T = jet::ColumnType;
    struct Case {
        const char* type;
        T expected;
        int length;
        bool autoNumber;
    };
    // Some words don't map to the type of the same name: INTEGER gives Long while SHORT gives
    // Integer. TEXT without a length gives Memo, but VARCHAR without one gives Text of 255. The
    // counter words give a Long with autoNumber set, not a type of their own.
    const Case cases[] = {
        {"TEXT(50)", T::Text, 50, false},      {"VARCHAR", T::Text, 255, false},
        {"TEXT", T::Memo, 0, false},           {"MEMO", T::Memo, 0, false},
        {"LONG", T::Long, 0, false},           {"INTEGER", T::Long, 0, false},
        {"SHORT", T::Integer, 0, false},       {"SMALLINT", T::Integer, 0, false},
        {"BYTE", T::Byte, 0, false},           {"BIT", T::Boolean, 0, false},
        {"YESNO", T::Boolean, 0, false},       {"CURRENCY", T::Currency, 0, false},
        {"SINGLE", T::Single, 0, false},       {"DOUBLE", T::Double, 0, false},
        {"FLOAT", T::Double, 0, false},        {"DATETIME", T::DateTime, 0, false},
        {"counter", T::Long, 0, true},         {"AUTOINCREMENT(1,1)", T::Long, 0, true},
        {"GUID", T::GUID, 0, false},           {"BINARY(16)", T::Binary, 16, false},
        {"LONGBINARY", T::OLE, 0, false},      {"DECIMAL(10,2)", T::Numeric, 0, false},
    };
    for (const auto& c : cases) {
        const std::string sql = std::string("CREATE TABLE t (x ") + c.type + ")";
        const auto ct = std::get<ast::CreateTable>(parse(sql));
        ASSERT_EQ(ct.def.columns.size(), 1u) << c.type;
        const auto& col = ct.def.columns[0];
        EXPECT_EQ(col.type, c.expected) << c.type;
        // A zero in the table means the length isn't checked for that row.
        if (c.length) {
            EXPECT_EQ(col.length, c.length) << c.type;
        }
        EXPECT_EQ(col.autoNumber, c.autoNumber) << c.type;
    }
    // For DECIMAL(10,2) the two numbers land in precision and scale, which the table above has no
    // fields for.
    const auto dec = std::get<ast::CreateTable>(parse("CREATE TABLE t (x DECIMAL(10,2))"));
    EXPECT_EQ(dec.def.columns[0].precision, 10);
    EXPECT_EQ(dec.def.columns[0].scale, 2);

    const auto keyed = std::get<ast::CreateTable>(parse(
        "CREATE TABLE [My Table] (id COUNTER CONSTRAINT pk PRIMARY KEY, name TEXT(20) NOT NULL,"
        " code LONG, CONSTRAINT uq UNIQUE (code, name))"));
    EXPECT_EQ(keyed.def.name, "My Table");
    ASSERT_EQ(keyed.def.columns.size(), 3u);
    EXPECT_TRUE(keyed.def.columns[1].required);
    // A constraint written on a column and one written as its own clause both end up in the
    // table's index list, in the order they appear: pk, then uq.
    ASSERT_EQ(keyed.def.indexes.size(), 2u);
    EXPECT_EQ(keyed.def.indexes[0].name, "pk");
    EXPECT_TRUE(keyed.def.indexes[0].primaryKey);
    EXPECT_EQ(keyed.def.indexes[1].name, "uq");
    EXPECT_TRUE(keyed.def.indexes[1].unique);
    ASSERT_EQ(keyed.def.indexes[1].columns.size(), 2u);
    // Key columns keep the order of the UNIQUE clause (code, name), though the table declares name
    // before code.
    EXPECT_EQ(keyed.def.indexes[1].columns[1].column, "name");
}

TEST(Parser, InsertValuesLiterals) {
    const auto st = parse(
        "INSERT INTO t (a, [b c], d, e, f, g) VALUES ('it''s', -12, 2.5, #1/2/2024 13:05:09#, "
        "Null, \"dq\")");
    const auto& ins = std::get<ast::Insert>(st);
    ASSERT_EQ(ins.columns.size(), 6u);
    EXPECT_EQ(ins.columns[1].name, "b c");
    ASSERT_EQ(ins.values.size(), 1u);
    const auto& v = ins.values[0];
    EXPECT_EQ(std::get<std::string>(v[0]->literal), "it's");
    // The minus sign is folded into the number, so -12 arrives as one integer literal and not as a
    // negation around 12.
    EXPECT_EQ(std::get<std::int64_t>(v[1]->literal), -12);
    EXPECT_EQ(std::get<double>(v[2]->literal), 2.5);
    EXPECT_EQ(std::get<jet::DateTime>(v[3]->literal), makeDateTime(2024, 1, 2, 13, 5, 9));
    EXPECT_TRUE(jet::isNull(v[4]->literal));
    // Double quotes delimit text just as single quotes do.
    EXPECT_EQ(std::get<std::string>(v[5]->literal), "dq");
}

TEST(Parser, OperatorPrecedence) {
    // NOT binds tighter than AND, AND tighter than OR.
    const auto st = parse("SELECT * FROM t WHERE NOT a = 1 OR b = 2 AND c Is Not Null");
    const auto& s = asSelect(st);
    ASSERT_EQ(s.where->kind, ast::ExprKind::Or);
    EXPECT_EQ(s.where->left->kind, ast::ExprKind::Not);
    ASSERT_EQ(s.where->right->kind, ast::ExprKind::And);
    EXPECT_EQ(s.where->right->right->kind, ast::ExprKind::IsNull);
    // Is Not Null is an IsNull node with negated set, not a Not node around it.
    EXPECT_TRUE(s.where->right->right->negated);
}

TEST(Parser, UpdateIndexAndGroupingStatements) {
    const auto update = std::get<ast::Update>(parse("UPDATE [Tests] SET Field1 = 'x', [Field2] = Null, Field3 = Tests.Field4 WHERE Counter IN (1, 2)"));
    EXPECT_EQ(update.table.name, "Tests");
    ASSERT_EQ(update.assignments.size(), 3u);
    EXPECT_EQ(update.assignments[1].column.name, "Field2");
    // Null on the right of an assignment is a literal, while Tests.Field4 is a column reference to
    // be read from the row.
    EXPECT_EQ(update.assignments[1].value->kind, ast::ExprKind::Literal);
    EXPECT_EQ(update.assignments[2].value->kind, ast::ExprKind::Column);
    ASSERT_TRUE(update.where);
    EXPECT_EQ(update.where->kind, ast::ExprKind::In);
    EXPECT_EQ(update.where->list.size(), 2u);

    const auto index = std::get<ast::CreateIndex>(parse("CREATE UNIQUE INDEX ByDevice ON Tests (DeviceID, [DateTime] DESC)"));
    EXPECT_EQ(index.index.name, "ByDevice");
    EXPECT_TRUE(index.index.unique);
    ASSERT_EQ(index.index.columns.size(), 2u);
    // A key column without a direction is ascending, and DESC applies only to the column it
    // follows.
    EXPECT_TRUE(index.index.columns[0].ascending);
    EXPECT_FALSE(index.index.columns[1].ascending);
    const auto drop = std::get<ast::DropIndex>(parse("DROP INDEX ByDevice ON Tests;"));
    EXPECT_EQ(drop.name, "ByDevice");
    EXPECT_EQ(drop.table.name, "Tests");

    const auto st = parse("SELECT DeviceID, Count(*) AS n, MAX(t.SerialNo) FROM Tests AS t GROUP BY DeviceID HAVING SUM(SerialNo) > 5");
    const auto& grouped = asSelect(st);
    ASSERT_EQ(grouped.items.size(), 3u);
    EXPECT_EQ(grouped.items[1].kind, ast::SelectItem::Kind::Aggregate);
    EXPECT_EQ(grouped.items[1].aggregate->aggregate, ast::AggregateKind::Count);
    // An empty column name is how Count(*) is told apart from a count over a named column.
    EXPECT_TRUE(grouped.items[1].aggregate->column.empty());
    EXPECT_EQ(grouped.items[1].alias, "n");
    EXPECT_EQ(grouped.items[2].aggregate->aggregate, ast::AggregateKind::Max);
    EXPECT_EQ(grouped.items[2].aggregate->table, "t");
    ASSERT_EQ(grouped.groupBy.size(), 1u);
    ASSERT_TRUE(grouped.having);
    EXPECT_EQ(grouped.having->left->kind, ast::ExprKind::Aggregate);
    EXPECT_TRUE(grouped.grouped());
    // A column named like a function is still a column.
    EXPECT_FALSE(asSelect(parse("SELECT [Count], Sum FROM t")).grouped());
}

TEST(Parser, SyntaxErrorsNamePositionAndWord) {
    struct Case {
        const char* sql;
        const char* expected;  // part of the message
    };
    // Positions start at 1 and point at the start of the offending word: in the first row FORM
    // begins at character 10. Unterminated text or names are reported at their opening quote or
    // bracket. In the Cyrillic row the nine letters count once each, giving 32, where UTF-8 bytes
    // would give 41. In the row with a line break, CR and LF count as one character each.
    const Case cases[] = {
        {"SELECT * FORM Tests", "position 10 near 'FORM'"},
        {"SELECT * FROM Tests WHERE (a = 1", "near end of statement"},
        {"SELECT * FROM Tests ORDER DeviceID", "position 27 near 'DeviceID'"},
        {"SELEKT * FROM Tests", "position 1 near 'SELEKT'"},
        {"SELECT * FROM Tests WHERE DateTime > #13/01/2023#", "position 38 near '#13/01/2023#'"},
        {"SELECT * FROM Tests WHERE a = 'open", "position 31: unterminated text"},
        {"SELECT * FROM [Tests", "position 15: unterminated name"},
        {"CREATE TABLE t (a TEXT(300))", "position 24 near '300'"},
        {"CREATE TABLE t (a WIDGET)", "position 19 near 'WIDGET'"},
        {"SELECT * FROM Tests; SELECT", "position 22 near 'SELECT'"},
        {"SELECT * FROM Tests WHERE a = 1 ?", "position 33: unexpected character"},
        // Positions count characters, not bytes.
        {"SELECT * FROM Тесты WHERE Поле ! 1", "position 32: unexpected character"},
        {"SELECT * FROM Tests\r\nWHERE x = = 1", "position 32 near '='"},
        {"UPDATE Tests SET", "near end of statement"},
        {"UPDATE Tests SET a 1", "position 20 near '1'"},
        {"CREATE INDEX ix Tests (a)", "position 17 near 'Tests'"},
        {"DROP INDEX ix", "near end of statement"},
        {"SELECT * FROM t WHERE a IN ()", "position 29 near ')'"},
        {"SELECT COUNT(* FROM t", "position 16 near 'FROM'"},
        {"SELECT SUM(*) FROM t", "position 12 near '*'"},
        {"SELECT a FROM t GROUP a", "position 23 near 'a'"},
    };
    for (const auto& c : cases) {
        const std::string msg = errorOf(c.sql);
        // Only part of the message is compared, so its other wording may change, but the check
        // below still requires "Syntax error" in it.
        EXPECT_NE(msg.find(c.expected), std::string::npos) << c.sql << "\n  got: " << msg;
        EXPECT_NE(msg.find("Syntax error"), std::string::npos) << c.sql;
    }
}

TEST(Parser, DeepNestingIsASyntaxErrorNotACrash) {
    // The parentheses are left unclosed on purpose: the depth limit has to stop the parser before
    // it reaches the end and could complain about the missing ones.
    const std::string parens = "SELECT * FROM t WHERE " + std::string(100000, '(') + "a = 1";
    EXPECT_NE(errorOf(parens).find("nests too deeply"), std::string::npos);
    std::string nots = "SELECT * FROM t WHERE ";
    // A run of NOT nests without any parentheses, so it must count towards the same depth limit.
    for (int i = 0; i < 100000; ++i) nots += "NOT ";
    EXPECT_NE(errorOf(nots + "a = 1").find("nests too deeply"), std::string::npos);
    // This chain has no written nesting, yet each And has just two sides, so a long chain can
    // still build a very deep tree. It has a limit and message of its own.
    std::string ands = "SELECT * FROM t WHERE a = 1";
    for (int i = 0; i < 100000; ++i) ands += " AND a = 1";
    EXPECT_NE(errorOf(ands).find("too many conditions"), std::string::npos);
    // Ordinary nesting stays well inside the limit.
    const std::string fifty = "SELECT * FROM t WHERE " + std::string(50, '(') + "a = 1" + std::string(50, ')');
    EXPECT_EQ(errorOf(fifty), "");
}

// The reader gets the text without its # signs and returns an empty optional for what it refuses,
// instead of throwing.
TEST(Parser, DateLiterals) {
    struct Case {
        const char* text;
        bool valid;
        int y, m, d, h, n, s;
    };
    // Slashed dates are month first and dashed ones year first; missing time parts are zero. On
    // the 12-hour clock 1:05 PM is 13:05 and 12:00:00 AM is hour 0. Days are checked against month
    // and year, so 29 February passes for 2024 but not 2023, and hour 24 is refused.
    const Case cases[] = {
        {"04/03/2023", true, 2023, 4, 3, 0, 0, 0},
        {"4/3/2023", true, 2023, 4, 3, 0, 0, 0},
        {"12/31/1999 23:59:59", true, 1999, 12, 31, 23, 59, 59},
        {"1/2/2024 1:05 PM", true, 2024, 1, 2, 13, 5, 0},
        {"1/2/2024 12:00:00 AM", true, 2024, 1, 2, 0, 0, 0},
        {"2024-02-29", true, 2024, 2, 29, 0, 0, 0},
        {"02/29/2023", false, 0, 0, 0, 0, 0, 0},
        {"13/01/2023", false, 0, 0, 0, 0, 0, 0},
        {"04/31/2023", false, 0, 0, 0, 0, 0, 0},
        {"1/2/2024 24:00", false, 0, 0, 0, 0, 0, 0},
        {"yesterday", false, 0, 0, 0, 0, 0, 0},
        {"", false, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const auto d = parseDateLiteral(c.text);
        // ASSERT leaves the test on a mismatch, so an empty optional is never dereferenced below;
        // the rows after it are then not run.
        ASSERT_EQ(d.has_value(), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(*d, makeDateTime(c.y, c.m, c.d, c.h, c.n, c.s)) << c.text;
        }
    }
}

}  // namespace
