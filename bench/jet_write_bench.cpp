// Writing speed of the Jet engine on the Tests table (journal, fsync and primary key included):
// one bulk append, scattered deletes from a big table, the file size of row-by-row writing, and
// the peak memory of deleting a whole million-row table and of playing back its journal; and the
// cost of one text index key.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <random>
#include <string>
#include <vector>

#include "jet/database.h"
#include "jet/database_impl.h"
#include "jet/index_key.h"
#include "jet/index_reader.h"
#include "jet/page_session.h"
#include "records/tests_table.h"

namespace fs = std::filesystem;
using jet::Value;

namespace {

// A downloaded test as the program stores it.
std::vector<Value> testsRow(int i) {
    std::vector<Value> r(21);
    r[1] = std::string("0A1B") + std::to_string(10 + i % 80);
    r[2] = std::int64_t(i);
    r[3] = jet::DateTime{45000.0 + i / 100.0};
    r[4] = std::to_string(i % 3) + "," + std::to_string(i % 100);
    r[5] = std::string("мг/л");
    r[6] = std::string("+") + std::to_string(i % 35);
    r[7] = std::string("Авто");
    r[8] = jet::DateTime{44000.0};
    r[9] = std::string("37.618423");
    r[10] = std::string("55.751244");
    return r;
}

std::vector<std::vector<Value>> rows(int from, int count) {
    std::vector<std::vector<Value>> out;
    out.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) out.push_back(testsRow(from + i));
    return out;
}

std::string scratch(const std::string& name) {
    return (fs::temp_directory_path() / ("jetbench_" + std::to_string(::getpid()) + "_" + name)).string();
}

std::string emptyTests() {
    static const std::string path = [] {
        const std::string p = scratch("empty.mdb");
        fs::remove(p);
        jet::Database::create(p)->createTable(records::TestsTableDef());
        return p;
    }();
    return path;
}

