/*
 * Turns one Jet SQL statement into its syntax tree by recursive descent. The text is tokenized
 * whole at construction; statement() then picks a method by the leading verb, and each method
 * consumes tokens through a shared cursor, pos_, leaving it just after what it read. Conditions go
 * down a ladder from expression() to operand(), one level per precedence. Errors are thrown at the
 * first token that does not fit, so no partial tree is returned. Names are not looked up here;
 * nodes carry byte offsets of where they came from.
 */
#include "jetsql/parser.h"

#include <charconv>
#include <cstdint>
#include <initializer_list>

#include "jetsql/error.h"
#include "jetsql/lexer.h"
#include "jetsql/values.h"

namespace jetsql {

namespace {

using namespace ast;

// Folds ASCII letters only: 'a' to 'z' move down by 32 onto 'A' to 'Z', and other bytes must be
// equal. That is enough for keywords, which are plain ASCII.
bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

// Words that end a clause, so they are never taken for an alias.
bool isClauseWord(std::string_view w) {
    // name() refuses these words too, so a column called Order has to be written [Order]; a
    // bracketed name is a Quoted token and is not checked against the list.
    for (const char* k : {"SELECT", "FROM", "WHERE", "ORDER", "GROUP", "HAVING", "LEFT", "RIGHT",
                          "INNER", "OUTER", "JOIN", "ON", "IN", "INTO", "AND", "OR", "NOT", "IS",
                          "UNION", "VALUES", "AS", "BY", "SET"}) {
        if (equalsNoCase(w, k)) return true;
    }
    return false;
}

// One instance parses one statement. tokens_ is not modified after construction, so the Token
// references held across next() calls stay valid; code that inserted or removed tokens would break
// them.
class Parser {
public:
    // sql_ is only a view, so the caller's text must outlive the parser. A lexical error is thrown
    // from here, before any parsing starts.
    explicit Parser(std::string_view sql) : sql_(sql), tokens_(tokenize(sql)) {}

    // The lambda lets each branch return its own statement type while the trailing check stays in
    // one place. SELECT is only peeked at because select() consumes that word itself; the other
    // verbs are consumed here, so their methods start at the word after.
    Statement statement() {
        Statement result = [&]() -> Statement {
            if (atWord("SELECT")) return select(true);
            if (acceptWord("INSERT")) return insert();
            if (acceptWord("DELETE")) return deleteStatement();
            if (acceptWord("UPDATE")) return update();
            if (acceptWord("DROP")) {
                if (acceptWord("INDEX")) return dropIndex();
                if (!acceptWord("TABLE")) fail("expected TABLE or INDEX");
                return DropTable{tableName()};
            }
            if (acceptWord("CREATE")) {
                if (atWord("INDEX") || atWord("UNIQUE")) return createIndex();
                return createTable();
            }
            if (acceptWord("ALTER")) return alterTable();
            fail("expected SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER or DROP");
        }();
        acceptSymbol(";");
        // Whatever a clause method left unread ends up here, such as a second statement after the
        // semicolon, a second join, or a WHERE placed after ORDER BY.
        if (peek().kind != TokenKind::End) fail("expected end of statement");
        return result;
    }

private:
    // Needed only for error messages, to turn a token's byte offset into a character position.
    std::string_view sql_;
    std::vector<Token> tokens_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    int chained_ = 0;  // AND and OR so far: each makes the tree one level deeper

    // The count covers the whole statement and is not reset between clauses, so ON, WHERE and
    // HAVING share it. The loops that read AND and OR do not recurse, but the tree they build is
    // walked and released level by level, hence a limit of its own beside kMaxDepth.
    static constexpr int kMaxChained = 4096;
    void chain() {
        if (++chained_ > kMaxChained) fail("too many conditions joined by AND or OR");
    }

    // Parentheses and NOTs nest by recursion; a hostile statement must not exhaust the stack.
    static constexpr int kMaxDepth = 200;
    // Scope guard that counts one level while a recursive method is active. A condition costs one
    // level in negation(), each further NOT one more, and each parenthesis two: one in operand()
    // and one in the negation() inside it. In a WHERE clause 99 nested parentheses reach level 199
    // and pass; the 100th would need level 201.
    struct Nested {
        Parser& p;
        explicit Nested(Parser& parser) : p(parser) {
            if (++p.depth_ > kMaxDepth) p.fail("the expression nests too deeply");
        }
        ~Nested() { --p.depth_; }
    };

