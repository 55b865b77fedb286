/*
 * Feeds .fr3 templates to ParseTemplate as bytes or to LoadTemplate as files, and checks the
 * pages, bands, objects and variables that come out. Object fetches an object by name from the
 * parsed tree, so the checks can work on references. Templates built in memory cover attributes,
 * encodings, compression and syntax errors; inheritance needs real files, since a child names its
 * parent by path. The tests over the sample folder are skipped when it is absent. A template that
 * cannot be read has to end in report::Error, whatever the cause.
 */
#include "report/template.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include "shared_samples.h"

#include "common/cp1251.h"
#include "report/error.h"
#include "report/xml_reader.h"
#include "report_fixture.h"

using namespace testing_support;
using report::ParseTemplate;

namespace {

// Throws when the name is missing, which gtest reports as a failure of the running test, so
// callers need no null check. The reference points into the template, which must outlive it.
const report::ReportObject& Object(const report::ReportTemplate& t, const char* name) {
    const report::ReportObject* o = t.findObject(QString::fromLatin1(name));
    if (!o)
        throw std::runtime_error(std::string("no object ") + name);
    return *o;
}

TEST(TemplateReader, ReadsVersionFourAttributesAndFillsDefaults) {
    // Numbers are written both with a decimal comma ("10,5") and with a point ("100.25"), and both
    // forms must read. M1 sets nearly everything, while M2 gives little beyond its size and text
    // and so shows the defaults.
    const auto t = ParseTemplate(TemplateXml(
        "<TfrxMasterData Name=\"MasterData1\" Height=\"18,9\" Top=\"100\" Width=\"718,11\" DataSet=\"frxDBDataset1\" "
        "DataSetName=\"DS\">"
        "<TfrxMemoView Name=\"M1\" Left=\"10,5\" Top=\"0\" Width=\"100.25\" Height=\"18\" Font.Height=\"-16\" "
        "Font.Style=\"3\" Font.Color=\"255\" Color=\"16777215\" Frame.Typ=\"9\" Frame.Width=\"0,5\" HAlign=\"haRight\" "
        "VAlign=\"vaCenter\" WordWrap=\"False\" DisplayFormat.Kind=\"fkNumeric\" DisplayFormat.FormatStr=\"%2.2f\" "
        "DisplayFormat.DecimalSeparator=\".\" Text=\"[DS.&#34;F&#34;]&#13;&#10;x\"/>"
        "<TfrxMemoView Name=\"M2\" Width=\"50\" Height=\"10\" Text=\"plain\"/>"
        "<TfrxChartView Name=\"Chart\" Width=\"50\" Height=\"10\"/>"
        "<TfrxCheckBoxView Name=\"Check\" Width=\"10\" Height=\"10\"/>"
        "</TfrxMasterData>",
        "Orientation=\"poLandscape\" LeftMargin=\"15\""));
    // Fatal on failure, because the checks that follow index pages[0].
    ASSERT_EQ(t.pages.size(), 1u);
    EXPECT_DOUBLE_EQ(t.pages[0].leftMm, 15);
    EXPECT_DOUBLE_EQ(t.pages[0].rightMm, 10);  // left out: the default
    EXPECT_TRUE(t.pages[0].landscape);
    const report::Band& band = t.pages[0].bands.at(0);
    EXPECT_EQ(band.kind, report::BandKind::MasterData);
    EXPECT_EQ(band.dataSetName, "DS");
    ASSERT_EQ(band.objects.size(), 3u);  // the check box is skipped
    EXPECT_EQ(band.objects[2].kind, report::ObjectKind::Chart);
    const report::ReportObject& m1 = Object(t, "M1");
    EXPECT_DOUBLE_EQ(m1.rect.left(), 10.5);
    EXPECT_DOUBLE_EQ(m1.rect.width(), 100.25);
    // The character references are resolved: &#34; becomes a quote, and &#13;&#10; stays a CR LF
    // pair inside the text.
    EXPECT_EQ(m1.text, "[DS.\"F\"]\r\nx");
    // The file holds -16; the sign is dropped and the size kept as a positive pixel height.
    EXPECT_DOUBLE_EQ(m1.font.pixelHeight, 16);
    // Font.Style is a set of bits: 3 = 1 + 2 turns on both bold and italic.
    EXPECT_TRUE(m1.font.bold);
    EXPECT_TRUE(m1.font.italic);
    // 255 is 0x0000FF, and the lowest byte is the red one, hence pure red and not blue.
    EXPECT_EQ(m1.font.color, QColor(255, 0, 0));  // Delphi colours are blue-green-red
    EXPECT_EQ(m1.fill, QColor(Qt::white));
    // The frame sides stay a bit set with the number from the file, 9 = 8 + 1.
    EXPECT_EQ(m1.frame.lines, 9);
    EXPECT_DOUBLE_EQ(m1.frame.width, 0.5);
    EXPECT_EQ(m1.hAlign, Qt::AlignRight);
    EXPECT_EQ(m1.vAlign, Qt::AlignVCenter);
    EXPECT_FALSE(m1.wordWrap);
    EXPECT_EQ(m1.displayFormat.kind, report::DisplayKind::Numeric);
    EXPECT_EQ(m1.displayFormat.decimalSeparator, ".");
    const report::ReportObject& m2 = Object(t, "M2");
    EXPECT_EQ(m2.font.family, "Arial");
    EXPECT_DOUBLE_EQ(m2.font.pixelHeight, 13);
    // An invalid colour means no fill, which differs from the white fill M1 asks for.
    EXPECT_FALSE(m2.fill.isValid());
    EXPECT_EQ(m2.frame.lines, 0);
    EXPECT_TRUE(m2.wordWrap);
    EXPECT_EQ(m2.hAlign, Qt::AlignLeft);
}

TEST(TemplateReader, VersionThreeWindows1251UnderUtf8HeaderAndBareAmpersand) {
    // Version 3 writers store ANSI bytes whatever the header says, and leave '&' bare.
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<TfrxReport Version=\"3.15\">"
                     "<TfrxReportPage Name=\"Page1\"><TfrxReportTitle Name=\"T\" Height=\"20\">"
                     "<TfrxMemoView Name=\"M\" Width=\"100\" Height=\"20\" Memo.Text=\"";
    // These bytes are Windows-1251 although the header above declares UTF-8, so the reader has to
    // judge by the bytes. The '&' is followed by a space and must come through as a plain
    // character.
    xml += QByteArray::fromStdString(common::utf8ToCp1251("Список & Ко"));
    xml += "\"/></TfrxReportTitle></TfrxReportPage></TfrxReport>";
    const auto t = ParseTemplate(xml);
    EXPECT_EQ(Object(t, "M").text, QString::fromUtf8("Список & Ко"));
}

TEST(TemplateReader, MixedEncodingsDecodedRunByRun) {
    // One value holds a Windows-1251 word, an ASCII separator and a UTF-8 word, so no single codec
    // fits the whole of it.
    QByteArray value = QByteArray::fromStdString(common::utf8ToCp1251("Отчёт"));
    value += " / ";
    value += QString::fromUtf8("Дебитор").toUtf8();
    EXPECT_EQ(report::DecodeMixedText(value), QString::fromUtf8("Отчёт / Дебитор"));
    // Text that is UTF-8 throughout must come back unchanged.
    EXPECT_EQ(report::DecodeMixedText(QString::fromUtf8("чисто").toUtf8()), QString::fromUtf8("чисто"));
}

TEST(TemplateReader, GzipCompressedTemplate) {
    const QByteArray xml = TemplateXml("<TfrxReportTitle Name=\"T\" Height=\"20\"><TfrxMemoView Name=\"M\" Width=\"10\" "
                                       "Height=\"10\" Text=\"сжато\"/></TfrxReportTitle>");
    const auto t = ParseTemplate(Gzip(xml));
    EXPECT_EQ(Object(t, "M").text, QString::fromUtf8("сжато"));
    QByteArray broken = Gzip(xml);
    // The last 20 bytes take in the 8-byte gzip trailer and the end of the compressed data, so the
    // stream is incomplete and must be refused, not parsed as far as it goes.
    broken.chop(20);
    EXPECT_THROW(ParseTemplate(broken), report::Error);
}

TEST(TemplateReader, TrailingDesignerIniIsIgnoredButBrokenXmlIsAClearError) {
    QByteArray ok = TemplateXml("<TfrxReportTitle Name=\"T\" Height=\"20\"/>");
    // The tail ends in an open tag that would be a syntax error if reading went on past the root's
    // closing tag.
    ok += "[Designer]\r\nLeft=10\r\n<junk";
    EXPECT_NO_THROW(ParseTemplate(ok));

    const QByteArray broken[] = {
        TemplateXml("<TfrxReportTitle Name=\"T\" Height=\"20\">").left(200),    // cut off
        "<TfrxReport><TfrxReportPage></TfrxReport>",                         // mismatched close
        "<TfrxReport><TfrxReportPage Name=Page1/></TfrxReport>",             // unquoted value
        "",                                                                  // empty file
    };
    // ADD_FAILURE records the failure and lets the loop continue, so one accepted input does not
    // hide the others. An exception of another type is not caught here and fails the test.
    for (const QByteArray& b : broken) {
        try {
            ParseTemplate(b);
            ADD_FAILURE() << "accepted: " << b.toStdString();
        } catch (const report::Error& e) {
            // The message itself must speak of the template, so an unrelated report::Error does
            // not pass.
            EXPECT_NE(std::string(e.what()).find("шаблон"), std::string::npos) << e.what();
        }
    }
}

TEST(TemplateReader, AnotherXmlDocumentIsNotATemplate) {
    // Well-formed XML is not enough: the root element decides. A file that does not exist gives
    // the same error type.
    EXPECT_THROW(ParseTemplate("<?xml version=\"1.0\"?><html><body/></html>"), report::Error);
    EXPECT_THROW(report::LoadTemplate("/nonexistent/report.fr3"), report::Error);
}

TEST(TemplateReader, VariablesFromPropDataAndFromVariablesElement) {
    // Versions 3 and 4 keep the variables in the hex property stream.
    const QByteArray stream = QByteArray("\x09Variables\x01\x01\x0c", 13) + QByteArray(" Name=\" Group\"") +
                              QByteArray("\x00\x01\x0c", 3) + QByteArray(" Name=\"FIRM\" Value=\"'") +
                              QByteArray::fromStdString(common::utf8ToCp1251("Фирма")) + QByteArray("'\"\x00\x00", 4);
    const QByteArray xml = "<TfrxReport Version=\"4.0\" PropData=\"" + stream.toHex().toUpper() +
                           "\"><Variables><item Name=\"V5\" Value=\"1+2\"/></Variables></TfrxReport>";
    const auto t = ParseTemplate(xml);
    // Three names go in and two variables come out: the " Group" entry of the stream is not among
    // them. The one from the Variables element stands first, the one from the stream second.
    ASSERT_EQ(t.variables.size(), 2u);
    EXPECT_EQ(t.variables[0].name, "V5");
    EXPECT_EQ(t.variables[1].name, "FIRM");
    // The quotes stay, because the value is kept as an expression, here a string literal, and not
    // as its result.
    EXPECT_EQ(t.variables[1].expression, QString::fromUtf8("'Фирма'"));
}

TEST(TemplateReader, InheritedTemplateOverridesItsParent) {
    TempDir dir;
    const QByteArray parent = TemplateXml(
        "<TfrxReportTitle Name=\"Title\" Height=\"20\"><TfrxMemoView Name=\"A\" Width=\"50\" Height=\"10\" Text=\"base\"/>"
        "<TfrxMemoView Name=\"B\" Width=\"50\" Height=\"10\" Text=\"kept\"/></TfrxReportTitle>");
    writeBytes(dir / "base.fr3", parent.toStdString());
    // The parent's path names a folder that the test does not create. The parent is found by its
    // file name beside the child.
    const QByteArray child =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><inherited ParentReport=\"C:\\Reports\\base.fr3\">"
        "<TfrxReportPage Name=\"Page1\"><TfrxReportTitle Name=\"Title\">"
        "<TfrxMemoView Name=\"A\" Text=\"derived\"/><TfrxMemoView Name=\"C\" Width=\"50\" Height=\"10\" Text=\"new\"/>"
        "</TfrxReportTitle></TfrxReportPage></inherited>";
    writeBytes(dir / "child.fr3", child.toStdString());
    // Objects are matched by name: A exists in both files and takes the child's text, B comes from
    // the parent alone, and C is added by the child.
    const auto t = report::LoadTemplate(QString::fromStdString((dir / "child.fr3").string()));
    EXPECT_EQ(Object(t, "A").text, "derived");
    EXPECT_DOUBLE_EQ(Object(t, "A").rect.width(), 50);  // the parent's geometry stays
    EXPECT_EQ(Object(t, "B").text, "kept");
    EXPECT_EQ(Object(t, "C").text, "new");

    // Without the parent beside it, the template cannot be read.
    std::filesystem::remove(dir / "base.fr3");
    EXPECT_THROW(report::LoadTemplate(QString::fromStdString((dir / "child.fr3").string())), report::Error);
}

TEST(TemplateReader, EverySampleTemplateReads) {
    SKIP_WITHOUT_FR3_SAMPLES();
    // A null object means that the page count is the one thing checked for that sample.
    struct Case { const char* file; int pages; const char* object; const char* textPart; };
    const Case cases[] = {
        {"kirilishenyaroslav__fmas-ukraine__AsupAcceptedReport.fr3", 1, "Memo1", "СПИСОК"},
        {"Kristalsk__OKSMP__report.fr3", 1, "Memo7", "Отчет от"},
        {"akondorsky__E-Ticket10.4__act_in.fr3", 1, nullptr, nullptr},
        {"Aggille__Autorev__DANFE.fr3", 2, nullptr, nullptr},
        {"bogdanpolak__fastreport-vcl-demo__02-CustomerSales-MasterDetail.fr3", 1, nullptr, nullptr},
        {"dim4ikhot__InventoryControl__Invoice.fr3", 1, nullptr, nullptr},
        {"jggutierrez1__FC_Antiblanqueo__Formulario_01.fr3", 1, nullptr, nullptr},
        {"MakAvr1015__Nikita__Debitorka.fr3", 1, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // The path is joined from adjacent string literals, so BREATHLOG_SOURCE_DIR has to be a
        // literal itself.
        const auto t = report::LoadTemplate(QStringLiteral(BREATHLOG_SOURCE_DIR "/../shared/fr3-samples/") + c.file);
        EXPECT_EQ(static_cast<int>(t.pages.size()), c.pages);
        if (c.object) {
            EXPECT_TRUE(Object(t, c.object).text.contains(QString::fromUtf8(c.textPart)));
        }
    }
}

}  // namespace

namespace {

// Damaged templates: every sample cut short at many places and with bytes overwritten. Each
// either reads (and then lays out) or fails with report::Error; nothing else may happen.
TEST(TemplateReader, DamagedSamplesFailCleanly) {
    SKIP_WITHOUT_FR3_SAMPLES();
    guiApp();
    const QDir folder(QStringLiteral(BREATHLOG_SOURCE_DIR "/../shared/fr3-samples"));
    // A fixed seed gives the same damage on every run over the same folder. The sequence runs on
    // from file to file, so adding a sample changes the damage done to those after it.
    std::uint32_t seed = 12345;
    auto random = [&seed] {
        // The unsigned arithmetic wraps modulo 2^32 by definition. The shift drops the low bits,
        // which repeat with short periods in such a generator, and leaves a number below 2^24.
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    int read = 0, refused = 0;
    for (const QString& name : folder.entryList({QStringLiteral("*.fr3")})) {
        QFile f(folder.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        for (int k = 0; k < 24; ++k) {
            QByteArray damaged = bytes;
            if (k % 2 == 0) {
                // The new length lies between 0 and size - 1, so at least one byte is lost. The
                // size is the divisor, so samples have to be non-empty.
                damaged.truncate(static_cast<qsizetype>(random() % static_cast<std::uint32_t>(bytes.size())));
            } else {
                // Up to eight bytes change, as positions may coincide. The literal has ten
                // characters, mostly XML syntax; index 10 picks its terminating zero, so NUL bytes
                // are tried too.
                for (int j = 0; j < 8; ++j)
                    damaged[static_cast<qsizetype>(random() % static_cast<std::uint32_t>(bytes.size()))] =
                        "<>\"&=/ 9-\xD0"[random() % 11];
            }
            try {
                const auto t = std::make_shared<report::ReportTemplate>(ParseTemplate(damaged));
                report::ReportData data;
                // Layout stands inside the try as well: a damaged template may parse and still be
                // refused here with report::Error. Any other exception escapes and fails the test.
                report::PrepareReport(t, data, 3);
                ++read;
            } catch (const report::Error&) {
                ++refused;
            }
        }
    }
    // Both counts must be above zero, otherwise an empty folder, or a reader that refuses
    // everything, would pass.
    EXPECT_GT(refused, 0);
    EXPECT_GT(read, 0);
}

}  // namespace
