#include "ui/main_form.h"

#include <QCalendarWidget>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QDesktopServices>
#include <QDir>
#include <QGroupBox>
#include <QGuiApplication>
#include <QScreen>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressDialog>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <vector>

#include "records/compaction.h"
#include "records/connection.h"
#include "records/record_query.h"
#include "records/result_evaluation.h"
#include "records/tester_download.h"
#include "records/transfer.h"
#include "report/record_dataset.h"
#include "report/template.h"
#include "settings/config.h"
#include "settings/ini_file.h"
#include "ui/date_format.h"
#include "ui/find_dialog.h"
#include "ui/grid_layout.h"
#include "ui/grid_model.h"
#include "ui/grid_sort_setting.h"
#include "ui/gw_map_form.h"
#include "ui/icons.h"
#include "ui/input_number_form.h"
#include "ui/load_form.h"
#include "ui/results_grid.h"
#include "ui/scale.h"
#include "ui/setup_form.h"
#include "ui/window_geometry.h"

namespace ui {

namespace {

const QString kAllDevices = QStringLiteral("Все");

std::filesystem::path ToPath(const QString& path) {
    return std::filesystem::path(path.toStdU16String());
}

records::CalendarDate ToCalendar(const QDate& d) {
    return records::CalendarDate{d.year(), d.month(), d.day()};
}

QString Trimmed(const std::string& text) {
    return QString::fromStdString(text).trimmed();
}

QDate DateOfDays(double days) {
    return QDate(1899, 12, 30).addDays(static_cast<qint64>(std::floor(days)));
}

// The date-times of new records that the shown date range (`from` to `to`, as the record query
// takes it) leaves out, undated ones included.
std::vector<double> DaysOutside(const std::vector<double>& days, const QDate& from, const QDate& to) {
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
    QString line = QStringLiteral("\rВне показанных дат:       %1").arg(outside.size());
    if (const auto range = records::DatedRange(outside))
        line += QStringLiteral(" (с %1 по %2)")
                    .arg(FormatShortDate(DateOfDays(range->earliest), format),
                         FormatShortDate(DateOfDays(range->latest), format));
    return line;
}

}  // namespace

TMainForm::TMainForm(common::FormatSettings& format, const QString& programFolder, Environment environment,
                     QWidget* parent)
    : QMainWindow(parent), format_(format), env_(environment) {
    setObjectName(QStringLiteral("MainForm"));
    setFont(DesignFont());

    // 1-3: where the settings and the database are; the connection stays closed until the
    // activation sequence needs it.
    configPath_ = QDir(programFolder).filePath(QString::fromUtf8(settings::kConfigFileName));
    reportPath_ = QDir(programFolder).filePath(QStringLiteral("report.fr3"));
    downloading_ = false;
    ADOMainConnection = std::make_unique<records::Connection>(ToPath(QDir(programFolder).filePath(QStringLiteral("stat.mdb"))).string());
    ADOMainQuery = std::make_unique<records::RecordQuery>(*ADOMainConnection);

    buildMainPanel();
    buildRightPanel();
    auto* central = new QWidget(this);
    setCentralWidget(central);
    MainPanel->setParent(central);
    RightPanel->setParent(central);
    auto* layout = new QHBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(MainPanel, 1);
    layout->addWidget(RightPanel);

    // Designed client area; the window opens centred on the desktop.
    setMinimumSize(Scaled(this, 640), Scaled(this, 480));
    resize(Scaled(this, 742), Scaled(this, 525));
    // A screen too small for the design (or a large scale factor) gets a smaller window, never
    // one that reaches past the screen.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect client(QPoint(0, 0), size());
        client.moveCenter(screen->availableGeometry().center());
        setGeometry(FitInside(client, WindowFrame(this), screen->availableGeometry()));
        KeepInsideScreen(this);
    }
}

TMainForm::~TMainForm() {
    // The query dies with the members, before the widgets; the grid may still ask the model for
    // its rows while the window closes, so the model lets go of the query first.
    model_->setQuery(nullptr);
}

void TMainForm::setDialogs(TInputNumberForm* inputNumber, TLoadForm* load) {
    InputNumberForm_ = inputNumber;
    LoadForm_ = load;
}

void TMainForm::setMapAndSettingsDialogs(TGWMapForm* map, TSetupForm* setup) {
    GWMapForm_ = map;
    SetupForm_ = setup;
}

// ---------------------------------------------------------------------------------------------
// Layout

