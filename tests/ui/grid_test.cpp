// The results grid: cell texts and colours, selection and status panels, deleting, sorting,
// the column layout in config.ini, and the find dialog.

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "records/record_query.h"
#include "settings/ini_file.h"
#include "ui/find_dialog.h"
#include "ui/grid_layout.h"
#include "ui/grid_model.h"
#include "ui/results_grid.h"
#include "ui_fixture.h"

using namespace testing_support;

namespace {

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

class GridTest : public WindowTest {
protected:
    QRect rowRect(int row) const {
        const QModelIndex index = form->gridModel().index(row, 1);
        return form->StatDBGridEh->visualRect(index);
    }
    void clickRow(int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::mouseClick(form->StatDBGridEh->viewport(), Qt::LeftButton, modifiers, rowRect(row).center());
    }
    std::size_t rowsInDatabase() {
        form->FormClose();  // the file is held by the window's connection; read it through a new one
        form.reset();
        records::Connection connection(stat().string());
        records::RecordQuery query(connection);
        query.open("Select * FROM Tests");
        return query.recordCount();
    }
};

TEST_F(GridTest, EachRowIsColouredAndWordedByItsResult) {
    struct Case { const char* stored; const char* shown; QColor colour; };
    const QColor blue = ui::NoResultColour(), green = ui::NothingFoundColour(), red = ui::FoundColour();
    const Case cases[] = {
        {"0.000", "0.000", green}, {"14,000", "Не обнаружен", green}, {"13.000", "Обнаружен", red},
        {"0,200", "0,200", red},   {"", "", blue},                   {"abc", "", blue},
        {"3.000", ">2.500", red},  {"2.500", "2.500", red},           {"-0.100", "", blue},
    };
    std::vector<records::DownloadedTest> tests;
    for (int i = 0; i < static_cast<int>(std::size(cases)); ++i)
        tests.push_back(Rec("100001", i + 1, Days(2023, 4, 8, 10, i, 0), cases[i].stored));
    AddTests(stat(), tests);
    format.decimalSeparator = '.';
    start();
    const auto& model = form->gridModel();
    ASSERT_EQ(model.rowCount(), static_cast<int>(std::size(cases)));
    for (int i = 0; i < model.rowCount(); ++i) {
        const std::string stored = model.resultText(i);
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
    const auto& model = form->gridModel();
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.cellText(0, 0), "Не известно");
    EXPECT_EQ(model.cellText(1, 0), "31.12.2022");  // no time part
    EXPECT_EQ(model.cellText(0, 3), "08.04.2023 10:58:53");
    EXPECT_EQ(model.cellText(0, 2), "1");
    EXPECT_EQ(model.cellText(0, 1), "100001");
}

TEST_F(GridTest, SelectionWithCtrlAndShiftAndTheStatusPanels) {
    std::vector<records::DownloadedTest> tests;
    for (int i = 1; i <= 8; ++i)
        tests.push_back(Rec("100001", i, Days(2023, 4, 8), "0.000"));
    AddTests(stat(), tests);
    start();
    form->show();
    QApplication::processEvents();
    EXPECT_EQ(form->statusText(0), "Показано записей: 8");
    EXPECT_EQ(form->statusText(1), "Текущая запись: 1");
    EXPECT_EQ(form->statusText(2), "");

    clickRow(2);  // a plain move: current row, no selection
    EXPECT_EQ(form->statusText(1), "Текущая запись: 3");
    EXPECT_EQ(form->statusText(2), "");
    clickRow(4, Qt::ControlModifier);
    clickRow(6, Qt::ControlModifier);
    clickRow(1, Qt::ControlModifier);
    EXPECT_EQ(form->statusText(2), "Выбрано: 3");
    EXPECT_EQ(form->StatDBGridEh->selectedRows(), (std::vector<int>{1, 4, 6}));
    clickRow(4, Qt::ControlModifier);  // a second Ctrl click takes the row out again
    EXPECT_EQ(form->statusText(2), "Выбрано: 2");
    clickRow(5);
    EXPECT_EQ(form->statusText(2), "");
    EXPECT_EQ(form->statusText(1), "Текущая запись: 6");
    clickRow(7, Qt::ShiftModifier);
    EXPECT_EQ(form->StatDBGridEh->selectedRows(), (std::vector<int>{5, 6, 7}));
    EXPECT_EQ(form->statusText(2), "Выбрано: 3");
    QTest::keyClick(form->StatDBGridEh, Qt::Key_Up);  // moving without Ctrl or Shift clears it
    EXPECT_EQ(form->statusText(2), "");
    EXPECT_EQ(form->statusText(1), "Текущая запись: 7");
}

TEST_F(GridTest, CtrlDelDeletesTheSelectedRowsAfterTheQuestion) {
    std::vector<records::DownloadedTest> tests;
    for (int i = 1; i <= 5; ++i)
        tests.push_back(Rec("100001", i, Days(2023, 4, 8), "0.000"));
    AddTests(stat(), tests);
    start();
    form->show();
    QApplication::processEvents();
    clickRow(1, Qt::ControlModifier);
    clickRow(3, Qt::ControlModifier);

    messages.answers = {false};
    QTest::keyClick(form->StatDBGridEh, Qt::Key_Delete, Qt::ControlModifier);
    auto shown = messages.take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].question);
    EXPECT_EQ(form->gridModel().rowCount(), 5);

    messages.answers = {true};
    QTest::keyClick(form->StatDBGridEh, Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(messages.take().size(), 1u);
    const auto& model = form->gridModel();
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.cellText(0, 2), "1");
    EXPECT_EQ(model.cellText(1, 2), "3");
    EXPECT_EQ(model.cellText(2, 2), "5");
    EXPECT_EQ(form->statusText(0), "Показано записей: 3");
    EXPECT_EQ(form->statusText(2), "");

    // Without a selection, the current row goes.
    clickRow(0);
    QTest::keyClick(form->StatDBGridEh, Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.cellText(0, 2), "3");
    EXPECT_EQ(rowsInDatabase(), 2u);
}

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
    writeBytes(config, "[GridLayout]\r\nStatDBGridEh.Stale=1,1,1,1,1,1,1,1,1\r\n[Run]\r\nCaption=Keep\r\n");
    start();
    // Widths as the grid has them: the designed ones, or wider where the texts need it.
    auto width = [&](int column) { return std::to_string(form->StatDBGridEh->columnWidth(column)); };
    const std::string resultWidth = width(4), calibrWidth = width(0), dateTimeWidth = width(3);
    QHeaderView* header = form->StatDBGridEh->horizontalHeader();
    header->moveSection(header->visualIndex(4), 0);  // Результат first
    form->StatDBGridEh->setColumnWidth(2, 80);
    form->StatDBGridEh->horizontalHeader()->sectionClicked(3);  // sorted ascending by Дата/Время
    form->SaveGridLayout();

    const settings::IniFile ini(config);
    const auto entries = ini.readSection("GridLayout");
    ASSERT_EQ(entries.size(), 20u);
    EXPECT_EQ(entries[0], "StatDBGridEh.AlcoholContent=0," + resultWidth + ",0,1,0,7,0,0,1");
    EXPECT_EQ(entries[1], "StatDBGridEh.Calibr=1," + calibrWidth + ",0,1,0,7,0,0,1");
    EXPECT_EQ(entries[3], "StatDBGridEh.SerialNo=3,80,0,1,0,7,0,0,1");
    EXPECT_EQ(entries[4], "StatDBGridEh.DateTime=4," + dateTimeWidth + ",2,1,1,7,0,0,1");
    EXPECT_EQ(entries[19], "StatDBGridEh.Field10=19,70,0,0,0,7,0,0,1");
    EXPECT_EQ(ini.readKey("Run", "Caption"), "Keep");

    // Read back by a new window: order and widths, nothing else.
    form->FormClose();
    form.reset();
    start();
    header = form->StatDBGridEh->horizontalHeader();
    EXPECT_EQ(header->logicalIndex(0), 4);
    EXPECT_EQ(header->logicalIndex(1), 0);
    EXPECT_EQ(form->StatDBGridEh->columnWidth(2), 80);
    EXPECT_EQ(form->sortColumn(), -1);
}