    // Looking past the end gives the last token again, so callers can look ahead without a bounds
    // check. This needs a non-empty tokens_, whose last token the parser counts on being End.
    const Token& peek(std::size_t ahead = 0) const {
        return tokens_[std::min(pos_ + ahead, tokens_.size() - 1)];
    }
    // Stays on the last token once it is reached, so peek() remains valid however often this is
    // called.
    const Token& next() {
        const Token& t = tokens_[pos_];
        if (pos_ + 1 < tokens_.size()) ++pos_;
        return t;
    }

    // Shows the token the way it was written, with its brackets or hashes, so a bracketed name can
    // be told from a bare word. `DROP x` gives: Syntax error at position 6 near 'x': expected
    // TABLE or INDEX.
    [[noreturn]] void failAt(const Token& t, const std::string& what) const {
        std::string near;
        switch (t.kind) {
        case TokenKind::End: near = "end of statement"; break;
        case TokenKind::Quoted: near = "'[" + t.text + "]'"; break;
        case TokenKind::Text: near = "text '" + t.text + "'"; break;
        case TokenKind::Date: near = "'#" + t.text + "#'"; break;
        default: near = "'" + t.text + "'"; break;
        }
        throw Error(ErrorKind::Syntax, "Syntax error at position " +
                    std::to_string(characterPosition(sql_, t.offset)) + " near " + near + ": " +
                    what + ".");
    }
    [[noreturn]] void fail(const std::string& what) const { failAt(peek(), what); }

    // Only a bare word can be a keyword: [SELECT] and 'SELECT' have other token kinds and do not
    // match.
    bool atWord(std::string_view w, std::size_t ahead = 0) const {
        const Token& t = peek(ahead);
        return t.kind == TokenKind::Word && equalsNoCase(t.text, w);
    }
    // Moves the cursor only on a match, so alternatives can be tried one after another without
    // backing up.
    bool acceptWord(std::string_view w) {
        if (!atWord(w)) return false;
        next();
        return true;
    }
    void expectWord(std::string_view w) {
        if (!acceptWord(w)) fail("expected " + std::string(w));
    }
    bool atSymbol(std::string_view s, std::size_t ahead = 0) const {
        const Token& t = peek(ahead);
        return t.kind == TokenKind::Symbol && t.text == s;
    }
    bool acceptSymbol(std::string_view s) {
        if (!atSymbol(s)) return false;
        next();
        return true;
    }
    void expectSymbol(std::string_view s) {
        if (!acceptSymbol(s)) fail("expected '" + std::string(s) + "'");
    }

    // Looser than name(): clause words pass here as well. It serves only as lookahead before a
    // dot, and name() or the skipping code decides the rest.
    bool atName(std::size_t ahead = 0) const {
        const Token& t = peek(ahead);
        return t.kind == TokenKind::Quoted || t.kind == TokenKind::Word;
    }
    // The argument completes the error message, as in "expected a table name".
    std::string name(const char* what) {
        const Token& t = peek();
        if (t.kind == TokenKind::Quoted) return next().text;
        if (t.kind == TokenKind::Word && !isClauseWord(t.text)) return next().text;
        fail(std::string("expected ") + what);
    }

    std::string textLiteral(const char* what) {
        if (peek().kind != TokenKind::Text) fail(std::string("expected ") + what);
        return next().text;
    }

    TableRef tableName() {
        TableRef ref;
        // Taken before name() moves on, so that the offset is the table name's own.
        ref.offset = peek().offset;
        ref.name = name("a table name");
        return ref;
    }

    // table [IN 'file'] [[AS] alias]
    TableRef tableSource() {
        TableRef ref = tableName();
        // The path has to come before the alias. IN is a clause word, so in `FROM t IN 'file' x`
        // it cannot be mistaken for an alias.
        if (acceptWord("IN")) ref.inPath = textLiteral("a quoted file path after IN");
        if (acceptWord("AS")) {
            ref.alias = name("an alias");
        } else if (peek().kind == TokenKind::Quoted ||
                   (peek().kind == TokenKind::Word && !isClauseWord(peek().text))) {
            // In `FROM t x WHERE` the x lands here, while in `FROM t WHERE` the clause word is
            // left for the caller.
            ref.alias = next().text;
        }
        return ref;
    }

