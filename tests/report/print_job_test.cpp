// The print job without any window: the template and why it is missing, the titles of
// config.ini on the free-field objects, the rows of a filter or the selected rows through the
// user data set's cursor, and the report variables. Only a QGuiApplication exists here, and
// the binary does not link Qt Widgets.

#include <gtest/gtest.h>

#include <QFile>
#include <QGuiApplication>

#include <fstream>

#include "../jet/write_support.h"
#include "../records/records_fixture.h"
#include "common/cp1251.h"
#include "records/record_query.h"
#include "report/error.h"
#include "report/print_job.h"
#include "report/template.h"
#include "report_fixture.h"

using namespace testing_support;
using records_test::Days;
using records_test::MakeTest;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Binary mode keeps the \r\n line ends and the Windows-1251 bytes exactly as given. The stream
// closes on return, so a reader opened by the next statement sees the whole file.
void WriteFile(const std::string& path, const QByteArray& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.constData(), bytes.size());
}

// The texts one object printed, in printing order.
QStringList Printed(const report::PreparedReport& r, const QString& object) {
    // Names are compared exactly, and an object printed several times gives one entry per
    // printing: a band's memo over three rows gives three texts. Items that printed an empty text
    // are kept too.
    QStringList out;
    for (const auto& page : r.pages)
        for (const auto& item : page.items)
            if (item.object->name == object)
                out << item.text;
    return out;
}

class PrintJobTest : public ::testing::Test {
protected:
    // The order matters: the connection is opened on the database made just before it, and the
    // query is built on that connection. The comma has to be set before a test hands `format` to
    // its PrintJob; it is what makes 0.15 print as 0,15.
    void SetUp() override {
        guiApp();
        format.decimalSeparator = ',';
        database = records_test::NewStatDatabase(dir);
        connection = std::make_unique<records::Connection>(database);
        query = std::make_unique<records::RecordQuery>(*connection);
    }
    // The macro must expand to a string literal, because it is joined with the rest of the path at
    // compile time.
    QString ourTemplate() const { return QStringLiteral(BREATHLOG_SOURCE_DIR "/data/report.fr3"); }
    // A template whose one data band prints `rowText` for each row.
    QString shortTemplate(const QString& rowText, const QString& bandName = QStringLiteral("ReportMasterData")) {
        // Each call overwrites the same short.fr3. `rowText` lands inside an XML attribute, so
        // callers write quotes and angle brackets as &#34;, &#60; and &#62;. The two-argument
        // arg() fills both places in one pass, so a percent sign with a digit in the first text is
        // not taken for a place to fill.
        const std::string path = dir.file("short.fr3");
        WriteFile(path, TemplateXml(QStringLiteral("<TfrxMasterData Name=\"%1\" Top=\"100\" Height=\"20\" "
                                                   "DataSetName=\"frxMainDBDataset\"><TfrxMemoView Name=\"Row\" "
                                                   "Width=\"600\" Height=\"20\" Text=\"%2\"/></TfrxMasterData>")
                                        .arg(bandName, rowText)));
        return Q(path);
    }
    void store(const std::vector<records::DownloadedTest>& tests) {
        records_test::Store(*connection, tests);
        writetest::expectSound(connection->database());
    }

    // Members are destroyed from the bottom up: the query goes before the connection it refers to,
    // and the directory is declared first so that it outlives both.
    records_test::ScratchDir dir;
    common::FormatSettings format;
    std::string database;
    std::unique_ptr<records::Connection> connection;
    std::unique_ptr<records::RecordQuery> query;
    // A fixed moment is passed to Prepare, so the printed pages do not depend on the clock.
    const QDateTime now{QDate(2023, 4, 9), QTime(12, 0)};
};

TEST_F(PrintJobTest, AMissingOrBrokenTemplateLeavesPrintingOffAndSaysWhy) {
    report::PrintJob job(format);
    EXPECT_FALSE(job.LoadTemplate(Q(dir.file("report.fr3"))));
    EXPECT_FALSE(job.ReportLoaded());
    EXPECT_EQ(job.frxMainReport(), nullptr);
    EXPECT_TRUE(job.UnavailableReason().contains(QString::fromUtf8("нет шаблона отчёта report.fr3")));

    // The same path now exists but its elements are never closed, so the failure moves from
    // finding the file to reading it, and the reason changes with it.
    WriteFile(dir.file("report.fr3"), "<TfrxReport><TfrxReportPage>");
    EXPECT_FALSE(job.LoadTemplate(Q(dir.file("report.fr3"))));
    EXPECT_TRUE(job.UnavailableReason().contains(QString::fromUtf8("не загружен")));

    // One job goes through all the stages, so this also checks that a successful load wipes the
    // reason left by the two failures before it.
    ASSERT_TRUE(job.LoadTemplate(ourTemplate()));
    EXPECT_TRUE(job.UnavailableReason().isEmpty());
    job.Clear();
    EXPECT_FALSE(job.ReportLoaded());
    EXPECT_THROW(job.SelectRows(*query), report::Error);
}

