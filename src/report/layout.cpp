#include "report/layout.h"

#include "report/band_tree.h"
#include "report/chart.h"
#include "report/cross_tab.h"
#include "report/expression.h"
#include "report/limits.h"
#include "report/memo_text.h"
#include "report/page_flow.h"
#include "report/painter.h"
#include "report/report_scope.h"
#include "report/value_format.h"

#include <QFont>
#include <QFontMetricsF>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace report {

namespace {

struct StopLayout {};

struct CompiledObject {
    const ReportObject* object = nullptr;
    std::vector<Segment> segments;
    QFont font;
    std::unique_ptr<QFontMetricsF> metrics;
};

// The objects of a band, or those placed on a page, ready to print.
struct CompiledBand {
    std::vector<CompiledObject> objects;
    std::vector<Aggregate*> resetAfterPrint;
    std::vector<Aggregate*> feedOnRow;  // data bands: aggregates over their rows
    const Band* child = nullptr;
    bool usesPageNumber = false;
};

// A cross-tab of a band, made but not yet placed: the band cuts it into pieces that fit.
struct PendingCross {
    const ReportObject* object = nullptr;
    CrossGrid grid;
};

// A band laid out but not yet placed: its items in the band's own coordinates.
struct Laid {
    std::vector<PreparedItem> items;
    double height = 0;
    std::vector<PendingCross> crosses;  // when the band is to cut them itself
};

// Where the bands of a subreport go: down a strip inside the band holding it, which grows
// with them and never breaks.
struct Strip {
    std::vector<PreparedItem> items;
    double y = 0;
};

// A place across the page of a vertical band: its header or footer (row -1), or one row of
// its data band, `left` from the left margin.
struct VerticalCell {
    const Band* band = nullptr;
    int row = -1;
    double left = 0;
};

// The overlay paints behind every band and object of the page.
constexpr int kOverlayLayer = -1;

// Rows of a band without a data set: its RowCount.
struct CountedRows : DataSet {
    int count = 0, row = 0;
    void first() override { row = 0; }
    void next() override { if (row < count) ++row; }
    void prior() override { if (row > 0) --row; }
    bool eof() const override { return row >= count; }
    int fieldIndex(const QString&) const override { return -1; }
    QVariant value(int) const override { return QVariant(); }
};

// Prints the bands of each page of the template in turn: the band tree says what prints when,
// the page flow where, and the scope answers the expressions meanwhile.
class Engine {
public:
    Engine(std::shared_ptr<const ReportTemplate> source, const ReportData& data, int maxPages, int knownTotalPages = -1)
        : source_(std::move(source)), scope_(*source_, data, knownTotalPages), maxPages_(maxPages) {
        for (const ReportPage& page : source_->pages)
            pagesByName_.emplace(page.name.toLower(), &page);  // the first of a name counts
    }

    PreparedReport run() {
        PreparedReport out;
        out.source = source_;
        try {
            for (const ReportPage* page : source_->pagesPrintedOnTheirOwn())
                runPage(*page);
            if (flow_.open())
                finishPage(true);
        } catch (const StopLayout&) {
            out.complete = false;
        }
        const QString total = out.complete ? QString::number(flow_.pageCount()) : QString();
        for (PreparedPage& p : flow_.pages())
            for (PreparedItem& item : p.items)
                if (item.text.contains(QChar(kTotalPagesMark)))
                    item.text.replace(QChar(kTotalPagesMark), total);
        out.pages = std::move(flow_.pages());
        return out;
    }

    bool needsSecondPass() const { return needsSecondPass_; }

private:
    // --- compiling ---
    CompiledBand& compiled(const Band* b) {
        auto it = bands_.find(b);
        if (it != bands_.end())
            return it->second;
        CompiledBand& cb = compileObjects(b, b->objects, b);
        if (!b->childName.isEmpty())
            cb.child = tree_->find(b->childName);
        return cb;
    }

    // The objects of a band (`owner`), or of a page when `owner` is null, compiled once.
    CompiledBand& compileObjects(const void* key, const std::vector<ReportObject>& objects, const Band* owner) {
        CompiledBand& cb = bands_[key];
        for (const ReportObject& o : objects) {
            CompiledObject co;
            co.object = &o;
            if (o.kind == ObjectKind::Memo || o.kind == ObjectKind::Barcode) {
                co.segments = CompileMemoText(o, scope_);
                for (const Segment& s : co.segments) {
                    if (!s.isExpression || !s.parsed)
                        continue;
                    if (s.expression.mentions(QStringLiteral("Page#")) || s.expression.mentions(QStringLiteral("Page")))
                        cb.usesPageNumber = true;
                    // The page count alone is filled in afterwards; used in a calculation it
                    // needs a second layout that knows it.
                    if ((s.expression.mentions(QStringLiteral("TotalPages#")) ||
                         s.expression.mentions(QStringLiteral("TotalPages"))) &&
                        !IsBareTotalPages(s.inner))
                        needsSecondPass_ = true;
                    for (Aggregate* a : s.expression.aggregates())
                        registerAggregate(key, owner, a);
                }
                if (o.kind == ObjectKind::Memo) {
                    co.font = MakeFont(o.font);
                    co.metrics = std::make_unique<QFontMetricsF>(co.font, MeasureDevice());
                }
            }
            cb.objects.push_back(std::move(co));
        }
        scope_.budget()->charge(1 + static_cast<std::int64_t>(objects.size()));
        return cb;
    }

