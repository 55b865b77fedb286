// The SQL layer on a full-size stat.mdb: 1,000,000 tests from 50 instruments, 1,000 a day over
// 1,000 days. The statements the program sends, run straight through jetsql::Connection: the
// record query without and with a one-week filter, the grid's re-query in another order, the
// device list, the make-table of an export (100,000 rows into a new file) and the make-table
// plus left-join append of an import (100,000 rows, half of them new).
//
// The big file is made once with the engine and kept in $TMPDIR/breathlog_jetsql_bench; the
// writing benchmarks work on fresh copies made outside the timing.

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <memory>
#include <filesystem>
#include <string>
#include <vector>

#include "jet/database.h"
#include "jetsql/connection.h"
#include "jetsql/values.h"

namespace {

namespace fs = std::filesystem;

constexpr int kInstruments = 50;
constexpr int kRows = 1'000'000;
constexpr int kRowsPerDay = 1'000;
const double kFirstDay = jetsql::makeDateTime(2020, 1, 1).days;

const char* kCreateTests =
    "CREATE TABLE Tests (Counter COUNTER CONSTRAINT PrimaryKey PRIMARY KEY, DeviceID TEXT(50), "
    "SerialNo LONG, [DateTime] DATETIME, AlcoholContent TEXT(255), Units TEXT(50), Temp TEXT(255), "
    "TestMode TEXT(50), Calibr DATETIME, GPSLOD TEXT(255), GPSLAD TEXT(255), Field1 TEXT(50), "
    "Field2 TEXT(50), Field3 TEXT(50), Field4 TEXT(50), Field5 TEXT(50), Field6 TEXT(255), "
    "Field7 TEXT(255), Field8 TEXT(255), Field9 TEXT(255), Field10 TEXT(255))";

fs::path Folder() {
    const fs::path p = fs::temp_directory_path() / "breathlog_jetsql_bench";
    fs::create_directories(p);
    return p;
}

// Row `row` is test row / 50 + 1 of instrument row % 50; `serialOffset` makes tests no table holds.
std::vector<jet::Value> TestRow(int row, int serialOffset = 0) {
    std::vector<jet::Value> r(21);
    const int device = row % kInstruments;
    const int serial = row / kInstruments + 1 + serialOffset;
    char text[32];
    std::snprintf(text, sizeof text, "%06X", 0x10A000 + device);
    r[1] = std::string(text);
    r[2] = std::int64_t{serial};
    r[3] = jet::DateTime{kFirstDay + static_cast<double>(row) / kRowsPerDay};
    std::snprintf(text, sizeof text, "0.%03d", (serial * 37 + device) % 1000);
    r[4] = std::string(text);
    r[5] = std::string("mg/L");
    r[6] = std::string(serial % 3 ? "+21" : "-4");
    r[7] = std::string("Автоматический");
    r[8] = jet::DateTime{kFirstDay - 30};
    r[9] = std::string("37°37.1234'E");
    r[10] = std::string("55°45.1234'N");
    r[11] = std::string("Иванов");
    r[12] = std::string("А123ВС77");
    r[16] = std::string("пост 12");
    return r;
}

void AppendRows(jet::Database& db, const char* table, int first, int count, int serialOffset) {
    std::vector<std::vector<jet::Value>> batch;
    for (int row = first; row < first + count; ++row) {
        batch.push_back(TestRow(row, serialOffset));
        if (batch.size() == 20'000) {
            db.insertRows(table, batch);
            batch.clear();
        }
    }
    if (!batch.empty()) db.insertRows(table, batch);
}

const std::string& BigDatabase() {
    static const std::string path = [] {
        const fs::path p = Folder() / "stat_1m_v1.mdb";
        if (fs::exists(p)) return p.string();
        const fs::path building = Folder() / "building.mdb";
        fs::remove(building);
        {
            auto db = jet::Database::create(building.string());
            jetsql::Connection(*db).execute(kCreateTests);
            AppendRows(*db, "Tests", 0, kRows, 0);
        }
        fs::rename(building, p);
        return p.string();
    }();
    return path;
}

jetsql::Connection& Reader() {
    static auto db = jet::Database::open(BigDatabase(), jet::OpenMode::ReadOnly);
    static jetsql::Connection connection(*db);
    return connection;
}

// #mm/dd/yyyy# of day `day` of the table.
std::string DateLiteral(int day) {
    const std::string t = jetsql::valueToText(jet::DateTime{kFirstDay + day});
    return "#" + t.substr(5, 2) + "/" + t.substr(8, 2) + "/" + t.substr(0, 4) + "#";
}

std::string DateFilter(int firstDay, int days) {
    return "(Tests.DateTime>=" + DateLiteral(firstDay) + ") AND (Tests.DateTime<=" +
           DateLiteral(firstDay + days) + ")";
}

// Timed from the second run on: the first run of a process also pays for memory the process
// has never held (see BM_RecordQueryAllFirstInProcess).
void RunQuery(benchmark::State& state, const std::string& sql, bool warmUp = true) {
    auto& sql_ = Reader();
    if (warmUp) benchmark::DoNotOptimize(sql_.query(sql));
    std::size_t rows = 0;
    for (auto _ : state) {
        const jetsql::ResultSet rs = sql_.query(sql);
        rows = rs.rowCount();
        benchmark::DoNotOptimize(rs);
    }
    state.counters["rows"] = static_cast<double>(rows);
}

// The very first query of the process: registered first, one iteration, no warm-up.
void BM_RecordQueryAllFirstInProcess(benchmark::State& state) {
    Reader();
    RunQuery(state, "Select * FROM Tests\n\rORDER BY DeviceID,SerialNo", false);
}
BENCHMARK(BM_RecordQueryAllFirstInProcess)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_RecordQueryAll(benchmark::State& state) {
    RunQuery(state, "Select * FROM Tests\n\rORDER BY DeviceID,SerialNo");
}
BENCHMARK(BM_RecordQueryAll)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RecordQueryOneWeek(benchmark::State& state) {
    RunQuery(state, "Select * FROM Tests where ( " + DateFilter(500, 7) + " )\n\rORDER BY DeviceID,SerialNo");
}
BENCHMARK(BM_RecordQueryOneWeek)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_RecordQueryOneWeekOneInstrument(benchmark::State& state) {
    RunQuery(state, "Select * FROM Tests where ( " + DateFilter(500, 7) +
                        " AND (DeviceID='10A007') )\n\rORDER BY DeviceID,SerialNo");
}
BENCHMARK(BM_RecordQueryOneWeekOneInstrument)->Unit(benchmark::kMillisecond)->Iterations(10);

// The grid's title click: the same rows re-read in another order.
void BM_RecordQueryOtherOrder(benchmark::State& state) {
    RunQuery(state, "Select * FROM Tests\n\rORDER BY AlcoholContent DESC, [DateTime]");
}
BENCHMARK(BM_RecordQueryOtherOrder)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DeviceList(benchmark::State& state) { RunQuery(state, "SELECT DISTINCT Tests.DeviceID FROM Tests"); }
BENCHMARK(BM_DeviceList)->Unit(benchmark::kMillisecond)->Iterations(10);

std::string Quoted(const std::string& s) {
    std::string out;
    for (char c : s) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out;
}

// Export: the 100,000 rows of 100 days into a new file the program has just created.
void BM_ExportMakeTable100k(benchmark::State& state) {
    auto& sql = Reader();
    const fs::path target = Folder() / "export's target.mdb";
    std::size_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(target);
        jet::Database::create(target.string());
        state.ResumeTiming();
        n = sql.executeNonQuery("Select Tests.* INTO TestsExport IN '" + Quoted(target.string()) +
                                "' From Tests where ( " + DateFilter(300, 100) + " )");
    }
    state.counters["rows"] = static_cast<double>(n);
}
BENCHMARK(BM_ExportMakeTable100k)->Unit(benchmark::kMillisecond)->Iterations(3);

