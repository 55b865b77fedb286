// The results grid: cell texts and colours, selection and status panels, deleting, sorting,
// the column layout in config.ini, and the find dialog.

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "records/record_query.h"
#include "settings/ini_file.h"
#include "ui/find_dialog.h"
#include "ui/grid_layout.h"
#include "ui/grid_model.h"
#include "ui/results_grid.h"
#include "ui_fixture.h"

using namespace testing_support;

namespace {

// The whole part counts days from 30.12.1899 and the size of the fraction is the time of day. So
// 1.75 is one day on at 0.75 * 24 = 18 hours, and -1.25 is one day back at 0.25 * 24 = 6 hours,
// not the 18:00 of 28.12.1899 that plain subtraction would give.
TEST(FormatDaysTest, WritesDateAndTimeOfTheDayCount) {
    struct Case { double days; bool withTime; const char* text; };
    const Case cases[] = {
        {0, true, "30.12.1899 00:00:00"},
        {Days(2023, 4, 14, 10, 58, 53), true, "14.04.2023 10:58:53"},
        {Days(2023, 4, 14, 10, 58, 53), false, "14.04.2023"},
        {Days(2024, 2, 29, 23, 59, 59), true, "29.02.2024 23:59:59"},
        {1.75, true, "31.12.1899 18:00:00"},
        {-1.25, true, "29.12.1899 06:00:00"},  // before the zero day the fraction is still the time
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ui::FormatDays(c.days, c.withTime), QString::fromUtf8(c.text));
    }
}

// Helpers for driving the grid as a user does. They reach the view through form on each call, so
// they go on working after a test has replaced the window.
class GridTest : public WindowTest {
protected:
    // Column 1 merely supplies a cell to measure; the row is what matters. visualRect answers in
    // viewport coordinates, which is why clickRow sends its click to the viewport and not to the
    // grid itself.
    QRect rowRect(int row) const {
        const QModelIndex index = form->resultsView()->gridModel().index(row, 1);
        return form->resultsView()->StatDBGridEh->visualRect(index);
    }
    void clickRow(int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::mouseClick(form->resultsView()->StatDBGridEh->viewport(), Qt::LeftButton, modifiers, rowRect(row).center());
    }
    // Ends the window: form is null afterwards, so a test calls this last. The query has no
    // filter, so it counts the stored rows whether or not the grid would show them.
    std::size_t rowsInDatabase() {
        form->FormClose();  // the file is held by the window's connection; read it through a new one
        form.reset();
        records::Connection connection(stat().string());
        records::RecordQuery query(connection);
        query.open("Select * FROM Tests");
        return query.recordCount();
    }
};

// The table covers the borders of the result rules: 2.500 is shown as it is but 3.000 becomes
// ">2.500", while the values 13.000 and 14,000 are replaced by words. Empty, non-numeric and
// negative texts give an empty cell in the no-result colour. Both '.' and ',' are read as decimal
// marks, and "0,200" keeps its comma although the separator is set to a point.
TEST_F(GridTest, EachRowIsColouredAndWordedByItsResult) {
    struct Case { const char* stored; const char* shown; QColor colour; };
    const QColor blue = ui::NoResultColour(), green = ui::NothingFoundColour(), red = ui::FoundColour();
    const Case cases[] = {
        {"0.000", "0.000", green}, {"14,000", "Не обнаружен", green}, {"13.000", "Обнаружен", red},
        {"0,200", "0,200", red},   {"", "", blue},                   {"abc", "", blue},
        {"3.000", ">2.500", red},  {"2.500", "2.500", red},           {"-0.100", "", blue},
    };
    std::vector<records::DownloadedTest> tests;
    // The index goes into both the serial number and the minute, so no two records share either.
    for (int i = 0; i < static_cast<int>(std::size(cases)); ++i)
        tests.push_back(Rec("100001", i + 1, Days(2023, 4, 8, 10, i, 0), cases[i].stored));
    AddTests(stat(), tests);
    format.decimalSeparator = '.';
    start();
    const auto& model = form->resultsView()->gridModel();
    ASSERT_EQ(model.rowCount(), static_cast<int>(std::size(cases)));
    for (int i = 0; i < model.rowCount(); ++i) {
        const std::string stored = model.resultText(i);
        // The case is found by its stored text and not by row number, so the test does not depend
        // on the grid's row order. This needs the stored texts in the table to be distinct and
        // resultText to return them unchanged.
        const auto& c = *std::find_if(std::begin(cases), std::end(cases),
                                      [&](const Case& k) { return stored == k.stored; });
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(model.data(model.index(i, 4), Qt::DisplayRole).toString(), QString::fromUtf8(c.shown));
        // The whole row, every column, in bold.
        for (int column : {0, 2, 4, 9}) {
            EXPECT_EQ(model.data(model.index(i, column), Qt::ForegroundRole).value<QColor>(), c.colour);
            EXPECT_TRUE(model.data(model.index(i, column), Qt::FontRole).value<QFont>().bold());
        }
    }
}