    void registerAggregate(const void* key, const Band* owner, Aggregate* a) {
        const Band* target = nullptr;
        if (!a->bandName.isEmpty())
            target = tree_->find(a->bandName);
        if (!target) {
            const Band* data = owner ? tree_->dataBandOf(owner) : nullptr;
            target = data ? data : tree_->firstData;
        }
        if (target)
            pendingFeeds_[target].push_back(a);
        // Totals in a data band itself run on; those in footers and summaries start again.
        // Those on the page itself run through the report.
        if (owner && !(a->flags & 2) && !owner->isDataBand())
            bands_[key].resetAfterPrint.push_back(a);
    }

    // --- pages ---
    // The band tree of a page, its bands and objects compiled, once for the report: each
    // aggregate knows its rows before the first one prints.
    const BandTree& prepared(const ReportPage& page) {
        auto it = trees_.find(&page);
        if (it != trees_.end())
            return *it->second;
        const BandTree* saved = tree_;
        auto tree = std::make_unique<BandTree>(BuildBandTree(page));
        tree_ = tree.get();
        pendingFeeds_.clear();
        for (const Band& b : page.bands)
            compiled(&b);
        compileObjects(&page, page.objects, nullptr);
        for (auto& [band, list] : pendingFeeds_) {
            std::vector<Aggregate*>& feeds = bands_[band].feedOnRow;
            feeds.insert(feeds.end(), list.begin(), list.end());
        }
        pendingFeeds_.clear();
        tree_ = saved;
        return *trees_.emplace(&page, std::move(tree)).first->second;
    }

    void runPage(const ReportPage& page) {
        if (flow_.open())
            finishPage(false);
        page_ = &page;
        tree_ = &prepared(page);
        flow_.setPage(page, tree_->pageFooter && tree_->pageFooter->visible ? tree_->pageFooter->height : 0);
        std::vector<double> columns;
        for (double mm : page.columnPositionsMm)
            columns.push_back(mm * kUnitsPerMm);
        flow_.setColumns(std::move(columns));
        // With vertical bands the page runs once for each stretch of them that fits across it.
        const std::vector<std::vector<VerticalCell>> stretches = verticalStretches(page);
        for (std::size_t i = 0; i < std::max<std::size_t>(1, stretches.size()); ++i) {
            if (i > 0) {
                finishPage(false);
                resetAggregates();
            }
            verticalCells_ = stretches.empty() ? std::vector<VerticalCell>() : stretches[i];
            startPage(true);
            for (DataNode* node : tree_->topLevel)
                runData(*node);
            if (tree_->summary)
                printBand(tree_->summary);
            endAcross();
        }
        verticalCells_.clear();
    }

    // --- vertical bands ---
    // The vertical header, each row of the vertical data band and the vertical footer, left to
    // right from the left margin, cut into stretches as wide as the page; each stretch begins
    // with the header again, the footer ends the last.
    std::vector<std::vector<VerticalCell>> verticalStretches(const ReportPage& page) {
        std::vector<std::vector<VerticalCell>> out;
        const Band* data = tree_->verticalData;
        if (!data)
            return out;
        int rows = 0;
        if (DataSet* ds = data->dataSetName.isEmpty() ? nullptr : scope_.dataSet(data->dataSetName)) {
            walkAll(ds, [&rows] { ++rows; });
        } else if (data->dataSetName.isEmpty()) {
            rows = data->rowCount;
        }
        const double room = (page.paperWidthMm - page.leftMm - page.rightMm) * kUnitsPerMm;
        const Band* header = tree_->verticalHeader;
        const Band* footer = tree_->verticalFooter;
        std::vector<VerticalCell> stretch;
        double x = 0;
        auto begin = [&] {
            stretch.clear();
            x = 0;
            if (header && header->visible) {
                stretch.push_back({header, -1, 0});
                x = header->width;
            }
        };
        begin();
        for (int row = 0; row < rows; ++row) {
            const bool onlyHeader = stretch.size() == (header && header->visible ? 1u : 0u);
            if (!onlyHeader && x + data->width > room + 0.01) {
                out.push_back(stretch);
                begin();
            }
            stretch.push_back({data, row, x});
            x += std::max(1.0, data->width);
            scope_.budget()->charge(1);
        }
        if (footer && footer->visible) {
            const bool onlyHeader = stretch.size() == (header && header->visible ? 1u : 0u);
            if (!onlyHeader && x + footer->width > room + 0.01) {
                out.push_back(stretch);
                begin();
            }
            stretch.push_back({footer, -1, x});
        }
        out.push_back(stretch);
        return out;
    }

