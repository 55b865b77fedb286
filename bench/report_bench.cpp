// Printing 10,000 tests through our report.fr3: the whole layout (what the preview waits for
// before it can count the pages), the first page alone laid out and painted at screen size
// (what the preview shows first after the click), and the PDF of the whole report. The rows
// come from a stat.mdb of 10,000 tests through the record query, as the program reads them.
//
//   report_bench [benchmark flags]
//   report_bench --pdf OUT.pdf ROWS     writes the report of the first ROWS tests (for a look)
//
// Runs on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstring>
#include <filesystem>
#include <memory>

#include "million_tests.h"
#include "records/connection.h"
#include "records/download_store.h"
#include "records/record_query.h"
#include "records/result_evaluation.h"
#include "records/tests_table.h"
#include "report/layout.h"
#include "report/painter.h"
#include "report/record_dataset.h"
#include "report/template.h"

namespace {

namespace fs = std::filesystem;

constexpr int kReportRows = 10'000;

// A stat.mdb of `rows` tests, made once per size in the benchmarks' folder.
std::string Database(int rows) {
    const fs::path path = bench::Folder() / ("report_" + std::to_string(rows) + "_v1.mdb");
    if (!fs::exists(path)) {
        fs::create_directories(path.parent_path());
        const fs::path part = path.string() + ".part";
        fs::remove(part);
        records::CreateStatDatabase(part.string());
        {
            records::Connection connection(part.string());
            records::DownloadStore store(connection);
            for (int i = 0; i < rows; ++i)
                store.StoreDeviceRecord(bench::RowOf(i));
            store.commit();
        }
        fs::rename(part, path);
    }
    return path.string();
}

struct Printing {
    common::FormatSettings format;
    std::unique_ptr<records::Connection> connection;
    std::unique_ptr<records::RecordQuery> query;
    std::unique_ptr<report::RecordQueryDataSet> rows;
    std::shared_ptr<report::ReportTemplate> source;

    explicit Printing(int count) {
        format.decimalSeparator = ',';
        format.shortDateFormat = "yyyy/mm/dd";
        format.dateSeparator = '-';
        connection = std::make_unique<records::Connection>(Database(count));
        query = std::make_unique<records::RecordQuery>(*connection);
        query->open(records::RecordQueryCommand(""));
        rows = std::make_unique<report::RecordQueryDataSet>(*query);
        source = std::make_shared<report::ReportTemplate>(report::LoadTemplate(QStringLiteral(BREATHLOG_SOURCE_DIR "/data/report.fr3")));
    }

    // The program's answers, as TMainForm gives them.
    report::PreparedReport prepare(int maxPages) {
        report::ReportData data;
        data.dataSets[QStringLiteral("frxMainDBDataset")] = rows.get();
        data.format = format;
        data.now = QDateTime::currentDateTime();
        const int alcohol = query->columnIndex("AlcoholContent"), units = query->columnIndex("Units");
        data.getValue = [&, alcohol, units](const QString& name, QVariant& value) {
            if (name == QLatin1String("GAlco"))
                value = QString::fromStdString(records::GetResultText(query->text(rows->row(), alcohol, format), format) + " " +
                                               query->text(rows->row(), units, format));
            else if (name == QLatin1String("GCaption"))
                value = QStringLiteral("Статистика Вестарин");
        };
        rows->setRange(0, query->recordCount());
        return report::PrepareReport(source, data, maxPages);
    }
};

Printing& TenThousand() {
    static Printing p(kReportRows);
    return p;
}

void BM_LayoutWholeReport(benchmark::State& state) {
    Printing& p = TenThousand();
    std::size_t pages = 0;
    for (auto _ : state) {
        const report::PreparedReport r = p.prepare(0);
        pages = r.pages.size();
        benchmark::DoNotOptimize(pages);
    }
    state.counters["rows"] = static_cast<double>(p.query->recordCount());
    state.counters["pages"] = static_cast<double>(pages);
}
BENCHMARK(BM_LayoutWholeReport)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The preview's first picture: the first page laid out and painted at page width on a
// 96 dpi screen (about 900 pixels wide).
void BM_FirstPageShown(benchmark::State& state) {
    Printing& p = TenThousand();
    for (auto _ : state) {
        const report::PreparedReport r = p.prepare(1);
        const double dpi = 96 * 1.1;
        QImage image(static_cast<int>(210 / 25.4 * dpi), static_cast<int>(297 / 25.4 * dpi), QImage::Format_RGB32);
        image.setDotsPerMeterX(static_cast<int>(dpi / 0.0254));
        image.setDotsPerMeterY(static_cast<int>(dpi / 0.0254));
        image.fill(Qt::white);
        QPainter painter(&image);
        report::PaintPage(painter, r.pages.front(), dpi);
        benchmark::DoNotOptimize(image.bits());
    }
}
BENCHMARK(BM_FirstPageShown)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_WholeReportToPdf(benchmark::State& state) {
    Printing& p = TenThousand();
    const QString pdf = QString::fromStdString((bench::Folder() / "report_bench.pdf").string());
    for (auto _ : state) {
        const report::PreparedReport r = p.prepare(0);
        report::WritePdf(r, pdf);
    }
    state.counters["MB"] = static_cast<double>(fs::file_size(pdf.toStdString())) / 1e6;
}
BENCHMARK(BM_WholeReportToPdf)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc == 4 && std::strcmp(argv[1], "--pdf") == 0) {
        Printing p(std::atoi(argv[3]));
        report::WritePdf(p.prepare(0), QString::fromLocal8Bit(argv[2]));
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
