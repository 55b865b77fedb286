// The hidden settings dialog and the key path that opens it from the results grid, against
// real config.ini files.

#include "ui/setup_form.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <optional>

#include "common/cp1251.h"
#include "settings/ini_file.h"
#include "ui/grid_model.h"
#include "ui/main_form.h"
#include "ui/results_grid.h"
#include "ui_fixture.h"

using namespace testing_support;

namespace {

// Types into a value cell of the list as a user does: the first key opens the cell editor,
// the rest go to it.
void TypeIntoCell(QTableWidget* list, int row, const QString& text) {
    // Column 1 holds the values. The cell must be current and the list focused before any key is
    // sent, or the first key would open an editor elsewhere or none at all.
    list->setCurrentCell(row, 1);
    list->setFocus();
    // For "abc" the list gets only "a", which opens the editor and lands in it; "bc" then goes to
    // the editor itself.
    QTest::keyClicks(list, text.left(1));
    // For a cell being edited indexWidget() gives its open editor, and null when the key opened
    // none.
    QWidget* editor = list->indexWidget(list->model()->index(row, 1));
    // A failed ASSERT returns from this helper only, which is why it returns void; the calling
    // test carries on.
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, text.mid(1));
}

// config.ini bytes as the programs keep them: Windows-1251.
std::string Ansi(std::string_view utf8) {
    // Expected bytes go through the same conversion as the input, so files can be compared byte
    // for byte: "ФИО" is six bytes in UTF-8 and three in the file.
    return common::utf8ToCp1251(utf8);
}

// Drives a settings form that has no window behind it. The form asks for files through `files`, so
// a test queues the answer, calls the button's handler directly and then looks at the controls,
// the recorded requests and the bytes on disk. Every test gets a new form and a new folder.
class TSetupFormTest : public ::testing::Test {
protected:
    // Only builds the name; the file need not exist, and several tests rely on that.
    QString path(const std::string& name) const { return ToQString(dir / name); }

    // Members are constructed in the order they are declared, and a widget needs a living
    // QApplication, so this one has to stay ahead of the form.
    QApplication& app = qtApp();
    TempDir dir;
    // The form keeps using this object by pointer, so it is declared before the form and destroyed
    // after it.
    ScriptedFiles files;
    ui::TSetupForm form{nullptr, &files};
};

TEST_F(TSetupFormTest, ControlsHaveTheirNamesAndTexts) {
    EXPECT_EQ(form.objectName(), "SetupForm");
    EXPECT_EQ(form.windowTitle(), "Настройка");
    EXPECT_EQ(form.size(), QSize(205, 322));  // the test screen has 96 dpi
    EXPECT_EQ(form.Panel1->height(), 73);
    EXPECT_EQ(form.NameLabel->text(), "Название:");
    EXPECT_EQ(form.MaxCheckBox->text(), "Разввернуто");
    EXPECT_EQ(form.ExportCheckBox->text(), "Экспорт");
    EXPECT_EQ(form.LoadButton->text(), "&INI файл");
    EXPECT_EQ(form.SaveButton->text(), "&Сохранить");
    // A push button in a QDialog is auto-default unless told otherwise, and Enter would then press
    // it. EnterPressesNoButton below depends on these two being off.
    EXPECT_FALSE(form.LoadButton->autoDefault());
    EXPECT_FALSE(form.SaveButton->autoDefault());
    QTableWidget* list = form.IniValueListEditor;
    EXPECT_EQ(list->height(), 213);
    EXPECT_EQ(list->horizontalHeaderItem(0)->text(), "Поле");
    EXPECT_EQ(list->horizontalHeaderItem(1)->text(), "Значение");
    EXPECT_EQ(list->columnWidth(0), 56);
    EXPECT_EQ(list->columnWidth(1), 143);
    EXPECT_EQ(list->rowCount(), 1);  // as designed, until the first fill

    // The ten rows come from the form and not from the file, so a missing file is enough to fill
    // the key column.
    form.LoadFromIni(path("none.ini"));
    ASSERT_EQ(list->rowCount(), 10);
    for (int n = 0; n < 10; ++n) {
        SCOPED_TRACE(n);
        // Row n holds key n. The other tests lean on this when they write to item(n, 1) to set
        // title n.
        EXPECT_EQ(list->item(n, 0)->text(), QString::number(n));
        EXPECT_FALSE(list->item(n, 0)->flags() & Qt::ItemIsEditable);  // keys are fixed
        EXPECT_TRUE(list->item(n, 1)->flags() & Qt::ItemIsEditable);
    }
    form.LoadFromIni(path("none.ini"));
    EXPECT_EQ(list->rowCount(), 10);  // a second fill adds no rows
}