    // The items of a band's objects that lie in a vertical band's column, once for each cell of
    // that band in the stretch printing now, the vertical data set on the cell's row.
    void spreadAcross(const Band* b, CompiledBand& cb, Laid& laid, std::size_t own) {
        std::vector<const Band*> owners(own, nullptr);
        bool any = false;
        for (std::size_t i = 0; i < own; ++i) {
            owners[i] = tree_->verticalBandOf(*cb.objects[i].object);
            any = any || owners[i];
        }
        if (!any)
            return;
        std::vector<PreparedItem> items;
        for (std::size_t i = 0; i < laid.items.size(); ++i)
            if (i >= own || !owners[i])
                items.push_back(laid.items[i]);
        const Band* data = tree_->verticalData;
        DataSet* ds = data->dataSetName.isEmpty() ? nullptr : scope_.dataSet(data->dataSetName);
        int at = -1;  // the row the data set stands on
        for (const VerticalCell& cell : verticalCells_) {
            if (ds && cell.row >= 0) {
                if (at < 0 || cell.row < at) {
                    ds->first();
                    at = 0;
                }
                for (; at < cell.row && !ds->eof(); ++at)
                    ds->next();
            }
            for (std::size_t i = 0; i < own; ++i) {
                if (owners[i] != cell.band)
                    continue;
                CompiledObject& co = cb.objects[i];
                const ReportObject& o = *co.object;
                PreparedItem item = laid.items[i];
                item.rect.moveLeft(cell.left + o.rect.left() - cell.band->left);
                if (o.kind == ObjectKind::Memo || o.kind == ObjectKind::Barcode)
                    item.text = MemoText(co.segments, o, scope_);
                item.band = b->kind;
                items.push_back(std::move(item));
            }
        }
        laid.items = std::move(items);
    }

    void resetAggregates() {
        for (auto& [key, band] : bands_) {
            for (Aggregate* a : band.feedOnRow)
                a->reset();
            for (Aggregate* a : band.resetAfterPrint)
                a->reset();
        }
    }

    void startPage(bool firstOfPage) {
        flow_.startPage();
        acrossBand_ = nullptr;
        scope_.setPageNumber(scope_.pageNumber() + 1);
        const int pageNumber = scope_.pageNumber();
        if (tree_->overlay)
            place(tree_->overlay, tree_->overlay->top + flow_.topMargin(), kOverlayLayer);
        printPageObjects();
        const bool titleNow = firstOfPage && tree_->title;
        // A cross-tab in the title may go on over new pages, each begun in full: this page is
        // then done.
        const int pages = flow_.pageCount();
        if (titleNow && page_->titleBeforeHeader)
            printBand(tree_->title, false);
        if (flow_.pageCount() != pages)
            return;
        if (tree_->pageHeader && (pageNumber > 1 || tree_->pageHeader->printOnFirstPage))
            printBand(tree_->pageHeader, false);
        if (titleNow && !page_->titleBeforeHeader)
            printBand(tree_->title, false);
        if (flow_.pageCount() != pages)
            return;
        flow_.beginColumns();
        startColumn();
    }

    // The top of a column (or of the page without columns): its header and the headers that
    // come back on each.
    void startColumn() {
        if (tree_->columnHeader)
            printBand(tree_->columnHeader, false);
        for (const Band* h : reprint_)
            printBand(h, false);
        flow_.setFresh(true);
    }

    // The objects placed on the page itself, at their place from the margins on every page.
    void printPageObjects() {
        CompiledBand& cb = bands_[page_];
        if (cb.objects.empty())
            return;
        for (CompiledObject& co : cb.objects) {
            const ReportObject& o = *co.object;
            std::vector<PreparedItem> items(1);
            PreparedItem& item = items.front();
            item.object = &o;
            item.band = BandKind::PageObject;
            item.rect = o.rect;
            if (!co.segments.empty())
                item.text = MemoText(co.segments, o, scope_);
            if (o.kind == ObjectKind::Chart && o.visible)
                item.chart = chartData(o);
            if (o.kind == ObjectKind::CrossTab && o.visible && o.cross) {
                Laid whole;
                placeWhole(whole, PendingCross{&o, crossGrid(o)}, BandKind::PageObject);
                items = std::move(whole.items);
            }
            if (o.kind == ObjectKind::Subreport) {
                Laid sub = runSubreport(o);
                items = std::move(sub.items);
            }
            flow_.put(items, QPointF(0, flow_.topMargin()), ++bandInstance_, o.order);
        }
    }

