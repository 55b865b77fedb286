/*
 * Shows result counts as a table and a chart, and saves or prints them. A change of grouping
 * recomputes the figures through the connection, then refills the table, hands the chart its own
 * copy and enables or disables the save and print buttons. Saving and printing reuse the stored
 * figures but read the grouping from the combo box again, so the two must stay in step: every
 * change of the box has to recompute at once. After a failed computation the figures are empty and
 * those buttons are off.
 */
#include "ui/statistics_window.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "records/connection.h"
#include "settings/config.h"
#include "report/error.h"
#include "report/statistics_report.h"
#include "report/template.h"
#include "ui/environment.h"
#include "ui/scale.h"

namespace ui {

namespace {

// This order governs the ring, the legend and the stacking of the bars. A new result class needs
// an entry here as well as in ClassName and classColour; if only kResultClassCount grew, the array
// would be padded with the enumerator of value 0.
constexpr std::array<records::ResultClass, records::kResultClassCount> kClasses = {
    records::ResultClass::NoResult, records::ResultClass::NotFound, records::ResultClass::Measured,
    records::ResultClass::Detected};

QString ClassName(records::ResultClass c) {
    switch (c) {
    case records::ResultClass::NoResult: return QStringLiteral("Нет результата");
    case records::ResultClass::NotFound: return QStringLiteral("Не обнаружен");
    case records::ResultClass::Measured: return QStringLiteral("Измерен");
    case records::ResultClass::Detected: return QStringLiteral("Обнаружен");
    }
    // Reached only for a value outside the four cases. Without a default label, compilers that
    // check switches can report an enumerator that has no case.
    return {};
}

QString Caption() { return QStringLiteral("Статистика"); }

}  // namespace

StatisticsChart::StatisticsChart(QWidget* parent) : QWidget(parent) {
    setMinimumSize(Scaled(this, 360), Scaled(this, 180));
}

void StatisticsChart::setStatistics(const records::Statistics& statistics) {
    statistics_ = statistics;
    // Only queues a repaint. paintEvent runs later and reads the copy made above, so the caller's
    // object need not live until then.
    update();
}

QColor StatisticsChart::classColour(records::ResultClass c) {
    switch (c) {
    case records::ResultClass::NoResult: return QColor(Qt::blue);
    case records::ResultClass::NotFound: return QColor(0, 128, 0);
    case records::ResultClass::Measured: return QColor(Qt::red);
    case records::ResultClass::Detected: return QColor(128, 0, 0);
    }
    return {};
}

// Lays out from right to left: the legend's text width settles the right column, and the bars get
// what remains. All sizes are worked out anew on each paint, so a resize or a new font needs no
// other handling.
void StatisticsChart::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), palette().base());
    const int margin = Scaled(this, 8);
    const QFontMetrics fm(font());
    const QRect area = rect().adjusted(margin, margin, -margin, -margin);
    // Besides showing the hint, this return keeps a zero total from becoming a divisor below.
    if (statistics_.total.total == 0) {
        p.setPen(palette().text().color());
        p.drawText(area, Qt::AlignCenter, QStringLiteral("Нет проверок для подсчёта"));
        return;
    }

    // The ring of the total's classes on the right, its legend under it, as wide as the legend.
    const double total = static_cast<double>(statistics_.total.total);
    QStringList legend;
    int legendWidth = 0;
    for (const auto c : kClasses) {
        // QString::number writes a decimal point whatever the locale, so the separator is
        // exchanged afterwards: 1 of 8 gives "12.5", shown as "12,5" when the separator is a
        // comma. Shares are rounded one by one and need not add up to 100; three equal classes
        // show 33.3 each.
        QString share = QString::number(statistics_.total.of(c) * 100.0 / total, 'f', 1);
        share.replace(QLatin1Char('.'), QChar::fromLatin1(decimalSeparator_));
        legend << ClassName(c) + QStringLiteral(": ") + share + QStringLiteral(" %");
        // Measures a line as it is drawn later: a square swatch as wide as the font's ascent, a
        // gap, then the text.
        legendWidth = std::max(legendWidth, fm.ascent() + Scaled(this, 4) + fm.horizontalAdvance(legend.back()));
    }
    // Leaves room for four legend lines, one per entry of kClasses, and limits the ring to a third
    // of the width. For an area of 600 by 240 with a line height of 13 this is min(240 - 15 * 4,
    // 200) = 180.
    const int ringSide = std::min(area.height() - (fm.height() + 2) * 4, area.width() / 3);
    const int columnWidth = std::max(ringSide, legendWidth);
    const int columnLeft = area.right() - columnWidth;
    const QRect ring(columnLeft + (columnWidth - ringSide) / 2, area.top(), ringSide, ringSide);
    // Qt measures pie angles in sixteenths of a degree, anticlockwise from three o'clock. 90 * 16
    // therefore starts at twelve, and the negative spans run clockwise: a quarter share has span
    // -1440 and takes the angle from 1440 to 0.
    int angle = 90 * 16;
    for (const auto c : kClasses) {
        const int span = -static_cast<int>(std::lround(statistics_.total.of(c) / total * 360 * 16));
        p.setPen(Qt::NoPen);
        p.setBrush(classColour(c));
        p.drawPie(ring, angle, span);
        // The next slice starts at the rounded end of this one, so rounding opens no gap between
        // neighbours.
        angle += span;
    }
    // A disc in the background colour with half the diameter turns the pie into a ring: a side of
    // 180 is inset by 45 all round and leaves a hole of 90. The pen is still NoPen from the loop,
    // so the hole gets no outline.
    p.setBrush(palette().base());
    p.drawEllipse(ring.adjusted(ringSide / 4, ringSide / 4, -ringSide / 4, -ringSide / 4));
    int legendY = ring.bottom() + fm.height();
    for (std::size_t i = 0; i < kClasses.size(); ++i) {
        // legendY is the text's baseline, so the swatch starts one ascent above it to stand level
        // with the letters.
        const QRect swatch(columnLeft, legendY - fm.ascent(), fm.ascent(), fm.ascent());
        p.fillRect(swatch, classColour(kClasses[i]));
        p.setPen(palette().text().color());
        p.drawText(swatch.right() + Scaled(this, 4), legendY, legend[static_cast<qsizetype>(i)]);
        legendY += fm.height() + 2;
    }

    // A bar per group, stacked by class, scaled to the largest group.
    const QRect bars(area.left(), area.top(), columnLeft - area.left() - Scaled(this, 16), area.height() - fm.height() - 4);
    const auto& groups = statistics_.groups;
    if (groups.empty() || bars.width() <= 0) return;
    // Starting at 1 keeps the division below defined even if every group has a count of zero.
    std::size_t largest = 1;
    for (const auto& g : groups) largest = std::max(largest, g.counts.total);
    p.setPen(palette().mid().color());
    p.drawLine(bars.bottomLeft(), bars.bottomRight());
    const double slot = static_cast<double>(bars.width()) / static_cast<double>(groups.size());
    // A bar fills 70 % of its slot but stays at least one pixel wide. With 1000 groups on 500
    // pixels the slot is 0.5, so neighbouring bars overlap instead of vanishing.
    const double barWidth = std::max(1.0, slot * 0.7);
    // Decided once for all bars, so either every group gets a label or none does. A label wider
    // than its slot is cut with an ellipsis.
    const bool labels = slot >= fm.horizontalAdvance(QStringLiteral("00.0000"));
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const double x = bars.left() + slot * static_cast<double>(i) + (slot - barWidth) / 2;
        double y = bars.bottom();
        for (const auto c : kClasses) {
            // With bars 200 pixels high and a largest group of 50, a class count of 10 becomes 40
            // pixels. y then moves up by that height, so the first class of kClasses lies at the
            // bottom.
            const double h = groups[i].counts.of(c) * static_cast<double>(bars.height()) / static_cast<double>(largest);
            p.fillRect(QRectF(x, y - h, barWidth, h), classColour(c));
            y -= h;
        }
        if (labels) {
            p.setPen(palette().text().color());
            const QString label = fm.elidedText(QString::fromStdString(groups[i].label), Qt::ElideRight, static_cast<int>(slot));
            p.drawText(QRectF(bars.left() + slot * static_cast<double>(i), bars.bottom() + 2, slot, fm.height()),
                       Qt::AlignHCenter | Qt::AlignTop, label);
        }
    }
}