TEST_F(TSetupFormTest, LoadFromIniFillsEveryControlAndTakesTheFile) {
    // Key 5 stands before key 0 to show that the row follows the key and not the place in the
    // file. "x" and "12" are not single digits and have to be passed over.
    writeBytes(dir / "a.ini", Ansi("[Titles]\r\n5=Отдел\r\n0=ФИО\r\nx=no digit\r\n12=two digits\r\n"
                                   "[Run]\r\nCaption=Пост ДПС\r\nMaximized=1\r\nExport=1\r\n"));
    form.LoadFromIni(path("a.ini"));
    EXPECT_EQ(form.IniFileName(), path("a.ini"));
    for (int n = 0; n < 10; ++n) {
        SCOPED_TRACE(n);
        // Only rows 0 and 5 may have text. The eight others must be empty, so "12" has not ended
        // up in row 1 or row 2 either.
        EXPECT_EQ(form.titleValue(n), n == 0 ? "ФИО" : n == 5 ? "Отдел" : "");
    }
    EXPECT_EQ(form.NameLabeledEdit->text(), "Пост ДПС");
    EXPECT_TRUE(form.MaxCheckBox->isChecked());
    EXPECT_TRUE(form.ExportCheckBox->isChecked());

    // A file that does not exist: every value empty, both boxes clear, and it is the file now.
    form.LoadFromIni(path("missing.ini"));
    EXPECT_EQ(form.IniFileName(), path("missing.ini"));
    for (int n = 0; n < 10; ++n)
        EXPECT_EQ(form.titleValue(n), "") << n;
    EXPECT_EQ(form.NameLabeledEdit->text(), "");
    EXPECT_FALSE(form.MaxCheckBox->isChecked());
    EXPECT_FALSE(form.ExportCheckBox->isChecked());
    EXPECT_FALSE(std::filesystem::exists(dir / "missing.ini"));  // reading creates nothing
}