TEST_F(PrintJobTest, TheFreeFieldTitlesOfTheSettings) {
    struct Case {
        std::vector<std::string> entries;
        // Tells a missing section from one without a usable entry: no entries give false, while
        // the last case has two unusable ones and still gives true.
        bool given;
        int count;
        std::vector<std::pair<int, QString>> titles;
    };
    // Ten characters longer than the 30 that are kept, so the cut shows in the result.
    const QString longTitle = QString(40, QLatin1Char('x'));
    const Case cases[] = {
        {{}, false, 0, {}},
        // Sorted without letter case; an entry that names no field is skipped but counted.
        {{"3=b", "x=skip", "0=A", "1=[GAlco]"}, true, 4, {{0, "A"}, {1, "[GAlco]"}, {3, "b"}}},
        {{"5=" + longTitle.toStdString()}, true, 1, {{5, longTitle.left(30)}}},
        {{"", "=no"}, true, 2, {}},
    };
    for (const Case& c : cases) {
        const report::FreeFieldTitles t = report::ParseFreeFieldTitles(c.entries);
        // The number of entries is enough to name the failing case, since it differs in each: 0,
        // 4, 1 and 2.
        EXPECT_EQ(t.given, c.given) << c.entries.size();
        EXPECT_EQ(t.entryCount, c.count);
        EXPECT_EQ(t.titles, c.titles);
    }
}

TEST_F(PrintJobTest, TheFilterInWords) {
    struct Case { bool dates; records::CalendarDate from, to; const char* device; const char* words; const char* text = ""; };
    const Case cases[] = {
        {false, {2023, 4, 1}, {2023, 4, 6}, nullptr, "Период: все даты. Прибор: все"},
        {true, {2023, 4, 1}, {2023, 4, 6}, "00127A", "Период: с 01.04.2023 по 06.04.2023. Прибор: 00127A"},
        {true, {1900, 1, 1}, {2023, 4, 6}, nullptr, "Период: по 06.04.2023. Прибор: все"},  // open start
        {true, {2023, 4, 1}, {9999, 12, 30}, nullptr, "Период: с 01.04.2023. Прибор: все"},  // open end
        {true, {2023, 4, 1}, {2023, 4, 6}, "00127A",
         "Период: с 01.04.2023 по 06.04.2023. Прибор: 00127A. Текст: «Иванов [*]'»", "  Иванов [*]'  "},
        {false, {2023, 4, 1}, {2023, 4, 6}, nullptr, "Период: все даты. Прибор: все", "   "},  // blank: no text
    };
    for (const Case& c : cases) {
        records::FilterInput f;
        f.dateFilterOn = c.dates;
        f.from = c.from;
        f.to = c.to;
        // A null device leaves the index and the text at FilterInput's defaults, which is how the
        // cases ask for every device.
        if (c.device) {
            f.deviceIndex = 1;
            f.deviceText = c.device;
        }
        // The text goes in untrimmed. The outer spaces are expected to vanish from the
        // description, while the inner brackets, asterisk and quote stay as typed.
        f.text = c.text;
        EXPECT_EQ(report::FilterDescription(f), QString::fromUtf8(c.words));
    }
}

