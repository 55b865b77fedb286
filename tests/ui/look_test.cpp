// The main window as a user sees it: readable cells, the current row, sorting by result,
// hex instrument numbers, dialog frames, windows inside the screen, legible message boxes
// and the summary after a download outside the shown dates.

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDateEdit>
#include <QFontInfo>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStyle>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>

#include <algorithm>
#include <cmath>

#include "device/simulated_tester.h"
#include "records/record_query.h"
#include "records/result_evaluation.h"
#include "ui/date_format.h"
#include "ui/grid_model.h"
#include "ui/input_number_form.h"
#include "ui/load_form.h"
#include "ui/message_box_look.h"
#include "ui/results_grid.h"
#include "ui/window_geometry.h"
#include "ui_fixture.h"

using namespace testing_support;

namespace {

class GridLookTest : public WindowTest {};

TEST_F(GridLookTest, ColumnsHoldTheirLongestUsualTextsInTheDesignFont) {
    start();
    const ui::ResultsGrid& grid = *form->resultsView()->StatDBGridEh;
    // The font that the setup installs, of nearly the metrics that the widths were made for.
    EXPECT_EQ(QFontInfo(grid.font()).family(), "DejaVu Sans Condensed");
    EXPECT_EQ(grid.font().pointSize(), 8);

    QFont bold = grid.font();
    bold.setBold(true);  // every data cell is bold
    const QFontMetrics cell(bold);
    // The item delegate's text margin on either side, and the grid line.
    const int padding = 2 * (grid.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &grid) + 1) + 1;
    for (int c = 0; c < ui::kFirstFreeFieldColumn; ++c) {
        const int width = grid.columnWidth(c);
        const int designed = ui::GridColumns()[c].width;
        SCOPED_TRACE(ui::GridColumns()[c].field);
        EXPECT_GE(width, designed);
        const QStringList texts = ui::UsualLongestTexts(c);
        ASSERT_FALSE(texts.isEmpty());
        int needed = 0;
        for (const QString& text : texts) {
            EXPECT_LE(cell.horizontalAdvance(text) + padding, width) << text.toStdString();
            needed = std::max(needed, cell.horizontalAdvance(text) + padding);
        }
        const QString title = form->resultsView()->gridModel().headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        EXPECT_LT(grid.horizontalHeader()->fontMetrics().horizontalAdvance(title), width);
        // Where the design holds the texts, it is kept as it is.
        if (needed <= designed && grid.horizontalHeader()->fontMetrics().horizontalAdvance(title) + 10 <= designed) {
            EXPECT_EQ(width, designed);
        }
    }
    // The texts the grid really writes are among the usual ones measured above.
    EXPECT_TRUE(ui::UsualLongestTexts(0).contains("Не известно"));
    EXPECT_TRUE(ui::UsualLongestTexts(4).contains("Не обнаружен"));
    EXPECT_EQ(ui::FormatDays(Days(2022, 12, 28, 10, 58, 53), true).size(), ui::UsualLongestTexts(3).front().size());
}

TEST_F(GridLookTest, MissingDateShowsAnEmptyCell) {
    AddTests(stat(), {Rec("100001", 1, 0, "0.000"), Rec("100001", 2, Days(2023, 4, 8, 10, 58, 53), "0.000")});
    start();
    form->filterPanel()->FilterSpeedButton->click();  // every date: the undated row too
    const auto& model = form->resultsView()->gridModel();
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.cellText(0, 3), "");
    EXPECT_EQ(model.cellText(0, 0), "Не известно");  // the calibration rule is unchanged
    EXPECT_EQ(model.cellText(1, 3), "08.04.2023 10:58:53");
}

