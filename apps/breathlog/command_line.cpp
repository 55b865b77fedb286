/*
 * Runs one breathlog command without a window. RunCommandLine parses the arguments against two
 * tables, the commands and the options, then calls the runner named in the matching command row.
 * Runners turn option texts into dates, numbers and filters, which can still end in a usage error,
 * and those that need the database open it for the length of the run. Results go to the context's
 * out stream and failures to its err stream, and the runner's return value is the exit code.
 * Exceptions a runner does not handle come back to RunCommandLine, which maps them to exit code 2
 * or 1.
 */
#include "command_line.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <string_view>

#include "common/local_time.h"
#include "demo_tester.h"
#include "report_pdf_command.h"
#include "device/device_link.h"
#include "jet/value_text.h"
#include "records/connection.h"
#include "records/error_texts.h"
#include "records/statistics.h"
#include "records/sheet_export.h"
#include "settings/config.h"
#include "report/print_job.h"
#include "ui/grid_model.h"
#include "records/record_query.h"
#include "records/tester_download.h"
#include "records/tests_table.h"
#include "records/transfer.h"
#include "settings/config.h"

namespace breathlog {

namespace {

// A usage error: the text says what is wrong; the usage follows it.
struct UsageError {
    std::string text;
};

// The options a command may take, each once.
struct Option {
    std::string_view name;
    std::string_view value;  // what the value is called in the usage; empty for a switch
};

// Parse recognises an option by its row here, and a command lists the names it accepts in its own
// row. A name listed by a command but absent here would be refused as unknown. An empty value name
// makes the option a switch, so Parse takes no argument after it.
constexpr Option kOptions[] = {
    {"--from", "ГГГГ-ММ-ДД"},
    {"--to", "ГГГГ-ММ-ДД"},
    {"--device", "НОМЕР"},
    {"--text", "ТЕКСТ"},
    {"--first", "K"},
    {"--count", "N"},
    {"--demo-tester", ""},
    {"--by", "day|week|month|year|device|field1..field10"},
    {"--csv", "ФАЙЛ.csv"},
    {"--xlsx", "ФАЙЛ.xlsx"},
};

struct Arguments {
    std::string operand;                          // the command's FILE, when it takes one
    // std::less<> lets find() compare a string_view with the stored names directly, without
    // building a std::string for the lookup.
    std::map<std::string, std::string, std::less<>> options;  // name -> value ("" for a switch)