TEST_F(GridTest, CalibrationAndDateTimeTexts) {
    auto withCalibration = [](std::int64_t serial, double calibr) {
        auto t = Rec("100001", serial, Days(2023, 4, 8, 10, 58, 53), "0.000");
        t.calibr = calibr;
        return t;
    };
    AddTests(stat(), {withCalibration(1, 0), withCalibration(2, Days(2022, 12, 31, 13, 45, 0))});
    start();
    const auto& model = form->resultsView()->gridModel();
    ASSERT_EQ(model.rowCount(), 2);
    // A calibr of 0 means that the date is not known. Without this special case the cell would
    // read 30.12.1899, the date FormatDays gives for 0.
    EXPECT_EQ(model.cellText(0, 0), "Не известно");
    EXPECT_EQ(model.cellText(1, 0), "31.12.2022");  // no time part
    EXPECT_EQ(model.cellText(0, 3), "08.04.2023 10:58:53");
    EXPECT_EQ(model.cellText(0, 2), "1");
    EXPECT_EQ(model.cellText(0, 1), "100001");
}

// A test made after its tester's adjustment ran out: its adjustment cell has a colour of its
// own (the row keeps its result colour), the reason as its tooltip, and a panel counts them; the
// interval of section Adjustment decides.
TEST_F(GridTest, TestsMadeAfterTheAdjustmentRanOut) {
    auto adjustedOn = [](std::int64_t serial, double calibr) {
        auto t = Rec("100001", serial, Days(2023, 4, 8, 10, 0, 0), "0.300");
        t.calibr = calibr;
        return t;
    };
    // All four tests are dated 08.04.2023 and the interval in force is twelve months. An
    // adjustment of 31.12.2022 lasts until 31.12.2023; that of 01.04.2022 ran out seven days
    // before the test; that of 20.04.2022 has twelve days left; 0 has no date to count from, so it
    // is not overdue.
    AddTests(stat(), {adjustedOn(1, Days(2022, 12, 31)), adjustedOn(2, Days(2022, 4, 1)),
                      adjustedOn(3, Days(2022, 4, 20)), adjustedOn(4, 0)});
    start();
    const auto& model = form->resultsView()->gridModel();
    ASSERT_EQ(model.rowCount(), 4);
    const auto background = [&](int row) { return model.data(model.index(row, 0), Qt::BackgroundRole); };
    const auto tooltip = [&](int row) { return model.data(model.index(row, 0), Qt::ToolTipRole).toString(); };
    EXPECT_FALSE(background(0).isValid());
    EXPECT_EQ(background(1).value<QColor>(), ui::OverdueAdjustmentColour());
    EXPECT_FALSE(background(2).isValid());
    EXPECT_FALSE(background(3).isValid());
    // The overdue mark is a background colour, so the text colour stays free to show the result:
    // 0.300 is still in the found colour.
    EXPECT_EQ(model.data(model.index(1, 0), Qt::ForegroundRole).value<QColor>(), ui::FoundColour());
    EXPECT_EQ(tooltip(0), "");
    EXPECT_EQ(tooltip(1), "Регулировка 01.04.2022, срок истёк 01.04.2023");
    // A term near its end gets a tooltip but no background. Twelve days left are enough for the
    // text; row 0, with more than eight months left, has none.
    EXPECT_EQ(tooltip(2), "Регулировка 20.04.2022, срок истекает 20.04.2023");
    EXPECT_EQ(tooltip(3), "");
    EXPECT_EQ(form->resultsView()->overdueText(), "Регулировка просрочена: 1");

    // Two years: none overdue.
    form.reset();
    // Written between two windows so that the new one starts with the longer interval. With 24
    // months the adjustment of 01.04.2022 lasts until 01.04.2024, well past the test date.
    writeBytes(dir / "config.ini", "[Adjustment]\r\nIntervalMonths=24\r\n");
    start();
    EXPECT_EQ(form->resultsView()->gridModel().overdueCount(), 0u);
    // With nothing overdue the panel is empty; it does not show a count of zero.
    EXPECT_EQ(form->resultsView()->overdueText(), "");
}

