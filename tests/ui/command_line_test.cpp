// breathlog without a window, run as a user runs it: a copy of the program in a folder of its
// own with its stat.mdb, no display at all, the summary on standard output, the reason of a
// failure on standard error, and the exit code.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstdio>
#include <memory>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../settings/temp_dir.h"
#include "../support/as_nobody.h"
#include "jet/database.h"
#include "records/connection.h"
#include "records/download_store.h"
#include "records/error_texts.h"
#include "records/record_query.h"
#include "records/tester_download.h"
#include "records/tests_table.h"
#include "records/transfer.h"
#include "records/backup.h"
#include "records/sheet_export.h"
#include "settings/ini_file.h"

using testing_support::readBytes;
using testing_support::TempDir;
namespace fs = std::filesystem;

namespace {

// What one run left behind. The code stays -1 until the child has been waited for, and no finished
// run can give that value: exits lie in 0 to 255 and a signal gives 128 plus its number.
struct Outcome {
    int code = -1;
    std::string out, err;
};

// Rewinds first, because the child wrote through a duplicate of this descriptor and the two share
// one file offset, which stands at the end of the written text.
std::string ReadFd(int fd) {
    std::string text;
    char buffer[4096];
    ::lseek(fd, 0, SEEK_SET);
    // The count is signed, so an error (-1) ends the loop just as the end of the file (0) does,
    // with the text read so far.
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

using Environment = std::vector<std::pair<std::string, std::string>>;

// Runs the program with these arguments, without a display; as nobody when asked; with these
// variables set in its environment.
Outcome RunProgram(const fs::path& program, const std::vector<std::string>& arguments, bool asNobody = false,
                   const Environment& environment = {}) {
    // mkstemp writes the final name over the six X's, so these must be writable arrays and not
    // pointers to literals. The names are unlinked at once: the files live on through their
    // descriptors and leave nothing in /tmp, even if the test dies. As files rather than pipes,
    // they take output of any length while the parent is still waiting.
    char outName[] = "/tmp/breathlog-cli-out-XXXXXX";
    char errName[] = "/tmp/breathlog-cli-err-XXXXXX";
    const int out = ::mkstemp(outName);
    const int err = ::mkstemp(errName);
    ::unlink(outName);
    ::unlink(errName);
    // Empties the stdio buffers, so that the child does not start with a copy of text the test
    // runner has not written yet.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    // The child leaves this block only through execv or _exit, so it never returns into the test
    // and never runs the runner's exit handlers. An exit code of 121 means that the program could
    // not be started.
    if (pid == 0) {
        ::dup2(out, 1);
        ::dup2(err, 2);
        // No display of any kind: a program that made a window could not even start.
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        ::unsetenv("QT_QPA_PLATFORM");
        // Set after the display variables are removed, and with overwriting on, so the caller's
        // values win over those inherited from the test runner.
        for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
        // Groups and group id go before the user id, since a process that has given up root may no
        // longer change them. Without root the switch is skipped and the program runs as the
        // current user. If a step fails the child exits with 120 rather than run with too many
        // rights.
        if (asNobody && ::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setresgid(testing_support::kNobody, testing_support::kNobody,
                                                         testing_support::kNobody) != 0 ||
             ::setresuid(testing_support::kNobody, testing_support::kNobody, testing_support::kNobody) != 0))
            ::_exit(120);
        // execv wants writable, null-terminated strings. The pointers lead into path and copies,
        // so both must outlive the call, and copies is complete before the first pointer is taken:
        // adding to it later could move the strings.
        std::vector<char*> argv;
        std::string path = program.string();
        argv.push_back(path.data());
        std::vector<std::string> copies = arguments;
        for (std::string& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(path.c_str(), argv.data());
        ::_exit(121);
    }
    Outcome o;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Folds both ways of ending into one number, as a shell does: an exit with 2 gives 2, a death
    // by signal 11 gives 139, so a crash never passes for one of the expected codes.
    o.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Read only after waitpid, when the child can write no more, so the text is complete.
    o.out = ReadFd(out);
    o.err = ReadFd(err);
    ::close(out);
    ::close(err);
    return o;
}

// A folder holding a copy of the program, its config.ini and an empty stat.mdb, as it is
// delivered for portable use: the config.ini keeps the program's files beside it.
class ProgramFolder {
public:
    // dir_ is a member, so the folder exists before this body runs. A failed copy throws and ends
    // the test here, rather than letting later runs fail for an unrelated reason.
    ProgramFolder() {
        fs::copy_file(BREATHLOG_PROGRAM, program());
        fs::copy_file(BREATHLOG_SOURCE_DIR "/data/config.ini", dir_ / "config.ini");
        records::CreateStatDatabase(stat());
    }
    fs::path program() const { return dir_ / "breathlog"; }
    std::string stat() const { return (dir_ / "stat.mdb").string(); }
    std::string file(const std::string& name) const { return (dir_ / name).string(); }
    const fs::path& path() const { return dir_.path(); }

    // Counts the rows of stat.mdb that meet the condition, all of them for an empty one. The
    // connection lives only for this call, so the test does not hold the file when it starts the
    // program again.
    std::size_t rows(const std::string& condition = "") const {
        records::Connection c(stat());
        records::RecordQuery q(c);
        q.open(records::RecordQueryCommand(condition));
        return q.recordCount();
    }

private:
    TempDir dir_;
};

// The expected text comes from the same records function the application has, so the tests compare
// the numbers and the form of the output without repeating the wording.
std::string Summary(int total, int toLoad, int fresh) {
    return records::DownloadSummaryText(total, toLoad, fresh, "\n") + "\n";
}

// A download's output without its line about the tester's adjustment, which the demo tester's
// old adjustment dates always give.
std::string WithoutAdjustment(const std::string& out) {
    // Cuts from the label through the line break that ends its line, so "a\n", the adjustment line
    // and "b\n" become "a\nb\n". Output without the label comes back unchanged, which is why a
    // test that cares about the line has to look for it separately.
    const std::size_t at = out.find("Регулировка прибора 00127A: ");
    if (at == std::string::npos) return out;
    return out.substr(0, at) + out.substr(out.find('\n', at) + 1);
}

// The steps build on each other: every count expected below depends on the rows the earlier runs
// left in stat.mdb, so they cannot be reordered.
TEST(CommandLine, DownloadsExportsAndImportsAsTheButtonsDo) {
    ProgramFolder here;
    Outcome o = RunProgram(here.program(), {"--download", "--demo-tester"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(WithoutAdjustment(o.out), Summary(300, 300, 300));
    EXPECT_NE(o.out.find("\nРегулировка прибора 00127A: 06.10.2021, срок истёк 06.10.2022\n"), std::string::npos) << o.out;
    EXPECT_EQ(o.err, "");
    const std::size_t stored = here.rows();
    EXPECT_EQ(stored, 300u);

    // Asks for tests 11 to 30 of the 300. All of them were stored by the first run, so 20 are
    // loaded and none is new.
    o = RunProgram(here.program(), {"--download", "--first", "11", "--count", "20", "--demo-tester"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(WithoutAdjustment(o.out), Summary(300, 20, 0));

    // The filter of the window: a date range and an instrument.
    const std::string part = here.file("part.mdb");
    o = RunProgram(here.program(), {"--export", part, "--from", "2000-01-01", "--to", "2099-12-31", "--device", "00127A"});
    EXPECT_EQ(o.code, 0) << o.err;
    // The expected number is asked of stat.mdb directly, with the condition the command line
    // should have produced.
    const std::size_t inRange =
        here.rows(records::FilterCondition({true, {2000, 1, 1}, {2099, 12, 31}, 1, "00127A", ""}));
    // Together with the next check this makes sure that the filter keeps some rows and drops some;
    // otherwise an export that ignored its filter could pass.
    EXPECT_GT(inRange, 0u);
    EXPECT_LT(inRange, stored);  // the demo holds tests without a valid date
    EXPECT_EQ(o.out, records::ExportSummaryText(inRange) + "\n");

    // Everything out, and back in twice: nothing new.
    const std::string all = here.file("all.mdb");
    o = RunProgram(here.program(), {"--export", all});
    EXPECT_EQ(o.out, records::ExportSummaryText(stored) + "\n");
    // The first figure is what the file holds and the second what was new. All rows are already
    // here, so both rounds must report 300 and 0.
    for (int round = 0; round < 2; ++round) {
        o = RunProgram(here.program(), {"--import", all});
        EXPECT_EQ(o.code, 0) << o.err;
        EXPECT_EQ(o.out, records::ImportSummaryText({stored, 0}) + "\n");
    }

    // Into another installation: all new, then nothing new from the tester.
    ProgramFolder there;
    // The same file gives 300 and 300 in an empty database. The download after it must find
    // nothing new, which shows that imported rows are recognised as the tester's own tests.
    o = RunProgram(there.program(), {"--import", all});
    EXPECT_EQ(o.out, records::ImportSummaryText({stored, stored}) + "\n");
    o = RunProgram(there.program(), {"--download", "--demo-tester"});
    EXPECT_EQ(WithoutAdjustment(o.out), Summary(300, 300, 0));
    EXPECT_EQ(there.rows(), stored);
}

// Binary, so that the line ends and the byte order mark reach the comparison as written. A file
// that cannot be opened gives an empty string, not an error.
std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Counts occurrences that do not overlap: "aa" is found twice in "aaaa". The searched text must
// not be empty, because the search moves on by its length.
std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// The sheets hold the filtered rows under the grid's titles, a free field by its title from
// config.ini; an import keeps a copy of stat.mdb in the backup folder first.
TEST(CommandLine, SheetsHoldTheFilteredRowsUnderTheGridsTitles) {
    ProgramFolder here;
    ASSERT_EQ(RunProgram(here.program(), {"--download", "--demo-tester"}).code, 0);
    // Written between two runs: the next start of the program reads the title, and it becomes the
    // last column heading of both sheets.
    ASSERT_TRUE(settings::IniFile(here.path() / "config.ini").writeKey("Titles", "0", "Фамилия"));
    const std::size_t inRange = here.rows(records::FilterCondition({true, {2000, 1, 1}, {2099, 12, 31}, 1, "00127A", ""}));
    ASSERT_GT(inRange, 0u);
    const std::vector<std::string> filter = {"--from", "2000-01-01", "--to", "2099-12-31", "--device", "00127A"};
    const Environment russian = {{"LC_ALL", "ru_RU.UTF-8"}, {"LANG", "ru_RU.UTF-8"}};

    const std::string csv = here.file("записи.csv");
    std::vector<std::string> args = {"--export-csv", csv};
    args.insert(args.end(), filter.begin(), filter.end());
    Outcome o = RunProgram(here.program(), args, false, russian);
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, records::SheetSavedText(inRange, csv) + "\n");
    const std::string text = FileText(csv);
    // rfind from position 0 can match only at the very start, so this tests for a prefix: the
    // UTF-8 byte order mark, then the whole heading line with its line end.
    EXPECT_EQ(text.rfind("\xEF\xBB\xBFРегулировка;Зав. №;№ теста;Дата/Время;Результат;Ед.измер.;Темп.;Режим;Долгота;"
                         "Широта;Фамилия\r\n", 0), 0u) << text.substr(0, 200);
    // One line end for the headings and one for each row. The check after it counts the instrument
    // as a whole cell, between two separators, which the heading line does not hold.
    EXPECT_EQ(Count(text, "\r\n"), inRange + 1);
    EXPECT_EQ(Count(text, ";00127A;"), inRange);

    const std::string xlsx = here.file("записи.xlsx");
    args = {"--export-xlsx", xlsx};
    args.insert(args.end(), filter.begin(), filter.end());
    o = RunProgram(here.program(), args);
    ASSERT_EQ(o.code, 0) << o.err;
    std::string sheet;
    {
        // Needs unzip on the machine. Its output is read through a pipe that pclose ends on
        // leaving the block. If unzip fails, the sheet text stays empty and the row count below
        // reports it.
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(("unzip -p '" + xlsx + "' xl/worksheets/sheet1.xml").c_str(), "r"), pclose);
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) sheet.append(buffer, n);
    }
    // The blank after the name limits the match to opening row tags, so closing tags are not
    // counted; the extra one is the heading row.
    EXPECT_EQ(Count(sheet, "<row "), inRange + 1);
    EXPECT_NE(sheet.find("<t>Фамилия</t>"), std::string::npos);

    // Nothing in the range: nothing written, the window's words.
    o = RunProgram(here.program(), {"--export-csv", here.file("none.csv"), "--device", "FFFFFF"});
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, records::NoDataToExportText() + "\n");
    EXPECT_FALSE(fs::exists(here.file("none.csv")));

    const std::string all = here.file("all.mdb");
    ASSERT_EQ(RunProgram(here.program(), {"--export", all}).code, 0);
    // Taken right before the import. That import brings no new row, yet a copy is still made, and
    // it must equal these bytes exactly.
    const auto before = FileText(here.stat());
    ASSERT_EQ(RunProgram(here.program(), {"--import", all}).code, 0);
    const auto copies = records::ListBackups(here.stat(), false);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(FileText(copies[0].path), before);
}

// A scheduled download runs under another locale than a terminal (a point or a comma as the
// decimal separator): the same tests are not stored again, and the file keeps one spelling.
TEST(CommandLine, ADownloadUnderAnotherLocaleStoresNothingNew) {
    ProgramFolder here;
    const Environment point = {{"LC_ALL", "C.UTF-8"}, {"LANG", "C.UTF-8"}};
    const Environment comma = {{"LC_ALL", "ru_RU.UTF-8"}, {"LANG", "ru_RU.UTF-8"}};
    Outcome o = RunProgram(here.program(), {"--download", "--demo-tester"}, false, point);
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(WithoutAdjustment(o.out), Summary(300, 300, 300));
    // The comma run compares its tests with rows stored under the point. The last run, again under
    // the point, would show new tests if the comma run had left another spelling behind.
    for (const Environment& again : {comma, point}) {
        o = RunProgram(here.program(), {"--download", "--demo-tester"}, false, again);
        EXPECT_EQ(o.code, 0) << o.err;
        EXPECT_EQ(WithoutAdjustment(o.out), Summary(300, 300, 0)) << again[0].second;
    }
    EXPECT_EQ(here.rows(), 300u);
    records::Connection c(here.stat());
    // The scan is given this one column, so its value arrives as cells[0] whatever its place in
    // the table. The span points at this variable, which therefore has to outlive the scan.
    const int result = c.database().table("Tests").columnIndex("AlcoholContent");
    std::size_t points = 0, commas = 0;
    c.database().scan(
        "Tests",
        [&](jet::RowId, std::span<const jet::Value> cells) {
            // Cells that hold no text are passed over. Each find adds 0 or 1, so the sums count
            // rows and not characters.
            if (const auto* text = std::get_if<std::string>(&cells[0])) {
                points += text->find('.') != std::string::npos;
                commas += text->find(',') != std::string::npos;
            }
            return true;
        },
        std::span<const int>(&result, 1));
    // Guards the check below it: no commas would also be true of a column with no decimal values
    // at all. More than half of the 300 rows must show a point.
    EXPECT_GT(points, 150u);
    EXPECT_EQ(commas, 0u);
}

// The statistics of the downloaded tests: a table on standard output, or CSV into a file; the
// interval of config.ini's Adjustment section changes how many count as overdue.
TEST(CommandLine, StatisticsAsTextAndCsv) {
    ProgramFolder here;
    ASSERT_EQ(RunProgram(here.program(), {"--download", "--demo-tester"}).code, 0);

    Outcome o = RunProgram(here.program(), {"--statistics", "--by", "device"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out.rfind("Прибор  Всего", 0), 0u) << o.out;
    // Reads the label and the first number of the last total line. If there is no such line, npos
    // + 1 wraps to 0, the stream starts at the headings, no number can be read, and total ends as
    // 0, which fails the check and prints the output.
    std::istringstream totalLine(o.out.substr(o.out.rfind("\nИтого") + 1));
    std::string label;
    int total = 0;
    totalLine >> label >> total;
    EXPECT_EQ(total, 300) << o.out;

    // Under a Russian locale the CSV is in the form of the decimal comma: ";" between cells.
    const Environment russian = {{"LC_ALL", "ru_RU.UTF-8"}, {"LANG", "ru_RU.UTF-8"}};
    const std::string csv = here.file("год.csv");
    const std::string xlsx = here.file("год.xlsx");
    o = RunProgram(here.program(), {"--statistics", "--by", "year", "--from", "2000-01-01", "--csv", csv, "--xlsx", xlsx},
                   false, russian);
    EXPECT_EQ(o.code, 0) << o.err;
    // One run writes both files and names them in this order, one line each.
    EXPECT_EQ(o.out, "Статистика записана в файл " + csv + ".\nСтатистика записана в файл " + xlsx + ".\n");
    // An xlsx file is a ZIP archive, and those begin with these two letters.
    EXPECT_EQ(readBytes(xlsx).substr(0, 2), "PK");
    const std::string table = readBytes(csv);
    EXPECT_EQ(table.rfind("\xEF\xBB\xBFГод;Всего;", 0), 0u);
    // The run had only a start date, so the expected count uses an end date that lies beyond all
    // the tests. Rows without a valid date fall out on both sides.
    const std::size_t dated = here.rows(records::FilterCondition({true, {2000, 1, 1}, {9999, 12, 30}, 0, "", ""}));
    // The line break before the label and the separator after the number make the match exact: 25
    // would not be found in 250.
    EXPECT_NE(table.find("\r\nИтого;" + std::to_string(dated) + ";"), std::string::npos) << table;

    // Overdue counts by the setting: a one-month interval makes at least as many as a ten-year one.
    const auto overdue = [&](const char* months) {
        std::ofstream(here.file("config.ini"), std::ios::app) << "[Adjustment]\r\nIntervalMonths=" << months << "\r\n";
        const Outcome run = RunProgram(here.program(), {"--statistics", "--by", "year", "--csv", csv}, false, russian);
        EXPECT_EQ(run.code, 0) << run.err;
        const std::string t = readBytes(csv);
        const std::string last = t.substr(t.rfind("Итого;"));
        return std::stoi(last.substr(last.rfind(';') + 1));
    };
    const int tenYears = overdue("120");
    // Puts the delivered config.ini back, since the helper appends: without this the file would
    // hold the section twice, with two intervals.
    fs::copy_file(BREATHLOG_SOURCE_DIR "/data/config.ini", here.file("config.ini"), fs::copy_options::overwrite_existing);
    const int oneMonth = overdue("1");
    // Strictly more is required, because equal numbers would also come out if the setting had no
    // effect.
    EXPECT_GT(oneMonth, tenYears);
}

TEST(CommandLine, VersionIsTheBuilds) {
    ProgramFolder here;
    const Outcome o = RunProgram(here.program(), {"--version"});
    EXPECT_EQ(o.code, 0) << o.err;
    // The literals are joined at compile time, so the macro must be a string, and the program and
    // this test must be built with the same value.
    EXPECT_EQ(o.out, "breathlog " BREATHLOG_VERSION "\n");
}

// --text keeps the rows whose free fields or place hold the text, letter case aside, for the
// export, the sheets and the statistics; what it holds is only ever looked for.
TEST(CommandLine, TextChoosesTheRowsOfEveryFilteredCommand) {
    ProgramFolder here;
    {
        // The rows are stored and committed inside this block, and the connection is closed at its
        // end, before the program opens the same file.
        records::Connection connection(here.stat());
        records::DownloadStore store(connection);
        const std::pair<std::int64_t, std::string> tests[] = {{1, "ИВАНОВ И. И."}, {2, "O'Hara [1]*"}, {3, "Петров"}};
        for (const auto& [serial, field] : tests) {
            records::DownloadedTest t;
            t.deviceId = "100001";
            t.serialNo = serial;
            t.dateTime = 45000;
            t.alcoholContent = "0.000";
            // The third test carries its text in the tenth free field and the others in the first,
            // so a search of the first field alone would miss "ПЕТРОВ".
            t.fields[serial == 3 ? 9 : 0] = field;
            store.StoreDeviceRecord(t);
        }
        store.commit();
    }
    struct Case {
        const char* text;
        std::size_t rows;
    };
    // The marks are ones with a meaning in patterns or SQL literals. Taken literally, "*" is found
    // only in the second test and "?" in none; an empty text does not filter, so all three rows
    // remain.
    const Case cases[] = {{"иванов", 1}, {"a [1]*", 1}, {"'", 1}, {"*", 1}, {"ПЕТРОВ", 1}, {"?", 0}, {"", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The same name serves every case, so each export has to replace the file before it. The
        // file also remains from earlier cases when "?" finds nothing, so its absence is not
        // checked there.
        const std::string file = here.file("text.mdb");
        const Outcome o = RunProgram(here.program(), {"--export", file, "--text", c.text});
        if (c.rows == 0) {
            EXPECT_EQ(o.code, 1);
            EXPECT_EQ(o.err, records::NoDataToExportText() + "\n");
            continue;
        }
        EXPECT_EQ(o.code, 0) << o.err;
        EXPECT_EQ(o.out, records::ExportSummaryText(c.rows) + "\n");
    }
    const std::string all = here.file("all.csv"), some = here.file("some.csv");
    ASSERT_EQ(RunProgram(here.program(), {"--export-csv", all}).code, 0);
    const Outcome o = RunProgram(here.program(), {"--export-csv", some, "--text", "иванов"});
    ASSERT_EQ(o.code, 0) << o.err;
    // The heading line is in both files and cancels out: 4 lines less 2 leaves the two rows that
    // were filtered away.
    EXPECT_EQ(Count(FileText(all), "\n") - Count(FileText(some), "\n"), 2u);
    const Outcome stats = RunProgram(here.program(), {"--statistics", "--by", "device", "--text", "петров"});
    EXPECT_EQ(stats.code, 0) << stats.err;
    std::istringstream totalLine(stats.out.substr(stats.out.rfind("\nИтого") + 1));
    std::string label;
    int total = 0;
    totalLine >> label >> total;
    EXPECT_EQ(total, 1) << stats.out;
}

TEST(CommandLine, WrongArgumentsExitWithTwoAndTouchNothing) {
    ProgramFolder here;
    const std::string before = readBytes(here.stat());
    // Unknown options, missing values, two commands at once, a day that does not exist, a date in
    // another form, options that belong to another command, a repeated option, a filter without a
    // command, and groupings that do not exist.
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"},
        {"--export"},
        {"--import", "--export", "x.mdb"},
        {"--import", "a.mdb", "--export", "b.mdb"},
        {"--export", "x.mdb", "--from", "2023-02-30"},
        {"--export", "x.mdb", "--to", "9.4.2023"},
        {"--import", "a.mdb", "--first", "1"},
        {"--download", "--count", "many"},
        {"--download", "--count", "5", "--count", "6"},
        {"--from", "2023-01-01"},
        {"--statistics", "--by", "fortnight"},
        {"--statistics", "--by", "field11"},
        {"--statistics", "--csv"},
        {"--export", "x.mdb", "--text"},
        {"--import", "a.mdb", "--text", "иванов"},
        {"--download", "--text", "иванов"},
    };
    for (const auto& args : cases) {
        // Joined for the trace, so that a failure names the arguments it came from.
        std::string shown;
        for (const auto& a : args) shown += a + " ";
        SCOPED_TRACE(shown);
        const Outcome o = RunProgram(here.program(), args);
        EXPECT_EQ(o.code, 2);
        EXPECT_EQ(o.out, "");
        EXPECT_NE(o.err.find("Использование:"), std::string::npos) << o.err;
    }
    EXPECT_EQ(readBytes(here.stat()), before);
    EXPECT_FALSE(fs::exists(here.file("x.mdb")));
}

// Code 1 means that the command was understood but could not be carried out, as opposed to 2 for
// wrong arguments. The reason goes to standard error.
TEST(CommandLine, FailuresExitWithOneAndTheReasonInRussian) {
    ProgramFolder here;
    Outcome o = RunProgram(here.program(), {"--export", here.file("x.mdb")});
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, records::NoDataToExportText() + "\n");
    EXPECT_FALSE(fs::exists(here.file("x.mdb")));

    o = RunProgram(here.program(), {"--import", here.file("missing.mdb")});
    EXPECT_EQ(o.code, 1);
    // Only the beginning is compared; the cause follows on further lines.
    EXPECT_EQ(o.err.rfind(records::ImportFailedText() + "\n", 0), 0u) << o.err;
    EXPECT_EQ(o.out, "");

    // No tester on this machine (a test machine has none plugged in).
    o = RunProgram(here.program(), {"--download"});
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, records::TesterNotFoundText() + "\n");

    // Tests 290 to 309 are asked for and the tester has 300. The range is refused as a whole: the
    // 11 tests that do exist are not stored either, as the row count shows.
    o = RunProgram(here.program(), {"--download", "--demo-tester", "--first", "290", "--count", "20"});
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, records::DownloadRangeText() + "\n");
    EXPECT_EQ(here.rows(), 0u);