TEST_F(TSetupFormTest, LoadFromIniTicksTheBoxesOnlyForTheExactTextOne) {
    struct Case { const char* value; bool on; };
    // "01" and "true" tell a comparison of text from one of numbers or booleans. "1" comes first
    // so that the "0" after it also shows a ticked box being cleared by the next load.
    const Case cases[] = {{"1", true}, {"0", false}, {"01", false}, {"true", false}, {"yes", false}, {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // Section and key names are in another case here than in the other tests, so the "1" case
        // passes only if the lookup ignores case.
        writeBytes(dir / "a.ini", std::string("[run]\r\nMAXIMIZED=") + c.value + "\r\nexport=" + c.value + "\r\n");
        form.LoadFromIni(path("a.ini"));
        EXPECT_EQ(form.MaxCheckBox->isChecked(), c.on);
        EXPECT_EQ(form.ExportCheckBox->isChecked(), c.on);
    }
}

// Thirteen keys are the ten titles plus Caption, Maximized and Export. The input also holds what
// the dialog does not own: SiteHost, the grid layout, a note and a foreign section, all of which
// must come through unchanged.
TEST_F(TSetupFormTest, SaveWritesExactlyTheThirteenKeysAndLeavesEverythingElse) {
    const std::string grid = "[GridLayout]\r\nStatDBGridEh.Calibr=0,74,0,1,0,7,0,0,1\r\n"
                             "StatDBGridEh.DeviceID=1,120,2,1,1,7,0,0,1\r\n";
    writeBytes(dir / "config.ini", Ansi("[Run]\r\nCaption=Старое\r\nSiteHost=example.org\r\n"
                                        "[Titles]\r\n0=ФИО\r\n3=Знак\r\n") +
                                       grid + "; note\r\n[Other]\r\nx=1\r\n");
    form.LoadFromIni(path("config.ini"));
    // Forty Cyrillic letters take 80 bytes in UTF-8 but 40 in the file, so a limit on either count
    // would show up in the saved value.
    const QString forty = QString(40, QChar(u'Ж'));
    form.IniValueListEditor->item(0, 1)->setText("  ФИО  ");  // kept with its spaces
    form.IniValueListEditor->item(3, 1)->setText("   ");      // blank: the key goes
    form.IniValueListEditor->item(5, 1)->setText("Отдел");
    form.IniValueListEditor->item(9, 1)->setText(forty);      // saved whole
    form.NameLabeledEdit->setText("Новое");
    form.MaxCheckBox->setChecked(true);
    form.ExportCheckBox->setChecked(false);
    // The handler asks for the file while it runs, so the answer has to be queued before the call.
    files.answers = {path("config.ini")};
    form.SaveButtonClick();

    // The form was never shown, but accepting a dialog sets its result all the same, so the
    // handler can be tested without exec().
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(form.IniFileName(), path("config.ini"));
    ASSERT_EQ(files.requests.size(), 1u);
    const ui::FileDialogRequest& request = files.requests[0];
    EXPECT_TRUE(request.save);
    EXPECT_EQ(request.title, "Сохранить INI файл");
    // Folder and proposed name are both taken from the path loaded last, here dir and
    // "config.ini".
    EXPECT_EQ(request.directory, ToQString(dir.path()));
    EXPECT_EQ(request.proposedName, "config.ini");
    EXPECT_EQ(request.defaultSuffix, "INI");
    EXPECT_TRUE(request.filter.contains("*.INI"));
    // Keys 0 to 9 are deleted and the non-blank ones written again, in that order; Caption
    // keeps its place, the two switches join the end of Run.
    EXPECT_EQ(readBytes(dir / "config.ini"),
              Ansi("[Run]\r\nCaption=Новое\r\nSiteHost=example.org\r\nMaximized=1\r\nExport=0\r\n"
                   "[Titles]\r\n0=  ФИО  \r\n5=Отдел\r\n9=" + forty.toStdString() + "\r\n") +
                  grid + "; note\r\n[Other]\r\nx=1\r\n");
}

TEST_F(TSetupFormTest, SaveWithEveryValueBlankRemovesTheTitlesAndWritesAnEmptyName) {
    writeBytes(dir / "config.ini", "[Titles]\r\n0=a\r\n9=b\r\n[Run]\r\nCaption=x\r\nMaximized=1\r\nExport=1\r\n");
    form.LoadFromIni(path("config.ini"));
    // Even rows get an empty text and odd rows a tab. The two keys in the file are 0 and 9, so
    // each kind of blank has to delete one of them.
    for (int n = 0; n < 10; ++n)
        form.IniValueListEditor->item(n, 1)->setText(n % 2 ? "\t" : "");
    form.NameLabeledEdit->clear();
    form.MaxCheckBox->setChecked(false);
    form.ExportCheckBox->setChecked(false);
    files.answers = {path("config.ini")};
    form.SaveButtonClick();
    // A blank title removes its key, but a blank name is written as an empty Caption. The emptied
    // [Titles] header stays where it was.
    EXPECT_EQ(readBytes(dir / "config.ini"), "[Titles]\r\n[Run]\r\nCaption=\r\nMaximized=0\r\nExport=0\r\n");
}

TEST_F(TSetupFormTest, SaveIntoANewFileCreatesIt) {
    // This file is never created. It only gives the form a current path that differs from the one
    // picked for saving.
    form.LoadFromIni(path("config.ini"));
    form.IniValueListEditor->item(2, 1)->setText("Номер");
    form.NameLabeledEdit->setText("Лаборатория");
    files.answers = {path("new.INI")};
    form.SaveButtonClick();
    EXPECT_EQ(form.IniFileName(), path("new.INI"));
    // With nothing to keep, the sections come out in the order they are written: first Titles with
    // its one non-blank key, then Run with all three keys, unticked boxes as 0.
    EXPECT_EQ(readBytes(dir / "new.INI"),
              Ansi("[Titles]\r\n2=Номер\r\n[Run]\r\nCaption=Лаборатория\r\nMaximized=0\r\nExport=0\r\n"));
    EXPECT_FALSE(std::filesystem::exists(dir / "config.ini"));
}

TEST_F(TSetupFormTest, CancelledSaveDialogWritesNothingAndKeepsTheDialogOpen) {
    writeBytes(dir / "config.ini", "[Titles]\r\n0=a\r\n");
    form.LoadFromIni(path("config.ini"));
    form.IniValueListEditor->item(0, 1)->setText("changed");
    // A dialog starts with result 0, which equals Rejected. With -1 in place, a call of either
    // accept() or reject() would be noticed.
    form.setResult(-1);
    form.SaveButtonClick();  // the save dialog is answered with Cancel
    EXPECT_EQ(form.result(), -1);
    EXPECT_EQ(form.IniFileName(), path("config.ini"));
    EXPECT_EQ(readBytes(dir / "config.ini"), "[Titles]\r\n0=a\r\n");
}

TEST_F(TSetupFormTest, FailedSaveLeavesTheFileAsItWasAndStillEndsWithOk) {
    // A read-only file refuses every write (as under Windows, also for root).
    const std::string original = "[Titles]\r\n0=a\r\n[Run]\r\nCaption=x\r\n[GridLayout]\r\nStatDBGridEh.Temp=6,33\r\n";
    writeBytes(dir / "locked.ini", original);
    // Set after the file has been written, since the test's own write would be refused otherwise.
    std::filesystem::permissions(dir / "locked.ini", std::filesystem::perms::owner_read);
    form.LoadFromIni(path("locked.ini"));
    // Both a deletion and a changed value are pending, so even a partly applied save would alter
    // the bytes compared below.
    form.IniValueListEditor->item(0, 1)->setText("");
    form.NameLabeledEdit->setText("y");
    files.answers = {path("locked.ini")};
    form.SaveButtonClick();
    // The result does not tell whether the write worked: the handler accepts the dialog in both
    // cases.
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(readBytes(dir / "locked.ini"), original);
    // The folder held only locked.ini before the save, so a leftover working file would make the
    // count 2.
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
        ++count;
    EXPECT_EQ(count, 1u);  // no temporary file left beside it
}

TEST_F(TSetupFormTest, IniFileButtonLoadsThePickedFileFromTheCurrentFolder) {
    std::filesystem::create_directory(dir / "other");
    // Has no title 0, so the check below can tell a full replacement from a merge with the values
    // loaded first.
    writeBytes(dir / "other" / "my.ini", Ansi("[Titles]\r\n1=Место\r\n[Run]\r\nCaption=Другой\r\nExport=1\r\n"));
    writeBytes(dir / "config.ini", Ansi("[Titles]\r\n0=ФИО\r\n"));
    form.LoadFromIni(path("config.ini"));

    // No answer is queued, which counts as Cancel. The request is still recorded, at index 0, so
    // the real pick below is index 1.
    form.LoadButtonClick();  // cancelled: nothing changes
    EXPECT_EQ(form.IniFileName(), path("config.ini"));
    EXPECT_EQ(form.titleValue(0), "ФИО");

    files.answers = {ToQString(dir / "other" / "my.ini")};
    form.LoadButtonClick();
    ASSERT_EQ(files.requests.size(), 2u);
    EXPECT_FALSE(files.requests[1].save);
    EXPECT_EQ(files.requests[1].title, "Открыть INI файл");
    // The cancelled pick left the current file alone, so this one still starts in the folder of
    // config.ini.
    EXPECT_EQ(files.requests[1].directory, ToQString(dir.path()));
    EXPECT_EQ(files.requests[1].proposedName, "config.ini");
    EXPECT_EQ(form.IniFileName(), ToQString(dir / "other" / "my.ini"));
    EXPECT_EQ(form.titleValue(0), "");
    EXPECT_EQ(form.titleValue(1), "Место");
    EXPECT_EQ(form.NameLabeledEdit->text(), "Другой");
    EXPECT_TRUE(form.ExportCheckBox->isChecked());

    // The next pick starts in the folder of the file now in use.
    form.LoadButtonClick();
    // Only the request matters here: index 2, after the cancelled pick and the successful one.
    EXPECT_EQ(files.requests[2].directory, ToQString(dir / "other"));
}

TEST_F(TSetupFormTest, EscClosesWithCancelAlsoWhileAValueIsBeingEdited) {
    form.LoadFromIni(path("config.ini"));
    for (bool editing : {false, true}) {
        SCOPED_TRACE(editing);
        bool checked = false;
        // Set up before exec(), which does not return until the dialog closes; the checks have to
        // run inside its event loop.
        WhenModal([&] {
            QTableWidget* list = form.IniValueListEditor;
            if (editing) {
                TypeIntoCell(list, 4, "abc");
                // The key goes to the cell editor, not to the list. An item view's editor normally
                // takes Esc for itself just to drop the edit, but here one press must close the
                // whole dialog.
                QTest::keyClick(list->indexWidget(list->model()->index(4, 1)), Qt::Key_Escape);
            } else {
                list->setCurrentCell(4, 1);
                QTest::keyClick(list, Qt::Key_Escape);
            }
            // Tells afterwards that the key was really sent, and that the dialog was not closed by
            // something else before this code ran.
            checked = true;
            if (form.isVisible())
                form.done(100);  // not closed by Esc: end the loop so the test can fail
        });
        // The emergency exit gives 100, which differs from Rejected, so a dialog that ignored Esc
        // fails here instead of hanging.
        EXPECT_EQ(form.exec(), QDialog::Rejected);
        EXPECT_TRUE(checked);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "config.ini"));
}

