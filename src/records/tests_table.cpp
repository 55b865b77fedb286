/*
 * Defines the Tests table and builds the SQL that reads and filters it. TestsColumns feeds
 * TestsTableDef, from which CreateStatDatabase makes a new file, while SchemaCheck adds the
 * TestMode column to an existing file that lacks it. FilterCondition turns the user's filter into
 * a condition, and RecordQueryCommand wraps such a condition into the full SELECT. Whatever the
 * user types reaches the SQL through QuoteSql, and filter text through ContainsPattern before
 * that.
 */
#include "records/tests_table.h"

#include "jet/database.h"
#include "jetsql/connection.h"
#include "jetsql/error.h"
#include "jetsql/result_set.h"
#include "jetsql/values.h"
#include "records/connection.h"
#include "records/error_texts.h"

namespace records {

namespace {

jet::Column text(const char* name, int length) {
    jet::Column c;
    c.name = name;
    c.type = jet::ColumnType::Text;
    c.length = length;
    return c;
}

jet::Column plain(const char* name, jet::ColumnType type) {
    jet::Column c;
    c.name = name;
    c.type = type;
    return c;
}

// The century rule matters: 2000 is a leap year, 1900 is not.
bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1..12, as it indexes the array; nextDay checks that first.
int daysInMonth(int y, int m) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leapYear(y) ? 29 : kDays[m - 1];
}

// Carries over month and year: 31.12.2023 gives 01.01.2024, and 28.02.2024 gives 29.02.2024.
CalendarDate nextDay(CalendarDate d) {
    if (d.month < 1 || d.month > 12 || d.day < 1) return d;  // no real date: written as given
    if (++d.day > daysInMonth(d.year, d.month)) {
        d.day = 1;
        if (++d.month > 12) {
            d.month = 1;
            ++d.year;
        }
    }
    return d;
}

// The sign stands before the zeros and is not part of the width: -5 in width 4 gives "-0005". A
// longer number is written in full.
void appendDigits(std::string& out, int value, int width) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    if (value < 0) out += '-';
    if (digits.size() < static_cast<std::size_t>(width)) out.append(width - digits.size(), '0');
    out += digits;
}

// Jet's date literal, month first; the slashes are the literal's own, never the user's separator.
std::string dateLiteral(const CalendarDate& d) {
    // 5 March 2024 becomes #03/05/2024#.
    std::string s = "#";
    appendDigits(s, d.month, 2);
    s += '/';
    appendDigits(s, d.day, 2);
    s += '/';
    appendDigits(s, d.year, 4);
    s += '#';
    return s;
}

}  // namespace

const std::vector<jet::Column>& TestsColumns() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const std::vector<jet::Column> columns = [] {
        std::vector<jet::Column> c;
        jet::Column counter = plain("Counter", jet::ColumnType::Long);
        counter.autoNumber = true;
        c.push_back(counter);
        c.push_back(text("DeviceID", 50));
        c.push_back(plain("SerialNo", jet::ColumnType::Long));
        c.push_back(plain("DateTime", jet::ColumnType::DateTime));
        c.push_back(text("AlcoholContent", 255));
        c.push_back(text("Units", 50));
        c.push_back(text("Temp", 255));
        c.push_back(text("TestMode", 50));
        c.push_back(plain("Calibr", jet::ColumnType::DateTime));
        c.push_back(text("GPSLOD", 255));
        c.push_back(text("GPSLAD", 255));
        static const char* const kFields[10] = {"Field1", "Field2", "Field3", "Field4", "Field5",
                                                "Field6", "Field7", "Field8", "Field9", "Field10"};
        // Field1 to Field5 hold 50, Field6 to Field10 hold 255.
        for (int i = 0; i < 10; ++i) c.push_back(text(kFields[i], i < 5 ? 50 : 255));
        return c;
    }();
    return columns;
}

jet::TableDef TestsTableDef() {
    jet::TableDef def;
    def.name = "Tests";
    def.columns = TestsColumns();
    // Counter is the primary key, as in the stat.mdb delivered with the program.
    jet::Index pk;
    pk.name = "PrimaryKey";
    pk.columns = {{"Counter", true}};
    pk.primaryKey = true;
    pk.unique = true;
    pk.required = true;
    def.indexes.push_back(pk);
    return def;
}

void CreateStatDatabase(const std::string& path) {
    try {
        auto db = jet::Database::create(path);
        db->createTable(TestsTableDef());
    } catch (const jet::Error& e) {
        throw Error("Не удалось создать базу данных.\n" + EngineErrorText(e));
    }
}

