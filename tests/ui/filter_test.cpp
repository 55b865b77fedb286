// The filter controls, the number dialog and when the record query is run again.

#include <QCalendarWidget>
#include <QComboBox>
#include <QDateEdit>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "jet/database.h"
#include "records/record_query.h"
#include "ui/statistics_window.h"
#include "ui/grid_model.h"
#include "ui/input_number_form.h"
#include "ui/results_grid.h"
#include "ui_fixture.h"

using namespace testing_support;

namespace {

class FilterTest : public WindowTest {
protected:
    // The rows must be in the file before start(), because the window then opens it and fills its
    // grid and instrument list from it.
    void SetUp() override {
        WindowTest::SetUp();
        AddTests(stat(), {
            Rec("123456", 1, Days(2023, 4, 5), "0.000"),
            Rec("123456", 2, Days(2023, 3, 1), "0.000"),  // outside the seven days
            Rec("654321", 1, Days(2023, 4, 8), "0.100"),
            Rec("O'Neil", 1, Days(2023, 4, 9), "0.000"),
        });
        start();
        ASSERT_TRUE(messages.take().empty());
    }
    // Counts what the grid shows, so it follows the filter and not the number of rows in the file.
    int rows() const { return form->resultsView()->gridModel().rowCount(); }
    // Counts how often the grid was filled again from a new run of the query.
    std::unique_ptr<QSignalSpy> watchReruns() {
        // The model emits this signal when its content is replaced as a whole. The spy counts from
        // its creation, so it has to exist before the action under test.
        return std::make_unique<QSignalSpy>(&form->resultsView()->gridModel(), &QAbstractItemModel::modelReset);
    }
    void pickDevice(const QString& text) {
        // The index is set from code, which does not count as a user's choice for the combo box,
        // so the handler is called directly.
        form->filterPanel()->DeviceComboBox->setCurrentIndex(form->filterPanel()->DeviceComboBox->findText(text));
        form->filterPanel()->DeviceComboBoxChange();
    }
};

TEST_F(FilterTest, DeviceAndDateChoicesSelectTheRows) {
    // Three of the four tests: the one of 1 March lies before the shown week.
    EXPECT_EQ(rows(), 3);
    pickDevice("123456");
    EXPECT_EQ(rows(), 1);
    pickDevice("O'Neil");  // the quote goes into the statement doubled
    EXPECT_EQ(rows(), 1);
    form->filterPanel()->FilterSpeedButton->click();  // up: every date
    EXPECT_EQ(form->filterPanel()->FilterSpeedButton->toolTip(), "Показать записи за выбранный промежуток");
    pickDevice("123456");
    // With every date shown, the March test of this instrument joins the one of 5 April.
    EXPECT_EQ(rows(), 2);
    pickDevice("Все");
    EXPECT_EQ(rows(), 4);
    EXPECT_TRUE(messages.take().empty());
}

TEST_F(FilterTest, SameFilterDoesNotRunTheQueryAgainAndKeepsTheSelection) {
    auto reruns = watchReruns();
    // Row 1 is selected as a marker: filling the grid again would clear the selection.
    form->resultsView()->StatDBGridEh->selectionModel()->select(form->resultsView()->gridModel().index(1, 0),
                                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
    pickDevice("Все");  // unchanged
    form->filterPanel()->DateChange();  // toggle already down, same dates
    EXPECT_EQ(reruns->count(), 0);
    EXPECT_EQ(form->resultsView()->StatDBGridEh->selectedRows(), std::vector<int>{1});

    form->filterPanel()->FilterSpeedButton->click();
    form->filterPanel()->FilterSpeedButton->click();  // each click changes the command
    // The first click lifts the date range and the second restores it. The filter ends as it
    // began, but the command differed from the last one both times, so the query ran twice and the
    // selection is gone.
    EXPECT_EQ(reruns->count(), 2);
    EXPECT_TRUE(form->filterPanel()->FilterSpeedButton->isChecked());
    EXPECT_TRUE(form->resultsView()->StatDBGridEh->selectedRows().empty());
    EXPECT_EQ(rows(), 3);
}

TEST_F(FilterTest, ClosingEitherCalendarSwitchesTheDateRangeOn) {
    for (QDateEdit* picker : {form->filterPanel()->DateTimePicker1, form->filterPanel()->DateTimePicker2}) {
        SCOPED_TRACE(picker->objectName().toStdString());
        // Lifts the date range, so all four rows show. Closing the calendar switches it on again,
        // so the second picker starts from the same state as the first.
        form->filterPanel()->FilterSpeedButton->click();
        ASSERT_FALSE(form->filterPanel()->FilterSpeedButton->isChecked());
        ASSERT_EQ(rows(), 4);
        // The calendar sits inside a popup window of its own. Showing and hiding that window
        // stands in for a user who opens the calendar and closes it without choosing a day.
        QWidget* popup = picker->calendarWidget()->window();
        popup->show();
        popup->hide();
        EXPECT_TRUE(form->filterPanel()->FilterSpeedButton->isChecked());
        EXPECT_EQ(rows(), 3);
    }
    // A date typed without the calendar waits for the next filter action.
    form->filterPanel()->DateTimePicker1->setDate(QDate(2023, 2, 1));
    EXPECT_EQ(rows(), 3);
    // Choosing an instrument applies the waiting date as well: from 1 February on, the tests of 1
    // March and 5 April both count.
    pickDevice("123456");
    EXPECT_EQ(rows(), 2);
}

TEST_F(FilterTest, SortThenTheSameFilterReadsInInstrumentOrderAgain) {
    const auto& model = form->resultsView()->gridModel();
    // Emits the header's signal directly, as a click on the heading would. Digits sort before
    // letters, so "O'Neil" comes last in ascending order and first in descending.
    form->resultsView()->StatDBGridEh->horizontalHeader()->sectionClicked(1);  // "Зав. №", ascending
    EXPECT_EQ(model.cellText(0, 1), "123456");
    form->resultsView()->StatDBGridEh->horizontalHeader()->sectionClicked(1);  // descending
    EXPECT_EQ(model.cellText(0, 1), "O'Neil");
    EXPECT_EQ(form->resultsView()->sortColumn(), 1);
    EXPECT_FALSE(form->resultsView()->sortAscending());
    EXPECT_TRUE(form->resultsView()->StatDBGridEh->horizontalHeader()->isSortIndicatorShown());

    pickDevice("Все");  // same filter, but the sort rewrote the command
    // A sort column of -1 stands for no sorting. Choosing the same filter does nothing as a rule,
    // but here the command with its sort order differs from the filter's own, so the query runs
    // again.
    EXPECT_EQ(form->resultsView()->sortColumn(), -1);
    EXPECT_FALSE(form->resultsView()->StatDBGridEh->horizontalHeader()->isSortIndicatorShown());
    EXPECT_EQ(model.cellText(0, 1), "123456");
    EXPECT_EQ(model.cellText(2, 1), "O'Neil");
}

TEST_F(FilterTest, TypingInTheDeviceListDropsItDownWithoutATypingField) {
    // The list can only drop down from a window that is on screen, so the window is shown and its
    // pending events handled first.
    form->show();
    QApplication::processEvents();
    QTest::keyClick(form->filterPanel()->DeviceComboBox, Qt::Key_6);
    QAbstractItemView* list = form->filterPanel()->DeviceComboBox->view();
    ASSERT_TRUE(list->isVisible());
    EXPECT_EQ(list->currentIndex().data().toString(), "654321");
    EXPECT_EQ(rows(), 3);  // nothing chosen yet
    // Here the choice is made by key, so the combo box reports it itself and the filter runs
    // without a direct call of the handler.
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_EQ(form->filterPanel()->DeviceComboBox->currentText(), "654321");
    EXPECT_EQ(rows(), 1);
}

TEST_F(FilterTest, NumberDialogSelectsTheTypedInstrument) {
    struct Case { const char* typed; int key; const char* selected; int rows; };
    const Case cases[] = {
        {"654321", Qt::Key_Return, "654321", 1},
        {"123", Qt::Key_Return, "Все", 3},      // unfilled positions: not in the list
        {"123456", Qt::Key_Escape, "Все", 3},   // cancelled
        {"123456", Qt::Key_Enter, "123456", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Each case starts from the full list, so that a cancelled or unknown number can be seen
        // to leave the choice alone.
        pickDevice("Все");
        // The steps are handed over before the dialog is opened, because the handler called below
        // comes back only after the dialog has closed.
        WhenModal([&] {
            auto* dialog = OpenDialog<ui::TInputNumberForm>();
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->focusWidget(), dialog->MaskEdit1);
            // The dialog remembers the number of the previous case; selecting everything makes the
            // typed digits replace it.
            dialog->MaskEdit1->selectAll();
            QTest::keyClicks(dialog->MaskEdit1, QString::fromUtf8(c.typed));
            QTest::keyClick(dialog->MaskEdit1, static_cast<Qt::Key>(c.key));
        });
        form->filterPanel()->NumberSpeedButtonClick();
        EXPECT_EQ(form->filterPanel()->DeviceComboBox->currentText(), QString::fromUtf8(c.selected));
        EXPECT_EQ(rows(), c.rows);
    }
    EXPECT_TRUE(messages.take().empty());
}

TEST_F(FilterTest, NumberDialogKeepsThePreviousNumber) {
    EXPECT_EQ(numberForm->windowTitle(), "Номер прибора");
    EXPECT_EQ(numberForm->Button1->text(), "&ОК");
    EXPECT_EQ(numberForm->number(), "000000");  // six unfilled positions at first
    WhenModal([] {
        auto* dialog = OpenDialog<ui::TInputNumberForm>();
        ASSERT_NE(dialog, nullptr);
        // Five digits for six positions: the last one stays unfilled and counts as 0, which gives
        // 654320.
        QTest::keyClicks(dialog->MaskEdit1, "65432");
        dialog->Button1->click();
    });
    form->filterPanel()->NumberSpeedButtonClick();
    EXPECT_EQ(form->filterPanel()->DeviceComboBox->currentText(), "Все");  // "654320" is no instrument
    QString shown;
    WhenModal([&] {
        auto* dialog = OpenDialog<ui::TInputNumberForm>();
        ASSERT_NE(dialog, nullptr);
        // Reads what the second opening shows before anything is typed, then cancels. The number
        // was kept although no instrument in the list has it.
        shown = dialog->MaskEdit1->displayText();
        dialog->close();  // close box: cancel
    });
    form->filterPanel()->NumberSpeedButtonClick();
    EXPECT_EQ(shown, "654320");
    EXPECT_EQ(form->filterPanel()->DeviceComboBox->currentText(), "Все");
}

// The text field: rows whose free fields or place hold the text, letter case aside, combined
// with the instrument and dates, taken on Enter; every user of the filter sees the same text.
class TextFilterTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // Takes the test by value, puts the text into the given free field, or into gpsLod for a
        // negative field number, and returns the changed copy.
        auto with = [](records::DownloadedTest t, int field, std::string text) {
            if (field < 0)
                t.gpsLod = std::move(text);
            else
                t.fields[field] = std::move(text);
            return t;
        };
        // Each text sits in a different place: the first, third and tenth free field and the
        // location. The fifth test has none, so it shows only while no text is applied.
        AddTests(stat(), {
            with(Rec("100001", 1, Days(2023, 4, 5), "0.000"), 0, "ИВАНОВ Иван"),
            with(Rec("100001", 2, Days(2023, 4, 6), "0.000"), 2, "а123вс*77"),
            with(Rec("100002", 3, Days(2023, 4, 7), "0.000"), -1, "37°37.2500"),
            with(Rec("100002", 4, Days(2023, 4, 8), "0.000"), 9, "O'Brien [x] иванова"),
            Rec("100002", 5, Days(2023, 4, 8), "0.000"),
        });
        start();
        ASSERT_TRUE(messages.take().empty());
    }
    int rows() const { return form->resultsView()->gridModel().rowCount(); }
    // Reads the serial numbers from the query in its own order and does not sort them, so the
    // expected lists also fix the order of the rows.
    std::vector<std::int64_t> serials() const {
        std::vector<std::int64_t> out;
        const records::RecordQuery& query = form->query();
        for (std::size_t r = 0; r < query.recordCount(); ++r)
            out.push_back(static_cast<std::int64_t>(query.number(r, query.columnIndex("SerialNo"))));
        return out;
    }
    // The text as typed (QTest types only ASCII keys), then Enter.
    void typeAndEnter(const QString& text) {
        // Setting text from code does not apply it; the Enter key does, and the field has the
        // focus as it would for a user.
        QLineEdit* edit = form->filterPanel()->TextEdit;
        edit->setFocus();
        edit->setText(text);
        QTest::keyClick(edit, Qt::Key_Return);
    }
};