TEST_F(GridTest, SelectionWithCtrlAndShiftAndTheStatusPanels) {
    std::vector<records::DownloadedTest> tests;
    for (int i = 1; i <= 8; ++i)
        tests.push_back(Rec("100001", i, Days(2023, 4, 8), "0.000"));
    AddTests(stat(), tests);
    start();
    // The grid has to be shown and laid out before rows are clicked, because clickRow takes its
    // position from the cell's rectangle on screen.
    form->show();
    QApplication::processEvents();
    EXPECT_EQ(form->resultsView()->statusText(0), "Показано записей: 8");
    EXPECT_EQ(form->resultsView()->statusText(1), "Текущая запись: 1");
    EXPECT_EQ(form->resultsView()->statusText(2), "");

    // Rows count from 0 in the model and from 1 in the panel, so row 2 is reported as record 3.
    clickRow(2);  // a plain move: current row, no selection
    EXPECT_EQ(form->resultsView()->statusText(1), "Текущая запись: 3");
    EXPECT_EQ(form->resultsView()->statusText(2), "");
    clickRow(4, Qt::ControlModifier);
    clickRow(6, Qt::ControlModifier);
    clickRow(1, Qt::ControlModifier);
    EXPECT_EQ(form->resultsView()->statusText(2), "Выбрано: 3");
    // The rows come back in increasing order, not in the order of the clicks, which was 4, 6, 1.
    EXPECT_EQ(form->resultsView()->StatDBGridEh->selectedRows(), (std::vector<int>{1, 4, 6}));
    clickRow(4, Qt::ControlModifier);  // a second Ctrl click takes the row out again
    EXPECT_EQ(form->resultsView()->statusText(2), "Выбрано: 2");
    // A click without modifiers drops the whole selection and makes row 5 current. That row is
    // then the fixed end of the Shift range.
    clickRow(5);
    EXPECT_EQ(form->resultsView()->statusText(2), "");
    EXPECT_EQ(form->resultsView()->statusText(1), "Текущая запись: 6");
    clickRow(7, Qt::ShiftModifier);
    // Both ends belong to the range: from row 5 to row 7 gives three rows.
    EXPECT_EQ(form->resultsView()->StatDBGridEh->selectedRows(), (std::vector<int>{5, 6, 7}));
    EXPECT_EQ(form->resultsView()->statusText(2), "Выбрано: 3");
    QTest::keyClick(form->resultsView()->StatDBGridEh, Qt::Key_Up);  // moving without Ctrl or Shift clears it
    EXPECT_EQ(form->resultsView()->statusText(2), "");
    // The Shift click left row 7 current, so Up leads to row 6, which the panel calls 7.
    EXPECT_EQ(form->resultsView()->statusText(1), "Текущая запись: 7");
}

