// The statistics window over a small stat.mdb: the table follows the chosen grouping, the free
// fields the settings show are offered, the CSV holds what the table shows, and a file that
// cannot be written is said so.

#include <QAction>
#include <QComboBox>
#include <QKeySequence>
#include <QFile>
#include <QTableWidget>

#include "ui/statistics_window.h"
#include "ui_fixture.h"

using namespace testing_support;

namespace {

class StatisticsWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        qtApp();
        CreateStatMdb(stat());
        auto test = [](const char* device, int serial, double when, const char* result, const char* place) {
            records::DownloadedTest t = Rec(device, serial, when, result);
            t.fields[1] = place;
            return t;
        };
        AddTests(stat(), {test("A1", 1, Days(2023, 3, 1), "0.000", "Тверь"),
                          test("A1", 2, Days(2023, 3, 2), "0.400", "Тверь"),
                          test("B2", 3, Days(2023, 4, 9), "", "Москва")});
        connection = std::make_unique<records::Connection>(stat().string());
    }
    std::filesystem::path stat() const { return dir / "stat.mdb"; }

    std::unique_ptr<ui::StatisticsWindow> open(std::string condition = "") {
        ui::StatisticsRequest request;
        request.condition = std::move(condition);
        request.freeFieldTitles[1] = QStringLiteral("Место");
        request.caption = QStringLiteral("Проверки");
        request.templatePath = templatePath;
        return std::make_unique<ui::StatisticsWindow>(*connection, request, environment);
    }
    QString cell(const ui::StatisticsWindow& w, int row, int column) const {
        const QTableWidgetItem* item = w.table()->item(row, column);
        return item != nullptr ? item->text() : QString();
    }

    TempDir dir;
    ScriptedMessages messages;
    ScriptedFiles files;
    FixedClock clock;
    ui::Environment environment{&messages, &files, &clock};
    std::unique_ptr<records::Connection> connection;
    QString templatePath = QStringLiteral(BREATHLOG_SOURCE_DIR "/data/statistics.fr3");
};

TEST_F(StatisticsWindowTest, TheTableFollowsTheGrouping) {
    auto w = open();
    // By month at first: March, April, the total.
    ASSERT_EQ(w->table()->rowCount(), 3);
    EXPECT_EQ(cell(*w, 0, 0), QStringLiteral("март 2023"));
    EXPECT_EQ(cell(*w, 0, 1), QStringLiteral("2"));
    EXPECT_EQ(cell(*w, 2, 0), QStringLiteral("Итого"));
    EXPECT_EQ(cell(*w, 2, 1), QStringLiteral("3"));
    EXPECT_EQ(w->table()->horizontalHeaderItem(2)->text(), QStringLiteral("Нет результата"));
    EXPECT_TRUE(w->table()->item(2, 0)->font().bold());

    // The shown free field is offered by its title; the hidden ones are not.
    const int place = w->groupingBox()->findText(QStringLiteral("по полю «Место»"));
    ASSERT_GE(place, 0);
    EXPECT_EQ(w->groupingBox()->count(), 6);
    w->groupingBox()->setCurrentIndex(place);
    ASSERT_EQ(w->table()->rowCount(), 3);
    EXPECT_EQ(w->table()->horizontalHeaderItem(0)->text(), QStringLiteral("Место"));
    EXPECT_EQ(cell(*w, 0, 0), QStringLiteral("Москва"));
    EXPECT_EQ(cell(*w, 1, 0), QStringLiteral("Тверь"));
    EXPECT_EQ(cell(*w, 1, 1), QStringLiteral("2"));
    EXPECT_EQ(w->statistics().total.alcoholFound(), 1u);

    // Only the filter's rows count.
    auto oneDevice = open("(DeviceID='B2')");
    EXPECT_EQ(oneDevice->statistics().total.total, 1u);
    EXPECT_TRUE(messages.take().empty());
}

