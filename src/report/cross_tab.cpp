/*
 * Turns a cross-tab element and its records into a grid of text cells, then cuts that grid into
 * page-sized pieces. ReadCrossView builds the spec from defaults and then overlays the stored
 * memos, functions and sort orders; ScriptCrossValues extracts records from literal script calls.
 * BuildCrossGrid accumulates the records under text keys, orders the row and column lines, and
 * looks each line pair up again under the same keys. Cells hold pointers to memos inside the spec,
 * so the spec must stay alive and unmoved while a grid made from it is in use. The fit functions
 * choose how many body rows or columns to take, and CutCrossPiece lays that range out beside the
 * repeated headers.
 */
#include "report/cross_tab.h"

#include "report/limits.h"
#include "report/memo_text.h"
#include "report/painter.h"
#include "report/property_stream.h"
#include "report/value_format.h"
#include "report/xml_reader.h"

#include <QFontMetricsF>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <map>

namespace report {

namespace {

// A memo of the designer's kind with the cross-tab's defaults: a full frame, centred.
ReportObject DefaultMemo(const ReportObject& object, double width, double height, Qt::Alignment h, const QString& text) {
    ReportObject m;
    m.kind = ObjectKind::Memo;
    m.font = object.font;
    m.frame.lines = 15;
    m.rect = QRectF(0, 0, width, height);
    m.hAlign = h;
    m.vAlign = Qt::AlignVCenter;
    m.gapX = m.gapY = 3;
    m.wordWrap = false;
    m.text = text;
    m.allowExpressions = false;
    return m;
}

// Splits at runs of CR and LF, so either line ending works, and drops lines that are blank after
// trimming. The size of the result therefore counts real field names, which ReadCrossView uses as
// the fallback for the level counts.
QStringList Lines(const QString& text) {
    QStringList out;
    for (const QString& l : text.split(QRegularExpression(QStringLiteral("[\\r\\n]+")), Qt::SkipEmptyParts))
        if (!l.trimmed().isEmpty())
            out << l.trimmed();
    return out;
}

// The memos the designer keeps in PropData ("Memos": the <cross> document), by their part.
void ReadMemos(const XmlElement& e, const ReportObject& object, CrossSpec& spec) {
    const std::vector<StreamProperty> props = ReadPropertyStream(QByteArray::fromHex(e.attribute(QStringLiteral("PropData")).toLatin1()));
    const StreamValue* memos = FindProperty(props, QStringLiteral("Memos"));
    if (!memos)
        return;
    // The designer stores the document as bytes; its numbered items (`<item 1/>`) are no
    // well-formed XML, so they are given an attribute name first.
    QByteArray document = memos->kind == StreamValue::Kind::Binary ? memos->bytes : memos->text.toUtf8();
    static const QRegularExpression bareItem(QStringLiteral("<item\\s+(-?\\d+)\\s*/>"));
    document = DecodeMixedText(document).replace(bareItem, QStringLiteral("<item v=\"\\1\"/>")).toUtf8();
    XmlElement cross;
    try {
        cross = ReadTemplateXml(document);
    } catch (const std::exception&) {
        // A memo document that cannot be parsed is not an error for the report: the cross-tab goes
        // on with its default memos, sums and ascending order.
        return;
    }
    // Gathers the memos of one part in document order, since the callers assign them to levels by
    // position. The object's font is handed to each memo read.
    auto memosOf = [&](const QString& part) {
        std::vector<ReportObject> out;
        for (const XmlElement& c : cross.children)
            if (c.tag == part)
                for (const XmlElement& m : c.children)
                    if (m.tag == QLatin1String("TfrxMemoView"))
                        out.push_back(ReadMemoElement(m, object.font));
        return out;
    };
    // Returns one integer per child of the part, again by position. An item without a number still
    // yields 0, so the items after it stay matched to their own levels.
    auto functionsOrSorts = [&](const QString& part) {
        std::vector<int> out;
        static const QRegularExpression number(QStringLiteral("(-?\\d+)"));
        for (const XmlElement& c : cross.children)
            if (c.tag == part)
                for (const XmlElement& item : c.children) {
                    // Attribute names and values are joined into one text and the first integer in
                    // it is taken. An item rewritten above with the value 3 gives the text "v 3 "
                    // and so the result 3.
                    QString text;
                    for (const auto& a : item.attributes)
                        text += a.first + QLatin1Char(' ') + a.second + QLatin1Char(' ');
                    const auto m = number.match(text);
                    out.push_back(m.hasMatch() ? m.captured(1).toInt() : 0);
                }
        return out;
    };
    // One memo serves all body cells: the first is taken and any others are ignored.
    const std::vector<ReportObject> cells = memosOf(QStringLiteral("cellmemos"));
    if (!cells.empty())
        spec.cellMemo = cells.front();
    const std::vector<ReportObject> rows = memosOf(QStringLiteral("rowmemos"));
    const std::vector<ReportObject> columns = memosOf(QStringLiteral("columnmemos"));
    // Bounded by both sizes: memos beyond the level count are dropped, and levels without a stored
    // memo keep the default one.
    for (std::size_t i = 0; i < rows.size() && i < spec.rowMemos.size(); ++i)
        spec.rowMemos[i] = rows[i];
    for (std::size_t i = 0; i < columns.size() && i < spec.columnMemos.size(); ++i)
        spec.columnMemos[i] = columns[i];
    // Position decides the role here: the first memo captions the grand total, the second the
    // totals of groups. The same second memo is used for group totals of all levels.
    const std::vector<ReportObject> rowTotals = memosOf(QStringLiteral("rowtotalmemos"));
    const std::vector<ReportObject> columnTotals = memosOf(QStringLiteral("columntotalmemos"));
    if (!rowTotals.empty())
        spec.rowGrandMemo = rowTotals[0];
    if (rowTotals.size() > 1)
        spec.rowTotalMemo = rowTotals[1];
    if (!columnTotals.empty())
        spec.columnGrandMemo = columnTotals[0];
    if (columnTotals.size() > 1)
        spec.columnTotalMemo = columnTotals[1];
    // The stored number is cast straight to CrossFunction, so the order of that enum is part of
    // the file format: 0 is None, 1 Sum, up to 5 for Count. The clamp keeps the cast inside the
    // enum; a stored 7 becomes Count.
    const std::vector<int> functions = functionsOrSorts(QStringLiteral("cellfunctions"));
    for (std::size_t i = 0; i < functions.size() && i < spec.functions.size(); ++i)
        spec.functions[i] = static_cast<CrossFunction>(std::clamp(functions[i], 0, 5));
    // Sort codes: 1 is descending, 2 and above leave the level unsorted, anything else is
    // ascending. The two flags are thus not both set for one level.
    const std::vector<int> rowSort = functionsOrSorts(QStringLiteral("rowsort"));
    const std::vector<int> columnSort = functionsOrSorts(QStringLiteral("columnsort"));
    for (std::size_t i = 0; i < rowSort.size() && i < spec.rowDescending.size(); ++i) {
        spec.rowDescending[i] = rowSort[i] == 1;
        spec.rowUnsorted[i] = rowSort[i] >= 2;
    }
    for (std::size_t i = 0; i < columnSort.size() && i < spec.columnDescending.size(); ++i) {
        spec.columnDescending[i] = columnSort[i] == 1;
        spec.columnUnsorted[i] = columnSort[i] >= 2;
    }
}


// Two header values in the order of their level: numbers by value, texts as the user's
// language sorts them.
int CompareKeys(const QVariant& a, const QVariant& b) {
    double x = 0, y = 0;
    if (ValueIsNumeric(a) && ValueIsNumeric(b) && ValueNumber(a, x) && ValueNumber(b, y))
        return x < y ? -1 : x > y ? 1 : 0;
    QDateTime da, db;
    if (ValueIsDate(a) && ValueIsDate(b) && ValueDateTime(a, da) && ValueDateTime(b, db))
        return da < db ? -1 : da > db ? 1 : 0;
    return QString::localeAwareCompare(a.toString(), b.toString());
}

// Running figures for one cell field at one crossing of a row key and a column key. Totals have
// accumulators of their own, fed from the same records, so a total is not computed from finished
// cell results. With 10 and 20 in one cell and 60 in the next, the total average is 90 / 3 = 30,
// not the mean of 15 and 60.
struct Accumulator {
    double sum = 0, min = 0, max = 0;
    long long count = 0;
    void add(const QVariant& v) {
        double x = 0;
        // Nulls leave the accumulator untouched. Records with too few cell values are padded with
        // nulls, so a missing value does not count.
        if (v.isNull() || !ValueNumber(v, x)) {
            if (!v.isNull() && !v.toString().isEmpty())
                ++count;  // counted, no number to add
            return;
        }
        if (count == 0 || x < min) min = x;
        if (count == 0 || x > max) max = x;
        sum += x;
        ++count;
    }
    QVariant result(CrossFunction f) const {
        // None and Sum both give the sum and differ when nothing was counted: None gives null, Sum
        // gives 0. Minimum, maximum and average also give null then, which for the average avoids
        // a division by zero.
        switch (f) {
        case CrossFunction::None: return count ? QVariant(sum) : QVariant();
        case CrossFunction::Sum: return sum;
        case CrossFunction::Min: return count ? QVariant(min) : QVariant();
        case CrossFunction::Max: return count ? QVariant(max) : QVariant();
        case CrossFunction::Average: return count ? QVariant(sum / static_cast<double>(count)) : QVariant();
        case CrossFunction::Count: return static_cast<double>(count);
        }
        return QVariant();
    }
};

// A header line: a full key, or a key's first values for a total (none: the grand total).
struct Line {
    std::vector<QVariant> key;
    bool total = false;
};

// The distinct keys in their order, each group followed by its total when totals show.
std::vector<Line> Lines(std::vector<std::vector<QVariant>> keys, int levels, const std::vector<bool>& descending,
                        const std::vector<bool>& unsorted, bool totals) {
    // Indices are sorted instead of the keys, which leaves the keys in place. The sort must be
    // stable: keys that compare equal, as all do when every level is unsorted, stay in the order
    // of their records.
    std::vector<std::size_t> order(keys.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        for (int l = 0; l < levels; ++l) {
            if (unsorted[static_cast<std::size_t>(l)])
                continue;
            const int c = CompareKeys(keys[a][static_cast<std::size_t>(l)], keys[b][static_cast<std::size_t>(l)]);
            if (c != 0)
                return descending[static_cast<std::size_t>(l)] ? c > 0 : c < 0;
        }
        return false;
    });
    std::vector<Line> out;
    // Equality of the first n values goes by their text, as in KeyOf. The two must agree: lines
    // merged here are looked up under one key there, so the number 1 and the text "1" are the same
    // header.
    auto same = [](const std::vector<QVariant>& a, const std::vector<QVariant>& b, int n) {
        for (int i = 0; i < n; ++i)
            if (a[static_cast<std::size_t>(i)].toString() != b[static_cast<std::size_t>(i)].toString())
                return false;
        return true;
    };
    // Points into `keys`, which is not changed during the loop, so the pointer stays valid from
    // one step to the next.
    const std::vector<QVariant>* previous = nullptr;
    for (std::size_t i : order) {
        const std::vector<QVariant>& k = keys[i];
        if (previous && same(*previous, k, levels))
            continue;
        // Totals of the groups this key leaves, innermost first.
        if (previous && totals)
            for (int l = levels - 1; l >= 1; --l)
                if (!same(*previous, k, l))
                    out.push_back({std::vector<QVariant>(previous->begin(), previous->begin() + l), true});
        out.push_back({k, false});
        previous = &k;
    }
    // The last key has no successor to trigger its group totals, so they are written here,
    // innermost first, followed by the grand total with its empty key.
    if (previous && totals) {
        for (int l = levels - 1; l >= 1; --l)
            out.push_back({std::vector<QVariant>(previous->begin(), previous->begin() + l), true});
        out.push_back({{}, true});
    }
    return out;
}

// A memo with a display format of its own decides how the header value looks; otherwise the value
// gets the general text form under the user's settings.
QString KeyText(const QVariant& v, const ReportObject& memo, const common::FormatSettings& format) {
    if (memo.displayFormat.kind != DisplayKind::Text)
        return ApplyDisplayFormat(v, memo.displayFormat, format);
    return ValueText(v, format);
}

// Header cells of one side: `lines` along, `levels` deep. `place(along, depth, spanAlong,
// spanDepth, text, memo)` puts each.
template <typename Place>
void HeaderCells(const std::vector<Line>& lines, int levels, const std::vector<ReportObject>& memos, const ReportObject& totalMemo,
                 const ReportObject& grandMemo, const common::FormatSettings& format, Place place) {
    for (int l = 0; l < levels; ++l) {
        std::size_t i = 0;
        while (i < lines.size()) {
            const Line& line = lines[i];
            const int known = static_cast<int>(line.key.size());
            // The line's key ends at or above this level, so it has no value here. Its caption is
            // placed once, at the level equal to the key's length; deeper levels skip it because
            // that cell already covers them.
            if (known <= l) {
                // A total's caption from the level its key ends at, down to the last level.
                if (known == l)
                    place(static_cast<int>(i), l, 1, levels - l, known == 0 ? grandMemo.text : totalMemo.text,
                          known == 0 ? &grandMemo : &totalMemo);
                ++i;
                continue;
            }
            // The lines under the same first l+1 values share this level's cell.
            std::size_t j = i + 1;
            // A group's total line has the group's values as its key, so it joins the outer header
            // of its group. The length test comes first because it guards the key access below and
            // stops the run at lines that end above this level.
            while (j < lines.size() && static_cast<int>(lines[j].key.size()) > l) {
                bool same = true;
                // The outer values are compared too, not just the one at this level; otherwise an
                // equal inner value under two neighbouring outer groups would merge into one
                // header.
                for (int k = 0; k <= l && same; ++k)
                    same = lines[j].key[static_cast<std::size_t>(k)].toString() == line.key[static_cast<std::size_t>(k)].toString();
                if (!same)
                    break;
                ++j;
            }
            const ReportObject& memo = memos[static_cast<std::size_t>(l)];
            place(static_cast<int>(i), l, static_cast<int>(j - i), 1, KeyText(line.key[static_cast<std::size_t>(l)], memo, format), &memo);
            i = j;
        }
    }
}

// Builds the text under which sums are stored and found. Control characters separate the values,
// and the count at the end keeps keys of different length apart: an empty key ends in 0, while a
// key of one empty value ends in 1, so the grand total and a blank header do not share sums.
QString KeyOf(const std::vector<QVariant>& key) {
    QStringList parts;
    for (const QVariant& v : key) parts << v.toString();
    return parts.join(QChar(0x1F)) + QChar(0x1E) + QString::number(key.size());
}

// Texts measured in their memo's font, the metrics made once per memo.
class Measure {
public:
    double width(const ReportObject& memo, const QString& text) {
        auto it = metrics_.find(&memo);
        if (it == metrics_.end())
            it = metrics_.emplace(&memo, QFontMetricsF(MakeFont(memo.font), MeasureDevice())).first;
        return TextWidth(it->second, memo, text);
    }

private:
    static double TextWidth(const QFontMetricsF& fm, const ReportObject& memo, const QString& text);
    std::map<const ReportObject*, QFontMetricsF> metrics_;
};

double Measure::TextWidth(const QFontMetricsF& fm, const ReportObject& memo, const QString& text) {
    double w = 0;
    for (const QString& line : text.split(QLatin1Char('\n')))
        w = std::max(w, fm.horizontalAdvance(line));
    return w + 2 * memo.gapX + 2;
}

}  // namespace

