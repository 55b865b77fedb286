// The windows without a mouse: a mnemonic on every button with a caption, Ctrl+P and F3 in the
// main window, Enter starting the download, and the preview's page keys.

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "device/simulated_tester.h"
#include "ui/find_dialog.h"
#include "ui/grid_model.h"
#include "ui/gw_map_form.h"
#include "ui/results_grid.h"
#include "ui/setup_form.h"
#include "ui_fixture.h"

using namespace testing_support;

namespace {

// True when the caption has a mnemonic: a single '&' before a letter or digit.
bool HasMnemonic(const QString& text) {
    // Stopping one short of the end keeps text[i + 1] in range, so an '&' that is the last
    // character is not looked at, and an empty caption gives false.
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != QLatin1Char('&'))
            continue;
        // Qt shows "&&" as a plain ampersand, so the pair is stepped over as a whole: in "R&&D" i
        // goes from 1 to 2, the loop moves on to 'D', and the result is false.
        if (text[i + 1] == QLatin1Char('&')) {
            ++i;
            continue;
        }
        // The first single '&' decides: in "& Save" a space follows it, so the answer is false
        // even if a good one came later.
        return text[i + 1].isLetterOrNumber();
    }
    return false;
}

// Adds what key tests need to the window fixture: a main window that is really active, since Qt
// gives shortcuts only to the active window, and rows of two instruments.
class KeyboardTest : public WindowTest {
protected:
    void showActive() {
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        // The application's own idea of the active window is what shortcut handling goes by, so it
        // is waited for as well, for up to 5 seconds.
        ASSERT_TRUE(QTest::qWaitFor([this] { return QApplication::activeWindow() == form.get(); }, 5000));
    }
    // Odd test numbers go to 100001 and even ones to 100002, one minute apart, so the two
    // instruments alternate in time. The tests call this before start().
    void addRows(int count) {
        std::vector<records::DownloadedTest> tests;
        for (int i = 1; i <= count; ++i)
            tests.push_back(Rec(i % 2 ? "100001" : "100002", i, Days(2023, 4, 8, 10, i, 0), "0,100"));
        AddTests(stat(), tests);
    }
};

TEST_F(KeyboardTest, EveryButtonWithACaptionHasAMnemonicOrAKey) {
    // The template has to be in the folder before start(), because without it the new window keeps
    // printing off.
    QFile::copy(QStringLiteral(BREATHLOG_SOURCE_DIR "/data/report.fr3"), folder() + "/report.fr3");
    addRows(3);
    writeBytes(dir / "config.ini", "[Run]\r\nExport=1\r\n");
    start();
    ui::TSetupForm setup(form.get());
    ui::TGWMapForm map(form.get());
    std::vector<QWidget*> windows = {form.get(), loadForm, numberForm, form->resultsView()->findDialog(), &setup, &map};
    std::unique_ptr<ui::TReportPreview> preview;
    // The viewer keeps the preview instead of running it, so the print handler returns and the
    // preview's buttons can be searched with those of the other windows.
    form->setReportViewer([&](const ui::ReportPreparer& prepare, bool exportButton) {
        preview = std::make_unique<ui::TReportPreview>(prepare, exportButton, ui::Environment{&messages, &files, &clock},
                                                       form.get());
    });
    form->RunHandler([this] { form->PrintBitBtnClick(); });
    // Stops here when the viewer was not called, as the loop below would otherwise go through a
    // null window.
    ASSERT_NE(preview, nullptr);
    windows.push_back(preview.get());
    int buttons = 0;
    for (QWidget* window : windows) {
        // The search goes down the whole object tree, so buttons inside panels and nested widgets
        // are checked too.
        for (QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
            if (b->text().isEmpty() || qobject_cast<QCheckBox*>(b) != nullptr ||
                b->objectName().startsWith(QLatin1String("qt_")))
                continue;  // pictures only, reached by Tab; check boxes; Qt's calendar's own
            ++buttons;
            // EXPECT lets the loop run on after a failure, so one run names every button that
            // lacks a key, with its window and caption.
            EXPECT_TRUE(HasMnemonic(b->text()) || !b->shortcut().isEmpty())
                << window->objectName().toStdString() << " " << b->objectName().toStdString() << " "
                << b->text().toStdString();
        }
    }
    EXPECT_GE(buttons, 15);  // the windows' buttons were found at all
}

// One counter serves both halves: it must still be 0 after Ctrl+P without a template and reach 1
// after the window is made again with one.
TEST_F(KeyboardTest, CtrlPPrintsAsThePrintButtonAndOnlyWhenItMay) {
    addRows(3);
    start();  // no template: printing is off
    int shownReports = 0;
    form->setReportViewer([&](const ui::ReportPreparer& prepare, bool) {
        ++shownReports;
        EXPECT_FALSE(prepare(0).pages.empty());
    });
    showActive();
    QTest::keyClick(form.get(), Qt::Key_P, Qt::ControlModifier);
    EXPECT_EQ(shownReports, 0);
    EXPECT_TRUE(messages.take().empty());

    QFile::copy(QStringLiteral(BREATHLOG_SOURCE_DIR "/data/report.fr3"), folder() + "/report.fr3");
    // The old window is destroyed first, so that start() makes one that finds the template just
    // copied. The viewer went with the old window and is set again below.
    form.reset();
    start();
    form->setReportViewer([&](const ui::ReportPreparer& prepare, bool) {
        ++shownReports;
        EXPECT_FALSE(prepare(0).pages.empty());
    });
    showActive();
    // This time the key goes to the grid and not to the window: the shortcut has to work while a
    // child widget receives the keys.
    QTest::keyClick(form->resultsView()->StatDBGridEh, Qt::Key_P, Qt::ControlModifier);
    EXPECT_EQ(shownReports, 1);
}