    // name, [name], t.name, [t].[name]; sets table when qualified.
    void columnName(std::string& table, std::string& column) {
        // Whether the first name is a table or a column shows only at the next token, so it is
        // read as a column and moved over if a dot follows. Without a dot, table is left as it
        // was.
        column = name("a column name");
        if (acceptSymbol(".")) {
            table = std::move(column);
            column = name("a column name");
        }
    }

    // allowInto is false for the SELECT inside an INSERT, where the target is already named.
    // Clauses are accepted in one fixed order, and one that is absent leaves its field at the
    // default.
    Select select(bool allowInto) {
        expectWord("SELECT");
        Select s;
        // ALL is the default behaviour, so it is consumed without being recorded.
        if (acceptWord("DISTINCT")) s.distinct = true;
        else acceptWord("ALL");
        do {
            SelectItem item;
            item.offset = peek().offset;
            if (acceptSymbol("*")) {
                item.kind = SelectItem::Kind::All;
            } else if (atName() && atSymbol(".", 1) && atSymbol("*", 2)) {
                // Tested before the plain column: columnName() would consume the name and the dot,
                // then fail on the star. The two next() calls skip the dot and the star.
                item.kind = SelectItem::Kind::TableAll;
                item.table = name("a table name");
                next();
                next();
            } else if (atAggregate()) {
                item.kind = SelectItem::Kind::Aggregate;
                item.aggregate = aggregateCall();
                if (acceptWord("AS")) item.alias = name("an alias");
            } else {
                item.kind = SelectItem::Kind::Column;
                columnName(item.table, item.column);
                if (acceptWord("AS")) item.alias = name("an alias");
            }
            s.items.push_back(std::move(item));
        } while (acceptSymbol(","));
        if (atWord("INTO")) {
            if (!allowInto) fail("INTO is not allowed here");
            next();
            TableRef into = tableName();
            if (acceptWord("IN")) into.inPath = textLiteral("a quoted file path after IN");
            s.into = std::move(into);
        }
        expectWord("FROM");
        s.from = tableSource();
        // At most one join is read.
        if (atWord("LEFT") || atWord("INNER")) {
            Join j;
            j.left = atWord("LEFT");
            next();
            // OUTER is allowed only after LEFT; `INNER OUTER JOIN` stops at the expected JOIN.
            if (j.left) acceptWord("OUTER");
            expectWord("JOIN");
            j.table = tableSource();
            expectWord("ON");
            j.on = expression();
            s.join = std::move(j);
        } else if (atWord("RIGHT") || atWord("JOIN")) {
            // These words and the comma are legal SQL in this place, so they get a message of
            // their own instead of "expected end of statement".
            fail("only LEFT JOIN and INNER JOIN are supported");
        } else if (atSymbol(",")) {
            fail("expected LEFT JOIN or INNER JOIN");
        }
        if (acceptWord("WHERE")) s.where = expression();
        if (acceptWord("GROUP")) {
            expectWord("BY");
            do {
                // Reuses the ORDER BY type for its name and offset; descending keeps its default.
                OrderTerm term;
                term.offset = peek().offset;
                columnName(term.table, term.column);
                s.groupBy.push_back(std::move(term));
            } while (acceptSymbol(","));
        }
        if (acceptWord("HAVING")) s.having = expression();
        if (acceptWord("ORDER")) {
            expectWord("BY");
            do {
                OrderTerm term;
                term.offset = peek().offset;
                columnName(term.table, term.column);
                if (acceptWord("DESC")) term.descending = true;
                else acceptWord("ASC");
                s.orderBy.push_back(std::move(term));
            } while (acceptSymbol(","));
        }
        return s;
    }

    Statement insert() {
        expectWord("INTO");
        Insert ins;
        ins.table = tableName();
        // Checked by hand because tableName(), unlike tableSource(), leaves IN unread; otherwise
        // the message would be the less helpful "expected VALUES or SELECT".
        if (atWord("IN")) fail("INSERT into another file is not supported");
        if (acceptSymbol("(")) {
            do {
                ColumnName c;
                c.offset = peek().offset;
                // A qualifier is accepted and dropped: `INSERT INTO t (t.a)` records just a.
                std::string table;
                columnName(table, c.name);
                ins.columns.push_back(std::move(c));
            } while (acceptSymbol(","));
            expectSymbol(")");
        }
        if (atWord("SELECT")) {
            ins.select = std::make_unique<Select>(select(false));
        } else if (acceptWord("VALUES")) {
            // One pass per row: `VALUES (1, 2), (3, 4)` leaves two rows of two expressions. The
            // row lengths are not compared with the column list here.
            do {
                expectSymbol("(");
                std::vector<ExprPtr> row;
                do {
                    row.push_back(expression());
                } while (acceptSymbol(","));
                expectSymbol(")");
                ins.values.push_back(std::move(row));
            } while (acceptSymbol(","));
        } else {
            fail("expected VALUES or SELECT");
        }
        return ins;
    }