TEST_F(StatisticsWindowTest, SavesTheTableAndSaysWhenItCannot) {
    auto w = open();
    const QString target = ToQString(dir / "статистика.csv");
    files.answers.push_back(target);
    ASSERT_TRUE(w->saveSheet(ui::StatisticsWindow::Sheet::Csv));
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray csv = file.readAll();
    EXPECT_TRUE(csv.contains("\r\nмарт 2023,2,0,1,1,0,")) << csv.toStdString();  // the decimal point's form
    auto shown = messages.take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].text.contains(target));

    // Excel: a workbook (a zip) is written.
    const QString book = ToQString(dir / "статистика.xlsx");
    files.answers.push_back(book);
    ASSERT_TRUE(w->saveSheet(ui::StatisticsWindow::Sheet::Xlsx));
    EXPECT_EQ(files.requests.back().defaultSuffix, QStringLiteral("xlsx"));
    QFile workbook(book);
    ASSERT_TRUE(workbook.open(QIODevice::ReadOnly));
    EXPECT_TRUE(workbook.read(2) == "PK");
    messages.take();

    // A folder where the file should be: the write fails and the user is told.
    files.answers.push_back(ToQString(dir.path()));
    EXPECT_FALSE(w->saveSheet(ui::StatisticsWindow::Sheet::Csv));
    shown = messages.take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].text.startsWith(QStringLiteral("Не удалось записать файл"))) << shown[0].text.toStdString();

    // Cancelled: nothing happens.
    EXPECT_FALSE(w->saveSheet(ui::StatisticsWindow::Sheet::Csv));
    EXPECT_TRUE(messages.take().empty());
}

TEST_F(StatisticsWindowTest, PrintsTheTableThroughTheDeliveredTemplate) {
    auto w = open();
    report::PreparedReport printed;
    w->setReportViewer([&](const ui::ReportPreparer& prepare) { printed = prepare(0); });
    ASSERT_TRUE(w->print());
    ASSERT_EQ(printed.pages.size(), 1u);
    QStringList texts;
    for (const auto& item : printed.pages[0].items) texts << item.text;
    for (const char* expected : {"Проверки", "Статистика проверок", "По месяцам", "март 2023", "апрель 2023", "Итого"})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(expected))) << expected << ": " << texts.join('|').toStdString();

    // A template that cannot be read: said, nothing shown.
    templatePath = ToQString(dir / "нет.fr3");
    auto other = open();
    bool shown = false;
    other->setReportViewer([&](const ui::ReportPreparer&) { shown = true; });
    EXPECT_FALSE(other->print());
    EXPECT_FALSE(shown);
    const auto messagesShown = messages.take();
    ASSERT_EQ(messagesShown.size(), 1u);
    EXPECT_TRUE(messagesShown[0].text.startsWith(QStringLiteral("Не удалось прочитать шаблон печати"))) << messagesShown[0].text.toStdString();
}

}  // namespace

namespace {

class StatisticsFromTheWindow : public WindowTest {};

// "Статистика" in the grid's context menu (Ctrl+T) counts what the filter shows, with the free
// fields the settings title.
TEST_F(StatisticsFromTheWindow, CountsTheFiltersRows) {
    AddTests(stat(), {Rec("100001", 1, Days(2023, 4, 8, 10), "0.000"), Rec("100001", 2, Days(2023, 4, 9, 11), "0.400"),
                      Rec("100002", 3, Days(2023, 1, 5, 11), "0.100")});
    writeBytes(dir / "config.ini", "[Titles]\r\n2=Место\r\n");
    start();  // the last seven days: two of the three
    auto* action = form->findChild<QAction*>(QStringLiteral("StatisticsAction"));
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_T));
    std::size_t counted = 0;
    int groupings = 0;
    form->setStatisticsViewer([&](ui::StatisticsWindow& w) {
        counted = w.statistics().total.total;
        groupings = w.groupingBox()->count();
    });
    action->trigger();
    EXPECT_EQ(counted, 2u);
    EXPECT_EQ(groupings, 6);  // five fixed and the titled free field
    EXPECT_TRUE(messages.take().empty());
}

}  // namespace
