#include "report/page_flow.h"

#include "report/limits.h"

namespace report {

void PageFlow::setPage(const ReportPage& page, double footerHeight) {
    page_ = &page;
    footerHeight_ = footerHeight;
}

void PageFlow::startPage() {
    if (static_cast<std::int64_t>(pages_.size()) >= limits::kPages)
        limits::Refuse("больше " + limits::Number(limits::kPages) + " страниц");
    pages_.emplace_back();
    PreparedPage& p = pages_.back();
    p.widthMm = page_->paperWidthMm;
    p.heightMm = page_->paperHeightMm;
    p.landscape = page_->landscape;
    open_ = true;
    y_ = topMargin();
}

double PageFlow::topMargin() const { return page_->topMm * kUnitsPerMm; }

double PageFlow::footerTop() const {
    return page_->paperHeightMm * kUnitsPerMm - page_->bottomMm * kUnitsPerMm - footerHeight_;
}

double PageFlow::bottomLimit() const { return footerTop(); }

void PageFlow::put(std::vector<PreparedItem>& items, QPointF at, int bandInstance) {
    const double left = page_->leftMm * kUnitsPerMm + at.x();
    PreparedPage& p = pages_.back();
    for (PreparedItem& item : items) {
        if (!item.object->visible)
            continue;
        if (++printedObjects_ > limits::kPrintedObjects)
            limits::Refuse("больше " + limits::Number(limits::kPrintedObjects) + " напечатанных объектов");
        printedChars_ += item.text.size();
        if (printedChars_ > limits::kPrintedChars)
            limits::Refuse("больше " + limits::Number(limits::kPrintedChars) + " знаков текста в отчёте");
        item.rect.translate(left, at.y());
        item.bandInstance = bandInstance;
        p.items.push_back(std::move(item));
    }
}

}  // namespace report