void TMainForm::buildRightPanel() {
    RightPanel = new QWidget(this);
    RightPanel->setObjectName(QStringLiteral("RightPanel"));
    RightPanel->setFixedWidth(Scaled(this, 130));
    RightPanel->installEventFilter(this);

    DataBaseGroupBox = new QGroupBox(QStringLiteral("База данных"), RightPanel);
    DataBaseGroupBox->setObjectName(QStringLiteral("DataBaseGroupBox"));
    DataBaseGroupBox->setGeometry(Scaled(this, 4), Scaled(this, 2), Scaled(this, 122), Scaled(this, 176));

    auto button = [this](const char* name, const QString& text, QStyle::StandardPixmap icon, int top) {
        auto* b = new QPushButton(style()->standardIcon(icon), text, DataBaseGroupBox);
        b->setObjectName(QString::fromLatin1(name));
        b->setGeometry(Scaled(this, 17), Scaled(this, top), Scaled(this, 87), Scaled(this, 25));
        b->setAutoDefault(false);
        return b;
    };
    LoadButton = button("LoadButton", QStringLiteral("Загрузить"), QStyle::SP_ArrowDown, 22);
    PrintBtn = button("PrintBtn", QStringLiteral("Печать"), QStyle::SP_FileDialogDetailedView, 54);
    ExportButton = button("ExportButton", QStringLiteral("Экспорт"), QStyle::SP_DialogSaveButton, 106);
    ImportButton = button("ImportButton", QStringLiteral("Импорт"), QStyle::SP_DialogOpenButton, 138);

    URLLabel = new QLabel(QStringLiteral("ООО \"ВЕСТАРИН\""), RightPanel);
    URLLabel->setObjectName(QStringLiteral("URLLabel"));
    URLLabel->setAlignment(Qt::AlignCenter);
    URLLabel->setCursor(Qt::PointingHandCursor);
    URLLabel->setGeometry(0, 0, Scaled(this, 130), URLLabel->sizeHint().height());
    URLLabel->installEventFilter(this);
    URLLabelMouseLeave();

    CloseBtn = new QPushButton(style()->standardIcon(QStyle::SP_DialogCloseButton), QStringLiteral("Выход"),
                               RightPanel);
    CloseBtn->setObjectName(QStringLiteral("CloseBtn"));
    CloseBtn->setGeometry(Scaled(this, 21), 0, Scaled(this, 87), Scaled(this, 25));
    CloseBtn->setAutoDefault(false);

    connect(LoadButton, &QPushButton::clicked, this, [this] { RunHandler([this] { LoadBitBtnClick(); }); });
    connect(PrintBtn, &QPushButton::clicked, this, [this] { RunHandler([this] { PrintBitBtnClick(); }); });
    connect(ExportButton, &QPushButton::clicked, this, [this] { RunHandler([this] { ExportBitBtnClick(); }); });
    connect(ImportButton, &QPushButton::clicked, this, [this] { RunHandler([this] { ImportBitBtnClick(); }); });
    connect(CloseBtn, &QPushButton::clicked, this, [this] { CloseBtnClick(); });
}