    void finishPage(bool last) {
        endAcross();
        if (tree_->columnFooter)
            printBand(tree_->columnFooter, false);
        flow_.endColumns();
        const Band* footer = tree_->pageFooter;
        if (footer && (scope_.pageNumber() > 1 || footer->printOnFirstPage) && (!last || footer->printOnLastPage))
            place(footer, flow_.footerTop(), footer->order);
        flow_.endPage();
        if (maxPages_ > 0 && flow_.pageCount() >= maxPages_ && !last)
            throw StopLayout{};
    }

    // Where the next band goes when this one does not fit: the next column, or a new page.
    void breakColumnOrPage() {
        endAcross();
        if (flow_.nextColumn())
            startColumn();
        else
            newPage();
    }

    void newPage() {
        finishPage(false);
        startPage(false);
    }

    // --- bands ---
    // `crossesApart`: the band's cross-tabs are left in Laid::crosses for the caller to cut into
    // pieces; otherwise each is placed whole and the band grows to hold it.
    Laid lay(const Band* b, bool crossesApart = false) {
        CompiledBand& cb = compiled(b);
        scope_.budget()->charge(1 + static_cast<std::int64_t>(cb.objects.size()));
        Laid laid;
        laid.height = b->height;
        laid.items.reserve(cb.objects.size());
        std::vector<double> heights;
        heights.reserve(cb.objects.size());
        for (CompiledObject& co : cb.objects) {
            const ReportObject& o = *co.object;
            PreparedItem item;
            item.object = &o;
            item.band = b->kind;
            item.rect = o.rect;
            if (o.kind == ObjectKind::Memo || o.kind == ObjectKind::Barcode)
                item.text = MemoText(co.segments, o, scope_);
            else if (o.kind == ObjectKind::Chart && o.visible)
                item.chart = chartData(o);
            double h = o.rect.height();
            if (b->stretched && o.kind == ObjectKind::Memo && o.stretch != StretchMode::None)
                h = std::max(h, NeededHeight(o, *co.metrics, item.text, *scope_.budget()));
            heights.push_back(h);
            if (o.visible)
                laid.height = std::max(laid.height, b->stretched ? o.rect.top() + h : 0.0);
            laid.items.push_back(std::move(item));
        }
        const std::size_t own = laid.items.size();
        for (std::size_t i = 0; i < own; ++i) {
            const ReportObject& o = *cb.objects[i].object;
            double h = heights[i];
            if (b->stretched && o.stretch == StretchMode::MaxHeight)
                h = std::max(h, laid.height - o.rect.top());
            laid.items[i].rect.setHeight(h);
        }
        if (!verticalCells_.empty())
            spreadAcross(b, cb, laid, own);
        // A subreport's bands take its place: the band grows to hold them, and the object
        // itself prints nothing.
        for (std::size_t i = 0; i < own; ++i) {
            const ReportObject& o = *cb.objects[i].object;
            if (o.kind != ObjectKind::Subreport || !o.visible)
                continue;
            Laid sub = runSubreport(o);
            laid.height = std::max(laid.height, o.rect.top() + sub.height);
            for (PreparedItem& item : sub.items)
                laid.items.push_back(std::move(item));
        }
        // A cross-tab takes its place like a subreport: made from its rows, the band growing
        // to hold it; the object itself prints nothing.
        for (std::size_t i = 0; i < own; ++i) {
            const ReportObject& o = *cb.objects[i].object;
            if (o.kind != ObjectKind::CrossTab || !o.visible || !o.cross)
                continue;
            PendingCross cross{&o, crossGrid(o)};
            if (crossesApart)
                laid.crosses.push_back(std::move(cross));
            else
                placeWhole(laid, cross, b->kind);
        }
        return laid;
    }

    void placeWhole(Laid& laid, const PendingCross& cross, BandKind kind) {
        const CrossGrid& g = cross.grid;
        CrossPiece piece = CutCrossPiece(g, 0, static_cast<int>(g.rowHeights.size()) - g.headerRows, 0,
                                         static_cast<int>(g.columnWidths.size()) - g.headerColumns);
        const QPointF at = cross.object->rect.topLeft();
        for (PreparedItem& item : piece.items) {
            item.rect.translate(at);
            item.band = kind;
            laid.items.push_back(std::move(item));
        }
        laid.height = std::max(laid.height, at.y() + piece.height);
    }

    // --- data for charts and cross-tabs ---
    // The data bands walking their data sets now, with the row each stands on (from 1).
    struct Walk {
        DataSet* dataSet;
        const int* row;
    };

