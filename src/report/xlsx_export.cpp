#include "report/xlsx_export.h"

#include "common/c_numeric_locale.h"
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

bool IsColumnTitleBand(BandKind k) { return k == BandKind::ColumnHeader || k == BandKind::Header; }

QString CellText(QString text) {
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return text;
}

// The title row: the memos of the column header bands printed above the first data band of the
// first page that has one, each put in the column whose memo it stands over (the horizontal
// middle of the title within the column's first-line memo); titles over one column are joined.
std::map<int, QString> ColumnTitles(const PreparedReport& report, const std::vector<std::pair<double, double>>& spans) {
    std::map<int, QString> titles;
    for (const PreparedPage& page : report.pages) {
        double firstData = -1;
        for (const PreparedItem& item : page.items)
            if (IsDataBand(item.band) && (firstData < 0 || item.rect.top() < firstData)) firstData = item.rect.top();
        if (firstData < 0) continue;
        for (const PreparedItem& item : page.items) {
            if (!IsColumnTitleBand(item.band) || item.object->kind != ObjectKind::Memo || item.rect.bottom() > firstData + 0.5)
                continue;
            const QString text = CellText(item.text).trimmed();
            if (text.isEmpty()) continue;
            const double middle = item.rect.center().x();
            for (std::size_t c = 0; c < spans.size(); ++c)
                if (spans[c].first <= middle && middle <= spans[c].second) {
                    QString& title = titles[static_cast<int>(c)];
                    title = title.isEmpty() ? text : title + QLatin1Char(' ') + text;
                    break;
                }
        }
        break;
    }
    return titles;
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
    // Each column's horizontal extent, from its memos on the first line of a data band.
    std::vector<std::pair<double, double>> spans(columns.size(), {0.0, -1.0});
    const long firstLine = columns.empty() ? 0 : columns.begin()->first.first;
    for (const PreparedPage& page : report.pages)
        for (const PreparedItem& item : page.items)
            if (IsDataBand(item.band) && item.object->kind == ObjectKind::Memo && key(item).first == firstLine) {
                auto& span = spans[static_cast<std::size_t>(columns[key(item)])];
                if (span.second < span.first) span = {item.rect.left(), item.rect.right()};
            }
    const std::map<int, QString> titles = ColumnTitles(report, spans);

    const common::CNumericLocale pointDecimals;  // the workbook's XML wants 0.5, never 0,5
    const QByteArray file = path.toUtf8();
    lxw_workbook* workbook = workbook_new(file.constData());
    if (!workbook)
        throw Error("Не удалось создать файл " + path.toStdString());
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, nullptr);
    lxw_row_t row = 0;
    if (!titles.empty()) {
        lxw_format* bold = workbook_add_format(workbook);
        format_set_bold(bold);
        for (const auto& [column, title] : titles) {
            const QByteArray utf8 = title.toUtf8();
            worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(column), utf8.constData(), bold);
        }
        row = 1;
    }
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
            const QByteArray utf8 = CellText(item.text).toUtf8();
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