void TMainForm::buildMainPanel() {
    MainPanel = new QWidget(this);
    MainPanel->setObjectName(QStringLiteral("MainPanel"));

    FilterGroupBox = new QGroupBox(QStringLiteral("Фильтр:"), MainPanel);
    FilterGroupBox->setObjectName(QStringLiteral("FilterGroupBox"));
    FilterGroupBox->setFixedHeight(Scaled(this, 58));

    auto place = [this](QWidget* w, const char* name, int x, int y, int width, int height) {
        w->setObjectName(QString::fromLatin1(name));
        w->setGeometry(Scaled(this, x), Scaled(this, y), Scaled(this, width), Scaled(this, height));
    };

    DeviceGroupBox = new QGroupBox(QStringLiteral("Прибор:"), FilterGroupBox);
    place(DeviceGroupBox, "DeviceGroupBox", 6, 13, 128, 43);
    DeviceComboBox = new QComboBox(DeviceGroupBox);
    place(DeviceComboBox, "DeviceComboBox", 6, 16, 88, 22);
    DeviceComboBox->setEditable(false);
    DeviceComboBox->addItem(kAllDevices);
    DeviceComboBox->setCurrentIndex(0);
    DeviceComboBox->installEventFilter(this);
    NumberSpeedButton = new QToolButton(DeviceGroupBox);
    place(NumberSpeedButton, "NumberSpeedButton", 98, 15, 24, 24);
    NumberSpeedButton->setIcon(NumberIcon());
    NumberSpeedButton->setToolTip(QStringLiteral("Ввести номер"));

    DateGroupBox = new QGroupBox(QStringLiteral("Дата:"), FilterGroupBox);
    place(DateGroupBox, "DateGroupBox", 140, 13, 262, 43);
    FromLabel = new QLabel(QStringLiteral("От:"), DateGroupBox);
    place(FromLabel, "FromLabel", 6, 20, 20, 15);
    DateTimePicker1 = new QDateEdit(DateGroupBox);
    place(DateTimePicker1, "DateTimePicker1", 26, 16, 92, 22);
    ToLabel = new QLabel(QStringLiteral("до:"), DateGroupBox);
    place(ToLabel, "ToLabel", 124, 20, 18, 15);
    DateTimePicker2 = new QDateEdit(DateGroupBox);
    place(DateTimePicker2, "DateTimePicker2", 142, 16, 92, 22);
    for (QDateEdit* picker : {DateTimePicker1, DateTimePicker2}) {
        picker->setCalendarPopup(true);
        picker->setMinimumDate(QDate(1900, 1, 1));
        picker->setDisplayFormat(QtShortDateFormat(format_));
        picker->setDate(env_.clock->now().date());
        // The calendar's closing is what applies the range.
        picker->calendarWidget()->window()->installEventFilter(this);
    }
    FilterSpeedButton = new QToolButton(DateGroupBox);
    place(FilterSpeedButton, "FilterSpeedButton", 236, 15, 24, 24);
    FilterSpeedButton->setCheckable(true);
    FilterSpeedButton->setAutoRaise(true);
    FilterSpeedButton->setChecked(false);
    FilterSpeedButton->setIcon(DateRangeIcon());
    FilterSpeedButton->setToolTip(QStringLiteral("Показать записи за выбранный промежуток"));

    FindButton = new QPushButton(style()->standardIcon(QStyle::SP_FileDialogContentsView), QStringLiteral("Поиск"),
                                 FilterGroupBox);
    place(FindButton, "FindButton", 410, 24, 82, 25);
    FindButton->setAutoDefault(false);

    StatDBGridEh = new ResultsGrid(MainPanel);
    model_ = new RecordGridModel(format_, this);
    model_->setQuery(ADOMainQuery.get());
    StatDBGridEh->setModel(model_);
    for (int c = 0; c < kGridColumnCount; ++c) {
        StatDBGridEh->setColumnWidth(c, StatDBGridEh->fittedColumnWidth(c, Scaled(this, GridColumns()[c].width)));
        hiddenWidth_[static_cast<std::size_t>(c)] = StatDBGridEh->columnWidth(c);
        StatDBGridEh->setColumnHidden(c, !GridColumns()[c].shownAtStart);
    }

    InfoStatusBar = new QStatusBar(MainPanel);
    InfoStatusBar->setObjectName(QStringLiteral("InfoStatusBar"));
    InfoStatusBar->setFixedHeight(Scaled(this, 19));
    InfoStatusBar->setSizeGripEnabled(false);
    const int widths[3] = {200, 300, 300};
    for (int i = 0; i < 3; ++i) {
        panels_[i] = new QLabel(InfoStatusBar);
        panels_[i]->setObjectName(QStringLiteral("InfoStatusBarPanel%1").arg(i));
        panels_[i]->setFixedWidth(Scaled(this, widths[i]));
        panels_[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        InfoStatusBar->addWidget(panels_[i]);
    }

    auto* layout = new QVBoxLayout(MainPanel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(FilterGroupBox);
    layout->addWidget(StatDBGridEh, 1);
    layout->addWidget(InfoStatusBar);

    findDialog_ = new FindDialog(*StatDBGridEh, *env_.messages, this);

    // The window has no menu bar; the grid's context menu is where the database's upkeep lives.
    StatDBGridMenu = new QMenu(StatDBGridEh);
    StatDBGridMenu->setObjectName(QStringLiteral("StatDBGridMenu"));
    CompactDatabaseAction = StatDBGridMenu->addAction(QStringLiteral("Сжать базу данных"));
    CompactDatabaseAction->setObjectName(QStringLiteral("CompactDatabaseAction"));
    StatDBGridEh->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(StatDBGridEh, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { StatDBGridMenu->popup(StatDBGridEh->viewport()->mapToGlobal(at)); });
    connect(CompactDatabaseAction, &QAction::triggered, this, [this] { RunHandler([this] { CompactDatabaseClick(); }); });
    AddSheetAndBackupActions();

    connect(FilterSpeedButton, &QToolButton::clicked, this, [this] { RunHandler([this] { FilterClick(); }); });
    connect(DeviceComboBox, &QComboBox::activated, this, [this] { RunHandler([this] { DeviceComboBoxChange(); }); });
    connect(NumberSpeedButton, &QToolButton::clicked, this,
            [this] { RunHandler([this] { NumberSpeedButtonClick(); }); });
    connect(FindButton, &QPushButton::clicked, this, [this] { RunHandler([this] { FindButtonClick(); }); });
    connect(StatDBGridEh, &ResultsGrid::findRequested, this, [this] { RunHandler([this] { FindButtonClick(); }); });
    connect(StatDBGridEh, &ResultsGrid::deleteRequested, this, [this] { RunHandler([this] { DeleteRows(); }); });
    StatDBGridEh->installEventFilter(this);
    StatDBGridEh->viewport()->installEventFilter(this);
    connect(StatDBGridEh->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int column) { RunHandler([this, column] { StatDBGridEhTitleClick(column); }); });
    connect(StatDBGridEh->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { ADOMainQueryAfterScroll(); });
    connect(StatDBGridEh->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { StatDBGridEhSelectionChanged(); });
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == RightPanel && event->type() == QEvent::Resize) {
        FormResize();
    } else if (watched == URLLabel) {
        if (event->type() == QEvent::Enter)
            URLLabelMouseEnter();
        else if (event->type() == QEvent::Leave)
            URLLabelMouseLeave();
        else if (event->type() == QEvent::MouseButtonRelease)
            URLLabelClick();
    } else if (watched == StatDBGridEh && event->type() == QEvent::KeyPress) {
        bool handled = false;
        RunHandler([&] { handled = StatDBGridEhKeyDown(*static_cast<QKeyEvent*>(event)); });
        if (handled)
            return true;
    } else if (watched == StatDBGridEh->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        const QPoint point = static_cast<QMouseEvent*>(event)->position().toPoint();
        RunHandler([this, point] { StatDBGridEhDblClick(point); });
    } else if (watched == DeviceComboBox && event->type() == QEvent::KeyPress) {
        // Typing a character drops the list down; the list then finds the entry.
        auto* key = static_cast<QKeyEvent*>(event);
        if (!key->text().isEmpty() && key->text()[0].isPrint() && !(key->modifiers() & Qt::ControlModifier)) {
            DeviceComboBox->showPopup();
            QKeyEvent copy(QEvent::KeyPress, key->key(), key->modifiers(), key->text());
            QCoreApplication::sendEvent(DeviceComboBox->view(), &copy);
            return true;
        }
    } else if (event->type() == QEvent::Hide &&
               (watched == DateTimePicker1->calendarWidget()->window() ||
                watched == DateTimePicker2->calendarWidget()->window())) {
        RunHandler([this] { DateChange(); });
    }
    return QMainWindow::eventFilter(watched, event);
}

