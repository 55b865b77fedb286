/*
 * Counts test records by result class, test mode and overdue adjustment, group by group, and turns
 * the counts into string rows, aligned text or a spreadsheet table. ComputeStatistics runs one
 * SELECT, files each row under a single group and only at the end adds the groups up into the
 * total. The rendering functions work on that finished Statistics and read no database. They
 * depend on one fixed column order: the titles, the string rows and the sheet cells are three
 * separate lists that must be changed together.
 */
#include "records/statistics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <unordered_map>

#include "jet/text_codec.h"
#include "jet/value_text.h"
#include "jetsql/connection.h"
#include "records/connection.h"
#include "records/error_texts.h"
#include "records/result_evaluation.h"

namespace records {

namespace {

// Indexed by month - 1, so the order is the calendar's.
constexpr std::string_view kMonthNames[12] = {"январь", "февраль", "март",    "апрель",  "май",    "июнь",
                                              "июль",   "август",  "сентябрь", "октябрь", "ноябрь", "декабрь"};

// Pads with a zero on the left: 5 gives "05", 12 stays "12".
std::string TwoDigits(int n) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d", n);
    return text;
}

// Day, month, year with dots whatever the user's format settings are, so labels do not vary with
// the locale.
std::string DayText(const jet::CivilDateTime& c) {
    return TwoDigits(c.day) + "." + TwoDigits(c.month) + "." + std::to_string(c.year);
}

// A period as the day it begins (days since 1899-12-30) and its label.
struct Period {
    // Serves as the map key in ComputeStatistics, so all days of one period must give exactly the
    // same value here.
    double start;
    std::string label;
};

// Expects a whole day number; the caller has already cut off the time of day. With a fraction left
// in, two tests of one day would get different starts and so different groups.
Period PeriodOf(double day, StatisticsGrouping by) {
    jet::CivilDateTime c = jet::toCivil(jet::DateTime{day});
    switch (by) {
    case StatisticsGrouping::Day: return {day, DayText(c)};
    // Day 45356 (05.03.2024, a Tuesday): (45356 - 2) mod 7 is 1, so the week starts on 45355,
    // 04.03.2024. Adding 7 and taking the remainder again keeps the offset within 0..6 for days
    // before day 2, where fmod alone would be negative.
    case StatisticsGrouping::Week: {
        // Monday to Sunday. Day 2 (1900-01-01) was a Monday.
        const double monday = day - std::fmod(std::fmod(day - 2, 7) + 7, 7);
        const jet::CivilDateTime first = jet::toCivil(jet::DateTime{monday});
        const jet::CivilDateTime last = jet::toCivil(jet::DateTime{monday + 6});
        return {monday, DayText(first) + " – " + DayText(last)};
    }
    case StatisticsGrouping::Month:
        // Every day of the month collapses to the 1st, which gives them their common start; the
        // label needs only month and year.
        c.day = 1;
        return {jet::fromCivil(c).days, std::string(kMonthNames[c.month - 1]) + " " + std::to_string(c.year)};
    case StatisticsGrouping::Year:
        // Day and month both go back to 1 January, so that the whole year shares one start.
        c.day = 1;
        c.month = 1;
        return {jet::fromCivil(c).days, std::to_string(c.year)};
    case StatisticsGrouping::Device:
    case StatisticsGrouping::FreeField: break;
    }
    // ComputeStatistics does not come here: it asks for a period only when ByPeriod holds.
    return {day, {}};
}

// Chooses between the two ways of grouping in ComputeStatistics. A new kind of period has to be
// listed here as well as in PeriodOf, or its rows would be grouped by text.
bool ByPeriod(StatisticsGrouping by) {
    return by == StatisticsGrouping::Day || by == StatisticsGrouping::Week || by == StatisticsGrouping::Month ||
           by == StatisticsGrouping::Year;
}

// Null for a database Null or a value of another type. The pointer reaches into `v`, so callers
// keep the value in a local variable while they use the text.
const std::string* TextOf(const jet::Value& v) { return std::get_if<std::string>(&v); }

// A missing date becomes 0, which the callers treat as "no date".
double DaysOf(const jet::Value& v) {
    const auto* t = std::get_if<jet::DateTime>(&v);
    return t != nullptr ? t->days : 0;
}

std::string CountText(std::size_t n) { return std::to_string(n); }

// Takes a fraction, not a percentage: 0.125 gives "12.5", or "12,5" with a decimal comma. The
// negative value that alcoholShare returns for "no usable result" becomes an empty cell.
std::string ShareText(double share, const common::FormatSettings& fmt) {
    if (share < 0) return {};
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", share * 100);
    std::string s = text;
    if (const auto dot = s.find('.'); dot != std::string::npos) s[dot] = fmt.decimalSeparator;
    return s;
}

// Cyrillic letters take two bytes in UTF-8, so byte lengths would misalign the columns: "Год" is 6
// bytes but 3 wide.
std::size_t Width(std::string_view utf8) {
    // Characters, not bytes: every byte but a continuation byte starts one.
    return static_cast<std::size_t>(
        std::count_if(utf8.begin(), utf8.end(), [](char ch) { return (static_cast<unsigned char>(ch) & 0xC0) != 0x80; }));
}

}  // namespace