TEST_F(GridTest, RestoreMovesColumnsByTheirWantedPositions) {
    // Positions are taken in increasing order, each by the first column in the current order
    // that wants it; a column without an entry wants its current place. So Calibr keeps 0 over
    // DeviceID and Units, and AlcoholContent moves to 8. A bad width keeps the column's width.
    start();
    const int tempWidth = form->StatDBGridEh->columnWidth(6);
    form.reset();
    writeBytes(dir / "config.ini",
               "[GridLayout]\r\n"
               "statdbgrideh.DeviceID=0,90\r\n"
               "StatDBGridEh.Units=0,100\r\n"
               "StatDBGridEh.Temp=2,wide\r\n"
               "StatDBGridEh.AlcoholContent 8 63\r\n"
               "StatDBGridEh.AlcoholContent=8,61\r\n");
    start();
    const QHeaderView* header = form->StatDBGridEh->horizontalHeader();
    const int expected[12] = {0, 1, 2, 3, 5, 6, 7, 8, 4, 9, 10, 11};
    for (int visual = 0; visual < 12; ++visual)
        EXPECT_EQ(header->logicalIndex(visual), expected[visual]) << "at " << visual;
    EXPECT_EQ(form->StatDBGridEh->columnWidth(1), 90);
    EXPECT_EQ(form->StatDBGridEh->columnWidth(5), 100);
    EXPECT_EQ(form->StatDBGridEh->columnWidth(6), tempWidth);  // as it was
    EXPECT_EQ(form->StatDBGridEh->columnWidth(4), 61);
}

TEST_F(GridTest, FindNextRowFollowsTheOptions) {
    AddTests(stat(), {
        Rec("100001", 1, Days(2023, 4, 8), "0.000", "mg/l"),
        Rec("100002", 2, Days(2023, 4, 8), "13,000", "MG/L"),
        Rec("100003", 3, Days(2023, 4, 8), "0.050", "%"),
    });
    start();
    const auto& model = form->gridModel();
    using O = ui::FindOptions;
    struct Case { const char* what; O options; int from; int row; };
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
    form->StatDBGridEh->setCurrentIndex(form->gridModel().index(0, 1));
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
        EXPECT_EQ(form->StatDBGridEh->currentIndex().row(), 1);
        dialog->patternBox()->setEditText("no such text");
        dialog->findChild<QPushButton*>("FindNextButton")->click();
        EXPECT_EQ(form->StatDBGridEh->currentIndex().row(), 1);
        dialog->findChild<QPushButton*>("CloseButton")->click();
    });
    QTest::keyClick(form->StatDBGridEh, Qt::Key_F, Qt::ControlModifier);
    const auto shown = messages.take();
    ASSERT_EQ(shown.size(), 1u);  // the pattern that was not found
    EXPECT_EQ(form->statusText(1), "Текущая запись: 2");
}

}  // namespace