void TMainForm::FormResize() {
    const int height = RightPanel->height();
    CloseBtn->move(CloseBtn->x(), height - CloseBtn->height() - 25);
    URLLabel->move(URLLabel->x(), height - URLLabel->height() - 100);
}

void TMainForm::URLLabelMouseEnter() {
    QFont f = URLLabel->font();
    f.setUnderline(true);
    URLLabel->setFont(f);
    URLLabel->setStyleSheet(QStringLiteral("color: red;"));
}

void TMainForm::URLLabelMouseLeave() {
    QFont f = URLLabel->font();
    f.setUnderline(false);
    f.setBold(false);
    f.setItalic(false);
    f.setStrikeOut(false);
    URLLabel->setFont(f);
    URLLabel->setStyleSheet(QStringLiteral("color: blue;"));
}

QString TMainForm::softwarePageUrl() const {
    QString host = QString::fromLatin1(kDefaultSiteHost);
    try {
        const settings::IniFile ini(ToPath(configPath_));
        if (auto value = ini.readKey(settings::kRunSection, kSiteHostKey); value && !Trimmed(*value).isEmpty())
            host = Trimmed(*value);
    } catch (...) {
        // Housekeeping: the default host serves.
    }
    return QStringLiteral("http://") + host + QString::fromLatin1(kSoftwarePath);
}

void TMainForm::URLLabelClick() {
    // The outcome is of no concern: nothing is reported either way.
    QDesktopServices::openUrl(QUrl(softwarePageUrl()));
}

// ---------------------------------------------------------------------------------------------
// Lifecycle

bool TMainForm::event(QEvent* e) {
    if (e->type() == QEvent::WindowActivate)
        ActivateOnce();
    if (e->type() == QEvent::Show) {
        // Again once the window system has put its frame round the window.
        KeepInsideScreen(this);
        QTimer::singleShot(0, this, [this] { KeepInsideScreen(this); });
    }
    if (e->type() == QEvent::Show && !activated_) {
        // A display without a window manager may never activate the window; the sequence
        // then runs once the window is on screen.
        QTimer::singleShot(0, this, [this] { ActivateOnce(); });
    }
    return QMainWindow::event(e);
}

void TMainForm::ActivateOnce() {
    // Only the first activation: the modal dialogs give the focus back many times.
    if (activated_)
        return;
    activated_ = true;
    RunHandler([this] { FormActivate(); });
}

void TMainForm::RunHandler(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        showMessage(QCoreApplication::applicationName(), QString::fromUtf8(e.what()), MessageIcon::Error);
    } catch (...) {
        showMessage(QCoreApplication::applicationName(), QString(), MessageIcon::Error);
    }
}

void TMainForm::showMessage(const QString& caption, const QString& text, MessageIcon icon) {
    env_.messages->show(this, caption, text, icon);
}

void TMainForm::FormActivate() {
    LoadReportTemplate();
    RestoreGridLayout();
    ApplySettings();
    const QDate today = env_.clock->now().date();
    const QString dateFormat = QtShortDateFormat(format_);
    DateTimePicker1->setDisplayFormat(dateFormat);
    DateTimePicker2->setDisplayFormat(dateFormat);
    DateTimePicker2->setDate(today);
    DateTimePicker1->setDate(today.addDays(-6));
    FilterSpeedButton->setChecked(true);
    records::SchemaCheck(*ADOMainConnection);
    ApplyFilter();
    FillDeviceList();
    DeviceComboBox->setCurrentIndex(0);
    if (!ADOMainQuery->isOpen()) {
        const std::string command = ADOMainQuery->command();
        reopenQuery([this, &command] { ADOMainQuery->open(command); });
    }
    RestoreGridSort();
}

