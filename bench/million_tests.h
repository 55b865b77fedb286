#pragma once
// The full-size stat.mdb the records and grid benchmarks share: 1,000,000 tests from 50
// instruments, 1,000 a day from 2020-01-01. Made once with the records layer and kept in
// $TMPDIR/breathlog_records_bench (the file name carries the layout's version).

#include <filesystem>
#include <string>

#include "records/download_store.h"

namespace bench {

constexpr int kInstruments = 50;
constexpr int kRows = 1'000'000;
constexpr int kRowsPerDay = 1'000;
constexpr double kFirstDay = 43831;  // 2020-01-01

std::filesystem::path Folder();
std::string Instrument(int i);

// Test number `serial` of instrument `device`, made at `when` (days since 1899-12-30).
records::DownloadedTest MakeTest(int device, int serial, double when);

// The time of row `row`, spreading the table evenly over the days.
double RowTime(int row);

// Row `row` belongs to instrument row % 50 as its test number row / 50 + 1.
records::DownloadedTest RowOf(int row);

// Path of the big database, made on first use.
const std::string& BigDatabase();

}  // namespace bench