TEST_F(TSetupFormTest, AValueStillInItsEditorIsSaved) {
    form.LoadFromIni(path("config.ini"));
    WhenModal([&] {
        // "T" opens the editor and "yped" goes into it. Nothing commits the text to the cell yet.
        TypeIntoCell(form.IniValueListEditor, 7, "Typed");
        files.answers = {path("config.ini")};
        // click() runs the handler with the editor still open, so the save has to take over the
        // editor's text before it reads the cells.
        form.SaveButton->click();  // a click that does not move the focus first
    });
    EXPECT_EQ(form.exec(), QDialog::Accepted);
    // Read back from the file, since the cell alone would not show that the text was committed
    // before the write.
    EXPECT_EQ(settings::IniFile(dir / "config.ini").readKey("Titles", "7"), "Typed");
}

TEST_F(TSetupFormTest, EnterPressesNoButton) {
    form.LoadFromIni(path("config.ini"));
    WhenModal([&] {
        form.NameLabeledEdit->setFocus();
        // Return is the main key and Enter the one on the keypad. One goes to the name field and
        // the other to the dialog itself, so both ways in are covered.
        QTest::keyClick(form.NameLabeledEdit, Qt::Key_Return);
        QTest::keyClick(&form, Qt::Key_Enter);
        // With no button pressed nothing else would end exec().
        form.done(100);
    });
    EXPECT_EQ(form.exec(), 100);
    // Both buttons begin by asking for a file, so an empty list means that neither was pressed.
    EXPECT_TRUE(files.requests.empty());
}

