/*
 * Serves the grid's cells, colours, tooltips and headers straight from an open record query.
 * Columns are tied to query fields by name in mapColumns(), which runs whenever the query is set
 * or reloaded; a column without a field has index -1 and its text is empty. data() first checks
 * the row against rowCount(), then passes each role to the method that makes its value. Between
 * beginReload() and endReload() the model reports no rows, so the query can be closed and opened
 * again.
 */
#include "ui/grid_model.h"

#include <QDate>
#include <QTime>

#include <cmath>

#include "records/record_query.h"
#include "records/result_evaluation.h"

namespace ui {

namespace {

// These numbers are positions in GridColumns() and must change with it; kAlcoholContent is also
// kResultColumn of the header.
enum Column { kCalibr = 0, kDeviceId, kSerialNo, kDateTime, kAlcoholContent };

}  // namespace

const std::array<GridColumn, kGridColumnCount>& GridColumns() {
    // A column's place here is its number in the model, in fieldIndex_ and in titles_. The titles
    // are only the initial ones, as setTitle() changes the model's copy.
    static const std::array<GridColumn, kGridColumnCount> columns{{
        {"Calibr", "Регулировка", 74, true},
        {"DeviceID", "Зав. №", 75, true},
        {"SerialNo", "№ теста", 51, true},
        {"DateTime", "Дата/Время", 75, true},
        {"AlcoholContent", "Результат", 63, true},
        {"Units", "Ед.измер.", 57, true},
        {"Temp", "Темп.", 33, true},
        {"TestMode", "Режим", 57, true},
        {"GPSLOD", "Долгота", 48, true},
        {"GPSLAD", "Широта", 47, true},
        {"Field1", "Поле1", 94, false},
        {"Field2", "Поле2", 92, false},
        {"Field3", "Поле3", 92, false},
        {"Field4", "Поле4", 94, false},
        {"Field5", "Поле5", 70, false},
        {"Field6", "Поле6", 70, false},
        {"Field7", "Поле7", 70, false},
        {"Field8", "Поле8", 70, false},
        {"Field9", "Поле9", 70, false},
        {"Field10", "Поле10", 70, false},
    }};
    return columns;
}

QStringList UsualLongestTexts(int column) {
    // Per designed column: the calibration rule, six hex digits, a five-digit test number, the
    // date-time format, the result rule's words and widest numbers, the tester's unit and mode
    // texts, its temperatures and GPS positions.
    static const char* const texts[kFirstFreeFieldColumn][5] = {
        {"Не известно", "28.12.2022"},
        {"00127A", "DDDDDD"},
        {"65535"},
        {"28.12.2022 10:58:53"},
        {"Не обнаружен", "Обнаружен", ">2,500", "045,6", "0,150"},
        {"mg/100mL", "ug/100mL", "g/100mL", "mg/mL"},
        {"+37", "-20"},
        {"Автоматический", "Ручной забор", "Выдох прерван", "Отказ"},
        {"E037°35.1234'"},
        {"N55°45.1234'"},
    };
    QStringList out;
    if (column < 0 || column >= kFirstFreeFieldColumn)
        return out;
    // Rows with fewer than five texts end in null pointers, which are skipped.
    for (const char* text : texts[column])
        if (text != nullptr)
            out.push_back(QString::fromUtf8(text));
    return out;
}

QString FormatDays(double days, bool withTime) {
    // Rejects infinities, NaN and far-off values before they are converted to whole days and
    // milliseconds.
    if (!std::isfinite(days) || std::fabs(days) > 3e6)
        return {};
    // The whole part counts days from 1899-12-30; the fraction is the time of day, also
    // for days before that date.
    const double whole = std::trunc(days);
    // The fraction is taken without its sign, so the time runs forward on days before the start
    // date too: -1.25 is 29.12.1899 06:00:00, and 44923.25 is 28.12.2022 06:00:00.
    qint64 ms = std::llround(std::fabs(days - whole) * 86400000.0);
    QDate date = QDate(1899, 12, 30).addDays(static_cast<qint64>(whole));
    // Rounding can fill up the day: 1.9999999999 gives 86400000 ms, which is no valid time of day.
    // The excess moves the date on by one, here to 01.01.1900 00:00:00.
    if (ms >= 86400000) {
        ms -= 86400000;
        date = date.addDays(whole < 0 ? -1 : 1);
    }
    QString text = date.toString(QStringLiteral("dd.MM.yyyy"));
    if (withTime)
        text += QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms)).toString(QStringLiteral(" hh:mm:ss"));
    return text;
}

