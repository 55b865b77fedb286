#include "ui/main_form.h"

#include <QComboBox>
#include <QFile>
#include <QDateEdit>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>

#include <optional>

#include "records/connection.h"
#include "records/record_query.h"
#include "report/print_job.h"
#include "report/template.h"
#include "settings/ini_file.h"
#include "ui/grid_model.h"
#include "ui/results_grid.h"
#include "ui_fixture.h"

using namespace testing_support;

namespace {

// GoogleTest constructs a new fixture object for each test, so the folder, the queued answers and
// the messages start afresh and no config.ini or stat.mdb carries over from one test to the next.
class MainFormTest : public ::testing::Test {
protected:
    // Qt needs its application object before the first widget is constructed, and the test bodies
    // build widgets at once.
    void SetUp() override { qtApp(); }
    QString folder() const { return ToQString(dir.path()); }
    // Takes raw bytes rather than a QString, so a test can spell out Windows-1251 text with hex
    // escapes and choose its own line ends.
    void writeConfig(const std::string& bytes) { writeBytes(dir / "config.ini", bytes); }
    // The form receives the addresses of the fixture's members, so it must not outlive them. A
    // unique_ptr local to the test body meets that: it is destroyed before the fixture is.
    std::unique_ptr<ui::TMainForm> makeForm() {
        return std::make_unique<ui::TMainForm>(format, folder(), ui::Environment{&messages, &files, &clock});
    }

    TempDir dir;
    common::FormatSettings format;
    ScriptedMessages messages;
    ScriptedFiles files;
    FixedClock clock;
};

// Only the constructor runs here: the window is neither shown nor given its settings, so
// construction alone must leave the title empty and the database alone.
TEST_F(MainFormTest, ConfigPathIsConfigIniInTheProgramFolder) {
    auto form = makeForm();
    EXPECT_EQ(form->ConfigPath(), folder() + "/config.ini");
    EXPECT_EQ(form->objectName(), "MainForm");
    EXPECT_TRUE(form->windowTitle().isEmpty());  // no caption of its own until the settings apply
    EXPECT_FALSE(std::filesystem::exists(dir / "stat.mdb"));  // nothing opened or created
}

TEST_F(MainFormTest, ControlsHaveTheirNamesTextsAndDesignedSizes) {
    auto form = makeForm();
    form->show();
    // Lets Qt deliver the pending show and layout events; before that the widgets may still have
    // provisional sizes. In the table below, nullptr means the text is not checked and -1 that the
    // size is not.
    QApplication::processEvents();
    // The test screen has 96 dpi; other screens scale these sizes.
    struct Case { const char* name; const char* text; int width; int height; };
    const Case cases[] = {
        {"RightPanel", nullptr, 130, -1},
        {"DataBaseGroupBox", "База данных", -1, 176},
        {"LoadButton", "&Загрузить", 87, 25},
        {"PrintBtn", "&Печать", 87, 25},
        {"ExportButton", "&Экспорт", 87, 25},
        {"ImportButton", "&Импорт", 87, 25},
        {"CloseBtn", "В&ыход", 87, 25},
        {"URLLabel", "ООО \"ВЕСТАРИН\"", -1, -1},
        {"FilterGroupBox", "Фильтр:", -1, 58},
        {"DeviceGroupBox", "Прибор:", -1, -1},
        {"DeviceComboBox", nullptr, 88, -1},
        {"NumberSpeedButton", nullptr, 24, 24},
        {"DateGroupBox", "Дата:", -1, -1},
        {"FromLabel", "От:", -1, -1},
        {"ToLabel", "до:", -1, -1},
        {"FilterSpeedButton", nullptr, 24, 24},
        {"FindButton", "Пои&ск", 82, 25},
        {"StatDBGridEh", nullptr, -1, -1},
        {"InfoStatusBar", nullptr, -1, 19},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The search goes down through nested group boxes and panels, so the object name alone
        // finds a control. A missing one ends the whole test, since the checks after it would use
        // a null pointer.
        auto* w = form->findChild<QWidget*>(c.name);
        ASSERT_NE(w, nullptr);
        if (c.text != nullptr) {
            QString text;
            // QWidget has no common text accessor, so the cast that succeeds picks the right one.
            // A control of another class would leave the text empty and fail the comparison. The
            // ampersand of a keyboard shortcut is part of the text compared.
            if (auto* b = qobject_cast<QPushButton*>(w)) text = b->text();
            if (auto* g = qobject_cast<QGroupBox*>(w)) text = g->title();
            if (auto* l = qobject_cast<QLabel*>(w)) text = l->text();
            EXPECT_EQ(text, QString::fromUtf8(c.text));
        }
        if (c.width > 0) {
            EXPECT_EQ(w->width(), c.width);
        }
        if (c.height > 0) {
            EXPECT_EQ(w->height(), c.height);
        }
    }
    EXPECT_EQ(form->filterPanel()->NumberSpeedButton->toolTip(), "Ввести номер");
    EXPECT_TRUE(form->filterPanel()->FilterSpeedButton->isCheckable());
    EXPECT_FALSE(form->filterPanel()->DeviceComboBox->isEditable());
    // With no database opened yet, the list holds just the entry that stands for all devices.
    ASSERT_EQ(form->filterPanel()->DeviceComboBox->count(), 1);
    EXPECT_EQ(form->filterPanel()->DeviceComboBox->currentText(), "Все");
    EXPECT_TRUE(form->filterPanel()->DateTimePicker1->calendarPopup());
    EXPECT_TRUE(form->filterPanel()->DateTimePicker2->calendarPopup());
    const int widths[3] = {200, 300, 300};
    for (int i = 0; i < 3; ++i) {
        // The status panels are labels numbered from 0, so InfoStatusBarPanel0 is the 200 pixel
        // one.
        auto* panel = form->resultsView()->InfoStatusBar->findChild<QLabel*>(QStringLiteral("InfoStatusBarPanel%1").arg(i));
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->width(), widths[i]);
    }
    EXPECT_GE(form->minimumWidth(), 640);
    EXPECT_GE(form->minimumHeight(), 480);
}