ResultClass ClassifyResult(std::string_view storedResult) {
    // The grid's row colour rule: below 0 no usable result, 0 or the code 14 nothing found.
    const double v = GetResultValue(storedResult);
    if (v < 0) return ResultClass::NoResult;
    if (v == 0 || v == kNotDetectedCode) return ResultClass::NotFound;
    // Both codes must be picked out before the last line, or they would be counted as measured
    // values.
    if (v == kDetectedCode) return ResultClass::Detected;
    return ResultClass::Measured;
}

// The comparison is exact: a different letter case or a stray space makes the mode Other.
TestModeClass ClassifyTestMode(std::string_view storedMode) {
    if (storedMode == "Автоматический") return TestModeClass::Automatic;
    if (storedMode == "Ручной забор") return TestModeClass::Manual;
    if (storedMode == "Отказ") return TestModeClass::Refusal;
    if (storedMode == "Выдох прерван") return TestModeClass::Interrupted;
    return TestModeClass::Other;
}

// Tests without a usable result are left out of the divisor: of 10 tests with 2 unusable and 2
// with alcohol, the share is 2 / 8 = 0.25. The -1 avoids a division by zero and keeps "nothing to
// judge" apart from a true share of 0.
double StatisticsCounts::alcoholShare() const {
    const std::size_t usable = total - of(ResultClass::NoResult);
    return usable == 0 ? -1 : static_cast<double>(alcoholFound()) / static_cast<double>(usable);
}

// The total is built only through this method, so a counter added to the struct must be added here
// too or the total row would show it as 0.
void StatisticsCounts::add(const StatisticsCounts& other) {
    total += other.total;
    for (std::size_t i = 0; i < byResult.size(); ++i) byResult[i] += other.byResult[i];
    for (std::size_t i = 0; i < byMode.size(); ++i) byMode[i] += other.byMode[i];
    overdue += other.overdue;
}