TEST_F(TextFilterTest, KeepsTheRowsThatHoldTheTextAsTyped) {
    EXPECT_EQ(form->filterPanel()->TextGroupBox->title(), "Текст:");
    EXPECT_EQ(form->filterPanel()->TextEdit->placeholderText(), "Фамилия, номер, место…");
    EXPECT_EQ(rows(), 5);

    // Typing alone changes nothing; Enter applies.
    form->filterPanel()->TextEdit->setText(QStringLiteral("иванов"));
    EXPECT_EQ(rows(), 5);
    // filterInput gives the applied text, not the one in the field, so it is still empty at this
    // point.
    EXPECT_EQ(form->filterPanel()->filterInput().text, "");
    QTest::keyClick(form->filterPanel()->TextEdit, Qt::Key_Return);
    EXPECT_EQ(serials(), (std::vector<std::int64_t>{1, 4}));
    EXPECT_EQ(form->filterPanel()->filterInput().text, "иванов");

    struct Case {
        const char* text;
        std::vector<std::int64_t> serials;
    };
    // The cases run one after another in the same window, and each text replaces the one before.
    // One that finds nothing must therefore not keep the next from finding its rows.
    const Case cases[] = {
        {"ИВАНОВА", {4}},
        {"*", {2}},          // a star is looked for, not any text
        {"с*7", {2}},
        {"?", {}},
        {"'", {4}},          // a quote neither ends the literal nor fails
        {"[x", {4}},         // an open bracket is a character
        {"[x]", {4}},
        {"37°37", {3}},      // the place
        {"  иван  ", {1, 4}},  // blanks at either end do not count
        {"нет такого", {}},
    };
    for (const Case& c : cases) {
        typeAndEnter(QString::fromUtf8(c.text));
        EXPECT_EQ(serials(), c.serials) << c.text;
    }
    EXPECT_TRUE(messages.take().empty());

    // With the instrument: both must hold.
    typeAndEnter(QStringLiteral("иван"));
    auto* devices = form->filterPanel()->DeviceComboBox;
    devices->setCurrentIndex(devices->findText("100002"));
    form->filterPanel()->DeviceComboBoxChange();
    // The text alone finds tests 1 and 4; only test 4 belongs to 100002.
    EXPECT_EQ(serials(), (std::vector<std::int64_t>{4}));

    // The clear button empties the field and shows the instrument's rows again.
    form->filterPanel()->TextEdit->clear();
    // Emptying the field applies at once, without Enter. The instrument stays chosen, so its three
    // tests return and not all five.
    EXPECT_EQ(serials(), (std::vector<std::int64_t>{3, 4, 5}));
    EXPECT_EQ(form->filterPanel()->filterInput().text, "");
}