    bool has(std::string_view name) const { return options.find(name) != options.end(); }
    // Null when the option was not given. The pointer leads into the map, so it stays good as long
    // as this Arguments object lives and the entry is not removed.
    const std::string* value(std::string_view name) const {
        const auto it = options.find(name);
        return it == options.end() ? nullptr : &it->second;
    }
};

using Runner = int (*)(const Arguments&, CommandLineContext&);

// The commands: a new one is one more line here and its runner.
struct Command {
    std::string_view name;
    std::string_view operand;                  // what the operand is called; empty: none
    // Options Parse accepts with this command; Usage prints them in this order.
    std::vector<std::string_view> options;
    // Returns the exit code. It may also throw UsageError for a malformed value, because Parse
    // checks only that a value is present, not its form.
    Runner run;
};

// Declared ahead of the table, which takes the runners' addresses before their definitions appear.
int RunImport(const Arguments& arguments, CommandLineContext& context);
int RunExport(const Arguments& arguments, CommandLineContext& context);
int RunExportXlsx(const Arguments& arguments, CommandLineContext& context);
int RunExportCsv(const Arguments& arguments, CommandLineContext& context);
int RunDownload(const Arguments& arguments, CommandLineContext& context);
int RunReport(const Arguments& arguments, CommandLineContext& context);
int RunStatistics(const Arguments& arguments, CommandLineContext& context);
int RunHelp(const Arguments& arguments, CommandLineContext& context);
int RunVersion(const Arguments& arguments, CommandLineContext& context);

const std::vector<Command>& Commands() {
    // Built on the first call and kept until the program ends, so the pointers FindCommand returns
    // into it, one of which is kept in Parsed, stay valid.
    static const std::vector<Command> commands = {
        {"--import", "ФАЙЛ", {}, RunImport},
        {"--export", "ФАЙЛ", {"--from", "--to", "--device", "--text"}, RunExport},
        {"--export-xlsx", "ФАЙЛ.xlsx", {"--from", "--to", "--device", "--text"}, RunExportXlsx},
        {"--export-csv", "ФАЙЛ.csv", {"--from", "--to", "--device", "--text"}, RunExportCsv},
        {"--download", "", {"--first", "--count", "--demo-tester"}, RunDownload},
        {"--report-pdf", "ФАЙЛ.pdf", {"--from", "--to", "--device", "--text"}, RunReport},
        {"--statistics", "", {"--from", "--to", "--device", "--text", "--by", "--csv", "--xlsx"}, RunStatistics},
        {"--help", "", {}, RunHelp},
        {"--version", "", {}, RunVersion},
    };
    return commands;
}

// Exact match only: no abbreviations and no "--name=value" form. Null tells Parse to try the
// argument as an option next.
const Command* FindCommand(std::string_view name) {
    for (const Command& c : Commands())
        if (c.name == name) return &c;
    return nullptr;
}

const Option* FindOption(std::string_view name) {
    for (const Option& o : kOptions)
        if (o.name == name) return &o;
    return nullptr;
}

// Generated from the two tables, so a new row shows up here by itself. The download row, for
// example, gives "  breathlog --download [--first K] [--count N] [--demo-tester]". The first line
// is a heading, and RunHelp relies on that when it inserts a line after it.
std::string Usage() {
    std::string text = "Использование:\n";
    for (const Command& c : Commands()) {
        text += "  breathlog " + std::string(c.name);
        if (!c.operand.empty()) text += " " + std::string(c.operand);
        for (std::string_view name : c.options) {
            const Option* o = FindOption(name);
            text += " [" + std::string(name);
            if (o != nullptr && !o->value.empty()) text += " " + std::string(o->value);
            text += "]";
        }
        text += "\n";
    }
    return text;
}

struct Parsed {
    // Set whenever Parse returns normally, since Parse throws when no command was found;
    // RunCommandLine therefore calls through it without a test.
    const Command* command = nullptr;
    Arguments arguments;
};

// Goes through the arguments once, left to right. An operand or option value must directly follow
// its name, while options may stand before or after the command. Throws UsageError at the first
// problem found.
Parsed Parse(const std::vector<std::string>& args) {
    Parsed parsed;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // A reference to the element, not to position i, so it still names the option after
        // takeValue has moved i on to the value.
        const std::string& arg = args[i];
        auto takeValue = [&](std::string_view what) -> std::string {
            // An argument beginning with "--" counts as the next option, not as a value: "--from
            // --to 2024-01-31" reports that --from lacks its value. A single dash passes, so "-5"
            // reaches the number parser. A file whose name begins with two dashes can be given as
            // "./--name".
            if (i + 1 >= args.size() || args[i + 1].rfind("--", 0) == 0)
                throw UsageError{"После " + arg + " нужно указать " + std::string(what) + "."};
            // Advancing i here consumes the value, so the loop does not examine it again as a
            // command or option.
            return args[++i];
        };
        if (const Command* command = FindCommand(arg)) {
            // Also refuses the same command given twice.
            if (parsed.command != nullptr)
                throw UsageError{"Команды " + std::string(parsed.command->name) + " и " + arg +
                                 " нельзя выполнить вместе."};
            parsed.command = command;
            if (!command->operand.empty()) parsed.arguments.operand = takeValue(command->operand);
        } else if (const Option* option = FindOption(arg)) {
            if (parsed.arguments.has(arg)) throw UsageError{"Параметр " + arg + " указан дважды."};
            parsed.arguments.options[arg] = option->value.empty() ? std::string() : takeValue(option->value);
        } else {
            throw UsageError{"Неизвестный параметр: " + arg + "."};
        }
    }
    if (parsed.command == nullptr) throw UsageError{"Не указана команда."};
    // Checked after the loop because an option may precede its command, as in "--from 2024-01-01
    // --export FILE", where the command is not yet known when --from is read.
    for (const auto& [name, value] : parsed.arguments.options) {
        const auto& allowed = parsed.command->options;
        if (std::find(allowed.begin(), allowed.end(), name) == allowed.end())
            throw UsageError{"Параметр " + name + " не относится к команде " + std::string(parsed.command->name) + "."};
    }
    return parsed;
}

// A date as YYYY-MM-DD, a real calendar day.
records::CalendarDate ParseDate(const Arguments& arguments, std::string_view name) {
    // The option must be present: callers test has() first, as the pointer is used without a null
    // check.
    const std::string& text = *arguments.value(name);
    const auto bad = UsageError{"Дата " + std::string(name) + " должна иметь вид ГГГГ-ММ-ДД: " + text + "."};
    // The length and both dashes are checked first, so the fixed offsets 0, 5 and 8 used below lie
    // inside the text.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') throw bad;
    auto number = [&](std::size_t at, std::size_t length) {
        int value = 0;
        const char* begin = text.data() + at;
        const auto [end, ec] = std::from_chars(begin, begin + length, value);
        // The whole slice must be digits that from_chars consumes: in "2024-1a-05" it stops after
        // the "1", end falls short and the date is refused. A minus sign is read as part of a
        // number, and the range check below then rejects the negative value.
        if (ec != std::errc() || end != begin + length) throw bad;
        return value;
    };
    records::CalendarDate d{number(0, 4), number(5, 2), number(8, 2)};
    // February has 29 here; the leap-year condition below takes the extra day away in other years.
    // 2023-02-29 passes the table but fails that condition, as does 1900-02-29, while 2000-02-29
    // is accepted because 2000 divides by 400.
    static constexpr int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (d.year % 4 == 0 && d.year % 100 != 0) || d.year % 400 == 0;
    // The month is tested before kDays is indexed, and the short-circuit keeps a month of 0 or 13
    // from reading outside the table. Years below 100 are refused as well.
    if (d.year < 100 || d.month < 1 || d.month > 12 || d.day < 1 || d.day > kDays[d.month - 1] ||
        (d.month == 2 && d.day == 29 && !leap))
        throw bad;
    return d;
}

// A whole number as the download dialog's boxes take it.
int ParseWholeNumber(const Arguments& arguments, std::string_view name) {
    // As in ParseDate, the caller makes sure the option was given.
    const std::string& text = *arguments.value(name);
    int value = 0;
    // from_chars does not accept a leading plus, so it is skipped when something follows it: "+5"
    // gives 5, while a lone "+" is left in place and fails.
    const char* begin = text.data() + (text.size() > 1 && text[0] == '+' ? 1 : 0);
    const auto [end, ec] = std::from_chars(begin, text.data() + text.size(), value);
    // Trailing characters, leading spaces and numbers too large for int are all refused. Zero and
    // negative numbers pass; RunDownload leaves judging them to DownloadRangeValid.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        throw UsageError{"После " + std::string(name) + " нужно указать целое число: " + text + "."};
    return value;
}

// config.ini of the data folder.
settings::IniFile ConfigFile(CommandLineContext& context) {
    const std::string folder = context.dataFolder();
    // Going through u8string makes the path read the folder's bytes as UTF-8. A path built from a
    // plain std::string would use the system's narrow encoding on Windows and could garble
    // Cyrillic folder names.
    return settings::IniFile(std::filesystem::path(std::u8string(folder.begin(), folder.end())) /
                             std::string(settings::kConfigFileName));
}

// The database as the window's start leaves it: opened, TestMode added where it is missing.
std::unique_ptr<records::Connection> OpenDatabase(CommandLineContext& context) {
    auto connection = std::make_unique<records::Connection>(context.databasePath());
    // Set before SchemaCheck, which can already change the database.
    connection->setBackupKeep(settings::readBackupKeep(ConfigFile(context)));
    records::SchemaCheck(*connection);
    return connection;
}

// Today as days since 1899-12-30, by the local clock.
double TodayDays() {
    const std::tm local = common::LocalTime(std::time(nullptr));
    // tm_year counts from 1900 and tm_mon from 0: 5 March 2024 arrives as 124, 2, 5 and becomes
    // 2024, 3, 5.
    return jet::fromCivil({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday}).days;
}

// Returns the exit code so that a runner can report and leave in one statement, "return
// Fail(...)".
int Fail(CommandLineContext& context, const std::string& text) {
    *context.err << text << "\n";
    return kExitFailed;
}

int RunImport(const Arguments& arguments, CommandLineContext& context) {
    auto connection = OpenDatabase(context);
    records::ImportCounts counts;
    // Only the import itself gets the import-failed heading. An error while opening the database
    // passes on to RunCommandLine, which prints it without one.
    try {
        counts = records::ImportTests(*connection, arguments.operand);
    } catch (const std::exception& e) {
        return Fail(context, records::ImportFailedText() + "\n" + records::UserErrorText(e));
    }
    *context.out << records::ImportSummaryText(counts) << "\n";
    return kExitDone;
}

// The window's filter from --from, --to, --device and --text, for every command that takes them.
// One end of the date range alone leaves it open on the other side.
records::FilterInput FilterFromArguments(const Arguments& arguments) {
    records::FilterInput filter;
    filter.dateFilterOn = arguments.has("--from") || arguments.has("--to");
    // The open ends are far dates rather than a missing bound, so "--from 2024-01-01" alone
    // becomes 2024-01-01 to 9999-12-30. With neither option dateFilterOn stays false.
    filter.from = arguments.has("--from") ? ParseDate(arguments, "--from") : records::CalendarDate{1899, 12, 30};
    filter.to = arguments.has("--to") ? ParseDate(arguments, "--to") : records::CalendarDate{9999, 12, 30};
    if (const std::string* device = arguments.value("--device")) {
        // A positive index marks an instrument as chosen; 1 is not its place in any list.
        // RunReportPdf looks the text up in the database's device list and replaces both fields
        // with the match.
        filter.deviceIndex = 1;
        filter.deviceText = *device;
    }
    if (const std::string* text = arguments.value("--text")) filter.text = *text;
    return filter;
}

int RunExport(const Arguments& arguments, CommandLineContext& context) {
    // Built before the database is opened, so a malformed date ends the run with the usage text
    // and the database untouched.
    const std::string condition = records::FilterCondition(FilterFromArguments(arguments));

    auto connection = OpenDatabase(context);
    {
        // As the window: nothing is exported when nothing would be shown.
        records::RecordQuery query(*connection);
        query.open(records::RecordQueryCommand(condition));
        if (query.recordCount() == 0) return Fail(context, records::NoDataToExportText());
    }
    std::size_t exported = 0;
    try {
        // Runs after the block above has destroyed the query, so that query is no longer open on
        // the connection. The same condition string serves both, so the check and the export
        // select by the same filter.
        exported = records::ExportTests(*connection, arguments.operand, condition);
    } catch (const records::CreateDatabaseError&) {
        return Fail(context, records::CannotCreateDatabaseText());
    }
    *context.out << records::ExportSummaryText(exported) << "\n";
    return kExitDone;
}

// The grid's columns as the window shows them after its start: the designed ones, then each free
// field that section Titles names, with that title, in field order.
std::vector<records::SheetColumn> StartColumns(CommandLineContext& context) {
    std::vector<records::SheetColumn> columns;
    // kFirstFreeFieldColumn serves as the count of designed columns, which come before the free
    // fields.
    for (int c = 0; c < ui::kFirstFreeFieldColumn; ++c)
        columns.push_back({ui::GridColumns()[std::size_t(c)].field, ui::GridColumns()[std::size_t(c)].title});
    std::map<int, std::string> titles;  // in field order
    // Collected into a std::map first so that the columns come out by field number, whatever order
    // the titles arrive in.
    for (const auto& [field, title] :
         report::ParseFreeFieldTitles(ConfigFile(context).readSection(settings::kTitlesSection)).titles)
        titles[field] = title.toStdString();
    // The keys count from 0 and the database fields from 1: key 2 becomes the column "Field3".
    for (const auto& [k, title] : titles) columns.push_back({"Field" + std::to_string(k + 1), title});
    return records::WithResultUnit(std::move(columns));
}

// The filtered records in the grid's order into a sheet people total.
int RunSheetExport(const Arguments& arguments, CommandLineContext& context, bool xlsx) {
    const std::string condition = records::FilterCondition(FilterFromArguments(arguments));
    auto connection = OpenDatabase(context);
    records::RecordQuery query(*connection);
    query.open(records::RecordQueryCommand(condition));
    if (query.recordCount() == 0) return Fail(context, records::NoDataToExportText());
    std::vector<std::size_t> rows(query.recordCount());
    // The writers take a list of row numbers; 0, 1, 2 and so on selects each record once in the
    // query's own order.
    for (std::size_t r = 0; r < rows.size(); ++r) rows[r] = r;
    const std::vector<records::SheetColumn> columns = StartColumns(context);
    if (xlsx)
        records::WriteXlsxSheet(query, rows, columns, arguments.operand, context.format);
    else
        records::WriteCsvSheet(query, rows, columns, arguments.operand, context.format);
    *context.out << records::SheetSavedText(rows.size(), arguments.operand) << "\n";
    return kExitDone;
}

int RunExportXlsx(const Arguments& arguments, CommandLineContext& context) {
    return RunSheetExport(arguments, context, true);
}

int RunExportCsv(const Arguments& arguments, CommandLineContext& context) {
    return RunSheetExport(arguments, context, false);
}

// Printing goes through the print job of the window's print button (report_pdf_command.h).
int RunReport(const Arguments& arguments, CommandLineContext& context) {
    return RunReportPdf(FilterFromArguments(arguments), arguments.operand, context);
}

int RunDownload(const Arguments& arguments, CommandLineContext& context) {
    // Parsed before the tester is asked anything.
    const bool firstGiven = arguments.has("--first");
    const bool countGiven = arguments.has("--count");
    // These defaults matter only until the tester has answered: the 0 for count is never used as a
    // count, because countGiven decides below.
    const int first = firstGiven ? ParseWholeNumber(arguments, "--first") : 1;
    const int count = countGiven ? ParseWholeNumber(arguments, "--count") : 0;
    // Declared before link so that it is destroyed after it: the link may still use the simulated
    // tester while Close runs.
    std::unique_ptr<device::SimulatedTester> demo;
    if (arguments.has("--demo-tester")) demo = MakeDemoTester();

    common::UseDownloadDateFormat(context.format);
    auto connection = OpenDatabase(context);
    // Asked before connecting, so a database that cannot be written ends the run before the tester
    // is read.
    connection->checkWritable();

    device::DeviceLink link;
    device::DeviceInfo info;
    struct Close {
        device::DeviceLink& link;
        // Closes the link on each way out below, including a failed connection, an early return
        // and an exception. Being declared after link, it runs while link still exists.
        ~Close() { device::CloseDeviceLink(link); }
    } close{link};
    switch (records::ConnectTester(link, demo.get(), info)) {
    case records::TesterAnswer::NotFound: return Fail(context, records::TesterNotFoundText());
    case records::TesterAnswer::Unidentified: return Fail(context, records::TesterUnidentifiedText());
    case records::TesterAnswer::Identified: break;
    }

    const int total = info.recordCount;
    // An empty tester counts as success only when no range was asked for. With --first or --count
    // the run goes on to the range check.
    if (total == 0 && !firstGiven && !countGiven) {
        // Nothing to read: the tester is empty.
        *context.out << records::DownloadSummaryText(0, 0, 0, "\n") << "\n";
        return kExitDone;
    }
    // As the window proposes: from the first record, all the rest.
    const int from = first;
    // Both ends count, hence the + 1: with 300 records and --first 291 it asks for 300 - 291 + 1 =
    // 10, records 291 to 300.
    const int many = countGiven ? count : total - from + 1;
    if (!records::DownloadRangeValid(from, many, total)) return Fail(context, records::DownloadRangeText());

    const records::DownloadResult result =
        records::DownloadRecords(*connection, link, info.serialNumber, from, many, context.format);
    *context.out << records::DownloadSummaryText(total, many, result.newRecords, "\n") << "\n";
    const std::string adjustment = records::AdjustmentNoticeText(
        info.serialNumber, result.latestAdjustmentDays, TodayDays(), settings::readAdjustmentSetting(ConfigFile(context)));
    if (!adjustment.empty()) *context.out << adjustment << "\n";
    // Tested last, so a download that broke off still reports its new records and any adjustment
    // notice on standard output before the run ends with exit code 1.
    if (!result.complete) return Fail(context, records::IncompleteDownloadText(result, "\n"));
    return kExitDone;
}

// The statistics window's table for the window's filter: aligned text on standard output, or
// the same table as CSV or xlsx into a file.
int RunStatistics(const Arguments& arguments, CommandLineContext& context) {
    records::StatisticsOptions options;
    if (const std::string* by = arguments.value("--by")) {
        static const std::pair<std::string_view, records::StatisticsGrouping> kGroupings[] = {
            {"day", records::StatisticsGrouping::Day},     {"week", records::StatisticsGrouping::Week},
            {"month", records::StatisticsGrouping::Month}, {"year", records::StatisticsGrouping::Year},
            {"device", records::StatisticsGrouping::Device}};
        const auto it = std::find_if(std::begin(kGroupings), std::end(kGroupings),
                                     [&](const auto& g) { return g.first == *by; });
        // Stays 0 unless a number is read. For a number too large for int, from_chars consumes the
        // digits but leaves this unchanged, so the lower bound of 1 refuses it. "field10" is
        // accepted; "field", "field0", "field11" and "field3x" are not.
        int field = 0;
        if (it != std::end(kGroupings)) {
            options.by = it->second;
        } else if (by->size() > 5 && by->rfind("field", 0) == 0 &&
                   std::from_chars(by->data() + 5, by->data() + by->size(), field).ptr == by->data() + by->size() &&
                   field >= 1 && field <= 10) {
            options.by = records::StatisticsGrouping::FreeField;
            options.freeField = field;
        } else {
            throw UsageError{"После --by нужно указать day, week, month, year, device или field1…field10: " + *by + "."};
        }
    }
    const settings::IniFile ini = ConfigFile(context);
    options.adjustment = settings::readAdjustmentSetting(ini);
    if (options.by == records::StatisticsGrouping::FreeField)
        options.freeFieldTitle =
            ini.readKey(settings::kTitlesSection, std::to_string(options.freeField - 1)).value_or(std::string());

    const std::string condition = records::FilterCondition(FilterFromArguments(arguments));
    auto connection = OpenDatabase(context);
    const records::Statistics statistics = records::ComputeStatistics(*connection, condition, options);

    const std::string* csv = arguments.value("--csv");
    const std::string* xlsx = arguments.value("--xlsx");
    // With a file option the table goes to the file or files instead of standard output. Both
    // options may be given together, and both files then come from the same computed sheet.
    if (csv != nullptr || xlsx != nullptr) {
        const records::SheetTable sheet = records::StatisticsSheet(options, statistics);
        try {
            if (csv != nullptr) records::WriteCsvTable(sheet, *csv, context.format);
            if (xlsx != nullptr) records::WriteXlsxTable(sheet, *xlsx, "Статистика");
        } catch (const records::Error& e) {
            return Fail(context, e.what());
        }
        // Reached only when the writes asked for have succeeded, so no file is announced as saved
        // after an error.
        for (const std::string* file : {csv, xlsx})
            if (file != nullptr) *context.out << "Статистика записана в файл " << *file << ".\n";
        return kExitDone;
    }
    *context.out << records::StatisticsText(options, statistics, context.format);
    return kExitDone;
}

int RunHelp(const Arguments&, CommandLineContext& context) {
    // The window's own line first, then the commands without a window.
    std::string usage = Usage();
    // Inserted just after the first newline, that is, below the heading and above the first
    // command. This line is not in the table because the window is no command of Parse.
    usage.insert(usage.find('\n') + 1, "  breathlog [--demo-tester]\n");
    *context.out << "breathlog: загрузка, просмотр, печать, выгрузка и загрузка результатов проверок алкотестера.\n"
                    "\n"
                 << usage
                 << "\n"
                    "Без параметров открывается окно программы; --demo-tester подключает имитацию прибора\n"
                    "вместо USB. Без окна: --import добавляет новые записи из файла выгрузки, --export выгружает\n"
                    "записи (за даты, по прибору, с текстом --text в свободных полях или месте, без учёта\n"
                    "регистра) в новый файл, --export-xlsx и --export-csv сохраняют их таблицей для Excel,\n"
                    "--download загружает записи прибора, --statistics считает проверки по результатам,\n"
                    "режимам и просроченной регулировке. Перед импортом программа сохраняет копию stat.mdb\n"
                    "в папке backup рядом с ней.\n"
                    "Код завершения: 0 выполнено, 1 ошибка (причина в стандартном потоке ошибок),\n"
                    "2 неверные параметры.\n"
                    "\n"
                    "Файлы config.ini, stat.mdb и report.fr3 лежат рядом с программой, если там есть\n"
                    "config.ini, иначе в папке данных пользователя (~/.local/share/breathlog).\n";
    return kExitDone;
}

int RunVersion(const Arguments&, CommandLineContext& context) {
    *context.out << "breathlog " << BREATHLOG_VERSION << "\n";
    return kExitDone;
}

}  // namespace

