/*
 * Carries out the larger operations on the database for the main window: deleting rows,
 * downloading from the tester, export, import and compaction. Preconditions are checked before the
 * user is asked to decide anything, the records functions do the work, and message boxes report
 * the outcome. Work that changes the rows under the grid is bracketed, either by suspending and
 * resuming the grid or by view_.reopenQuery. Date-times are handled here as fractional day counts
 * from 30 December 1899 and become QDate for the pickers and texts.
 */
#include "ui/database_actions.h"

#include <QAction>
#include <QCoreApplication>
#include <QDateEdit>
#include <QKeySequence>
#include <QMenu>
#include <QProgressDialog>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <vector>

#include "records/compaction.h"
#include "records/connection.h"
#include "records/record_query.h"
#include "records/tester_download.h"
#include "records/transfer.h"
#include "settings/config.h"
#include "ui/date_format.h"
#include "ui/filter_panel.h"
#include "ui/grid_model.h"
#include "ui/load_form.h"
#include "ui/results_grid.h"
#include "ui/results_view.h"

namespace ui {

namespace {

std::filesystem::path ToPath(const QString& path) {
    return std::filesystem::path(path.toStdU16String());
}

// Day 0 is 30 December 1899 and the fraction is the time of day, which floor drops: 45292.75 is
// 18:00 on 1 January 2024 and gives that date.
QDate DateOfDays(double days) {
    return QDate(1899, 12, 30).addDays(static_cast<qint64>(std::floor(days)));
}

// The date-times of new records that the shown date range (`from` to `to`, as the record query
// takes it) leaves out, undated ones included.
std::vector<double> DaysOutside(const std::vector<double>& days, const QDate& from, const QDate& to) {
    // The limits become day numbers, with last at the midnight that ends the day `to`, so records
    // made during that day are inside. For 1 to 10 January 2024 the limits are 45292 and 45302:
    // 45301.9 is inside, 45310.25 is returned as outside.
    const double first = static_cast<double>(QDate(1899, 12, 30).daysTo(from));
    const double last = static_cast<double>(QDate(1899, 12, 30).daysTo(to.addDays(1)));
    std::vector<double> outside;
    for (const double d : days)
        if (d < first || d > last)
            outside.push_back(d);
    return outside;
}

// The download summary's last line when the shown dates leave out new records: how many, and
// the dates they have, so that the user knows where to look. Empty when every new record shows.
QString OutsideDatesLine(const std::vector<double>& outside, const common::FormatSettings& format) {
    if (outside.empty())
        return {};
    // The count covers undated records too, while the dates come from the dated ones alone; with
    // no dated record the line ends after the count. The leading \r lets the caller append the
    // result directly to the summary.
    QString line = QStringLiteral("\rВне показанных дат:       %1").arg(outside.size());
    if (const auto range = records::DatedRange(outside))
        line += QStringLiteral(" (с %1 по %2)")
                    .arg(FormatShortDate(DateOfDays(range->earliest), format),
                         FormatShortDate(DateOfDays(range->latest), format));
    return line;
}

}  // namespace

DatabaseActions::DatabaseActions(records::Connection& connection, records::RecordQuery& query, ResultsView& view,
                                 FilterPanel& filter, common::FormatSettings& format, Environment environment,
                                 QWidget* window, std::function<void(bool force)> applyFilter)
    : QObject(window),
      connection_(connection),
      query_(query),
      view_(view),
      filter_(filter),
      format_(format),
      env_(environment),
      window_(window),
      applyFilter_(std::move(applyFilter)) {
    // Built only after the members are set, because it reaches the grid through view_ and adds an
    // action to window_.
    buildGridContextMenu();
    connect(view_.StatDBGridEh, &ResultsGrid::deleteRequested, this,
            [this] { RunHandler(window_, *env_.messages, [this] { DeleteRows(); }); });
}

void DatabaseActions::buildGridContextMenu() {
    // The window has no menu bar; the grid's context menu is where the database's upkeep lives.
    ResultsGrid* grid = view_.StatDBGridEh;
    StatDBGridMenu = new QMenu(grid);
    StatDBGridMenu->setObjectName(QStringLiteral("StatDBGridMenu"));
    CompactDatabaseAction = StatDBGridMenu->addAction(QStringLiteral("Сжать базу данных"));
    CompactDatabaseAction->setObjectName(QStringLiteral("CompactDatabaseAction"));
    connect(CompactDatabaseAction, &QAction::triggered, this,
            [this] { RunHandler(window_, *env_.messages, [this] { CompactDatabaseClick(); }); });
    StatisticsAction = StatDBGridMenu->addAction(QStringLiteral("Статистика"));
    StatisticsAction->setObjectName(QStringLiteral("StatisticsAction"));
    StatisticsAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    StatisticsAction->setShortcutContext(Qt::WindowShortcut);
    window_->addAction(StatisticsAction);  // Ctrl+T works with the menu closed
    connect(StatisticsAction, &QAction::triggered, this, [this] { emit statisticsRequested(); });
    AddSheetAndBackupActions();
    grid->setContextMenuPolicy(Qt::CustomContextMenu);
    // A scroll area reports this position in viewport coordinates, so the viewport does the
    // mapping; mapping from the grid itself would shift the menu by the headers and frame.
    connect(grid, &QWidget::customContextMenuRequested, this,
            [this, grid](const QPoint& at) { StatDBGridMenu->popup(grid->viewport()->mapToGlobal(at)); });
}

void DatabaseActions::showMessage(const QString& caption, const QString& text, MessageIcon icon) {
    env_.messages->show(window_, caption, text, icon);
}

// Deletes the selected rows, or the current row when nothing is selected. It returns silently when
// the query is closed, the grid is empty or no row is current.
void DatabaseActions::DeleteRows() {
    if (!query_.isOpen() || view_.gridModel().rowCount() == 0)
        return;
    std::vector<int> rows = view_.StatDBGridEh->selectedRows();
    const bool selection = !rows.empty();
    if (!selection) {
        const QModelIndex current = view_.StatDBGridEh->currentIndex();
        if (!current.isValid())
            return;
        rows.push_back(current.row());
    }
    // A database that cannot be written refuses before the question.
    connection_.checkWritable();
    const QString question = selection ? QStringLiteral("Удалить выбранные записи (%1)?").arg(rows.size())
                                       : QStringLiteral("Удалить запись?");
    if (!env_.messages->ask(window_, QStringLiteral("Подтверждение"), question))
        return;
    const int keepRow = rows.front();
    std::vector<std::size_t> positions(rows.begin(), rows.end());
    view_.suspendGrid();
    view_.gridModel().beginReload();
    // Runs on every way out from here, an exception from deleteRows included, so the grid does not
    // stay suspended. The reload ends first because the new row count limits the cursor: deleting
    // rows 8 and 9 of 0 to 9 leaves 8 rows, and min(8, 7) moves to row 7.
    struct Resume {
        DatabaseActions* f;
        int row;
        ~Resume() {
            f->view_.gridModel().endReload();
            f->view_.resumeGrid();
            f->view_.StatDBGridEh->moveToRow(std::min(row, f->view_.gridModel().rowCount() - 1));
            f->view_.ADOMainQueryAfterScroll();
        }
    } resume{this, keepRow};
    query_.deleteRows(std::move(positions));
}

// Identifies the tester before the load form is run, so an absent or unknown one ends in a message
// without opening the form.
void DatabaseActions::LoadBitBtnClick() {
    view_.setDownloading(true);
    view_.suspendGrid();
    // Declared right after the suspension so that each early return below, and an exception too,
    // restores the grid, the focus and the downloading state. It also means that applyFilter_ at
    // the end still runs with the grid suspended.
    struct Finish {
        DatabaseActions* f;
        ~Finish() {
            f->view_.resumeGrid();
            f->view_.StatDBGridEh->setFocus();
            f->view_.setDownloading(false);
            f->view_.ADOMainQueryAfterScroll();
        }
    } finish{this};
    if (LoadForm_ == nullptr)
        return;
    // A database that cannot be written refuses before the tester is asked anything.
    connection_.checkWritable();
    LoadForm_->setConnection(&connection_);
    const records::TesterAnswer answer = LoadForm_->ConnectDevice();
    if (answer != records::TesterAnswer::Identified) {
        showMessage(QStringLiteral("Ошибка"),
                    QString::fromStdString(answer == records::TesterAnswer::NotFound ? records::TesterNotFoundText()
                                                                                      : records::TesterUnidentifiedText()),
                    MessageIcon::Warning);
        return;
    }
    if (LoadForm_->exec() != QDialog::Accepted)
        return;
    QString summary =
        QString::fromStdString(records::DownloadSummaryText(LoadForm_->totalRecords(), LoadForm_->recordsToLoad(),
                                                            LoadForm_->newRecords(), "\r"));
    // The tester's adjustment, when it has run out or runs out soon, as of today.
    const std::string adjustment = records::AdjustmentNoticeText(
        LoadForm_->instrumentNumber().toStdString(), LoadForm_->latestAdjustmentDays(),
        static_cast<double>(QDate(1899, 12, 30).daysTo(env_.clock->now().date())), view_.gridModel().adjustmentRule());
    if (!adjustment.empty())
        summary += QStringLiteral("\r") + QString::fromStdString(adjustment);
    // New records that the shown dates leave out would look lost in the grid: the summary then
    // offers the dates of the whole download. Undated records no dates show are only counted.
    std::optional<records::DaysRange> downloaded;
    if (filter_.FilterSpeedButton->isChecked()) {
        const std::vector<double> outside =
            DaysOutside(LoadForm_->newRecordDays(), filter_.DateTimePicker1->date(), filter_.DateTimePicker2->date());
        summary += OutsideDatesLine(outside, format_);
        // Only a dated record outside the limits leads to an offer. The offered range spans all
        // the dated new records, not just the hidden ones: with 1 to 10 January shown and new
        // records on 4 and 19 January, it is 4 to 19 January.
        if (records::DatedRange(outside))
            downloaded = records::DatedRange(LoadForm_->newRecordDays());
    }
    const QString caption = QStringLiteral("Загружено данных");
    if (!downloaded) {
        showMessage(caption, summary, MessageIcon::None);
    } else if (env_.messages->ask(window_, caption,
                                  summary + QStringLiteral("\r\r") +
                                      QString::fromStdString(records::ShowDownloadedRecordsText()))) {
        // The filter below runs with these dates.
        filter_.DateTimePicker1->setDate(DateOfDays(downloaded->earliest));
        filter_.DateTimePicker2->setDate(DateOfDays(downloaded->latest));
    }
    // The instrument, like the dates above, is set before applyFilter_ so that the filter runs
    // with it. Declining the dates leaves the pickers alone, yet the filter is still applied if
    // there are new records; with none, only the selection changes.
    filter_.SelectDeviceInFilter(LoadForm_->instrumentNumber());
    if (LoadForm_->newRecords() > 0)
        applyFilter_(true);
}

void DatabaseActions::ExportBitBtnClick() {
    if (!query_.isOpen() || query_.recordCount() == 0) {
        showMessage(QStringLiteral("Ошибка!"), QString::fromStdString(records::NoDataToExportText()), MessageIcon::Error);
        return;
    }
    FileDialogRequest request;
    request.save = true;
    request.title = QStringLiteral("Экспорт данных из базы");
    request.filter = QStringLiteral("Access Data Base (*.mdb)");
    request.defaultSuffix = QStringLiteral("mdb");
    request.folderKey = settings::kAccessFolderKey;
    request.proposedName = FormatShortDate(env_.clock->now().date(), format_) + QStringLiteral(".mdb");
    const QString path = env_.files->choose(window_, request);
    if (path.isEmpty())
        return;
    std::size_t exported = 0;
    // The condition comes from the filter panel's input at this moment, not from the command the
    // grid's query was opened with. Only a failure to create the target file becomes a message
    // here; other exceptions pass to the caller.
    try {
        exported = records::ExportTests(connection_, ToPath(path).string(),
                                        records::FilterCondition(filter_.filterInput()));
    } catch (const records::CreateDatabaseError&) {
        showMessage(QStringLiteral("Ошибка!"), QString::fromStdString(records::CannotCreateDatabaseText()),
                    MessageIcon::Warning);
        return;
    }
    showMessage(QStringLiteral("Информация."), QString::fromStdString(records::ExportSummaryText(exported)),
                MessageIcon::Information);
}

void DatabaseActions::ImportBitBtnClick() {
    // A database that cannot be written refuses before a file is chosen.
    connection_.checkWritable();
    FileDialogRequest request;
    request.save = false;
    request.title = QStringLiteral("Импорт файлов в базу");
    request.filter = QStringLiteral("Access Data Base (*.mdb)");
    request.defaultSuffix = QStringLiteral("mdb");
    // The folder of the last export or import: an import starts where the export went.
    request.folderKey = settings::kAccessFolderKey;
    const QString path = env_.files->choose(window_, request);
    if (path.isEmpty())
        return;
    // checkWritable() stays outside this block: whatever it throws would otherwise be caught here
    // and shown as a failed import.
    try {
        const records::ImportCounts counts = records::ImportTests(connection_, ToPath(path).string());
        showMessage(QStringLiteral("Информация."), QString::fromStdString(records::ImportSummaryText(counts)),
                    MessageIcon::Information);
        filter_.RefillDeviceList(records::DeviceList(connection_));
        // The device list is refilled after each successful import, but the query is reopened only
        // when records were added, and with the same command, so filter and sort are kept.
        if (counts.added > 0) {
            const std::string command = query_.command();
            view_.reopenQuery([this, &command] { query_.open(command); });
        }
    } catch (const std::exception&) {
        showMessage(QStringLiteral("Ошибка!"), QString::fromStdString(records::ImportFailedText()), MessageIcon::Warning);
    }
}

void DatabaseActions::CompactDatabaseClick() {
    // A database that cannot be written refuses before anything is closed.
    connection_.checkWritable();
    // Both are read before the query is closed. wasOpen keeps compaction from opening a query that
    // was closed when it started.
    const bool wasOpen = query_.isOpen();
    const std::string command = query_.command();
    QProgressDialog progress(QStringLiteral("Сжатие базы данных..."), QString(), 0, 100, window_);
    progress.setWindowTitle(QCoreApplication::applicationName());
    progress.setWindowModality(Qt::WindowModal);
    // In milliseconds, so a quick compaction ends without the dialog flashing up. With auto-close
    // off, reaching 100 does not hide it; the close() in the callback does.
    progress.setMinimumDuration(500);
    progress.setAutoClose(false);
    records::CompactionSizes sizes;
    QString failure;
    // The query and the connection let go of the file while it is replaced; the grid comes
    // back with the same command, the filter's and the sort's.
    view_.reopenQuery([&] {
        // A records::Error is caught inside the callback so that the lines after it still run: the
        // dialog closes and the query opens again even when compaction failed. The text is kept
        // and shown once reopenQuery has returned.
        try {
            sizes = records::CompactDatabase(connection_, [&](int percent) { progress.setValue(percent); });
        } catch (const records::Error& e) {
            failure = QString::fromStdString(e.what());
        }
        progress.close();
        if (wasOpen)
            query_.open(command);
    });
    if (!failure.isEmpty()) {
        showMessage(QStringLiteral("Ошибка!"), failure, MessageIcon::Warning);
        return;
    }
    showMessage(QStringLiteral("Информация."), QString::fromStdString(records::CompactionDoneText(sizes)),
                MessageIcon::Information);
}

}  // namespace ui
