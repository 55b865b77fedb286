// The records layer on a full-size stat.mdb: 1,000,000 tests from 50 instruments, about 1,000 a
// day over 1,000 days. The record query with and without a one-week filter, the grid's re-query
// in another order, the device list, an export of 100,000 rows, an import of 100,000 rows of
// which half are new, and storing a download of 10,000 records.
//
// The big file is made once and kept in $TMPDIR/breathlog_records_bench (the name carries the
// layout's version); benchmarks that write work on a fresh copy, copied outside the timing.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "jet/database.h"
#include "million_tests.h"
#include "records/connection.h"
#include "records/download_store.h"
#include "records/record_query.h"
#include "records/result_evaluation.h"
#include "records/statistics.h"
#include "records/tests_table.h"
#include "records/transfer.h"
#include "records/backup.h"
#include "records/sheet_export.h"

namespace {

namespace fs = std::filesystem;

using namespace bench;  // the shared million-row table

// A writable copy of the big database.
std::string FreshCopy() {
    const fs::path copy = Folder() / "work.mdb";
    fs::copy_file(BigDatabase(), copy, fs::copy_options::overwrite_existing);
    return copy.string();
}

std::string RecordCommand(bool oneWeek) {
    records::FilterInput in;
    if (oneWeek) {
        in.dateFilterOn = true;
        in.from = {2021, 6, 1};  // day 517 of the table
        in.to = {2021, 6, 7};
    }
    return records::RecordQueryCommand(records::FilterCondition(in));
}

// The first unfiltered query of a run, after the start-up's one-week query: the result's
// memory is new to the process. Registered first, so that no other benchmark has touched it.
void BM_RecordQueryNoFilterFirstInRun(benchmark::State& state) {
    records::Connection connection(BigDatabase());
    records::RecordQuery q(connection);
    q.open(RecordCommand(true));
    for (auto _ : state) {
        q.open(RecordCommand(false));
        benchmark::DoNotOptimize(q.recordCount());
    }
}
BENCHMARK(BM_RecordQueryNoFilterFirstInRun)->Unit(benchmark::kMillisecond)->Iterations(1);

// Switching the filter off again later in the run.
void BM_RecordQueryNoFilter(benchmark::State& state) {
    records::Connection connection(BigDatabase());
    records::RecordQuery q(connection);
    q.open(RecordCommand(false));
    q.close();
    for (auto _ : state) {
        q.open(RecordCommand(false));
        benchmark::DoNotOptimize(q.recordCount());
        state.PauseTiming();
        q.close();
        state.ResumeTiming();
    }
    state.counters["rows"] = static_cast<double>(kRows);
}
BENCHMARK(BM_RecordQueryNoFilter)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RecordQueryOneWeek(benchmark::State& state) {
    records::Connection connection(BigDatabase());
    records::RecordQuery q(connection);
    std::size_t rows = 0;
    for (auto _ : state) {
        q.open(RecordCommand(true));
        rows = q.recordCount();
        state.PauseTiming();
        q.close();
        state.ResumeTiming();
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_RecordQueryOneWeek)->Unit(benchmark::kMillisecond)->Iterations(5);

// The text field of the filter over the whole table: twelve LIKEs a row (the free fields and
// the place). "иван" is found in the first free field of every row; "петров" in none, so every
// row is tried against all twelve columns. With the one-week dates the text is judged only on
// the week's rows.
void BM_RecordQueryText(benchmark::State& state) {
    records::Connection connection(BigDatabase());
    records::RecordQuery q(connection);
    records::FilterInput in;
    in.text = state.range(0) ? "иван" : "петров";
    if (state.range(1)) {
        in.dateFilterOn = true;
        in.from = {2021, 6, 1};
        in.to = {2021, 6, 7};
    }
    std::size_t rows = 0;
    for (auto _ : state) {
        q.open(records::RecordQueryCommand(records::FilterCondition(in)));
        rows = q.recordCount();
        state.PauseTiming();
        q.close();
        state.ResumeTiming();
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_RecordQueryText)
    ->ArgNames({"found", "week"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The grid's title click: the same filter re-read in another order.
void BM_ReorderNoFilter(benchmark::State& state) {
    records::Connection connection(BigDatabase());
    records::RecordQuery q(connection);
    q.open(RecordCommand(false));
    bool ascending = false;
    for (auto _ : state) {
        q.reorder("DateTime", ascending);
        ascending = !ascending;
    }
}
BENCHMARK(BM_ReorderNoFilter)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReorderOneWeek(benchmark::State& state) {
    records::Connection connection(BigDatabase());
    records::RecordQuery q(connection);
    q.open(RecordCommand(true));
    bool ascending = false;
    for (auto _ : state) {
        q.reorder("AlcoholContent", ascending);
        ascending = !ascending;
    }
}
BENCHMARK(BM_ReorderOneWeek)->Unit(benchmark::kMillisecond)->Iterations(5);

// A title click on Результат: the rows ordered by the value the result text stands for.
void BM_ReorderByResultValueNoFilter(benchmark::State& state) {
    records::Connection connection(BigDatabase());
    records::RecordQuery q(connection);
    q.open(RecordCommand(false));
    bool ascending = false;
    for (auto _ : state) {
        q.reorder("AlcoholContent", ascending, records::GetResultValue);
        ascending = !ascending;
    }
}
BENCHMARK(BM_ReorderByResultValueNoFilter)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DeviceList(benchmark::State& state) {
    records::Connection connection(BigDatabase());
    std::size_t n = 0;
    for (auto _ : state) n = records::DeviceList(connection).size();
    state.counters["devices"] = static_cast<double>(n);
}
BENCHMARK(BM_DeviceList)->Unit(benchmark::kMillisecond)->Iterations(5);

// The statistics window's table over the whole table and over one year, by month and by
// instrument: the narrow read of Tests and the one pass that counts.
void BM_Statistics(benchmark::State& state) {
    records::Connection connection(BigDatabase());
    records::StatisticsOptions options;
    options.by = state.range(1) == 0 ? records::StatisticsGrouping::Month : records::StatisticsGrouping::Device;
    records::FilterInput year;
    year.dateFilterOn = true;
    year.from = {2021, 1, 1};
    year.to = {2021, 12, 31};
    const std::string condition = state.range(0) == 0 ? std::string() : records::FilterCondition(year);
    std::size_t rows = 0;
    for (auto _ : state) rows = records::ComputeStatistics(connection, condition, options).total.total;
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_Statistics)
    ->ArgNames({"year", "by_device"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// 100 days of the table.
std::string ExportCondition() {
    records::FilterInput in;
    in.dateFilterOn = true;
    in.from = {2021, 1, 1};  // day 366
    in.to = {2021, 4, 10};   // through day 465
    return records::FilterCondition(in);
}

void BM_Export100k(benchmark::State& state) {
    records::Connection connection(BigDatabase());
    const std::string target = (Folder() / "export.mdb").string();
    std::size_t n = 0;
    for (auto _ : state) n = records::ExportTests(connection, target, ExportCondition());
    state.counters["rows"] = static_cast<double>(n);
}
BENCHMARK(BM_Export100k)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same 100,000 rows as a sheet people total, with the grid's ten designed columns.
void SheetExport100k(benchmark::State& state, bool xlsx) {
    records::Connection connection(BigDatabase());
    records::RecordQuery query(connection);
    query.open(records::RecordQueryCommand(ExportCondition()));
    std::vector<std::size_t> rows(query.recordCount());
    for (std::size_t r = 0; r < rows.size(); ++r) rows[r] = r;
    const std::vector<records::SheetColumn> columns = records::WithResultUnit(
        {{"Calibr", "Регулировка"}, {"DeviceID", "Зав. №"}, {"SerialNo", "№ теста"}, {"DateTime", "Дата/Время"},
         {"AlcoholContent", "Результат"}, {"Units", "Ед.измер."}, {"Temp", "Темп."}, {"TestMode", "Режим"},
         {"GPSLOD", "Долгота"}, {"GPSLAD", "Широта"}});
    const std::string target = (Folder() / (xlsx ? "sheet_100k.xlsx" : "sheet_100k.csv")).string();
    common::FormatSettings format;
    format.decimalSeparator = ',';
    for (auto _ : state) {
        if (xlsx)
            records::WriteXlsxSheet(query, rows, columns, target, format);
        else
            records::WriteCsvSheet(query, rows, columns, target, format);
    }
    state.counters["rows"] = static_cast<double>(rows.size());
    state.counters["MB"] = static_cast<double>(fs::file_size(target)) / (1024.0 * 1024.0);
}
void BM_SheetXlsx100k(benchmark::State& state) { SheetExport100k(state, true); }
void BM_SheetCsv100k(benchmark::State& state) { SheetExport100k(state, false); }
BENCHMARK(BM_SheetXlsx100k)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SheetCsv100k)->Unit(benchmark::kMillisecond)->Iterations(2);

// The copy kept before a risky change, of the whole million-row file (200 MB).
void BM_BackUpMillionRows(benchmark::State& state) {
    const fs::path copy = Folder() / "backup_source" / "stat.mdb";
    fs::create_directories(copy.parent_path());
    fs::copy_file(BigDatabase(), copy, fs::copy_options::overwrite_existing);
    records::Connection connection(copy.string());
    connection.setBackupKeep(1);
    connection.database();
    for (auto _ : state) benchmark::DoNotOptimize(records::BackUpBeforeChange(connection));
}
BENCHMARK(BM_BackUpMillionRows)->Unit(benchmark::kMillisecond)->Iterations(3);

// 50,000 rows Tests holds already and 50,000 new ones (test numbers beyond the table's).
const std::string& ImportFile() {
    static const std::string path = [] {
        const fs::path p = Folder() / "import_100k_v2.mdb";
        if (fs::exists(p)) return p.string();
        const fs::path building = Folder() / "building_import.mdb";
        records::Connection connection(BigDatabase());
        records::FilterInput in;
        in.dateFilterOn = true;
        in.from = {2021, 1, 1};
        in.to = {2021, 2, 19};  // 50 days
        // 50 days and the midnight that closes them: 50,001 rows.
        if (records::ExportTests(connection, building.string(), records::FilterCondition(in)) != 50'001)
            throw std::runtime_error("unexpected export size");
        auto db = jet::Database::open(building.string());
        const jet::TableDef& def = db->table("TestsExport");
        std::vector<std::vector<jet::Value>> rows;
        for (int i = 0; i < 50'000; ++i) {
            const records::DownloadedTest t = MakeTest(i % kInstruments, 100'000 + i / kInstruments, RowTime(i));
            std::vector<jet::Value> row(def.columns.size());
            row[0] = std::int64_t(2'000'000 + i);
            row[1] = t.deviceId;
            row[2] = t.serialNo;
            row[3] = jet::DateTime{t.dateTime};
            row[4] = t.alcoholContent;
            row[5] = t.units;
            row[6] = t.temp;
            row[7] = t.testMode;
            rows.push_back(std::move(row));
        }
        jet::Database::Transaction tx(*db);
        db->insertRows("TestsExport", rows);
        tx.commit();
        db.reset();
        fs::rename(building, p);
        return p.string();
    }();
    return path;
}

void BM_Import100kHalfNew(benchmark::State& state) {
    const std::string file = ImportFile();
    records::ImportCounts counts;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string copy = FreshCopy();
        {
            records::Connection connection(copy);
            connection.database();
            state.ResumeTiming();
            counts = records::ImportTests(connection, file);
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
    state.counters["inFile"] = static_cast<double>(counts.inFile);
    state.counters["added"] = static_cast<double>(counts.added);
}
BENCHMARK(BM_Import100kHalfNew)->Unit(benchmark::kMillisecond)->Iterations(3);

// A download of 10,000 new records: loading the key set of the whole table, the duplicate test
// per record, and the one write.
void BM_StoreDownload10k(benchmark::State& state) {
    std::vector<records::DownloadedTest> download;
    for (int i = 0; i < 10'000; ++i) download.push_back(MakeTest(7, 500'000 + i, RowTime(kRows) + i / 1440.0));
    std::size_t stored = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string copy = FreshCopy();
        {
            records::Connection connection(copy);
            connection.database();
            state.ResumeTiming();
            records::DownloadStore store(connection);
            for (const auto& t : download) store.StoreDeviceRecord(t);
            stored = store.commit();
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
    state.counters["stored"] = static_cast<double>(stored);
}
BENCHMARK(BM_StoreDownload10k)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