    Statement deleteStatement() {
        // DELETE [*|t.*] FROM t [WHERE ...]
        if (!acceptSymbol("*") && atName() && atSymbol(".", 1) && atSymbol("*", 2)) {
            // For `DELETE t.* FROM t` the three calls skip the name, the dot and the star. When a
            // lone star was consumed, the condition is already false and nothing more is skipped.
            next();
            next();
            next();
        }
        expectWord("FROM");
        Delete d;
        d.table = tableName();
        if (atWord("IN")) fail("DELETE in another file is not supported");
        if (acceptWord("WHERE")) d.where = expression();
        return d;
    }

    // UPDATE t SET col = value, ... [WHERE ...]
    Statement update() {
        Update u;
        u.table = tableName();
        if (atWord("IN")) fail("UPDATE in another file is not supported");
        expectWord("SET");
        do {
            Assignment a;
            a.column.offset = peek().offset;
            std::string table;
            columnName(table, a.column.name);
            expectSymbol("=");
            // operand(), not expression(): the value ends before any comparison, AND or OR, unless
            // these are inside parentheses.
            a.value = operand();
            u.assignments.push_back(std::move(a));
        } while (acceptSymbol(","));
        if (acceptWord("WHERE")) u.where = expression();
        return u;
    }

    // CREATE [UNIQUE] INDEX name ON t (col [ASC|DESC], ...) [WITH PRIMARY | DISALLOW NULL | IGNORE NULL]
    Statement createIndex() {
        CreateIndex c;
        c.index.unique = acceptWord("UNIQUE");
        expectWord("INDEX");
        // Points at the index name rather than at CREATE, so later messages can refer to it.
        c.offset = peek().offset;
        c.index.name = name("an index name");
        expectWord("ON");
        c.table = tableName();
        expectSymbol("(");
        do {
            jet::IndexColumn col;
            col.column = name("a column name");
            if (acceptWord("DESC")) col.ascending = false;
            else acceptWord("ASC");
            c.index.columns.push_back(std::move(col));
        } while (acceptSymbol(","));
        expectSymbol(")");
        if (acceptWord("WITH")) {
            // The options are separated by spaces, not commas, and at least one must follow WITH.
            // The loop runs to the semicolon or the end of the statement, so any other word is
            // reported as an unknown option.
            do {
                if (acceptWord("PRIMARY")) {
                    // A primary key implies the other two properties; makeIndex() sets the same
                    // three for keys declared in CREATE TABLE.
                    c.index.primaryKey = c.index.unique = c.index.required = true;
                } else if (acceptWord("DISALLOW")) {
                    expectWord("NULL");
                    c.index.required = true;
                } else if (acceptWord("IGNORE")) {
                    expectWord("NULL");
                    c.index.ignoreNulls = true;
                } else {
                    fail("expected PRIMARY, DISALLOW NULL or IGNORE NULL");
                }
            } while (!atSymbol(";") && peek().kind != TokenKind::End);
        }
        return c;
    }

    // DROP INDEX name ON t
    Statement dropIndex() {
        DropIndex d;
        d.name = name("an index name");
        expectWord("ON");
        d.table = tableName();
        return d;
    }

    bool atAggregate() const {
        // The parenthesis must follow at once, so a column named Count or Max can still be used as
        // a bare name.
        return (atWord("COUNT") || atWord("SUM") || atWord("MIN") || atWord("MAX") || atWord("AVG")) &&
               atSymbol("(", 1);
    }