    // Walks every row of `ds` with `visit`, then puts the cursor back where a data band
    // walking it stands.
    template <typename Visit>
    void walkAll(DataSet* ds, Visit visit) {
        ds->first();
        while (!ds->eof()) {
            scope_.budget()->charge(1);
            visit();
            ds->next();
        }
        for (auto it = walks_.rbegin(); it != walks_.rend(); ++it)
            if (it->dataSet == ds) {
                ds->first();
                for (int k = 1; k < *it->row && !ds->eof(); ++k)
                    ds->next();
                break;
            }
    }

    QVariant evaluateOrNull(const Expression* e) {
        if (!e)
            return QVariant();
        try {
            scope_.startCalculation();
            return e->evaluate(scope_);
        } catch (const ExpressionError&) {
            return QVariant();
        }
    }

    std::shared_ptr<const ChartData> chartData(const ReportObject& o) {
        auto data = std::make_shared<ChartData>();
        data->decimalSeparator = QLatin1Char(scope_.format().decimalSeparator);
        if (!o.chart)
            return data;
        for (const ChartSeries& s : o.chart->series) {
            ChartPoints points;
            if (s.fixedData) {
                points = FixedPoints(s);
            } else {
                QString alias = s.dataSetName;
                if (!s.bandName.isEmpty())
                    if (const Band* band = tree_->find(s.bandName))
                        alias = band->dataSetName;
                DataSet* ds = alias.isEmpty() ? nullptr : scope_.dataSet(alias);
                const Expression* x = s.xSource.trimmed().isEmpty() ? nullptr : scope_.parsedOnce(&s.xSource, s.xSource);
                const Expression* y = s.ySource.trimmed().isEmpty() ? nullptr : scope_.parsedOnce(&s.ySource, s.ySource);
                if (ds && y)
                    walkAll(ds, [&] {
                        const QVariant label = evaluateOrNull(x);
                        const QVariant value = evaluateOrNull(y);
                        double v = 0;
                        if ((!ValueNumber(value, v) && !ChartNumber(value.toString(), v)) || !std::isfinite(v))
                            v = 0;
                        points.labels << ValueText(label, scope_.format());
                        points.values.push_back(v);
                    });
            }
            ArrangePoints(s, points);
            data->series.push_back(std::move(points));
        }
        return data;
    }

    CrossGrid crossGrid(const ReportObject& o) {
        const CrossSpec& spec = *o.cross;
        std::vector<CrossValue> records;
        if (!spec.fromDataSet) {
            records = spec.fixedValues;
        } else if (DataSet* ds = spec.dataSetName.isEmpty() ? nullptr : scope_.dataSet(spec.dataSetName)) {
            auto columnsOf = [ds](const QStringList& fields, int levels) {
                std::vector<int> out;
                for (int l = 0; l < levels; ++l)
                    out.push_back(l < fields.size() ? ds->fieldIndex(fields[l]) : -1);
                return out;
            };
            const std::vector<int> rows = columnsOf(spec.rowFields, spec.rowLevels);
            const std::vector<int> columns = columnsOf(spec.columnFields, spec.columnLevels);
            const std::vector<int> cells = columnsOf(spec.cellFields, spec.cellLevels);
            auto values = [ds](const std::vector<int>& at) {
                std::vector<QVariant> out;
                for (int c : at)
                    out.push_back(c >= 0 ? ds->value(c) : QVariant());
                return out;
            };
            walkAll(ds, [&] { records.push_back({values(rows), values(columns), values(cells)}); });
        }
        // Each record adds to its cell and to the totals of each beginning of its keys.
        scope_.budget()->charge(static_cast<std::int64_t>(records.size()) * (spec.rowLevels + 1) * (spec.columnLevels + 1));
        return BuildCrossGrid(spec, records, scope_.format());
    }

