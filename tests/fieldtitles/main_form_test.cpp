/*
 * Drives the window that edits ten field titles in a configuration file holding other settings
 * too, and compares that file byte by byte. A test writes the file, creates the form, which reads
 * it on construction, works the edits and check boxes, calls SaveButtonClick and reads the file
 * back. Row n on the screen is key n - 1 in the Titles section. Error messages are recorded, so a
 * test can see what the user would be told.
 */
#include "fieldtitles/main_form.h"

#include "../settings/temp_dir.h"
#include "../support/as_nobody.h"
#include "../ui/qt_app.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using testing_support::readBytes;
using testing_support::TempDir;
using testing_support::writeBytes;

namespace {

// Windows-1251 bytes, typed by hand.
const std::string kFio = "\xD4\xC8\xCE";
const std::string kMesto = "\xCC\xE5\xF1\xF2\xEE";
const std::string kNomer = "\xCD\xEE\xEC\xE5\xF0";
const std::string kZnak = "\xC7\xED\xE0\xEA";
const std::string kInspektor = "\xC8\xED\xF1\xEF\xE5\xEA\xF2\xEE\xF0";
const std::string kOtdel = "\xCE\xF2\xE4\xE5\xEB";
const std::string kPostDps = "\xCF\xEE\xF1\xF2\x20\xC4\xCF\xD1";

// Keys 0 to 5 in the order, and with the CR LF line ends, that a save must produce.
const std::string kDefaultTitlesOnDisk = "0=" + kFio + "\r\n1=" + kMesto + "\r\n2=" + kNomer + "\r\n3=" +
                                         kZnak + "\r\n4=" + kInspektor + "\r\n5=" + kOtdel + "\r\n";

struct Message { QString caption, text; };

// Keeps messages instead of showing them, so no test waits for someone to close a box. As a
// fixture member it outlives the forms, which are local to the tests.
class RecordingMessageBoxes : public fieldtitles::MessageBoxes {
public:
    void error(QWidget*, const QString& caption, const QString& text) override {
        shown.push_back({caption, text});
    }
    std::vector<Message> shown;
};

class FieldTitlesTest : public ::testing::Test {
protected:
    // Qt needs its application object before the first widget is made.
    void SetUp() override { testing_support::qtApp(); }

    // The file has to be written first, because the form takes its rows and window title from it
    // while being constructed.
    std::unique_ptr<fieldtitles::TMainForm> start(const std::string& configBytes) {
        writeBytes(file, configBytes);
        return startAsIs();
    }
    std::unique_ptr<fieldtitles::TMainForm> startAsIs() {
        return std::make_unique<fieldtitles::TMainForm>(QString::fromStdString(file.string()), messages);
    }

    // Rows count from 1. The lookup goes by object name, so these names must stay in step with the
    // form's own.
    static QLineEdit* edit(QWidget& form, int n) { return form.findChild<QLineEdit*>(QString("Edit%1").arg(n)); }
    static QCheckBox* box(QWidget& form, int n) { return form.findChild<QCheckBox*>(QString("CheckBox%1").arg(n)); }

    // Each row as "text" when ticked, "(text)" when clear.
    static std::vector<QString> rows(QWidget& form) {
        // The brackets keep two cases apart: a ticked row with an empty title gives an empty
        // string, a clear empty row gives ().
        std::vector<QString> out;
        for (int n = 1; n <= 10; ++n)
            out.push_back(box(form, n)->isChecked() ? edit(form, n)->text() : "(" + edit(form, n)->text() + ")");
        return out;
    }

