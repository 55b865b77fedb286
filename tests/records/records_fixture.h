#pragma once
// Shared pieces of the records tests: a scratch folder per test and stat.mdb files made by our
// own engine, the way the delivered empty database is made.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "records/connection.h"
#include "records/download_store.h"
#include "records/tests_table.h"

namespace records_test {

namespace fs = std::filesystem;

class ScratchDir {
public:
    ScratchDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        for (char& c : name)
            if (c == '/') c = '_';
        path_ = fs::temp_directory_path() / ("breathlog_records_" + name);
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

inline std::vector<char> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string NewStatDatabase(const ScratchDir& dir, const std::string& name = "stat.mdb") {
    const std::string path = dir.file(name);
    records::CreateStatDatabase(path);
    return path;
}

// Days since 1899-12-30 for a civil date and time.
inline double Days(int y, int m, int d, int hh = 0, int nn = 0, int ss = 0) {
    // Howard Hinnant's days_from_civil, shifted to the Jet epoch.
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + static_cast<unsigned>(d) - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const double days = era * 146097.0 + doe - 719468.0 + 25569.0;
    return days + (hh * 3600 + nn * 60 + ss) / 86400.0;
}

inline records::DownloadedTest MakeTest(const std::string& device, std::int64_t serial, double when,
                                    const std::string& result = "0.123",
                                    const std::string& units = "мг/л") {
    records::DownloadedTest t;
    t.deviceId = device;
    t.serialNo = serial;
    t.dateTime = when;
    t.alcoholContent = result;
    t.units = units;
    t.temp = "+21";
    t.testMode = "Автоматический";
    return t;
}

// Stores the tests through a download into the database behind `connection`.
inline std::size_t Store(records::Connection& connection, const std::vector<records::DownloadedTest>& tests) {
    records::DownloadStore store(connection);
    for (const auto& t : tests) store.StoreDeviceRecord(t);
    return store.commit();
}

}  // namespace records_test