TEST_F(GridTest, CtrlDelDeletesTheSelectedRowsAfterTheQuestion) {
    std::vector<records::DownloadedTest> tests;
    for (int i = 1; i <= 5; ++i)
        tests.push_back(Rec("100001", i, Days(2023, 4, 8), "0.000"));
    AddTests(stat(), tests);
    start();
    form->show();
    QApplication::processEvents();
    // Rows 1 and 3 hold the serial numbers 2 and 4, so 1, 3 and 5 must remain after the deletion.
    clickRow(1, Qt::ControlModifier);
    clickRow(3, Qt::ControlModifier);

    // The answer has to be in place before the key is pressed, since the question is asked and
    // answered while the key is being handled.
    messages.answers = {false};
    QTest::keyClick(form->resultsView()->StatDBGridEh, Qt::Key_Delete, Qt::ControlModifier);
    auto shown = messages.take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].question);
    // A refusal keeps the rows and also the selection: the next Ctrl+Del removes the same two rows
    // without their being clicked again.
    EXPECT_EQ(form->resultsView()->gridModel().rowCount(), 5);

    messages.answers = {true};
    QTest::keyClick(form->resultsView()->StatDBGridEh, Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(messages.take().size(), 1u);
    const auto& model = form->resultsView()->gridModel();
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.cellText(0, 2), "1");
    EXPECT_EQ(model.cellText(1, 2), "3");
    EXPECT_EQ(model.cellText(2, 2), "5");
    EXPECT_EQ(form->resultsView()->statusText(0), "Показано записей: 3");
    // The selection goes with its rows. Otherwise the panel would still count rows that no longer
    // exist.
    EXPECT_EQ(form->resultsView()->statusText(2), "");

    // Without a selection, the current row goes.
    clickRow(0);
    // The plain click before this made serial number 1 current without selecting it, so 3 and 5
    // are left.
    QTest::keyClick(form->resultsView()->StatDBGridEh, Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.cellText(0, 2), "3");
    // Checks that the rows are gone from the file and not just from the model. It comes last
    // because the call destroys the window, and the model reference with it.
    EXPECT_EQ(rowsInDatabase(), 2u);
}

