#pragma once
// The record query as a report data set: it reads the query's current row, which the program
// may move itself (the user data set of selected rows moves it through setRow). A missing date
// of Tests (stored as 0) is an empty value.

#include "report/dataset.h"

#include <cstddef>

#include "jet/value.h"

namespace records {
class RecordQuery;
}

namespace report {

// A database cell as a report value: texts, whole numbers, doubles, dates, booleans; null
// and binary cells print as nothing.
QVariant VariantFromJet(const jet::Value& v);

class RecordQueryDataSet : public DataSet {
public:
    explicit RecordQueryDataSet(const records::RecordQuery& query) : query_(query) {}

    // The rows first/next walk: [begin, end) of the query's rows; all rows by default.
    void setRange(std::size_t begin, std::size_t end);
    void setRow(std::size_t row) { row_ = row; }
    std::size_t row() const { return row_; }

    void first() override { row_ = begin_; }
    void next() override { if (row_ < end()) ++row_; }
    void prior() override { if (row_ > begin_) --row_; }
    bool eof() const override { return row_ >= end(); }
    int fieldIndex(const QString& name) const override;
    QVariant value(int column) const override;

private:
    std::size_t end() const;
    const records::RecordQuery& query_;
    std::size_t begin_ = 0, end_ = static_cast<std::size_t>(-1);
    std::size_t row_ = 0;
};

}  // namespace report