// A copy of a prepared file, flushed, so that the timed part does not pay for the copy.
void fresh(const std::string& from, const std::string& to) {
    fs::remove(to);
    fs::copy_file(from, to);
    const int fd = ::open(to.c_str(), O_RDONLY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

void BM_AppendTestsRowsInOneWrite(benchmark::State& state) {
    const int count = int(state.range(0));
    const auto data = rows(0, count);
    const std::string path = scratch("append.mdb");
    for (auto _ : state) {
        state.PauseTiming();
        fresh(emptyTests(), path);
        auto db = jet::Database::open(path);
        state.ResumeTiming();
        db->insertRows("Tests", data);
    }
    state.counters["rows"] = count;
    state.counters["file_MB"] = double(fs::file_size(path)) / 1e6;
    fs::remove(path);
}
// Text index keys: /0 of the texts a Tests row holds (Cyrillic names and units, device numbers,
// results) and of accented Latin; /1 of CJK with kana. The sort order's codes per character.
void BM_TextIndexKeys(benchmark::State& state) {
    const std::vector<std::string> texts =
        state.range(0) == 0 ? std::vector<std::string>{"Иванов Иван Иванович", "0A1B42", "0,125", "мг/л", "Ручной",
                                                       "Поле 17", "Åsa café", "Ärger über Öl", "37.618423"}
                            : std::vector<std::string>{"漢字仮名交じり文", "カタカナ", "東京都"};
    const std::vector<Value> values(texts.begin(), texts.end());
    jet::Bytes key;
    for (auto _ : state) {
        for (const auto& v : values) {
            key.clear();
            jet::indexkey::append(key, jet::ColumnType::Text, v, true);
            benchmark::DoNotOptimize(key.data());
        }
    }
    state.SetItemsProcessed(std::int64_t(state.iterations() * values.size()));
}
BENCHMARK(BM_TextIndexKeys)->Arg(0)->Arg(1);

BENCHMARK(BM_AppendTestsRowsInOneWrite)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DeleteScatteredRows(benchmark::State& state) {
    const int total = int(state.range(0));
    const std::string big = scratch("big.mdb");
    {
        fresh(emptyTests(), big);
        auto db = jet::Database::open(big);
        for (int from = 0; from < total; from += 200000) db->insertRows("Tests", rows(from, std::min(200000, total - from)));
    }
    std::vector<jet::RowId> doomed;
    {
        auto db = jet::Database::open(big, jet::OpenMode::ReadOnly);
        std::size_t n = 0;
        const std::size_t step = std::size_t(total) / 1000;
        db->scan("Tests", [&](jet::RowId id, std::span<const Value>) {
            if (n++ % step == step / 2) doomed.push_back(id);
            return true;
        });
    }
    const std::string path = scratch("delete.mdb");
    for (auto _ : state) {
        state.PauseTiming();
        fresh(big, path);
        auto db = jet::Database::open(path);
        state.ResumeTiming();
        db->deleteRows("Tests", doomed);
    }
    state.counters["deleted"] = double(doomed.size());
    fs::remove(path);
    fs::remove(big);
}
BENCHMARK(BM_DeleteScatteredRows)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same rows written one insert at a time and in one insert: the size of both files.
void BM_RowByRowFileSize(benchmark::State& state) {
    const int count = int(state.range(0));
    const auto data = rows(0, count);
    const std::string single = scratch("single.mdb"), bulk = scratch("bulk.mdb");
    for (auto _ : state) {
        fresh(emptyTests(), single);
        {
            auto db = jet::Database::open(single);
            for (const auto& r : data) db->insertRows("Tests", std::span<const std::vector<Value>>(&r, 1));
        }
    }
    fresh(emptyTests(), bulk);
    jet::Database::open(bulk)->insertRows("Tests", data);
    const double a = double(fs::file_size(single)), b = double(fs::file_size(bulk));
    state.counters["row_by_row_KB"] = a / 1024;
    state.counters["bulk_KB"] = b / 1024;
    state.counters["ratio"] = a / b;
    fs::remove(single);
    fs::remove(bulk);
}
BENCHMARK(BM_RowByRowFileSize)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);

// How full one-row inserts leave the leaves of an index on a Long column, keys in shuffled
// (range 1) or ascending (range 0) order: entries per leaf and the leaves of the same keys
// written by a compaction, which packs every leaf.
void BM_LeafFillOfOneRowInserts(benchmark::State& state) {
    const bool shuffled = state.range(1) != 0;
    const int count = int(state.range(0));
    const std::string path = scratch("fill.mdb");
    std::vector<std::int64_t> keys(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = std::int64_t(i) * 13;
    if (shuffled) std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
    jet::TableDef t;
    t.name = "T";
    jet::Column k;
    k.name = "k";
    k.type = jet::ColumnType::Long;
    t.columns = {k};
    jet::Index byKey;
    byKey.name = "ByKey";
    byKey.columns = {{"k", true}};
    byKey.unique = true;
    t.indexes = {byKey};
    std::size_t leaves = 0;
    for (auto _ : state) {
        fs::remove(path);
        auto db = jet::Database::create(path);
        db->createTable(t);
        jet::Database::Transaction tx(*db);
        for (std::int64_t key : keys) {
            const std::vector<std::vector<Value>> one = {{Value(key)}};
            db->insertRows("T", one);
        }
        tx.commit();
        auto& impl = db->internals();
        const auto& def = impl.loaded(*impl.find("T")).definition;
        leaves = 0;
        std::uint32_t page = def.realIndexes[0].firstPage;
        jet::IndexPage p = jet::readIndexPage(*impl.pager, page);
        while (!p.leaf) p = jet::readIndexPage(*impl.pager, p.entries.empty() ? p.tail : p.entries.front().child);
        for (;;) {
            ++leaves;
            if (!p.next) break;
            p = jet::readIndexPage(*impl.pager, p.next);
        }
    }
    state.counters["leaves"] = double(leaves);
    state.counters["entries_per_leaf"] = double(count) / double(leaves);
    fs::remove(path);
}
BENCHMARK(BM_LeafFillOfOneRowInserts)->Args({2000, 1})->Args({2000, 0})->Args({20000, 1})->Unit(benchmark::kMillisecond)->Iterations(1);

// One-row writes into a table of 1,000 to 1,000,000 rows, each a whole all-or-nothing write
// (journal and commit included). The file lives on tmpfs where there is one, so the figure is
// the engine's work and not the disk's flushes. A write should cost about the same at any size.
std::string oneRowFile(int total) {
    const fs::path dir = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    const std::string kept = (fs::temp_directory_path() / ("breathlog_jet_write_bench_tests_" + std::to_string(total) + "_v1.mdb")).string();
    if (!fs::exists(kept)) {
        const std::string part = kept + ".part";
        fresh(emptyTests(), part);
        {
            auto db = jet::Database::open(part);
            for (int from = 0; from < total; from += 200000) db->insertRows("Tests", rows(from, std::min(200000, total - from)));
        }
        fs::rename(part, kept);
    }
    const std::string work = (dir / ("jetbench_" + std::to_string(::getpid()) + "_onerow.mdb")).string();
    fresh(kept, work);
    return work;
}

void BM_InsertOneRow(benchmark::State& state) {
    const int total = int(state.range(0));
    const std::string path = oneRowFile(total);
    auto db = jet::Database::open(path);
    int next = total;
    for (auto _ : state) {
        auto r = rows(next++, 1);
        db->insertRows("Tests", r);
    }
    state.counters["rows"] = total;
    db.reset();
    fs::remove(path);
}
BENCHMARK(BM_InsertOneRow)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond)->Iterations(200);

void BM_DeleteOneRow(benchmark::State& state) {
    const int total = int(state.range(0));
    const std::string path = oneRowFile(total);
    auto db = jet::Database::open(path);
    std::vector<jet::RowId> ids;
    db->scan("Tests", [&](jet::RowId id, std::span<const Value>) {
        ids.push_back(id);
        return true;
    }, std::vector<int>{0});
    // Spread over the table, in an order unrelated to the key.
    std::size_t at = 0;
    for (auto _ : state) {
        at = (at + 7919) % ids.size();
        const jet::RowId id = ids[at];
        db->deleteRows("Tests", std::span<const jet::RowId>(&id, 1));
    }
    state.counters["rows"] = total;
    db.reset();
    fs::remove(path);
}
BENCHMARK(BM_DeleteOneRow)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond)->Iterations(200);

