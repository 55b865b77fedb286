#pragma once
// What a supervisor asks of a set of tests: how many, with what result, in which test mode, how
// many made after the tester's adjustment ran out — in total and per day, week, month, year,
// tester or free field. One pass over the rows of the grid's filter, reading only the columns it
// needs, so the window, the printout and the command line count alike.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/format_settings.h"
#include "records/adjustment.h"
#include "records/sheet_export.h"

namespace records {

class Connection;

// The classes of the grid's row colour, alcohol found split into measured values and the
// qualitative "Обнаружен".
enum class ResultClass { NoResult, NotFound, Measured, Detected };
inline constexpr std::size_t kResultClassCount = 4;
ResultClass ClassifyResult(std::string_view storedResult);

// The tester's test modes by their stored texts; anything else (empty included) is Other.
enum class TestModeClass { Automatic, Manual, Refusal, Interrupted, Other };
inline constexpr std::size_t kTestModeClassCount = 5;
TestModeClass ClassifyTestMode(std::string_view storedMode);

enum class StatisticsGrouping { Day, Week, Month, Year, Device, FreeField };

struct StatisticsOptions {
    StatisticsGrouping by = StatisticsGrouping::Month;
    int freeField = 1;                // 1..10, for FreeField
    std::string freeFieldTitle;       // the field's title, for the table's first column
    AdjustmentRule adjustment;
};

struct StatisticsCounts {
    std::size_t total = 0;
    std::array<std::size_t, kResultClassCount> byResult{};
    std::array<std::size_t, kTestModeClassCount> byMode{};
    std::size_t overdue = 0;  // made on or after the day the tester's adjustment ran out

    std::size_t of(ResultClass c) const { return byResult[static_cast<std::size_t>(c)]; }
    std::size_t of(TestModeClass c) const { return byMode[static_cast<std::size_t>(c)]; }
    std::size_t alcoholFound() const { return of(ResultClass::Measured) + of(ResultClass::Detected); }
    // Alcohol found among the tests that gave a usable result; negative when none did.
    double alcoholShare() const;
    void add(const StatisticsCounts& other);
};

struct StatisticsGroup {
    std::string label;  // "05.03.2024", "04.03.2024 – 10.03.2024", "март 2024", "2024", a tester, a text
    StatisticsCounts counts;
};

struct Statistics {
    StatisticsGrouping by = StatisticsGrouping::Month;
    std::vector<StatisticsGroup> groups;  // periods in time order (undated last), other groups by text
    StatisticsCounts total;
};

// Counts the rows of Tests that meet the condition (FilterCondition's; empty for all). Throws
// Error with a Russian text when Tests cannot be read.
Statistics ComputeStatistics(Connection& connection, std::string_view condition, const StatisticsOptions& options);

// The table as the window shows it, the command line prints it and the CSV holds it: the first
// column names the groups, the last row is the total.
std::vector<std::string> StatisticsColumnTitles(const StatisticsOptions& options);
std::vector<std::vector<std::string>> StatisticsTable(const Statistics& statistics, const common::FormatSettings& fmt);

// Aligned text, one line per row, for a terminal.
std::string StatisticsText(const StatisticsOptions& options, const Statistics& statistics, const common::FormatSettings& fmt);
// The table for a spreadsheet (records/sheet_export.h, xlsx or CSV): counts as numbers, the share
// as a number of per cent with one decimal (empty without a usable result).
SheetTable StatisticsSheet(const StatisticsOptions& options, const Statistics& statistics);

}  // namespace records