TEST_F(GridLookTest, CurrentRowIsFramedButNotPaintedAsSelected) {
    std::vector<records::DownloadedTest> tests;
    for (int i = 1; i <= 6; ++i)
        tests.push_back(Rec("100001", i, Days(2023, 4, 8, 10, i, 0), "0.000"));
    AddTests(stat(), tests);
    start();
    form->resize(1200, 500);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    ui::ResultsGrid& grid = *form->resultsView()->StatDBGridEh;
    grid.moveToRow(2);
    grid.selectionModel()->select(form->resultsView()->gridModel().index(4, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    ASSERT_EQ(grid.selectedRows(), std::vector<int>{4});

    const QImage image = grid.viewport()->grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    // A point of the row's Зав. № cell right of its text and away from the frame's edges.
    auto colourAt = [&](int row) {
        const QRect cell = grid.visualRect(form->resultsView()->gridModel().index(row, 1));
        EXPECT_TRUE(grid.viewport()->rect().contains(cell));
        return image.pixelColor(QPoint(static_cast<int>((cell.right() - 5) * ratio), static_cast<int>(cell.center().y() * ratio)));
    };
    const QColor highlight = grid.palette().color(QPalette::Active, QPalette::Highlight);
    const QColor base = grid.palette().color(QPalette::Active, QPalette::Base);
    EXPECT_EQ(colourAt(4).rgb(), highlight.rgb());  // the selected row
    EXPECT_EQ(colourAt(2).rgb(), base.rgb());       // the current row looks like any other
    EXPECT_EQ(colourAt(3).rgb(), base.rgb());
    EXPECT_EQ(form->resultsView()->statusText(2), "Выбрано: 1");

    // The frame: dark dots along the top edge of the current row, none on the row below.
    auto darkOnTopEdge = [&](int row) {
        const QRect cell = grid.visualRect(form->resultsView()->gridModel().index(row, 1));
        int dark = 0;
        for (int x = cell.left(); x < cell.right(); ++x)
            if (image.pixelColor(QPoint(static_cast<int>(x * ratio), static_cast<int>(cell.top() * ratio))).lightness() < 100)
                ++dark;
        return dark;
    };
    EXPECT_GT(darkOnTopEdge(2), 5);
    EXPECT_EQ(darkOnTopEdge(3), 0);

    // The row indicator: an arrow left of the current row's number, nothing beside the others.
    QHeaderView* rows = grid.verticalHeader();
    const QImage header = rows->viewport()->grab().toImage();
    auto darkInIndicator = [&](int row) {
        const int top = rows->sectionViewportPosition(row);
        int dark = 0;
        for (int y = top; y < top + rows->sectionSize(row); ++y)
            for (int x = 0; x < 8; ++x)
                if (header.pixelColor(QPoint(static_cast<int>(x * ratio), static_cast<int>(y * ratio))).lightness() < 100)
                    ++dark;
        return dark;
    };
    EXPECT_GT(darkInIndicator(2), 4);
    EXPECT_EQ(darkInIndicator(3), 0);
    EXPECT_EQ(darkInIndicator(4), 0);
}

// The sort arrow at the right end of the sorted column's title: pointing up while the rows
// ascend, down while they descend.
TEST_F(GridLookTest, TheSortArrowPointsUpAscendingAndDownDescending) {
    AddTests(stat(), {Rec("100001", 1, Days(2023, 4, 8), "0,100"), Rec("100001", 2, Days(2023, 4, 9), "0,200")});
    start();
    form->show();
    QHeaderView* header = form->resultsView()->StatDBGridEh->horizontalHeader();
    // Widths of the dark run in each pixel row of the arrow's place, top to bottom.
    auto arrowRows = [&](int section) {
        const QImage image = header->viewport()->grab().toImage();
        const qreal ratio = image.devicePixelRatio();
        const int right = header->sectionViewportPosition(section) + header->sectionSize(section) - 1;
        std::vector<int> widths;
        for (int y = 2; y < header->height() - 2; ++y) {
            int dark = 0;
            for (int x = right - 16; x < right - 1; ++x)
                if (image.pixelColor(QPoint(static_cast<int>(x * ratio), static_cast<int>(y * ratio))).lightness() < 100)
                    ++dark;
            if (dark > 0) widths.push_back(dark);
        }
        return widths;
    };
    EXPECT_TRUE(arrowRows(1).empty());  // no arrow before the rows are sorted
    for (const bool ascending : {true, false}) {
        SCOPED_TRACE(ascending ? "ascending" : "descending");
        header->sectionClicked(1);  // Зав. №, a title with room beside it
        ASSERT_EQ(form->resultsView()->sortAscending(), ascending);
        const std::vector<int> widths = arrowRows(1);
        ASSERT_GE(widths.size(), 3u);
        if (ascending)
            EXPECT_LT(widths.front(), widths.back());
        else
            EXPECT_GT(widths.front(), widths.back());
        EXPECT_TRUE(arrowRows(3).empty());  // only the sorted column has one
    }
}

TEST_F(GridLookTest, ResultColumnSortsByTheResultValue) {
    format.decimalSeparator = ',';
    const char* stored[] = {"2,271", "13,000", "0,150", "3,500", "14,000", "", "1,186", "0,000", "045,6", "2,500"};
    std::vector<records::DownloadedTest> tests;
    for (int i = 0; i < static_cast<int>(std::size(stored)); ++i)
        tests.push_back(Rec("100001", i + 1, Days(2023, 4, 8, 10, i, 0), stored[i]));
    AddTests(stat(), tests);
    start();
    const auto& model = form->resultsView()->gridModel();
    ASSERT_EQ(model.rowCount(), 10);
    auto values = [&] {
        std::vector<double> out;
        for (int r = 0; r < model.rowCount(); ++r)
            out.push_back(records::GetResultValue(model.resultText(r)));
        return out;
    };
    QHeaderView* header = form->resultsView()->StatDBGridEh->horizontalHeader();
    header->sectionClicked(4);  // ascending
    std::vector<double> v = values();
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
    EXPECT_EQ(model.cellText(0, 4), "");  // no result first
    EXPECT_EQ(model.cellText(1, 4), "0,000");
    header->sectionClicked(4);  // descending: by value, so the highest results come together
    v = values();
    EXPECT_TRUE(std::is_sorted(v.rbegin(), v.rend()));
    // 045,6 is 45.6; the codes 14 and 13 come next, then 3.5, then the measurements.
    const QString top[] = {">2,500", "Не обнаружен", "Обнаружен", ">2,500", "2,500", "2,271", "1,186", "0,150", "0,000", ""};
    for (int r = 0; r < 10; ++r)
        EXPECT_EQ(model.cellText(r, 4), top[r]) << r;
    EXPECT_EQ(form->resultsView()->sortColumn(), 4);
    EXPECT_FALSE(form->resultsView()->sortAscending());

    // The row shown is the row deleted, also in this order.
    form->resultsView()->StatDBGridEh->moveToRow(2);  // "Обнаружен", test 2
    ASSERT_EQ(model.cellText(2, 2), "2");
    messages.defaultAnswer = true;
    form->databaseActions()->DeleteRows();
    ASSERT_EQ(model.rowCount(), 9);
    for (int r = 0; r < model.rowCount(); ++r)
        EXPECT_NE(model.cellText(r, 2), "2");
    EXPECT_EQ(model.cellText(2, 4), ">2,500");

    // Other columns keep the database's order of their stored values.
    header->sectionClicked(2);
    for (int r = 1; r < model.rowCount(); ++r)
        EXPECT_LT(model.cellText(r - 1, 2).toInt(), model.cellText(r, 2).toInt());
}

TEST_F(GridLookTest, FilterButtonsHavePicturesOfTheirOwn) {
    start();
    // The number button, the date toggle and "Поиск" each show a picture that no other shows.
    const QIcon icons[3] = {form->filterPanel()->NumberSpeedButton->icon(), form->filterPanel()->FilterSpeedButton->icon(), form->filterPanel()->FindButton->icon()};
    std::vector<QImage> images;
    for (const QIcon& icon : icons) {
        ASSERT_FALSE(icon.isNull());
        images.push_back(icon.pixmap(QSize(16, 16)).toImage().convertToFormat(QImage::Format_ARGB32));
    }
    EXPECT_NE(images[0], images[1]);
    EXPECT_NE(images[0], images[2]);
    EXPECT_NE(images[1], images[2]);
    // Sharp at a scale factor of 2 as well: a picture of its own at that size.
    EXPECT_EQ(icons[0].pixmap(QSize(16, 16), 2.0).size(), QSize(32, 32));
    EXPECT_EQ(form->filterPanel()->NumberSpeedButton->toolTip(), "Ввести номер");
}

// --- the number dialog ---

class NumberDialogTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        AddTests(stat(), {Rec("00127A", 1, Days(2023, 4, 8), "0.000"), Rec("123456", 1, Days(2023, 4, 8), "0.000")});
        start();
    }
    // Opens the dialog, lets `act` type, and returns what the device list then shows.
    QString enter(const std::function<void(ui::TInputNumberForm&)>& act) {
        form->filterPanel()->DeviceComboBox->setCurrentIndex(0);
        WhenModal([&act] {
            auto* dialog = OpenDialog<ui::TInputNumberForm>();
            ASSERT_NE(dialog, nullptr);
            act(*dialog);
        });
        form->filterPanel()->NumberSpeedButtonClick();
        return form->filterPanel()->DeviceComboBox->currentText();
    }
};

