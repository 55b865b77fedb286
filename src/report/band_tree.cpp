/*
 * Sorts the bands of one page by their top and walks them once, gathering headers and group
 * headers until a data band claims them and handing footers to the data band most recently passed.
 * The other methods answer lookups from what that walk recorded. The tree holds plain pointers
 * into the page's band list, so the page must outlive it and its list must not change meanwhile.
 */
#include "report/band_tree.h"

#include <algorithm>
#include <unordered_set>

namespace report {

const Band* BandTree::find(const QString& name) const {
    const auto it = byName.find(name.toLower());
    return it == byName.end() ? nullptr : it->second;
}

const Band* BandTree::dataBandOf(const Band* b) const {
    const auto it = ownerData.find(b);
    return it == ownerData.end() ? nullptr : it->second;
}

const Band* BandTree::verticalBandOf(const ReportObject& o) const {
    // Half a unit of slack at either edge: a band at left 100 with width 50 takes objects lying
    // within 99.5 to 150.5.
    for (const Band* v : {verticalHeader, verticalData, verticalFooter})
        if (v && v->width > 0 && o.rect.left() >= v->left - 0.5 && o.rect.right() <= v->left + v->width + 0.5)
            return v;
    return nullptr;
}

BandTree BuildBandTree(const ReportPage& page) {
    BandTree t;
    for (const Band& b : page.bands)
        t.byName.emplace(b.name.toLower(), &b);  // the first of a name counts
    std::vector<const Band*> sorted;
    for (const Band& b : page.bands)
        sorted.push_back(&b);
    // Stable, so bands with equal tops keep the page's own order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Band* a, const Band* b) { return a->top < b->top; });
    // Collected before the walk, because a child may lie above the band that names it. A child
    // name that matches no band is ignored.
    std::unordered_set<const Band*> children;
    for (const Band& b : page.bands)
        if (!b.childName.isEmpty())
            if (const Band* c = t.find(b.childName))
                children.insert(c);
    const Band* pendingHeader = nullptr;
    std::vector<const Band*> pendingGroups;
    DataNode* lastMaster = nullptr;
    DataNode* lastDetail = nullptr;
    DataNode* last = nullptr;
    for (const Band* b : sorted) {
        if (children.count(b))
            continue;  // printed after the band that names it
        // Vertical bands leave the pending header, groups and last data band untouched.
        if (b->vertical) {
            if (b->kind == BandKind::Header && !t.verticalHeader)
                t.verticalHeader = b;
            else if (b->isDataBand() && !t.verticalData)
                t.verticalData = b;
            else if (b->kind == BandKind::Footer && !t.verticalFooter)
                t.verticalFooter = b;
            continue;
        }
        switch (b->kind) {
        case BandKind::ReportTitle: if (!t.title) t.title = b; break;
        case BandKind::ReportSummary: if (!t.summary) t.summary = b; break;
        case BandKind::PageHeader: if (!t.pageHeader) t.pageHeader = b; break;
        case BandKind::PageFooter: if (!t.pageFooter) t.pageFooter = b; break;
        case BandKind::ColumnHeader: if (!t.columnHeader) t.columnHeader = b; break;
        case BandKind::ColumnFooter: if (!t.columnFooter) t.columnFooter = b; break;
        case BandKind::Overlay: if (!t.overlay) t.overlay = b; break;
        // A second header before the next data band replaces the first, whereas group headers add
        // up.
        case BandKind::Header: pendingHeader = b; break;
        case BandKind::GroupHeader: pendingGroups.push_back(b); break;
        case BandKind::Footer:
            if (last && !last->footer) {
                last->footer = b;
                t.ownerData[b] = last->band;
            }
            break;
        // Takes no more footers than the data band has group headers; further ones are left out.
        case BandKind::GroupFooter:
            if (last && last->groupFooters.size() < last->groupHeaders.size()) {
                last->groupFooters.push_back(b);
                t.ownerData[b] = last->band;
            }
            break;
        case BandKind::MasterData:
        case BandKind::DetailData:
        case BandKind::SubdetailData: {
            // Nodes are allocated one by one so that the pointers in topLevel and details survive
            // the growth of this vector.
            t.nodes.push_back(std::make_unique<DataNode>());
            DataNode* n = t.nodes.back().get();
            n->band = b;
            n->header = pendingHeader;
            n->groupHeaders = pendingGroups;
            if (pendingHeader)
                t.ownerData[pendingHeader] = b;
            for (const Band* g : pendingGroups)
                t.ownerData[g] = b;
            pendingHeader = nullptr;
            pendingGroups.clear();
            // Master A, detail B, subdetail C, detail D in page order: C goes under B, D under A.
            // A subdetail with no detail before it goes directly under the master.
            DataNode* parent = b->kind == BandKind::DetailData      ? lastMaster
                               : b->kind == BandKind::SubdetailData ? (lastDetail ? lastDetail : lastMaster)
                                                                    : nullptr;
            if (parent)
                parent->details.push_back(n);
            else
                t.topLevel.push_back(n);
            // A detail without a master becomes top level and acts as master for what follows.
            // Subdetails leave lastDetail alone, so consecutive ones become siblings.
            if (b->kind == BandKind::MasterData || !parent) {
                lastMaster = n;
                lastDetail = nullptr;
            } else if (b->kind == BandKind::DetailData) {
                lastDetail = n;
            }
            if (!t.firstData)
                t.firstData = b;
            last = n;
            break;
        }
        default: break;
        }
    }
    return t;
}

}  // namespace report