TEST_F(TextFilterTest, ExportAndStatisticsTakeTheAppliedText) {
    typeAndEnter(QStringLiteral("ИВАН"));
    // A text typed but not applied goes nowhere.
    QTest::keyClicks(form->filterPanel()->TextEdit, "xyz");
    // The field now holds more than was applied, and the grid still shows the two rows of the
    // applied text.
    ASSERT_EQ(rows(), 2);

    std::size_t counted = 0;
    bool filterNamed = false;
    // The viewer receives the statistics window, so the test can read its figures and labels. It
    // captures local variables by reference, and they have to live until the click below has run.
    form->setStatisticsViewer([&](ui::StatisticsWindow& w) {
        counted = w.statistics().total.total;
        for (const QLabel* label : w.findChildren<QLabel*>())
            filterNamed = filterNamed || label->text().contains(QStringLiteral(", текст «ИВАН»"));
    });
    form->StatisticsClick();
    EXPECT_EQ(counted, 2u);
    EXPECT_TRUE(filterNamed);

    // The export gets a folder of its own, apart from the database of the window.
    std::filesystem::create_directories(dir / "out");
    const auto exported = dir / "out" / "text.mdb";
    // The answer for the file dialog has to be in place before the button is clicked.
    files.answers = {ToQString(exported)};
    form->ExportButton->click();
    auto shown = messages.take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Экспортировано 2 записей.");
    auto db = jet::Database::open(exported.string(), jet::OpenMode::ReadOnly);
    std::vector<std::int64_t> serialsExported;
    // The exported file names its table TestsExport, unlike Tests in stat.mdb. The scan passes
    // whole rows here, so the value is found by its column index.
    const int serialColumn = db->table("TestsExport").columnIndex("SerialNo");
    db->scan("TestsExport", [&](jet::RowId, std::span<const jet::Value> cells) {
        serialsExported.push_back(std::get<std::int64_t>(cells[static_cast<std::size_t>(serialColumn)]));
        return true;
    });
    // Sorted, because only the set of exported tests matters here and not their order in the file.
    std::sort(serialsExported.begin(), serialsExported.end());
    EXPECT_EQ(serialsExported, (std::vector<std::int64_t>{1, 4}));
}

}  // namespace