std::shared_ptr<const CrossSpec> ReadCrossView(const XmlElement& e, const ReportObject& object) {
    auto spec = std::make_shared<CrossSpec>();
    spec->fromDataSet = e.tag == QLatin1String("TfrxDBCrossView");
    spec->dataSetName = e.attribute(QStringLiteral("DataSetName"));
    // Without a plain name, the part after the last dot of the DataSet attribute is used, so "A.B"
    // gives "B".
    if (spec->dataSetName.isEmpty())
        spec->dataSetName = e.attribute(QStringLiteral("DataSet")).section(QLatin1Char('.'), -1);
    spec->rowFields = Lines(e.attribute(QStringLiteral("RowFields.Text")));
    spec->columnFields = Lines(e.attribute(QStringLiteral("ColumnFields.Text")));
    spec->cellFields = Lines(e.attribute(QStringLiteral("CellFields.Text")));
    // The number of listed fields, at least 1, serves as the fallback. The clamp to 1..16 means
    // later code can rely on each side having a level, as it does when it takes the first or last
    // column memo, and keeps the number of accumulators per record bounded.
    auto levels = [&](const QString& name, qsizetype fields) {
        const int fallback = static_cast<int>(std::max<qsizetype>(1, fields));
        return std::clamp(static_cast<int>(TemplateNumber(e.attribute(name), fallback)), 1, 16);
    };
    spec->rowLevels = levels(QStringLiteral("RowLevels"), spec->rowFields.size());
    spec->columnLevels = levels(QStringLiteral("ColumnLevels"), spec->columnFields.size());
    spec->cellLevels = levels(QStringLiteral("CellLevels"), spec->cellFields.size());
    spec->showRowTotal = e.flag(QStringLiteral("ShowRowTotal"), true);
    spec->showColumnTotal = e.flag(QStringLiteral("ShowColumnTotal"), true);
    spec->showRowHeader = e.flag(QStringLiteral("ShowRowHeader"), true);
    spec->showColumnHeader = e.flag(QStringLiteral("ShowColumnHeader"), true);
    spec->downThenAcross = e.flag(QStringLiteral("DownThenAcross"), false);
    spec->maxWidth = std::clamp(TemplateNumber(e.attribute(QStringLiteral("MaxWidth")), 200), 10.0, 2000.0);
    // Every per-level vector gets its full length here. BuildCrossGrid indexes them by level
    // without checking, and ReadMemos fills just the slots that exist.
    spec->functions.assign(static_cast<std::size_t>(spec->cellLevels), CrossFunction::Sum);
    spec->rowDescending.assign(static_cast<std::size_t>(spec->rowLevels), false);
    spec->rowUnsorted.assign(static_cast<std::size_t>(spec->rowLevels), false);
    spec->columnDescending.assign(static_cast<std::size_t>(spec->columnLevels), false);
    spec->columnUnsorted.assign(static_cast<std::size_t>(spec->columnLevels), false);
    spec->cellMemo = DefaultMemo(object, 60, 22, Qt::AlignRight, QString());
    for (int l = 0; l < spec->rowLevels; ++l)
        spec->rowMemos.push_back(DefaultMemo(object, 60, 22, Qt::AlignHCenter, QString()));
    for (int l = 0; l < spec->columnLevels; ++l)
        spec->columnMemos.push_back(DefaultMemo(object, 60, 22, Qt::AlignHCenter, QString()));
    spec->rowTotalMemo = DefaultMemo(object, 60, 22, Qt::AlignHCenter, QStringLiteral("Итого"));
    spec->rowGrandMemo = DefaultMemo(object, 60, 22, Qt::AlignHCenter, QStringLiteral("Всего"));
    spec->columnTotalMemo = spec->rowTotalMemo;
    spec->columnGrandMemo = spec->rowGrandMemo;
    // Has to come after all the defaults: earlier, the empty vectors would take nothing and the
    // defaults would overwrite the stored memos.
    ReadMemos(e, object, *spec);
    return spec;
}

