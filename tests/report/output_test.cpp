// The renderer as a user meets it: the fr3pdf tool writes PDF and Excel files from real
// templates, and independent readers (poppler's pdftotext and pdfinfo, xlsx2csv) read them back.

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include "shared_samples.h"

#include "records/connection.h"
#include "records/download_store.h"
#include "records/tests_table.h"
#include "report_fixture.h"

using namespace testing_support;

namespace {

// A stat.mdb with `count` tests of one instrument, numbered 1..count, five minutes apart.
void MakeStat(const std::filesystem::path& path, int count) {
    records::CreateStatDatabase(path.string());
    records::Connection connection(path.string());
    records::DownloadStore store(connection);
    for (int i = 1; i <= count; ++i) {
        records::DownloadedTest t;
        t.deviceId = "001234";
        t.serialNo = i;
        // Each test is a minute after the one before: number 7 gets 45356 + 487 / 1440, which is
        // 08:07, and number 80 gets 09:20.
        t.dateTime = 45356 + (8 * 60 + i) / 1440.0;  // 5 March 2024, 08:01 onwards
        // The last digit runs through 0 to 9, so neighbouring records differ: test 1 gets 0,11 and
        // test 10 gets 0,10.
        t.alcoholContent = "0,1" + std::to_string(i % 10);
        t.units = "mg/l";
        t.temp = "+21";
        t.testMode = "Автоматический";
        store.StoreDeviceRecord(t);
    }
    // Another process reads the file next, so the records have to be committed before this
    // returns.
    store.commit();
}

QString Normalised(QString text) {
    // pdftotext separates columns with spaces and breaks lines, so a phrase can be searched for
    // only after each run of white space has become one space. The expression is static so that it
    // is built once for all calls.
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    return text.replace(spaces, QStringLiteral(" "));
}

QString Path(const TempDir& dir, const char* name) { return QString::fromStdString((dir / name).string()); }

TEST(Fr3Pdf, EverySampleTemplateRendersItsFixedTexts) {
    SKIP_WITHOUT_FR3_SAMPLES();
    TempDir dir;
    struct Case { const char* file; int pages; std::vector<const char*> texts; };
    const Case cases[] = {
        {"Kristalsk__OKSMP__report.fr3", 1, {"Отчет от"}},
        {"kirilishenyaroslav__fmas-ukraine__AsupAcceptedReport.fr3", 1,
         // Windows-1251 under a utf-8 header; variables from the hex property stream.
         {"СПИСОК", "ДОНЕЦЬКИЙ НАЦІОНАЛЬНИЙ УНІВЕРСИТЕТ", "працівників, прийнятих за період з 01.09.2005 по 31.12.2005",
          "Маш. дата: 16.12.2005"}},
        {"MakAvr1015__Nikita__Debitorka.fr3", 1, {"Реестр Дебиторской задолженности за период с"}},  // mixed encodings
        {"akondorsky__E-Ticket10.4__act_in.fr3", 1, {"ПРОСТОЕ СКЛАДСКОЕ СВИДЕТЕЛЬСТВО", "(на предъявителя)"}},
        {"bogdanpolak__fastreport-vcl-demo__02-CustomerSales-MasterDetail.fr3", 1, {"strona: 1 / 1", "wygenerowany przez"}},
        {"dim4ikhot__InventoryControl__Invoice.fr3", 1, {"Поставщик:", "Получатель:"}},
        {"jggutierrez1__FC_Antiblanqueo__Formulario_01.fr3", 1, {"REPORTE DE PRODUCCIÓN DIARIA DETALLADO", "Página 1 de 1"}},
        // Page2 serves only the subreport on Page1: one page, not two.
        {"Aggille__Autorev__DANFE.fr3", 1, {"DANFE", "Documento Auxiliar da", "CÁLCULO DO IMPOSTO", "DADOS ADICIONAIS"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // All the cases write to the same file. The exit code is asserted before the file is read,
        // because after a failed run the output of the previous template could still be there and
        // would be checked instead.
        const QString pdf = Path(dir, "out.pdf");
        const CommandResult r = RunCommand(QStringLiteral(FR3PDF), {QStringLiteral(FR3_SAMPLES_DIR "/") + c.file, pdf});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(PdfPages(pdf), c.pages);
        const QString text = Normalised(PdfText(pdf));
        for (const char* t : c.texts)
            EXPECT_TRUE(text.contains(QString::fromUtf8(t))) << t << "\n" << text.left(600).toStdString();
    }
}

TEST(Fr3Pdf, BrokenAndForeignFilesGiveAClearError) {
    SKIP_WITHOUT_FR3_SAMPLES();
    TempDir dir;
    QFile sample(QStringLiteral(FR3_SAMPLES_DIR "/Kristalsk__OKSMP__report.fr3"));
    ASSERT_TRUE(sample.open(QIODevice::ReadOnly));
    const QByteArray bytes = sample.readAll();
    writeBytes(dir / "cut.fr3", bytes.left(bytes.size() / 2).toStdString());
    writeBytes(dir / "page.html", "<html><body>hello</body></html>");
    // Half of a real template breaks off inside its XML, the HTML page is well formed but has a
    // foreign root, and missing.fr3 is never created.
    for (const char* name : {"cut.fr3", "page.html", "missing.fr3"}) {
        SCOPED_TRACE(name);
        const CommandResult r = RunCommand(QStringLiteral(FR3PDF), {Path(dir, name), Path(dir, "out.pdf")});
        // The exact code matters: a crash would end with another one, so 1 shows that the tool
        // stopped by itself and reported an error.
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.contains(QString::fromUtf8("шаблон"))) << r.err.toStdString();
    }
}

TEST(Fr3Pdf, OurTemplateOverATableGivesNumberedPagesAndAnExcelFile) {
    TempDir dir;
    MakeStat(dir / "stat.mdb", 80);
    const QString pdf = Path(dir, "r.pdf"), xlsx = Path(dir, "r.xlsx");
    const CommandResult r = RunCommand(QStringLiteral(FR3PDF), {QStringLiteral(REPORT_TEMPLATE), pdf, QStringLiteral("--mdb"),
                                                         Path(dir, "stat.mdb"), QStringLiteral("--table"),
                                                         QStringLiteral("Tests"), QStringLiteral("--xlsx"), xlsx});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const int pages = PdfPages(pdf);
    // The exact number of pages is left open, since it changes with the heights in the template;
    // the footer texts are checked against the count read from the PDF. With three or more, there
    // is at least one page between the first and the last.
    ASSERT_GE(pages, 3);
    const QString text = Normalised(PdfText(pdf));
    for (int p = 1; p <= pages; ++p)
        EXPECT_TRUE(text.contains(QStringLiteral("Страница %1 из %2").arg(p).arg(pages))) << p;
    EXPECT_TRUE(text.contains(QString::fromUtf8("Всего записей: 80")));
    // This is the moment of test 7, so the fraction of a day has come back from the database as
    // whole seconds and has not slipped to 08:06:59.
    EXPECT_TRUE(text.contains(QString::fromUtf8("05.03.2024 08:07:00")));
    // The rows in the table's order: test numbers 1..60 one after another.
    qsizetype at = 0;
    // Each search starts at the previous match, so a record printed out of order is not found. The
    // space after the number keeps test 1 from matching test 10.
    for (int i = 1; i <= 80; ++i) {
        const qsizetype found = text.indexOf(QStringLiteral("001234 %1 05.03.2024").arg(i), at);
        ASSERT_GE(found, 0) << i;
        at = found;
    }

    // Excel: the column titles over their columns, then the data bands, one row per record,
    // every value as text.
    const CommandResult csv = RunCommand(QStringLiteral("xlsx2csv"), {xlsx});
    ASSERT_EQ(csv.exitCode, 0) << csv.err.toStdString();
    const QStringList lines = csv.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // One title row and 80 records, so the page numbers and the total that the PDF shows take no
    // rows in the sheet.
    ASSERT_EQ(lines.size(), 81);
    EXPECT_EQ(lines[0].toStdString(), "Прибор,№ теста,Дата,Время,Результат,Темп.,Режим,Калибровка,Координаты");
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("001234,1,05.03.2024,08:01:00,"))) << lines[1].toStdString();
    EXPECT_FALSE(csv.out.contains(QString::fromUtf8("Страница")));
}

}  // namespace