// Looks at the raw arguments because the application object has to be chosen before RunCommandLine
// parses them. The command may stand anywhere in the list, hence the search.
bool CommandNeedsGui(const std::vector<std::string>& arguments) {
    return std::find(arguments.begin(), arguments.end(), "--report-pdf") != arguments.end();
}

bool WantsCommandLine(const std::vector<std::string>& arguments) {
    // Unknown names count too, so a mistyped "--exprot" leads to the usage error and exit code 2
    // instead of opening the window. "--demo-tester" alone opens the window; together with
    // "--download" it comes here.
    return std::any_of(arguments.begin(), arguments.end(), [](const std::string& a) {
        return a.rfind("--", 0) == 0 && a != "--demo-tester";
    });
}

int RunCommandLine(const std::vector<std::string>& arguments, CommandLineContext& context) {
    Parsed parsed;
    // The runner is called inside the same try as Parse because it can throw UsageError too, for
    // instance on a bad date. UsageError is not derived from std::exception, so it needs its own
    // handler, and a runner's catch of std::exception does not swallow it.
    try {
        parsed = Parse(arguments);
        return parsed.command->run(parsed.arguments, context);
    } catch (const UsageError& e) {
        *context.err << e.text << "\n" << Usage();
        return kExitUsage;
    } catch (const std::exception& e) {
        return Fail(context, records::UserErrorText(e));
    }
}

}  // namespace breathlog
