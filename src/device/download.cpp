#include "device/download.h"

#include "device/error.h"

namespace device {

RecordReadResult ReadDeviceRecords(DeviceLink& link, int first, int count,
                                   const ReadProgress& progress) {
    RecordReadResult result;
    if (count > 0) result.records.reserve(static_cast<std::size_t>(count));
    int shownPercent = -1;
    for (int k = first; k < first + count; ++k) {
        const int percent = static_cast<int>(static_cast<long long>(k - first) * 100 / count);
        if (percent != shownPercent) {
            shownPercent = percent;
            if (progress) progress(percent, k);
        }
        DownloadedRecord record;
        record.recordNumber = k;
        try {
            ReadDeviceRecord(link, k, record.raw);
        } catch (const Error& e) {
            // A record read through a failed exchange would decode as a real test of zeros;
            // stop here and keep what came before it.
            result.failedRecordNumber = k;
            result.error = "Загрузка прервана: запись № " + std::to_string(k) +
                           " не прочитана. " + e.what() + " Прочитано записей: " +
                           std::to_string(result.records.size()) + ".";
            return result;
        }
        result.records.push_back(record);
    }
    result.complete = true;
    return result;
}

}  // namespace device
