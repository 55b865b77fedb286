#include "report/band_tree.h"

#include <gtest/gtest.h>

#include "report_fixture.h"

using namespace testing_support;
using namespace report;

namespace {

// Bands written in the file in an order unlike the designer's: the tree follows their tops.
const char* const kScrambledPage =
    "<TfrxFooter Name=\"F1\" Top=\"300\" Height=\"10\"/>"
    "<TfrxSubdetailData Name=\"S1\" Top=\"260\" Height=\"10\"/>"
    "<TfrxDetailData Name=\"D1\" Top=\"220\" Height=\"10\"/>"
    "<TfrxMasterData Name=\"M1\" Top=\"180\" Height=\"10\" Child=\"C1\"/>"
    "<TfrxChild Name=\"C1\" Top=\"200\" Height=\"10\"/>"
    "<TfrxGroupFooter Name=\"GF1\" Top=\"210\" Height=\"10\"/>"
    "<TfrxGroupHeader Name=\"G1\" Top=\"150\" Height=\"10\"/>"
    "<TfrxGroupHeader Name=\"G2\" Top=\"160\" Height=\"10\"/>"
    "<TfrxHeader Name=\"H1\" Top=\"120\" Height=\"10\"/>"
    "<TfrxMasterData Name=\"M2\" Top=\"400\" Height=\"10\"/>"
    "<TfrxHeader Name=\"H2\" Top=\"380\" Height=\"10\"/>"
    "<TfrxPageFooter Name=\"PF\" Top=\"600\" Height=\"10\"/>"
    "<TfrxReportTitle Name=\"RT\" Top=\"0\" Height=\"10\"/>"
    "<TfrxReportTitle Name=\"RT2\" Top=\"10\" Height=\"10\"/>"
    "<TfrxPageHeader Name=\"PH\" Top=\"30\" Height=\"10\"/>"
    "<TfrxReportSummary Name=\"RS\" Top=\"500\" Height=\"10\"/>";

QString Name(const Band* b) { return b ? b->name : QStringLiteral("-"); }

TEST(BandTree, DataBandsTakeTheHeadersGroupsAndFootersAroundThemByPlace) {
    const auto t = Parse(TemplateXml(QString::fromLatin1(kScrambledPage)));
    const BandTree tree = BuildBandTree(t->pages.at(0));
    EXPECT_EQ(Name(tree.title), "RT");  // the first of a kind counts
    EXPECT_EQ(Name(tree.pageHeader), "PH");
    EXPECT_EQ(Name(tree.pageFooter), "PF");
    EXPECT_EQ(Name(tree.summary), "RS");
    EXPECT_EQ(Name(tree.columnHeader), "-");
    ASSERT_EQ(tree.topLevel.size(), 2u);
    const DataNode& m1 = *tree.topLevel[0];
    EXPECT_EQ(Name(m1.band), "M1");
    EXPECT_EQ(Name(m1.header), "H1");
    ASSERT_EQ(m1.groupHeaders.size(), 2u);
    EXPECT_EQ(Name(m1.groupHeaders[0]), "G1");  // outer first
    EXPECT_EQ(Name(m1.groupHeaders[1]), "G2");
    ASSERT_EQ(m1.groupFooters.size(), 1u);
    EXPECT_EQ(Name(m1.groupFooters[0]), "GF1");
    ASSERT_EQ(m1.details.size(), 1u);
    const DataNode& d1 = *m1.details[0];
    EXPECT_EQ(Name(d1.band), "D1");
    ASSERT_EQ(d1.details.size(), 1u);
    EXPECT_EQ(Name(d1.details[0]->band), "S1");
    // The footer follows the last data band above it: the subdetail.
    EXPECT_EQ(Name(d1.details[0]->footer), "F1");
    const DataNode& m2 = *tree.topLevel[1];
    EXPECT_EQ(Name(m2.band), "M2");
    EXPECT_EQ(Name(m2.header), "H2");
    EXPECT_TRUE(m2.groupHeaders.empty());
    EXPECT_EQ(Name(tree.firstData), "M1");
    // Header, group and footer bands answer for the data band their totals run over.
    EXPECT_EQ(Name(tree.dataBandOf(tree.find("g2"))), "M1");
    EXPECT_EQ(Name(tree.dataBandOf(tree.find("H2"))), "M2");
    EXPECT_EQ(Name(tree.dataBandOf(tree.find("F1"))), "S1");
    EXPECT_EQ(Name(tree.dataBandOf(tree.find("PH"))), "-");
    // A child band is nowhere in the tree: it prints after the band that names it.
    for (const auto& node : tree.nodes)
        EXPECT_NE(Name(node->band), "C1");
    EXPECT_EQ(Name(tree.find("c1")), "C1");
    EXPECT_EQ(tree.find("nothing"), nullptr);
}

TEST(BandTree, DetailsWithoutAMasterPrintOnTheirOwn) {
    const auto t = Parse(TemplateXml(QStringLiteral(
        "<TfrxSubdetailData Name=\"S\" Top=\"10\" Height=\"10\"/><TfrxDetailData Name=\"D\" Top=\"50\" Height=\"10\"/>"
        "<TfrxGroupFooter Name=\"GF\" Top=\"70\" Height=\"10\"/><TfrxMasterData Name=\"M\" Top=\"90\" Height=\"10\"/>")));
    const BandTree tree = BuildBandTree(t->pages.at(0));
    ASSERT_EQ(tree.topLevel.size(), 2u);
    EXPECT_EQ(Name(tree.topLevel[0]->band), "S");
    // A detail after a top-level subdetail hangs under it as its master.
    ASSERT_EQ(tree.topLevel[0]->details.size(), 1u);
    EXPECT_EQ(Name(tree.topLevel[0]->details[0]->band), "D");
    EXPECT_EQ(Name(tree.topLevel[1]->band), "M");
    // A group footer without a group header above it belongs to nothing.
    EXPECT_EQ(tree.dataBandOf(tree.find("GF")), nullptr);
}

}  // namespace
