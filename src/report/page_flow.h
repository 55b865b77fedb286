#pragma once
// The pages of a report as bands fill them: where the next band goes, whether it still fits
// above the page footer, and the finished pages with every printed item at its place on the
// paper. It counts what a layout produces (pages, printed objects, printed characters) against
// report/limits.h.

#include <QPointF>

#include <vector>

#include "report/layout.h"
#include "report/template.h"

namespace report {

class PageFlow {
public:
    // The paper and margins of the pages that follow; `footerHeight` is kept free at the
    // bottom of each (0 without a page footer).
    void setPage(const ReportPage& page, double footerHeight);

    // Opens a new page with the next band's place at the top margin. Throws LimitExceeded
    // past the most pages a report may have.
    void startPage();
    void endPage() { open_ = false; }
    bool open() const { return open_; }
    int pageCount() const { return static_cast<int>(pages_.size()); }

    // The next band's top on the paper, and moving it down past a printed band.
    double y() const { return y_; }
    void advance(double height) { y_ += height; }
    // Where the page footer's top sits: its height above the bottom margin.
    double footerTop() const;
    // How far down bands may reach on this page.
    double bottomLimit() const;
    double topMargin() const;

    // A page holding nothing yet but what every page repeats takes any band, however tall.
    bool fresh() const { return fresh_; }
    void setFresh(bool fresh) { fresh_ = fresh; }
    bool fits(double height) const { return fresh_ || y_ + height <= bottomLimit() + 0.01; }

    // Page columns: their left edges from the left margin. The bands between beginColumns
    // and endColumns flow down the first column from where it began, then down the next.
    void setColumns(std::vector<double> leftEdges) { columnLefts_ = std::move(leftEdges); }
    void beginColumns();
    // Moves to the top of the next column; false (and nothing moves) after the last.
    bool nextColumn();
    void endColumns() { inColumns_ = false; }
    double columnLeft() const { return inColumns_ ? columnLefts_[column_] : 0; }

    // Puts a band's visible items on the current page, moved from the band's own coordinates
    // to `at` (left from the left margin or the current column, top from the paper's top
    // edge). Items that carry no band instance of their own take `bandInstance`.
    void put(std::vector<PreparedItem>& items, QPointF at, int bandInstance, int layer);

    std::vector<PreparedPage>& pages() { return pages_; }

private:
    const ReportPage* page_ = nullptr;
    double footerHeight_ = 0;
    std::vector<PreparedPage> pages_;
    bool open_ = false;
    bool fresh_ = true;
    double y_ = 0;
    std::vector<double> columnLefts_;
    bool inColumns_ = false;
    std::size_t column_ = 0;
    double columnTop_ = 0;
    std::int64_t printedObjects_ = 0;
    std::int64_t printedChars_ = 0;
};

}  // namespace report