// Only the first two fields matter and each is read on its own: "x,80,0" loses the position but
// keeps width 80, and "2,wide,0" the other way round. Blanks separate fields just as commas do. A
// sign is accepted and the range is not checked, so -1 comes through as a position.
TEST(GridLayoutValueTest, ParsesPositionAndWidth) {
    struct Case { const char* value; std::optional<int> position; std::optional<int> width; };
    const Case cases[] = {
        {"3,120,0,1,0,7,0,0,1", 3, 120},
        {"3 , 120", 3, 120},
        {"  4,,,55 ", 4, 55},        // runs of separators count as one
        {"x,80,0", std::nullopt, 80},
        {"2,wide,0", 2, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"-1,+40", -1, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const auto parsed = ui::ParseGridLayoutValue(c.value);
        EXPECT_EQ(parsed.position, c.position);
        EXPECT_EQ(parsed.width, c.width);
    }
}

TEST_F(GridTest, LayoutIsWrittenExactlyAndReadBack) {
    const auto config = dir / "config.ini";
    // The Stale entry belongs to no column and must disappear when the layout is saved, while
    // section Run has to survive.
    writeBytes(config, "[GridLayout]\r\nStatDBGridEh.Stale=1,1,1,1,1,1,1,1,1\r\n[Run]\r\nCaption=Keep\r\n");
    start();
    // Widths as the grid has them: the designed ones, or wider where the texts need it.
    auto width = [&](int column) { return std::to_string(form->resultsView()->StatDBGridEh->columnWidth(column)); };
    const std::string resultWidth = width(4), calibrWidth = width(0), dateTimeWidth = width(3);
    QHeaderView* header = form->resultsView()->StatDBGridEh->horizontalHeader();
    // moveSection takes places on screen, not column numbers, hence visualIndex. Column 4 keeps
    // its logical number after the move, so columnWidth and setColumnWidth still address it by 4.
    header->moveSection(header->visualIndex(4), 0);  // Результат first
    form->resultsView()->StatDBGridEh->setColumnWidth(2, 80);
    // sectionClicked is a signal of QHeaderView; calling it emits it as a click on the header
    // would, without needing a visible window.
    form->resultsView()->StatDBGridEh->horizontalHeader()->sectionClicked(3);  // sorted ascending by Дата/Время
    form->SaveGridLayout();

    const settings::IniFile ini(config);
    const auto entries = ini.readSection("GridLayout");
    // The section is replaced as a whole, with one entry for each of the 20 columns, hidden ones
    // included. Entries follow the order on screen, so the first number of an entry equals its
    // index here.
    ASSERT_EQ(entries.size(), 20u);
    EXPECT_EQ(entries[0], "StatDBGridEh.AlcoholContent=0," + resultWidth + ",0,1,0,7,0,0,1");
    EXPECT_EQ(entries[1], "StatDBGridEh.Calibr=1," + calibrWidth + ",0,1,0,7,0,0,1");
    EXPECT_EQ(entries[3], "StatDBGridEh.SerialNo=3,80,0,1,0,7,0,0,1");
    // The sorted column's entry differs from those of the other shown columns in its third and
    // fifth fields: 2 and 1 where they have 0 and 0.
    EXPECT_EQ(entries[4], "StatDBGridEh.DateTime=4," + dateTimeWidth + ",2,1,1,7,0,0,1");
    EXPECT_EQ(entries[19], "StatDBGridEh.Field10=19,70,0,0,0,7,0,0,1");
    EXPECT_EQ(ini.readKey("Run", "Caption"), "Keep");

    // Read back by a new window: order and widths, nothing else; the sort comes back from
    // section Sort alone (GridSortTest), never from the layout's sort marker.
    form->FormClose();
    form.reset();
    // Erased after the old window is gone and before the new one starts, so that the sort could
    // come back only from the layout, which must not happen.
    settings::IniFile(config).eraseSection("Sort");
    start();
    // The earlier header belonged to the destroyed window, so the pointer has to be fetched again.
    header = form->resultsView()->StatDBGridEh->horizontalHeader();
    EXPECT_EQ(header->logicalIndex(0), 4);
    EXPECT_EQ(header->logicalIndex(1), 0);
    EXPECT_EQ(form->resultsView()->StatDBGridEh->columnWidth(2), 80);
    // -1 stands for no sort column.
    EXPECT_EQ(form->resultsView()->sortColumn(), -1);
}

// --- the sort across a restart (section Sort) ---

class GridSortTest : public GridTest {
protected:
    // Serial numbers stored out of order, every date within the week the filter shows.
    void addRows() {
        AddTests(stat(), {Rec("100001", 3, Days(2023, 4, 5), "0.000"), Rec("100001", 1, Days(2023, 4, 8), "0.200"),
                          Rec("100001", 4, Days(2023, 4, 4), "0.100"), Rec("100001", 2, Days(2023, 4, 7), "0.300")});
    }
    // Lists the serial numbers in the order of the grid's rows, so one comparison checks the whole
    // sort.
    QStringList serials() {
        QStringList out;
        for (int r = 0; r < form->resultsView()->gridModel().rowCount(); ++r)
            out.push_back(form->resultsView()->gridModel().cellText(r, 2));
        return out;
    }
    // Goes through FormClose, as an ordinary exit does, before the window is destroyed, so the
    // next window finds the settings the last one left.
    void restart() {
        form->FormClose();
        form.reset();
        start();
    }
};

TEST_F(GridSortTest, SortColumnAndDirectionSurviveARestartAndOtherSectionsStayAsWritten) {
    const auto config = dir / "config.ini";
    const std::string others = "[Run]\r\nCaption=Keep\r\nMaximized=0\r\n[Titles]\r\n1=Name\r\n";
    writeBytes(config, others);
    addRows();
    start();
    const QStringList stored = serials();
    ASSERT_EQ(stored, QStringList({"1", "2", "3", "4"}));  // by instrument and number
    QHeaderView* header = form->resultsView()->StatDBGridEh->horizontalHeader();
    // The first click on a column sorts it ascending and the second turns the order round.
    header->sectionClicked(2);
    header->sectionClicked(2);  // № теста, descending
    ASSERT_EQ(serials(), QStringList({"4", "3", "2", "1"}));

    restart();
    // The column is stored under its field name and the direction as a word, so the entry does not
    // depend on where the column stands.
    EXPECT_EQ(settings::IniFile(config).readSection("Sort"), (std::vector<std::string>{"Column=SerialNo", "Order=Descending"}));
    const std::string text = readBytes(config);
    EXPECT_EQ(text.substr(0, others.size()), others);  // Run and Titles byte for byte, ours after them
    EXPECT_EQ(form->resultsView()->sortColumn(), 2);
    EXPECT_FALSE(form->resultsView()->sortAscending());
    header = form->resultsView()->StatDBGridEh->horizontalHeader();
    EXPECT_TRUE(header->isSortIndicatorShown());
    // The header arrow is checked apart from the rows, because the view could show sorted rows
    // without marking the column.
    EXPECT_EQ(header->sortIndicatorSection(), 2);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
    EXPECT_EQ(serials(), QStringList({"4", "3", "2", "1"}));

    // The result column by the values its texts stand for, ascending.
    header->sectionClicked(4);
    // The click just before this was the first on another column, so it sorts ascending although
    // the previous sort was descending.
    restart();
    EXPECT_EQ(form->resultsView()->sortColumn(), 4);
    EXPECT_TRUE(form->resultsView()->sortAscending());
    EXPECT_EQ(serials(), QStringList({"3", "4", "1", "2"}));  // 0.000, 0.100, 0.200, 0.300

    // A filter change shows the rows unsorted; left so, they come up unsorted.
    form->filterPanel()->FilterSpeedButton->click();
    restart();
    // An unsorted grid has to leave the section empty; an old entry would bring back a sort the
    // user no longer sees.
    EXPECT_TRUE(settings::IniFile(config).readSection("Sort").empty());
    EXPECT_EQ(form->resultsView()->sortColumn(), -1);
    EXPECT_FALSE(form->resultsView()->StatDBGridEh->horizontalHeader()->isSortIndicatorShown());
    EXPECT_EQ(serials(), stored);
    EXPECT_EQ(readBytes(config).substr(0, others.size()), others);
}

// Both entries must be present and valid, or the grid starts unsorted: a good column with a bad,
// empty or missing order is not sorted ascending by default. Columns are known by field name only,
// so "3" is no column.
TEST_F(GridSortTest, BadOrUnknownSortEntriesAreIgnored) {
    addRows();
    struct Case { const char* section; int column; bool ascending; };
    const Case cases[] = {
        {"Column=SerialNo\r\nOrder=Descending", 2, false},
        {"column=serialno\r\norder=ascending", 2, true},  // names without letter case
        {"Column=DateTime\r\nOrder=Upwards", -1, true},
        {"Column=DateTime\r\nOrder=", -1, true},
        {"Column=DateTime", -1, true},
        {"Order=Ascending", -1, true},
        {"Column=Surname\r\nOrder=Ascending", -1, true},
        {"Column=3\r\nOrder=Ascending", -1, true},
        {"Column=\r\nOrder=Ascending", -1, true},
        {"Column=Field3\r\nOrder=Ascending", -1, true},  // hidden: no title for it in Titles
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section);
        writeBytes(dir / "config.ini", std::string("[Sort]\r\n") + c.section + "\r\n");
        // The old window is destroyed without FormClose, unlike in restart(), so that the new one
        // reads exactly the section just written.
        form.reset();
        start();
        EXPECT_EQ(form->resultsView()->sortColumn(), c.column);
        EXPECT_EQ(form->resultsView()->StatDBGridEh->horizontalHeader()->isSortIndicatorShown(), c.column >= 0);
        // Without a sort column the direction has no meaning; the value in those cases only fills
        // the table.
        if (c.column >= 0) {
            EXPECT_EQ(form->resultsView()->sortAscending(), c.ascending);
        }
        EXPECT_EQ(form->resultsView()->gridModel().rowCount(), 4);
    }
}