TEST_F(KeyboardTest, F3FindsTheNextRowWithTheLastTextOrOpensTheFindDialog) {
    addRows(5);
    start();
    showActive();
    ui::ResultsGrid* grid = form->resultsView()->StatDBGridEh;
    // Column 1 holds the instrument numbers, which are the texts looked for below.
    grid->setCurrentIndex(form->resultsView()->gridModel().index(0, 1));  // "Зав. №"
    // Nothing looked for yet: F3 opens the dialog, where the text is given.
    bool opened = false;
    // Arranged before the key press, because the press returns only after the dialog has closed;
    // the dialog's part must already be waiting.
    WhenModal([&] {
        auto* dialog = OpenDialog<ui::FindDialog>();
        ASSERT_NE(dialog, nullptr);
        opened = true;
        dialog->patternBox()->setEditText("100002");
        dialog->findChild<QPushButton*>("FindNextButton")->click();
        dialog->findChild<QPushButton*>("CloseButton")->click();
    });
    QTest::keyClick(grid, Qt::Key_F3);
    // Set only inside the dialog's part, so this tells a dialog that never opened from a search
    // that went wrong.
    ASSERT_TRUE(opened);
    EXPECT_EQ(grid->currentIndex().row(), 3);  // 100001 (1, 3, 5), then 100002 (2, 4)
    EXPECT_TRUE(messages.take().empty());

    // Then each F3 goes on to the next such row, and says so when there is none. (The window
    // manager gives the window back its activation after the dialog; offscreen, the test does.)
    showActive();
    const auto& model = form->resultsView()->gridModel();
    const int first = grid->currentIndex().row();
    QTest::keyClick(grid, Qt::Key_F3);
    const int second = grid->currentIndex().row();
    EXPECT_GT(second, first);
    // Rows count from 0: rows 0 to 2 hold 100001, rows 3 and 4 hold 100002. The next match after
    // row 3 is therefore row 4, the last one.
    EXPECT_EQ(second, 4);
    EXPECT_EQ(model.index(second, 1).data().toString(), "100002");
    QTest::keyClick(grid, Qt::Key_F3);  // "Все": on from the top after the last row
    EXPECT_EQ(grid->currentIndex().row(), 3);
    EXPECT_TRUE(messages.take().empty());

    // The dialog stays closed; F3 must take the text that its box holds at the time of the key
    // press.
    form->resultsView()->findDialog()->patternBox()->setEditText("no such text");
    QTest::keyClick(grid, Qt::Key_F3);
    const auto shown = messages.take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, QString::fromUtf8("Текст не найден."));
}

TEST_F(KeyboardTest, EnterInTheDownloadDialogStartsTheDownload) {
    device::SimulatedTester tester(6, 7, "00127A");
    start();
    loadForm->setTransport(&tester);
    WhenModal([] {
        auto* dialog = OpenDialog<ui::TLoadForm>();
        ASSERT_NE(dialog, nullptr);
        dialog->Edit1->setText("1");
        dialog->Edit2->setText("6");
        dialog->Edit2->setFocus();
        // The key goes to the count field and not to a button, so the dialog itself has to turn
        // Enter into the start of the download.
        QTest::keyClick(dialog->Edit2, Qt::Key_Return);
    });
    form->LoadButton->click();
    bool summary = false;
    // The download may leave more than one message, so any of them may be the summary.
    for (const ShownMessage& m : messages.take())
        summary = summary || (m.caption == QString::fromUtf8("Загружено данных") && m.text.contains("6"));
    EXPECT_TRUE(summary);
    EXPECT_EQ(form->resultsView()->gridModel().rowCount(), 6);
}

TEST_F(KeyboardTest, HomeEndAndPageKeysInThePreview) {
    QFile::copy(QStringLiteral(BREATHLOG_SOURCE_DIR "/data/report.fr3"), folder() + "/report.fr3");
    // Enough rows for three pages or more, which the key presses below need.
    addRows(80);
    start();
    form->setReportViewer([&](const ui::ReportPreparer& prepare, bool exportButton) {
        ui::TReportPreview dialog(prepare, exportButton, ui::Environment{&messages, &files, &clock}, form.get());
        WhenModal([&] {
            // The page count can still grow until the report is complete, and End is compared with
            // the last page.
            EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.prepared().complete; }, 10000));
            const int last = static_cast<int>(dialog.prepared().pages.size()) - 1;
            // With last at 2 or more every key changes the page: for 2 the indexes run 2, 1, 0, 1,
            // so a key that did nothing would show.
            ASSERT_GE(last, 2);
            QTest::keyClick(&dialog, Qt::Key_End);
            EXPECT_EQ(dialog.pageIndex(), last);
            QTest::keyClick(&dialog, Qt::Key_PageUp);
            EXPECT_EQ(dialog.pageIndex(), last - 1);
            QTest::keyClick(&dialog, Qt::Key_Home);
            EXPECT_EQ(dialog.pageIndex(), 0);
            QTest::keyClick(&dialog, Qt::Key_PageDown);
            EXPECT_EQ(dialog.pageIndex(), 1);
            // Ends the exec() below, which otherwise would not return.
            dialog.accept();
        });
        dialog.exec();
    });
    form->RunHandler([this] { form->PrintBitBtnClick(); });
    EXPECT_TRUE(messages.take().empty());
}

}  // namespace
