// Compaction of the million-row stat.mdb after every tenth test was deleted: time, sizes and the
// memory it takes beyond what the process held before (docs/PERFORMANCE.md).

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "jet/compact.h"
#include "jet/database.h"
#include "million_tests.h"

namespace fs = std::filesystem;

namespace {

double peakRssMb() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_maxrss) / 1024.0;
}

// The big file with every tenth row deleted, made once beside it, in a child process so that
// making it leaves no trace in this one's peak memory.
std::string ThinnedDatabase() {
    const fs::path p = bench::Folder() / "stat_1m_thinned_v1.mdb";
    if (fs::exists(p)) return p.string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const fs::path building = bench::Folder() / "thinning.mdb";
        fs::remove(building);
        fs::copy_file(bench::BigDatabase(), building);
        {
            auto db = jet::Database::open(building.string());
            std::vector<jet::RowId> doomed;
            std::size_t n = 0;
            db->scan("Tests", [&](jet::RowId id, std::span<const jet::Value>) {
                if (n++ % 10 == 0) doomed.push_back(id);
                return true;
            }, std::vector<int>{0});
            db->deleteRows("Tests", doomed);
        }
        fs::rename(building, p);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::exit(1);
    return p.string();
}

void BM_CompactMillionRows(benchmark::State& state) {
    const std::string source = ThinnedDatabase();
    const std::string target = (bench::Folder() / "compacted.mdb").string();
    const double before = peakRssMb();
    jet::CompactSummary summary;
    for (auto _ : state) {
        fs::remove(target);
        summary = jet::compactDatabase(source, target);
    }
    fs::remove(target);
    state.counters["rows"] = double(summary.rows);
    state.counters["before_MB"] = double(summary.sizeBefore) / 1e6;
    state.counters["after_MB"] = double(summary.sizeAfter) / 1e6;
    state.counters["peak_rss_growth_MB"] = peakRssMb() - before;
}
BENCHMARK(BM_CompactMillionRows)->Unit(benchmark::kSecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