TEST_F(GridTest, RestoreMovesColumnsByTheirWantedPositions) {
    // Positions are taken in increasing order, each by the first column in the current order
    // that wants it; a column without an entry wants its current place. So Calibr keeps 0 over
    // DeviceID and Units, and AlcoholContent moves to 8. A bad width keeps the column's width.
    start();
    // Taken from a window without these entries, since the width may depend on the texts and
    // cannot be written as a fixed number.
    const int tempWidth = form->resultsView()->StatDBGridEh->columnWidth(6);
    form.reset();
    // The lower-case prefix shows that entry names ignore letter case. The AlcoholContent line
    // without '=' is no entry, so the width comes out as 61 and not 63.
    writeBytes(dir / "config.ini",
               "[GridLayout]\r\n"
               "statdbgrideh.DeviceID=0,90\r\n"
               "StatDBGridEh.Units=0,100\r\n"
               "StatDBGridEh.Temp=2,wide\r\n"
               "StatDBGridEh.AlcoholContent 8 63\r\n"
               "StatDBGridEh.AlcoholContent=8,61\r\n");
    start();
    const QHeaderView* header = form->resultsView()->StatDBGridEh->horizontalHeader();
    // AlcoholContent, column 4, goes to place 8, and columns 5 to 8 each move one place left to
    // close the gap. Temp wants place 2, but SerialNo stands there already and comes first, so
    // Temp moves only with that shift.
    const int expected[12] = {0, 1, 2, 3, 5, 6, 7, 8, 4, 9, 10, 11};
    for (int visual = 0; visual < 12; ++visual)
        EXPECT_EQ(header->logicalIndex(visual), expected[visual]) << "at " << visual;
    // Losing the wanted place does not cost a column its width: DeviceID and Units both asked for
    // place 0 in vain and still get 90 and 100.
    EXPECT_EQ(form->resultsView()->StatDBGridEh->columnWidth(1), 90);
    EXPECT_EQ(form->resultsView()->StatDBGridEh->columnWidth(5), 100);
    EXPECT_EQ(form->resultsView()->StatDBGridEh->columnWidth(6), tempWidth);  // as it was
    EXPECT_EQ(form->resultsView()->StatDBGridEh->columnWidth(4), 61);
}