TEST_F(MainFormTest, GridHasTheTwentyDesignedColumns) {
    auto form = makeForm();
    const auto& model = form->resultsView()->gridModel();
    ASSERT_EQ(model.columnCount(), 20);
    const char* titles[20] = {"Регулировка", "Зав. №", "№ теста", "Дата/Время", "Результат", "Ед.измер.",
                              "Темп.", "Режим", "Долгота", "Широта", "Поле1", "Поле2", "Поле3", "Поле4",
                              "Поле5", "Поле6", "Поле7", "Поле8", "Поле9", "Поле10"};
    const int widths[10] = {74, 75, 51, 75, 63, 57, 33, 57, 48, 47};
    for (int c = 0; c < 20; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(), QString::fromUtf8(titles[c]));
        // Columns 0 to 9 are visible from the start; 10 to 19 are the free fields, hidden until a
        // title names them.
        EXPECT_EQ(form->resultsView()->StatDBGridEh->isColumnHidden(c), c >= 10);
        if (c < 10) {
            // The designed width at least; wider only where the texts need it (GridTest).
            EXPECT_GE(form->resultsView()->StatDBGridEh->columnWidth(c), widths[c]);
        }
    }
    EXPECT_TRUE(form->resultsView()->StatDBGridEh->horizontalHeader()->sectionsMovable());
    EXPECT_EQ(form->resultsView()->StatDBGridEh->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(form->resultsView()->StatDBGridEh->editTriggers(), QAbstractItemView::NoEditTriggers);
}

