/*
 * Keeps a vertical position on the current page and places items relative to it, the left margin
 * and the current column. setPage must come before startPage, which reads the paper size and
 * margins through the stored pointer, and put needs a page already started. Between beginColumns
 * and endColumns, nextColumn sends the position back up instead of opening a page.
 */
#include "report/page_flow.h"

#include "report/limits.h"

namespace report {

void PageFlow::setPage(const ReportPage& page, double footerHeight) {
    // Only the pointer is kept, so the page must outlive its use here.
    page_ = &page;
    footerHeight_ = footerHeight;
}

void PageFlow::startPage() {
    // Tested before adding, so page 10,000 still opens and the next one is refused.
    if (static_cast<std::int64_t>(pages_.size()) >= limits::kPages)
        limits::Refuse("больше " + limits::Number(limits::kPages) + " страниц");
    pages_.emplace_back();
    PreparedPage& p = pages_.back();
    p.widthMm = page_->paperWidthMm;
    p.heightMm = page_->paperHeightMm;
    p.landscape = page_->landscape;
    open_ = true;
    inColumns_ = false;
    y_ = topMargin();
}

void PageFlow::beginColumns() {
    // With fewer than two columns the mode stays off, and nextColumn then reports false.
    if (columnLefts_.size() < 2)
        return;
    inColumns_ = true;
    column_ = 0;
    columnTop_ = y_;
}

bool PageFlow::nextColumn() {
    if (!inColumns_ || column_ + 1 >= columnLefts_.size())
        return false;
    ++column_;
    y_ = columnTop_;
    // An empty column accepts a band of any height; otherwise one taller than the column would
    // never fit.
    fresh_ = true;
    return true;
}

double PageFlow::topMargin() const { return page_->topMm * kUnitsPerMm; }

double PageFlow::footerTop() const {
    return page_->paperHeightMm * kUnitsPerMm - page_->bottomMm * kUnitsPerMm - footerHeight_;
}

double PageFlow::bottomLimit() const { return footerTop(); }

void PageFlow::put(std::vector<PreparedItem>& items, QPointF at, int bandInstance, int layer) {
    const double left = page_->leftMm * kUnitsPerMm + columnLeft() + at.x();
    PreparedPage& p = pages_.back();
    for (PreparedItem& item : items) {
        // Invisible items are skipped before counting, so they use up no limit.
        if (!item.object->visible)
            continue;
        if (++printedObjects_ > limits::kPrintedObjects)
            limits::Refuse("больше " + limits::Number(limits::kPrintedObjects) + " напечатанных объектов");
        printedChars_ += item.text.size();
        if (printedChars_ > limits::kPrintedChars)
            limits::Refuse("больше " + limits::Number(limits::kPrintedChars) + " знаков текста в отчёте");
        item.rect.translate(left, at.y());
        // Zero means no instance was set; other values are kept.
        if (item.bandInstance == 0)
            item.bandInstance = bandInstance;
        item.layer = layer;
        // The items are moved out, so the caller's vector must not be printed again.
        p.items.push_back(std::move(item));
    }
}

}  // namespace report
