/*
 * Lets a report read an open record query one row at a time: a cursor is moved by the caller or by
 * the walk over a range, and cells are fetched on demand and turned into QVariants. A closed query
 * behaves as an empty one, with no rows, no fields and empty values.
 */
#include "report/record_dataset.h"

#include "records/record_query.h"
#include "report/value_format.h"

#include <algorithm>

namespace report {

// The cursor stays where it was, so first() must follow before the new range is walked.
void RecordQueryDataSet::setRange(std::size_t begin, std::size_t end) {
    begin_ = begin;
    end_ = end;
}

// The range is cut to the rows that exist: 10 to 50 over 30 records ends at 30.
std::size_t RecordQueryDataSet::end() const {
    return std::min(end_, query_.isOpen() ? query_.recordCount() : 0);
}

int RecordQueryDataSet::fieldIndex(const QString& name) const {
    return query_.isOpen() ? query_.columnIndex(name.toStdString()) : -1;
}

QVariant RecordQueryDataSet::value(int column) const {
    if (!query_.isOpen() || row_ >= query_.recordCount())
        return QVariant();
    const jet::Value cell = query_.value(row_, column);
    // A date of 0 (1899-12-30 00:00) is how Tests stores a missing date: it prints as nothing,
    // as the grid shows it.
    if (const auto* t = std::get_if<jet::DateTime>(&cell); t != nullptr && t->days == 0)
        return QVariant();
    return VariantFromJet(cell);
}

QVariant VariantFromJet(const jet::Value& v) {
    if (const auto* s = std::get_if<std::string>(&v))
        return QString::fromStdString(*s);
    if (const auto* n = std::get_if<std::int64_t>(&v))
        return static_cast<qlonglong>(*n);
    if (const auto* d = std::get_if<double>(&v))
        return *d;
    if (const auto* t = std::get_if<jet::DateTime>(&v))
        return DateTimeFromDays(t->days);
    if (const auto* b = std::get_if<bool>(&v))
        return *b;
    // A scaled amount of 12345 gives 1.2345.
    if (const auto* c = std::get_if<jet::Currency>(&v))
        return static_cast<double>(c->scaled) / 10000.0;
    return QVariant();
}

}  // namespace report
