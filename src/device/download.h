#pragma once
// The reading half of a download: records first..first+count-1 from the tester, in ascending
// order, all of them before anything is stored. It knows no window; the caller paints progress.

#include "device/protocol.h"

#include <functional>
#include <string>
#include <vector>

namespace device {

struct DownloadedRecord {
    int recordNumber = 0;
    RawRecord raw{};
};

struct RecordReadResult {
    // Whole records, in reading order. When the tester failed, only those read before the
    // failing one; a record is never here unless all four of its parts arrived.
    std::vector<DownloadedRecord> records;
    bool complete = false;
    int failedRecordNumber = 0;   // 0 when complete
    std::string error;            // Russian, for the user; empty when complete
};

// percent = (k - first) * 100 / count in whole numbers; recordNumber = k, the record about to be
// read. Called once for each whole percent, before the first record read at that percent.
using ReadProgress = std::function<void(int percent, int recordNumber)>;

// The range must already be checked against the tester's record count (first >= 1, count >= 1).
// Tester faults do not throw: they end the reading and are reported in the result.
RecordReadResult ReadDeviceRecords(DeviceLink& link, int first, int count,
                                   const ReadProgress& progress = {});

}  // namespace device
