#include "ui/main_form.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QGroupBox>
#include <QGuiApplication>
#include <QScreen>
#include <QShortcut>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <filesystem>

#include "records/connection.h"
#include "records/record_query.h"
#include "records/tests_table.h"
#include "report/print_job.h"
#include "settings/config.h"
#include "settings/ini_file.h"
#include "ui/database_actions.h"
#include "ui/filter_panel.h"
#include "ui/remembered_folders.h"
#include "ui/grid_model.h"
#include "ui/gw_map_form.h"
#include "ui/load_form.h"
#include "ui/results_grid.h"
#include "ui/results_view.h"
#include "ui/scale.h"
#include "ui/setup_form.h"
#include "ui/window_geometry.h"

namespace ui {

namespace {

std::filesystem::path ToPath(const QString& path) {
    return std::filesystem::path(path.toStdU16String());
}

QString Trimmed(const std::string& text) {
    return QString::fromStdString(text).trimmed();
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
    ADOMainConnection = std::make_unique<records::Connection>(ToPath(QDir(programFolder).filePath(QStringLiteral("stat.mdb"))).string());
    ADOMainQuery = std::make_unique<records::RecordQuery>(*ADOMainConnection);
    printJob_ = std::make_unique<report::PrintJob>(format_);
    // Every file dialog of the window and its parts starts where files of its kind went last.
    rememberedFolders_ = std::make_unique<RememberedFolderDialogs>(*env_.files, [this] { return configPath_; });
    env_.files = rememberedFolders_.get();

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
    resize(Scaled(this, 860), Scaled(this, 525));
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
    resultsView_->gridModel().setQuery(nullptr);
}

void TMainForm::setDialogs(TInputNumberForm* inputNumber, TLoadForm* load) {
    FilterGroupBox->setInputNumberForm(inputNumber);
    databaseActions_->setLoadForm(load);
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
    LoadButton = button("LoadButton", QStringLiteral("&Загрузить"), QStyle::SP_ArrowDown, 22);
    PrintBtn = button("PrintBtn", QStringLiteral("&Печать"), QStyle::SP_FileDialogDetailedView, 54);
    ExportButton = button("ExportButton", QStringLiteral("&Экспорт"), QStyle::SP_DialogSaveButton, 106);
    ImportButton = button("ImportButton", QStringLiteral("&Импорт"), QStyle::SP_DialogOpenButton, 138);

    URLLabel = new QLabel(QStringLiteral("ООО \"ВЕСТАРИН\""), RightPanel);
    URLLabel->setObjectName(QStringLiteral("URLLabel"));
    URLLabel->setAlignment(Qt::AlignCenter);
    URLLabel->setCursor(Qt::PointingHandCursor);
    URLLabel->setGeometry(0, 0, Scaled(this, 130), URLLabel->sizeHint().height());
    URLLabel->installEventFilter(this);
    URLLabelMouseLeave();

    CloseBtn = new QPushButton(style()->standardIcon(QStyle::SP_DialogCloseButton), QStringLiteral("В&ыход"),
                               RightPanel);
    CloseBtn->setObjectName(QStringLiteral("CloseBtn"));
    CloseBtn->setGeometry(Scaled(this, 21), 0, Scaled(this, 87), Scaled(this, 25));
    CloseBtn->setAutoDefault(false);

    connect(LoadButton, &QPushButton::clicked, this, [this] { RunHandler([this] { databaseActions_->LoadBitBtnClick(); }); });
    connect(PrintBtn, &QPushButton::clicked, this, [this] { RunHandler([this] { PrintBitBtnClick(); }); });
    connect(ExportButton, &QPushButton::clicked, this, [this] { RunHandler([this] { databaseActions_->ExportBitBtnClick(); }); });
    connect(ImportButton, &QPushButton::clicked, this, [this] { RunHandler([this] { databaseActions_->ImportBitBtnClick(); }); });
    connect(CloseBtn, &QPushButton::clicked, this, [this] { CloseBtnClick(); });

    // Keys of the whole window: Ctrl+P prints as the print button does (when it may), F3 finds
    // the next row with the find dialog's last text.
    auto* print = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_P), this);
    connect(print, &QShortcut::activated, this, [this] {
        if (PrintBtn->isEnabled())
            PrintBtn->click();
    });
    auto* findNext = new QShortcut(QKeySequence(Qt::Key_F3), this);
    connect(findNext, &QShortcut::activated, this, [this] { RunHandler([this] { resultsView_->FindNextClick(); }); });
}