    // COUNT(*), COUNT(col), SUM(col), MIN(col), MAX(col), AVG(col)
    ExprPtr aggregateCall() {
        // Call only when atAggregate() holds: the last case below takes any word it does not
        // recognize for AVG.
        const Token& word = next();
        auto e = node(ExprKind::Aggregate, word.offset);
        const std::string w = foldCase(word.text);
        e->aggregate = w == "count" ? AggregateKind::Count
                       : w == "sum" ? AggregateKind::Sum
                       : w == "min" ? AggregateKind::Min
                       : w == "max" ? AggregateKind::Max
                                    : AggregateKind::Avg;
        expectSymbol("(");
        // Only COUNT may take a star. SUM(*) goes on to columnName() and fails there. COUNT(*) is
        // told from COUNT(col) by its empty column name.
        if (e->aggregate == AggregateKind::Count && acceptSymbol("*")) {
            // every row
        } else {
            columnName(e->table, e->column);
        }
        expectSymbol(")");
        return e;
    }

    // Result of reading one column. The key flags are kept beside the column because they end up
    // as an index of the table, which the caller builds.
    struct ColumnDefinition {
        jet::Column column;
        bool primaryKey = false;
        bool unique = false;
        std::string constraintName;
    };

    int integerArgument() {
        const Token& t = peek();
        int v = 0;
        // The number must be used up to its last character: 12.5 stops at the point and 1E3 at the
        // E, so both are refused.
        if (t.kind != TokenKind::Number ||
            std::from_chars(t.text.data(), t.text.data() + t.text.size(), v).ptr !=
                t.text.data() + t.text.size())
            fail("expected a whole number");
        next();
        return v;
    }

    // The Jet type names, with their synonyms.
    void columnType(jet::Column& c) {
        using jet::ColumnType;
        const Token& t = peek();
        if (t.kind != TokenKind::Word) fail("expected a column type");
        const std::string w = foldCase(t.text);
        // Consumed before the lookup, which is why the unknown-type error at the end refers back
        // to pos_ - 1.
        next();
        // w has been folded to lower case, so the names in these lists must be written in lower
        // case to match.
        auto is = [&](std::initializer_list<const char*> names) {
            for (const char* n : names)
                if (w == n) return true;
            return false;
        };
        if (is({"text", "varchar", "char", "character", "string", "alphanumeric", "nvarchar",
                "nchar", "nationalchar"})) {
            // Three outcomes: TEXT(50) is Text of length 50, VARCHAR alone is Text of length 255,
            // and TEXT alone becomes Memo.
            c.type = ColumnType::Text;
            if (acceptSymbol("(")) {
                // Kept so that a bad length is reported at the number and not at the token after
                // it.
                const Token& at = peek();
                c.length = integerArgument();
                if (c.length < 1 || c.length > 255) failAt(at, "a text length is 1 to 255");
                expectSymbol(")");
            } else if (w == "text") {
                // Through the OLE DB provider a TEXT without a length is a memo.
                c.type = ColumnType::Memo;
            } else {
                c.length = 255;
            }
        } else if (is({"memo", "longtext", "longchar", "note", "ntext"})) {
            c.type = ColumnType::Memo;
        } else if (is({"long", "int", "integer", "integer4"})) {
            c.type = ColumnType::Long;
        } else if (is({"short", "smallint", "integer2"})) {
            // ColumnType::Integer is the type for SHORT; the SQL word INTEGER was already taken as
            // Long above.
            c.type = ColumnType::Integer;
        } else if (is({"byte", "tinyint", "integer1"})) {
            c.type = ColumnType::Byte;
        } else if (is({"bit", "yesno", "logical", "logical1", "boolean"})) {
            c.type = ColumnType::Boolean;
        } else if (is({"currency", "money"})) {
            c.type = ColumnType::Currency;
        } else if (is({"single", "real", "float4", "ieeesingle"})) {
            c.type = ColumnType::Single;
        } else if (is({"double", "float", "float8", "ieeedouble", "number"})) {
            c.type = ColumnType::Double;
        } else if (is({"datetime", "date", "time", "timestamp"})) {
            c.type = ColumnType::DateTime;
        } else if (is({"counter", "autoincrement", "identity"})) {
            c.type = ColumnType::Long;
            c.autoNumber = true;
            if (acceptSymbol("(")) {  // (seed, increment): accepted, the engine numbers from 1
                integerArgument();
                if (acceptSymbol(",")) integerArgument();
                expectSymbol(")");
            }
        } else if (is({"guid", "uniqueidentifier"})) {
            c.type = ColumnType::GUID;
        } else if (is({"binary", "varbinary"})) {
            c.type = ColumnType::Binary;
            c.length = 255;
            if (acceptSymbol("(")) {
                const Token& at = peek();
                c.length = integerArgument();
                if (c.length < 1 || c.length > 255) failAt(at, "a binary length is 1 to 255");
                expectSymbol(")");
            }
        } else if (is({"longbinary", "general", "oleobject", "image"})) {
            c.type = ColumnType::OLE;
        } else if (is({"decimal", "numeric", "dec"})) {
            c.type = ColumnType::Numeric;
            // Defaults for a bare DECIMAL. DECIMAL(10) changes only the precision, DECIMAL(10, 2)
            // both, and DECIMAL(5, 6) is refused because the scale exceeds the precision.
            c.precision = 18;
            c.scale = 0;
            if (acceptSymbol("(")) {
                const Token& at = peek();
                c.precision = integerArgument();
                if (acceptSymbol(",")) c.scale = integerArgument();
                if (c.precision < 1 || c.precision > 28 || c.scale < 0 || c.scale > c.precision)
                    failAt(at, "precision is 1 to 28 and scale 0 to the precision");
                expectSymbol(")");
            }
        } else {
            failAt(tokens_[pos_ - 1], "unknown column type");
        }
    }

