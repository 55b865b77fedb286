/*
 * Computes synthetic test records from row numbers and stores them in a database that later runs
 * reuse. RowOf feeds MakeTest without random input, so a rebuild stores the same records.
 * BigDatabase fills a file under a working name and renames it last, so the final name marks a
 * finished table.
 */
#include "million_tests.h"

#include <cstdio>

#include "records/connection.h"
#include "records/tests_table.h"

namespace bench {

namespace fs = std::filesystem;

fs::path Folder() {
    const fs::path p = fs::temp_directory_path() / "breathlog_records_bench";
    fs::create_directories(p);
    return p;
}

std::string Instrument(int i) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%06X", 0x10A000 + i);
    return buf;
}

records::DownloadedTest MakeTest(int device, int serial, double when) {
    records::DownloadedTest t;
    t.deviceId = Instrument(device);
    t.serialNo = serial;
    t.dateTime = when;
    char result[16];
    // Row 1,234 is device 34 with serial 25: 25 * 37 + 34 = 959 gives "0.959"; the modulo keeps
    // three digits.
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

double RowTime(int row) { return kFirstDay + static_cast<double>(row) / kRowsPerDay; }

records::DownloadedTest RowOf(int row) {
    return MakeTest(row % kInstruments, row / kInstruments + 1, RowTime(row));
}

const std::string& BigDatabase() {
    static const std::string path = [] {
        const fs::path p = Folder() / "stat_1m_v2.mdb";
        if (fs::exists(p)) return p.string();
        const fs::path building = Folder() / "building.mdb";
        // A build cut short can leave this file behind.
        fs::remove(building);
        records::CreateStatDatabase(building.string());
        {
            records::Connection connection(building.string());
            // The inner loop does not check kRows, which must therefore stay a multiple of the
            // 50,000 batch.
            for (int first = 0; first < kRows; first += 50'000) {
                records::DownloadStore store(connection);
                for (int r = first; r < first + 50'000; ++r) store.StoreDeviceRecord(RowOf(r));
                store.commit();
            }
        }
        // The block above has already destroyed the connection to the file.
        fs::rename(building, p);
        return p.string();
    }();
    return path;
}

}  // namespace bench