TEST_F(MainFormTest, CaptionIsTheDisplayNameAndVersion) {
    struct Case { const char* what; std::optional<std::string> file; const char* base; };
    const Case cases[] = {
        {"no file", std::nullopt, "Статистика Вестарин"},
        {"no Run section", "[Titles]\r\n0=x\r\n", "Статистика Вестарин"},
        {"empty Caption", "[Run]\r\nCaption=\r\n", "Статистика Вестарин"},
        {"own name in Windows-1251", "[Run]\r\nCaption=\xCF\xEE\xF1\xF2 \xC4\xCF\xD1\r\n", "Пост ДПС"},
        {"keys ignore case", "[run]\r\nCAPTION=Lab 3\r\n", "Lab 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the file of the previous case, so the row without a file really has none.
        // Removing a file that does not exist is no error, which the first case relies on.
        std::filesystem::remove(dir / "config.ini");
        if (c.file) writeConfig(*c.file);
        auto form = makeForm();
        form->ApplySettings();
        EXPECT_EQ(form->BaseCaption(), QString::fromUtf8(c.base));
        // The space and the version join at compile time, so BREATHLOG_VERSION has to be a string
        // literal.
        EXPECT_EQ(form->windowTitle(), QString::fromUtf8(c.base) + " " BREATHLOG_VERSION);
        EXPECT_EQ(std::filesystem::exists(dir / "config.ini"), c.file.has_value());  // never created
    }
}

TEST_F(MainFormTest, OnlyTheExactTextOneSwitchesOn) {
    struct Case { const char* value; bool on; };
    const Case cases[] = {{"1", true}, {"0", false}, {"01", false}, {"true", false}, {"yes", false}, {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // One value feeds both keys, so the window state and the export button are held to the
        // same rule by each case.
        writeConfig(std::string("[Run]\r\nMaximized=") + c.value + "\r\nExport=" + c.value + "\r\n");
        // A new form for each case is essential: a window once maximised by the settings stays so,
        // and the first case would otherwise spoil those after it.
        auto form = makeForm();
        form->ApplySettings();
        EXPECT_EQ(form->windowState().testFlag(Qt::WindowMaximized), c.on);
        EXPECT_EQ(form->PreviewExportButton(), c.on);
    }
}

// The setting can maximise the window but does not restore it. The second call reads the changed
// file and still leaves the state alone.
TEST_F(MainFormTest, ClearedFlagLeavesAMaximisedWindowMaximised) {
    writeConfig("[Run]\r\nMaximized=1\r\n");
    auto form = makeForm();
    form->ApplySettings();
    writeConfig("[Run]\r\nMaximized=0\r\n");
    form->ApplySettings();
    EXPECT_TRUE(form->windowState().testFlag(Qt::WindowMaximized));
}

TEST_F(MainFormTest, TitlesShowTheNamedFreeColumns) {
    // Windows-1251: 0=ФИО, 3=Знак, a line without a digit, and a 40-character title for key 5.
    const std::string forty(40, 'W');
    writeConfig("[Titles]\r\n3=\xC7\xED\xE0\xEA\r\n0=\xD4\xC8\xCE\r\nx=skipped\r\n5=" + forty + "\r\n");
    auto form = makeForm();
    // The user moved a free column; the titles still find it.
    form->resultsView()->StatDBGridEh->horizontalHeader()->moveSection(13, 0);
    form->ApplySettings();
    const auto& model = form->resultsView()->gridModel();
    // Key n belongs to model column 10 + n, so key 3 names column 13. Hidden state and titles go
    // by this logical number, which stays the same when the user drags the column elsewhere.
    for (int n = 0; n < 10; ++n) {
        SCOPED_TRACE(n);
        const bool shown = n == 0 || n == 3 || n == 5;
        EXPECT_EQ(form->resultsView()->StatDBGridEh->isColumnHidden(10 + n), !shown);
    }
    EXPECT_EQ(model.title(10), "ФИО");
    EXPECT_EQ(model.title(13), "Знак");
    // The 40-character title is cut to its first 30 characters.
    EXPECT_EQ(model.title(15), QString(30, 'W'));
    // A column without a key keeps its designed title while it is hidden.
    EXPECT_EQ(model.title(11), "Поле2");
    // Each shown title fits its column, also in the columns designed narrow (Field5 on).
    const QHeaderView* header = form->resultsView()->StatDBGridEh->horizontalHeader();
    for (const int column : {10, 13, 15})
        EXPECT_GE(header->sectionSize(column), header->fontMetrics().horizontalAdvance(model.title(column))) << column;

    // An empty section leaves the columns as they are.
    writeConfig("[Titles]\r\n");
    // Column 10 stays shown and 11 stays hidden. This differs from a section that names some other
    // key, which hides the columns it leaves out.
    form->ApplySettings();
    EXPECT_FALSE(form->resultsView()->StatDBGridEh->isColumnHidden(10));
    EXPECT_TRUE(form->resultsView()->StatDBGridEh->isColumnHidden(11));
}

TEST_F(MainFormTest, ResizeKeepsCloseButtonAndLinkAboveTheBottom) {
    auto form = makeForm();
    form->show();
    // The window first grows and then shrinks, so the controls have to follow the edge in both
    // directions.
    for (QSize size : {QSize(742, 525), QSize(900, 700), QSize(640, 480)}) {
        SCOPED_TRACE(size.height());
        form->resize(size);
        QApplication::processEvents();
        // Measured from the panel's real height, not the requested size, because the window's
        // minimum size or its layout may alter the latter. With a panel 500 high, the button ends
        // at 475 and the link at 400.
        const int bottom = form->RightPanel->height();
        // QRect::bottom() is the last row inside the rectangle, so one is added to get the edge.
        EXPECT_EQ(form->CloseBtn->geometry().bottom() + 1, bottom - 25);
        EXPECT_EQ(form->URLLabel->geometry().bottom() + 1, bottom - 100);
    }
}

TEST_F(MainFormTest, CloseAsksAndNoKeepsTheWindowWithoutSavingTheLayout) {
    auto form = makeForm();
    form->show();
    // The queued answer has to be in place before the click, because the question is asked and
    // answered inside it; false stands for No.
    messages.answers = {false};
    form->CloseBtn->click();
    // Taking the messages also empties the list, so a later take returns just what was shown
    // since.
    auto shown = messages.take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].question);
    EXPECT_EQ(shown[0].caption, "Выход");
    EXPECT_EQ(shown[0].text, "Выйти из программы?");
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(std::filesystem::exists(dir / "config.ini"));

    messages.answers = {true};
    form->CloseBtn->click();
    EXPECT_FALSE(form->isVisible());
    const settings::IniFile ini(dir / "config.ini");
    // Saving happens on the confirmed close and writes an entry for each of the 20 columns, the
    // hidden ones included.
    EXPECT_EQ(ini.readSection("GridLayout").size(), 20u);
}