    TempDir dir;
    // Built from dir, which therefore has to be declared before it.
    std::filesystem::path file = dir / "config.ini";
    RecordingMessageBoxes messages;
};

TEST_F(FieldTitlesTest, WithoutTheFileTellsTheUserAndCreatesNothing) {
    auto form = startAsIs();
    EXPECT_FALSE(form->Started());
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].caption, "Ошибка");
    EXPECT_EQ(messages.shown[0].text, "Ошибка открытия файла конфигурации!");
    // Destroys the form before looking at the folder, so that a write during destruction would be
    // noticed too.
    form.reset();
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// A missing Caption and an empty one both fall back to the built-in name; a name from the file is
// decoded from Windows-1251.
TEST_F(FieldTitlesTest, WindowTitleIsTheDisplayNameAndFields) {
    struct Case { const char* what; std::string file; const char* title; };
    const Case cases[] = {
        {"empty file", "", "Статистика Вестарин - поля"},
        {"no Run section", "[Titles]\r\n0=x\r\n", "Статистика Вестарин - поля"},
        {"empty Caption", "[Run]\r\nCaption=\r\n", "Статистика Вестарин - поля"},
        {"own name", "[Run]\r\nCaption=" + kPostDps + "\r\n", "Пост ДПС - поля"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto form = start(c.file);
        EXPECT_TRUE(form->Started());
        EXPECT_EQ(form->windowTitle(), QString::fromUtf8(c.title));
    }
    EXPECT_TRUE(messages.shown.empty());
}

// Defaults are offered when the section has no key. On saving, a missing section is added at the
// end of the file, while an existing one is filled directly below its header, ahead of any comment
// line.
TEST_F(FieldTitlesTest, MissingOrEmptyTitlesOfferTheSixDefaultsAndSaveExactlyThem) {
    struct Case { const char* what; std::string before; std::string after; };
    const Case cases[] = {
        {"no section", "[Run]\r\nCaption=x\r\n", "[Run]\r\nCaption=x\r\n[Titles]\r\n" + kDefaultTitlesOnDisk},
        {"empty section", "[Titles]\r\n[Run]\r\nCaption=x\r\n",
         "[Titles]\r\n" + kDefaultTitlesOnDisk + "[Run]\r\nCaption=x\r\n"},
        {"section of odd lines only", "[Titles]\r\n; none yet\r\n",
         "[Titles]\r\n" + kDefaultTitlesOnDisk + "; none yet\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto form = start(c.before);
        EXPECT_EQ(rows(*form), (std::vector<QString>{"ФИО", "Место", "Номер", "Знак", "Инспектор", "Отдел",
                                                     "()", "()", "()", "()"}));
        EXPECT_EQ(readBytes(file), c.before);  // offered, not written
        form->SaveButtonClick();
        EXPECT_EQ(readBytes(file), c.after);
    }
}

// Keys without a row, such as 10 and A, still count as content and keep the defaults away.
TEST_F(FieldTitlesTest, PresentTitlesAreShownAsTheyAreWithoutDefaults) {
    struct Case { const char* what; std::string titles; std::vector<QString> rows; };
    const Case cases[] = {
        {"only key 3", "3=" + kZnak + "\r\n",
         {"()", "()", "()", "Знак", "()", "()", "()", "()", "()", "()"}},
        {"first and last, an empty title", "0=" + kFio + "\r\n9=\r\n",
         {"ФИО", "()", "()", "()", "()", "()", "()", "()", "()", ""}},
        {"a key twice: the first counts", "2=first\r\n2=second\r\n",
         {"()", "()", "first", "()", "()", "()", "()", "()", "()", "()"}},
        {"keys outside 0 to 9 are no rows", "10=x\r\nA=y\r\n",
         {"()", "()", "()", "()", "()", "()", "()", "()", "()", "()"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto form = start("[Titles]\r\n" + c.titles);
        EXPECT_EQ(rows(*form), c.rows);
    }
}

TEST_F(FieldTitlesTest, SaveWritesTickedRowsDeletesClearOnesAndKeepsTheRest) {
    // The comment line directly follows the titles and so belongs to their section, and the last
    // line ends in LF alone; both must come back unchanged.
    const std::string others = "; settings of both programs\r\n[Run]\r\nCaption=" + kPostDps +
                               "\r\nMaximized=1\r\n[GridLayout]\r\nStatDBGridEh.Calibr=0,64,0,1,-1,7,-1,0,0\r\n"
                               "[Unknown]\r\nodd line\n";
    auto form = start("[Titles]\r\n0=" + kFio + "\r\n1=" + kMesto + "\r\n7=old\r\n" + others);
    form->show();

    box(*form, 2)->setChecked(false);        // Место: deleted, its text kept nowhere
    edit(*form, 1)->setText("Ф.И.О.");       // changed in place
    box(*form, 5)->setChecked(true);         // ticked with an empty edit
    edit(*form, 8)->setText("   ");          // spaces only, still ticked
    box(*form, 10)->setChecked(true);
    edit(*form, 10)->setText("Знак");
    form->SaveButtonClick();

    EXPECT_TRUE(messages.shown.empty());
    EXPECT_FALSE(form->isVisible());
    // Keys 0 and 7 keep their lines, 1 is gone, and the new keys 4 and 9 follow the last remaining
    // key, before the comment, rather than being sorted in. An empty ticked title is written as
    // 4=, which loads as ticked again.
    EXPECT_EQ(readBytes(file), "[Titles]\r\n0=\xD4.\xC8.\xCE.\r\n7=   \r\n4=\r\n9=" + kZnak + "\r\n" + others);
}

TEST_F(FieldTitlesTest, ClosingWithoutSaveWritesNothing) {
    const std::string original = "[Run]\r\nCaption=x\r\n";
    auto form = start(original);
    form->show();
    edit(*form, 1)->setText("changed");
    EXPECT_TRUE(form->close());
    EXPECT_EQ(readBytes(file), original);
}

TEST_F(FieldTitlesTest, TypingStopsAtThirtyCharacters) {
    auto form = start("[Titles]\r\n");
    form->show();
    // The empty section fills rows 1 to 6 with defaults, so row 7 is the first empty one.
    // Key_unknown names no key; the letter reaches the edit as the event's text.
    QLineEdit* e = edit(*form, 7);
    // Characters, not bytes: Cyrillic letters count one each.
    for (int i = 0; i < 35; ++i) QTest::sendKeyEvent(QTest::Click, e, Qt::Key_unknown, QString(u'ж'), Qt::NoModifier);
    EXPECT_EQ(e->text(), QString(30, u'ж'));
    box(*form, 7)->setChecked(true);
    form->SaveButtonClick();
    EXPECT_EQ(readBytes(file), "[Titles]\r\n" + kDefaultTitlesOnDisk + "6=" + std::string(30, '\xE6') + "\r\n");
}

// The limit of 30 holds for typing, not for what the file already has. The title is 8 + 32 = 40
// characters, and after one Backspace its 39 are still too many to type more.
TEST_F(FieldTitlesTest, LongerTitleFromTheFileIsKeptWholeButCannotGrow) {
    auto form = start("[Titles]\r\n0=" + std::string("\xC4\xEB\xE8\xED\xED\xEE\xE5") +  // Длинное
                      " " + std::string(32, 'x') + "\r\n");
    form->show();
    QLineEdit* e = edit(*form, 1);
    const QString title = QString("Длинное ") + QString(32, u'x');
    ASSERT_EQ(title.size(), 40);
    EXPECT_EQ(e->text(), title);

    e->setFocus();
    // Puts the cursor at the end with nothing selected, so Backspace removes just the last x.
    e->end(false);
    QTest::keyClicks(e, "yz");
    EXPECT_EQ(e->text(), title);               // no growth beyond what is there
    QTest::keyClick(e, Qt::Key_Backspace);
    QTest::keyClicks(e, "yz");
    EXPECT_EQ(e->text(), title.left(39));      // shorter, but still over the limit: no typing

    form->SaveButtonClick();
    EXPECT_EQ(readBytes(file), "[Titles]\r\n0=\xC4\xEB\xE8\xED\xED\xEE\xE5 " + std::string(31, 'x') + "\r\n");
}

// Loading and saving an untouched row must not cut its 45 characters down to the typing limit.
TEST_F(FieldTitlesTest, UnsavedLongTitleIsSavedBackWhole) {
    const std::string line = "0=" + std::string(45, 'a') + "\r\n";
    auto form = start("[Titles]\r\n" + line);
    form->SaveButtonClick();
    EXPECT_EQ(readBytes(file), "[Titles]\r\n" + line);
}

// The window stays open so the user's changes are not lost, and the file must not be left half
// written.
TEST_F(FieldTitlesTest, FailedSaveIsToldAndTheWindowStaysOpen) {
    const std::string original = "[Titles]\r\n0=a\r\n";
    auto form = start(original);
    form->show();
    std::filesystem::permissions(file, std::filesystem::perms::owner_read);
    form->SaveButtonClick();
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].caption, "Ошибка");
    EXPECT_TRUE(messages.shown[0].text.startsWith("Ошибка записи файла конфигурации!"));
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(readBytes(file), original);
}

// The save has to write into the existing file: making a temporary file beside it and renaming
// that would need write permission on the folder.
TEST_F(FieldTitlesTest, SavesAWritableFileInAWriteProtectedFolder) {
    namespace fs = std::filesystem;
    const std::string before = "[Run]\r\nCaption=x\r\n";
    writeBytes(file, before);
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
    // Comes after writeBytes, since creating the file needs a writable folder.
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    // As a user who may write the file but make nothing beside it.
    const std::string report = testing_support::RunAsNobody([&] {
        auto form = startAsIs();
        form->SaveButtonClick();
        return std::to_string(messages.shown.size()) + " messages";
    });
    // Gives the owner write permission again, which deleting the file from the folder requires.
    fs::permissions(dir.path(), fs::perms::owner_all, fs::perm_options::add);
    EXPECT_EQ(report, "0 messages");
    EXPECT_EQ(readBytes(file), before + "[Titles]\r\n" + kDefaultTitlesOnDisk);
}

TEST_F(FieldTitlesTest, TabGoesFromEditToEditSkippingTheBoxes) {
    auto form = start("");
    form->show();
    form->activateWindow();
    // Without an active window there is no focus widget, and the Tab key would have no target.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    edit(*form, 1)->setFocus();
    for (int n = 2; n <= 10; ++n) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), edit(*form, n)) << n;
    }
}

