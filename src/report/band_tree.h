#pragma once
// The bands of one report page sorted into what prints when: the page's own bands (title,
// summary, page and column headers and footers, overlay) and the tree of data bands, each
// with its header, group headers and footers, footer and the detail bands printed under each
// of its rows. The designer's order on the page (a band's top) decides which header, groups
// and footers belong to which data band; a band that another names as its child prints only
// after that one.

#include <QString>

#include <memory>
#include <unordered_map>
#include <vector>

#include "report/template.h"

namespace report {

struct DataNode {
    const Band* band = nullptr;
    const Band* header = nullptr;
    const Band* footer = nullptr;
    std::vector<const Band*> groupHeaders;  // outer first
    std::vector<const Band*> groupFooters;  // inner first
    std::vector<DataNode*> details;
};

struct BandTree {
    const Band *title = nullptr, *summary = nullptr, *pageHeader = nullptr, *pageFooter = nullptr,
               *columnHeader = nullptr, *columnFooter = nullptr, *overlay = nullptr;
    std::vector<DataNode*> topLevel;  // master data bands in the order they print
    // Bands laid out across the page: a vertical data band with its header and footer.
    const Band *verticalHeader = nullptr, *verticalData = nullptr, *verticalFooter = nullptr;
    // The vertical band whose column holds `o` (an object of a band that runs down the page).
    const Band* verticalBandOf(const ReportObject& o) const;
    const Band* firstData = nullptr;   // where an aggregate naming no band takes its rows

    // The band of that name on the page (any letter case; the first of a name), or null.
    const Band* find(const QString& name) const;
    // The data band a header, footer or group band belongs to, or null.
    const Band* dataBandOf(const Band* b) const;

    std::vector<std::unique_ptr<DataNode>> nodes;  // owns the tree
    std::unordered_map<QString, const Band*> byName;  // by lower-case name
    std::unordered_map<const Band*, const Band*> ownerData;
};

BandTree BuildBandTree(const ReportPage& page);

}  // namespace report