TEST_F(MainFormTest, LinkLabelLooksLikeALinkAndOpensTheSoftwarePage) {
    auto form = makeForm();
    form->show();
    QEvent enter(QEvent::Enter);
    // Sent straight to the label, so the hover look is checked without moving a real mouse
    // pointer; sendEvent returns after the label has handled it.
    QApplication::sendEvent(form->URLLabel, &enter);
    EXPECT_TRUE(form->URLLabel->font().underline());
    EXPECT_TRUE(form->URLLabel->styleSheet().contains("red"));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(form->URLLabel, &leave);
    EXPECT_FALSE(form->URLLabel->font().underline());
    EXPECT_TRUE(form->URLLabel->styleSheet().contains("blue"));
    EXPECT_EQ(form->URLLabel->cursor().shape(), Qt::PointingHandCursor);

    EXPECT_EQ(form->softwarePageUrl(), "http://www.vestarin.ru/devices/soft/");
    writeConfig("[Run]\r\nSiteHost=example.org\r\n");
    // The same form gives the new host without another ApplySettings, so the address is worked out
    // from config.ini at the time of the call.
    EXPECT_EQ(form->softwarePageUrl(), "http://example.org/devices/soft/");
}

TEST_F(MainFormTest, ActivationRunsOnceAndShowsTheLastSevenDays) {
    // The database and the settings must exist before the window is shown, since the first
    // activation reads both.
    CreateStatMdb(dir / "stat.mdb");
    // Today is 9 April 2023: the range is 3 to 9 April, both whole days.
    AddTests(dir / "stat.mdb", {
        Rec("100001", 1, Days(2023, 4, 2, 23, 59, 59), "0.000"),  // before
        Rec("100001", 2, Days(2023, 4, 3), "0.000"),              // first moment
        Rec("100002", 3, Days(2023, 4, 9, 18, 0, 0), "0.100"),
        Rec("100002", 4, Days(2023, 4, 10), "0.000"),             // midnight after the last day
        Rec("100002", 5, Days(2023, 4, 10, 0, 0, 1), "0.000"),    // after
    });
    writeConfig("[Run]\r\nCaption=First\r\n");
    auto form = makeForm();
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    EXPECT_EQ(form->windowTitle(), "First " BREATHLOG_VERSION);
    // The last day is today by the fixed clock, and the first is six days earlier: 9 - 6 = 3,
    // seven days with both ends counted.
    EXPECT_EQ(form->filterPanel()->DateTimePicker2->date(), QDate(2023, 4, 9));
    EXPECT_EQ(form->filterPanel()->DateTimePicker1->date(), QDate(2023, 4, 3));
    EXPECT_TRUE(form->filterPanel()->FilterSpeedButton->isChecked());
    EXPECT_EQ(form->filterPanel()->FilterSpeedButton->toolTip(), "Показаны записи за выбранный промежуток");
    // Records 2, 3 and 4 are shown. Number 4, at exactly midnight after the last day, still
    // counts, while number 5, one second later, does not: the upper bound is inclusive.
    EXPECT_EQ(form->resultsView()->gridModel().rowCount(), 3);
    // The entry for all devices plus one for each of the two serial numbers.
    ASSERT_EQ(form->filterPanel()->DeviceComboBox->count(), 3);
    EXPECT_EQ(form->filterPanel()->DeviceComboBox->currentIndex(), 0);
    EXPECT_EQ(form->resultsView()->statusText(0), "Показано записей: 3");
    EXPECT_EQ(form->resultsView()->statusText(1), "Текущая запись: 1");
    EXPECT_FALSE(form->PrintBtn->isEnabled());  // no report template here
    EXPECT_TRUE(messages.take().empty());

    // Losing and regaining the focus (as after a modal dialog) does not run it again.
    writeConfig("[Run]\r\nCaption=Second\r\n");
    // Serves as a marker: a repeated first activation would press the button again and take over
    // the caption Second, so both checks at the end would notice it.
    form->filterPanel()->FilterSpeedButton->setChecked(false);
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    EXPECT_EQ(form->windowTitle(), "First " BREATHLOG_VERSION);
    EXPECT_FALSE(form->filterPanel()->FilterSpeedButton->isChecked());
}