StatisticsWindow::StatisticsWindow(records::Connection& connection, StatisticsRequest request,
                                   Environment& environment, QWidget* parent)
    : QDialog(parent), connection_(connection), request_(std::move(request)), environment_(environment) {
    setWindowTitle(Caption());
    setFont(DesignFont());
    auto* layout = new QVBoxLayout(this);

    auto* top = new QHBoxLayout;
    auto* byLabel = new QLabel(QStringLiteral("&Группировать:"), this);
    grouping_ = new QComboBox(this);
    byLabel->setBuddy(grouping_);
    const std::pair<QString, records::StatisticsGrouping> fixed[] = {
        {QStringLiteral("по дням"), records::StatisticsGrouping::Day},
        {QStringLiteral("по неделям"), records::StatisticsGrouping::Week},
        {QStringLiteral("по месяцам"), records::StatisticsGrouping::Month},
        {QStringLiteral("по годам"), records::StatisticsGrouping::Year},
        {QStringLiteral("по приборам"), records::StatisticsGrouping::Device}};
    // The item data packs the grouping times 100 plus a free field number, which options() takes
    // apart again. The fixed groupings leave the last two digits at zero.
    for (const auto& [text, by] : fixed) grouping_->addItem(text, static_cast<int>(by) * 100);
    // Fields without a title are not offered. The stored number comes from n and not from the
    // position in the list, so a gap does not shift the fields after it.
    for (int n = 0; n < 10; ++n)
        if (!request_.freeFieldTitles[n].isEmpty())
            grouping_->addItem(QStringLiteral("по полю «") + request_.freeFieldTitles[n] + QStringLiteral("»"),
                               static_cast<int>(records::StatisticsGrouping::FreeField) * 100 + n + 1);
    // Index 2 is the entry for months. It is chosen before the signal is connected below, because
    // recompute() needs the table, the chart and the buttons, which do not exist yet.
    grouping_->setCurrentIndex(2);
    filter_ = new QLabel(request_.filterText, this);
    top->addWidget(byLabel);
    top->addWidget(grouping_);
    top->addSpacing(Scaled(this, 16));
    top->addWidget(filter_, 1);
    layout->addLayout(top);

    table_ = new QTableWidget(this);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    table_->setMinimumHeight(Scaled(this, 160));
    layout->addWidget(table_, 3);
    chart_ = new StatisticsChart(this);
    chart_->setDecimalSeparator(request_.format.decimalSeparator);
    layout->addWidget(chart_, 2);

    auto* buttons = new QDialogButtonBox(this);
    saveXlsx_ = buttons->addButton(QStringLiteral("Сохранить в &Excel…"), QDialogButtonBox::ActionRole);
    save_ = buttons->addButton(QStringLiteral("&Сохранить в CSV…"), QDialogButtonBox::ActionRole);
    print_ = buttons->addButton(QStringLiteral("&Печать…"), QDialogButtonBox::ActionRole);
    auto* close = buttons->addButton(QStringLiteral("&Закрыть"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);
    connect(saveXlsx_, &QPushButton::clicked, this, [this] { saveSheet(Sheet::Xlsx); });
    connect(save_, &QPushButton::clicked, this, [this] { saveSheet(Sheet::Csv); });
    connect(print_, &QPushButton::clicked, this, [this] { print(); });
    viewer_ = [this](const ReportPreparer& prepare) {
        // exec() returns only when the preview is closed, so the local dialog and the referenced
        // prepare function both last as long as they are used.
        TReportPreview preview(prepare, false, environment_, this);
        preview.exec();
    };
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(grouping_, &QComboBox::currentIndexChanged, this, [this] { recompute(); });

    resize(Scaled(this, 900), Scaled(this, 560));
    // Has to come last, as it fills the widgets created above. The signal connected before it
    // fires only on a later change, so the first figures need this call.
    recompute();
}

records::StatisticsOptions StatisticsWindow::options() const {
    records::StatisticsOptions options;
    const int code = grouping_->currentData().toInt();
    options.by = static_cast<records::StatisticsGrouping>(code / 100);
    if (options.by == records::StatisticsGrouping::FreeField) {
        options.freeField = code % 100;
        // Free field numbers count from 1 and the titles from 0: a code ending in 03 gives
        // freeField 3 and reads freeFieldTitles[2].
        options.freeFieldTitle = request_.freeFieldTitles[options.freeField - 1].toStdString();
    }
    options.adjustment = request_.adjustment;
    return options;
}

bool StatisticsWindow::recompute() {
    try {
        statistics_ = records::ComputeStatistics(connection_, request_.condition, options());
    } catch (const records::Error& e) {
        // The old figures are dropped and the table refilled before the message appears. Otherwise
        // numbers of the previous grouping would stand under the new one, with saving and printing
        // still enabled.
        statistics_ = {};
        fillTable();
        environment_.messages->show(this, Caption(), QString::fromStdString(e.what()), MessageIcon::Error);
        return false;
    }
    fillTable();
    return true;
}

void StatisticsWindow::fillTable() {
    const records::StatisticsOptions opts = options();
    const std::vector<std::string> titles = records::StatisticsColumnTitles(opts);
    const auto rows = records::StatisticsTable(statistics_, request_.format);
    table_->clear();
    // The column count must be set before the header labels, because setHorizontalHeaderLabels
    // only labels columns that exist.
    table_->setColumnCount(static_cast<int>(titles.size()));
    table_->setRowCount(static_cast<int>(rows.size()));
    QStringList headers;
    for (const std::string& t : titles) headers << QString::fromStdString(t);
    table_->setHorizontalHeaderLabels(headers);
    QFont bold = table_->font();
    bold.setBold(true);
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        for (int c = 0; c < static_cast<int>(rows[r].size()); ++c) {
            auto* item = new QTableWidgetItem(QString::fromStdString(rows[r][c]));
            item->setTextAlignment(c == 0 ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignRight | Qt::AlignVCenter);
            if (r + 1 == static_cast<int>(rows.size())) item->setFont(bold);  // the total
            // The table takes ownership of the item and deletes it at the next clear().
            table_->setItem(r, c, item);
        }
    }
    table_->resizeColumnsToContents();
    chart_->setStatistics(statistics_);
    save_->setEnabled(statistics_.total.total > 0);
    saveXlsx_->setEnabled(statistics_.total.total > 0);
    print_->setEnabled(statistics_.total.total > 0);
}