TEST_F(NumberDialogTest, TakesHexDigitsInEitherCaseAndShowsCapitals) {
    struct Case { const char* typed; const char* shown; const char* selected; };
    const Case cases[] = {
        {"00127a", "00127A", "00127A"},
        {"00127A", "00127A", "00127A"},
        {"0g0x127-A", "00127A", "00127A"},  // letters past F and other keys are refused
        {"127A", "127A00", "Все"},           // unfilled places stay at the end: not a number in the list
        {"123456", "123456", "123456"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        QString shown;
        const QString selected = enter([&](ui::TInputNumberForm& dialog) {
            dialog.MaskEdit1->selectAll();
            QTest::keyClick(dialog.MaskEdit1, Qt::Key_Delete);
            dialog.MaskEdit1->setCursorPosition(0);
            QTest::keyClicks(dialog.MaskEdit1, QString::fromUtf8(c.typed));
            shown = dialog.number();
            QTest::keyClick(dialog.MaskEdit1, Qt::Key_Return);
        });
        EXPECT_EQ(shown, QString::fromUtf8(c.shown));
        EXPECT_EQ(selected, QString::fromUtf8(c.selected));
    }
}

TEST_F(NumberDialogTest, TextFormattedIntoTheFieldGetsLeadingUnfilledPlaces) {
    struct Case { const char* text; const char* shown; };
    const Case cases[] = {
        {"127a", "00127A"}, {" 12 ", "000012"}, {"", "000000"}, {"00127A", "00127A"},
        {"1234567", "00127A"},  // too long: not taken, the field keeps what it had
        {"12G", "00127A"},      // not hex: likewise
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        numberForm->FormatIntoField(QString::fromUtf8(c.text));
        EXPECT_EQ(numberForm->number(), QString::fromUtf8(c.shown));
    }
    // Pasting formats the clipboard's text the same way.
    QApplication::clipboard()->setText(QStringLiteral("127a"));
    const QString selected = enter([](ui::TInputNumberForm& dialog) {
        QTest::keyClick(dialog.MaskEdit1, Qt::Key_V, Qt::ControlModifier);
        QTest::keyClick(dialog.MaskEdit1, Qt::Key_Enter);
    });
    EXPECT_EQ(selected, "00127A");
}

// --- frames and geometry ---

class DialogFrameTest : public WindowTest {};

TEST_F(DialogFrameTest, ToolWindowsWithoutMinimiseOrMaximiseButtonAndOfFixedSize) {
    start();
    for (QDialog* dialog : std::initializer_list<QDialog*>{loadForm, numberForm}) {
        SCOPED_TRACE(dialog->objectName().toStdString());
        const Qt::WindowFlags flags = dialog->windowFlags();
        EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
        EXPECT_TRUE(flags & Qt::CustomizeWindowHint);  // only the hints below, not the defaults
        EXPECT_TRUE(flags & Qt::WindowTitleHint);
        EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
        EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
        EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
        EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize());
    }
}