// Import: a file of 100,000 rows, 50,000 of them already in Tests, into a copy of the big file.
const std::string& ImportFile() {
    static const std::string path = [] {
        const fs::path p = Folder() / "import_100k_v1.mdb";
        if (fs::exists(p)) return p.string();
        const fs::path building = Folder() / "building_import.mdb";
        fs::remove(building);
        {
            auto db = jet::Database::create(building.string());
            jetsql::Connection c(*db);
            c.execute(std::string(kCreateTests).replace(13, 5, "TestsExport"));
            AppendRows(*db, "TestsExport", 200'000, 50'000, 0);
            AppendRows(*db, "TestsExport", 250'000, 50'000, 10'000'000);
        }
        fs::rename(building, p);
        return p.string();
    }();
    return path;
}

void BM_ImportHalfNew100k(benchmark::State& state) {
    const std::string source = ImportFile();
    const fs::path work = Folder() / "import_work.mdb";
    std::size_t n = 0, m = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(work);
        fs::copy_file(BigDatabase(), work);
        auto db = jet::Database::open(work.string());
        jetsql::Connection sql(*db);
        state.ResumeTiming();
        n = sql.executeNonQuery("SELECT * INTO ExportTable FROM TestsExport IN '" + Quoted(source) + "'");
        m = sql.executeNonQuery(
            "INSERT INTO Tests\n\tSELECT ExportTable.*\n\tFROM ExportTable LEFT JOIN Tests ON\n"
            "\t(ExportTable.SerialNo = Tests.SerialNo) AND\n\t(ExportTable.DeviceID = Tests.DeviceID) AND\n"
            "\t(ExportTable.DateTime = Tests.DateTime) AND\n"
            "\t(ExportTable.AlcoholContent = Tests.AlcoholContent)\n\tWHERE (Tests.Counter Is Null);");
        sql.execute("DROP TABLE ExportTable");
    }
    state.counters["rows"] = static_cast<double>(n);
    state.counters["new"] = static_cast<double>(m);
}
BENCHMARK(BM_ImportHalfNew100k)->Unit(benchmark::kMillisecond)->Iterations(2);

