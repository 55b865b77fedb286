#pragma once
// The Tests table: its columns as the program declares them, the start-up migration, the
// filter condition and the record query's command text.

#include <string>
#include <string_view>
#include <vector>

#include "jet/value.h"

namespace records {

class Connection;

// Columns of Tests in declared order: Counter, DeviceID, SerialNo, DateTime, AlcoholContent,
// Units, Temp, TestMode, Calibr, GPSLOD, GPSLAD, Field1..Field10.
const std::vector<jet::Column>& TestsColumns();

// Tests as the delivered empty database declares it: the columns, Counter the primary key.
jet::TableDef TestsTableDef();

// A new Jet file at `path` holding an empty Tests; fails (Error) when the file exists. For the
// build's delivered stat.mdb and for tests; the program itself never creates stat.mdb.
void CreateStatDatabase(const std::string& path);

// Adds TestMode (text 50) when Tests lacks it; leaves the file untouched otherwise.
void SchemaCheck(Connection& connection);

struct CalendarDate {
    int year = 0, month = 0, day = 0;
};

struct FilterInput {
    bool dateFilterOn = false;
    CalendarDate from, to;
    int deviceIndex = 0;       // 0 = "Все"
    std::string deviceText;    // the entry's text when deviceIndex != 0
    std::string text;          // rows whose free fields or place hold it; blank: no text filter
};

// The selection condition shared by the record query and the export; possibly empty.
std::string FilterCondition(const FilterInput& input);

// The columns the text filter searches: the ten free fields and the place (GPSLOD, GPSLAD).
const std::vector<std::string>& TextFilterColumns();

// The text as a LIKE pattern that finds it anywhere in a text ("*...*"), Jet's pattern
// characters (`*`, `?`, `#`, `[`) bracketed so that each stands for itself.
std::string ContainsPattern(std::string_view text);

// The filter's text without the blanks at either end, as the filter searches it.
std::string TrimmedFilterText(std::string_view text);

// "Select * FROM Tests[ where ( cond )]\n\rORDER BY DeviceID,SerialNo"
std::string RecordQueryCommand(std::string_view condition);

// The text as a single-quoted SQL literal, quotes doubled. Every text that goes into a
// statement passes through here.
std::string QuoteSql(std::string_view text);

// Distinct DeviceID values in the order the database returns them; null becomes "".
std::vector<std::string> DeviceList(Connection& connection);

}  // namespace records
