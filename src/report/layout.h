#pragma once
// The page layout engine: runs a template over its data sets and produces prepared pages of
// positioned items that one painter draws on screen, printer and PDF alike.
//
// Bands print in the order of their kinds, whatever the file's order: report title, page
// header and column header on every page, then each master data band with its header, group
// headers, rows (each followed by its detail bands), group footers and footer, then the
// report summary; the page footer sits at the bottom of each page. A band that does not fit
// goes to the page's next column, or starts a new page. Objects placed on a page outside any
// band print on each of its pages; a subreport prints its page's bands in its place inside
// the band holding it, and a page that only subreports print, or an invisible one, never
// prints on its own. A data band with columns prints its rows side by side. A vertical data
// band prints its rows across the page, each a column made of the objects that the bands
// running down the page hold in its place, and runs the page again for the rows that do not
// fit across it. A chart collects its points as it prints; a cross-tab grows its band and is
// cut into pieces with repeated headers when it is wider or taller than the page.
// [TotalPages#] on its own is filled in by a pass over the finished pages; used inside a
// calculation it makes a second layout that knows the count.

#include <QDateTime>
#include <QRectF>
#include <QString>
#include <QVariant>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "common/format_settings.h"
#include "report/dataset.h"
#include "report/template.h"

namespace report {

struct ChartData;

struct PreparedItem {
    const ReportObject* object = nullptr;
    QRectF rect;   // on the paper, in template units from its top-left corner
    QString text;  // memos: the text as printed
    BandKind band = BandKind::MasterData;  // objects on the page itself: PageObject
    int bandInstance = 0;  // the printed band it belongs to, counted through the report
    // The order items paint in, lowest first (list order within one): the file's order of
    // the page's bands and objects, so an object on the page lies behind the bands written
    // after it and in front of those before it; the overlay lies behind everything.
    int layer = 0;
    std::shared_ptr<const ChartData> chart;  // charts: their points as collected when printed
};

struct PreparedPage {
    double widthMm = 210, heightMm = 297;
    bool landscape = false;
    std::vector<PreparedItem> items;
};

struct PreparedReport {
    std::shared_ptr<const ReportTemplate> source;  // the objects the items point to
    std::vector<PreparedPage> pages;
    bool complete = true;  // false when the layout stopped at a page limit
};

// The program's answer for a variable: called with the name as the template wrote it and the
// engine's value (null when the engine has none); the callback may replace the value.
using GetValueCallback = std::function<void(const QString& name, QVariant& value)>;

struct ReportData {
    std::map<QString, DataSet*> dataSets;  // by the alias the template uses (any letter case)
    GetValueCallback getValue;
    common::FormatSettings format;
    QDateTime now;  // [Date] and [Time]
};

// Lays out the whole report, or its first `maxPages` pages when that is above 0. Throws
// report::LimitExceeded when the template asks for more than report/limits.h allows (pages,
// printed objects and texts, expressions, steps of work).
PreparedReport PrepareReport(std::shared_ptr<const ReportTemplate> source, const ReportData& data, int maxPages = 0);

}  // namespace report
