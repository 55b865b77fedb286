/*
 * Runs a download from the tester: opens and identifies the device, reads a range of records,
 * stores the new ones and words the outcome for the user. ConnectTester comes first, as it leaves
 * the open link and the record count behind; DownloadRangeValid then checks the range that
 * DownloadRecords relies on. DownloadRecords reads the whole range before it stores anything, and
 * reports a failure part way through in its result instead of throwing it. The text functions only
 * build strings, so both front ends word things alike.
 */
#include "records/tester_download.h"

#include <algorithm>

#include "device/download.h"
#include "device/error.h"
#include "device/record.h"
#include "records/connection.h"
#include "records/download_store.h"

namespace records {

TesterAnswer ConnectTester(device::DeviceLink& link, device::HidTransport* transport, device::DeviceInfo& info) {
    // Drops whatever connection the link still held, so that each attempt starts afresh.
    device::CloseDeviceLink(link);
    const bool found = transport != nullptr ? device::OpenDeviceLink(link, *transport) : device::OpenDeviceLink(link);
    if (!found) return TesterAnswer::NotFound;
    try {
        device::SendOpeningRequest(link);
        info = device::ReadDeviceInfo(link);
    } catch (...) {
        // The caller gets the original exception, but never a link left half set up.
        device::CloseDeviceLink(link);
        throw;
    }
    if (!info.received) {
        device::CloseDeviceLink(link);
        return TesterAnswer::Unidentified;
    }
    return TesterAnswer::Identified;
}

// In long long, so that int arguments near their limit cannot overflow the sum. With 100 records,
// first 91 and count 10 end at 100 and pass; count 11 ends at 101 and is refused. A tester with no
// records refuses every range.
bool DownloadRangeValid(long long first, long long count, long long total) {
    return first >= 1 && count >= 1 && first + count - 1 <= total;
}

// The count must be at least 1, as the progress divides by it.
DownloadResult DownloadRecords(Connection& connection, device::DeviceLink& link, const std::string& instrument,
                               int first, int count, const common::FormatSettings& format,
                               const DownloadProgress& progress) {
    // The key set of Tests is loaded once here, and a database that cannot be written refuses
    // before the tester is read; the duplicate test never scans the table.
    DownloadStore store(connection);
    // The results are written as the file's rows already spell them, not as the locale of this
    // process does: the window, a terminal and a scheduled download may differ.
    const common::FormatSettings storage = store.storageFormat(format);
    const device::RecordReadResult read = device::ReadDeviceRecords(link, first, count, progress.reading);

    DownloadResult result;
    double latestDay = 0;
    // The record's number in the tester; it advances for skipped records too, so the progress
    // stays in step.
    int k = first;
    for (const device::DownloadedRecord& record : read.records) {
        // Widened before the multiplication by 100. With first 11 and count 4, record 13 reports
        // (13 - 11) * 100 / 4 = 50.
        const int percent = static_cast<int>((static_cast<long long>(k) - first) * 100 / count);
        if (progress.storing) progress.storing(percent, k);
        ++k;
        // A record that cannot be decoded is skipped and not counted.
        device::_STTblLog log;
        if (!device::DecodeDeviceRecord(record.raw, log, format)) continue;
        const DownloadedTest test = MakeDownloadedTest(log, instrument, storage);
        // Looked at before storing, so that records Tests already holds count as well. Of two
        // equal times the one read later wins.
        if (test.dateTime != 0 && test.dateTime >= latestDay) {
            latestDay = test.dateTime;
            result.latestAdjustmentDays = test.calibr;
        }
        if (store.StoreDeviceRecord(test)) result.newRecordDays.push_back(test.dateTime);
    }
    // Reached after an incomplete read too, so the records that came before the failure are kept.
    result.newRecords = static_cast<int>(store.commit());
    result.complete = read.complete;
    result.error = read.error;
    return result;
}

std::optional<DaysRange> DatedRange(const std::vector<double>& days) {
    std::optional<DaysRange> range;
    for (const double d : days) {
        if (d == 0) continue;  // no date at all
        // Starts from the first real date; starting from 0 would leave the earliest at 0 for good.
        if (!range) range = DaysRange{d, d};
        range->earliest = std::min(range->earliest, d);
        range->latest = std::max(range->latest, d);
    }
    return range;
}

std::string TesterNotFoundText() { return "Подключите прибор!"; }

std::string TesterUnidentifiedText() {
    return "Прибор не сообщил свой заводской номер и число записей, поэтому загрузка невозможна. "
           "Отключите прибор, подключите его снова и повторите загрузку.";
}

std::string DownloadRangeText() { return "Введите корректное число загружаемых данных!"; }

std::string DownloadSummaryText(int total, int toLoad, int fresh, std::string_view lineBreak) {
    std::string text = "Всего записей в приборе: " + std::to_string(total);
    text += lineBreak;
    text += "Загружаемых записей:      " + std::to_string(toLoad);
    text += lineBreak;
    text += "Из них новых:           " + std::to_string(fresh);
    return text;
}

std::string AdjustmentNoticeText(std::string_view instrument, double adjustmentDays, double todayDays,
                                 const AdjustmentRule& rule) {
    const AdjustmentCheck check = CheckAdjustment(adjustmentDays, todayDays, rule);
    // Empty when there is nothing to warn about, and the notice is then empty too.
    const std::string reason = AdjustmentReasonText(adjustmentDays, check);
    if (reason.empty()) return {};
    // "Регулировка 28.12.2022, …" becomes "Регулировка прибора 00127A: 28.12.2022, …".
    constexpr std::string_view kWord = "Регулировка ";
    // Relies on the reason starting with kWord; if AdjustmentReasonText changes its wording, this
    // must follow. Both size() and substr count bytes, so the Cyrillic prefix is cut off whole.
    return "Регулировка прибора " + std::string(instrument) + ": " + reason.substr(kWord.size());
}

std::string ShowDownloadedRecordsText() { return "Показать загруженные записи?"; }

// Meant for a result that is not complete, whose error text forms the first line.
std::string IncompleteDownloadText(const DownloadResult& result, std::string_view lineBreak) {
    std::string text = result.error;
    text += lineBreak;
    text += "Сохранено новых записей: " + std::to_string(result.newRecords);
    return text;
}

}  // namespace records