    // Prints the bands of the subreport's page down a strip at the object's place: title,
    // data bands with their headers and footers, summary. A page already being printed as a
    // subreport prints nothing in itself again.
    Laid runSubreport(const ReportObject& o) {
        Laid out;
        const auto named = pagesByName_.find(o.pageName.toLower());
        const ReportPage* page = named == pagesByName_.end() ? nullptr : named->second;
        if (!page || std::find(subreportPages_.begin(), subreportPages_.end(), page) != subreportPages_.end() ||
            page == page_)
            return out;
        if (subreportPages_.size() >= static_cast<std::size_t>(limits::kSubreportDepth))
            limits::Refuse("подотчёты вложены глубже " + limits::Number(limits::kSubreportDepth) + " уровней");
        const BandTree& tree = prepared(*page);
        subreportPages_.push_back(page);
        struct Saved {
            Engine& e;
            const BandTree* tree;
            Strip* strip;
            const Band* acrossBand;
            int acrossColumn;
            double acrossTop, acrossHeight;
            ~Saved() {
                e.tree_ = tree;
                e.strip_ = strip;
                e.acrossBand_ = acrossBand;
                e.acrossColumn_ = acrossColumn;
                e.acrossTop_ = acrossTop;
                e.acrossHeight_ = acrossHeight;
                e.subreportPages_.pop_back();
            }
        } saved{*this, tree_, strip_, acrossBand_, acrossColumn_, acrossTop_, acrossHeight_};
        Strip strip;
        tree_ = &tree;
        strip_ = &strip;
        acrossBand_ = nullptr;
        if (tree.title)
            printBand(tree.title);
        for (DataNode* node : tree.topLevel)
            runData(*node);
        if (tree.summary)
            printBand(tree.summary);
        endAcross();
        out.height = strip.y;
        for (PreparedItem& item : strip.items) {
            item.rect.translate(o.rect.left(), o.rect.top());
            out.items.push_back(std::move(item));
        }
        return out;
    }

    // Puts a laid band at `left` from the column (or strip) and `top` on the page (or down
    // the strip).
    void put(Laid& laid, const Band* b, double left, double top) {
        const int instance = ++bandInstance_;
        if (strip_) {
            for (PreparedItem& item : laid.items) {
                item.rect.translate(left, top);
                if (item.bandInstance == 0)
                    item.bandInstance = instance;
                strip_->items.push_back(std::move(item));
            }
            return;
        }
        flow_.put(laid.items, QPointF(left, top), instance, b->order);
    }

    double cursor() const { return strip_ ? strip_->y : flow_.y(); }
    void advance(double height) {
        if (strip_)
            strip_->y += height;
        else
            flow_.advance(height);
    }

    // A band at a place of its own (overlay, page footer), outside the flow.
    void place(const Band* b, double top, int layer) {
        if (!b->visible)
            return;
        Laid laid = lay(b);
        flow_.put(laid.items, QPointF(-flow_.columnLeft(), top), ++bandInstance_, layer);
        afterPrint(b);
    }

    void afterPrint(const Band* b) {
        for (Aggregate* a : bands_[b].resetAfterPrint)
            a->reset();
    }

    // Prints a band at the current position, then the chain of child bands it names (each band
    // once: a chain that comes back to a band ends there).
    void printBand(const Band* b, bool mayBreak = true) {
        std::vector<const Band*> chain;
        while (b && b->visible && std::find(chain.begin(), chain.end(), b) == chain.end()) {
            chain.push_back(b);
            printOne(b, mayBreak);
            b = compiled(b).child;
        }
    }

    // Prints one band at the current position; moves to the next column or page first when it
    // does not fit. In a subreport's strip nothing breaks.
    void printOne(const Band* b, bool mayBreak) {
        if (b->isDataBand() && b->columns > 1) {
            printAcross(b, mayBreak);
            return;
        }
        endAcross();
        if (strip_)
            mayBreak = false;
        if (mayBreak && b->startNewPage && !flow_.fresh())
            newPage();
        // A cross-tab is cut into pieces in any band that flows with the page (the title too),
        // never in those every page repeats.
        Laid laid = lay(b, !strip_ && (mayBreak || b->kind == BandKind::ReportTitle));
        if (!laid.crosses.empty()) {
            printWithCrossTab(b, laid);
            return;
        }
        if (mayBreak && !flow_.fits(laid.height)) {
            breakColumnOrPage();
            if (compiled(b).usesPageNumber)
                laid = lay(b);
        }
        put(laid, b, 0, cursor());
        advance(laid.height);
        if (mayBreak)
            flow_.setFresh(false);
        afterPrint(b);
    }