    ColumnDefinition columnDefinition() {
        ColumnDefinition d;
        d.column.name = name("a column name");
        columnType(d.column);
        // Attributes may come in any order and may repeat; the first token that is none of them
        // ends the column, normally a comma or the closing parenthesis. A plain NULL changes
        // nothing and does not undo an earlier NOT NULL.
        for (;;) {
            if (acceptWord("NOT")) {
                expectWord("NULL");
                d.column.required = true;
            } else if (acceptWord("NULL")) {
            } else if (acceptWord("WITH")) {  // WITH COMPRESSION: Jet 4 always compresses where it can
                if (!acceptWord("COMPRESSION")) expectWord("COMP");
            } else if (acceptWord("CONSTRAINT")) {
                d.constraintName = name("a constraint name");
                // A name must be followed by PRIMARY KEY or UNIQUE; no other named constraint is
                // accepted.
                constraintKind(d.primaryKey, d.unique);
            } else if (atWord("PRIMARY") || atWord("UNIQUE")) {
                constraintKind(d.primaryKey, d.unique);
            } else {
                break;
            }
        }
        return d;
    }

    // Sets flags but does not clear them, so a column declared both PRIMARY KEY and UNIQUE has
    // both set and still gets a single index in createTable().
    void constraintKind(bool& primaryKey, bool& unique) {
        if (acceptWord("PRIMARY")) {
            expectWord("KEY");
            primaryKey = true;
        } else if (acceptWord("UNIQUE")) {
            unique = true;
        } else {
            fail("expected PRIMARY KEY or UNIQUE");
        }
    }

    static jet::Index makeIndex(std::string name, std::vector<std::string> columns,
                                bool primaryKey) {
        jet::Index ix;
        ix.name = std::move(name);
        // The second member marks the column as ascending; constraints have no syntax for a
        // direction.
        for (auto& c : columns) ix.columns.push_back({std::move(c), true});
        ix.primaryKey = primaryKey;
        // Both kinds of constraint forbid duplicates, but only a primary key also forbids nulls.
        ix.unique = true;
        ix.required = primaryKey;
        return ix;
    }

    Statement createTable() {
        expectWord("TABLE");
        CreateTable ct;
        ct.table = tableName();
        ct.def.name = ct.table.name;
        expectSymbol("(");
        do {
            // A bare word from this group starts a table constraint. A column with such a name has
            // to be bracketed, since a Quoted token does not match atWord().
            if (atWord("CONSTRAINT") || atWord("PRIMARY") || atWord("UNIQUE")) {
                std::string constraintName;
                if (acceptWord("CONSTRAINT")) constraintName = name("a constraint name");
                bool pk = false, unique = false;
                constraintKind(pk, unique);
                expectSymbol("(");
                std::vector<std::string> cols;
                do {
                    cols.push_back(name("a column name"));
                } while (acceptSymbol(","));
                expectSymbol(")");
                // An unnamed constraint is called PrimaryKey or takes its first column's name:
                // `UNIQUE (a, b)` makes index a. This must run before cols is moved into
                // makeIndex().
                if (constraintName.empty()) constraintName = pk ? "PrimaryKey" : cols.front();
                ct.def.indexes.push_back(makeIndex(constraintName, std::move(cols), pk));
            } else {
                ColumnDefinition d = columnDefinition();
                if (d.primaryKey || d.unique) {
                    std::string ixName = !d.constraintName.empty() ? d.constraintName
                                         : d.primaryKey          ? "PrimaryKey"
                                                                 : d.column.name;
                    // Copies the column name, so it has to stay ahead of the move of d.column
                    // below.
                    ct.def.indexes.push_back(makeIndex(ixName, {d.column.name}, d.primaryKey));
                }
                ct.def.columns.push_back(std::move(d.column));
            }
        } while (acceptSymbol(","));
        expectSymbol(")");
        return ct;
    }

