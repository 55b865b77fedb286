/*
 * Runs a query over the test records and serves its rows by number to callers that show, sort or
 * delete them. open() builds a new State and installs it only when the result has the needed
 * columns; both forms of reorder() go through open() with a rewritten ORDER BY, and the second
 * then sorts by a computed key. Row numbers from callers are places in the order shown, and State
 * turns them into positions in the result. deleteRows() changes the table first and then drops the
 * same rows from the order shown, without running the query again.
 */
#include "records/record_query.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "common/number_text.h"
#include "jet/database.h"
#include "jet/value_text.h"
#include "jetsql/connection.h"
#include "jetsql/error.h"
#include "jetsql/result_set.h"
#include "jetsql/values.h"
#include "records/backup.h"
#include "records/connection.h"
#include "records/error_texts.h"
#include "records/tests_table.h"

namespace records {

struct RecordQuery::State {
    jetsql::ResultSet result;
    std::vector<std::string> names;
    // Rows shown, in their order, as positions in `result`: used once rows were deleted or
    // ordered by a key of the program's own; until then row n is position n.
    std::vector<std::uint32_t> shown;
    bool mapped = false;
    // Position of Counter in the result, set by open(); deleteRows() identifies rows by it.
    int counter = -1;

    std::size_t count() const { return mapped ? shown.size() : result.rowCount(); }
    // Does not check `row`: callers compare it with count() first.
    std::size_t physical(std::size_t row) const { return mapped ? shown[row] : row; }
};

namespace {

// `width` is a minimum filled with zeros: 7 gives "07" at width 2 and "7" at width 1, while 12 at
// width 1 stays "12".
void appendNumber(std::string& out, int value, int width) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*d", width, value);
    out += buf;
}

// A Jet date as the user's short date pattern gives it (yyyy, yy, mm, m, dd, d; '/' is the
// date separator), with the time of day when there is one.
std::string formatDate(double days, const common::FormatSettings& fmt) {
    const jet::CivilDateTime civil = jet::toCivil(jet::DateTime{days});
    const int y = civil.year, m = civil.month, d = civil.day;
    const int seconds = civil.hour * 3600 + civil.minute * 60 + civil.second;

    std::string out;
    const std::string& p = fmt.shortDateFormat;
    for (std::size_t i = 0; i < p.size();) {
        // Length of the run of letter `c` at i; `| 0x20` folds capitals, so "MM" counts as "mm".
        // For 5 March 2024 "dd.mm.yyyy" gives "05.03.2024", and "d/m/yy" with '.' as date
        // separator gives "5.3.24".
        auto run = [&](char c) {
            std::size_t n = 0;
            while (i + n < p.size() && (p[i + n] | 0x20) == c) ++n;
            return n;
        };
        const char c = static_cast<char>(p[i] | 0x20);
        if (c == 'y') {
            const std::size_t n = run('y');
            if (n <= 2) appendNumber(out, y % 100, 2); else appendNumber(out, y, 4);
            i += n;
        } else if (c == 'm') {
            const std::size_t n = run('m');
            appendNumber(out, m, n >= 2 ? 2 : 1);
            i += n;
        } else if (c == 'd') {
            const std::size_t n = run('d');
            appendNumber(out, d, n >= 2 ? 2 : 1);
            i += n;
        } else {
            // Takes the character from the pattern itself, not the folded `c`, so literal text
            // keeps its case.
            out += p[i] == '/' ? fmt.dateSeparator : p[i];
            ++i;
        }
    }
    // Midnight counts as no time of day, so such a value shows the date alone; 08:05:00 makes
    // 29100 seconds and is added in full.
    if (seconds != 0) {
        out += ' ';
        appendNumber(out, civil.hour, 2);
        out += fmt.timeSeparator;
        appendNumber(out, civil.minute, 2);
        out += fmt.timeSeparator;
        appendNumber(out, civil.second, 2);
    }
    return out;
}

// Runs f and words engine and SQL failures as a read error. An Error of this layer, such as one
// from opening the database, is not caught and keeps its text. ThrowReadError does not return, so
// the handlers need no value.
template <class F>
auto guarded(F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const jetsql::Error& e) {
        ThrowReadError("Не удалось прочитать записи из базы данных.", e);
    } catch (const jet::Error& e) {
        ThrowReadError("Не удалось прочитать записи из базы данных.", e);
    }
}

// Position of the last "ORDER BY" (any letter case), or npos.
std::size_t findOrderBy(const std::string& command) {
    // Goes backwards so that the last match wins and an ORDER BY earlier in the command is left
    // alone. The condition tests i before lowering it, which keeps the unsigned index from
    // wrapping at 0; starts with fewer than 8 characters left are skipped.
    for (std::size_t i = command.size(); i-- > 0;) {
        if (i + 8 > command.size()) continue;
        std::string word = command.substr(i, 8);
        for (char& c : word) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        if (word == "ORDER BY") return i;
    }
    return std::string::npos;
}

}  // namespace

