#pragma once
// Stores downloaded tests into Tests, skipping those it already holds. The duplicate key is
// SerialNo, DeviceID, AlcoholContent, Units and DateTime, compared as stored; the key set is
// loaded once per download and kept in memory, so no record scans the table.

#include <cstddef>
#include <memory>
#include <string>

namespace records {

class Connection;

// One test as it goes into a row (texts already derived from the tester's record).
struct DownloadedTest {
    std::string deviceId;
    std::int64_t serialNo = 0;
    double dateTime = 0;        // days since 1899-12-30; 0 = none
    std::string alcoholContent;
    std::string units;
    std::string temp;
    std::string testMode;
    double calibr = 0;          // 0 = none
    std::string gpsLod, gpsLad;
    std::string fields[10];
};

class DownloadStore {
public:
    explicit DownloadStore(Connection& connection);  // loads the key set
    ~DownloadStore();
    // True when a row was appended (buffered until commit()).
    bool StoreDeviceRecord(const DownloadedTest& test);
    // Writes the appended rows in one all-or-nothing operation; returns how many.
    std::size_t commit();
private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace records
