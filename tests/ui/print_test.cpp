// Printing from the main window: the template loaded at activation, the print button, the
// rows printed (selected ones in grid order, else all shown), the report variables, the free
// fields set by ApplySettings, and the preview window. Reports are written to PDF and read
// back with poppler's pdftotext where the printed text is what matters.

#include <QFile>
#include <QLabel>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>

#include "report/painter.h"
#include "report/print_job.h"
#include "report/template.h"
#include "common/cp1251.h"
#include "ui/grid_model.h"
#include "ui/results_grid.h"
#include "ui_fixture.h"

using namespace testing_support;

namespace {

// Runs a helper program to its end and hands back what it wrote to standard output, read as UTF-8.
// The exit code and the error stream are not looked at, so a tool that cannot start shows up as an
// empty string.
QString Capture(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    // Reading before the process ends could return just part of the output. The limit is one
    // minute.
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The text line by line as printed (-layout): the rows read in the order they stand on the
// page, whatever blocks pdftotext would otherwise make of the heading and the column titles.
QString PdfText(const QString& pdf) {
    // Column padding, line ends and page breaks all collapse into one space, so "100001    1
    // 08.04.2023" is found as "100001 1 08.04.2023". Expected strings must therefore use single
    // spaces.
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    // The final "-" sends the text to standard output, where Capture picks it up, instead of to a
    // file.
    return Capture(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")})
        .replace(spaces, QStringLiteral(" "));
}

// Walks the prepared pages in order and keeps the memos that one kind of band produced. With
// installTemplate's single memo this gives one string per printed row, with its exact spacing,
// which PdfText would lose.
QStringList MemoTexts(const report::PreparedReport& r, report::BandKind kind) {
    QStringList out;
    for (const auto& page : r.pages)
        for (const auto& item : page.items)
            if (item.band == kind && item.object->kind == report::ObjectKind::Memo)
                out << item.text;
    return out;
}

// Fixture for printing through the real window. The template, the rows and config.ini are put in
// place before start(), because the window reads them as it comes up.
class PrintTest : public WindowTest {
protected:
    // The slash in the date pattern stands for the separator, so 8 April 2023 prints as
    // 2023-04-08. These settings come after the base SetUp so that they have the last word.
    void SetUp() override {
        WindowTest::SetUp();
        format.decimalSeparator = ',';
        format.shortDateFormat = "yyyy/mm/dd";
        format.dateSeparator = '-';
    }
    void installOurTemplate() {
        // QFile::copy does not overwrite, so this has no effect if a report.fr3 already lies in
        // the folder.
        QFile::copy(QStringLiteral(BREATHLOG_SOURCE_DIR "/data/report.fr3"), folder() + "/report.fr3");
    }
    // Writes a template with one master band holding one memo. The content goes into an XML
    // attribute as it stands, so the caller must write < and quotes as entities. A band name other
    // than the default gives a template that loads but lacks the band printing looks for.
    void installTemplate(const QString& masterContent, const char* bandName = "ReportMasterData") {
        const QString xml = QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><TfrxReport Version=\"4.15\"><TfrxReportPage Name=\"Page1\">"
            "<TfrxMasterData Name=\"%1\" Top=\"100\" Height=\"20\" DataSet=\"frxMainDBDataset\" DataSetName=\"frxMainDBDataset\">"
            "<TfrxMemoView Name=\"Row\" Width=\"600\" Height=\"20\" Text=\"%2\"/></TfrxMasterData>"
            "</TfrxReportPage></TfrxReport>").arg(QString::fromLatin1(bandName), masterContent);
        writeBytes(dir / "report.fr3", xml.toStdString());
    }
    // Prints, keeping the prepared report instead of showing the preview.
    report::PreparedReport print() {
        // Stays empty when the click never reaches the viewer; viewerCalls tells that case from a
        // report without pages. The viewer set below refers to this local, so it is good for this
        // one click and the next print() installs its own.
        report::PreparedReport out;
        viewerCalls = 0;
        form->setReportViewer([&](const ui::ReportPreparer& prepare, bool exportButton) {
            ++viewerCalls;
            shownExportButton = exportButton;
            // A limit of 0 asks for the whole report; the preview test shows 1 used for the first
            // page alone.
            out = prepare(0);
        });
        form->RunHandler([this] { form->PrintBitBtnClick(); });
        return out;
    }
    // Prints, writes the result to a PDF and reads it back. Besides returning the text it sets
    // pages, and through print() also viewerCalls and shownExportButton.
    QString printToPdfText() {
        const report::PreparedReport r = print();
        const QString pdf = folder() + "/printed.pdf";
        report::WritePdf(r, pdf);
        pages = static_cast<int>(r.pages.size());
        return PdfText(pdf);
    }
    // Adds tests 1 to count for one instrument, all given 8 April 2023. The result's last digit
    // follows the number: test 1 gets "0,11", test 10 gets "0,10".
    void addRows(int count) {
        std::vector<records::DownloadedTest> tests;
        for (int i = count; i >= 1; --i)  // stored backwards: the grid orders by test number
            tests.push_back(Rec("100001", i, Days(2023, 4, 8, 10, i, 0), "0,1" + std::to_string(i % 10)));
        AddTests(stat(), tests);
    }

    // Set to zero by each print(), so 0 afterwards means that the last click opened no viewer.
    int viewerCalls = 0;
    // Changes only when the viewer is called; after a refused print it keeps its earlier value.
    bool shownExportButton = false;
    // Page count of the prepared report, the number that the printed "page x of y" lines are held
    // against.
    int pages = 0;
};

TEST_F(PrintTest, WithoutATemplateThePrintButtonIsOffAndSaysWhy) {
    start();
    EXPECT_FALSE(form->ReportLoaded());
    EXPECT_FALSE(form->PrintBtn->isEnabled());
    EXPECT_TRUE(form->PrintBtn->toolTip().contains("report.fr3"));
    EXPECT_TRUE(messages.take().empty());  // no message for a missing template

    // The second half needs a file that exists but whose tags are never closed. It must end as
    // quietly as a missing one, with the reason in the tooltip alone.
    writeBytes(dir / "report.fr3", "<TfrxReport><TfrxReportPage>");  // broken
    // The template is read when a window is activated, so the old window has to go before the
    // changed file can be noticed.
    form.reset();
    start();
    EXPECT_FALSE(form->PrintBtn->isEnabled());
    EXPECT_TRUE(form->PrintBtn->toolTip().contains(QString::fromUtf8("не загружен")));
    EXPECT_TRUE(messages.take().empty());
}

// A loaded template is enough to enable the button; whether there are rows is checked at the
// click, before any viewer opens.
TEST_F(PrintTest, EmptyGridShowsOnlyTheMessage) {
    installOurTemplate();
    start();
    ASSERT_TRUE(form->PrintBtn->isEnabled());
    print();
    EXPECT_EQ(viewerCalls, 0);
    const auto shown = messages.take();
    // Stops here on a wrong count, since the lines below index the first message.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, QString::fromUtf8("Печать"));
    EXPECT_EQ(shown[0].text, QString::fromUtf8("Нет записей для печати!"));
    EXPECT_EQ(shown[0].icon, ui::MessageIcon::Warning);
}

TEST_F(PrintTest, AllShownRowsInGridOrderOnNumberedPagesAndTheGridKeepsItsRow) {
    installOurTemplate();
    addRows(80);
    start();
    form->show();
    // Rows count from 0, so this is the eighth row. It is neither the first nor the last, so a
    // grid left at either end by printing would be noticed.
    form->resultsView()->StatDBGridEh->moveToRow(7);
    const QString text = printToPdfText();
    ASSERT_EQ(viewerCalls, 1);
    EXPECT_FALSE(shownExportButton);  // no Export=1 in the settings
    ASSERT_GE(pages, 3);
    // The total stands on every page, including the first, so it has to be known before the page
    // texts are final.
    for (int p = 1; p <= pages; ++p)
        EXPECT_TRUE(text.contains(QString::fromUtf8("Страница %1 из %2").arg(p).arg(pages)));
    EXPECT_TRUE(text.contains(QString::fromUtf8("Статистика Вестарин")));  // [GCaption]
    // The print date follows the format from SetUp, while the period line below keeps its dots
    // whatever that format is.
    EXPECT_TRUE(text.contains(QString::fromUtf8("Дата печати: 2023-04-09")));
    // The window's filter under the title: the last seven days, every instrument.
    EXPECT_TRUE(text.contains(QString::fromUtf8("Период: с 03.04.2023 по 09.04.2023. Прибор: все"))) << text.toStdString();
    // Each search starts at the previous hit, which turns a search for text into a check of order.
    // A missing row gives -1 and fails the same comparison. The date after the number keeps test 1
    // from matching test 11.
    qsizetype at = 0;
    for (int i = 1; i <= 80; ++i) {
        const qsizetype found = text.indexOf(QStringLiteral("100001 %1 08.04.2023").arg(i), at);
        ASSERT_GE(found, at) << i;
        at = found;
    }
    EXPECT_TRUE(text.contains(QString::fromUtf8("Всего записей: 80")));
    // Step 7: the grid is back, enabled, on the row it had.
    EXPECT_TRUE(form->resultsView()->StatDBGridEh->isEnabled());
    EXPECT_EQ(form->resultsView()->StatDBGridEh->currentIndex().row(), 7);
}

TEST_F(PrintTest, SelectedRowsOnlyInGridOrderThroughTheUserDataSet) {
    installOurTemplate();
    addRows(5);
    start();
    form->show();
    // Lets the events caused by showing the window run before the selection is made.
    QApplication::processEvents();
    auto* selection = form->resultsView()->StatDBGridEh->selectionModel();
    const auto& model = form->resultsView()->gridModel();
    // Row 4 is selected first, then row 2; the report follows the grid's order.
    selection->select(model.index(3, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    selection->select(model.index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const report::PreparedReport r = print();
    // Reads the test number memos from the prepared report, in printing order, without going
    // through a PDF.
    const QStringList numbers = [&] {
        QStringList out;
        for (const auto& page : r.pages)
            for (const auto& item : page.items)
                if (item.object->name == QLatin1String("RowSerialNo"))
                    out << item.text;
        return out;
    }();
    EXPECT_EQ(numbers, QStringList({"2", "4"}));
    // A selection binds the master band to the user data set, which serves just the chosen rows;
    // without one the band runs over the database data set.
    EXPECT_EQ(form->printJob().frxMainReport()->findBand("ReportMasterData")->dataSetName, "frxMainUserDataSet");
    EXPECT_EQ(form->printJob().PrintRowCount(), 2);
    // Two rows have the indexes 0 and 1, so an index of 2 equals the count, and that is what the
    // end-of-data check below reports.
    EXPECT_EQ(form->printJob().PrintRowIndex(), 2);  // past the end when the band finished
    EXPECT_TRUE(form->printJob().frxMainUserDataSetCheckEOF());

    // The same template object serves both prints, so the binding made for the selection has to be
    // undone by the next print without one.
    selection->clear();
    print();
    EXPECT_EQ(form->printJob().frxMainReport()->findBand("ReportMasterData")->dataSetName, "frxMainDBDataset");
}

TEST_F(PrintTest, ReportVariablesAsTheGridWordsTheResults) {
    // Four fields with bars between them. The angle brackets, written as entities, make empty
    // values and trailing spaces visible: an empty result gives "<>".
    installTemplate("&#60;[GAlco]&#62;|&#60;[GAlcoholContent]&#62;|[galco]|[GCaption]");
    struct Case { const char* stored; const char* units; const char* line; };
    // The first field is the wording with the units after a space, even when the units are empty;
    // the second is the bare number. Stored "0,150" gives "0,150 mg/L" and 0,15. Stored "3,000" is
    // worded as ">2,500" while the number stays 3. Text that is no number leaves the wording empty
    // and gives -1. [galco] prints as it stands, because names are case-sensitive.
    const Case cases[] = {
        {"0,150", "mg/L", "<0,150 mg/L>|<0,15>|[galco]|Мой прибор"},
        {"14", "mg/L", "<Не обнаружен mg/L>|<0>|[galco]|Мой прибор"},
        {"13", "", "<Обнаружен >|<13>|[galco]|Мой прибор"},
        {"", "mg/L", "< mg/L>|<>|[galco]|Мой прибор"},
        {"3,000", "mg/L", "<>2,500 mg/L>|<3>|[galco]|Мой прибор"},
        {"abc", "mg/L", "< mg/L>|<-1>|[galco]|Мой прибор"},
    };
    std::vector<records::DownloadedTest> tests;
    // Test numbers rise with the table index, so the grid's order is the table's order and line i
    // belongs to case i.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        tests.push_back(Rec("100001", static_cast<std::int64_t>(i + 1), Days(2023, 4, 8), cases[i].stored, cases[i].units));
    AddTests(stat(), tests);
    // The settings file is read as cp1251, so the UTF-8 caption of this source is converted before
    // it is written.
    writeBytes(dir / "config.ini", "[Run]\r\nCaption=" + common::utf8ToCp1251("Мой прибор") + "\r\n");
    start();
    const QStringList lines = MemoTexts(print(), report::BandKind::MasterData);
    ASSERT_EQ(lines.size(), static_cast<qsizetype>(std::size(cases)));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(lines[static_cast<qsizetype>(i)], QString::fromUtf8(cases[i].line)) << cases[i].stored;

    // Any other name keeps the value it came with.
    QVariant untouched(QStringLiteral("engine"));
    form->printJob().frxMainReportGetValue(QStringLiteral("galco"), untouched);
    EXPECT_EQ(untouched.toString(), "engine");
}

// Tests stores a missing date as 0 (1899-12-30 00:00); the grid shows an empty cell, and so
// does the report.
TEST_F(PrintTest, AMissingDatePrintsAsNothing) {
    // The field names stand in quotes inside an attribute that is itself quoted, hence the numeric
    // entities.
    installTemplate("&#60;[frxMainDBDataset.&#34;DateTime&#34;]&#62;|&#60;[frxMainDBDataset.&#34;Calibr&#34;]&#62;");
    records::DownloadedTest dated = Rec("100001", 1, Days(2023, 4, 8, 10, 5, 0), "0,100");
    dated.calibr = Days(2023, 1, 15);
    // The second record has the date 0 and no calibration date set here; both must come out empty
    // rather than as a day in 1899.
    AddTests(stat(), {dated, Rec("100001", 2, 0, "0,100")});
    start();
    form->filterPanel()->FilterSpeedButton->click();  // every date, so that the undated test shows
    // Makes sure that the undated row is in the grid at all, otherwise its empty print would prove
    // nothing.
    ASSERT_EQ(form->resultsView()->gridModel().rowCount(), 2);
    const QStringList lines = MemoTexts(print(), report::BandKind::MasterData);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], "<2023-04-08 10:05:00>|<2023-01-15>");
    EXPECT_EQ(lines[1], "<>|<>");
}

TEST_F(PrintTest, ApplySettingsShowsTitlesAndSizesTheFreeFields) {
    installOurTemplate();
    addRows(2);
    // Keys count from 0 and fields from 1, so key 0 fills Title1 and key 3 fills Title4. They are
    // written in reverse to show that their order in the file does not matter.
    writeBytes(dir / "config.ini", "[Run]\r\nExport=1\r\n[Titles]\r\n3=\xC7\xED\xE0\xEA\r\n0=\xD4\xC8\xCE\r\n");
    start();
    // The settings are already applied to the template after start(), so its objects can be
    // measured before anything is printed.
    report::ReportTemplate& t = *form->printJob().frxMainReport();
    const double header = t.findBand("Header1")->width;
    // The space from Title1's left edge to the header's right edge is shared by the two shown
    // titles and cut to whole units: 999 units would give 499 each. With another number of titles
    // the divisor changes.
    const int w = static_cast<int>((header - t.findObject("Title1")->rect.left()) / 2);
    for (int n = 1; n <= 10; ++n) {
        SCOPED_TRACE(n);
        // Hidden pairs are checked for visibility alone; their widths are left open.
        const bool shown = n == 1 || n == 4;
        EXPECT_EQ(t.findObject(QStringLiteral("Title%1").arg(n))->visible, shown);
        EXPECT_EQ(t.findObject(QStringLiteral("Field%1").arg(n))->visible, shown);
        if (shown) {
            EXPECT_EQ(t.findObject(QStringLiteral("Title%1").arg(n))->rect.width(), w);
            EXPECT_EQ(t.findObject(QStringLiteral("Field%1").arg(n))->rect.width(), w);
        }
    }
    EXPECT_EQ(t.findObject("Title1")->text, QString::fromUtf8("ФИО"));
    EXPECT_EQ(t.findObject("Title4")->text, QString::fromUtf8("Знак"));
    // Side by side, never overlapping.
    EXPECT_EQ(t.findObject("Title4")->rect.left(), t.findObject("Title1")->rect.left() + w);

    const QString text = printToPdfText();
    EXPECT_TRUE(shownExportButton);
    EXPECT_TRUE(text.contains(QString::fromUtf8("ФИО")));
    EXPECT_TRUE(text.contains(QString::fromUtf8("Знак")));
    EXPECT_FALSE(text.contains(QString::fromUtf8("Поле 2")));  // hidden titles do not print
}

// The band is looked up by name when printing starts, not when the template is loaded, so the
// button is enabled and the error comes at the click.
TEST_F(PrintTest, ATemplateWithoutTheMasterBandIsAnErrorAndTheGridComesBack) {
    installTemplate("[GAlco]", "MasterData1");
    addRows(3);
    start();
    ASSERT_TRUE(form->PrintBtn->isEnabled());
    print();
    EXPECT_EQ(viewerCalls, 0);
    const auto shown = messages.take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].text.contains("ReportMasterData"));
    EXPECT_EQ(shown[0].icon, ui::MessageIcon::Error);
    // Printing disables the grid while it works, so the failing path has to enable it again too.
    EXPECT_TRUE(form->resultsView()->StatDBGridEh->isEnabled());
}

TEST_F(PrintTest, PreviewShowsTheFirstPageFirstThenAllAndSavesPdfAndExcel) {
    installOurTemplate();
    addRows(80);
    writeBytes(dir / "config.ini", "[Run]\r\nExport=1\r\n");
    start();
    // Collects the page limit of each request the preview makes, in order.
    std::vector<int> asked;
    ui::ReportPreparer counting;
    ui::TReportPreview* preview = nullptr;
    form->setReportViewer([&](const ui::ReportPreparer& prepare, bool exportButton) {
        // The preparer is copied into the wrapper, because the wrapper is declared outside the
        // viewer and outlives its parameter.
        counting = [&, prepare](int maxPages) {
            asked.push_back(maxPages);
            return prepare(maxPages);
        };
        ui::TReportPreview dialog(counting, exportButton, ui::Environment{&messages, &files, &clock}, form.get());
        // Shows afterwards that the viewer ran. The dialog is a local that is gone by then, so the
        // pointer may be compared with null but not followed.
        preview = &dialog;
        QString exported;
        // Replaces the opening of the exported file, so that no outside program starts and the
        // path can be checked.
        dialog.openFile = [&](const QString& path) { exported = path; };
        // Has to be arranged before exec(), which blocks until the dialog closes. The steps run
        // inside the dialog's own event loop, and accept() at their end lets exec() return.
        WhenModal([&] {
            // The whole report follows the first page by itself.
            EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.prepared().complete; }, 10000));
            EXPECT_GE(dialog.prepared().pages.size(), 3u);
            EXPECT_TRUE(dialog.PageLabel->text().startsWith(QString::fromUtf8("Страница 1 из ")));
            EXPECT_TRUE(dialog.pageWidthMode());
            dialog.NextButton->click();
            // The index counts from 0, so one step forward from page 1 gives 1.
            EXPECT_EQ(dialog.pageIndex(), 1);
            dialog.LastButton->click();
            EXPECT_FALSE(dialog.NextButton->isEnabled());
            ASSERT_NE(dialog.ExportButton, nullptr);
            // The file dialogs take these answers in order: the PDF name for the first save, the
            // workbook name for the export.
            files.answers = {folder() + "/saved.pdf", folder() + "/saved.xlsx"};
            dialog.SavePdfButton->click();
            // Throws away whatever saving the PDF reported, so that the count below covers the
            // export alone.
            messages.take();
            dialog.ExportButton->click();
            EXPECT_EQ(exported, folder() + "/saved.xlsx");
            // Where the file went is said before it opens.
            const auto said = messages.take();
            ASSERT_EQ(said.size(), 1u);
            EXPECT_EQ(said[0].text, QString::fromUtf8("Отчёт сохранён в файле «%1».").arg(folder() + "/saved.xlsx"));
            dialog.accept();
        });
        dialog.exec();
    });
    form->RunHandler([this] { form->PrintBitBtnClick(); });
    ASSERT_NE(preview, nullptr);
    ASSERT_GE(asked.size(), 2u);
    EXPECT_EQ(asked[0], 1);  // the first page alone, then the whole report
    EXPECT_EQ(asked[1], 0);
    // The total stands at the end of the report, so finding it shows that the whole report was
    // saved and not just the quickly prepared first page.
    EXPECT_TRUE(PdfText(folder() + "/saved.pdf").contains(QString::fromUtf8("Всего записей: 80")));
    const QString csv = Capture(QStringLiteral("xlsx2csv"), {folder() + "/saved.xlsx"});
    // The column titles first, then one line per record.
    EXPECT_EQ(csv.count(QLatin1Char('\n')), 81);
    EXPECT_TRUE(csv.startsWith(QString::fromUtf8("Прибор,№ теста,Дата,Время,Результат,Темп.,Режим,Калибровка,Координаты")))
        << csv.left(200).toStdString();
    // Test 1 was taken at 10:01 with the result 0,11. The result is in quotes because its decimal
    // comma would otherwise split the CSV field.
    EXPECT_TRUE(csv.section(QLatin1Char('\n'), 1, 1).startsWith(QStringLiteral("100001,1,08.04.2023,10:01:00,\"0,11 mg/l\",+21,")))
        << csv.left(300).toStdString();
}