    Statement alterTable() {
        expectWord("TABLE");
        AddColumn a;
        a.table = tableName();
        expectWord("ADD");
        acceptWord("COLUMN");
        // Remembered so that the refusal of a key points at the column name, not behind the whole
        // definition.
        const Token& at = peek();
        ColumnDefinition d = columnDefinition();
        // Only the column itself is passed on in the result, so an index for it would be lost
        // silently if this were not refused.
        if (d.primaryKey || d.unique) failAt(at, "a key on an added column is not supported");
        a.column = std::move(d.column);
        return a;
    }

    // --- expressions: OR < AND < NOT < comparison ---

    ExprPtr node(ExprKind kind, std::size_t offset) {
        // Fields not set by the caller keep their defaults; operand() relies on this for NULL,
        // where the literal is left untouched.
        auto e = std::make_unique<Expr>();
        e->kind = kind;
        e->offset = offset;
        return e;
    }

    // Builds to the left: `a OR b OR c` becomes (a OR b) OR c. AND binds tighter because each side
    // is a whole conjunction(), so `a OR b AND c` is a OR (b AND c).
    ExprPtr expression() {
        ExprPtr left = conjunction();
        while (atWord("OR")) {
            chain();
            auto e = node(ExprKind::Or, next().offset);
            e->left = std::move(left);
            e->right = conjunction();
            left = std::move(e);
        }
        return left;
    }

    ExprPtr conjunction() {
        ExprPtr left = negation();
        while (atWord("AND")) {
            chain();
            auto e = node(ExprKind::And, next().offset);
            e->left = std::move(left);
            e->right = negation();
            left = std::move(e);
        }
        return left;
    }

    ExprPtr negation() {
        // Each NOT enters this method again, so the guard bounds a long row of NOTs as well as
        // nested conditions.
        const Nested nested(*this);
        if (atWord("NOT")) {
            auto e = node(ExprKind::Not, next().offset);
            // NOT binds looser than a comparison: `NOT a = 1` negates the whole of a = 1.
            e->left = negation();
            return e;
        }
        return predicate();
    }

    ExprPtr predicate() {
        ExprPtr left = operand();
        // After an operand, NOT is taken only if IN or LIKE follows it, hence the lookahead;
        // otherwise it stays unread.
        if (atWord("IN") || (atWord("NOT") && atWord("IN", 1))) {
            auto e = node(ExprKind::In, peek().offset);
            e->negated = acceptWord("NOT");
            expectWord("IN");
            expectSymbol("(");
            do {
                e->list.push_back(operand());
                // NULL and signed numbers count as literals here, while a column or an aggregate
                // is refused.
                if (e->list.back()->kind != ExprKind::Literal) failAt(peek(), "IN takes a list of values");
            } while (acceptSymbol(","));
            expectSymbol(")");
            e->left = std::move(left);
            return e;
        }
        if (atWord("LIKE") || (atWord("NOT") && atWord("LIKE", 1))) {
            auto e = node(ExprKind::Like, peek().offset);
            e->negated = acceptWord("NOT");
            expectWord("LIKE");
            const Token& at = peek();
            e->right = operand();
            // A constant pattern is compiled once during parsing, so a malformed one such as '[a'
            // already fails here. A NULL pattern is allowed and leaves e->pattern unset, as does a
            // pattern taken from a column; a number, date or boolean is refused.
            if (e->right->kind == ExprKind::Literal) {
                if (const auto* text = std::get_if<std::string>(&e->right->literal))
                    e->pattern = std::make_shared<const LikePattern>(*text);
                else if (!jet::isNull(e->right->literal))
                    failAt(at, "LIKE takes a text for its pattern");
            }
            e->left = std::move(left);
            return e;
        }
        if (atWord("IS")) {
            auto e = node(ExprKind::IsNull, next().offset);
            e->negated = acceptWord("NOT");
            expectWord("NULL");
            e->left = std::move(left);
            return e;
        }
        static const std::pair<const char*, CompareOp> ops[] = {
            {"=", CompareOp::Eq}, {"<>", CompareOp::Ne}, {"<", CompareOp::Lt},
            {"<=", CompareOp::Le}, {">", CompareOp::Gt}, {">=", CompareOp::Ge}};
        // The lexer delivers <= and <> as single symbols and the comparison is exact, so the order
        // of this table does not matter. Only one operator is read: in `a = b = c` the second one
        // is left over.
        for (const auto& [sym, op] : ops) {
            if (atSymbol(sym)) {
                auto e = node(ExprKind::Compare, next().offset);
                e->op = op;
                e->left = std::move(left);
                e->right = operand();
                return e;
            }
        }
        // No operator follows, so the operand itself is the condition, as with a parenthesized
        // expression or a yes/no column.
        return left;
    }

