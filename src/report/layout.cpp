#include "report/layout.h"

#include "report/band_tree.h"
#include "report/expression.h"
#include "report/limits.h"
#include "report/memo_text.h"
#include "report/page_flow.h"
#include "report/painter.h"
#include "report/report_scope.h"

#include <QFont>
#include <QFontMetricsF>

#include <algorithm>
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

struct CompiledBand {
    std::vector<CompiledObject> objects;
    std::vector<Aggregate*> resetAfterPrint;
    std::vector<Aggregate*> feedOnRow;  // data bands: aggregates over their rows
    const Band* child = nullptr;
    bool usesPageNumber = false;
};

// A band laid out but not yet placed: its items in the band's own coordinates.
struct Laid {
    std::vector<PreparedItem> items;
    double height = 0;
};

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
        : source_(std::move(source)), scope_(*source_, data, knownTotalPages), maxPages_(maxPages) {}

    PreparedReport run() {
        PreparedReport out;
        out.source = source_;
        try {
            for (const ReportPage& page : source_->pages)
                runPage(page);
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
        CompiledBand& cb = bands_[b];
        for (const ReportObject& o : b->objects) {
            CompiledObject co;
            co.object = &o;
            if (o.kind == ObjectKind::Memo) {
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
                        registerAggregate(b, a);
                }
                co.font = MakeFont(o.font);
                co.metrics = std::make_unique<QFontMetricsF>(co.font, MeasureDevice());
            }
            cb.objects.push_back(std::move(co));
        }
        if (!b->childName.isEmpty())
            cb.child = tree_.find(b->childName);
        scope_.budget()->charge(1 + static_cast<std::int64_t>(b->objects.size()));
        return cb;
    }

    void registerAggregate(const Band* owner, Aggregate* a) {
        const Band* target = nullptr;
        if (!a->bandName.isEmpty())
            target = tree_.find(a->bandName);
        if (!target) {
            const Band* data = tree_.dataBandOf(owner);
            target = data ? data : tree_.firstData;
        }
        if (target)
            pendingFeeds_[target].push_back(a);
        // Totals in a data band itself run on; those in footers and summaries start again.
        if (!(a->flags & 2) && !owner->isDataBand())
            bands_[owner].resetAfterPrint.push_back(a);
    }

    // --- pages ---
    void runPage(const ReportPage& page) {
        if (flow_.open())
            finishPage(false);
        page_ = &page;
        bands_.clear();
        pendingFeeds_.clear();
        tree_ = BuildBandTree(page);
        flow_.setPage(page, tree_.pageFooter && tree_.pageFooter->visible ? tree_.pageFooter->height : 0);
        // Compile every band now, so each aggregate knows its rows before the first one prints.
        for (const Band& b : page.bands)
            compiled(&b);
        for (auto& [band, list] : pendingFeeds_)
            bands_[band].feedOnRow = list;
        startPage(true);
        for (DataNode* node : tree_.topLevel)
            runData(*node);
        if (tree_.summary)
            printBand(tree_.summary);
    }

    void startPage(bool firstOfPage) {
        flow_.startPage();
        scope_.setPageNumber(scope_.pageNumber() + 1);
        const int pageNumber = scope_.pageNumber();
        if (tree_.overlay)
            place(tree_.overlay, tree_.overlay->top + flow_.topMargin());
        const bool titleNow = firstOfPage && tree_.title;
        if (titleNow && page_->titleBeforeHeader)
            printBand(tree_.title, false);
        if (tree_.pageHeader && (pageNumber > 1 || tree_.pageHeader->printOnFirstPage))
            printBand(tree_.pageHeader, false);
        if (titleNow && !page_->titleBeforeHeader)
            printBand(tree_.title, false);
        if (tree_.columnHeader)
            printBand(tree_.columnHeader, false);
        for (const Band* h : reprint_)
            printBand(h, false);
        flow_.setFresh(true);
    }

    void finishPage(bool last) {
        if (tree_.columnFooter)
            printBand(tree_.columnFooter, false);
        const Band* footer = tree_.pageFooter;
        if (footer && (scope_.pageNumber() > 1 || footer->printOnFirstPage) && (!last || footer->printOnLastPage))
            place(footer, flow_.footerTop());
        flow_.endPage();
        if (maxPages_ > 0 && flow_.pageCount() >= maxPages_ && !last)
            throw StopLayout{};
    }

    void newPage() {
        finishPage(false);
        startPage(false);
    }

    // --- bands ---
    Laid lay(const Band* b) {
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
            if (o.kind == ObjectKind::Memo)
                item.text = MemoText(co.segments, o, scope_);
            double h = o.rect.height();
            if (b->stretched && o.kind == ObjectKind::Memo && o.stretch != StretchMode::None)
                h = std::max(h, NeededHeight(o, *co.metrics, item.text, *scope_.budget()));
            heights.push_back(h);
            if (o.visible)
                laid.height = std::max(laid.height, b->stretched ? o.rect.top() + h : 0.0);
            laid.items.push_back(std::move(item));
        }
        for (std::size_t i = 0; i < laid.items.size(); ++i) {
            const ReportObject& o = *cb.objects[i].object;
            double h = heights[i];
            if (b->stretched && o.stretch == StretchMode::MaxHeight)
                h = std::max(h, laid.height - o.rect.top());
            laid.items[i].rect.setHeight(h);
        }
        return laid;
    }

    void put(Laid& laid, double top) { flow_.put(laid.items, QPointF(0, top), ++bandInstance_); }

    // A band at a place of its own (overlay, page footer), outside the flow.
    void place(const Band* b, double top) {
        if (!b->visible)
            return;
        Laid laid = lay(b);
        put(laid, top);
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

    // Prints one band at the current position; starts a new page first when it does not fit.
    void printOne(const Band* b, bool mayBreak) {
        if (mayBreak && b->startNewPage && !flow_.fresh())
            newPage();
        Laid laid = lay(b);
        if (mayBreak && !flow_.fits(laid.height)) {
            newPage();
            if (compiled(b).usesPageNumber)
                laid = lay(b);
        }
        put(laid, flow_.y());
        flow_.advance(laid.height);
        if (mayBreak)
            flow_.setFresh(false);
        afterPrint(b);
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
        ds->first();
        if (ds->eof())
            return;
        const int savedLine = scope_.line();
        const std::size_t savedReprint = reprint_.size();
        if (node.header) {
            printBand(node.header);
            if (node.header->reprintOnNewPage)
                reprint_.push_back(node.header);
        }
        const std::size_t levels = node.groupHeaders.size();
        std::vector<QVariant> current(levels);
        int row = 0;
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
    BandTree tree_;
    int maxPages_ = 0;
    bool needsSecondPass_ = false;
    const ReportPage* page_ = nullptr;
    std::unordered_map<const Band*, CompiledBand> bands_;
    std::unordered_map<const Band*, std::vector<Aggregate*>> pendingFeeds_;
    std::vector<const Band*> reprint_;
    int bandInstance_ = 0;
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