QColor NoResultColour() { return QColor(0, 0, 255); }
QColor NothingFoundColour() { return QColor(0, 128, 0); }
QColor FoundColour() { return QColor(255, 0, 0); }

QColor ResultColour(double v) {
    if (v < 0)
        return NoResultColour();
    // The comparison is exact: 0 and 14 are green, while 0.001 or 13.9 is red.
    if (v == 0 || v == 14)
        return NothingFoundColour();
    return FoundColour();
}

RecordGridModel::RecordGridModel(const common::FormatSettings& format, QObject* parent)
    : QAbstractTableModel(parent), format_(format) {
    for (int c = 0; c < kGridColumnCount; ++c)
        titles_[c] = QString::fromUtf8(GridColumns()[c].title);
    // Zero would be a real field index, so the array is set to -1 until a query is mapped.
    fieldIndex_.fill(-1);
    boldFont_.setBold(true);
}

// The mapping is done inside the reset, because views ask for cells again as soon as it ends. The
// model keeps the pointer only and does not own the query.
void RecordGridModel::setQuery(const records::RecordQuery* query) {
    beginResetModel();
    query_ = query;
    mapColumns();
    endResetModel();
}

void RecordGridModel::beginReload() {
    // A second call before endReload() does nothing, so the reset is not started twice.
    if (reloading_)
        return;
    reloading_ = true;
    beginResetModel();
}

void RecordGridModel::endReload() {
    if (!reloading_)
        return;
    // The fields are looked up again because the re-opened query may have them in other places.
    // The flag is cleared before the reset ends, otherwise the views would still be told there are
    // no rows.
    mapColumns();
    reloading_ = false;
    endResetModel();
}

void RecordGridModel::mapColumns() {
    // Clearing first means that a null or closed query leaves no usable index behind. The text
    // methods test the index and so return before they touch query_.
    fieldIndex_.fill(-1);
    resultIndex_ = -1;
    if (query_ == nullptr || !query_->isOpen())
        return;
    for (int c = 0; c < kGridColumnCount; ++c)
        fieldIndex_[c] = query_->columnIndex(GridColumns()[c].field);
    resultIndex_ = fieldIndex_[kAlcoholContent];
}

int RecordGridModel::rowCount(const QModelIndex& parent) const {
    // A table has no rows below a cell, hence 0 for a valid parent. data() relies on this method
    // to refuse cells during a reload or without an open query.
    if (parent.isValid() || reloading_ || query_ == nullptr || !query_->isOpen())
        return 0;
    return static_cast<int>(query_->recordCount());
}

int RecordGridModel::columnCount(const QModelIndex& parent) const {
    // The columns do not depend on the query, so the headers stay when there are no rows.
    return parent.isValid() ? 0 : kGridColumnCount;
}

std::string RecordGridModel::resultText(int row) const {
    if (resultIndex_ < 0)
        return {};
    return query_->text(static_cast<std::size_t>(row), resultIndex_, format_);
}

QColor RecordGridModel::rowColour(int row) const {
    // The colour comes from the stored result text, not from the text shown in the cell, so
    // display wording does not affect it.
    return ResultColour(records::GetResultValue(resultText(row)));
}

QString RecordGridModel::plainText(int row, int column) const {
    // An index of 0 or more exists only after a query was mapped, so query_ needs no check of its
    // own. The row is not checked here; callers keep it below rowCount().
    const int field = fieldIndex_[column];
    if (field < 0)
        return {};
    return QString::fromStdString(query_->text(static_cast<std::size_t>(row), field, format_));
}