TEST_F(PrintTest, ThePrinterGetsEveryPageOrTheChosenRange) {
    installOurTemplate();
    addRows(80);
    start();
    form->setReportViewer([&](const ui::ReportPreparer& prepare, bool exportButton) {
        // The preview is never shown here; printTo works on it directly.
        ui::TReportPreview preview(prepare, exportButton, ui::Environment{&messages, &files, &clock}, form.get());
        // A printer that writes a PDF file stands in for the system's default printer.
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(folder() + "/printer.pdf");
        preview.printTo(printer);
        // Taken after printing, when the preview holds all the pages.
        pages = static_cast<int>(preview.prepared().pages.size());
        printer.setOutputFileName(folder() + "/range.pdf");
        printer.setPrintRange(QPrinter::PageRange);
        // Page numbers in a print range count from 1, so this asks for the second page alone.
        printer.setFromTo(2, 2);
        preview.printTo(printer);
    });
    form->RunHandler([this] { form->PrintBitBtnClick(); });
    ASSERT_GE(pages, 3);
    const QString info = Capture(QStringLiteral("pdfinfo"), {folder() + "/printer.pdf"});
    // The line break after the number keeps 3 from matching the start of 30.
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+%1\\n").arg(pages)))) << info.toStdString();
    EXPECT_TRUE(info.contains("842 x 595")) << info.toStdString();  // A4 lying, as the template's page
    const QString all = PdfText(folder() + "/printer.pdf");
    EXPECT_TRUE(all.contains(QString::fromUtf8("Страница 1 из %1").arg(pages)));
    EXPECT_TRUE(all.contains(QString::fromUtf8("Всего записей: 80")));
    const QString range = PdfText(folder() + "/range.pdf");
    // A page printed from a range keeps its own number and the full total; it is not renumbered as
    // page 1 of 1.
    EXPECT_TRUE(range.contains(QString::fromUtf8("Страница 2 из %1").arg(pages)));
    EXPECT_FALSE(range.contains(QString::fromUtf8("Страница 1 из")));
}

}  // namespace

