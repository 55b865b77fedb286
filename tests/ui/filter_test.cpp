// The filter controls, the number dialog and when the record query is run again.

#include <QCalendarWidget>
#include <QComboBox>
#include <QDateEdit>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "records/record_query.h"
#include "ui/grid_model.h"
#include "ui/input_number_form.h"
#include "ui/results_grid.h"
#include "ui_fixture.h"

using namespace testing_support;

namespace {

class FilterTest : public WindowTest {
protected:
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
    int rows() const { return form->resultsView()->gridModel().rowCount(); }
    // Counts how often the grid was filled again from a new run of the query.
    std::unique_ptr<QSignalSpy> watchReruns() {
        return std::make_unique<QSignalSpy>(&form->resultsView()->gridModel(), &QAbstractItemModel::modelReset);
    }
    void pickDevice(const QString& text) {
        form->filterPanel()->DeviceComboBox->setCurrentIndex(form->filterPanel()->DeviceComboBox->findText(text));
        form->filterPanel()->DeviceComboBoxChange();
    }
};

TEST_F(FilterTest, DeviceAndDateChoicesSelectTheRows) {
    EXPECT_EQ(rows(), 3);
    pickDevice("123456");
    EXPECT_EQ(rows(), 1);
    pickDevice("O'Neil");  // the quote goes into the statement doubled
    EXPECT_EQ(rows(), 1);
    form->filterPanel()->FilterSpeedButton->click();  // up: every date
    EXPECT_EQ(form->filterPanel()->FilterSpeedButton->toolTip(), "Показать записи за выбранный промежуток");
    pickDevice("123456");
    EXPECT_EQ(rows(), 2);
    pickDevice("Все");
    EXPECT_EQ(rows(), 4);
    EXPECT_TRUE(messages.take().empty());
}

TEST_F(FilterTest, SameFilterDoesNotRunTheQueryAgainAndKeepsTheSelection) {
    auto reruns = watchReruns();
    form->resultsView()->StatDBGridEh->selectionModel()->select(form->resultsView()->gridModel().index(1, 0),
                                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
    pickDevice("Все");  // unchanged
    form->filterPanel()->DateChange();  // toggle already down, same dates
    EXPECT_EQ(reruns->count(), 0);
    EXPECT_EQ(form->resultsView()->StatDBGridEh->selectedRows(), std::vector<int>{1});

    form->filterPanel()->FilterSpeedButton->click();
    form->filterPanel()->FilterSpeedButton->click();  // each click changes the command
    EXPECT_EQ(reruns->count(), 2);
    EXPECT_TRUE(form->filterPanel()->FilterSpeedButton->isChecked());
    EXPECT_TRUE(form->resultsView()->StatDBGridEh->selectedRows().empty());
    EXPECT_EQ(rows(), 3);
}

TEST_F(FilterTest, ClosingEitherCalendarSwitchesTheDateRangeOn) {
    for (QDateEdit* picker : {form->filterPanel()->DateTimePicker1, form->filterPanel()->DateTimePicker2}) {
        SCOPED_TRACE(picker->objectName().toStdString());
        form->filterPanel()->FilterSpeedButton->click();
        ASSERT_FALSE(form->filterPanel()->FilterSpeedButton->isChecked());
        ASSERT_EQ(rows(), 4);
        QWidget* popup = picker->calendarWidget()->window();
        popup->show();
        popup->hide();
        EXPECT_TRUE(form->filterPanel()->FilterSpeedButton->isChecked());
        EXPECT_EQ(rows(), 3);
    }
    // A date typed without the calendar waits for the next filter action.
    form->filterPanel()->DateTimePicker1->setDate(QDate(2023, 2, 1));
    EXPECT_EQ(rows(), 3);
    pickDevice("123456");
    EXPECT_EQ(rows(), 2);
}

TEST_F(FilterTest, SortThenTheSameFilterReadsInInstrumentOrderAgain) {
    const auto& model = form->resultsView()->gridModel();
    form->resultsView()->StatDBGridEh->horizontalHeader()->sectionClicked(1);  // "Зав. №", ascending
    EXPECT_EQ(model.cellText(0, 1), "123456");
    form->resultsView()->StatDBGridEh->horizontalHeader()->sectionClicked(1);  // descending
    EXPECT_EQ(model.cellText(0, 1), "O'Neil");
    EXPECT_EQ(form->resultsView()->sortColumn(), 1);
    EXPECT_FALSE(form->resultsView()->sortAscending());
    EXPECT_TRUE(form->resultsView()->StatDBGridEh->horizontalHeader()->isSortIndicatorShown());

    pickDevice("Все");  // same filter, but the sort rewrote the command
    EXPECT_EQ(form->resultsView()->sortColumn(), -1);
    EXPECT_FALSE(form->resultsView()->StatDBGridEh->horizontalHeader()->isSortIndicatorShown());
    EXPECT_EQ(model.cellText(0, 1), "123456");
    EXPECT_EQ(model.cellText(2, 1), "O'Neil");
}

TEST_F(FilterTest, TypingInTheDeviceListDropsItDownWithoutATypingField) {
    form->show();
    QApplication::processEvents();
    QTest::keyClick(form->filterPanel()->DeviceComboBox, Qt::Key_6);
    QAbstractItemView* list = form->filterPanel()->DeviceComboBox->view();
    ASSERT_TRUE(list->isVisible());
    EXPECT_EQ(list->currentIndex().data().toString(), "654321");
    EXPECT_EQ(rows(), 3);  // nothing chosen yet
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
        pickDevice("Все");
        WhenModal([&] {
            auto* dialog = OpenDialog<ui::TInputNumberForm>();
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->focusWidget(), dialog->MaskEdit1);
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
        QTest::keyClicks(dialog->MaskEdit1, "65432");
        dialog->Button1->click();
    });
    form->filterPanel()->NumberSpeedButtonClick();
    EXPECT_EQ(form->filterPanel()->DeviceComboBox->currentText(), "Все");  // "654320" is no instrument
    QString shown;
    WhenModal([&] {
        auto* dialog = OpenDialog<ui::TInputNumberForm>();
        ASSERT_NE(dialog, nullptr);
        shown = dialog->MaskEdit1->displayText();
        dialog->close();  // close box: cancel
    });
    form->filterPanel()->NumberSpeedButtonClick();
    EXPECT_EQ(shown, "654320");
    EXPECT_EQ(form->filterPanel()->DeviceComboBox->currentText(), "Все");
}

}  // namespace
