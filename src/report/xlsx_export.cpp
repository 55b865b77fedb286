#include "report/xlsx_export.h"

#include "report/error.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace report {

namespace {
bool IsDataBand(BandKind k) {
    return k == BandKind::MasterData || k == BandKind::DetailData || k == BandKind::SubdetailData;
}
}  // namespace

void WriteXlsx(const PreparedReport& report, const QString& path, const std::function<void(int, int)>& progress) {
    // Columns: the data bands' memos by line within the band, then left to right (to a tenth
    // of a millimetre), so a second line of a row follows its first.
    auto key = [](const PreparedItem& item) {
        return std::make_pair(std::lround(item.object->rect.top() / kUnitsPerMm * 10),
                              std::lround(item.rect.left() / kUnitsPerMm * 10));
    };
    std::map<std::pair<long, long>, int> columns;
    for (const PreparedPage& page : report.pages)
        for (const PreparedItem& item : page.items)
            if (IsDataBand(item.band) && item.object->kind == ObjectKind::Memo)
                columns.emplace(key(item), 0);
    int index = 0;
    for (auto& [left, column] : columns)
        column = index++;

    const QByteArray file = path.toUtf8();
    lxw_workbook* workbook = workbook_new(file.constData());
    if (!workbook)
        throw Error("Не удалось создать файл " + path.toStdString());
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, nullptr);
    lxw_row_t row = 0;
    int lastInstance = -1;
    bool anyInRow = false;
    int pagesDone = 0;
    const int pageCount = static_cast<int>(report.pages.size());
    for (const PreparedPage& page : report.pages) {
        if (progress)
            progress(pagesDone++, pageCount);
        for (const PreparedItem& item : page.items) {
            if (!IsDataBand(item.band) || item.object->kind != ObjectKind::Memo)
                continue;
            if (item.bandInstance != lastInstance) {
                if (anyInRow)
                    ++row;
                lastInstance = item.bandInstance;
                anyInRow = false;
            }
            const int column = columns[key(item)];
            QString text = item.text;
            text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
            const QByteArray utf8 = text.toUtf8();
            worksheet_write_string(sheet, row, static_cast<lxw_col_t>(column), utf8.constData(), nullptr);
            anyInRow = true;
        }
    }
    if (progress)
        progress(pageCount, pageCount);
    const lxw_error rc = workbook_close(workbook);
    if (rc != LXW_NO_ERROR)
        throw Error("Не удалось записать файл " + path.toStdString() + ": " + lxw_strerror(rc));
}

}  // namespace report