// Does nothing when TestMode is there, so a database that is up to date opens even if it cannot be
// written.
void SchemaCheck(Connection& connection) {
    // The columns "SELECT * FROM Tests" would yield are the table's own; reading them from its
    // definition spares fetching every row at start-up.
    jet::Database& db = connection.database();
    try {
        if (db.table("Tests").columnIndex("TestMode") >= 0) return;
    } catch (const jet::Error& e) {
        ThrowReadError("Не удалось прочитать таблицу Tests.", e);
    }
    // The migration is a write: a file that may not be written is refused unchanged.
    connection.checkWritable();
    try {
        jetsql::Connection sql(db);
        sql.executeNonQuery("ALTER TABLE [Tests] ADD COLUMN [TestMode] TEXT(50);");
    } catch (const std::exception& e) {
        ThrowWriteError(connection, "Не удалось добавить в таблицу Tests поле TestMode; база данных не изменена.", e);
    }
}

// Doubles each quote inside the text, so it cannot end the literal early: a'b becomes 'a''b'.
std::string QuoteSql(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '\'';
    for (char c : text) {
        if (c == '\'') out += '\'';
        out += c;
    }
    out += '\'';
    return out;
}

// Joins up to three parts with AND: dates, device, text. With none of them set the result is
// empty, which RecordQueryCommand takes as "all rows".
std::string FilterCondition(const FilterInput& input) {
    std::string cond;
    if (input.dateFilterOn) {
        // The day after `to` at 00:00:00, inclusive: a test stamped at that midnight counts.
        cond = "(Tests.DateTime>=" + dateLiteral(input.from) + ") AND (Tests.DateTime<=" +
               dateLiteral(nextDay(input.to)) + ")";
    }
    // Index 0 means no choice of device; for any other the condition compares the text, not the
    // index.
    if (input.deviceIndex != 0) {
        if (!cond.empty()) cond += " AND ";
        cond += "(DeviceID=" + QuoteSql(input.deviceText) + ")";
    }
    // Text of blanks only trims to nothing and adds no condition.
    if (const std::string text = TrimmedFilterText(input.text); !text.empty()) {
        // The typed text is only ever a quoted pattern: it cannot change what the statement does.
        const std::string pattern = QuoteSql(ContainsPattern(text));
        if (!cond.empty()) cond += " AND ";
        // The outer brackets hold the OR chain together. AND binds tighter, so without them the
        // date and device conditions would apply to the first column only.
        cond += "(";
        bool first = true;
        for (const std::string& column : TextFilterColumns()) {
            if (!first) cond += " OR ";
            first = false;
            cond += "(Tests." + column + " LIKE " + pattern + ")";
        }
        cond += ")";
    }
    return cond;
}

// These names go into the SQL unquoted, so they must remain plain column names of Tests.
const std::vector<std::string>& TextFilterColumns() {
    static const std::vector<std::string> columns = {"Field1", "Field2", "Field3", "Field4", "Field5", "Field6",
                                                     "Field7", "Field8", "Field9", "Field10", "GPSLOD", "GPSLAD"};
    return columns;
}

// Matches the text anywhere in a field. Wildcards the user types are put in brackets to stand for
// themselves: 5*a becomes *5[*]a*.
std::string ContainsPattern(std::string_view text) {
    std::string pattern = "*";
    for (char c : text) {
        if (c == '*' || c == '?' || c == '#' || c == '[') {
            pattern += '[';
            pattern += c;
            pattern += ']';
        } else {
            pattern += c;
        }
    }
    pattern += '*';
    return pattern;
}

// Removes spaces, tabs and line ends at both ends only; blanks inside the text stay part of the
// search.
std::string TrimmedFilterText(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

std::string RecordQueryCommand(std::string_view condition) {
    std::string command = "Select * FROM Tests";
    if (!condition.empty()) {
        // The brackets keep a condition with its own OR in one piece.
        command += " where ( ";
        command += condition;
        command += " )";
    }
    command += "\n\rORDER BY DeviceID,SerialNo";
    return command;
}

// One entry per distinct DeviceID, in whatever order the query yields them, as it asks for no
// sorting.
std::vector<std::string> DeviceList(Connection& connection) {
    std::vector<std::string> devices;
    try {
        jetsql::Connection sql(connection.database());
        const jetsql::ResultSet rows = sql.query("SELECT DISTINCT Tests.DeviceID FROM Tests");
        devices.reserve(rows.rowCount());
        for (std::size_t r = 0; r < rows.rowCount(); ++r) {
            const jet::Value v = rows.at(r, 0);
            // A Null becomes an empty entry instead of being dropped, so the list keeps one entry
            // per row.
            if (jet::isNull(v))
                devices.emplace_back();
            else if (const auto* s = std::get_if<std::string>(&v))
                devices.push_back(*s);
            else
                devices.push_back(jetsql::valueToText(v));
        }
    } catch (const jet::Error& e) {
        ThrowReadError("Не удалось прочитать список приборов.", e);
    } catch (const jetsql::Error& e) {
        // The SQL layer has an error type of its own, so both are caught to give the user the same
        // text.
        ThrowReadError("Не удалось прочитать список приборов.", e);
    }
    return devices;
}

}  // namespace records