namespace {

// breathlog --report-pdf as a script meets it: the program copied into a folder of its own
// with config.ini, stat.mdb and report.fr3 beside it.
class ReportPdfCommandTest : public PrintTest {
protected:
    // What a script sees of one run: the exit code and the error text. The code -1 stands for a
    // run that did not end normally, apart from the program's own 0, 1 and 2.
    struct Result {
        int exitCode = -1;
        QString err;
    };
    // Arguments go to the program as a list without a shell, so spaces and Cyrillic need no
    // quoting. The run may take up to two minutes.
    Result run(const QStringList& args) {
        QProcess p;
        p.setProgram(folder() + "/breathlog");
        p.setArguments(args);
        p.setWorkingDirectory(folder());
        p.start();
        p.waitForFinished(120000);
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardError())};
    }
};

TEST_F(ReportPdfCommandTest, PrintsTheFilteredRowsIntoAPdf) {
    ASSERT_TRUE(QFile::copy(QStringLiteral(BREATHLOG_WORK_DIR "/breathlog"), folder() + "/breathlog"));
    // A config.ini beside the program keeps its files there (portable).
    ASSERT_TRUE(QFile::copy(QStringLiteral(BREATHLOG_SOURCE_DIR "/data/config.ini"), folder() + "/config.ini"));
    installOurTemplate();
    std::vector<records::DownloadedTest> tests;
    // Test i is dated i April; odd numbers belong to 100001 and even ones to 100002. From 2 to 5
    // April with device 100001, tests 3 and 5 remain: 1 is too early, and 2 and 4 are from the
    // other instrument.
    for (int i = 1; i <= 6; ++i)
        tests.push_back(Rec(i % 2 ? "100001" : "100002", i, Days(2023, 4, i, 9, 0, 0), "0,2" + std::to_string(i)));
    AddTests(stat(), tests);
    const QString pdf = folder() + "/out.pdf";

    // The command runs under a QGuiApplication, which ends the process at the first widget
    // made: the exit code 0 shows that printing makes none.
    Result r = run({"--report-pdf", pdf, "--from", "2023-04-02", "--to", "2023-04-05", "--device", "100001"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("QWidget")) << r.err.toStdString();
    QString text = PdfText(pdf);
    EXPECT_TRUE(text.contains("100001 3 03.04.2023")) << text.toStdString();
    EXPECT_TRUE(text.contains("100001 5 05.04.2023"));
    // The space after the 1 ends the test number, so 10 or higher would not match.
    EXPECT_FALSE(text.contains("100001 1 "));  // before the range
    EXPECT_FALSE(text.contains("100002"));     // another instrument
    EXPECT_TRUE(text.contains(QString::fromUtf8("Всего записей: 2")));
    EXPECT_TRUE(text.contains(QString::fromUtf8("Страница 1 из 1")));
    EXPECT_TRUE(text.contains(QString::fromUtf8("Период: с 02.04.2023 по 05.04.2023. Прибор: 100001")));

    // Writes over the PDF of the first run. Unlike the window, the command has no seven-day period
    // of its own, so all six tests print.
    r = run({"--report-pdf", pdf});  // no filter: every row
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(PdfText(pdf).contains(QString::fromUtf8("Всего записей: 6")));

    struct Bad { QStringList args; int exitCode; const char* says; };
    // Exit code 1 means a valid command with nothing to print, 2 a command line that cannot be
    // accepted. 30 February has the right shape but is no date, so it counts as the latter.
    // --first is known to the program but does not go with this command, and so gets a different
    // message from --colour.
    const Bad bad[] = {
        {{"--report-pdf", pdf, "--from", "2030-01-01"}, 1, "Нет записей для печати!"},
        {{"--report-pdf", pdf, "--device", "999"}, 1, "Нет записей для печати!"},
        {{"--report-pdf", pdf, "--from", "2023-02-30"}, 2, "ГГГГ-ММ-ДД"},
        {{"--report-pdf", pdf, "--colour", "red"}, 2, "Неизвестный параметр"},
        {{"--report-pdf", pdf, "--first", "1"}, 2, "не относится к команде --report-pdf"},
        {{"--report-pdf"}, 2, "нужно указать"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.args.join(' ').toStdString());
        r = run(b.args);
        EXPECT_EQ(r.exitCode, b.exitCode);
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(b.says))) << r.err.toStdString();
    }
    // Comes last because the runs above need the template. Its absence ends with code 1, as the
    // command line itself is in order.
    QFile::remove(folder() + "/report.fr3");
    r = run({"--report-pdf", pdf});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("report.fr3")) << r.err.toStdString();
}

}  // namespace