    // A band holding a cross-tab: printed whole where it fits; otherwise its first cross-tab is
    // cut into pieces, rows down the pages and columns across further pages (or columns first
    // when the template says DownThenAcross), each piece with the headers of its rows and
    // columns. The band's other objects print with the first piece.
    void printWithCrossTab(const Band* b, Laid& laid) {
        for (std::size_t i = 1; i < laid.crosses.size(); ++i)
            placeWhole(laid, laid.crosses[i], b->kind);
        const PendingCross& cross = laid.crosses.front();
        const ReportObject& o = *cross.object;
        const CrossGrid& g = cross.grid;
        const int bodyRows = static_cast<int>(g.rowHeights.size()) - g.headerRows;
        const int bodyColumns = static_cast<int>(g.columnWidths.size()) - g.headerColumns;
        const double roomWidth = (page_->paperWidthMm - page_->leftMm - page_->rightMm) * kUnitsPerMm - flow_.columnLeft() - o.rect.left();
        const double whole = std::max(laid.height, o.rect.top() + g.height());
        const bool fitsWhole = flow_.fits(whole) && g.width() <= roomWidth + 0.01;
        if (fitsWhole || bodyRows <= 0 || bodyColumns <= 0) {
            if (!flow_.fits(whole))
                breakColumnOrPage();
            placeWhole(laid, cross, b->kind);
            put(laid, b, 0, cursor());
            advance(laid.height);
            flow_.setFresh(false);
            afterPrint(b);
            return;
        }
        double headerHeight = 0;
        for (int r = 0; r < g.headerRows; ++r)
            headerHeight += g.rowHeights[static_cast<std::size_t>(r)];
        const double firstRow = headerHeight + g.rowHeights[static_cast<std::size_t>(g.headerRows)];
        if (!flow_.fits(std::max(laid.height, o.rect.top() + firstRow)))
            breakColumnOrPage();
        bool first = true;
        auto print = [&](int row, int rows, int column, int columns) {
            CrossPiece piece = CutCrossPiece(g, row, row + rows, column, column + columns);
            Laid part;
            if (first) {
                part.items = std::move(laid.items);
                part.height = std::max(laid.height, o.rect.top() + piece.height);
            } else {
                part.height = piece.height;
            }
            const QPointF at(o.rect.left(), first ? o.rect.top() : 0);
            for (PreparedItem& item : piece.items) {
                item.rect.translate(at);
                item.band = b->kind;
                part.items.push_back(std::move(item));
            }
            put(part, b, 0, cursor());
            advance(part.height);
            flow_.setFresh(false);
            first = false;
        };
        auto roomHeight = [&] { return flow_.bottomLimit() - cursor() - (first ? o.rect.top() : 0); };
        if (!o.cross->downThenAcross) {
            for (int row = 0; row < bodyRows;) {
                const int rows = CrossRowsThatFit(g, row, roomHeight());
                for (int column = 0; column < bodyColumns;) {
                    const int columns = CrossColumnsThatFit(g, column, roomWidth);
                    print(row, rows, column, columns);
                    column += columns;
                    if (column < bodyColumns)
                        breakColumnOrPage();
                }
                row += rows;
                if (row < bodyRows)
                    breakColumnOrPage();
            }
        } else {
            for (int column = 0; column < bodyColumns;) {
                const int columns = CrossColumnsThatFit(g, column, roomWidth);
                for (int row = 0; row < bodyRows;) {
                    const int rows = CrossRowsThatFit(g, row, roomHeight());
                    print(row, rows, column, columns);
                    row += rows;
                    if (row < bodyRows)
                        breakColumnOrPage();
                }
                column += columns;
                if (column < bodyColumns)
                    breakColumnOrPage();
            }
        }
        afterPrint(b);
    }

    // A row of a data band with columns: beside the row before it while there is a column
    // left, otherwise at the start of a new line below the tallest of the line before.
    void printAcross(const Band* b, bool mayBreak) {
        if (strip_)
            mayBreak = false;
        const double bandWidth = b->width > 0 ? b->width : (page_->paperWidthMm - page_->leftMm - page_->rightMm) * kUnitsPerMm;
        const double width = b->columnWidth > 0 ? b->columnWidth : bandWidth / b->columns;
        Laid laid = lay(b);
        if (acrossBand_ != b || acrossColumn_ >= b->columns) {
            endAcross();
            if (mayBreak && b->startNewPage && !flow_.fresh())
                newPage();
            if (mayBreak && !flow_.fits(laid.height)) {
                breakColumnOrPage();
                if (compiled(b).usesPageNumber)
                    laid = lay(b);
            }
            acrossBand_ = b;
            acrossColumn_ = 0;
            acrossHeight_ = 0;
            acrossTop_ = cursor();
        }
        put(laid, b, acrossColumn_ * (width + b->columnGap), acrossTop_);
        acrossHeight_ = std::max(acrossHeight_, laid.height);
        ++acrossColumn_;
        if (mayBreak)
            flow_.setFresh(false);
        afterPrint(b);
    }

    // Ends a line of side-by-side rows: what follows goes below its tallest.
    void endAcross() {
        if (!acrossBand_)
            return;
        acrossBand_ = nullptr;
        advance(std::max(0.0, acrossTop_ + acrossHeight_ - cursor()));
    }

    QVariant groupValue(const Band* g) {
        if (g->condition.isEmpty())
            return QVariant();
        const Expression* condition = scope_.parsedOnce(g, g->condition);
        if (!condition)
            return g->condition;
        try {
            scope_.startCalculation();
            return condition->evaluate(scope_);
        } catch (const ExpressionError&) {
            return g->condition;
        }
    }