// The condition goes into the statement as it stands, so its texts must already be quoted, as
// FilterCondition does.
Statistics ComputeStatistics(Connection& connection, std::string_view condition, const StatisticsOptions& options) {
    Statistics statistics;
    statistics.by = options.by;
    const bool byPeriod = ByPeriod(options.by);
    std::string command = "SELECT DateTime, Calibr, AlcoholContent, TestMode";
    // The grouping column, when there is one, comes last, so the four before it keep their
    // positions for every grouping.
    if (options.by == StatisticsGrouping::Device) command += ", DeviceID";
    if (options.by == StatisticsGrouping::FreeField)
        command += ", Field" + std::to_string(std::clamp(options.freeField, 1, 10));
    command += " FROM Tests";
    if (!condition.empty()) command += " WHERE " + std::string(condition);
    jetsql::ResultSet rows;
    try {
        rows = jetsql::Connection(connection.database()).query(command);
    } catch (const std::exception& e) {
        ThrowReadError("Не удалось прочитать записи из базы данных.", e);
    }
    // Positions in the SELECT list above; the two must change together. kGroup exists only when
    // grouping by device or free field.
    enum { kDate, kAdjustment, kResult, kMode, kGroup };

    // Groups of one period share the day they begin; other groups share their text without
    // letter case (the label is the first spelling met). Undated rows go to a group of their own.
    struct Group {
        std::string label;
        StatisticsCounts counts;
    };
    // Ordered by the first day of the period, so the groups come out in time order without
    // sorting.
    std::map<double, Group> periods;
    std::unordered_map<std::string, Group> texts;
    Group undated{"Без даты", {}};
    // Rows of one day fall into one period: the last day's group is kept at hand.
    double lastDay = -1;
    // Stays valid while groups are added, because a std::map does not move its elements. The
    // starting day of -1 matches no row, as only days from 1 up are compared with it.
    Group* lastGroup = nullptr;

    const std::size_t count = rows.rowCount();
    for (std::size_t row = 0; row < count; ++row) {
        const double tested = DaysOf(rows.at(row, kDate));
        Group* group = nullptr;
        if (byPeriod) {
            const double day = std::floor(tested);
            // Written as a negation so that a value that is not a number also counts as undated. A
            // missing date arrives here as 0.
            if (!(tested >= 1)) {
                group = &undated;
            } else if (day == lastDay) {
                group = lastGroup;
            } else {
                Period p = PeriodOf(day, options.by);
                // Creates the group only for the first row of a period; later days of it find the
                // existing one, and their label is dropped.
                auto [it, added] = periods.try_emplace(p.start);
                if (added) it->second.label = std::move(p.label);
                group = &it->second;
                lastDay = day;
                lastGroup = group;
            }
        } else {
            const jet::Value v = rows.at(row, kGroup);
            const std::string* text = TextOf(v);
            // A Null and an empty text both become the empty key and so share one group.
            const std::string label = text != nullptr ? *text : std::string();
            auto [it, added] = texts.try_emplace(jet::foldCase(label));
            if (added) it->second.label = label.empty() ? "(не указано)" : label;
            group = &it->second;
        }

        StatisticsCounts& c = group->counts;
        // Each row adds one to the total, to one result class and to one mode, so either array
        // sums up to the total.
        ++c.total;
        const jet::Value result = rows.at(row, kResult);
        const std::string* resultText = TextOf(result);
        ++c.byResult[static_cast<std::size_t>(ClassifyResult(resultText ? *resultText : std::string_view()))];
        const jet::Value mode = rows.at(row, kMode);
        const std::string* modeText = TextOf(mode);
        ++c.byMode[static_cast<std::size_t>(ClassifyTestMode(modeText ? *modeText : std::string_view()))];
        // The adjustment is judged as of the moment of the test, not as of today, so old records
        // keep their verdict.
        const double adjusted = DaysOf(rows.at(row, kAdjustment));
        if (CheckAdjustment(adjusted, tested, options.adjustment).state == AdjustmentState::Overdue) ++c.overdue;
    }

    if (byPeriod) {
        for (auto& [start, g] : periods) statistics.groups.push_back({std::move(g.label), g.counts});
        // Shown only when there are such rows, and added after the map so that it stands last.
        if (undated.counts.total > 0) statistics.groups.push_back({undated.label, undated.counts});
    } else {
        for (auto& [key, g] : texts) statistics.groups.push_back({std::move(g.label), g.counts});
        // The hash map has no useful order. Labels are compared byte by byte, so upper and lower
        // case sort apart and "(не указано)" comes before labels that start with a letter or
        // digit.
        std::sort(statistics.groups.begin(), statistics.groups.end(),
                  [](const StatisticsGroup& a, const StatisticsGroup& b) { return a.label < b.label; });
    }
    // Every row went into exactly one group, so the sum counts each row once.
    for (const StatisticsGroup& g : statistics.groups) statistics.total.add(g.counts);
    return statistics;
}

std::vector<std::string> StatisticsColumnTitles(const StatisticsOptions& options) {
    std::string first;
    switch (options.by) {
    case StatisticsGrouping::Day: first = "День"; break;
    case StatisticsGrouping::Week: first = "Неделя"; break;
    case StatisticsGrouping::Month: first = "Месяц"; break;
    case StatisticsGrouping::Year: first = "Год"; break;
    case StatisticsGrouping::Device: first = "Прибор"; break;
    case StatisticsGrouping::FreeField:
        first = options.freeFieldTitle.empty() ? "Поле " + std::to_string(options.freeField) : options.freeFieldTitle;
        break;
    }
    return {first,          "Всего",       "Нет результата", "Не обнаружен", "Измерен",       "Обнаружен",
            "Доля с алкоголем, %", "Автоматический", "Ручной забор", "Отказ", "Выдох прерван", "Прочий режим",
            "Регулировка просрочена"};
}

