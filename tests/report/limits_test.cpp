// Templates that ask too much: each kind is made here, small, and must end in a refusal that
// names its limit in Russian, not in a crash or in the memory and time it asks for. Below the
// limits the same constructions print their values, and every real template lays out.

#include "report/limits.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>

#include "report/dataset.h"
#include "report/error.h"
#include "report/expression.h"
#include "report/layout.h"
#include "report/template.h"
#include "report_fixture.h"
#include "shared_samples.h"


using namespace testing_support;
using namespace report;

namespace {

const std::string kRefusal = "Шаблон отчёта превышает предел программы: ";

// Both values go in by one arg() call, so a percent sign inside the text is not taken for a place
// marker. Nothing is escaped: the text must already be fit for an XML attribute.
QString Memo(const QString& text, const QString& name = QStringLiteral("M")) {
    return QStringLiteral("<TfrxMemoView Name=\"%1\" Width=\"300\" Height=\"18\" Text=\"%2\"/>").arg(name, text);
}

QString Title(const QString& objects) {
    return QStringLiteral("<TfrxReportTitle Name=\"T\" Height=\"100\">") + objects + QStringLiteral("</TfrxReportTitle>");
}

// A band of no height with RowCount rows and no data set.
QString Rows(const char* kind, int top, int count, const QString& objects, const char* extra = "") {
    // The objects go in last, together with the extra attributes, so no later arg() call can touch
    // percent signs inside them. With no height, a million rows do not run down the page, which
    // lets a case reach limits other than the page count.
    return QStringLiteral("<Tfrx%1 Name=\"%1%2\" Top=\"%2\" Height=\"0\" RowCount=\"%3\" %4>%5</Tfrx%1>")
        .arg(QLatin1String(kind))
        .arg(top)
        .arg(count)
        .arg(QLatin1String(extra), objects);
}

// A template with variables (name, expression) beside its page.
QByteArray WithVariables(const QString& pageContent, const std::vector<std::pair<QString, QString>>& variables) {
    QByteArray xml = TemplateXml(pageContent);
    QString items = QStringLiteral("<Variables>");
    for (const auto& [name, value] : variables)
        items += QStringLiteral("<item Name=\"%1\" Value=\"%2\"/>").arg(name, value);
    items += QStringLiteral("</Variables>");
    // The search string ends in a bracket, so the closing tag of a page, which only begins the
    // same way, is left alone and the variables land just inside the root element.
    xml.replace("</TfrxReport>", items.toUtf8() + "</TfrxReport>");
    return xml;
}

// `count` operands joined by `op`.
QString Joined(const QString& operand, const QString& op, int count) {
    // The case sizes rest on this: n operands have n - 1 operators between them, so 40 000 ones
    // joined by a plus make 79 999 characters.
    QStringList parts;
    for (int i = 0; i < count; ++i)
        parts << operand;
    return parts.join(op);
}

ReportData NoData() {
    ReportData d;
    // A fixed moment keeps output that shows the date or time the same on every run.
    d.now = QDateTime(QDate(2024, 3, 5), QTime(10, 0));
    return d;
}

// The refusal's message, or "laid out" when the template reads and lays out.
std::string Outcome(const QByteArray& bytes) {
    // Either step may refuse, reading or layout. Only LimitExceeded is caught, so a different
    // exception escapes and fails the calling test instead of passing for a refusal.
    try {
        PrepareReport(Parse(bytes), NoData());
        return "laid out";
    } catch (const LimitExceeded& e) {
        return e.what();
    }
}

TEST(TemplateLimits, EachKindOfExcessIsRefusedNamingItsLimit) {
    guiApp();
    struct Case {
        const char* what;
        // Builds the template only when its turn comes, so the inputs of many megabytes are not
        // all in memory at once.
        std::function<QByteArray()> make;
        const char* limit;
    };
    // Each input has to pass its own limit before any other, or the message would name the wrong
    // one. 40 000 terms take 79 999 characters, under the 100 000 allowed, so the count of parts
    // decides; a million terms take 1 999 999 and fail on length. 70 000 expressions are under 200
    // 000 by themselves and go over it only with their parts. A million bare elements just reach
    // their limit, and the elements around them go past it.
    const Case cases[] = {
        {"a flat expression of 40 000 terms (80 KB)",
         [] { return TemplateXml(Title(Memo(QStringLiteral("[%1]").arg(Joined("1", "+", 40000))))); },
         "выражение из больше чем 10 000 частей"},
        {"a flat expression of 1 000 000 terms in a band that never prints",
         [] {
             return TemplateXml(QStringLiteral("<TfrxMasterData Name=\"D\" Height=\"20\" DataSetName=\"Absent\">") +
                                Memo(QStringLiteral("[%1]").arg(Joined("1", "+", 1000000))) +
                                QStringLiteral("</TfrxMasterData>"));
         },
         "выражение длиннее 100 000 знаков"},
        {"300 nested brackets",
         [] { return TemplateXml(Title(Memo(QStringLiteral("[%1 1 %2]").arg(QString(300, '('), QString(300, ')'))))); },
         "выражение вложено глубже 200 уровней"},
        {"300 unary minus signs", [] { return TemplateXml(Title(Memo(QStringLiteral("[%1 1]").arg(Joined("-", " ", 300))))); },
         "выражение вложено глубже 200 уровней"},
        {"70 000 expressions in one memo",
         [] { return TemplateXml(Title(Memo(QString(QStringLiteral("[1+1]")).repeated(70000)))); },
         "больше 200 000 выражений и их частей в отчёте"},
        {"a text doubled by each of eight variables",
         [] {
             // A1 is A2 twice, and so on down to A8, which holds 1000 characters. Seven doublings
             // give 1000 * 128 = 128 000 characters for A1, past 100 000, while A2 with 64 000 is
             // still within it.
             std::vector<std::pair<QString, QString>> v;
             for (int i = 1; i < 8; ++i)
                 v.emplace_back(QStringLiteral("A%1").arg(i), QStringLiteral("A%1+A%1").arg(i + 1));
             v.emplace_back(QStringLiteral("A8"), QStringLiteral("'%1'").arg(QString(1000, 'x')));
             return WithVariables(Title(Memo(QStringLiteral("[A1]"))), v);
         },
         "текст длиннее 100 000 знаков"},
        {"a long text read 1 000 times on each of 1 000 000 rows",
         [] {
             // The text of 90 000 characters and the expression of 9 999 both keep within their
             // own limits of 100 000, so it is the work of evaluating them that has to be refused.
             return WithVariables(Rows("MasterData", 100, 1000000, Memo(QStringLiteral("[%1]").arg(Joined("Length(T)", "+", 1000)))),
                                  {{QStringLiteral("T"), QStringLiteral("'%1'").arg(QString(90000, 'x'))}});
         },
         "больше 50 000 000 шагов вычислений"},
        {"a new page for each of 1 000 000 rows",
         [] { return TemplateXml(Rows("MasterData", 100, 1000000, Memo(QStringLiteral("[Line#]")), "StartNewPage=\"True\"")); },
         "больше 10 000 страниц"},
        {"a master and a detail band of 1 000 000 rows each, 10 lines on each row",
         [] {
             const QString lines = QString(QStringLiteral("<TfrxLineView Width=\"100\" Height=\"0\"/>")).repeated(10);
             // Ten lines a row need some 200 000 rows to pass 2 000 000 objects, so the refusal
             // has to come while the rows are being printed, long before the million is reached.
             return TemplateXml(Rows("MasterData", 100, 1000000, lines) + Rows("DetailData", 200, 1000000, lines));
         },
         "больше 2 000 000 напечатанных объектов"},
        {"a text of 50 000 characters on each of 1 000 000 rows",
         [] { return TemplateXml(Rows("MasterData", 100, 1000000, Memo(QString(50000, 'x')))); },
         "больше 40 000 000 знаков текста в отчёте"},
        {"a chain of 1 000 pages, each a subreport in the one before",
         [] {
             QByteArray xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><TfrxReport Version=\"4.15\">";
             // Page i points to page i + 1, so the nesting passes 32 levels long before the last
             // subreport, whose page P1001 does not exist.
             for (int i = 1; i <= 1000; ++i)
                 xml += QStringLiteral("<TfrxReportPage Name=\"P%1\"><TfrxReportTitle Name=\"T%1\" Height=\"20\">"
                                       "<TfrxSubreport Name=\"S%1\" Width=\"100\" Height=\"20\" Page=\"P%2\"/>"
                                       "</TfrxReportTitle></TfrxReportPage>")
                            .arg(i)
                            .arg(i + 1)
                            .toUtf8();
             return xml + "</TfrxReport>";
         },
         "подотчёты вложены глубже 32 уровней"},
        {"a memo of 200 000 characters", [] { return TemplateXml(Title(Memo(QString(200000, 'x')))); },
         "текст объекта M длиннее 100 000 знаков"},
        {"a gzip that expands past 32 MB",
         [] { return Gzip(TemplateXml(Title(QString())) + QByteArray(40 * 1024 * 1024, ' ')); }, "шаблон больше 32 МБ"},
        {"a plain text past 32 MB", [] { return TemplateXml(Title(QString())) + QByteArray(33 * 1024 * 1024, ' '); },
         "шаблон больше 32 МБ"},
        {"an attribute of 17 MB", [] { return TemplateXml(Title(Memo(QString(17 * 1024 * 1024, 'x')))); },
         "значение атрибута больше 16 МБ (строка 4)"},
        {"1 000 000 XML elements and a few attributes",
         [] { return TemplateXml(QString(QStringLiteral("<a/>")).repeated(1000000)); },
         "больше 1 000 000 элементов и атрибутов XML"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray bytes = c.make();
        // The whole message is compared, so a template that is not refused shows up as "laid out".
        // The attribute case also pins the input line, 4, which depends on where the fixture
        // breaks its lines, and the long memo pins the name M that Memo() gives by default.
        EXPECT_EQ(Outcome(bytes), kRefusal + c.limit);
    }
    // A limit is a report::Error like any other failure of a template.
    EXPECT_THROW(Parse(TemplateXml(Title(QString())) + QByteArray(33 * 1024 * 1024, ' ')), Error);
}

TEST(TemplateLimits, AnInheritedTemplateThatWouldTakeTooLongToMergeIsRefused) {
    TempDir dir;
    QString base, derived;
    // No name occurs in both files, so a search for each of the 8000 derived objects among the
    // 8000 base ones would take 64 000 000 comparisons, past the 50 000 000 steps allowed.
    for (int i = 0; i < 8000; ++i) {
        base += Memo(QString(), QStringLiteral("M%1").arg(i));
        derived += Memo(QString(), QStringLiteral("N%1").arg(i));
    }
    // The child names its parent without a folder, so both files go into the same one.
    writeBytes(dir / "base.fr3", TemplateXml(Title(base)).toStdString());
    const QByteArray child = "<inherited ParentReport=\"base.fr3\"><TfrxReportPage Name=\"Page1\">" +
                             Title(derived).toUtf8() + "</TfrxReportPage></inherited>";
    writeBytes(dir / "child.fr3", child.toStdString());
    try {
        LoadTemplate(QString::fromStdString((dir / "child.fr3").string()));
        // Without this line a merge that succeeds would throw nothing and let the test pass.
        ADD_FAILURE() << "merged";
    } catch (const LimitExceeded& e) {
        EXPECT_EQ(std::string(e.what()), kRefusal + "больше 50 000 000 шагов вычислений");
    }
}

TEST(TemplateLimits, BelowTheLimitsTheSameConstructionsPrintTheirValues) {
    guiApp();
    std::vector<std::pair<QString, QString>> variables;
    // A variable that names itself many times cannot be evaluated: it prints as written.
    const QString selfNamed = Joined("V", "+", 50);
    variables.emplace_back(QStringLiteral("V"), selfNamed);
    // Eight variables, each naming the next 30 times: 30^7 when evaluated, each once.
    for (int i = 1; i < 8; ++i)
        variables.emplace_back(QStringLiteral("F%1").arg(i), Joined(QStringLiteral("F%1").arg(i + 1), "+", 30));
    // F8 ends the chain. With each value worked out once, F1 costs 7 * 30 = 210 reads, yet its
    // result, 21 870 000 000, does not fit a 32-bit integer.
    variables.emplace_back(QStringLiteral("F8"), QStringLiteral("1"));
    // Child bands that name each other print once each after the band that leads to them.
    const QString bands =
        Title(Memo(QStringLiteral("[%1]").arg(Joined("1", "+", 9000)), QStringLiteral("Chain")) +
              Memo(QStringLiteral("[%1 1 %2]").arg(QString(190, '('), QString(190, ')')), QStringLiteral("Nested")) +
              Memo(QStringLiteral("[V]"), QStringLiteral("Self")) + Memo(QStringLiteral("[F1]"), QStringLiteral("Fan")) +
              Memo(QStringLiteral("[Length(Format('%") + QString(12, '9') + QStringLiteral("d', 7))]"), QStringLiteral("Wide"))) +
        QStringLiteral("<TfrxMasterData Name=\"A\" Top=\"100\" Height=\"18\" RowCount=\"2\" Child=\"B\">") +
        Memo(QStringLiteral("A[Line#]")) + QStringLiteral("</TfrxMasterData>") +
        QStringLiteral("<TfrxChild Name=\"B\" Top=\"150\" Height=\"18\" Child=\"C\">") + Memo(QStringLiteral("B[Line#]")) +
        QStringLiteral("</TfrxChild>") +
        QStringLiteral("<TfrxChild Name=\"C\" Top=\"200\" Height=\"18\" Child=\"B\">") + Memo(QStringLiteral("C[Line#]")) +
        QStringLiteral("</TfrxChild>");
    const PreparedReport r = PrepareReport(Parse(WithVariables(bands, variables)), NoData());
    // Chain and Nested stay just under the limits of 10 000 parts and 200 levels. Wide asks Format
    // for a field of 999 999 999 999 characters and gets 1000. B and C name each other as child,
    // yet each follows a master row once and prints that row's number.
    EXPECT_EQ(Texts(r), QStringList({"9000", "1", selfNamed, "21870000000", "1000", "A1", "B1", "C1", "A2", "B2", "C2"}));
}

// Every real template, with 300 rows for each data band, lays out within the limits: ours, then
// the public samples.
TEST(TemplateLimits, RealTemplatesStayWithinTheLimits) {
    guiApp();
    std::vector<std::vector<QVariant>> cells;
    for (int i = 0; i < 300; ++i)
        cells.push_back({QVariant(i), QVariant(QStringLiteral("строка %1").arg(i))});
    TableDataSet rows({"N", "Name"}, std::move(cells));
    auto layOut = [&rows](const QString& file) {
        SCOPED_TRACE(file.toStdString());
        const auto t = std::make_shared<ReportTemplate>(LoadTemplate(file));
        ReportData d = NoData();
        for (const ReportPage& p : t->pages)
            for (const Band& b : p.bands)
                if (!b.dataSetName.isEmpty())
                    d.dataSets[b.dataSetName] = &rows;
        // The cursor is shared by all the templates and the one before may have moved it, so each
        // layout starts from the first row.
        rows.first();
        EXPECT_NO_THROW(PrepareReport(t, d));
    };
    // Our own template comes before the skip, so it is tested even where the public samples are
    // absent.
    layOut(QStringLiteral(BREATHLOG_SOURCE_DIR "/data/report.fr3"));
    SKIP_WITHOUT_FR3_SAMPLES();
    const QDir samples(QString::fromStdString(shared_samples::Fr3Dir()));
    for (const QString& name : samples.entryList({QStringLiteral("*.fr3")}))
        layOut(samples.filePath(name));
}

}  // namespace
