// The results grid over a full-size stat.mdb: 1,000,000 tests (the file records_bench makes and
// keeps in $TMPDIR/breathlog_records_bench). What the user waits for after a query has ended:
// the grid taking the new result and painting its first screen; then scrolling a page, which
// formats only the rows that come into view and never goes back to the database.
//
// Runs on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QScrollBar>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "records/connection.h"
#include "records/download_store.h"
#include "records/record_query.h"
#include "records/tests_table.h"
#include "ui/grid_model.h"
#include "ui/results_grid.h"

namespace {

namespace fs = std::filesystem;

// The same table as records_bench: 50 instruments, 1,000 tests a day from 2020-01-01.
constexpr int kInstruments = 50;
constexpr int kRows = 1'000'000;
constexpr int kRowsPerDay = 1'000;
constexpr double kFirstDay = 43831;

fs::path Folder() {
    const fs::path p = fs::temp_directory_path() / "breathlog_records_bench";
    fs::create_directories(p);
    return p;
}

records::DownloadedTest RowOf(int row) {
    const int device = row % kInstruments;
    const int serial = row / kInstruments + 1;
    records::DownloadedTest t;
    char id[8];
    std::snprintf(id, sizeof id, "%06X", 0x10A000 + device);
    t.deviceId = id;
    t.serialNo = serial;
    t.dateTime = kFirstDay + static_cast<double>(row) / kRowsPerDay;
    char result[16];
    std::snprintf(result, sizeof result, "0.%03d", (serial * 37 + device) % 1000);
    t.alcoholContent = result;
    t.units = "mg/L";
    t.temp = serial % 3 ? "+21" : "-4";
    t.testMode = "Автоматический";
    t.calibr = kFirstDay - 30;
    t.gpsLod = "37°37.1234'E";
    t.gpsLad = "55°45.1234'N";
    t.fields[0] = "Иванов";
    t.fields[1] = "А123ВС77";
    t.fields[5] = "пост 12";
    return t;
}

const std::string& BigDatabase() {
    static const std::string path = [] {
        const fs::path p = Folder() / "stat_1m_v1.mdb";
        if (fs::exists(p)) return p.string();
        const fs::path building = Folder() / "building_ui.mdb";
        fs::remove(building);
        records::CreateStatDatabase(building.string());
        {
            records::Connection connection(building.string());
            for (int first = 0; first < kRows; first += 50'000) {
                records::DownloadStore store(connection);
                for (int r = first; r < first + 50'000; ++r) store.StoreDeviceRecord(RowOf(r));
                store.commit();
            }
        }
        fs::rename(building, p);
        return p.string();
    }();
    return path;
}

std::string Command(bool oneWeek) {
    records::FilterInput in;
    if (oneWeek) {
        in.dateFilterOn = true;
        in.from = {2021, 6, 1};
        in.to = {2021, 6, 7};
    }
    return records::RecordQueryCommand(records::FilterCondition(in));
}

// Resident memory of the process in bytes.
double ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * 4096.0;
}

// The main window's grid at its designed size, with the designed columns.
struct Grid {
    common::FormatSettings format;
    ui::RecordGridModel model{format};
    ui::ResultsGrid view;
    QImage screen{742 - 130, 525 - 58 - 19, QImage::Format_ARGB32_Premultiplied};

    Grid() {
        view.setModel(&model);
        for (int c = 0; c < ui::kGridColumnCount; ++c) {
            view.setColumnWidth(c, ui::GridColumns()[c].width);
            view.setColumnHidden(c, !ui::GridColumns()[c].shownAtStart);
        }
        view.resize(screen.size());
        view.show();
    }
    void paint() {
        QApplication::processEvents();
        view.render(&screen);
    }
};

// From the end of the query to the first painted screen: the model takes the new result (as
// ApplyFilter does), the view lays out and paints.
void FirstPaint(benchmark::State& state, bool oneWeek) {
    records::Connection connection(BigDatabase());
    records::RecordQuery query(connection);
    Grid grid;
    grid.model.setQuery(&query);
    const double before = ResidentBytes();
    query.open(Command(oneWeek));
    const double queryBytes = ResidentBytes() - before;
    for (auto _ : state) {
        grid.model.beginReload();
        grid.model.endReload();
        grid.view.moveToRow(0);
        grid.paint();
    }
    state.counters["rows"] = static_cast<double>(query.recordCount());
    state.counters["query_MB"] = queryBytes / 1e6;
    state.counters["grid_MB"] = (ResidentBytes() - before - queryBytes) / 1e6;
}

void BM_GridFirstPaintAllRows(benchmark::State& state) { FirstPaint(state, false); }
BENCHMARK(BM_GridFirstPaintAllRows)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_GridFirstPaintOneWeek(benchmark::State& state) { FirstPaint(state, true); }
BENCHMARK(BM_GridFirstPaintOneWeek)->Unit(benchmark::kMillisecond)->Iterations(20);

// A page down and a paint, anywhere in the million rows.
void BM_GridScrollPage(benchmark::State& state) {
    records::Connection connection(BigDatabase());
    records::RecordQuery query(connection);
    Grid grid;
    grid.model.setQuery(&query);
    query.open(Command(false));
    grid.model.beginReload();
    grid.model.endReload();
    grid.paint();
    QScrollBar* bar = grid.view.verticalScrollBar();
    int value = 0;
    for (auto _ : state) {
        value = (value + bar->pageStep() * 997) % bar->maximum();
        bar->setValue(value);
        grid.paint();
    }
    state.counters["rows"] = static_cast<double>(query.recordCount());
}
BENCHMARK(BM_GridScrollPage)->Unit(benchmark::kMillisecond);

// One screen of cells (25 rows, ten columns) as the view asks for them: text, colour, font.
void BM_GridScreenOfCells(benchmark::State& state) {
    records::Connection connection(BigDatabase());
    records::RecordQuery query(connection);
    common::FormatSettings format;
    ui::RecordGridModel model(format);
    model.setQuery(&query);
    query.open(Command(false));
    model.beginReload();
    model.endReload();
    int first = 0;
    for (auto _ : state) {
        for (int r = first; r < first + 25; ++r)
            for (int c = 0; c < 10; ++c) {
                const QModelIndex index = model.index(r, c);
                benchmark::DoNotOptimize(model.data(index, Qt::DisplayRole));
                benchmark::DoNotOptimize(model.data(index, Qt::ForegroundRole));
                benchmark::DoNotOptimize(model.data(index, Qt::FontRole));
            }
        first = (first + 40'009) % (kRows - 25);
    }
}
BENCHMARK(BM_GridScreenOfCells)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
