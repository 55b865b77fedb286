#include "report/layout.h"

#include "report/expression.h"
#include "report/limits.h"
#include "report/painter.h"
#include "report/value_format.h"

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace report {

namespace {

// Stands for the page count until the last page is known.
const QChar kTotalPagesMark(0xE000);

struct StopLayout {};

// One piece of a memo's text: plain text, or an expression with its optional inline format.
struct Segment {
    QString text;  // plain text, or the expression as written (with its delimiters)
    bool isExpression = false;
    bool parsed = false;
    QString inner;  // the expression without its delimiters and inline format
    Expression expression;
    bool hasInlineFormat = false;
    DisplayFormat inlineFormat;
};

struct CompiledObject {
    const ReportObject* object = nullptr;
    std::vector<Segment> segments;
    QFont font;
    std::unique_ptr<QFontMetricsF> metrics;
    bool plain = true;  // no expressions: the text never changes
};

struct CompiledBand {
    const Band* band = nullptr;
    std::vector<CompiledObject> objects;
    std::vector<Aggregate*> resetAfterPrint;
    std::vector<Aggregate*> feedOnRow;  // data bands: aggregates over their rows
    const Band* child = nullptr;
    bool usesPageNumber = false;
};

struct DataNode {
    const Band* band = nullptr;
    const Band* header = nullptr;
    const Band* footer = nullptr;
    std::vector<const Band*> groupHeaders;  // outer first
    std::vector<const Band*> groupFooters;  // inner first
    std::vector<DataNode*> details;
};

// The inline format after " #": a kind letter (n, d, b) and the format itself.
bool SplitInlineFormat(QString& expr, DisplayFormat& df) {
    bool quoted = false;
    for (qsizetype i = 1; i < expr.size(); ++i) {
        const QChar c = expr[i];
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        if (quoted || c != QLatin1Char('#') || !(expr[i - 1].isSpace() || expr[i - 1] == QLatin1Char('>')))
            continue;
        QString f = expr.mid(i + 1);
        if (f.isEmpty())
            return false;
        const QChar kind = f[0].toLower();
        if (kind == QLatin1Char('n')) {
            df.kind = DisplayKind::Numeric;
            f.remove(0, 1);
        } else if (kind == QLatin1Char('b')) {
            df.kind = DisplayKind::Boolean;
            f.remove(0, 1);
        } else if (kind == QLatin1Char('d')) {
            df.kind = DisplayKind::DateTime;
            f.remove(0, 1);
        } else {
            return false;
        }
        df.format = f;
        expr = expr.left(i).trimmed();
        return true;
    }
    return false;
}

// Finds the close delimiter matching the open one at `from`, skipping quoted texts and
// nested brackets; -1 when there is none.
qsizetype MatchingClose(const QString& s, qsizetype from, const QString& open, const QString& close) {
    int depth = 0;
    bool quoted = false;
    const QStringView view(s);
    for (qsizetype i = from; i < s.size(); ++i) {
        if (s[i] == QLatin1Char('\'') && depth > 0) {
            quoted = !quoted;
            continue;
        }
        if (quoted)
            continue;
        if (view.mid(i).startsWith(open)) {
            ++depth;
            i += open.size() - 1;
        } else if (view.mid(i).startsWith(close)) {
            if (--depth == 0)
                return i;
            i += close.size() - 1;
        }
    }
    return -1;
}

// "TotalPages#", "<TotalPages#>" and the like: the count as it stands, no calculation.
bool IsBareTotalPages(QString inner) {
    if (inner.startsWith(QLatin1Char('<')) && inner.endsWith(QLatin1Char('>')))
        inner = inner.mid(1, inner.size() - 2).trimmed();
    return inner.compare(QLatin1String("TotalPages#"), Qt::CaseInsensitive) == 0 ||
           inner.compare(QLatin1String("TotalPages"), Qt::CaseInsensitive) == 0;
}

// Counts what compiling keeps in memory (each expression and its parts) for the whole report.
void CountExpressionParts(std::int64_t& total, std::int64_t parts) {
    total += parts;
    if (total > limits::kReportExpressionParts)
        limits::Refuse("больше " + limits::Number(limits::kReportExpressionParts) + " выражений и их частей в отчёте");
}

std::vector<Segment> CompileText(const ReportObject& o, std::int64_t& expressionParts) {
    std::vector<Segment> out;
    QString text = o.text;
    if (text.isEmpty() && !o.dataField.isEmpty() && !o.dataSetName.isEmpty())
        text = o.openDelimiter + o.dataSetName + QStringLiteral(".\"") + o.dataField + QStringLiteral("\"") + o.closeDelimiter;
    if (!o.allowExpressions || o.openDelimiter.isEmpty()) {
        Segment s;
        s.text = text;
        out.push_back(std::move(s));
        return out;
    }
    qsizetype pos = 0;
    QString plain;
    while (pos < text.size()) {
        const qsizetype open = text.indexOf(o.openDelimiter, pos);
        const qsizetype close = open < 0 ? -1 : MatchingClose(text, open, o.openDelimiter, o.closeDelimiter);
        if (open < 0 || close < 0) {
            plain += text.mid(pos);
            break;
        }
        plain += text.mid(pos, open - pos);
        if (!plain.isEmpty()) {
            Segment s;
            s.text = plain;
            out.push_back(std::move(s));
            plain.clear();
        }
        Segment e;
        e.isExpression = true;
        e.text = text.mid(open, close + o.closeDelimiter.size() - open);
        QString inner = text.mid(open + o.openDelimiter.size(), close - open - o.openDelimiter.size());
        e.hasInlineFormat = SplitInlineFormat(inner, e.inlineFormat);
        e.inner = inner.trimmed();
        try {
            e.expression = ParseExpression(inner);
            e.parsed = true;
        } catch (const ExpressionError&) {
            e.parsed = false;
        }
        CountExpressionParts(expressionParts, 1 + e.expression.parts());
        out.push_back(std::move(e));
        pos = close + o.closeDelimiter.size();
    }
    if (!plain.isEmpty()) {
        Segment s;
        s.text = plain;
        out.push_back(std::move(s));
    }
    return out;
}

// Texts are measured as they will be drawn at 96 dots per inch.
QPaintDevice* MeasureDevice() {
    static QImage image = [] {
        QImage i(1, 1, QImage::Format_ARGB32);
        i.setDotsPerMeterX(3780);
        i.setDotsPerMeterY(3780);
        return i;
    }();
    return &image;
}

class Engine : public ExpressionContext {
public:
    Engine(std::shared_ptr<const ReportTemplate> source, const ReportData& data, int maxPages, int knownTotalPages = -1)
        : source_(std::move(source)), data_(data), maxPages_(maxPages), knownTotalPages_(knownTotalPages) {
        for (const auto& [alias, ds] : data_.dataSets)
            dataSets_.emplace(alias.toLower(), ds);
        for (const TemplateVariable& v : source_->variables)
            variables_.emplace(v.name.toLower(), &v);  // the first of a name counts
    }

    PreparedReport run() {
        PreparedReport out;
        out.source = source_;
        try {
            for (const ReportPage& page : source_->pages)
                runPage(page);
            if (pageOpen_)
                finishPage(true);
        } catch (const StopLayout&) {
            out.complete = false;
        }
        const QString total = out.complete ? QString::number(pages_.size()) : QString();
        for (PreparedPage& p : pages_)
            for (PreparedItem& item : p.items)
                if (item.text.contains(kTotalPagesMark))
                    item.text.replace(kTotalPagesMark, total);
        out.pages = std::move(pages_);
        return out;
    }

    // --- ExpressionContext ---
    bool field(FieldRef& ref, QVariant& out) override {
        if (!ref.source) {
            const auto it = dataSets_.find(ref.alias.toLower());
            if (it == dataSets_.end() || !it->second)
                return false;
            const int column = it->second->fieldIndex(ref.field);
            if (column < 0)
                return false;
            ref.source = it->second;
            ref.column = column;
        }
        out = static_cast<const DataSet*>(ref.source)->value(ref.column);
        return true;
    }

    bool variable(const QString& name, QVariant& out) override {
        const QString lower = name.toLower();
        if (lower == QLatin1String("page#") || lower == QLatin1String("page")) {
            out = static_cast<qlonglong>(pageNumber_);
            return true;
        }
        if (lower == QLatin1String("totalpages#") || lower == QLatin1String("totalpages")) {
            if (knownTotalPages_ >= 0)
                out = static_cast<qlonglong>(knownTotalPages_);
            else
                out = QString(kTotalPagesMark);
            return true;
        }
        if (lower == QLatin1String("line#") || lower == QLatin1String("line")) {
            out = static_cast<qlonglong>(line_);
            return true;
        }
        if (lower == QLatin1String("date")) {
            out = data_.now.date();
            return true;
        }
        if (lower == QLatin1String("time")) {
            out = data_.now.time();
            return true;
        }
        if (lower == QLatin1String("now")) {
            out = data_.now;
            return true;
        }
        QVariant value;
        const auto found = variables_.find(lower);
        const bool known = found != variables_.end();
        if (known)
            value = templateVariable(*found->second);
        if (data_.getValue) {
            QVariant asked = value;
            data_.getValue(name, asked);
            if (asked.isValid()) {
                out = asked;
                return true;
            }
        }
        if (!known)
            return false;
        out = value;
        return true;
    }

    const common::FormatSettings& format() const override { return data_.format; }
    limits::WorkBudget* budget() override { return &budget_; }
    bool needsSecondPass() const { return needsSecondPass_; }

private:
    // A template variable's value: its expression, parsed once per report, evaluated at most
    // once per calculation (the row, page and line stay the same meanwhile), so variables that
    // name each other many times cost no more than their texts. A variable that names itself,
    // directly or through others, cannot be evaluated: the one whose expression names it prints
    // as written. Past 8 variables deep, a variable is its expression's text.
    QVariant templateVariable(const TemplateVariable& v) {
        if (const auto known = variableValues_.find(&v); known != variableValues_.end())
            return known->second;
        if (std::find(variablesInProgress_.begin(), variablesInProgress_.end(), &v) != variablesInProgress_.end())
            throw ExpressionError("variable names itself");
        if (variablesInProgress_.size() > 8)
            return v.expression;
        const Expression* expression = parsedOnce(&v, v.expression);
        QVariant out = v.expression;
        if (expression) {
            variablesInProgress_.push_back(&v);
            struct Done {
                std::vector<const TemplateVariable*>& stack;
                ~Done() { stack.pop_back(); }
            } done{variablesInProgress_};
            try {
                out = expression->evaluate(*this);
            } catch (const ExpressionError&) {
                out = v.expression;
            }
        }
        variableValues_.emplace(&v, out);
        return out;
    }

    // Variables and group conditions are parsed on first use and kept for the report; null
    // for a text that is no expression.
    const Expression* parsedOnce(const void* key, const QString& text) {
        auto it = parsed_.find(key);
        if (it == parsed_.end()) {
            std::optional<Expression> e;
            try {
                e = ParseExpression(text);
            } catch (const ExpressionError&) {
            }
            CountExpressionParts(expressionParts_, 1 + (e ? e->parts() : 0));
            it = parsed_.emplace(key, std::move(e)).first;
        }
        return it->second ? &*it->second : nullptr;
    }

    // Before each expression the layout itself evaluates (a memo's, a group condition, an
    // aggregate's argument): values of variables from an earlier calculation no longer hold.
    void startCalculation() {
        if (!variableValues_.empty())
            variableValues_.clear();
    }

    // --- compiling ---
    CompiledBand& compiled(const Band* b) {
        auto it = bands_.find(b);
        if (it != bands_.end())
            return it->second;
        CompiledBand& cb = bands_[b];
        cb.band = b;
        for (const ReportObject& o : b->objects) {
            CompiledObject co;
            co.object = &o;
            if (o.kind == ObjectKind::Memo) {
                co.segments = CompileText(o, expressionParts_);
                for (const Segment& s : co.segments) {
                    if (!s.isExpression)
                        continue;
                    co.plain = false;
                    if (!s.parsed)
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
            cb.child = findBandOnPage(b->childName);
        budget_.charge(1 + static_cast<std::int64_t>(b->objects.size()));
        return cb;
    }

    void registerAggregate(const Band* owner, Aggregate* a) {
        const Band* target = nullptr;
        if (!a->bandName.isEmpty())
            target = findBandOnPage(a->bandName);
        if (!target) {
            const auto it = ownerData_.find(owner);
            target = it != ownerData_.end() ? it->second : firstData_;
        }
        if (target)
            pendingFeeds_[target].push_back(a);
        // Totals in a data band itself run on; those in footers and summaries start again.
        if (!(a->flags & 2) && !owner->isDataBand())
            bands_[owner].resetAfterPrint.push_back(a);
    }

    const Band* findBandOnPage(const QString& name) const {
        const auto it = bandsByName_.find(name.toLower());
        return it == bandsByName_.end() ? nullptr : it->second;
    }

    // --- pages ---
    double unitsPerMm() const { return kUnitsPerMm; }
    double paperHeight() const { return page_->paperHeightMm * kUnitsPerMm; }
    double bottomLimit() const {
        double limit = paperHeight() - page_->bottomMm * kUnitsPerMm;
        if (pageFooter_ && pageFooter_->visible)
            limit -= pageFooter_->height;
        return limit;
    }

    void runPage(const ReportPage& page) {
        if (pageOpen_)
            finishPage(false);
        page_ = &page;
        bands_.clear();
        pendingFeeds_.clear();
        ownerData_.clear();
        nodes_.clear();
        bandsByName_.clear();
        for (const Band& b : page.bands)
            bandsByName_.emplace(b.name.toLower(), &b);  // the first of a name counts
        firstData_ = nullptr;
        title_ = summary_ = pageHeader_ = pageFooter_ = columnHeader_ = columnFooter_ = overlay_ = nullptr;
        buildTree(page);
        // Compile every band now, so each aggregate knows its rows before the first one prints.
        for (const Band& b : page.bands)
            compiled(&b);
        for (auto& [band, list] : pendingFeeds_)
            bands_[band].feedOnRow = list;
        startPage(true);
        for (DataNode* node : topLevel_)
            runData(*node);
        if (summary_)
            printBand(summary_);
    }

    void buildTree(const ReportPage& page) {
        std::vector<const Band*> sorted;
        for (const Band& b : page.bands)
            sorted.push_back(&b);
        std::stable_sort(sorted.begin(), sorted.end(), [](const Band* a, const Band* b) { return a->top < b->top; });
        topLevel_.clear();
        std::unordered_set<const Band*> childNames;
        for (const Band& b : page.bands)
            if (!b.childName.isEmpty())
                if (const Band* c = findBandOnPage(b.childName))
                    childNames.insert(c);
        const Band* pendingHeader = nullptr;
        std::vector<const Band*> pendingGroups;
        DataNode* lastMaster = nullptr;
        DataNode* lastDetail = nullptr;
        DataNode* last = nullptr;
        for (const Band* b : sorted) {
            if (childNames.count(b))
                continue;  // printed after the band that names it
            switch (b->kind) {
            case BandKind::ReportTitle: if (!title_) title_ = b; break;
            case BandKind::ReportSummary: if (!summary_) summary_ = b; break;
            case BandKind::PageHeader: if (!pageHeader_) pageHeader_ = b; break;
            case BandKind::PageFooter: if (!pageFooter_) pageFooter_ = b; break;
            case BandKind::ColumnHeader: if (!columnHeader_) columnHeader_ = b; break;
            case BandKind::ColumnFooter: if (!columnFooter_) columnFooter_ = b; break;
            case BandKind::Overlay: if (!overlay_) overlay_ = b; break;
            case BandKind::Header: pendingHeader = b; break;
            case BandKind::GroupHeader: pendingGroups.push_back(b); break;
            case BandKind::Footer:
                if (last && !last->footer) {
                    last->footer = b;
                    ownerData_[b] = last->band;
                }
                break;
            case BandKind::GroupFooter:
                if (last && last->groupFooters.size() < last->groupHeaders.size()) {
                    last->groupFooters.push_back(b);
                    ownerData_[b] = last->band;
                }
                break;
            case BandKind::MasterData:
            case BandKind::DetailData:
            case BandKind::SubdetailData: {
                nodes_.push_back(std::make_unique<DataNode>());
                DataNode* n = nodes_.back().get();
                n->band = b;
                n->header = pendingHeader;
                n->groupHeaders = pendingGroups;
                if (pendingHeader)
                    ownerData_[pendingHeader] = b;
                for (const Band* g : pendingGroups)
                    ownerData_[g] = b;
                pendingHeader = nullptr;
                pendingGroups.clear();
                DataNode* parent = b->kind == BandKind::DetailData      ? lastMaster
                                   : b->kind == BandKind::SubdetailData ? (lastDetail ? lastDetail : lastMaster)
                                                                        : nullptr;
                if (parent)
                    parent->details.push_back(n);
                else
                    topLevel_.push_back(n);
                if (b->kind == BandKind::MasterData || !parent) {
                    lastMaster = n;
                    lastDetail = nullptr;
                } else if (b->kind == BandKind::DetailData) {
                    lastDetail = n;
                }
                if (!firstData_)
                    firstData_ = b;
                last = n;
                break;
            }
            default: break;
            }
        }
    }

    void startPage(bool firstOfPage) {
        if (static_cast<std::int64_t>(pages_.size()) >= limits::kPages)
            limits::Refuse("больше " + limits::Number(limits::kPages) + " страниц");
        pages_.emplace_back();
        PreparedPage& p = pages_.back();
        p.widthMm = page_->paperWidthMm;
        p.heightMm = page_->paperHeightMm;
        p.landscape = page_->landscape;
        pageOpen_ = true;
        ++pageNumber_;
        y_ = page_->topMm * kUnitsPerMm;
        if (overlay_)
            place(overlay_, overlay_->top + page_->topMm * kUnitsPerMm, false);
        const bool titleNow = firstOfPage && title_;
        if (titleNow && page_->titleBeforeHeader)
            printBand(title_, false);
        if (pageHeader_ && (pageNumber_ > 1 || pageHeader_->printOnFirstPage))
            printBand(pageHeader_, false);
        if (titleNow && !page_->titleBeforeHeader)
            printBand(title_, false);
        if (columnHeader_)
            printBand(columnHeader_, false);
        for (const Band* h : reprint_)
            printBand(h, false);
        fresh_ = true;
    }

    void finishPage(bool last) {
        if (columnFooter_)
            printBand(columnFooter_, false);
        if (pageFooter_ && (pageNumber_ > 1 || pageFooter_->printOnFirstPage) && (!last || pageFooter_->printOnLastPage))
            place(pageFooter_, paperHeight() - page_->bottomMm * kUnitsPerMm - pageFooter_->height, true);
        pageOpen_ = false;
        if (maxPages_ > 0 && static_cast<int>(pages_.size()) >= maxPages_ && !last)
            throw StopLayout{};
    }

    void newPage() {
        finishPage(false);
        startPage(false);
    }

    // --- bands ---
    struct Laid {
        std::vector<PreparedItem> items;
        double height = 0;
    };

    QString memoText(CompiledObject& co) {
        const ReportObject& o = *co.object;
        QString out;
        for (Segment& s : co.segments) {
            if (!s.isExpression) {
                out += s.text;
                continue;
            }
            if (!s.parsed) {
                out += s.text;
                continue;
            }
            try {
                startCalculation();
                const QVariant v = s.expression.evaluate(*this);
                double zero = 1;
                if (o.hideZeros && ValueIsNumeric(v) && ValueNumber(v, zero) && zero == 0)
                    continue;
                out += ApplyDisplayFormat(v, s.hasInlineFormat ? s.inlineFormat : o.displayFormat, data_.format);
            } catch (const ExpressionError&) {
                out += s.text;
            }
        }
        if (out.size() > limits::kTextChars)
            limits::Refuse("текст объекта " + o.name.toStdString() + " длиннее " + limits::Number(limits::kTextChars) +
                           " знаков");
        budget_.chargeText(out.size());
        if (o.htmlTags && out.contains(QLatin1Char('<'))) {
            static const QRegularExpression tags(QStringLiteral("</?[A-Za-z][^>]*>"));
            out.remove(tags);
        }
        return out;
    }

    double neededHeight(const CompiledObject& co, const QString& text) {
        const ReportObject& o = *co.object;
        const double width = std::max(1.0, o.rect.width() - 2 * o.gapX);
        const QFontMetricsF& fm = *co.metrics;
        if (text.isEmpty())
            return o.rect.height();
        if (!text.contains(QLatin1Char('\n')) && (!o.wordWrap || fm.horizontalAdvance(text) <= width))
            return fm.height() + 2 * o.gapY;
        // Laying out lines costs far more than copying: a step a character.
        budget_.charge(text.size());
        const int flags = (o.wordWrap ? Qt::TextWordWrap : 0) | Qt::AlignLeft | Qt::AlignTop;
        QString t = text;
        t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        return fm.boundingRect(QRectF(0, 0, width, 1e6), flags, t).height() + 2 * o.gapY;
    }

    Laid lay(const Band* b) {
        CompiledBand& cb = compiled(b);
        budget_.charge(1 + static_cast<std::int64_t>(cb.objects.size()));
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
                item.text = memoText(co);
            double h = o.rect.height();
            if (b->stretched && o.kind == ObjectKind::Memo && o.stretch != StretchMode::None)
                h = std::max(h, neededHeight(co, item.text));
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

    void put(Laid& laid, const Band* b, double top) {
        const double left = page_->leftMm * kUnitsPerMm;
        PreparedPage& p = pages_.back();
        ++bandInstance_;
        for (PreparedItem& item : laid.items) {
            if (!item.object->visible)
                continue;
            if (++printedObjects_ > limits::kPrintedObjects)
                limits::Refuse("больше " + limits::Number(limits::kPrintedObjects) + " напечатанных объектов");
            printedChars_ += item.text.size();
            if (printedChars_ > limits::kPrintedChars)
                limits::Refuse("больше " + limits::Number(limits::kPrintedChars) + " знаков текста в отчёте");
            item.rect.translate(left, top);
            item.bandInstance = bandInstance_;
            p.items.push_back(std::move(item));
        }
        (void)b;
    }

    void place(const Band* b, double top, bool evaluate) {
        (void)evaluate;
        if (!b->visible)
            return;
        Laid laid = lay(b);
        put(laid, b, top);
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
        if (mayBreak && b->startNewPage && !fresh_)
            newPage();
        Laid laid = lay(b);
        if (mayBreak && !fresh_ && y_ + laid.height > bottomLimit() + 0.01) {
            newPage();
            if (compiled(b).usesPageNumber)
                laid = lay(b);
        }
        put(laid, b, y_);
        y_ += laid.height;
        if (mayBreak)
            fresh_ = false;
        afterPrint(b);
    }

    DataSet* dataSetOf(const Band* b) const {
        if (b->dataSetName.isEmpty())
            return nullptr;
        const auto it = dataSets_.find(b->dataSetName.toLower());
        return it == dataSets_.end() ? nullptr : it->second;
    }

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

    QVariant groupValue(const Band* g) {
        if (g->condition.isEmpty())
            return QVariant();
        const Expression* condition = parsedOnce(g, g->condition);
        if (!condition)
            return g->condition;
        try {
            startCalculation();
            return condition->evaluate(*this);
        } catch (const ExpressionError&) {
            return g->condition;
        }
    }

    void runData(DataNode& node) {
        const Band* b = node.band;
        DataSet* ds = dataSetOf(b);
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
        const int savedLine = line_;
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
            budget_.charge(1);
            line_ = ++row;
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
                    line_ = row - 1;
                    for (std::size_t g = levels; g-- > changed;)
                        printGroupFooter(node, g);
                    ds->next();
                    line_ = row;
                }
                for (std::size_t g = changed; g < levels; ++g) {
                    printBand(node.groupHeaders[g]);
                    current[g] = values[g];
                }
            }
            CompiledBand& cb = compiled(b);
            for (Aggregate* a : cb.feedOnRow) {
                try {
                    startCalculation();
                    AggregateFeed(*a, *this);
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
        line_ = savedLine;
    }

    void printGroupFooter(DataNode& node, std::size_t level) {
        // Footers pair with headers from the innermost level outward.
        const std::size_t index = node.groupHeaders.size() - 1 - level;
        if (index < node.groupFooters.size())
            printBand(node.groupFooters[index]);
    }

    std::shared_ptr<const ReportTemplate> source_;
    const ReportData& data_;
    int maxPages_ = 0;
    int knownTotalPages_ = -1;
    bool needsSecondPass_ = false;
    std::unordered_map<QString, DataSet*> dataSets_;
    const ReportPage* page_ = nullptr;
    std::unordered_map<const Band*, CompiledBand> bands_;
    std::unordered_map<const Band*, std::vector<Aggregate*>> pendingFeeds_;
    std::unordered_map<const Band*, const Band*> ownerData_;  // header/footer -> its data band
    std::vector<std::unique_ptr<DataNode>> nodes_;
    std::vector<DataNode*> topLevel_;
    const Band* firstData_ = nullptr;
    const Band *title_ = nullptr, *summary_ = nullptr, *pageHeader_ = nullptr, *pageFooter_ = nullptr,
               *columnHeader_ = nullptr, *columnFooter_ = nullptr, *overlay_ = nullptr;
    std::vector<const Band*> reprint_;
    std::vector<PreparedPage> pages_;
    bool pageOpen_ = false;
    bool fresh_ = true;  // nothing but the page's repeated bands on it yet
    int pageNumber_ = 0;
    int line_ = 0;
    int bandInstance_ = 0;
    double y_ = 0;
    limits::WorkBudget budget_;
    std::int64_t expressionParts_ = 0;
    std::int64_t printedObjects_ = 0;
    std::int64_t printedChars_ = 0;
    std::unordered_map<QString, const Band*> bandsByName_;  // this page's, by lower-case name
    std::unordered_map<QString, const TemplateVariable*> variables_;  // by lower-case name
    std::unordered_map<const void*, std::optional<Expression>> parsed_;
    std::unordered_map<const TemplateVariable*, QVariant> variableValues_;
    std::vector<const TemplateVariable*> variablesInProgress_;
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