TEST_F(MainFormTest, WithoutTheDatabaseTheErrorIsShownAndTheProgramStaysUsable) {
    auto form = makeForm();
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    auto shown = messages.take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].icon, ui::MessageIcon::Error);
    // Compares just the fixed beginning of the message.
    EXPECT_TRUE(shown[0].text.startsWith("Файл базы данных «")) << shown[0].text.toStdString();
    EXPECT_EQ(form->resultsView()->gridModel().rowCount(), 0);
    ASSERT_EQ(form->filterPanel()->DeviceComboBox->count(), 1);
    EXPECT_EQ(form->filterPanel()->DeviceComboBox->itemText(0), "Все");
    EXPECT_FALSE(std::filesystem::exists(dir / "stat.mdb"));  // never created

    // Later actions try again and fail the same way, each with its box.
    form->filterPanel()->FilterSpeedButton->click();
    shown = messages.take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].icon, ui::MessageIcon::Error);
    form->ExportButton->click();
    shown = messages.take();
    ASSERT_EQ(shown.size(), 1u);
    // Export looks at the empty grid and answers with its own text, not with the database error.
    EXPECT_EQ(shown[0].text, "Нет данных для экспорта!");

    // Once the file is there, the same filter again shows its rows.
    CreateStatMdb(dir / "stat.mdb");
    AddTests(dir / "stat.mdb", {Rec("100001", 1, Days(2023, 4, 8), "0.000")});
    // Called on the same form with no new activation, so the row shows that an earlier failure to
    // open is not final.
    form->filterPanel()->DeviceComboBoxChange();
    EXPECT_TRUE(messages.take().empty());
    EXPECT_EQ(form->resultsView()->gridModel().rowCount(), 1);
}

