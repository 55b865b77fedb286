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

#include "million_tests.h"
#include "records/connection.h"
#include "records/download_store.h"
#include "records/record_query.h"
#include "records/tests_table.h"
#include "ui/grid_model.h"
#include "ui/results_grid.h"

namespace {

namespace fs = std::filesystem;

using namespace bench;  // the shared million-row table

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