TEST_F(GridTest, FindNextRowFollowsTheOptions) {
    AddTests(stat(), {
        Rec("100001", 1, Days(2023, 4, 8), "0.000", "mg/l"),
        Rec("100002", 2, Days(2023, 4, 8), "13,000", "MG/L"),
        Rec("100003", 3, Days(2023, 4, 8), "0.050", "%"),
    });
    start();
    const auto& model = form->resultsView()->gridModel();
    using O = ui::FindOptions;
    // from is the current row and row the expected hit, with -1 for none.
    struct Case { const char* what; O options; int from; int row; };
    // The last two arguments are easy to swap: first case sensitivity, then whether the text is
    // compared as shown or as stored.
    auto make = [](QString pattern, std::vector<int> columns, O::Match m, O::Direction d, bool cs, bool fmt) {
        O o;
        o.pattern = pattern;
        o.columns = columns;
        o.match = m;
        o.direction = d;
        o.caseSensitive = cs;
        o.useFormat = fmt;
        return o;
    };
    // The search begins beside the current row, not on it. From row 1, "mg" in any case skips the
    // matching row 1, passes row 2 and wraps to 0. Under All the current row is tried last, so the
    // case-sensitive "mg" from row 0 comes back to 0. Down stops at the end, so "MG" from row 1
    // gives -1.
    const Case cases[] = {
        {"any part, all rows, wraps", make("mg", {5}, O::Match::AnyPart, O::Direction::All, false, true), 1, 0},
        {"case matters", make("mg", {5}, O::Match::AnyPart, O::Direction::All, true, true), 0, 0},
        {"case matters, none after", make("MG", {5}, O::Match::AnyPart, O::Direction::Down, true, true), 1, -1},
        {"whole field", make("100002", {1}, O::Match::WholeField, O::Direction::All, false, true), 0, 1},
        {"whole field is not a part", make("10000", {1}, O::Match::WholeField, O::Direction::All, false, true), 0, -1},
        {"field start", make("0.0", {4}, O::Match::FieldStart, O::Direction::Down, false, true), 0, 2},
        {"up", make("1000", {1}, O::Match::AnyPart, O::Direction::Up, false, true), 2, 1},
        {"as shown", make("Обнаружен", {4}, O::Match::WholeField, O::Direction::All, false, true), 0, 1},
        {"as stored", make("13,000", {4}, O::Match::WholeField, O::Direction::All, false, false), 0, 1},
        {"as stored, not shown", make("13,000", {4}, O::Match::WholeField, O::Direction::All, false, true), 0, -1},
        {"all columns", make("%", {1, 4, 5}, O::Match::AnyPart, O::Direction::All, false, true), 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ui::FindNextRow(model, c.from, c.options), c.row);
    }
}