// The main window opening the dialog with Ctrl+Alt+S in its grid.
class SettingsDialogTest : public WindowTest {
protected:
    // No value means no config.ini at all, which is not the same as an empty one. The file is
    // written before start() so that the window finds it when it opens.
    void startWithConfig(const std::optional<std::string>& config) {
        if (config)
            writeBytes(dir / "config.ini", *config);
        start();
        // Made after start(), because the window it is given has to exist by then.
        setup = new ui::TSetupForm(form.get(), &files);
        form->setMapAndSettingsDialogs(nullptr, setup);
    }

    // Presses the keys in the grid; `act` runs while the dialog is open (when it opens).
    // Gives whether the dialog opened.
    bool pressKeys(Qt::KeyboardModifiers modifiers, const std::function<void(ui::TSetupForm&)>& act,
                   Qt::Key key = Qt::Key_S) {
        bool opened = false;
        WhenModal([&] {
            // Null for the key combinations that must not open the dialog; `opened` then stays
            // false and `act` is not run.
            ui::TSetupForm* shown = OpenDialog<ui::TSetupForm>();
            if (shown == nullptr)
                return;
            opened = true;
            act(*shown);
            // Saving or Esc inside `act` has closed the dialog already. In all other cases it must
            // be closed here, or the sendEvent() below would not return.
            if (shown->isVisible())
                shown->reject();
        });
        // A plain event: QTest spells no Cyrillic keys.
        QKeyEvent press(QEvent::KeyPress, key, modifiers);
        // Delivered directly, so when the keys open the dialog this call lasts until it is closed
        // again.
        QApplication::sendEvent(form->resultsView()->StatDBGridEh, &press);
        // Handles what is still queued while `opened` and `act`, which the callback holds by
        // reference, are alive.
        QApplication::processEvents();
        return opened;
    }
    bool openSettings(const std::function<void(ui::TSetupForm&)>& act) {
        return pressKeys(Qt::ControlModifier | Qt::AltModifier, act);
    }

