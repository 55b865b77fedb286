/*
 * Checks the object that opens pages, keeps the vertical position on the open one and collects the
 * items put there, without any template file or data. The tests set a page description and a
 * footer height first and then start a page, since the position and the limits come from these.
 * Positions are in layout units, converted from the page's millimetres. Items refer to their
 * objects by pointer, so the objects have to outlive the checks.
 */
#include "report/page_flow.h"

#include <gtest/gtest.h>

#include "report/error.h"
#include "report/limits.h"

using namespace report;

namespace {

ReportPage A5Page() {
    ReportPage p;
    p.paperWidthMm = 148;
    p.paperHeightMm = 210;
    p.leftMm = 20;
    p.topMm = 15;
    p.bottomMm = 5;
    return p;
}

TEST(PageFlow, BandsGoDownThePageAndItemsMoveOntoThePaper) {
    const ReportPage page = A5Page();
    PageFlow flow;
    flow.setPage(page, 40);
    flow.startPage();
    ASSERT_TRUE(flow.open());
    EXPECT_DOUBLE_EQ(flow.y(), 15 * kUnitsPerMm);
    // The printable part ends at 210 - 5 = 205 mm, and the 40 units kept for the footer come off
    // that.
    EXPECT_DOUBLE_EQ(flow.footerTop(), 205 * kUnitsPerMm - 40);
    EXPECT_DOUBLE_EQ(flow.bottomLimit(), flow.footerTop());

    ReportObject shown, hidden;
    shown.rect = QRectF(5, 2, 100, 18);
    hidden.visible = false;
    std::vector<PreparedItem> items(2);
    items[0].object = &shown;
    items[0].rect = shown.rect;
    items[0].text = QStringLiteral("видно");
    items[1].object = &hidden;
    // The horizontal offset is counted from the left margin, while y() already holds the top
    // margin: left becomes 20 mm + 30 + 5, and top 15 mm + 2.
    flow.put(items, QPointF(30, flow.y()), 7, 3);
    ASSERT_EQ(flow.pages().size(), 1u);
    const PreparedPage& p = flow.pages()[0];
    EXPECT_DOUBLE_EQ(p.widthMm, 148);
    EXPECT_DOUBLE_EQ(p.heightMm, 210);
    ASSERT_EQ(p.items.size(), 1u);  // an invisible object takes no place on the page
    EXPECT_EQ(p.items[0].text, "видно");
    EXPECT_DOUBLE_EQ(p.items[0].rect.left(), 20 * kUnitsPerMm + 30 + 5);
    EXPECT_DOUBLE_EQ(p.items[0].rect.top(), 15 * kUnitsPerMm + 2);
    EXPECT_EQ(p.items[0].bandInstance, 7);
    EXPECT_EQ(p.items[0].layer, 3);
}

TEST(PageFlow, ABandFitsAboveTheFooterOrOnAFreshPage) {
    const ReportPage page = A5Page();
    PageFlow flow;
    flow.setPage(page, 40);
    flow.startPage();
    const double room = flow.bottomLimit() - flow.y();
    // A fresh page accepts a band of any height, so the page must be marked as used for the room
    // to count.
    flow.setFresh(false);
    EXPECT_TRUE(flow.fits(room));
    EXPECT_FALSE(flow.fits(room + 1));
    flow.advance(room / 2);
    EXPECT_TRUE(flow.fits(room / 2));
    EXPECT_FALSE(flow.fits(room / 2 + 1));
    // A band taller than a page still prints, alone on a fresh one, rather than loop for ever.
    flow.setFresh(true);
    EXPECT_TRUE(flow.fits(10 * room));
    flow.endPage();
    EXPECT_FALSE(flow.open());
    flow.startPage();
    EXPECT_EQ(flow.pageCount(), 2);
    EXPECT_DOUBLE_EQ(flow.y(), flow.topMargin());
}

TEST(PageFlow, PagesPastTheLimitAreRefused) {
    const ReportPage page = A5Page();
    PageFlow flow;
    flow.setPage(page, 0);
    // Exactly kPages pages open; the refusal has to come with the next one.
    for (std::int64_t i = 0; i < limits::kPages; ++i)
        flow.startPage();
    try {
        flow.startPage();
        FAIL() << "a page past the limit was opened";
    } catch (const LimitExceeded& e) {
        EXPECT_NE(std::string(e.what()).find(limits::Number(limits::kPages) + " страниц"), std::string::npos) << e.what();
    }
}

}  // namespace