    ExprPtr numberLiteral(const Token& t, bool negative) {
        auto e = node(ExprKind::Literal, t.offset);
        // The spelling is kept with its sign beside the converted value, since a double may not
        // hold every decimal digit.
        e->number = (negative ? "-" : "") + t.text;
        const bool integral = t.text.find_first_of(".eE") == std::string::npos;
        std::int64_t i = 0;
        // 12 is stored as a 64-bit integer, while 12.5 and 1E3 become doubles. Whole numbers too
        // large for 64 bits, such as 9223372036854775808, also fall through to double.
        if (integral && std::from_chars(t.text.data(), t.text.data() + t.text.size(), i).ec ==
                            std::errc()) {
            e->literal = negative ? -i : i;
        } else {
            double d = 0;
            if (std::from_chars(t.text.data(), t.text.data() + t.text.size(), d).ec != std::errc())
                failAt(t, "malformed number");
            e->literal = negative ? -d : d;
        }
        return e;
    }

    // Reads one value: a literal, a column, an aggregate or a parenthesized expression. There is
    // no arithmetic; a sign is accepted only directly before a number.
    ExprPtr operand() {
        const Token& t = peek();
        switch (t.kind) {
        case TokenKind::Number:
            next();
            return numberLiteral(t, false);
        case TokenKind::Text: {
            next();
            auto e = node(ExprKind::Literal, t.offset);
            e->literal = t.text;
            return e;
        }
        case TokenKind::Date: {
            // Parsed before next(), so that fail() still points at the date.
            const auto d = parseDateLiteral(t.text);
            if (!d) fail("not a valid date");
            next();
            auto e = node(ExprKind::Literal, t.offset);
            e->literal = *d;
            return e;
        }
        case TokenKind::Symbol:
            if (t.text == "(") {
                const Nested nested(*this);
                next();
                // Starts again at the lowest precedence, so whole conditions can stand inside
                // parentheses.
                ExprPtr e = expression();
                expectSymbol(")");
                return e;
            }
            if (t.text == "-" || t.text == "+") {
                next();
                const Token& n = peek();
                if (n.kind != TokenKind::Number) fail("expected a number");
                next();
                return numberLiteral(n, t.text == "-");
            }
            break;
        case TokenKind::Word:
            // The special words are tested before the column case. [NULL] and [True] are Quoted
            // tokens and so remain column names.
            if (equalsNoCase(t.text, "NULL")) {
                next();
                return node(ExprKind::Literal, t.offset);
            }
            if (atAggregate()) return aggregateCall();
            if (equalsNoCase(t.text, "TRUE") || equalsNoCase(t.text, "FALSE")) {
                next();
                auto e = node(ExprKind::Literal, t.offset);
                e->literal = equalsNoCase(t.text, "TRUE");
                return e;
            }
            // Any other word is tried as a column; name() then turns down clause words.
            [[fallthrough]];
        case TokenKind::Quoted: {
            auto e = node(ExprKind::Column, t.offset);
            columnName(e->table, e->column);
            return e;
        }
        default:
            break;
        }
        // Reached at the end of the statement and at symbols that cannot start a value, such as a
        // comma or a closing parenthesis.
        fail("expected a value or a column");
    }
};

}  // namespace

// Each call gets a fresh Parser, so the nesting and chaining counters start from zero.
ast::Statement parse(std::string_view sql) { return Parser(sql).statement(); }

}  // namespace jetsql