// Finds the calls by pattern, without running the script: three bracketed lists for row, column
// and cells, in the order they stand in the text. An empty name returns at once, since the pattern
// would then match calls on any object.
std::vector<CrossValue> ScriptCrossValues(const QString& script, const QString& name) {
    std::vector<CrossValue> out;
    if (name.isEmpty())
        return out;
    // The name is escaped so that its characters are matched literally, and case is ignored. This
    // pattern depends on the name and is built on each call, while the one for literals is fixed
    // and kept static.
    const QRegularExpression call(QRegularExpression::escape(name) +
                                      QStringLiteral("\\s*\\.\\s*AddValue\\s*\\(\\s*\\[([^\\]]*)\\]\\s*,\\s*\\[([^\\]]*)\\]\\s*,\\s*\\[([^\\]]*)\\]\\s*\\)"),
                                  QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression literal(QStringLiteral("'((?:[^']|'')*)'|(-?\\d+(?:\\.\\d+)?)"));
    auto values = [](const QString& list) {
        std::vector<QVariant> v;
        for (auto it = literal.globalMatch(list); it.hasNext();) {
            const auto m = it.next();
            // The start position tells which alternative matched. The captured text would not do,
            // because an empty literal also captures an empty text. A doubled quote inside a
            // literal becomes one: 'It''s' is read as It's.
            if (m.capturedStart(1) >= 0)
                v.emplace_back(m.captured(1).replace(QLatin1String("''"), QLatin1String("'")));
            else
                v.emplace_back(m.captured(2).toDouble());
        }
        return v;
    };
    for (auto it = call.globalMatch(script); it.hasNext();) {
        const auto m = it.next();
        out.push_back({values(m.captured(1)), values(m.captured(2)), values(m.captured(3))});
    }
    return out;
}

double CrossGrid::width() const {
    double w = 0;
    for (double c : columnWidths) w += c;
    return w;
}

double CrossGrid::height() const {
    double h = 0;
    for (double r : rowHeights) h += r;
    return h;
}

CrossGrid BuildCrossGrid(const CrossSpec& spec, const std::vector<CrossValue>& records, const common::FormatSettings& format) {
    const int rowLevels = spec.rowLevels, columnLevels = spec.columnLevels, cellLevels = spec.cellLevels;
    if (records.empty())
        return CrossGrid{};  // nothing to sum prints nothing, headers included
    std::vector<std::vector<QVariant>> rowKeys, columnKeys;
    // Every record adds to its own cell and to the totals of each of its key's beginnings.
    std::map<QString, std::vector<Accumulator>> sums;
    for (const CrossValue& r : records) {
        std::vector<QVariant> row = r.row, column = r.column;
        // Keys are brought to exactly the level count: short ones are filled with nulls, longer
        // ones cut. Lines and KeyOf depend on this length.
        row.resize(static_cast<std::size_t>(rowLevels));
        column.resize(static_cast<std::size_t>(columnLevels));
        rowKeys.push_back(row);
        columnKeys.push_back(column);
        // The bounds are inclusive: length 0 stands for the grand total and full length for the
        // record's own cell. With two row levels and one column level, each record feeds 3 x 2 = 6
        // sets of accumulators. This happens whether or not totals are shown.
        for (int rl = 0; rl <= rowLevels; ++rl)
            for (int cl = 0; cl <= columnLevels; ++cl) {
                std::vector<Accumulator>& acc =
                    sums[KeyOf({row.begin(), row.begin() + rl}) + QChar(0x1D) + KeyOf({column.begin(), column.begin() + cl})];
                acc.resize(static_cast<std::size_t>(cellLevels));
                for (int c = 0; c < cellLevels; ++c)
                    acc[static_cast<std::size_t>(c)].add(static_cast<std::size_t>(c) < r.cells.size() ? r.cells[static_cast<std::size_t>(c)] : QVariant());
            }
    }
    const std::vector<Line> rows = Lines(rowKeys, rowLevels, spec.rowDescending, spec.rowUnsorted, spec.showRowTotal);
    const std::vector<Line> columns = Lines(columnKeys, columnLevels, spec.columnDescending, spec.columnUnsorted, spec.showColumnTotal);

    CrossGrid g;
    // Several cell fields need one more header row, below the column levels, for their names.
    g.headerRows = spec.showColumnHeader ? columnLevels + (cellLevels > 1 ? 1 : 0) : 0;
    g.headerColumns = spec.showRowHeader ? rowLevels : 0;
    const int bodyColumns = static_cast<int>(columns.size()) * cellLevels;
    // Every cell is a printed object: a grid past the report's limit is refused before it is made.
    if (static_cast<double>(rows.size()) * static_cast<double>(columns.size()) * cellLevels > static_cast<double>(limits::kPrintedObjects))
        limits::Refuse("таблица сводки больше " + limits::Number(limits::kPrintedObjects) + " ячеек");
    // All rows and columns start at the cell memo's size; header rows and columns are then set to
    // their own memos' sizes. Widths can only grow after that, while heights stay as set.
    g.rowHeights.assign(static_cast<std::size_t>(g.headerRows) + rows.size(), spec.cellMemo.rect.height());
    g.columnWidths.assign(static_cast<std::size_t>(g.headerColumns + bodyColumns), spec.cellMemo.rect.width());
    Measure measure;
    // Adds the missing width to the last column of the span. Two columns of 60 under a text
    // needing 150 become 60 and 90. The cap limits what a text may ask for; it does not shrink a
    // column that is already wider.
    auto widen = [&](int column, int span, const ReportObject& memo, const QString& text) {
        const double need = std::min(spec.maxWidth, measure.width(memo, text));
        double have = 0;
        for (int c = column; c < column + span; ++c) have += g.columnWidths[static_cast<std::size_t>(c)];
        if (need > have)
            g.columnWidths[static_cast<std::size_t>(column + span - 1)] += need - have;
    };
    for (int l = 0; l < g.headerColumns; ++l)
        g.columnWidths[static_cast<std::size_t>(l)] = spec.rowMemos[static_cast<std::size_t>(l)].rect.width();
    // The extra row with the cell field names has no level memo of its own, so the minimum leaves
    // it at the cell memo's height.
    for (int l = 0; l < std::min(g.headerRows, columnLevels); ++l)
        g.rowHeights[static_cast<std::size_t>(l)] = spec.columnMemos[static_cast<std::size_t>(l)].rect.height();
    std::vector<CrossCell> spanned;  // headers that span several columns, widened after the rest
    if (spec.showColumnHeader) {
        HeaderCells(columns, columnLevels, spec.columnMemos, spec.columnTotalMemo, spec.columnGrandMemo, format,
                    [&](int along, int depth, int spanAlong, int spanDepth, const QString& text, const ReportObject* memo) {
                        CrossCell c{depth, g.headerColumns + along * cellLevels, spanDepth, spanAlong * cellLevels, text, memo};
                        (c.columnSpan == 1 ? g.cells : spanned).push_back(c);
                    });
        if (cellLevels > 1)
            for (std::size_t j = 0; j < columns.size(); ++j)
                for (int c = 0; c < cellLevels; ++c)
                    g.cells.push_back({columnLevels, g.headerColumns + static_cast<int>(j) * cellLevels + c, 1, 1,
                                       c < spec.cellFields.size() ? spec.cellFields[c] : QString(), &spec.columnMemos.back()});
    }
    if (spec.showRowHeader)
        HeaderCells(rows, rowLevels, spec.rowMemos, spec.rowTotalMemo, spec.rowGrandMemo, format,
                    [&](int along, int depth, int spanAlong, int spanDepth, const QString& text, const ReportObject* memo) {
                        // The same callback with the axes exchanged: lines run down the rows and
                        // depth runs across the header columns.
                        CrossCell c{g.headerRows + along, depth, spanAlong, spanDepth, text, memo};
                        (c.columnSpan == 1 ? g.cells : spanned).push_back(c);
                    });
    // The top-left corner, framed like the headers.
    if (g.headerRows > 0 && g.headerColumns > 0)
        g.cells.push_back({0, 0, g.headerRows, g.headerColumns, QString(), &spec.columnMemos.front()});
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t j = 0; j < columns.size(); ++j) {
            // The keys of total lines are beginnings of full keys, so they find the sums stored
            // for those beginnings above. A row and column that no record combines has no entry
            // and prints empty text, even where the function is Sum.
            const auto found = sums.find(KeyOf(rows[r].key) + QChar(0x1D) + KeyOf(columns[j].key));
            for (int c = 0; c < cellLevels; ++c) {
                QString text;
                if (found != sums.end()) {
                    const QVariant v = found->second[static_cast<std::size_t>(c)].result(spec.functions[static_cast<std::size_t>(c)]);
                    text = spec.cellMemo.displayFormat.kind != DisplayKind::Text ? ApplyDisplayFormat(v, spec.cellMemo.displayFormat, format)
                                                                                 : ValueText(v, format);
                }
                g.cells.push_back({g.headerRows + static_cast<int>(r), g.headerColumns + static_cast<int>(j) * cellLevels + c, 1, 1,
                                   text, &spec.cellMemo});
            }
        }
    // Single-column texts go first, so that a spanning header adds just what its columns still
    // lack. In the other order its last column could be widened for room that the cells below
    // would have created anyway.
    for (const CrossCell& c : g.cells)
        widen(c.column, c.columnSpan, *c.memo, c.text);
    for (const CrossCell& c : spanned)
        widen(c.column, c.columnSpan, *c.memo, c.text);
    // The spanning headers join the grid after the measuring, so the first pass above does not
    // include them.
    g.cells.insert(g.cells.end(), spanned.begin(), spanned.end());
    return g;
}

