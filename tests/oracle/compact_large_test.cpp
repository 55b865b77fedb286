// A database of about 300 MB, past the 128 MB that one page of the file's page map covers:
// written by our engine, thinned out, compacted, and read by mdb-export and mdb-reader, which
// must find every table the same before and after. Slow (minutes): ctest label "large"; skip
// it with `ctest -LE large`. The time it takes is in docs/PERFORMANCE.md.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "../jet/write_support.h"
#include "jet/compact.h"
#include "jet/database.h"

using jet::ColumnType;
using writetest::column;
using writetest::commandOutput;
using writetest::onPath;
namespace fs = std::filesystem;
using jet::Value;

namespace {

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

constexpr int kTests = 1'000'000;
constexpr int kPictures = 12'000;
constexpr std::size_t kPictureBytes = 16'000;

// Tests as the program keeps them, with a memo; Pictures with OLE data on long value pages.
void writeLargeFile(const std::string& path) {
    auto db = jet::Database::create(path);
    jet::TableDef tests;
    tests.name = "Tests";
    auto counter = column("Counter", ColumnType::Long);
    counter.autoNumber = true;
    tests.columns = {counter, column("DeviceID", ColumnType::Text, 50), column("SerialNo", ColumnType::Long),
                     column("DateTime", ColumnType::DateTime), column("AlcoholContent", ColumnType::Text, 255),
                     column("Units", ColumnType::Text, 50), column("GPSLOD", ColumnType::Text, 255),
                     column("GPSLAD", ColumnType::Text, 255), column("Field1", ColumnType::Text, 50),
                     column("Note", ColumnType::Memo)};
    jet::Index pk;
    pk.name = "PrimaryKey";
    pk.columns = {{"Counter", true}};
    pk.primaryKey = pk.unique = true;
    tests.indexes = {pk};
    db->createTable(tests);
    jet::TableDef pictures;
    pictures.name = "Pictures";
    pictures.columns = {counter, column("Name", ColumnType::Text, 100), column("Data", ColumnType::OLE)};
    pictures.columns[0].name = "Id";
    pk.columns = {{"Id", true}};
    pictures.indexes = {pk};
    db->createTable(pictures);

    std::vector<std::vector<Value>> rows;
    for (int first = 0; first < kTests; first += 50'000) {
        rows.clear();
        for (int i = first; i < first + 50'000; ++i) {
            char result[16];
            std::snprintf(result, sizeof result, "0.%03d", (i * 37) % 1000);
            rows.push_back({Value(), std::string("10A0") + std::to_string(10 + i % 50), std::int64_t(i / 50 + 1),
                            jet::DateTime{43831.0 + i / 1000.0}, std::string(result), std::string("мг/л"),
                            std::string("37°37.1234'E"), std::string("55°45.1234'N"), std::string("Иванов"),
                            i % 100 == 0 ? Value(std::string(300, 'x') + std::to_string(i)) : Value()});
        }
        db->insertRows("Tests", rows);
    }
    for (int first = 0; first < kPictures; first += 500) {
        rows.clear();
        for (int i = first; i < first + 500; ++i) {
            jet::Bytes data(kPictureBytes);
            for (std::size_t k = 0; k < data.size(); ++k) data[k] = std::uint8_t((k * 131 + std::size_t(i) * 7) >> 3);
            rows.push_back({Value(), "Снимок " + std::to_string(i), data});
        }
        db->insertRows("Pictures", rows);
    }
    // Every tenth test and every fifth picture go: space for the compaction to give back.
    for (const char* table : {"Tests", "Pictures"}) {
        std::vector<jet::RowId> doomed;
        std::size_t n = 0;
        db->scan(table, [&](jet::RowId id, std::span<const Value>) {
            if (n++ % (table == std::string("Tests") ? 10 : 5) == 0) doomed.push_back(id);
            return true;
        }, std::vector<int>{0});
        db->deleteRows(table, doomed);
    }
}

// mdb-export's rows of a table, sorted, as a count and a checksum.

TEST(CompactLargeFile, ThreeHundredMegabytesWrittenCompactedAndReadByBothReaders) {
    const fs::path dir = fs::temp_directory_path() / ("breathlog_compact_large_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    struct Cleanup {
        fs::path dir;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } cleanup{dir};
    const std::string original = (dir / "large.mdb").string();
    const std::string compacted = (dir / "compacted.mdb").string();

    auto start = std::chrono::steady_clock::now();
    writeLargeFile(original);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as it comes
    std::printf("written: %.0f MB in %.1f s\n", double(fs::file_size(original)) / 1e6, seconds(start));
    ASSERT_GT(fs::file_size(original), 280'000'000u);

    start = std::chrono::steady_clock::now();
    const jet::CompactSummary summary = jet::compactDatabase(original, compacted);
    std::printf("compacted: %.0f MB -> %.0f MB in %.1f s\n", double(summary.sizeBefore) / 1e6,
                double(summary.sizeAfter) / 1e6, seconds(start));
    EXPECT_LT(summary.sizeAfter, summary.sizeBefore * 9 / 10);
    EXPECT_EQ(summary.sizeAfter, fs::file_size(compacted));

    const std::string expectedTests = std::to_string(kTests - kTests / 10);
    const std::string expectedPictures = std::to_string(kPictures - kPictures / 5);
    if (onPath("mdb-export")) {
        start = std::chrono::steady_clock::now();
        for (const char* table : {"Tests", "Pictures"}) {
            const std::string before = commandOutput("bash -c \"mdb-export -b hex '" + original + "' " + table +
                                           " | tail -n +2 | LC_ALL=C sort | md5sum\"");
            const std::string after = commandOutput("bash -c \"mdb-export -b hex '" + compacted + "' " + table +
                                          " | tail -n +2 | LC_ALL=C sort | md5sum\"");
            const std::string lines = commandOutput("bash -c \"mdb-export -b strip '" + compacted + "' " + table + " | wc -l\"");
            EXPECT_EQ(before, after) << "mdb-export, table " << table;
            EXPECT_EQ(std::stol(lines) - 1, std::stol(table == std::string("Tests") ? expectedTests : expectedPictures));
        }
        std::printf("mdb-export: %.1f s\n", seconds(start));
    } else {
        ADD_FAILURE() << "mdb-export is missing: install the Debian package mdbtools (scripts/setup.sh)";
    }
    const std::string digest = std::string(ORACLE_DIR) + "/table_digest.mjs";
    if (onPath("node") && fs::exists(std::string(ORACLE_DIR) + "/node_modules/mdb-reader")) {
        start = std::chrono::steady_clock::now();
        for (const char* table : {"Tests", "Pictures"}) {
            const std::string before = commandOutput("node '" + digest + "' '" + original + "' " + table);
            const std::string after = commandOutput("node '" + digest + "' '" + compacted + "' " + table);
            EXPECT_EQ(before, after) << "mdb-reader, table " << table;
            EXPECT_EQ(after.substr(0, after.find(' ')), table == std::string("Tests") ? expectedTests : expectedPictures);
        }
        std::printf("mdb-reader: %.1f s\n", seconds(start));
    } else {
        ADD_FAILURE() << "mdb-reader is missing: run scripts/setup.sh (npm install in tests/oracle)";
    }
}

}  // namespace