QString RecordGridModel::cellText(int row, int column) const {
    const int field = fieldIndex_[column];
    if (field < 0)
        return {};
    const auto r = static_cast<std::size_t>(row);
    switch (column) {
    case kCalibr: {
        // Zero, which an empty field also reads as, means the tester had no calibration date.
        const double days = query_->dateDays(r, field);
        // The time of day is dropped here, as only the date of the calibration is shown.
        return days == 0 ? QStringLiteral("Не известно") : FormatDays(days, false);
    }
    case kDateTime: {
        // Zero is how a test without a date is stored: an empty cell, not 30.12.1899.
        if (jet::isNull(query_->value(r, field)))
            return {};
        const double days = query_->dateDays(r, field);
        return days == 0 ? QString() : FormatDays(days, true);
    }
    case kAlcoholContent:
        // The result rule works on the stored text; plainText() gives that text without the rule.
        return QString::fromStdString(records::GetResultText(resultText(row), format_));
    default:
        return plainText(row, column);
    }
}

QColor OverdueAdjustmentColour() { return QColor(255, 204, 153); }

void RecordGridModel::setAdjustmentRule(const records::AdjustmentRule& rule) {
    adjustment_ = rule;
    // Only the calibration column depends on the rule, so only its background and tooltip are
    // announced as changed. With no rows there would be no valid index to send.
    if (rowCount() > 0)
        emit dataChanged(index(0, kCalibr), index(rowCount() - 1, kCalibr), {Qt::BackgroundRole, Qt::ToolTipRole});
}

records::AdjustmentCheck RecordGridModel::adjustmentCheck(int row) const {
    const int adjusted = fieldIndex_[kCalibr], tested = fieldIndex_[kDateTime];
    // Both dates are needed for a check; without either field the default AdjustmentCheck is
    // returned.
    if (query_ == nullptr || adjusted < 0 || tested < 0)
        return {};
    const auto r = static_cast<std::size_t>(row);
    return records::CheckAdjustment(query_->dateDays(r, adjusted), query_->dateDays(r, tested), adjustment_);
}

std::size_t RecordGridModel::overdueCount() const {
    std::size_t overdue = 0;
    // Reads both dates of every row on each call, so its cost grows with the number of rows,
    // unlike painting. Each comparison adds 1 or 0.
    for (int row = 0, rows = rowCount(); row < rows; ++row)
        overdue += adjustmentCheck(row).state == records::AdjustmentState::Overdue;
    return overdue;
}

QVariant RecordGridModel::data(const QModelIndex& index, int role) const {
    // rowCount() is 0 during a reload and without an open query, so such requests end here before
    // query_ is used.
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return cellText(index.row(), index.column());
    case Qt::ForegroundRole:
        // The same colour is given for every column, so the result colours the text of the whole
        // row.
        return rowColour(index.row());
    case Qt::FontRole:
        return boldFont_;
    case Qt::BackgroundRole:
        if (index.column() == kCalibr && adjustmentCheck(index.row()).state == records::AdjustmentState::Overdue)
            return OverdueAdjustmentColour();
        return {};
    case Qt::ToolTipRole:
        if (index.column() == kCalibr) {
            const int field = fieldIndex_[kCalibr];
            const std::string reason = records::AdjustmentReasonText(
                query_->dateDays(static_cast<std::size_t>(index.row()), field), adjustmentCheck(index.row()));
            // An empty reason means that the cell gets no tooltip.
            if (!reason.empty())
                return QString::fromStdString(reason);
        }
        return {};
    case Qt::TextAlignmentRole:
        if (index.column() == kSerialNo)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    default:
        return {};
    }
}

QVariant RecordGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Row headers and sections out of range go to the base class; the titles cover the columns
    // only.
    if (orientation != Qt::Horizontal || section < 0 || section >= kGridColumnCount)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole)
        return titles_[section];
    return {};
}

Qt::ItemFlags RecordGridModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

void RecordGridModel::setTitle(int column, const QString& title) {
    // An unchanged title sends no signal, and a column out of range is ignored.
    if (column < 0 || column >= kGridColumnCount || titles_[column] == title)
        return;
    titles_[column] = title;
    emit headerDataChanged(Qt::Horizontal, column, column);
}

QString RecordGridModel::title(int column) const {
    return column >= 0 && column < kGridColumnCount ? titles_[column] : QString();
}

}  // namespace ui