RecordQuery::RecordQuery(Connection& connection) : connection_(connection) {}

RecordQuery::~RecordQuery() = default;

void RecordQuery::open(const std::string& command) {
    command_ = command;
    // The old result is let go before the query runs. If the query or the column check throws,
    // nothing is open, while command() already returns the new text.
    state_.reset();
    auto state = std::make_unique<State>();
    state->result = guarded([&] { return jetsql::Connection(connection_.database()).query(command); });
    // The grid, the report and the deletions address the columns of Tests by name.
    for (const jet::Column& c : TestsColumns()) {
        if (state->result.columnIndex(c.name) < 0)
            throw Error("В таблице Tests нет поля «" + c.name + "».");
    }
    for (const jet::Column& c : state->result.columns()) state->names.push_back(c.name);
    state->counter = state->result.columnIndex("Counter");
    // Installed last, so a State that lacks a column never becomes visible to the other methods.
    state_ = std::move(state);
}

void RecordQuery::close() { state_.reset(); }

bool RecordQuery::isOpen() const { return state_ != nullptr; }

const std::string& RecordQuery::command() const { return command_; }

void RecordQuery::reorder(std::string_view column, bool ascending) {
    // Only a column of Tests goes into the statement, by its declared name.
    const jet::Column* found = nullptr;
    for (const jet::Column& c : TestsColumns()) {
        if (jetsql::compareTextNoCase(c.name, column) == 0) found = &c;
    }
    if (!found) throw Error("В таблице Tests нет поля «" + std::string(column) + "».");
    // Everything from the last ORDER BY on is replaced: "SELECT * FROM Tests ORDER BY Temp" sorted
    // by Units descending becomes "SELECT * FROM Tests ORDER BY Units DESC".
    const std::size_t at = findOrderBy(command_);
    std::string command = at == std::string::npos ? command_ + "\n\r" : command_.substr(0, at);
    command += "ORDER BY " + found->name;
    if (!ascending) command += " DESC";
    open(command);
}

void RecordQuery::reorder(std::string_view column, bool ascending,
                          const std::function<double(std::string_view)>& key) {
    // Reopens first, so rows start in the column's own order and `shown` is unused; position r in
    // the loop below is therefore a position in the result.
    reorder(column, ascending);
    State& s = *state_;
    const int c = s.result.columnIndex(column);
    if (c < 0) return;
    std::vector<double> keys(s.result.rowCount());
    for (std::size_t r = 0; r < keys.size(); ++r) {
        const jet::Value v = s.result.at(r, static_cast<std::size_t>(c));
        const auto* text = std::get_if<std::string>(&v);
        // A value that is not text, null included, reaches `key` as an empty text. `key` must not
        // return NaN, which would break the ordering std::stable_sort relies on.
        keys[r] = key(text != nullptr ? std::string_view(*text) : std::string_view());
    }
    s.shown.resize(keys.size());
    for (std::size_t i = 0; i < s.shown.size(); ++i) s.shown[i] = static_cast<std::uint32_t>(i);
    // Orders positions, not rows. With texts "10" and "9" and a numeric key, 9 comes first.
    // Descending swaps the operands rather than reversing the list, so rows with equal keys keep
    // the order the query gave them.
    std::stable_sort(s.shown.begin(), s.shown.end(), [&](std::uint32_t a, std::uint32_t b) {
        return ascending ? keys[a] < keys[b] : keys[b] < keys[a];
    });
    s.mapped = true;
}

std::size_t RecordQuery::recordCount() const { return state_ ? state_->count() : 0; }

// The reference points into the current State, so it must not be used after open(), reorder() or
// close().
const std::vector<std::string>& RecordQuery::columnNames() const {
    static const std::vector<std::string> none;
    return state_ ? state_->names : none;
}

int RecordQuery::columnIndex(std::string_view name) const {
    return state_ ? state_->result.columnIndex(name) : -1;
}

// A closed query, or a row or column out of range, gives null, so -1 from columnIndex() can be
// passed straight in.
jet::Value RecordQuery::value(std::size_t row, int column) const {
    if (!state_ || row >= state_->count() || column < 0 ||
        static_cast<std::size_t>(column) >= state_->names.size())
        return {};
    return state_->result.at(state_->physical(row), static_cast<std::size_t>(column));
}

std::string RecordQuery::text(std::size_t row, int column, const common::FormatSettings& fmt) const {
    const jet::Value v = value(row, column);
    if (jet::isNull(v)) return {};
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    if (const auto* n = std::get_if<std::int64_t>(&v)) return std::to_string(*n);
    if (const auto* d = std::get_if<double>(&v)) return common::NumberText(*d, fmt.decimalSeparator);
    if (const auto* t = std::get_if<jet::DateTime>(&v)) return formatDate(t->days, fmt);
    if (const auto* b = std::get_if<bool>(&v)) return *b ? "True" : "False";
    std::string s = jetsql::valueToText(v);
    // These two types are numbers whose text from valueToText may hold '.', so the user's
    // separator is put in; texts of the remaining types are left as they are.
    if (std::holds_alternative<jet::Currency>(v) || std::holds_alternative<jet::Decimal>(v)) {
        for (char& c : s)
            if (c == '.') c = fmt.decimalSeparator;
    }
    return s;
}