TEST_F(PrintJobTest, TheRowsOfAFilterWithTheTitlesAndCaptionOfConfigIni) {
    store({MakeTest("100001", 1, Days(2023, 4, 1, 9)), MakeTest("100001", 2, Days(2023, 4, 3, 9)),
           MakeTest("100002", 3, Days(2023, 4, 3, 9)), MakeTest("100001", 4, Days(2023, 4, 6, 9))});
    // The keys count from 0 while the template's objects count from 1, so 4 belongs to Title5 and
    // Field5, and 0 to Title1 and Field1. They are written in reverse order to show that the
    // columns follow the numbers and not the file.
    WriteFile(dir.file("config.ini"), QByteArray::fromStdString("[Run]\r\nCaption=" + common::utf8ToCp1251("Пост 5") +
                                                                 "\r\n[Titles]\r\n4=" + common::utf8ToCp1251("Знак") +
                                                                 "\r\n0=" + common::utf8ToCp1251("ФИО [1]") + "\r\n"));
    report::PrintJob job(format);
    ASSERT_TRUE(job.LoadTemplate(ourTemplate()));
    job.ApplySettings(report::ReadPrintSettings(dir.file("config.ini")));

    // The reference is used again after the second ApplySettings below, so it relies on the job
    // changing its template in place and not replacing it.
    const report::ReportTemplate& t = *job.frxMainReport();
    // The two shown columns share the room from Title1's left edge to the band's right edge, cut
    // to whole units: a band 718.5 wide with Title1 at 18 would give 350.
    const int width = static_cast<int>((t.findBand("Header1")->width - t.findObject("Title1")->rect.left()) / 2);
    for (int n = 1; n <= 10; ++n) {
        SCOPED_TRACE(n);
        const bool shown = n == 1 || n == 5;
        EXPECT_EQ(t.findObject(QStringLiteral("Title%1").arg(n))->visible, shown);
        EXPECT_EQ(t.findObject(QStringLiteral("Field%1").arg(n))->visible, shown);
    }
    // The hidden columns 2 to 4 take no room, so the fifth starts one width after the first.
    EXPECT_EQ(t.findObject("Title5")->rect.left(), t.findObject("Title1")->rect.left() + width);
    EXPECT_EQ(t.findObject("Field5")->rect.width(), width);

    // Only tests 2 and 4 pass: test 1 is from 1 April, a day before the range, and test 3 belongs
    // to device 100002. Test 4 lies on the closing date, which shows that the last day is
    // included.
    records::FilterInput filter;
    filter.dateFilterOn = true;
    filter.from = {2023, 4, 2};
    filter.to = {2023, 4, 6};
    filter.deviceIndex = 1;
    filter.deviceText = "100001";
    // The query has not been opened before this point; SelectFilter does it.
    job.SelectFilter(*query, filter);
    ASSERT_TRUE(query->isOpen());
    const report::PreparedReport r = job.Prepare(now);
    EXPECT_EQ(Printed(r, "RowSerialNo"), QStringList({"2", "4"}));
    EXPECT_EQ(Printed(r, "Title1"), QStringList({QString::fromUtf8("ФИО [1]")}));  // brackets as typed
    EXPECT_EQ(Printed(r, "Title5"), QStringList({QString::fromUtf8("Знак")}));
    EXPECT_TRUE(Texts(r).contains(QString::fromUtf8("Пост 5")));  // [GCaption]
    EXPECT_TRUE(Texts(r).contains(QString::fromUtf8("Всего записей: 2")));
    // Our template prints the filter under its title.
    EXPECT_EQ(Printed(r, "SubtitleMemo"),
              QStringList({QString::fromUtf8("Результаты тестирования. Период: с 02.04.2023 по 06.04.2023. Прибор: 100001")}));

    // A settings file that cannot be read prints under the default name and keeps the titles.
    job.ApplySettings(report::ReadPrintSettings(dir.file("missing/config.ini")));
    // Prepare runs again without a new selection, so the rows chosen earlier stay in force when
    // the settings change.
    EXPECT_TRUE(Texts(job.Prepare(now)).contains(QString::fromUtf8("Статистика Вестарин")));
    EXPECT_TRUE(t.findObject("Title5")->visible);
}

TEST_F(PrintJobTest, SelectedRowsInTheQueryOrderThroughTheUserDataSetsCursor) {
    std::vector<records::DownloadedTest> tests;
    for (int i = 1; i <= 5; ++i)
        tests.push_back(MakeTest("100001", i, Days(2023, 4, 8)));
    store(tests);
    query->open(records::RecordQueryCommand(""));
    report::PrintJob job(format);
    ASSERT_TRUE(job.LoadTemplate(shortTemplate(QStringLiteral("[frxMainDBDataset.&#34;SerialNo&#34;]"))));

    // Row numbers count from 0, so 1 and 3 are the tests with serial numbers 2 and 4. Giving a
    // list also moves the band from the database's data set to the user data set.
    job.SelectRows(*query, {1, 3});
    EXPECT_EQ(job.frxMainReport()->findBand("ReportMasterData")->dataSetName, "frxMainUserDataSet");
    EXPECT_EQ(Printed(job.Prepare(now), "Row"), QStringList({"2", "4"}));
    EXPECT_EQ(job.PrintRowCount(), 2);
    EXPECT_EQ(job.PrintRowIndex(), 2);  // past the end when the band finished
    EXPECT_TRUE(job.frxMainUserDataSetCheckEOF());
    // Back over the end and before the start: the cursor moves only onto selected rows.
    job.frxMainUserDataSetPrior();
    EXPECT_FALSE(job.frxMainUserDataSetCheckEOF());
    // The step before this one went from 2 to 1; these two go on to 0 and then to -1, the place
    // before the first selected row.
    job.frxMainUserDataSetPrior();
    job.frxMainUserDataSetPrior();
    EXPECT_EQ(job.PrintRowIndex(), -1);

    // Without a list the band returns to the database's data set and prints from the first row,
    // although the earlier selection left its cursor before the start.
    job.SelectRows(*query);
    EXPECT_EQ(job.frxMainReport()->findBand("ReportMasterData")->dataSetName, "frxMainDBDataset");
    EXPECT_EQ(Printed(job.Prepare(now), "Row"), QStringList({"1", "2", "3", "4", "5"}));
}