// The body range is half-open and counted after the headers. With 2 header rows, the range 3 to 5
// prints grid rows 0, 1, 5 and 6, closed up without a gap.
CrossPiece CutCrossPiece(const CrossGrid& g, int rowBegin, int rowEnd, int columnBegin, int columnEnd) {
    CrossPiece piece;
    // Grid rows and columns as printed: the headers, then the body's range.
    std::vector<double> top(g.rowHeights.size(), -1), left(g.columnWidths.size(), -1);
    double y = 0;
    for (int r = 0; r < static_cast<int>(g.rowHeights.size()); ++r)
        if (r < g.headerRows || (r >= g.headerRows + rowBegin && r < g.headerRows + rowEnd)) {
            top[static_cast<std::size_t>(r)] = y;
            y += g.rowHeights[static_cast<std::size_t>(r)];
        }
    double x = 0;
    for (int c = 0; c < static_cast<int>(g.columnWidths.size()); ++c)
        if (c < g.headerColumns || (c >= g.headerColumns + columnBegin && c < g.headerColumns + columnEnd)) {
            left[static_cast<std::size_t>(c)] = x;
            x += g.columnWidths[static_cast<std::size_t>(c)];
        }
    piece.width = x;
    piece.height = y;
    for (const CrossCell& cell : g.cells) {
        // The part of the cell inside the piece: a header spanning past a cut repeats there.
        double cellTop = -1, cellHeight = 0, cellLeft = -1, cellWidth = 0;
        for (int r = cell.row; r < cell.row + cell.rowSpan; ++r)
            if (top[static_cast<std::size_t>(r)] >= 0) {
                if (cellTop < 0) cellTop = top[static_cast<std::size_t>(r)];
                cellHeight += g.rowHeights[static_cast<std::size_t>(r)];
            }
        for (int c = cell.column; c < cell.column + cell.columnSpan; ++c)
            if (left[static_cast<std::size_t>(c)] >= 0) {
                if (cellLeft < 0) cellLeft = left[static_cast<std::size_t>(c)];
                cellWidth += g.columnWidths[static_cast<std::size_t>(c)];
            }
        // A cell needs at least one printed row and one printed column; otherwise no part of it
        // lies in this piece.
        if (cellTop < 0 || cellLeft < 0)
            continue;
        PreparedItem item;
        item.object = cell.memo;
        item.rect = QRectF(cellLeft, cellTop, cellWidth, cellHeight);
        item.text = cell.text;
        piece.items.push_back(std::move(item));
    }
    return piece;
}