// One row per group and the total row, without the titles, which the caller gets from
// StatisticsColumnTitles.
std::vector<std::vector<std::string>> StatisticsTable(const Statistics& statistics, const common::FormatSettings& fmt) {
    std::vector<std::vector<std::string>> table;
    const auto row = [&](const std::string& label, const StatisticsCounts& c) {
        table.push_back({label,
                         CountText(c.total),
                         CountText(c.of(ResultClass::NoResult)),
                         CountText(c.of(ResultClass::NotFound)),
                         CountText(c.of(ResultClass::Measured)),
                         CountText(c.of(ResultClass::Detected)),
                         ShareText(c.alcoholShare(), fmt),
                         CountText(c.of(TestModeClass::Automatic)),
                         CountText(c.of(TestModeClass::Manual)),
                         CountText(c.of(TestModeClass::Refusal)),
                         CountText(c.of(TestModeClass::Interrupted)),
                         CountText(c.of(TestModeClass::Other)),
                         CountText(c.overdue)});
    };
    for (const StatisticsGroup& g : statistics.groups) row(g.label, g.counts);
    // Written even when there are no groups; it then holds zeros and an empty share.
    row("Итого", statistics.total);
    return table;
}

std::string StatisticsText(const StatisticsOptions& options, const Statistics& statistics, const common::FormatSettings& fmt) {
    std::vector<std::vector<std::string>> table = StatisticsTable(statistics, fmt);
    // The titles go in before the widths are measured, so they widen their columns too, and
    // front() has a row to return.
    table.insert(table.begin(), StatisticsColumnTitles(options));
    std::vector<std::size_t> widths(table.front().size(), 0);
    for (const auto& r : table)
        for (std::size_t i = 0; i < r.size(); ++i) widths[i] = std::max(widths[i], Width(r[i]));
    std::string text;
    for (const auto& r : table) {
        std::string line;
        for (std::size_t i = 0; i < r.size(); ++i) {
            // The subtraction cannot go below zero, since each width is the largest in its column.
            const std::string pad(widths[i] - Width(r[i]), ' ');
            if (i > 0) line += "  ";
            line += i == 0 ? r[i] + pad : pad + r[i];  // names to the left, numbers to the right
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        text += line + "\n";
    }
    return text;
}

SheetTable StatisticsSheet(const StatisticsOptions& options, const Statistics& statistics) {
    auto cells = std::make_shared<std::vector<std::vector<SheetCell>>>();
    const auto number = [](double v) { return SheetCell{SheetCell::Kind::Number, {}, v}; };
    const auto row = [&](const std::string& label, const StatisticsCounts& c) {
        // Rounded to one decimal as a percentage: 0.1234 gives round(123.4) / 10 = 12.3. Below 0
        // the cell stays Empty rather than a number that would enter a spreadsheet's sums.
        const double share = c.alcoholShare();
        cells->push_back({SheetCell{SheetCell::Kind::Text, label, 0},
                          number(double(c.total)),
                          number(double(c.of(ResultClass::NoResult))),
                          number(double(c.of(ResultClass::NotFound))),
                          number(double(c.of(ResultClass::Measured))),
                          number(double(c.of(ResultClass::Detected))),
                          share < 0 ? SheetCell{} : number(std::round(share * 1000) / 10),
                          number(double(c.of(TestModeClass::Automatic))),
                          number(double(c.of(TestModeClass::Manual))),
                          number(double(c.of(TestModeClass::Refusal))),
                          number(double(c.of(TestModeClass::Interrupted))),
                          number(double(c.of(TestModeClass::Other))),
                          number(double(c.overdue))});
    };
    for (const StatisticsGroup& g : statistics.groups) row(g.label, g.counts);
    row("Итого", statistics.total);
    SheetTable table;
    table.titles = StatisticsColumnTitles(options);
    table.rows = cells->size();
    // The function is called after this one has returned, so it holds the cells itself through the
    // shared pointer; copies of the table share them. The indexes are not checked and must stay
    // within the rows and titles.
    table.cell = [cells](std::size_t r, std::size_t c) { return (*cells)[r][c]; };
    return table;
}

}  // namespace records