void TMainForm::ApplySettings() {
    bool maximise = false;
    try {
        const settings::IniFile ini(ToPath(configPath_));
        const std::vector<std::string> run = ini.readSection(settings::kRunSection);
        maximise = settings::switchOn(run, settings::kMaximizedKey);
        previewExportButton_ = settings::switchOn(run, settings::kExportKey);
        ADOMainConnection->setBackupKeep(settings::readBackupKeep(ini));
        baseCaption_ = QString::fromStdString(settings::displayName(run));
        setWindowTitle(baseCaption_ + QStringLiteral(" ") + QString::fromLatin1(kVersionText));

        const std::vector<std::string> entries = ini.readSection(settings::kTitlesSection);
        if (!entries.empty()) {
            QStringList lines;
            for (const std::string& e : entries)
                lines.push_back(QString::fromStdString(e));
            std::stable_sort(lines.begin(), lines.end(), [](const QString& a, const QString& b) {
                return QString::compare(a, b, Qt::CaseInsensitive) < 0;
            });
            const int reportWidth = reportLoaded_ ? ReportFieldWidth(static_cast<int>(lines.size())) : 0;
            for (int n = 0; n < 10; ++n) {
                setColumnShown(kFirstFreeFieldColumn + n, false);
                if (reportLoaded_)
                    HideReportField(n + 1);
            }
            int reportSlot = 0;
            for (const QString& line : lines) {
                if (line.isEmpty() || !line[0].isDigit() || line[0].digitValue() < 0 || line[0].digitValue() > 9)
                    continue;
                const int k = line[0].digitValue();
                const QString title = line.mid(2, 30);
                setColumnShown(kFirstFreeFieldColumn + k, true);
                model_->setTitle(kFirstFreeFieldColumn + k, title);
                if (reportLoaded_)
                    ShowReportField(k + 1, title, reportWidth, reportSlot++);
            }
        }
    } catch (...) {
        // Settings that cannot be read leave what was already applied.
    }
    if (maximise)
        setWindowState(windowState() | Qt::WindowMaximized);
}