// The number dialog was designed narrower than its caption needs in a bold title font; a plain
// window manager would cut "Номер прибора" short.
TEST_F(DialogFrameTest, TheNumberDialogIsWideEnoughForItsCaption) {
    start();
    // A window manager's title font is bold and often a fifth larger than the dialog's; beside
    // the caption stand the window's icon and three buttons, each about a title bar wide.
    QFont title = numberForm->font();
    title.setBold(true);
    title.setPointSizeF(title.pointSizeF() * 1.2);
    const int titleBar = numberForm->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, numberForm);
    EXPECT_GE(numberForm->width(), QFontMetrics(title).horizontalAdvance(numberForm->windowTitle()) + 4 * titleBar);
    EXPECT_EQ(numberForm->windowTitle(), QString::fromUtf8("Номер прибора"));
}

TEST(WindowGeometryTest, FitInsideKeepsTheWholeFrameOnTheScreen) {
    struct Case { const char* what; QRect wanted; QRect available; QRect fitted; };
    const QMargins frame(4, 24, 4, 4);
    const Case cases[] = {
        // 1024 x 768 with a task bar: the designed 742 x 525 fits as it is.
        {"fits", QRect(141, 107, 742, 525), QRect(0, 0, 1024, 728), QRect(141, 107, 742, 525)},
        // 1600 x 1000 at scale factor 2: 800 x 500 logical pixels, less a task bar of 20.
        {"scale 2", QRect(29, -12, 742, 525), QRect(0, 0, 800, 480), QRect(29, 24, 742, 452)},
        {"too wide and high", QRect(0, 0, 2000, 2000), QRect(0, 0, 800, 480), QRect(4, 24, 792, 452)},
        {"off to the right and bottom", QRect(700, 400, 200, 100), QRect(0, 0, 800, 480), QRect(596, 376, 200, 100)},
        {"off to the left and top", QRect(-50, -50, 200, 100), QRect(0, 0, 800, 480), QRect(4, 24, 200, 100)},
        {"second screen", QRect(1500, 10, 300, 200), QRect(1280, 0, 1024, 768), QRect(1500, 24, 300, 200)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QRect fitted = ui::FitInside(c.wanted, frame, c.available);
        EXPECT_EQ(fitted, c.fitted);
        EXPECT_TRUE(c.available.contains(fitted.marginsAdded(frame)));
    }
}

class WindowGeometryOnScreenTest : public WindowTest {};

TEST_F(WindowGeometryOnScreenTest, MainWindowAndDialogsStayInsideTheScreen) {
    start();
    const QRect available = form->screen()->availableGeometry();
    // Larger than the screen, and a minimum size the screen cannot give: both give way.
    form->setMinimumSize(available.width() + 100, available.height() + 100);
    form->setGeometry(QRect(available.topLeft() - QPoint(30, 30), available.size() + QSize(300, 300)));
    ui::KeepInsideScreen(form.get());
    EXPECT_TRUE(available.contains(form->geometry().marginsAdded(ui::WindowFrame(form.get()))));
    EXPECT_LE(form->minimumHeight(), form->height());

    // The dialogs open centred over the main window and inside the screen too.
    form->setMinimumSize(0, 0);
    form->setGeometry(QRect(available.right() - 200, available.bottom() - 150, 300, 200));
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    QRect shownAt;
    WhenModal([&] {
        auto* dialog = OpenDialog<ui::TInputNumberForm>();
        ASSERT_NE(dialog, nullptr);
        shownAt = dialog->frameGeometry();
        dialog->reject();
    });
    form->filterPanel()->NumberSpeedButtonClick();
    EXPECT_TRUE(available.contains(shownAt)) << shownAt.x() << "," << shownAt.y();
}

// --- message boxes ---

TEST(MessageBoxLookTest, SummaryLinesBecomeATableWithTheSameWords) {
    const QString summary = QStringLiteral(
        "Всего записей в приборе: 12\rЗагружаемых записей:      5\rИз них новых:           2\r"
        "Вне показанных дат:       2 (с 2024-03-18 по 2024-03-21)");
    const QString table = ui::LinesAsTable(summary);
    ASSERT_FALSE(table.isEmpty());
    QTextDocument document;
    document.setHtml(table);
    const QString plain = document.toPlainText().simplified();
    for (const QString& word : summary.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
        EXPECT_TRUE(plain.contains(word)) << word.toStdString();
    EXPECT_EQ(table.count(QStringLiteral("<tr>")), 4);
    // The summary's question after an empty line stays below the table as a paragraph.
    const QString asked = ui::LinesAsTable(summary + QStringLiteral("\r\rПоказать загруженные записи?"));
    EXPECT_EQ(asked.count(QStringLiteral("<tr>")), 4);
    EXPECT_TRUE(asked.endsWith(QStringLiteral("</table><p>Показать загруженные записи?</p>"))) << asked.toStdString();
    // Any other text stays plain.
    EXPECT_TRUE(ui::LinesAsTable(QStringLiteral("Всего: 1\rНовых: 0\rПоказать загруженные записи?")).isEmpty());
    EXPECT_TRUE(ui::LinesAsTable(QStringLiteral("Всего: 1\r\rПоказать загруженные записи?")).isEmpty());
    EXPECT_TRUE(ui::LinesAsTable(QStringLiteral("Подключите прибор!")).isEmpty());
    EXPECT_TRUE(ui::LinesAsTable(QStringLiteral("Прибор не ответил: 5\rСохранено новых записей: 3 шт.")).isEmpty());
    EXPECT_TRUE(ui::LinesAsTable(QStringLiteral("Выбрано: 3")).isEmpty());
}

TEST(MessageBoxLookTest, BoxIsWideEnoughForItsCaption) {
    qtApp();
    for (const char* caption : {"Загружено данных", "Ошибка", "Информация."}) {
        SCOPED_TRACE(caption);
        QMessageBox box(QMessageBox::NoIcon, QString(), QString(), QMessageBox::Ok);
        ui::SetMessageBoxText(box, QString::fromUtf8(caption), QStringLiteral("Всего: 1\rНовых: 0"));
        QFont bold = box.font();
        bold.setBold(true);
        const int titleBar = box.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &box);
        // The caption and three title-bar buttons beside it.
        EXPECT_GE(box.sizeHint().width(),
                  QFontMetrics(bold).horizontalAdvance(QString::fromUtf8(caption)) + 3 * titleBar);
        EXPECT_EQ(box.windowTitle(), QString::fromUtf8(caption));
        EXPECT_EQ(box.textFormat(), Qt::RichText);
    }
}

// --- the summary after a download ---

class DownloadSummaryTest : public WindowTest {
protected:
    QString downloadAll(device::SimulatedTester& tester, int count) {
        loadForm->setTransport(&tester);
        WhenModal([count] {
            auto* dialog = OpenDialog<ui::TLoadForm>();
            ASSERT_NE(dialog, nullptr);
            dialog->Edit1->setText("1");
            dialog->Edit2->setText(QString::number(count));
            dialog->LoadButton->click();
        });
        form->LoadButton->click();
        for (const ShownMessage& m : messages.take())
            if (m.caption == "Загружено данных")
                return WithoutAdjustmentLine(m.text);
        return {};
    }
};

TEST_F(DownloadSummaryTest, NewRecordsOutsideTheShownDatesAreToldWithTheirDates) {
    start();  // the last seven days up to 9 April 2023; the tester's records are of other dates
    messages.defaultAnswer = false;  // the offer to show them declined: the dates stay
    device::SimulatedTester tester(6, 7, "00127A");
    const QString text = downloadAll(tester, 6);
    const QString base = QStringLiteral("Всего записей в приборе: 6\rЗагружаемых записей:      6\rИз них новых:           6");
    ASSERT_TRUE(text.startsWith(base)) << text.toStdString();

    // The filter ran again: the instrument is chosen and the dates still limit the rows.
    EXPECT_EQ(form->filterPanel()->DeviceComboBox->currentText(), "00127A");
    EXPECT_TRUE(form->filterPanel()->FilterSpeedButton->isChecked());
    const int shown = form->resultsView()->gridModel().rowCount();

    // Where the records are: from the table itself.
    form->filterPanel()->FilterSpeedButton->click();
    const auto& model = form->resultsView()->gridModel();
    ASSERT_EQ(model.rowCount(), 6);
    std::vector<double> days;
    for (int r = 0; r < 6; ++r)
        days.push_back(form->query().dateDays(static_cast<std::size_t>(r), form->query().columnIndex("DateTime")));
    std::vector<double> dated;
    for (double d : days)
        if (d != 0 && (d < Days(2023, 4, 3) || d > Days(2023, 4, 10)))
            dated.push_back(d);
    const int outside = 6 - shown;
    ASSERT_GT(outside, 0);
    QString expected = base + QStringLiteral("\rВне показанных дат:       %1").arg(outside);
    if (!dated.empty()) {
        const auto [lo, hi] = std::minmax_element(dated.begin(), dated.end());
        auto date = [&](double d) {
            return ui::FormatShortDate(QDate(1899, 12, 30).addDays(static_cast<qint64>(std::floor(d))), format);
        };
        expected += QStringLiteral(" (с %1 по %2)").arg(date(*lo), date(*hi));
        expected += QStringLiteral("\r\rПоказать загруженные записи?");
    }
    EXPECT_EQ(text, expected);

    // With every date shown, nothing is outside: the summary is the usual three lines.
    device::SimulatedTester other(3, 8, "00127B");
    EXPECT_EQ(downloadAll(other, 3),
              QStringLiteral("Всего записей в приборе: 3\rЗагружаемых записей:      3\rИз них новых:           3"));
    EXPECT_EQ(model.rowCount(), 3);
}

}  // namespace