TEST_F(PrintJobTest, TheVariablesFromTheRowBeingPrinted) {
    // `line` is the whole printed row. The outer angle brackets come from the template, so
    // "<>2,500 mg/L>" is the text ">2,500 mg/L" between them, while the plain number beside it
    // stays 3.
    struct Case { const char* stored; const char* units; const char* line; };
    const Case cases[] = {
        {"0,150", "mg/L", "<0,150 mg/L>|<0,15>|Пост"},
        {"14", "mg/L", "<Не обнаружен mg/L>|<0>|Пост"},
        {"", "mg/L", "< mg/L>|<>|Пост"},
        {"3,000", "mg/L", "<>2,500 mg/L>|<3>|Пост"},
    };
    std::vector<records::DownloadedTest> tests;
    for (std::size_t i = 0; i < std::size(cases); ++i)
        tests.push_back(MakeTest("100001", static_cast<std::int64_t>(i + 1), Days(2023, 4, 8), cases[i].stored,
                                 cases[i].units));
    store(tests);
    query->open(records::RecordQueryCommand(""));
    report::PrintJob job(format);
    // The brackets around each variable make an empty value visible: the third case prints <> for
    // the number.
    ASSERT_TRUE(job.LoadTemplate(shortTemplate(QStringLiteral("&#60;[GAlco]&#62;|&#60;[GAlcoholContent]&#62;|[GCaption]"))));
    job.SetCaption(QString::fromUtf8("Пост"));
    job.SelectRows(*query);
    const QStringList lines = Printed(job.Prepare(now), "Row");
    // Stops the test here if a row is missing, because the loop below indexes `lines` by case.
    ASSERT_EQ(lines.size(), static_cast<qsizetype>(std::size(cases)));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(lines[static_cast<qsizetype>(i)], QString::fromUtf8(cases[i].line)) << cases[i].stored;

    // A name that gets no answer must leave the passed value alone. GAlco is answered above but
    // galco is not, so letter case counts here.
    QVariant untouched(QStringLiteral("engine"));
    job.frxMainReportGetValue(QStringLiteral("galco"), untouched);
    EXPECT_EQ(untouched.toString(), "engine");
    job.frxMainReportGetValue(QStringLiteral("gfilter"), untouched);
    EXPECT_EQ(untouched.toString(), "engine");
}

TEST_F(PrintJobTest, ATemplateWithoutTheBandOrTheTitleObjectsIsRefused) {
    store({MakeTest("100001", 1, Days(2023, 4, 8))});
    query->open(records::RecordQueryCommand(""));
    report::PrintJob job(format);
    // Loading accepts any band name; the refusal comes only when rows are selected.
    ASSERT_TRUE(job.LoadTemplate(shortTemplate(QStringLiteral("[GAlco]"), QStringLiteral("MasterData1"))));
    try {
        // Caught by hand and not with EXPECT_THROW, because the message has to name the band that
        // is absent.
        job.SelectRows(*query);
        ADD_FAILURE() << "no error";
    } catch (const report::Error& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains("ReportMasterData"));
    }
    report::FreeFieldTitles titles = report::ParseFreeFieldTitles({"0=A"});
    EXPECT_THROW(job.ApplyTitles(titles), report::Error);  // no Header1, no Title1
    // The title 0=A is still in the list, so the flag alone decides that nothing is applied.
    titles.given = false;
    EXPECT_NO_THROW(job.ApplyTitles(titles));  // no Titles section: the template stays as it is
}

}  // namespace