// A Tests table of `rows` rows made once, as the big file is.
std::string TestsFile(int rows) {
    if (rows == kRows) return BigDatabase();
    const fs::path p = Folder() / ("stat_" + std::to_string(rows) + "_v1.mdb");
    if (fs::exists(p)) return p.string();
    const fs::path building = Folder() / "building_small.mdb";
    fs::remove(building);
    {
        auto db = jet::Database::create(building.string());
        jetsql::Connection(*db).execute(kCreateTests);
        AppendRows(*db, "Tests", 0, rows, 0);
    }
    fs::rename(building, p);
    return p.string();
}

// One statement by key on a copy of the 1,000-row and of the 1,000,000-row file, taking turns,
// `%d` in it replaced by a different Counter each time: the median of each size and their
// ratio. A condition on the primary key is answered through the index, so the cost should not
// grow with the table (a scan made the million-row delete twelve times the thousand-row one).
void RunByKey(benchmark::State& state, const std::string& statement, int repeats) {
    const int sizes[2] = {1'000, kRows};
    std::unique_ptr<jet::Database> dbs[2];
    std::unique_ptr<jetsql::Connection> sql[2];
    for (int s = 0; s < 2; ++s) {
        const fs::path work = Folder() / ("bykey_" + std::to_string(sizes[s]) + ".mdb");
        fs::remove(work);
        fs::copy_file(TestsFile(sizes[s]), work);
        dbs[s] = jet::Database::open(work.string());
        sql[s] = std::make_unique<jetsql::Connection>(*dbs[s]);
    }
    std::vector<double> micros[2];
    int key = 1;
    for (auto _ : state) {
        for (int r = 0; r < repeats; ++r, key += 7) {
            for (int s = 0; s < 2; ++s) {
                std::string text = statement;
                text.replace(text.find("%d"), 2, std::to_string(key));
                const auto start = std::chrono::steady_clock::now();
                const std::size_t n = sql[s]->executeNonQuery(text);
                micros[s].push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
                if (n != 1) state.SkipWithError("the statement did not change exactly one row");
            }
        }
    }
    double median[2];
    for (int s = 0; s < 2; ++s) {
        std::sort(micros[s].begin(), micros[s].end());
        median[s] = micros[s][micros[s].size() / 2];
    }
    state.counters["us_1k"] = median[0];
    state.counters["us_1m"] = median[1];
    state.counters["ratio"] = median[1] / median[0];
}

void BM_DeleteByKey(benchmark::State& state) { RunByKey(state, "DELETE FROM Tests WHERE Counter = %d", 100); }
BENCHMARK(BM_DeleteByKey)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same delete with the condition hidden from the index (NOT NOT keeps its truth): the scan.
void BM_DeleteByKeyScanned(benchmark::State& state) {
    RunByKey(state, "DELETE FROM Tests WHERE NOT NOT (Counter = %d)", 10);
}
BENCHMARK(BM_DeleteByKeyScanned)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_UpdateByKey(benchmark::State& state) {
    RunByKey(state, "UPDATE Tests SET Field1 = 'checked' WHERE Counter = %d", 100);
}
BENCHMARK(BM_UpdateByKey)->Unit(benchmark::kMillisecond)->Iterations(1);

// --- memory of INSERT ... SELECT ---
// Each measured statement runs in a child process of its own on a fresh copy of the big file,
// so that its peak resident memory is its own: the child resets the kernel's high-water mark,
// notes its resident size, runs the statement and reports the peak above that start.

double statusMb(const char* key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::strlen(key) + 1)) / 1024.0;
    return 0;
}