TEST_F(FieldTitlesTest, DialogFrameHasTheCloseBoxOnlyAndAFixedSize) {
    // The program's only window: on the task bar like any main window, but framed as a small
    // dialog, without minimise and maximise buttons and not resizable.
    auto form = start("");
    const Qt::WindowFlags flags = form->windowFlags();
    // This hint turns off the default set of title bar buttons, so the wanted ones have to be
    // named one by one.
    EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
    EXPECT_TRUE(flags & Qt::WindowTitleHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    // Equal minimum and maximum sizes are what keeps the user from resizing the window.
    EXPECT_EQ(form->minimumSize(), form->maximumSize());
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(available.contains(form->geometry()));
}

// Goes down the rows and requires label, edit and box to follow each other from left to right, and
// each edit to start no higher than the bottom of the one above.
TEST_F(FieldTitlesTest, RowsAreLaidOutInOrderInsideTheWindow) {
    auto form = start("");
    form->show();
    EXPECT_EQ(form->size(), QSize(295, 308));
    const QRect client = form->rect();
    int previousBottom = 0;
    for (int n = 1; n <= 10; ++n) {
        SCOPED_TRACE(n);
        const auto* label = form->findChild<QLabel*>(QString("StaticText%1").arg(n));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), QString("Поле %1:").arg(n));
        // geometry() is relative to the parent widget, so it can be compared with the form's own
        // rectangle, which starts at 0, 0.
        const QRect l = label->geometry(), e = edit(*form, n)->geometry(), b = box(*form, n)->geometry();
        EXPECT_EQ(e.width(), 187);
        EXPECT_TRUE(client.contains(l) && client.contains(e) && client.contains(b));
        EXPECT_LE(l.right(), e.left());
        EXPECT_LE(e.right(), b.left());
        EXPECT_GE(e.top(), previousBottom);
        EXPECT_GE(label->width(), label->sizeHint().width());  // caption not cut
        previousBottom = e.bottom();
    }
    const auto* save = form->findChild<QPushButton*>("SaveButton");
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->text(), "Сохранить");
    EXPECT_GT(save->geometry().top(), previousBottom);
    EXPECT_TRUE(client.contains(save->geometry()));
    // Two pixels of tolerance allow for rounding when the widths are halved.
    EXPECT_NEAR(save->geometry().center().x(), client.center().x(), 2);
}

}  // namespace
