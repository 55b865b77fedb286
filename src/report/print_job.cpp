/*
 * Turns the rows of a record query into a prepared report through a loaded template. LoadTemplate
 * comes first; ApplySettings then edits the template's objects in place, SelectRows or
 * SelectFilter ties the master band to one of two data sets, and Prepare hands both sets and the
 * variable callback to the layout. The data set for selected rows is just a cursor: its callbacks
 * move the current row of frxMainDBDataset_, from which the row variables read too. Clear undoes
 * the load and the choice of rows.
 */
#include "report/print_job.h"

#include <QDate>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>

#include "records/record_query.h"
#include "records/result_evaluation.h"
#include "report/error.h"
#include "report/record_dataset.h"
#include "report/template.h"
#include "report/value_format.h"
#include "settings/config.h"

namespace report {

namespace {

const QString kMasterBand = QStringLiteral("ReportMasterData");
// SelectRows writes these two names into the band and Prepare registers the data sets under them,
// so both places must use the same constants.
const QString kDbDataSet = QStringLiteral("frxMainDBDataset");
const QString kUserDataSet = QStringLiteral("frxMainUserDataSet");

// Returns a reference into the template itself, so what callers change stays changed until the
// template is loaded again.
ReportObject& RequiredObject(ReportTemplate& t, const QString& name) {
    ReportObject* o = t.findObject(name);
    if (!o)
        throw Error("В шаблоне отчёта нет объекта " + name.toStdString());
    return *o;
}

}  // namespace

FreeFieldTitles ParseFreeFieldTitles(const std::vector<std::string>& titleEntries) {
    FreeFieldTitles out;
    if (titleEntries.empty())
        return out;
    // Set before the entries are checked: a section holding nothing but unusable entries still
    // counts as given, and ApplyTitles then hides all ten fields.
    out.given = true;
    out.entryCount = static_cast<int>(titleEntries.size());
    QStringList lines;
    for (const std::string& e : titleEntries)
        lines.push_back(QString::fromStdString(e));
    // Sorting puts "2=..." before "5=..." whatever their order in the file; entries that compare
    // equal keep their file order.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseInsensitive) < 0; });
    for (const QString& line : lines) {
        if (line.isEmpty() || !line[0].isDigit() || line[0].digitValue() < 0 || line[0].digitValue() > 9)
            continue;
        // "3=Room" gives field 3 with the title "Room". The first two characters are dropped
        // without a look at the second, and an entry of one digit alone gets an empty title.
        out.titles.emplace_back(line[0].digitValue(), line.mid(2, 30));
    }
    return out;
}

QString FilterDescription(const records::FilterInput& filter) {
    const auto date = [](const records::CalendarDate& d) {
        return QDate(d.year, d.month, d.day).toString(QStringLiteral("dd.MM.yyyy"));
    };
    // A start on or before 01.01.1900 and an end on or after 30.12.9999 count as open and are left
    // out of the words.
    const bool from = filter.dateFilterOn && QDate(filter.from.year, filter.from.month, filter.from.day) > QDate(1900, 1, 1);
    const bool to = filter.dateFilterOn && QDate(filter.to.year, filter.to.month, filter.to.day) < QDate(9999, 12, 30);
    QString period = QStringLiteral("все даты");
    if (from && to)
        period = QStringLiteral("с %1 по %2").arg(date(filter.from), date(filter.to));
    else if (from)
        period = QStringLiteral("с %1").arg(date(filter.from));
    else if (to)
        period = QStringLiteral("по %1").arg(date(filter.to));
    const QString device = filter.deviceIndex > 0 ? QString::fromStdString(filter.deviceText) : QStringLiteral("все");
    // Both values go in through one arg call, so a "%1" inside the device text is not taken for a
    // place to fill.
    QString words = QStringLiteral("Период: %1. Прибор: %2").arg(period, device);
    const QString text = QString::fromStdString(records::TrimmedFilterText(filter.text));
    if (!text.isEmpty()) words += QStringLiteral(". Текст: «%1»").arg(text);
    return words;
}

PrintSettings ReadPrintSettings(const std::filesystem::path& configPath) {
    PrintSettings out;
    // The default goes in before the file is touched, so a failure while reading leaves it
    // standing. A caption already read also survives a failure in the titles.
    out.caption = QString::fromUtf8(settings::kDefaultCaption.data(), static_cast<qsizetype>(settings::kDefaultCaption.size()));
    try {
        const settings::IniFile ini(configPath);
        out.caption = QString::fromStdString(settings::displayName(ini.readSection(settings::kRunSection)));
        out.titles = ParseFreeFieldTitles(ini.readSection(settings::kTitlesSection));
    } catch (...) {
        // Settings that cannot be read print with the defaults.
    }
    return out;
}

PrintJob::PrintJob(const common::FormatSettings& format) : format_(format) {
    // The callbacks hold this job's address, so the job must stay where it was built; copying is
    // deleted in the class.
    frxMainUserDataSet_.onFirst = [this] { frxMainUserDataSetFirst(); };
    frxMainUserDataSet_.onNext = [this] { frxMainUserDataSetNext(); };
    frxMainUserDataSet_.onPrior = [this] { frxMainUserDataSetPrior(); };
    frxMainUserDataSet_.onCheckEOF = [this] { return frxMainUserDataSetCheckEOF(); };
}

// Defined here because the header only declares RecordQueryDataSet, and unique_ptr needs the full
// type to delete it.
PrintJob::~PrintJob() = default;

bool PrintJob::LoadTemplate(const QString& path) {
    // Clearing first means that a failed load leaves neither the previous template nor its old
    // reason behind.
    Clear();
    if (!QFileInfo::exists(path)) {
        unavailableReason_ = QStringLiteral("Печать недоступна: нет шаблона отчёта report.fr3 в папке программы");
        return false;
    }
    try {
        // The qualifier is needed: inside the class the plain name finds this method instead of
        // the namespace's function. The flag is set after the load, so an exception leaves it
        // false.
        frxMainReport_ = std::make_shared<ReportTemplate>(report::LoadTemplate(path));
        reportLoaded_ = true;
    } catch (const std::exception& e) {
        unavailableReason_ = QStringLiteral("Печать недоступна: шаблон отчёта report.fr3 не загружен (") +
                             QString::fromUtf8(e.what()) + QStringLiteral(")");
    }
    return reportLoaded_;
}

// The caption, the filter words and the selected rows stay, but Prepare throws until a template is
// loaded and rows are chosen again.
void PrintJob::Clear() {
    frxMainReport_.reset();
    reportLoaded_ = false;
    unavailableReason_.clear();
    frxMainDBDataset_.reset();
    query_ = nullptr;
}

// Divides the width right of Title1's left edge and cuts to whole units: a header 700 wide with
// Title1 at 20 and 3 entries gives 226. A template must be loaded. A count of zero returns 0
// before the division.
int PrintJob::ReportFieldWidth(int shownCount) const {
    // Header1 is the column header band in our template; an object of that name serves too.
    double headerWidth = 0;
    if (const ReportObject* o = frxMainReport_->findObject(QStringLiteral("Header1")))
        headerWidth = o->rect.width();
    else if (const Band* b = frxMainReport_->findBand(QStringLiteral("Header1")))
        headerWidth = b->width;
    else
        throw Error("В шаблоне отчёта нет объекта Header1");
    const double left = RequiredObject(*frxMainReport_, QStringLiteral("Title1")).rect.left();
    if (shownCount <= 0)
        return 0;
    return static_cast<int>((headerWidth - left) / shownCount);
}

void PrintJob::HideReportField(int n) {
    RequiredObject(*frxMainReport_, QStringLiteral("Title%1").arg(n)).visible = false;
    RequiredObject(*frxMainReport_, QStringLiteral("Field%1").arg(n)).visible = false;
}

// n is the object number from 1 and slot the place from 0. With Title1 at 20 and a width of 170,
// slot 2 starts at 360. Title1 and Field1 are the anchors; when shown in slot 0 they keep their
// own place, so applying titles again does not shift the row.
void PrintJob::ShowReportField(int n, const QString& title, int width, int slot) {
    ReportObject& t = RequiredObject(*frxMainReport_, QStringLiteral("Title%1").arg(n));
    ReportObject& f = RequiredObject(*frxMainReport_, QStringLiteral("Field%1").arg(n));
    t.text = title;
    t.allowExpressions = false;  // a title is printed as the user typed it, brackets included
    t.rect.setWidth(width);
    t.visible = true;
    f.rect.setWidth(width);
    f.visible = true;
    // The shown fields stand side by side from Title1's place, each as wide as computed, so
    // that they never overlap whichever of the ten are in use.
    const double titleLeft = RequiredObject(*frxMainReport_, QStringLiteral("Title1")).rect.left();
    const double fieldLeft = RequiredObject(*frxMainReport_, QStringLiteral("Field1")).rect.left();
    t.rect.moveLeft(titleLeft + slot * width);
    f.rect.moveLeft(fieldLeft + slot * width);
}

void PrintJob::ApplyTitles(const FreeFieldTitles& titles) {
    if (!reportLoaded_ || !titles.given)
        return;
    const int width = ReportFieldWidth(titles.entryCount);
    // Hiding all ten first clears what an earlier call showed; the loop below brings back those
    // with titles.
    for (int n = 1; n <= 10; ++n)
        HideReportField(n);
    int slot = 0;
    // Fields count from 0 and template objects from 1. Titles for fields 2 and 5 show Title3 in
    // slot 0 and Title6 in slot 1.
    for (const auto& [field, title] : titles.titles)
        ShowReportField(field + 1, title, width, slot++);
}

void PrintJob::ApplySettings(const PrintSettings& settings) {
    SetCaption(settings.caption);
    ApplyTitles(settings.titles);
}

void PrintJob::SelectRows(const records::RecordQuery& query, std::vector<int> selectedRows) {
    if (!frxMainReport_)
        throw Error("Шаблон отчёта report.fr3 не загружен");
    // The band is checked before any member changes, so a throw here leaves the previous choice of
    // rows intact.
    Band* band = frxMainReport_->findBand(kMasterBand);
    if (!band || !band->isDataBand())
        throw Error("В шаблоне отчёта report.fr3 нет полосы данных ReportMasterData");
    query_ = &query;
    frxMainDBDataset_ = std::make_unique<RecordQueryDataSet>(query);
    selectedRows_ = std::move(selectedRows);
    if (!selectedRows_.empty()) {
        // The band steps through the selection, while the row fields still read from
        // frxMainDBDataset_, which the cursor callbacks move along.
        band->dataSetName = kUserDataSet;
    } else {
        frxMainDBDataset_->setRange(0, query.recordCount());
        band->dataSetName = kDbDataSet;
    }
}

void PrintJob::SelectFilter(records::RecordQuery& query, const records::FilterInput& filter) {
    // The query must be open before SelectRows, which takes the record count for the range.
    query.open(records::RecordQueryCommand(records::FilterCondition(filter)));
    SelectRows(query);
    SetFilter(filter);
}

PreparedReport PrintJob::Prepare(const QDateTime& now, int maxPages) {
    if (!frxMainReport_ || !frxMainDBDataset_)
        throw Error("Нет записей для печати!");
    ReportData data;
    // The sets and the callback point into this job, so it must live until PrepareReport returns.
    data.dataSets[kDbDataSet] = frxMainDBDataset_.get();
    data.dataSets[kUserDataSet] = &frxMainUserDataSet_;
    data.getValue = [this](const QString& name, QVariant& value) { frxMainReportGetValue(name, value); };
    data.format = format_;
    data.now = now;
    return PrepareReport(frxMainReport_, data, maxPages);
}

// Starts a pass on a fresh copy of the selection. With rows 4, 7 and 9, First sets row 4 and two
// Next calls set 7 and 9; a third makes the index 3, which is the end, and leaves the row at 9.
void PrintJob::frxMainUserDataSetFirst() {
    printRows_ = selectedRows_;
    printRowIndex_ = 0;
    printRowCount_ = static_cast<int>(printRows_.size());
    if (printRowCount_ > 0)
        frxMainDBDataset_->setRow(static_cast<std::size_t>(printRows_[0]));
}

void PrintJob::frxMainUserDataSetNext() {
    ++printRowIndex_;
    if (printRowIndex_ < printRowCount_)
        frxMainDBDataset_->setRow(static_cast<std::size_t>(printRows_[static_cast<std::size_t>(printRowIndex_)]));
}

// From the end this steps back to the last selected row. Before the first, the index becomes
// negative and the current row stays put.
void PrintJob::frxMainUserDataSetPrior() {
    --printRowIndex_;
    if (printRowIndex_ >= 0 && printRowIndex_ < printRowCount_)
        frxMainDBDataset_->setRow(static_cast<std::size_t>(printRows_[static_cast<std::size_t>(printRowIndex_)]));
}

bool PrintJob::frxMainUserDataSetCheckEOF() const {
    // An empty selection is at its end at once, as 0 >= 0.
    return printRowIndex_ >= printRowCount_;
}

void PrintJob::frxMainReportGetValue(const QString& name, QVariant& value) const {
    const bool galco = name == QLatin1String("GAlco");
    const bool caption = name == QLatin1String("GCaption");
    const bool content = name == QLatin1String("GAlcoholContent");
    if (name == QLatin1String("GFilter")) {
        value = filterText_;
        return;
    }
    if (!galco && !caption && !content)
        return;
    if (caption) {
        value = caption_;
        return;
    }
    // The caption and the filter were answered above because they need no query. The row variables
    // keep the value they came with when no open query is at hand.
    if (!frxMainDBDataset_ || query_ == nullptr || !query_->isOpen())
        return;
    const std::size_t row = frxMainDBDataset_->row();
    const std::string alcohol = query_->text(row, query_->columnIndex("AlcoholContent"), format_);
    if (galco) {
        const std::string units = query_->text(row, query_->columnIndex("Units"), format_);
        value = QString::fromStdString(records::GetResultText(alcohol, format_) + " " + units);
        return;
    }
    // An empty reading prints as nothing; converting it would put a number on paper.
    if (alcohol.empty()) {
        value = QString();
        return;
    }
    double v = records::GetResultValue(alcohol);
    // The code for "not detected" is a marker and not a quantity, so it prints as 0.
    if (v == records::kNotDetectedCode)
        v = 0;
    value = ValueText(v, format_);
}

}  // namespace report
