#pragma once
// Cross-tabs: TfrxDBCrossView sums the rows of a data set by the values of its row and column
// fields; TfrxCrossView takes the values its template's script gives it with AddValue. Both
// print row headers down the left, column headers across the top, a cell per row and column
// with the cell fields' function (sum, minimum, maximum, average, count), totals of each
// outer level and grand totals when the template shows them. The grid is made once per print,
// then cut into pieces that fit the page: the rows of a piece repeat their column headers,
// its columns their row headers.

#include <QString>
#include <QStringList>
#include <QVariant>

#include <vector>

#include "report/layout.h"
#include "report/template.h"

namespace report {

struct XmlElement;

enum class CrossFunction { None, Sum, Min, Max, Average, Count };

struct CrossValue {
    std::vector<QVariant> row, column, cells;
};

struct CrossSpec {
    bool fromDataSet = true;
    QString dataSetName;
    QStringList rowFields, columnFields, cellFields;
    int rowLevels = 1, columnLevels = 1, cellLevels = 1;
    std::vector<CrossFunction> functions;  // per cell level
    std::vector<bool> rowDescending, columnDescending;  // per level
    std::vector<bool> rowUnsorted, columnUnsorted;
    bool showRowTotal = true, showColumnTotal = true;
    bool showRowHeader = true, showColumnHeader = true;
    bool downThenAcross = false;
    double maxWidth = 200;
    // The memos that give each part its font, frame, alignment and format; the total memos'
    // texts are the totals' captions.
    ReportObject cellMemo;
    std::vector<ReportObject> rowMemos, columnMemos;  // per level
    ReportObject rowTotalMemo, rowGrandMemo, columnTotalMemo, columnGrandMemo;
    std::vector<CrossValue> fixedValues;  // TfrxCrossView
};

// The cross-tab of a TfrxDBCrossView or TfrxCrossView element; `object` is the element as a
// plain object (name, place, font), whose font the default memos take.
std::shared_ptr<const CrossSpec> ReadCrossView(const XmlElement& e, const ReportObject& object);
// The values a template's script adds to the cross-tab `name`: calls such as
// `Cross1.AddValue(['Север', 2024], ['Январь'], [15]);` with literal texts and numbers.
std::vector<CrossValue> ScriptCrossValues(const QString& script, const QString& name);

struct CrossCell {
    int row = 0, column = 0, rowSpan = 1, columnSpan = 1;
    QString text;
    const ReportObject* memo = nullptr;
};

struct CrossGrid {
    int headerRows = 0, headerColumns = 0;
    std::vector<double> rowHeights, columnWidths;
    std::vector<CrossCell> cells;
    double width() const;
    double height() const;
};

// Sums the records into the grid; `format` formats the cells' numbers by the cell memo.
CrossGrid BuildCrossGrid(const CrossSpec& spec, const std::vector<CrossValue>& records, const common::FormatSettings& format);

// The rows [rowBegin, rowEnd) and columns [columnBegin, columnEnd) of the body (counted after
// the headers) with the headers they repeat, as printed items from the piece's top-left.
struct CrossPiece {
    std::vector<PreparedItem> items;
    double width = 0, height = 0;
};
CrossPiece CutCrossPiece(const CrossGrid& grid, int rowBegin, int rowEnd, int columnBegin, int columnEnd);
// How many body rows (columns) from `first` fit into `room` beside the headers; at least one.
int CrossRowsThatFit(const CrossGrid& grid, int first, double room);
int CrossColumnsThatFit(const CrossGrid& grid, int first, double room);

}  // namespace report