    QString configPath() const { return ToQString(dir / "config.ini"); }

    ui::TSetupForm* setup = nullptr;
};

TEST_F(SettingsDialogTest, CtrlAltSWithOrWithoutShiftOpensTheDialogFilledFromTheFileInUse) {
    startWithConfig(Ansi("[Run]\r\nCaption=Пост\r\n[Titles]\r\n2=Номер\r\n"));
    struct Case { const char* what; Qt::KeyboardModifiers mods; Qt::Key key; bool opens; };
    // Qt names a letter key by the letter it types, so the key that is S on a Latin layout arrives
    // with another code on the Russian one and must be accepted as well.
    const Case cases[] = {
        {"Ctrl+Alt+S", Qt::ControlModifier | Qt::AltModifier, Qt::Key_S, true},
        {"Ctrl+Shift+Alt+S", Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier, Qt::Key_S, true},
        {"Ctrl+Alt+S on the Russian layout", Qt::ControlModifier | Qt::AltModifier, Qt::Key(0x042B), true},
        {"Ctrl+S", Qt::ControlModifier, Qt::Key_S, false},
        {"Alt+S", Qt::AltModifier, Qt::Key_S, false},
        {"Ctrl+Alt+D", Qt::ControlModifier | Qt::AltModifier, Qt::Key_D, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Whatever was typed in an earlier showing is gone: each opening refills from the file.
        setup->NameLabeledEdit->setText("typed before");
        // Cuts the list to row 0, so title 2 can only be read below if the opening rebuilds the
        // rows as well as the values.
        setup->IniValueListEditor->setRowCount(1);
        const bool opened = pressKeys(c.mods, [&](ui::TSetupForm& dialog) {
            // The window shows the one dialog it was given each time, which is why old input could
            // survive without a refill.
            EXPECT_EQ(&dialog, setup);
            EXPECT_EQ(dialog.IniFileName(), configPath());
            EXPECT_EQ(dialog.NameLabeledEdit->text(), "Пост");
            EXPECT_EQ(dialog.titleValue(2), "Номер");
        }, c.key);
        EXPECT_EQ(opened, c.opens);
    }
    EXPECT_EQ(form->windowTitle(), "Пост " BREATHLOG_VERSION);  // Cancel applies nothing
}

TEST_F(SettingsDialogTest, OpeningWithoutASettingsFileShowsEmptyValues) {
    startWithConfig(std::nullopt);
    // The checks inside run only if the dialog opens. Without this assertion a dialog that stayed
    // closed would pass unnoticed.
    ASSERT_TRUE(openSettings([](ui::TSetupForm& dialog) {
        EXPECT_EQ(dialog.NameLabeledEdit->text(), "");
        EXPECT_FALSE(dialog.MaxCheckBox->isChecked());
        EXPECT_FALSE(dialog.ExportCheckBox->isChecked());
        for (int n = 0; n < 10; ++n)
            EXPECT_EQ(dialog.titleValue(n), "") << n;
    }));
    EXPECT_FALSE(std::filesystem::exists(dir / "config.ini"));
}

TEST_F(SettingsDialogTest, SavingIntoAnotherFileSwitchesTheWindowAndLeavesTheOldFileAlone) {
    const std::string old = Ansi("[Run]\r\nCaption=Старый\r\n[Titles]\r\n0=ФИО\r\n[GridLayout]\r\n"
                                 "StatDBGridEh.DeviceID=1,75,0,1,0,7,0,0,1\r\n");
    startWithConfig(old);
    std::filesystem::create_directory(dir / "lab");
    // Width 150 against 75 in the old file tells which layout the grid has taken.
    writeBytes(dir / "lab" / "lab.ini", "[GridLayout]\r\nStatDBGridEh.DeviceID=1,150,0,1,0,7,0,0,1\r\n");
    const QString target = ToQString(dir / "lab" / "lab.ini");
    ASSERT_TRUE(openSettings([&](ui::TSetupForm& dialog) {
        dialog.IniValueListEditor->item(0, 1)->setText("");
        dialog.IniValueListEditor->item(6, 1)->setText("Инспектор");
        dialog.NameLabeledEdit->setText("Лаборатория");
        files.answers = {target};
        dialog.SaveButtonClick();
    }));
    EXPECT_EQ(readBytes(dir / "config.ini"), old);
    EXPECT_EQ(form->ConfigPath(), target);
    EXPECT_EQ(form->BaseCaption(), "Лаборатория");
    // After a save the title starts with the path of the file, unlike the title at startup, which
    // is the caption and the version.
    EXPECT_EQ(form->windowTitle(), target + " - Лаборатория");
    // Title n belongs to grid column 10 + n: the blanked title 0 hides column 10, and the new
    // title 6 shows column 16.
    EXPECT_TRUE(form->resultsView()->StatDBGridEh->isColumnHidden(10));
    EXPECT_FALSE(form->resultsView()->StatDBGridEh->isColumnHidden(16));
    EXPECT_EQ(form->resultsView()->gridModel().title(16), "Инспектор");
    EXPECT_EQ(form->resultsView()->StatDBGridEh->columnWidth(1), 150);  // the layout of the new file

    // The layout is saved into the file now in use, and the old one still stays as it was.
    form->SaveGridLayout();
    EXPECT_EQ(readBytes(dir / "config.ini"), old);
    // Neither the file written above nor the dialog's thirteen keys contain this one, so it can
    // only come from the layout just saved.
    EXPECT_TRUE(settings::IniFile(dir / "lab" / "lab.ini").readKey("GridLayout", "StatDBGridEh.Field7").has_value());
}

TEST_F(SettingsDialogTest, SavingIntoTheFileInUseKeepsItsGridLayoutAndReappliesIt) {
    // As the checks below show, the first number of an entry is the column's place on screen and
    // the second its width: Temp comes first, DeviceID is 140 wide.
    const std::string grid = "[GridLayout]\r\nStatDBGridEh.DeviceID=1,140,0,1,0,7,0,0,1\r\n"
                             "StatDBGridEh.Temp=0,40,0,1,0,7,0,0,1\r\nStatDBGridEh.Calibr=6,74,0,1,0,7,0,0,1\r\n";
    startWithConfig(Ansi("[Titles]\r\n3=Знак\r\n") + grid);
    // This width is not saved anywhere. After the save the file's 140 must win over it.
    form->resultsView()->StatDBGridEh->setColumnWidth(1, 60);  // the user narrows a column meanwhile
    const std::string forty(40, 'W');
    ASSERT_TRUE(openSettings([&](ui::TSetupForm& dialog) {
        dialog.IniValueListEditor->item(9, 1)->setText(QString::fromStdString(forty));
        dialog.MaxCheckBox->setChecked(false);
        files.answers = {configPath()};
        dialog.SaveButtonClick();
    }));
    const std::string bytes = readBytes(dir / "config.ini");
    // Key 9 joins the existing [Titles] section behind key 3. There was no [Run], so it is added
    // at the end, after the grid layout.
    EXPECT_EQ(bytes, Ansi("[Titles]\r\n3=Знак\r\n9=" + forty + "\r\n") + grid +
                         "[Run]\r\nCaption=\r\nMaximized=0\r\nExport=0\r\n");
    EXPECT_EQ(form->ConfigPath(), configPath());
    // The empty Caption makes the window fall back to its built-in name.
    EXPECT_EQ(form->windowTitle(), configPath() + " - Статистика Вестарин");
    EXPECT_EQ(form->resultsView()->StatDBGridEh->columnWidth(1), 140);
    // Column 6 is the temperature, which the file puts at place 0.
    EXPECT_EQ(form->resultsView()->StatDBGridEh->horizontalHeader()->visualIndex(6), 0);
    EXPECT_EQ(form->resultsView()->gridModel().title(19), QString(30, 'W'));  // saved whole, shown cut
}

TEST_F(SettingsDialogTest, LoadingAnotherFileThenEscWritesNothingAndKeepsTheFileInUse) {
    const std::string mine = Ansi("[Run]\r\nCaption=Мой\r\n[Titles]\r\n0=ФИО\r\n");
    const std::string other = Ansi("[Run]\r\nCaption=Чужой\r\nMaximized=1\r\n[Titles]\r\n4=Инспектор\r\n");
    startWithConfig(mine);
    writeBytes(dir / "other.ini", other);
    ASSERT_TRUE(openSettings([&](ui::TSetupForm& dialog) {
        files.answers = {ToQString(dir / "other.ini")};
        dialog.LoadButtonClick();
        EXPECT_EQ(dialog.NameLabeledEdit->text(), "Чужой");
        QTest::keyClick(dialog.IniValueListEditor, Qt::Key_Escape);
        // Checked in here because pressKeys() closes a dialog that is still open, which would hide
        // an Esc that did nothing.
        EXPECT_FALSE(dialog.isVisible());
    }));
    EXPECT_EQ(readBytes(dir / "config.ini"), mine);
    EXPECT_EQ(readBytes(dir / "other.ini"), other);
    EXPECT_EQ(form->ConfigPath(), configPath());
    EXPECT_EQ(form->windowTitle(), "Мой " BREATHLOG_VERSION);
    // The other file has Maximized=1 and title 4, which would maximize the window and show column
    // 14. Neither may happen, since loading only fills the dialog.
    EXPECT_FALSE(form->windowState().testFlag(Qt::WindowMaximized));
    EXPECT_TRUE(form->resultsView()->StatDBGridEh->isColumnHidden(14));

    // The next opening shows the file in use again, not the one loaded before.
    ASSERT_TRUE(openSettings([&](ui::TSetupForm& dialog) {
        EXPECT_EQ(dialog.IniFileName(), configPath());
        EXPECT_EQ(dialog.NameLabeledEdit->text(), "Мой");
    }));
}

TEST_F(SettingsDialogTest, SavingEveryValueBlankLeavesTheFreeColumnsAsTheyWere) {
    startWithConfig(Ansi("[Titles]\r\n0=ФИО\r\n5=Отдел\r\n"));
    ASSERT_TRUE(openSettings([&](ui::TSetupForm& dialog) {
        for (int n = 0; n < 10; ++n)
            dialog.IniValueListEditor->item(n, 1)->setText(" ");
        files.answers = {configPath()};
        dialog.SaveButtonClick();
    }));
    EXPECT_TRUE(settings::IniFile(dir / "config.ini").readSection("Titles").empty());
    // A file without any title leaves the free columns alone: 10 and 15 stay visible and keep
    // their old texts. One remaining title is enough to hide the others, as the test that saves
    // into another file shows.
    EXPECT_FALSE(form->resultsView()->StatDBGridEh->isColumnHidden(10));
    EXPECT_FALSE(form->resultsView()->StatDBGridEh->isColumnHidden(15));
    EXPECT_EQ(form->resultsView()->gridModel().title(15), "Отдел");
}

TEST_F(SettingsDialogTest, AFailedSaveStillSwitchesToThePickedFileWhichStaysIntact) {
    startWithConfig(Ansi("[Run]\r\nCaption=Мой\r\n"));
    const std::string locked = Ansi("[Run]\r\nCaption=Заперт\r\nMaximized=1\r\n[Titles]\r\n1=Место\r\n");
    writeBytes(dir / "locked.ini", locked);
    std::filesystem::permissions(dir / "locked.ini", std::filesystem::perms::owner_read);
    ASSERT_TRUE(openSettings([&](ui::TSetupForm& dialog) {
        dialog.NameLabeledEdit->setText("Другое");
        files.answers = {ToQString(dir / "locked.ini")};
        dialog.SaveButtonClick();
    }));
    EXPECT_EQ(readBytes(dir / "locked.ini"), locked);
    EXPECT_TRUE(messages.shown.empty());  // never a message
    EXPECT_EQ(form->ConfigPath(), ToQString(dir / "locked.ini"));
    // The caption is the one in the locked file, not the "Другое" typed in the dialog: the window
    // reads its settings back from the file instead of taking them from the controls.
    EXPECT_EQ(form->windowTitle(), ToQString(dir / "locked.ini") + " - Заперт");
    // Also from the file, as the dialog's box was not ticked. Title 1 likewise shows column 11.
    EXPECT_TRUE(form->windowState().testFlag(Qt::WindowMaximized));
    EXPECT_FALSE(form->resultsView()->StatDBGridEh->isColumnHidden(11));
}

}  // namespace