// --- memory of a change as large as the table ---
// Each measured step runs in a child process of its own, so that its peak resident memory is its
// own and not the benchmark's: the child resets the kernel's high-water mark, notes its resident
// size, does the work and reports the peak above that start.

// A "VmRSS" or "VmHWM" line of /proc/self/status, in MB.
double statusMb(const char* key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::strlen(key) + 1)) / 1024.0;
    return 0;
}

struct ChildFigures {
    double startMb = -1;   // resident when the work began
    double peakMb = -1;    // the highest resident size during the work
    double cpuSeconds = 0; // the child's user and system time
    bool ok = false;
};

ChildFigures inChild(const std::function<void()>& work) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        double figures[2] = {-1, -1};
        try {
            std::ofstream("/proc/self/clear_refs") << "5";  // the high-water mark starts again from here
            figures[0] = statusMb("VmRSS:");
            work();
            figures[1] = statusMb("VmHWM:");
        } catch (...) {
            ::_exit(1);
        }
        if (::write(fds[1], figures, sizeof figures) != sizeof figures) ::_exit(1);
        ::_exit(0);
    }
    ::close(fds[1]);
    double figures[2] = {-1, -1};
    const bool got = ::read(fds[0], figures, sizeof figures) == sizeof figures;
    ::close(fds[0]);
    int status = 0;
    rusage ru{};
    ::wait4(pid, &status, 0, &ru);
    ChildFigures out;
    out.ok = got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    out.startMb = figures[0];
    out.peakMb = figures[1];
    out.cpuSeconds = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    return out;
}

void report(benchmark::State& state, const ChildFigures& f) {
    if (!f.ok) {
        state.SkipWithError("the measured child process failed");
        return;
    }
    state.counters["peak_above_start_MB"] = f.peakMb - f.startMb;
    state.counters["peak_MB"] = f.peakMb;
    state.counters["child_cpu_s"] = f.cpuSeconds;
}

// Every row of the million-row table in one delete, as `DELETE FROM Tests` does it: the rows are
// listed by a scan, then deleted in one all-or-nothing write.
void deleteWholeTable(const std::string& path) {
    auto db = jet::Database::open(path);
    std::vector<jet::RowId> ids;
    db->scan("Tests", [&](jet::RowId id, std::span<const Value>) {
        ids.push_back(id);
        return true;
    }, std::vector<int>{0});
    if (db->deleteRows("Tests", ids) != ids.size()) throw std::runtime_error("not every row was deleted");
}

void BM_DeleteWholeTableMemory(benchmark::State& state) {
    const int total = int(state.range(0));
    const std::string path = oneRowFile(total);
    ChildFigures figures;
    for (auto _ : state) figures = inChild([&] { deleteWholeTable(path); });
    state.counters["file_MB"] = double(fs::file_size(path)) / 1e6;
    report(state, figures);
    fs::remove(path);
}
BENCHMARK(BM_DeleteWholeTableMemory)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same delete stopped half way through writing the file, as a crash would leave it: the
// journal holds the original of every page of the table. The measured step is the next open,
// which plays the journal back.
void BM_ReplayJournalMemory(benchmark::State& state) {
    const int total = int(state.range(0));
    const std::string path = oneRowFile(total);
    const std::string journal = path + "-journal";
    ChildFigures figures;
    double journalMb = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const ChildFigures crash = inChild([&] {
            std::size_t writes = 0;
            jet::CommitFaultHook::get() = [&](std::size_t n) {
                writes = n;
                if (n == 16000) throw jet::SimulatedCrash{};
            };
            try {
                deleteWholeTable(path);
            } catch (const jet::SimulatedCrash&) {
                return;  // the journal stays beside the file, as after a crash
            }
            throw std::runtime_error("the delete wrote only " + std::to_string(writes) + " pages");
        });
        journalMb = fs::exists(journal) ? double(fs::file_size(journal)) / 1e6 : 0;
        state.ResumeTiming();
        if (!crash.ok || journalMb == 0) {
            state.SkipWithError("the interrupted delete left no journal");
            break;
        }
        figures = inChild([&] {
            jet::Database::open(path);
            if (fs::exists(journal)) throw std::runtime_error("the journal was not played back");
        });
    }
    state.counters["journal_MB"] = journalMb;
    report(state, figures);
    fs::remove(path);
}
BENCHMARK(BM_ReplayJournalMemory)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
