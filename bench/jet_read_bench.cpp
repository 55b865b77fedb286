// Reading speed of the Jet engine on a big Tests table: opening the file, scanning every row
// (all columns, or the three a query needs), and the memory a scan needs. The file is made once
// by the engine's own writer, in a child process so that its memory does not count here, and
// kept for the next run (and for bench/compare_mdbtools.sh):
//   JET_BENCH_FILE (default /tmp/jet_read_bench/tests_1m.mdb), JET_BENCH_ROWS (default 1000000),
//   JET_BENCH_SHAPE=downloads for rows shaped like real downloads (default file
//   /tmp/jet_read_bench/downloads_1m.mdb).

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "jet/database.h"
#include "records/tests_table.h"

namespace fs = std::filesystem;
using jet::Value;

namespace {

// JET_BENCH_SHAPE=downloads: rows shaped like real downloads instead (see downloadsRow).
bool downloadsShape() {
    const char* env = std::getenv("JET_BENCH_SHAPE");
    return env && std::string(env) == "downloads";
}

std::string benchFile() {
    const char* env = std::getenv("JET_BENCH_FILE");
    if (env) return env;
    return downloadsShape() ? "/tmp/jet_read_bench/downloads_1m.mdb" : "/tmp/jet_read_bench/tests_1m.mdb";
}

long benchRows() {
    const char* env = std::getenv("JET_BENCH_ROWS");
    return env ? std::atol(env) : 1000000;
}

// A downloaded test as the program stores it: Cyrillic units and mode, a few free fields.
std::vector<Value> testsRow(long i) {
    std::vector<Value> r(21);
    r[1] = std::string("0A1B") + std::to_string(10 + i % 80);
    r[2] = std::int64_t(i % 5000);
    r[3] = jet::DateTime{45000.0 + double(i) / 500.0};
    r[4] = std::to_string(i % 3) + "," + std::to_string(i % 1000);
    r[5] = std::string("мг/л");
    r[6] = std::string("+") + std::to_string(i % 35);
    r[7] = std::string(i % 2 ? "Авто" : "Ручной");
    r[8] = jet::DateTime{44000.0 + double(i % 300)};
    r[9] = std::string("37.6") + std::to_string(i % 10000);
    r[10] = std::string("55.7") + std::to_string(i % 10000);
    if (i % 4 == 0) r[11] = std::string("Иванов И.И.");
    if (i % 7 == 0) r[12] = std::string("Участок ") + std::to_string(i % 90);
    if (i % 5 == 0) r[16] = std::string("Примечание к тесту номер ") + std::to_string(i);
    return r;
}

// A test as real downloads fill it: the instrument's user fields hold the person's name, the
// car's plate, the town and the address, all in Cyrillic. The engine stores each text in the
// column's compressed form where that is shorter, as Access does with Unicode compression on:
// names and towns stay UTF-16, plates and addresses (with their digits and spaces) come out
// compressed with switches between one- and two-byte runs.
std::vector<Value> downloadsRow(long i) {
    static const char* const surnames[] = {"Иванов", "Петрова", "Смирнов", "Кузнецова", "Соколов", "Попов",
                                           "Лебедева", "Козлов", "Новиков", "Морозова", "Волков", "Зайцев"};
    static const char* const names[] = {"Александр Сергеевич", "Ирина Викторовна", "Дмитрий Павлович",
                                        "Ольга Николаевна", "Сергей Андреевич", "Наталья Ивановна"};
    static const char* const letters[] = {"А", "В", "Е", "К", "М", "Н", "О", "Р", "С", "Т", "У", "Х"};
    static const char* const towns[] = {"г. Москва", "г. Тверь", "г. Клин", "пос. Ильинский", "г. Подольск",
                                        "г. Химки", "д. Горки", "г. Мытищи"};
    static const char* const streets[] = {"ул. Ленина", "пр. Мира", "ул. Садовая", "Тверская ул.", "ш. Энтузиастов"};
    std::vector<Value> r = testsRow(i);
    r[11] = std::string(surnames[i % 12]) + " " + names[(i / 12) % 6];
    r[12] = std::string(letters[i % 12]) + " " + std::to_string(100 + i % 900) + " " + letters[(i / 7) % 12] +
            letters[(i / 11) % 12] + " " + std::to_string(50 + i % 150) + " RUS";
    r[13] = std::string(towns[i % 8]);
    if (i % 2 == 0)
        r[16] = std::string(streets[i % 5]) + ", д. " + std::to_string(1 + i % 120) + ", кв. " + std::to_string(1 + i % 300);
    else
        r[16] = Value();
    return r;
}

void makeFile(const std::string& path, long rows) {
    fs::create_directories(fs::path(path).parent_path());
    const std::string part = path + ".part";
    fs::remove(part);
    {
        auto db = jet::Database::create(part);
        db->createTable(records::TestsTableDef());
        const long batch = 100000;
        for (long from = 0; from < rows; from += batch) {
            std::vector<std::vector<Value>> data;
            for (long i = from; i < std::min(rows, from + batch); ++i)
                data.push_back(downloadsShape() ? downloadsRow(i) : testsRow(i));
            db->insertRows("Tests", data);
        }
    }
    fs::rename(part, path);
}

void ensureFile() {
    const std::string path = benchFile();
    if (fs::exists(path)) return;
    std::cerr << "making " << path << " with " << benchRows() << " rows (once)...\n";
    const pid_t pid = ::fork();
    if (pid == 0) {
        try {
            makeFile(path, benchRows());
        } catch (const std::exception& e) {
            std::cerr << "cannot make the bench file: " << e.what() << '\n';
            ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::exit(1);
}

double peakRssMb() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_maxrss) / 1024.0;
}

void BM_OpenBigFile(benchmark::State& state) {
    const std::string path = benchFile();
    for (auto _ : state) {
        auto db = jet::Database::open(path, jet::OpenMode::ReadOnly);
        benchmark::DoNotOptimize(db->table("Tests").columns.size());
    }
    state.counters["file_MB"] = double(fs::file_size(path)) / 1e6;
}
BENCHMARK(BM_OpenBigFile)->Unit(benchmark::kMillisecond);

// The same for the smallest real file: opening must not cost more for the big one.
void BM_OpenSmallFile(benchmark::State& state) {
    const std::string path = std::string(BREATHLOG_SAMPLES_DIR) + "/empty.mdb";
    if (!fs::exists(path)) {
        // The sample lives beside the repository in ../shared, which a clone alone lacks.
        state.SkipWithError(("missing sample " + path).c_str());
        return;
    }
    for (auto _ : state) {
        auto db = jet::Database::open(path, jet::OpenMode::ReadOnly);
        benchmark::DoNotOptimize(db->tableNames().size());
    }
    state.counters["file_MB"] = double(fs::file_size(path)) / 1e6;
}
BENCHMARK(BM_OpenSmallFile)->Unit(benchmark::kMillisecond);

void scan(benchmark::State& state, const std::vector<int>& columns) {
    auto db = jet::Database::open(benchFile(), jet::OpenMode::ReadOnly);
    std::int64_t rows = 0;
    const double before = peakRssMb();
    for (auto _ : state) {
        rows = 0;
        db->scan("Tests", [&](jet::RowId, std::span<const Value> cells) {
            benchmark::DoNotOptimize(cells.data());
            ++rows;
            return true;
        }, columns);
    }
    state.counters["rows"] = double(rows);
    state.counters["rows_per_s"] = benchmark::Counter(double(rows) * double(state.iterations()), benchmark::Counter::kIsRate);
    // Peak memory gained while scanning: flat means it does not grow with the table.
    state.counters["peak_rss_growth_MB"] = peakRssMb() - before;
}

void BM_ScanAllColumns(benchmark::State& state) {
    std::vector<int> all(21);
    for (int i = 0; i < 21; ++i) all[std::size_t(i)] = i;
    scan(state, all);
}
BENCHMARK(BM_ScanAllColumns)->Unit(benchmark::kMillisecond)->Iterations(3);

// What the record query needs for its filter: the date, the instrument and the test number.
void BM_ScanThreeColumns(benchmark::State& state) { scan(state, {3, 1, 2}); }
BENCHMARK(BM_ScanThreeColumns)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    ensureFile();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
