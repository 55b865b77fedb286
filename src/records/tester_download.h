#pragma once
// A download from the tester as the window and the command line both run it: connect and have
// the tester report its number and record count, check the chosen range, read the records,
// store those Tests does not hold yet, and word the outcome.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/format_settings.h"
#include "device/device_link.h"
#include "device/protocol.h"
#include "records/adjustment.h"

namespace records {

class Connection;

enum class TesterAnswer {
    NotFound,      // no tester on the machine
    Unidentified,  // the tester answered without its number and record count
    Identified,    // `info` holds them
};

// Opens the link (on `transport`, or on the machine's HID interfaces when it is null), sends the
// opening request and reads the information. Only Identified leaves the link open: a tester
// that does not report itself has no number to store its records under, so nothing may be
// downloaded from it. Throws device::Error (Russian) when an exchange fails; the link is then
// closed.
TesterAnswer ConnectTester(device::DeviceLink& link, device::HidTransport* transport, device::DeviceInfo& info);

// first >= 1, count >= 1 and the last record within the tester's count.
bool DownloadRangeValid(long long first, long long count, long long total);

struct DownloadProgress {
    // percent = (k - first) * 100 / count; k the record about to be read or stored. Reading
    // reports once per whole percent, storing once per record.
    std::function<void(int percent, int recordNumber)> reading;
    std::function<void(int percent, int recordNumber)> storing;
};

struct DownloadResult {
    int newRecords = 0;     // rows appended to Tests
    std::vector<double> newRecordDays;  // their DateTime values (0 = none), in reading order
    // The adjustment date (days, 0 = none) of the latest dated record read, new or not: the
    // tester's own adjustment as of its last test.
    double latestAdjustmentDays = 0;
    bool complete = true;   // false: the tester failed part way; the records before it are stored
    std::string error;      // the tester's failure, Russian; empty when complete
};

// Reads records first..first+count-1 (range already checked) and appends, in one write, those
// Tests does not hold, under the instrument number `instrument`. A record that cannot be decoded
// is skipped. Throws Error before the tester is read when the database cannot be written.
DownloadResult DownloadRecords(Connection& connection, device::DeviceLink& link, const std::string& instrument,
                               int first, int count, const common::FormatSettings& format,
                               const DownloadProgress& progress = {});

// The earliest and latest of date-times such as DownloadResult::newRecordDays, those without a
// date (0) passed over; nullopt when none has a date.
struct DaysRange {
    double earliest = 0;
    double latest = 0;
};
std::optional<DaysRange> DatedRange(const std::vector<double>& days);

// The user's texts of a download, lines joined by `lineBreak` (a carriage return in the
// window's boxes, a line feed on the command line).
std::string TesterNotFoundText();
std::string TesterUnidentifiedText();
std::string DownloadRangeText();
std::string DownloadSummaryText(int total, int toLoad, int fresh, std::string_view lineBreak);
// The summary's line about the tester's adjustment on `todayDays` (days since 1899-12-30):
// "Регулировка прибора 00127A: 28.12.2022, срок истёк 28.12.2023" when it has run out, "…, срок
// истекает …" within the warning lead; empty otherwise or without an adjustment date.
std::string AdjustmentNoticeText(std::string_view instrument, double adjustmentDays, double todayDays,
                                 const AdjustmentRule& rule);

// The window's question after a summary whose new records the shown dates leave out.
std::string ShowDownloadedRecordsText();
std::string IncompleteDownloadText(const DownloadResult& result, std::string_view lineBreak);

}  // namespace records