TEST_F(GridTest, FindDialogOffersTheGridsColumnsAndMovesTheCurrentRow) {
    AddTests(stat(), {Rec("100001", 1, Days(2023, 4, 8), "0.000"), Rec("100002", 2, Days(2023, 4, 8), "0.000")});
    start();
    form->show();
    // The current cell's column is what the dialog offers first, so column 1 here leads to "Зав.
    // №" below.
    form->resultsView()->StatDBGridEh->setCurrentIndex(form->resultsView()->gridModel().index(0, 1));
    // Has to be set up before the key is pressed: the dialog is modal, so keyClick does not return
    // until it is closed, and these steps run meanwhile.
    WhenModal([this] {
        auto* dialog = OpenDialog<ui::FindDialog>();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), "Поиск");
        EXPECT_EQ(dialog->patternBox()->currentText(), "");
        EXPECT_EQ(dialog->columnBox()->count(), 11);  // ten shown columns and all of them
        EXPECT_EQ(dialog->columnBox()->currentText(), "Зав. №");
        EXPECT_EQ(dialog->matchBox()->currentText(), "С любой части поля");
        EXPECT_EQ(dialog->directionBox()->currentText(), "Все");
        EXPECT_FALSE(dialog->caseBox()->isChecked());
        EXPECT_TRUE(dialog->formatBox()->isChecked());
        EXPECT_EQ(dialog->caseBox()->text(), "С учетом ре&гистра");
        EXPECT_EQ(dialog->formatBox()->text(), "С у&четом формата");
        dialog->patternBox()->setEditText("100002");
        dialog->findChild<QPushButton*>("FindNextButton")->click();
        EXPECT_EQ(form->resultsView()->StatDBGridEh->currentIndex().row(), 1);
        dialog->patternBox()->setEditText("no such text");
        dialog->findChild<QPushButton*>("FindNextButton")->click();
        // A failed search leaves the current row where the last hit put it.
        EXPECT_EQ(form->resultsView()->StatDBGridEh->currentIndex().row(), 1);
        // Closing the dialog lets the keyClick below return.
        dialog->findChild<QPushButton*>("CloseButton")->click();
    });
    QTest::keyClick(form->resultsView()->StatDBGridEh, Qt::Key_F, Qt::ControlModifier);
    const auto shown = messages.take();
    // One message for two searches also shows that the successful one reported nothing.
    ASSERT_EQ(shown.size(), 1u);  // the pattern that was not found
    EXPECT_EQ(form->resultsView()->statusText(1), "Текущая запись: 2");
}

}  // namespace