    fs::remove(here.stat());
    o = RunProgram(here.program(), {"--download", "--demo-tester"});
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err.rfind("Файл базы данных «" + here.stat() + "» не найден.", 0), 0u) << o.err;
    // A missing database is reported and not replaced by a new empty one.
    EXPECT_FALSE(fs::exists(here.stat()));
}

TEST(CommandLine, AReadOnlyStatMdbIsExportedAndRefusesWrites) {
    ProgramFolder source;
    // Makes a file with more tests than the ten in the folder below, so an import that went
    // through would have to change that folder's stat.mdb.
    ASSERT_EQ(RunProgram(source.program(), {"--download", "--demo-tester", "--count", "40"}).code, 0);
    const std::string file = source.file("forty.mdb");
    ASSERT_EQ(RunProgram(source.program(), {"--export", file}).code, 0);

    ProgramFolder here;
    ASSERT_EQ(RunProgram(here.program(), {"--download", "--demo-tester", "--count", "10"}).code, 0);
    // Permission bits do not stop root, which is why the runs below ask to be made as nobody.
    fs::permissions(here.stat(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::string before = readBytes(here.stat());
    const fs::path out = here.path() / "out";
    fs::create_directory(out);
    // The user the program runs as needs a place to create the export in, so this folder is open
    // to everyone.
    fs::permissions(out, fs::perms::all);

    Outcome o = RunProgram(here.program(), {"--export", (out / "ten.mdb").string()}, true);
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, records::ExportSummaryText(10) + "\n");

    const std::string refused = records::ReadOnlyText(here.stat());
    o = RunProgram(here.program(), {"--import", file}, true);
    EXPECT_EQ(o.code, 1);
    // An import puts its own heading line before the reason, while a download gives the reason
    // alone.
    EXPECT_EQ(o.err, records::ImportFailedText() + "\n" + refused + "\n");
    o = RunProgram(here.program(), {"--download", "--demo-tester"}, true);
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, refused + "\n");
    EXPECT_EQ(readBytes(here.stat()), before);
}

}  // namespace