// A second copy of the program finds stat.mdb held by the first: its message, then its window
// goes away at once, unasked and without writing the settings the first copy keeps.
TEST_F(MainFormTest, ASecondCopyClosesItsWindowAfterTheMessage) {
    CreateStatMdb(dir / "stat.mdb");
    // This connection plays the first copy within the same process, and keeps hold of the file
    // until it is closed further down.
    records::Connection first((dir / "stat.mdb").string());
    first.database();
    auto form = makeForm();
    form->show();
    form->activateWindow();
    // Waits for the message rather than for an active window, because the window closes itself and
    // might be gone before it is ever seen as active. Reading the list directly leaves the message
    // there for take().
    ASSERT_TRUE(QTest::qWaitFor([&] { return !messages.shown.empty(); }, 5000));
    const auto shown = messages.take();
    ASSERT_EQ(shown.size(), 1u);  // no closing question after it
    EXPECT_EQ(shown[0].icon, ui::MessageIcon::Error);
    EXPECT_TRUE(shown[0].text.contains(QString::fromUtf8("занята другой программой"))) << shown[0].text.toStdString();
    EXPECT_FALSE(form->isVisible());
    // A confirmed close writes the grid layout into this file, so its absence shows that the
    // layout was not saved on this path.
    EXPECT_FALSE(std::filesystem::exists(dir / "config.ini"));

    // Any other failure to open keeps the window, as the test above shows; so does a file the
    // first copy has let go of by the time the second starts.
    first.close();
    auto third = makeForm();
    third->show();
    third->activateWindow();
    // No message is expected this time, so the opened query is the sign that activation has done
    // its work.
    ASSERT_TRUE(QTest::qWaitFor([&] { return third->query().isOpen(); }, 5000));
    EXPECT_TRUE(messages.take().empty());
    EXPECT_TRUE(third->isVisible());
}

// The field titles program writes section Titles while breathlog runs: coming back to the
// window shows the new titles, in the grid and in the report.
TEST_F(MainFormTest, NewTitlesShowWhenTheWindowIsActivatedAgain) {
    CreateStatMdb(dir / "stat.mdb");
    // Without a template in the program folder there is no report to check the titles in.
    // QFile::copy refuses to overwrite, which does no harm in a fresh folder.
    ASSERT_TRUE(QFile::copy(QStringLiteral(BREATHLOG_SOURCE_DIR "/data/report.fr3"), folder() + "/report.fr3"));
    writeConfig("[Titles]\r\n0=\xD4\xC8\xCE\r\n");
    auto form = makeForm();
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    // An active window does not by itself prove that the first activation has finished, so the
    // test also waits for the database to be open before it checks the titles.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->query().isOpen(); }, 5000));
    const auto& model = form->resultsView()->gridModel();
    EXPECT_EQ(model.title(10), "ФИО");

    // Another window takes the focus; meanwhile the titles change.
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    // The new section names key 1 and drops key 0, so one change has to show a column and hide
    // another.
    writeConfig("[Titles]\r\n1=\xC7\xED\xE0\xEA\r\n");
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    EXPECT_EQ(model.title(11), "Знак");
    EXPECT_TRUE(form->resultsView()->StatDBGridEh->isColumnHidden(10));
    EXPECT_FALSE(form->resultsView()->StatDBGridEh->isColumnHidden(11));
    ASSERT_NE(form->printJob().frxMainReport(), nullptr);
    // The report counts from 1: key 1 is grid column 11 and the object Title2, while Title1
    // belongs to the dropped key 0.
    EXPECT_EQ(form->printJob().frxMainReport()->findObject("Title2")->text, "Знак");
    EXPECT_TRUE(form->printJob().frxMainReport()->findObject("Title2")->visible);
    EXPECT_FALSE(form->printJob().frxMainReport()->findObject("Title1")->visible);
    EXPECT_TRUE(messages.take().empty());
}

}  // namespace

// The link to the program's site with no browser to open it: said, with the address.
TEST_F(MainFormTest, TheLinkWithoutABrowserGivesTheAddress) {
    // Records each address it is asked for and reports failure by returning false, which sends the
    // form down its error path.
    struct NoBrowser : ui::WebBrowser {
        QStringList asked;
        bool open(const QUrl& address) override {
            asked << address.toString();
            return false;
        }
    } none;
    // The form gets a pointer to the browser, so the browser is declared first and destroyed last.
    // makeForm() passes no browser, hence the direct construction.
    ui::TMainForm form(format, folder(), ui::Environment{&messages, &files, &clock, &none});
    // The handler is called on a window that was not shown, so activation does not add its message
    // about the absent database.
    form.URLLabelClick();
    ASSERT_EQ(none.asked.size(), 1);
    const auto shown = messages.take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].text.startsWith(QStringLiteral("Не удалось открыть веб-браузер"))) << shown[0].text.toStdString();
    // Compared with the address the browser was given, so the user reads the very one that could
    // not be opened.
    EXPECT_TRUE(shown[0].text.endsWith(none.asked.front()));
}