// Null and values without a number give 0.0, which a caller cannot tell from a stored zero; a date
// gives its day count.
double RecordQuery::number(std::size_t row, int column) const {
    const jet::Value v = value(row, column);
    if (const auto* t = std::get_if<jet::DateTime>(&v)) return t->days;
    return jetsql::numericValue(v).value_or(0.0);
}

double RecordQuery::dateDays(std::size_t row, int column) const {
    const jet::Value v = value(row, column);
    if (const auto* t = std::get_if<jet::DateTime>(&v)) return t->days;
    return jetsql::numericValue(v).value_or(0.0);
}

std::size_t RecordQuery::deleteRows(std::vector<std::size_t> rows) {
    if (!state_) return 0;
    State& s = *state_;
    // Sorted, unique and in range: with 5 rows shown, {4, 1, 1, 9} becomes {1, 4}. lower_bound
    // needs the order, and so does the single pass at the end that drops these rows.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    rows.erase(std::lower_bound(rows.begin(), rows.end(), s.count()), rows.end());
    if (rows.empty()) return 0;

    // Each row is found by its Counter; where the result knows the row's place, that place
    // must still hold the same Counter, so a row is never mistaken for another.
    std::unordered_set<std::int64_t> counters;
    std::unordered_map<std::uint64_t, std::int64_t> places;
    // Packs page and row into one number: page 3, row 2 gives 3 * 65536 + 2 = 196610. Keys stay
    // distinct while the row fits in 16 bits.
    auto placeKey = [](jet::RowId id) { return (std::uint64_t(id.page) << 16) | id.row; };
    for (std::size_t r : rows) {
        const std::size_t p = s.physical(r);
        const jet::Value counter = s.result.at(p, static_cast<std::size_t>(s.counter));
        const auto* n = std::get_if<std::int64_t>(&counter);
        if (!n) continue;
        counters.insert(*n);
        if (s.result.hasRowIds()) places.emplace(placeKey(s.result.rowId(p)), *n);
    }
    // A file that may not be written refuses before anything changes.
    connection_.checkWritable();
    // A backup is made only for more than one row, after the check that writing is possible and
    // before the first change.
    if (rows.size() > 1) BackUpBeforeChange(connection_);
    auto remove = [&]() -> std::size_t {
        jet::Database& db = connection_.database();
        const int counterColumn = db.table("Tests").columnIndex("Counter");
        if (counterColumn < 0) throw Error("В таблице Tests нет поля «Counter».");
        std::vector<jet::RowId> ids;
        db.scan(
            "Tests",
            [&](jet::RowId id, std::span<const jet::Value> cells) {
                // The scan asks for the Counter column alone, so it is cells[0] whatever its place
                // in the table.
                const auto* n = std::get_if<std::int64_t>(&cells[0]);
                if (!n) return true;
                // With places known, a row must match in both place and Counter; a row that has
                // since moved is left alone. Counter alone decides only when the result gave no
                // places.
                if (!places.empty()) {
                    const auto it = places.find(placeKey(id));
                    if (it != places.end() && it->second == *n) ids.push_back(id);
                } else if (counters.count(*n)) {
                    ids.push_back(id);
                }
                return true;
            },
            std::span<const int>(&counterColumn, 1));
        if (ids.empty()) return 0;
        // Starts after the scan has gathered the ids, so the table is not changed while it is
        // being read.
        jet::Database::Transaction tx(db);
        const std::size_t n = db.deleteRows("Tests", ids);
        tx.commit();
        return n;
    };
    std::size_t removed = 0;
    try {
        removed = remove();
    } catch (const std::exception& e) {
        // Throws before `shown` is touched, so after a failure the rows on display stay as they
        // were.
        ThrowWriteError(connection_, "Не удалось удалить записи; база данных не изменена.", e);
    }

    // The deleted rows leave this result too.
    if (!s.mapped) {
        s.shown.resize(s.result.rowCount());
        for (std::size_t i = 0; i < s.shown.size(); ++i) s.shown[i] = static_cast<std::uint32_t>(i);
        s.mapped = true;
    }
    std::vector<std::uint32_t> kept;
    kept.reserve(s.shown.size() - rows.size());
    // Walks both sorted lists once: with `shown` {7, 2, 5, 9} and rows {1, 3}, places 1 and 3 are
    // skipped and {7, 5} remains. Since rows were cut to the count shown, the subtraction in
    // reserve cannot go below zero.
    std::size_t next = 0;
    for (std::size_t i = 0; i < s.shown.size(); ++i) {
        if (next < rows.size() && rows[next] == i) {
            ++next;
            continue;
        }
        kept.push_back(s.shown[i]);
    }
    s.shown = std::move(kept);
    return removed;
}

}  // namespace records