bool StatisticsWindow::print() {
    std::shared_ptr<const report::ReportTemplate> source;
    try {
        // The template is read again for each print, so a changed file takes effect without
        // reopening the window.
        source = std::make_shared<const report::ReportTemplate>(report::LoadTemplate(request_.templatePath));
    } catch (const report::Error& e) {
        environment_.messages->show(this, Caption(),
                                    QStringLiteral("Не удалось прочитать шаблон печати %1: %2")
                                        .arg(request_.templatePath, QString::fromStdString(e.what())),
                                    MessageIcon::Error);
        return false;
    }
    report::StatisticsPrint job;
    job.caption = request_.caption;
    job.filterText = request_.filterText;
    job.options = options();
    job.statistics = statistics_;
    job.format = request_.format;
    job.now = environment_.clock->now();
    // The template pointer and the job are captured by value, so the function depends on no local
    // of print() and can run repeatedly with another page limit on the same figures and the same
    // time.
    viewer_([source, job](int maxPages) { return report::PrepareStatisticsReport(source, job, maxPages); });
    // True means that the template was read and the viewer has returned; it does not tell whether
    // anything was printed.
    return true;
}

bool StatisticsWindow::saveSheet(Sheet kind) {
    const bool xlsx = kind == Sheet::Xlsx;
    FileDialogRequest request;
    request.save = true;
    request.title = QStringLiteral("Сохранить статистику");
    request.filter = xlsx ? QStringLiteral("Книги Excel (*.xlsx)") : QStringLiteral("Файлы CSV (*.csv)");
    request.defaultSuffix = xlsx ? QStringLiteral("xlsx") : QStringLiteral("csv");
    request.folderKey = settings::kSheetFolderKey;
    request.proposedName = QStringLiteral("статистика.") + request.defaultSuffix;
    const QString path = environment_.files->choose(this, request);
    // False stands for a cancelled choice as well as a failed write, but only the failure shows a
    // message.
    if (path.isEmpty()) return false;
    // Built from the stored figures without a new query, so the file matches the table on screen
    // even if the database has changed since.
    const records::SheetTable sheet = records::StatisticsSheet(options(), statistics_);
    try {
        if (xlsx)
            records::WriteXlsxTable(sheet, path.toStdString(), "Статистика");
        else
            records::WriteCsvTable(sheet, path.toStdString(), request_.format);
    } catch (const records::Error& e) {
        environment_.messages->show(this, Caption(), QString::fromStdString(e.what()), MessageIcon::Error);
        return false;
    }
    environment_.messages->show(this, Caption(), QStringLiteral("Статистика сохранена в файл %1").arg(path),
                                MessageIcon::Information);
    return true;
}

}  // namespace ui