void TMainForm::closeEvent(QCloseEvent* event) {
    // FormCloseQuery
    if (!env_.messages->ask(this, QStringLiteral("Выход"), QStringLiteral("Выйти из программы?"))) {
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
}

void TMainForm::CloseBtnClick() {
    close();
}

void TMainForm::FormClose() {
    SaveGridLayout();
    SaveGridSort();
    if (reportLoaded_)
        frxMainReport_.reset();
    reportLoaded_ = false;
    model_->beginReload();
    ADOMainQuery->close();
    model_->endReload();
}

// ---------------------------------------------------------------------------------------------
// Filter and record query

records::FilterInput TMainForm::filterInput() const {
    records::FilterInput in;
    in.dateFilterOn = FilterSpeedButton->isChecked();
    in.from = ToCalendar(DateTimePicker1->date());
    in.to = ToCalendar(DateTimePicker2->date());
    in.deviceIndex = DeviceComboBox->currentIndex();
    in.deviceText = in.deviceIndex > 0 ? DeviceComboBox->currentText().toStdString() : std::string();
    return in;
}

void TMainForm::suspendGrid() {
    ++controlsDisabled_;
}

void TMainForm::resumeGrid() {
    if (controlsDisabled_ > 0)
        --controlsDisabled_;
}

// Closes and re-opens the record query with the grid's updates suspended. The grid comes back
// on its first row with the status panels refreshed, also when the open fails.
void TMainForm::reopenQuery(const std::function<void()>& open) {
    suspendGrid();
    model_->beginReload();
    struct Resume {
        TMainForm* f;
        ~Resume() {
            f->model_->endReload();
            f->resumeGrid();
            f->StatDBGridEh->moveToRow(0);
            f->ADOMainQueryAfterScroll();
        }
    } resume{this};
    ADOMainQuery->close();
    open();
}

void TMainForm::ApplyFilter(bool force) {
    FilterSpeedButton->setToolTip(FilterSpeedButton->isChecked()
                                      ? QStringLiteral("Показаны записи за выбранный промежуток")
                                      : QStringLiteral("Показать записи за выбранный промежуток"));
    const std::string command = records::RecordQueryCommand(records::FilterCondition(filterInput()));
    // A query whose open failed holds its command but no rows: the same filter tries again.
    if (!force && ADOMainQuery->isOpen() && QString::fromStdString(command) == Trimmed(ADOMainQuery->command()))
        return;
    sortColumn_ = -1;
    StatDBGridEh->horizontalHeader()->setSortIndicatorShown(false);
    StatDBGridEh->clearSelection();
    reopenQuery([this, &command] { ADOMainQuery->open(command); });
}

void TMainForm::FillDeviceList() {
    DeviceComboBox->clear();
    DeviceComboBox->addItem(kAllDevices);
    DeviceComboBox->setCurrentIndex(-1);
    for (const std::string& device : records::DeviceList(*ADOMainConnection))
        DeviceComboBox->addItem(QString::fromStdString(device));
    DeviceComboBox->setCurrentIndex(-1);
}

void TMainForm::FilterClick() {
    ApplyFilter();
}

void TMainForm::DateChange() {
    FilterSpeedButton->setChecked(true);
    ApplyFilter();
}

void TMainForm::DeviceComboBoxChange() {
    ApplyFilter();
}

void TMainForm::NumberSpeedButtonClick() {
    if (InputNumberForm_ == nullptr || InputNumberForm_->exec() != QDialog::Accepted)
        return;
    const int index = DeviceComboBox->findText(InputNumberForm_->number(), Qt::MatchFixedString);
    if (index < 0)
        return;
    DeviceComboBox->setCurrentIndex(index);
    DeviceComboBoxChange();
}

void TMainForm::FindButtonClick() {
    findDialog_->prepare();
    findDialog_->exec();
    StatDBGridEh->setFocus();
}

void TMainForm::SelectDeviceInFilter(const QString& instrument) {
    int index = DeviceComboBox->findText(instrument, Qt::MatchFixedString);
    if (index < 0) {
        DeviceComboBox->addItem(instrument);
        index = DeviceComboBox->count() - 1;
    }
    DeviceComboBox->setCurrentIndex(index);
    ApplyFilter();
}

// ---------------------------------------------------------------------------------------------
// Grid and status bar

void TMainForm::setStatus(int panel, const QString& text) {
    panels_[panel]->setText(text);
}

QString TMainForm::statusText(int panel) const {
    return panel >= 0 && panel < 3 ? panels_[panel]->text() : QString();
}

void TMainForm::ADOMainQueryAfterScroll() {
    if (downloading_) {
        setStatus(0, QStringLiteral("Загрузка данных"));
        setStatus(1, QString());
        setStatus(2, QString());
        return;
    }
    if (controlsDisabled_ > 0)
        return;
    setStatus(0, QStringLiteral("Показано записей: ") + QString::number(model_->rowCount()));
    const QModelIndex current = StatDBGridEh->currentIndex();
    setStatus(1, QStringLiteral("Текущая запись: ") + QString::number(current.isValid() ? current.row() + 1 : 0));
    StatDBGridEhSelectionChanged();
}

void TMainForm::StatDBGridEhSelectionChanged() {
    const std::size_t selected = StatDBGridEh->selectedRows().size();
    setStatus(2, selected > 0 ? QStringLiteral("Выбрано: ") + QString::number(selected) : QString());
}

void TMainForm::StatDBGridEhTitleClick(int column) {
    SortGrid(column, column == sortColumn_ ? !sortAscending_ : true);
}

void TMainForm::SortGrid(int column, bool ascending) {
    if (!ADOMainQuery->isOpen() || column < 0 || column >= kGridColumnCount)
        return;
    reopenQuery([this, column, ascending] {
        // Results are texts ("Обнаружен", ">2,500", "1,186"): they sort by the value they stand
        // for, so the highest results come together. Every other column sorts as stored.
        if (column == kResultColumn)
            ADOMainQuery->reorder(GridColumns()[column].field, ascending, records::GetResultValue);
        else
            ADOMainQuery->reorder(GridColumns()[column].field, ascending);
    });
    sortColumn_ = column;
    sortAscending_ = ascending;
    QHeaderView* header = StatDBGridEh->horizontalHeader();
    header->setSortIndicatorShown(true);
    header->setSortIndicator(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void TMainForm::DeleteRows() {
    if (!ADOMainQuery->isOpen() || model_->rowCount() == 0)
        return;
    std::vector<int> rows = StatDBGridEh->selectedRows();
    const bool selection = !rows.empty();
    if (!selection) {
        const QModelIndex current = StatDBGridEh->currentIndex();
        if (!current.isValid())
            return;
        rows.push_back(current.row());
    }
    // A database that cannot be written refuses before the question.
    ADOMainConnection->checkWritable();
    const QString question = selection ? QStringLiteral("Удалить выбранные записи (%1)?").arg(rows.size())
                                       : QStringLiteral("Удалить запись?");
    if (!env_.messages->ask(this, QStringLiteral("Подтверждение"), question))
        return;
    const int keepRow = rows.front();
    std::vector<std::size_t> positions(rows.begin(), rows.end());
    suspendGrid();
    model_->beginReload();
    struct Resume {
        TMainForm* f;
        int row;
        ~Resume() {
            f->model_->endReload();
            f->resumeGrid();
            f->StatDBGridEh->moveToRow(std::min(row, f->model_->rowCount() - 1));
            f->ADOMainQueryAfterScroll();
        }
    } resume{this, keepRow};
    ADOMainQuery->deleteRows(std::move(positions));
}

bool TMainForm::StatDBGridEhKeyDown(const QKeyEvent& key) {
    // The key S itself, whatever the keyboard layout: on the Russian layout it types "Ы".
    const bool keyS = key.key() == Qt::Key_S || key.key() == 0x042B;
    const Qt::KeyboardModifiers mods = key.modifiers() & (Qt::ControlModifier | Qt::AltModifier);
    if (!keyS || mods != (Qt::ControlModifier | Qt::AltModifier))
        return false;
    if (SetupForm_ == nullptr)
        return true;
    SetupForm_->LoadFromIni(configPath_);
    if (SetupForm_->exec() != QDialog::Accepted)
        return true;
    configPath_ = SetupForm_->IniFileName();
    RestoreGridLayout();
    ApplySettings();
    setWindowTitle(configPath_ + QStringLiteral(" - ") + baseCaption_);
    return true;
}

void TMainForm::StatDBGridEhDblClick(const QPoint& point) {
    // The point of the double click is where the cursor was; its first click has made the
    // row current. The title row is a widget of its own and never comes here.
    if (StatDBGridEh->rowAt(point.y()) < 0 || GWMapForm_ == nullptr || !ADOMainQuery->isOpen())
        return;
    const QModelIndex current = StatDBGridEh->currentIndex();
    if (!current.isValid())
        return;
    const auto row = static_cast<std::size_t>(current.row());
    const QString lat = QString::fromStdString(ADOMainQuery->text(row, ADOMainQuery->columnIndex("GPSLAD"), format_));
    const QString lon = QString::fromStdString(ADOMainQuery->text(row, ADOMainQuery->columnIndex("GPSLOD"), format_));
    if (lat.isEmpty() || lon.isEmpty())
        return;
    settings::MapHosts hosts;
    try {
        hosts = settings::readMapHosts(settings::IniFile(ToPath(configPath_)));
    } catch (...) {
        // Housekeeping: the default hosts serve.
    }
    GWMapForm_->setHosts(hosts);
    if (!GWMapForm_->InternetAvailable()) {
        showMessage(QCoreApplication::applicationName(),
                    QStringLiteral("Для просмотра местоположения требуется соединение с сайтом ") +
                        QString::fromStdString(hosts.check) + QStringLiteral("!"),
                    MessageIcon::None);
        return;
    }
    GWMapForm_->LoadPosition(lat, lon);
    GWMapForm_->exec();
}

void TMainForm::setColumnShown(int column, bool shown) {
    const auto c = static_cast<std::size_t>(column);
    const bool hidden = StatDBGridEh->isColumnHidden(column);
    if (shown && hidden) {
        StatDBGridEh->setColumnHidden(column, false);
        StatDBGridEh->setColumnWidth(column, hiddenWidth_[c]);
    } else if (!shown && !hidden) {
        hiddenWidth_[c] = StatDBGridEh->columnWidth(column);
        StatDBGridEh->setColumnHidden(column, true);
    }
}

int TMainForm::columnWidth(int column) const {
    return StatDBGridEh->isColumnHidden(column) ? hiddenWidth_[static_cast<std::size_t>(column)]
                                                : StatDBGridEh->columnWidth(column);
}

void TMainForm::setColumnWidth(int column, int width) {
    if (StatDBGridEh->isColumnHidden(column))
        hiddenWidth_[static_cast<std::size_t>(column)] = width;
    else
        StatDBGridEh->setColumnWidth(column, width);
}

void TMainForm::SaveGridLayout() {
    try {
        settings::IniFile ini(ToPath(configPath_));
        ini.eraseSection(settings::kGridLayoutSection);
        const QHeaderView* header = StatDBGridEh->horizontalHeader();
        for (int visual = 0; visual < header->count(); ++visual) {
            const int logical = header->logicalIndex(visual);
            GridLayoutEntry entry;
            entry.position = visual;
            entry.width = static_cast<int>(std::lround(columnWidth(logical) / DpiFactor(this)));
            entry.sortMarker = logical == sortColumn_ ? (sortAscending_ ? 2 : 1) : 0;
            entry.visible = !header->isSectionHidden(logical);
            entry.sortIndex = logical == sortColumn_ ? 1 : 0;
            ini.writeKey(settings::kGridLayoutSection, GridLayoutKey(GridColumns()[logical].field),
                         FormatGridLayoutValue(entry));
        }
    } catch (...) {
        // Housekeeping: the layout is simply not kept.
    }
}

void TMainForm::RestoreGridLayout() {
    try {
        const settings::IniFile ini(ToPath(configPath_));
        const std::vector<std::string> entries = ini.readSection(settings::kGridLayoutSection);
        QHeaderView* header = StatDBGridEh->horizontalHeader();
        std::vector<int> order;      // logical columns in the current order
        std::vector<int> wanted;     // their wanted positions
        for (int visual = 0; visual < header->count(); ++visual) {
            const int logical = header->logicalIndex(visual);
            order.push_back(logical);
            int position = visual;
            if (auto value = settings::findEntry(entries, GridLayoutKey(GridColumns()[logical].field))) {
                const ParsedGridLayout parsed = ParseGridLayoutValue(*value);
                if (parsed.position)
                    position = *parsed.position;
                if (parsed.width)
                    setColumnWidth(logical, Scaled(this, *parsed.width));
            }
            wanted.push_back(position);
        }
        for (int p = 0; p < header->count(); ++p) {
            const auto it = std::find(wanted.begin(), wanted.end(), p);
            if (it == wanted.end())
                continue;
            const int logical = order[static_cast<std::size_t>(it - wanted.begin())];
            header->moveSection(header->visualIndex(logical), p);
        }
    } catch (...) {
        // Housekeeping: the grid keeps its layout.
    }
}

void TMainForm::SaveGridSort() {
    try {
        settings::IniFile ini(ToPath(configPath_));
        std::optional<GridSort> sort;
        if (sortColumn_ >= 0)
            sort = GridSort{sortColumn_, sortAscending_};
        WriteGridSort(ini, sort);
    } catch (...) {
        // Housekeeping: the sort is simply not kept.
    }
}

void TMainForm::RestoreGridSort() {
    std::optional<GridSort> sort;
    try {
        sort = ParseGridSort(settings::IniFile(ToPath(configPath_)).readSection(settings::kSortSection));
    } catch (...) {
        // Housekeeping: the grid stays unsorted.
    }
    // A column the settings hide would sort the grid with no arrow to tell by what.
    if (sort && !StatDBGridEh->isColumnHidden(sort->column))
        SortGrid(sort->column, sort->ascending);
}

// ---------------------------------------------------------------------------------------------
// Database buttons

void TMainForm::LoadBitBtnClick() {
    downloading_ = true;
    suspendGrid();
    struct Finish {
        TMainForm* f;
        ~Finish() {
            f->resumeGrid();
            f->StatDBGridEh->setFocus();
            f->downloading_ = false;
            f->ADOMainQueryAfterScroll();
        }
    } finish{this};
    if (LoadForm_ == nullptr)
        return;
    // A database that cannot be written refuses before the tester is asked anything.
    ADOMainConnection->checkWritable();
    LoadForm_->setConnection(ADOMainConnection.get());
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
    // New records that the shown dates leave out would look lost in the grid: the summary then
    // offers the dates of the whole download. Undated records no dates show are only counted.
    std::optional<records::DaysRange> downloaded;
    if (FilterSpeedButton->isChecked()) {
        const std::vector<double> outside =
            DaysOutside(LoadForm_->newRecordDays(), DateTimePicker1->date(), DateTimePicker2->date());
        summary += OutsideDatesLine(outside, format_);
        if (records::DatedRange(outside))
            downloaded = records::DatedRange(LoadForm_->newRecordDays());
    }
    const QString caption = QStringLiteral("Загружено данных");
    if (!downloaded) {
        showMessage(caption, summary, MessageIcon::None);
    } else if (env_.messages->ask(this, caption,
                                  summary + QStringLiteral("\r\r") +
                                      QString::fromStdString(records::ShowDownloadedRecordsText()))) {
        // The filter below runs with these dates.
        DateTimePicker1->setDate(DateOfDays(downloaded->earliest));
        DateTimePicker2->setDate(DateOfDays(downloaded->latest));
    }
    SelectDeviceInFilter(LoadForm_->instrumentNumber());
    if (LoadForm_->newRecords() > 0)
        ApplyFilter(true);
}

void TMainForm::ExportBitBtnClick() {
    if (!ADOMainQuery->isOpen() || ADOMainQuery->recordCount() == 0) {
        showMessage(QStringLiteral("Ошибка!"), QString::fromStdString(records::NoDataToExportText()), MessageIcon::Error);
        return;
    }
    FileDialogRequest request;
    request.save = true;
    request.title = QStringLiteral("Экспорт данных из базы");
    request.filter = QStringLiteral("Access Data Base (*.mdb)");
    request.defaultSuffix = QStringLiteral("mdb");
    request.directory = QStringLiteral(".");
    request.proposedName = FormatShortDate(env_.clock->now().date(), format_) + QStringLiteral(".mdb");
    const QString path = env_.files->choose(this, request);
    if (path.isEmpty())
        return;
    std::size_t exported = 0;
    try {
        exported = records::ExportTests(*ADOMainConnection, ToPath(path).string(),
                                        records::FilterCondition(filterInput()));
    } catch (const records::CreateDatabaseError&) {
        showMessage(QStringLiteral("Ошибка!"), QString::fromStdString(records::CannotCreateDatabaseText()),
                    MessageIcon::Warning);
        return;
    }
    showMessage(QStringLiteral("Информация."), QString::fromStdString(records::ExportSummaryText(exported)),
                MessageIcon::Information);
}

void TMainForm::ImportBitBtnClick() {
    // A database that cannot be written refuses before a file is chosen.
    ADOMainConnection->checkWritable();
    FileDialogRequest request;
    request.save = false;
    request.title = QStringLiteral("Импорт файлов в базу");
    request.filter = QStringLiteral("Access Data Base (*.mdb)");
    request.defaultSuffix = QStringLiteral("mdb");
    request.directory = QStringLiteral(".");
    const QString path = env_.files->choose(this, request);
    if (path.isEmpty())
        return;
    try {
        const records::ImportCounts counts = records::ImportTests(*ADOMainConnection, ToPath(path).string());
        showMessage(QStringLiteral("Информация."), QString::fromStdString(records::ImportSummaryText(counts)),
                    MessageIcon::Information);
        const QString chosen = DeviceComboBox->currentText();
        FillDeviceList();
        DeviceComboBox->setCurrentIndex(DeviceComboBox->findText(chosen, Qt::MatchFixedString));
        if (counts.added > 0) {
            const std::string command = ADOMainQuery->command();
            reopenQuery([this, &command] { ADOMainQuery->open(command); });
        }
    } catch (const std::exception&) {
        showMessage(QStringLiteral("Ошибка!"), QString::fromStdString(records::ImportFailedText()), MessageIcon::Warning);
    }
}

void TMainForm::CompactDatabaseClick() {
    // A database that cannot be written refuses before anything is closed.
    ADOMainConnection->checkWritable();
    const bool wasOpen = ADOMainQuery->isOpen();
    const std::string command = ADOMainQuery->command();
    QProgressDialog progress(QStringLiteral("Сжатие базы данных..."), QString(), 0, 100, this);
    progress.setWindowTitle(QCoreApplication::applicationName());
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(500);
    progress.setAutoClose(false);
    records::CompactionSizes sizes;
    QString failure;
    // The query and the connection let go of the file while it is replaced; the grid comes
    // back with the same command, the filter's and the sort's.
    reopenQuery([&] {
        try {
            sizes = records::CompactDatabase(*ADOMainConnection, [&](int percent) { progress.setValue(percent); });
        } catch (const records::Error& e) {
            failure = QString::fromStdString(e.what());
        }
        progress.close();
        if (wasOpen)
            ADOMainQuery->open(command);
    });
    if (!failure.isEmpty()) {
        showMessage(QStringLiteral("Ошибка!"), failure, MessageIcon::Warning);
        return;
    }
    showMessage(QStringLiteral("Информация."), QString::fromStdString(records::CompactionDoneText(sizes)),
                MessageIcon::Information);
}

}  // namespace ui