void TMainForm::buildMainPanel() {
    MainPanel = new QWidget(this);
    MainPanel->setObjectName(QStringLiteral("MainPanel"));
    FilterGroupBox = new FilterPanel(format_, env_.clock->now().date(), MainPanel);
    resultsView_ = new ResultsView(*ADOMainQuery, format_, *env_.messages, MainPanel);
    auto* layout = new QVBoxLayout(MainPanel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(FilterGroupBox);
    layout->addWidget(resultsView_, 1);

    databaseActions_ = new DatabaseActions(*ADOMainConnection, *ADOMainQuery, *resultsView_, *FilterGroupBox, format_,
                                           env_, this, [this](bool force) { ApplyFilter(force); });

    connect(databaseActions_, &DatabaseActions::statisticsRequested, this,
            [this] { RunHandler([this] { StatisticsClick(); }); });
    connect(FilterGroupBox, &FilterPanel::filterChanged, this, [this] { RunHandler([this] { ApplyFilter(); }); });
    connect(FilterGroupBox, &FilterPanel::findRequested, this,
            [this] { RunHandler([this] { resultsView_->FindButtonClick(); }); });
    // The keys and the double click of the grid lead to the window's dialogs.
    resultsView_->StatDBGridEh->installEventFilter(this);
    resultsView_->StatDBGridEh->viewport()->installEventFilter(this);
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
    } else if (watched == resultsView_->StatDBGridEh && event->type() == QEvent::KeyPress) {
        bool handled = false;
        RunHandler([&] { handled = StatDBGridEhKeyDown(*static_cast<QKeyEvent*>(event)); });
        if (handled)
            return true;
    } else if (watched == resultsView_->StatDBGridEh->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        const QPoint point = static_cast<QMouseEvent*>(event)->position().toPoint();
        RunHandler([this, point] { StatDBGridEhDblClick(point); });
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
    // Only a failure is told: without a browser the click would otherwise do nothing.
    OpenWebAddress(this, *env_.messages, *env_.browser, QUrl(softwarePageUrl()));
}

// ---------------------------------------------------------------------------------------------
// Lifecycle

bool TMainForm::event(QEvent* e) {
    // The field titles program may have renamed the free fields meanwhile: coming back to the
    // window shows its titles.
    if (e->type() == QEvent::WindowActivate && activated_)
        RefreshFreeFieldTitles();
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
    bool heldElsewhere = false;
    RunHandler([&] {
        try {
            FormActivate();
        } catch (const records::DatabaseInUse&) {
            heldElsewhere = true;
            throw;
        }
    });
    // A second copy of the program finds stat.mdb held by the first: after the message its
    // window would stand empty over the first one's, so it closes, unasked and leaving the
    // settings to the copy that works with them.
    if (heldElsewhere) {
        closingUnasked_ = true;
        close();
    }
}

void TMainForm::RunHandler(const std::function<void()>& handler) {
    ui::RunHandler(this, *env_.messages, handler);
}

void TMainForm::showMessage(const QString& caption, const QString& text, MessageIcon icon) {
    env_.messages->show(this, caption, text, icon);
}

void TMainForm::FormActivate() {
    LoadReportTemplate();
    RestoreGridLayout();
    ApplySettings();
    FilterGroupBox->ShowLastWeek(env_.clock->now().date());
    records::SchemaCheck(*ADOMainConnection);
    ApplyFilter();
    FilterGroupBox->FillDeviceList(records::DeviceList(*ADOMainConnection));
    FilterGroupBox->DeviceComboBox->setCurrentIndex(0);
    if (!ADOMainQuery->isOpen()) {
        const std::string command = ADOMainQuery->command();
        resultsView_->reopenQuery([this, &command] { ADOMainQuery->open(command); });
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

        printJob_->SetCaption(baseCaption_);
        ApplyTitleEntries(ini.readSection(settings::kTitlesSection));
        resultsView_->setAdjustmentRule(settings::readAdjustmentSetting(ini));
    } catch (...) {
        // Settings that cannot be read leave what was already applied.
    }
    if (maximise)
        setWindowState(windowState() | Qt::WindowMaximized);
}

void TMainForm::ApplyTitleEntries(const std::vector<std::string>& entries) {
    appliedTitleEntries_ = entries;
    // The free fields: the titled ones show in the grid and in the report, the others hide.
    const report::FreeFieldTitles titles = report::ParseFreeFieldTitles(entries);
    resultsView_->ShowFreeFieldTitles(titles);
    printJob_->ApplyTitles(titles);
}

void TMainForm::RefreshFreeFieldTitles() {
    try {
        const std::vector<std::string> entries =
            settings::IniFile(ToPath(configPath_)).readSection(settings::kTitlesSection);
        if (entries != appliedTitleEntries_)
            ApplyTitleEntries(entries);
    } catch (...) {
        // Titles that cannot be read leave those shown.
    }
}

void TMainForm::closeEvent(QCloseEvent* event) {
    if (closingUnasked_) {
        event->accept();
        return;
    }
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
    printJob_->Clear();
    resultsView_->closeQuery();
}

// ---------------------------------------------------------------------------------------------
// Filter and grid

void TMainForm::ApplyFilter(bool force) {
    FilterGroupBox->ShowFilterState();
    resultsView_->ShowRows(records::RecordQueryCommand(records::FilterCondition(FilterGroupBox->filterInput())), force);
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
    const ResultsGrid* grid = resultsView_->StatDBGridEh;
    if (grid->rowAt(point.y()) < 0 || GWMapForm_ == nullptr || !ADOMainQuery->isOpen())
        return;
    const QModelIndex current = grid->currentIndex();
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
    GWMapForm_->setEnvironment(*env_.messages, *env_.browser);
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

void TMainForm::SaveGridLayout() {
    resultsView_->SaveGridLayout(configPath_);
}

void TMainForm::RestoreGridLayout() {
    resultsView_->RestoreGridLayout(configPath_);
}

void TMainForm::SaveGridSort() {
    resultsView_->SaveGridSort(configPath_);
}

void TMainForm::RestoreGridSort() {
    resultsView_->RestoreGridSort(configPath_);
}

}  // namespace ui
