#pragma once
// Stores downloaded tests into Tests, skipping those it already holds. The duplicate key is
// SerialNo, DeviceID, AlcoholContent, Units and DateTime, compared as stored, the result as a
// number (so "0.250" and "0,250" are one); the keys of an instrument's rows are loaded with its
// first record and kept in memory, so no other record scans the table. Results are written
// with the one decimal separator the file already uses (records/result_separator.h).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/format_settings.h"

namespace device { struct _STTblLog; }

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

// The row a decoded record becomes: the instrument number as DeviceID, the test number, the
// storage texts of the record, its date-time and calibration texts read back as dates (0 when
// they cannot be read), the GPS texts with the degree sign, the ten user fields.
DownloadedTest MakeDownloadedTest(const device::_STTblLog& log, std::string_view instrument,
                                  const common::FormatSettings& format);

class DownloadStore {
public:
    explicit DownloadStore(Connection& connection);
    ~DownloadStore();
    // `format` with the decimal separator of the file's stored results, when it has one: the
    // format to make this store's tests with (MakeDownloadedTest).
    common::FormatSettings storageFormat(const common::FormatSettings& format) const;
    // True when a row was appended (buffered until commit()). The texts are stored as given:
    // make them with storageFormat().
    // Empty texts are stored as null; a text longer than its column throws Error.
    bool StoreDeviceRecord(const DownloadedTest& test);
    // Made with storageFormat(format).
    bool StoreDeviceRecord(const device::_STTblLog& log, std::string_view instrument,
                           const common::FormatSettings& format);
    // Writes the appended rows in one all-or-nothing operation; returns how many. On failure
    // (Error) nothing is written and the buffered rows are dropped.
    std::size_t commit();
private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace records