// The header heights are used up first, since each piece repeats them. With headers of 44, rows of
// 22 and room for 100, the sums are 66, 88 and 110, so 2 rows fit. The result is 0 once `first` is
// at or past the end of the body.
int CrossRowsThatFit(const CrossGrid& g, int first, double room) {
    double used = 0;
    for (int r = 0; r < g.headerRows; ++r) used += g.rowHeights[static_cast<std::size_t>(r)];
    const int body = static_cast<int>(g.rowHeights.size()) - g.headerRows;
    int n = 0;
    while (first + n < body) {
        used += g.rowHeights[static_cast<std::size_t>(g.headerRows + first + n)];
        // The first row is taken even when it is too tall, so a caller that advances by the result
        // moves forward. The 0.01 absorbs rounding in the summed heights, which could otherwise
        // push out a row that fits exactly.
        if (n > 0 && used > room + 0.01)
            break;
        ++n;
    }
    return n;
}

// The counterpart for widths, with the same rules: header columns count first, one body column is
// taken whatever its width, and 0 means none are left. Columns are counted singly, so a cut may
// fall between the cell fields of one column key; CutCrossPiece then repeats the header on both
// sides.
int CrossColumnsThatFit(const CrossGrid& g, int first, double room) {
    double used = 0;
    for (int c = 0; c < g.headerColumns; ++c) used += g.columnWidths[static_cast<std::size_t>(c)];
    const int body = static_cast<int>(g.columnWidths.size()) - g.headerColumns;
    int n = 0;
    while (first + n < body) {
        used += g.columnWidths[static_cast<std::size_t>(g.headerColumns + first + n)];
        if (n > 0 && used > room + 0.01)
            break;
        ++n;
    }
    return n;
}

}  // namespace report
