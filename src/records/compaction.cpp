#include "records/compaction.h"

#include <cstdio>

#include "jet/compact.h"
#include "jet/database.h"
#include "records/backup.h"
#include "records/connection.h"
#include "records/error_texts.h"

namespace records {

CompactionSizes CompactDatabase(Connection& connection, const std::function<void(int percent)>& progress) {
    connection.checkWritable();
    BackUpBeforeChange(connection);
    connection.close();
    // Copying is most of the work; the check reads the copy once more.
    const jet::CompactProgressFn report = [&](const jet::CompactProgress& p) {
        if (!progress || p.total == 0) return;
        const double part = double(p.done) / double(p.total);
        progress(p.stage == jet::CompactProgress::Stage::Copying ? int(part * 80) : 80 + int(part * 20));
    };
    try {
        const jet::CompactSummary s = jet::compactDatabaseInPlace(connection.path(), report);
        return {s.sizeBefore, s.sizeAfter};
    } catch (const jet::Error& e) {
        throw Error("Не удалось сжать базу данных «" + connection.path() + "». Файл базы данных не изменён.\n" + EngineErrorText(e));
    }
}

std::string FileSizeText(std::uint64_t bytes) {
    char buf[64];
    if (bytes < 1024u * 1024u) {
        std::snprintf(buf, sizeof buf, "%llu КБ", static_cast<unsigned long long>((bytes + 1023) / 1024));
        return buf;
    }
    const unsigned long long tenths = (bytes * 10 + 512 * 1024) / (1024 * 1024);
    std::snprintf(buf, sizeof buf, "%llu,%llu МБ", tenths / 10, tenths % 10);
    return buf;
}

std::string CompactionDoneText(const CompactionSizes& sizes) {
    return "База данных сжата.\nРазмер до сжатия: " + FileSizeText(sizes.before) +
           ".\nРазмер после сжатия: " + FileSizeText(sizes.after) + ".";
}

}  // namespace records