    void runData(DataNode& node) {
        const Band* b = node.band;
        DataSet* ds = b->dataSetName.isEmpty() ? nullptr : scope_.dataSet(b->dataSetName);
        CountedRows counted;
        if (!ds) {
            if (!b->dataSetName.isEmpty() || b->rowCount <= 0)
                return;  // a data set the program did not hand over prints no rows
            counted.count = b->rowCount;
            ds = &counted;
        }
        // A band down the page over the data set the vertical band walks across prints once:
        // the vertical band gives each of its columns its row (rows times columns would print
        // every row again under every other, and two walks would fight over one cursor).
        const Band* across = verticalCells_.empty() ? nullptr : tree_->verticalData;
        if (across && ds != &counted && !across->dataSetName.isEmpty() && ds == scope_.dataSet(across->dataSetName)) {
            counted.count = 1;
            ds = &counted;
        }
        ds->first();
        if (ds->eof())
            return;
        const int savedLine = scope_.line();
        const std::size_t savedReprint = reprint_.size();
        int row = 0;
        walks_.push_back({ds, &row});
        struct PopWalk {
            std::vector<Walk>& walks;
            ~PopWalk() { walks.pop_back(); }
        } popWalk{walks_};
        if (node.header) {
            printBand(node.header);
            if (node.header->reprintOnNewPage)
                reprint_.push_back(node.header);
        }
        const std::size_t levels = node.groupHeaders.size();
        std::vector<QVariant> current(levels);
        while (!ds->eof()) {
            scope_.budget()->charge(1);
            scope_.setLine(++row);
            // A change at a group level closes that level and every level inside it.
            std::size_t changed = levels;
            std::vector<QVariant> values(levels);
            for (std::size_t g = 0; g < levels; ++g)
                values[g] = groupValue(node.groupHeaders[g]);
            for (std::size_t g = 0; g < levels; ++g) {
                if (row == 1 || values[g] != current[g]) {
                    changed = g;
                    break;
                }
            }
            if (changed < levels) {
                if (row > 1) {
                    // The footers belong to the group just ended: print them on its last row.
                    ds->prior();
                    scope_.setLine(row - 1);
                    for (std::size_t g = levels; g-- > changed;)
                        printGroupFooter(node, g);
                    ds->next();
                    scope_.setLine(row);
                }
                for (std::size_t g = changed; g < levels; ++g) {
                    printBand(node.groupHeaders[g]);
                    current[g] = values[g];
                }
            }
            for (Aggregate* a : compiled(b).feedOnRow) {
                try {
                    scope_.startCalculation();
                    AggregateFeed(*a, scope_);
                } catch (const ExpressionError&) {
                }
            }
            printBand(b);
            for (DataNode* detail : node.details)
                runData(*detail);
            ds->next();
        }
        if (levels > 0) {
            ds->prior();
            for (std::size_t g = levels; g-- > 0;)
                printGroupFooter(node, g);
            ds->next();
        }
        if (node.footer)
            printBand(node.footer);
        reprint_.resize(savedReprint);
        scope_.setLine(savedLine);
    }

    void printGroupFooter(DataNode& node, std::size_t level) {
        // Footers pair with headers from the innermost level outward.
        const std::size_t index = node.groupHeaders.size() - 1 - level;
        if (index < node.groupFooters.size())
            printBand(node.groupFooters[index]);
    }

    std::shared_ptr<const ReportTemplate> source_;
    ReportScope scope_;
    PageFlow flow_;
    int maxPages_ = 0;
    bool needsSecondPass_ = false;
    const ReportPage* page_ = nullptr;   // the page printing on its own
    const BandTree* tree_ = nullptr;     // the bands printing now: the page's or a subreport's
    std::unordered_map<const ReportPage*, std::unique_ptr<BandTree>> trees_;
    std::unordered_map<QString, const ReportPage*> pagesByName_;  // by lower-case name
    std::unordered_map<const void*, CompiledBand> bands_;  // by band, or by page for its objects
    std::unordered_map<const Band*, std::vector<Aggregate*>> pendingFeeds_;
    std::vector<const Band*> reprint_;
    std::vector<Walk> walks_;
    std::vector<VerticalCell> verticalCells_;  // the stretch of vertical bands printing now
    int bandInstance_ = 0;
    Strip* strip_ = nullptr;  // a subreport's, while one prints
    std::vector<const ReportPage*> subreportPages_;
    const Band* acrossBand_ = nullptr;  // the data band whose rows print side by side now
    int acrossColumn_ = 0;
    double acrossTop_ = 0, acrossHeight_ = 0;
};

}  // namespace

PreparedReport PrepareReport(std::shared_ptr<const ReportTemplate> source, const ReportData& data, int maxPages) {
    Engine engine(source, data, maxPages);
    PreparedReport first = engine.run();
    if (!engine.needsSecondPass() || !first.complete)
        return first;
    Engine second(std::move(source), data, maxPages, static_cast<int>(first.pages.size()));
    return second.run();
}

}  // namespace report
