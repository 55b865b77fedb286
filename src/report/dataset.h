#pragma once
// Where a report's rows come from. A data band walks its data set with first/next/eof; a
// memo reads a field of any data set's current row by name. The report layer knows nothing
// of windows or grids: the program hands it data sets and a variable callback.

#include <QString>
#include <QVariant>

#include <functional>

namespace report {

class DataSet {
public:
    virtual ~DataSet() = default;
    virtual void first() = 0;
    virtual void next() = 0;
    virtual void prior() = 0;
    virtual bool eof() const = 0;
    // The column of a field (names compare without letter case), -1 when there is none.
    virtual int fieldIndex(const QString& name) const = 0;
    // The current row's value of that column (null past the end).
    virtual QVariant value(int column) const = 0;
};

// A data set moved by the program (the main window's selected rows): no fields of its own,
// its cursor moves are the callbacks'.
class UserDataSet : public DataSet {
public:
    std::function<void()> onFirst, onNext, onPrior;
    std::function<bool()> onCheckEOF;  // true: past the end

    void first() override { if (onFirst) onFirst(); }
    void next() override { if (onNext) onNext(); }
    void prior() override { if (onPrior) onPrior(); }
    bool eof() const override { return onCheckEOF ? onCheckEOF() : true; }
    int fieldIndex(const QString&) const override { return -1; }
    QVariant value(int) const override { return QVariant(); }
};

// Rows held in memory: for tests, the benchmark and the fr3pdf tool.
class TableDataSet : public DataSet {
public:
    TableDataSet(QStringList columns, std::vector<std::vector<QVariant>> rows)
        : columns_(std::move(columns)), rows_(std::move(rows)) {}
    void first() override { row_ = 0; }
    void next() override { if (row_ < rows_.size()) ++row_; }
    void prior() override { if (row_ > 0) --row_; }
    bool eof() const override { return row_ >= rows_.size(); }
    int fieldIndex(const QString& name) const override {
        for (qsizetype i = 0; i < columns_.size(); ++i)
            if (columns_[i].compare(name, Qt::CaseInsensitive) == 0)
                return static_cast<int>(i);
        return -1;
    }
    QVariant value(int column) const override {
        if (row_ >= rows_.size() || column < 0 || static_cast<std::size_t>(column) >= rows_[row_].size())
            return QVariant();
        return rows_[row_][static_cast<std::size_t>(column)];
    }

private:
    QStringList columns_;
    std::vector<std::vector<QVariant>> rows_;
    std::size_t row_ = 0;
};

}  // namespace report