// The peak above the start in MB, or a negative number when the child failed.
double peakAboveStartInChild(const std::function<void()>& work) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        double peak = -1;
        try {
            std::ofstream("/proc/self/clear_refs") << "5";
            const double start = statusMb("VmRSS:");
            work();
            peak = statusMb("VmHWM:") - start;
        } catch (...) {
            ::_exit(1);
        }
        if (::write(fds[1], &peak, sizeof peak) != sizeof peak) ::_exit(1);
        ::_exit(0);
    }
    ::close(fds[1]);
    double peak = -1;
    const bool got = ::read(fds[0], &peak, sizeof peak) == sizeof peak;
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return got && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? peak : -1;
}

// The program's own table copied into itself (Counter renumbered), 62,500 to 500,000 rows, each
// size in a child process of its own: the peak above the child's start, and that peak per row.
void BM_InsertSelectMemory(benchmark::State& state) {
    const auto rows = static_cast<int>(state.range(0));
    double peak = -1;
    const fs::path work = Folder() / "insert_select_work.mdb";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(work);
        fs::copy_file(BigDatabase(), work);
        state.ResumeTiming();
        peak = peakAboveStartInChild([&] {
            auto db = jet::Database::open(work.string());
            jetsql::Connection sql(*db);
            const std::size_t n =
                sql.executeNonQuery("INSERT INTO Tests SELECT * FROM Tests WHERE Counter <= " + std::to_string(rows));
            if (n != std::size_t(rows)) throw std::runtime_error("not every row was appended");
        });
    }
    fs::remove(work);
    if (peak < 0) {
        state.SkipWithError("the measured child process failed");
        return;
    }
    state.counters["peak_MB"] = peak;
    state.counters["peak_bytes_per_row"] = peak * 1024 * 1024 / rows;
}
BENCHMARK(BM_InsertSelectMemory)
    ->Arg(62'500)->Arg(125'000)->Arg(250'000)->Arg(500'000)
    ->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
