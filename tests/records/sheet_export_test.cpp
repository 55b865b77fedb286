// The exports people total: the xlsx read back from its XML (unzip) and the CSV as bytes. Cells
// keep their kinds: results and test numbers as numbers, dates as Excel dates with a date
// format, qualitative results and texts as texts; the rows in the order asked.

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>

#include "records/record_query.h"
#include "records/sheet_export.h"
#include "records/tests_table.h"
#include "records_fixture.h"

using namespace records;
using namespace records_test;

namespace {

// The output of a command.
std::string CommandOutput(const std::string& command) {
    std::string out;
    // The deleter is pclose, so the pipe is closed and the command waited for when the function
    // returns.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    char buffer[4096];
    // Appends by count, so zero bytes in the output are kept. The exit status is not looked at: a
    // command that fails without output gives an empty string.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) out.append(buffer, n);
    return out;
}

// One cell as it stands in the sheet's XML. The value is not unescaped, so texts with &, < or >
// would appear as entities.
struct XlsxCell {
    std::string type;   // the t attribute: "inlineStr", "s" or empty for a number
    bool styled = false;
    std::string value;  // the number or the text
};

// The cells of the first sheet by reference ("A1").
std::map<std::string, XlsxCell> ReadSheet(const std::string& path) {
    const std::string xml = CommandOutput("unzip -p '" + path + "' xl/worksheets/sheet1.xml");
    std::map<std::string, XlsxCell> cells;
    // Group 1 is the reference, 2 the other attributes and 4 the content, which is empty for a
    // self-closed cell. The raw string needs its own delimiter because the pattern contains )"
    // itself.
    const std::regex cell(R"re(<c r="([A-Z]+[0-9]+)"([^>]*?)(/>|>(.*?)</c>))re");
    for (std::sregex_iterator it(xml.begin(), xml.end(), cell), end; it != end; ++it) {
        XlsxCell c;
        const std::string attributes = (*it)[2];
        std::smatch m;
        if (std::regex_search(attributes, m, std::regex(R"re(t="([a-zA-Z]+)")re"))) c.type = m[1];
        // The leading space keeps the search from matching the end of a longer attribute name.
        c.styled = attributes.find(" s=\"") != std::string::npos;
        const std::string inner = (*it)[4];
        // Inline text sits in <t>, which may carry attributes, and a number in <v>. A cell with
        // neither, such as a blank that has only a style, keeps an empty value.
        if (std::regex_search(inner, m, std::regex("<t[^>]*>(.*)</t>")) || std::regex_search(inner, m, std::regex("<v>(.*)</v>")))
            c.value = m[1];
        cells[(*it)[1]] = c;
    }
    return cells;
}

// Stores four records that cover the kinds of result: 11 is measured, 12 and 13 hold the
// qualitative codes 13 and 14, and 14 has neither date nor result. Tests name records by serial
// number, and rows() turns those into positions in the query.
class SheetExport : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string path = NewStatDatabase(dir_);
        connection_ = std::make_unique<Connection>(path);
        DownloadedTest a = MakeTest("00127A", 11, Days(2023, 4, 1, 10, 58, 53), "0.123");
        a.calibr = Days(2022, 12, 28);
        // Holds a semicolon and quotation marks, so the CSV has to quote the field and double the
        // marks.
        a.fields[0] = "Иванов; \"старший\"";
        DownloadedTest b = MakeTest("00127A", 12, Days(2023, 4, 2, 8, 0, 0), "13", "");
        b.temp = "-3";
        DownloadedTest c = MakeTest("001300", 13, Days(2023, 4, 3, 23, 59, 59), "14", "");
        c.temp = "";
        DownloadedTest d = MakeTest("001300", 14, 0, "", "");
        Store(*connection_, {a, b, c, d});
        query_ = std::make_unique<RecordQuery>(*connection_);
        query_->open(RecordQueryCommand(""));
        // A fatal failure in SetUp keeps the test body from running on an incomplete result.
        ASSERT_EQ(query_->recordCount(), 4u);
        // The key is a double because number() returns one; serials this small are exact, so
        // looking them up by an int works.
        for (std::size_t r = 0; r < 4; ++r) rowOf_[query_->number(r, query_->columnIndex("SerialNo"))] = r;
    }

    std::vector<std::size_t> rows(std::initializer_list<int> serials) {
        std::vector<std::size_t> out;
        // at() throws for a serial that was not stored, so a mistyped number fails the test.
        for (int s : serials) out.push_back(rowOf_.at(s));
        return out;
    }

    // Seven columns are listed and WithResultUnit adds the unit after the result, making eight, A
    // to H: D is the result, E the unit, F the temperature, G the calibration date.
    const std::vector<SheetColumn> columns_ = WithResultUnit({{"DeviceID", "Зав. №"},
                                                              {"SerialNo", "№ теста"},
                                                              {"DateTime", "Дата/Время"},
                                                              {"AlcoholContent", "Результат"},
                                                              {"Temp", "Темп."},
                                                              {"Calibr", "Регулировка"},
                                                              {"Field1", "Фамилия"}});
    // Declared before the connection and the query, so the folder is removed only after both are
    // gone.
    ScratchDir dir_;
    std::unique_ptr<Connection> connection_;
    std::unique_ptr<RecordQuery> query_;
    std::map<double, std::size_t> rowOf_;
};

TEST_F(SheetExport, TheUnitFollowsTheResultWhenTheColumnsLackIt) {
    std::vector<std::string> fields;
    for (const auto& c : columns_) fields.push_back(c.field);
    EXPECT_EQ(fields, (std::vector<std::string>{"DeviceID", "SerialNo", "DateTime", "AlcoholContent", "Units", "Temp",
                                                "Calibr", "Field1"}));
    // Units is already among the columns, even though it stands before the result, so nothing is
    // added. Without a result column, as in the next line, there is nothing for a unit to follow.
    EXPECT_EQ(WithResultUnit({{"Units", "Ед."}, {"AlcoholContent", "Р"}}).size(), 2u);
    EXPECT_EQ(WithResultUnit({{"DeviceID", "Зав. №"}}).size(), 1u);
}

TEST_F(SheetExport, XlsxHasTheTitleRowAndCellsOfTheirKindsInTheOrderAsked) {
    const std::string path = dir_.file("записи.xlsx");
    // The order differs from the query's own, so a writer that ignored the list would fail: tests
    // 13, 11, 12 and 14 land in rows 2 to 5.
    WriteXlsxSheet(*query_, rows({13, 11, 12, 14}), columns_, path, common::FormatSettings{','});
    const auto cells = ReadSheet(path);
    // Titles.
    const char* titles[] = {"Зав. №", "№ теста", "Дата/Время", "Результат", "Ед.измер.", "Темп.", "Регулировка", "Фамилия"};
    for (int c = 0; c < 8; ++c) {
        // One letter is enough for eight columns: 0 gives A1, 7 gives H1.
        const std::string ref = std::string(1, char('A' + c)) + "1";
        ASSERT_TRUE(cells.count(ref)) << ref;
        EXPECT_EQ(cells.at(ref).value, titles[c]) << ref;
        EXPECT_EQ(cells.at(ref).type, "inlineStr") << ref;
    }
    struct Expect { const char* ref; const char* type; const char* value; };
    // An empty type means a number. Instrument numbers stay text, or "001300" would lose its
    // zeros, while the stored temperature "+21" becomes the number 21. The result is 0.123 with a
    // point although the settings ask for a comma.
    const Expect expected[] = {
        // row 2: test 13, not detected
        {"A2", "inlineStr", "001300"}, {"B2", "", "13"}, {"D2", "inlineStr", "Не обнаружен"},
        // row 3: test 11, measured
        {"A3", "inlineStr", "00127A"}, {"B3", "", "11"},
        {"D3", "", "0.123"}, {"E3", "inlineStr", "мг/л"}, {"F3", "", "21"},
        {"H3", "inlineStr", "Иванов; \"старший\""},
        // row 4: test 12, detected, a negative temperature
        {"D4", "inlineStr", "Обнаружен"}, {"F4", "", "-3"},
    };
    for (const auto& e : expected) {
        ASSERT_TRUE(cells.count(e.ref)) << e.ref;
        EXPECT_EQ(cells.at(e.ref).type, e.type) << e.ref;
        EXPECT_EQ(cells.at(e.ref).value, e.value) << e.ref;
    }
    // Dates are numbers of days with a date format: 2023-04-01 10:58:53 and 2022-12-28.
    ASSERT_TRUE(cells.count("C3") && cells.count("G3"));
    // The time is a fraction of a day that passes through decimal text, so a tolerance is allowed:
    // 1e-9 of a day is under a tenth of a millisecond. The calibration date is a whole number and
    // is compared without it.
    EXPECT_NEAR(std::stod(cells.at("C3").value), Days(2023, 4, 1, 10, 58, 53), 1e-9);
    EXPECT_TRUE(cells.at("C3").styled);
    EXPECT_EQ(cells.at("C3").type, "");
    EXPECT_DOUBLE_EQ(std::stod(cells.at("G3").value), Days(2022, 12, 28));
    EXPECT_TRUE(cells.at("G3").styled);
    // A cell's s attribute is only an index, so the formats themselves are looked up in the styles
    // part.
    const std::string styles = CommandOutput("unzip -p '" + path + "' xl/styles.xml");
    EXPECT_NE(styles.find("formatCode=\"dd.mm.yyyy hh:mm:ss\""), std::string::npos);
    EXPECT_NE(styles.find("formatCode=\"dd.mm.yyyy\""), std::string::npos);
    // Row 5 (test 14): no date, no result, no calibration: empty cells, not zeros.
    for (const char* ref : {"C5", "D5", "G5", "G2"})
        EXPECT_TRUE(!cells.count(ref) || cells.at(ref).value.empty()) << ref;
    // The title and four records fill rows 1 to 5, so nothing may start in row 6.
    EXPECT_FALSE(cells.count("A6"));
}

// A Russian desktop formats numbers with a decimal comma; the workbook's XML must still hold
// 0.123 and margins of 0.7 (libxlsxwriter writes them through printf). The comma locale is made
// for the test (localedef into a folder of its own), since machines often lack ru_RU.
TEST_F(SheetExport, XlsxNumbersKeepTheirPointUnderACommaLocale) {
    const std::string locales = dir_.file("locales");
    std::filesystem::create_directories(locales);
    // The command's result is not used here; whether the locale exists is decided by the setlocale
    // call below.
    std::system(("localedef -i ru_RU -f UTF-8 '" + locales + "/ru_RU.UTF-8' >/dev/null 2>&1").c_str());
    // LOCPATH makes the C library look for locales in this folder. It is unset on both ways out of
    // the test, so later tests do not inherit it.
    setenv("LOCPATH", locales.c_str(), 1);
    // Copied into a string, because a later setlocale call may overwrite the buffer it returned.
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    if (!std::setlocale(LC_NUMERIC, "ru_RU.UTF-8")) {
        unsetenv("LOCPATH");
        GTEST_SKIP() << "no ru_RU locale could be made here";
    }
    // Makes sure the locale really uses a comma; otherwise the checks below would pass without
    // proving anything.
    ASSERT_EQ(std::localeconv()->decimal_point, std::string(","));
    const std::string path = dir_.file("запятая.xlsx");
    WriteXlsxSheet(*query_, rows({11}), columns_, path, common::FormatSettings{','});
    EXPECT_EQ(std::localeconv()->decimal_point, std::string(","));  // the caller's locale is back
    std::setlocale(LC_NUMERIC, before.c_str());
    unsetenv("LOCPATH");

    const std::string sheet = CommandOutput("unzip -p '" + path + "' xl/worksheets/sheet1.xml");
    EXPECT_NE(sheet.find("<v>0.123</v>"), std::string::npos) << sheet;
    EXPECT_NE(sheet.find("left=\"0.7\""), std::string::npos) << sheet;
    // Looks for a digit, comma and digit only at the start of an attribute or a <v>, so a comma
    // inside a text cell does not count.
    EXPECT_FALSE(std::regex_search(sheet, std::regex("=\"[0-9]+,[0-9]|<v>-?[0-9]+,[0-9]"))) << sheet;
}

TEST_F(SheetExport, CsvFollowsTheLocalesDecimalSeparator) {
    struct Case { char decimal; std::string expected; };
    const std::string bom = "\xEF\xBB\xBF";
    // The decimal separator decides the rest: with a comma, fields are split by ";" and dates read
    // 01.04.2023; with a point, fields are split by "," and dates read 2023-04-01. The name is
    // quoted in both, since its quotation marks require it even where ";" is no separator. Test 14
    // keeps its temperature, as MakeTest fills in "+21".
    const Case cases[] = {
        {',', bom + "Зав. №;№ теста;Дата/Время;Результат;Ед.измер.;Темп.;Регулировка;Фамилия\r\n"
                    "00127A;11;01.04.2023 10:58:53;0,123;мг/л;21;28.12.2022;\"Иванов; \"\"старший\"\"\"\r\n"
                    "00127A;12;02.04.2023 08:00:00;Обнаружен;;-3;;\r\n"
                    "001300;14;;;;21;;\r\n"},
        {'.', bom + "Зав. №,№ теста,Дата/Время,Результат,Ед.измер.,Темп.,Регулировка,Фамилия\r\n"
                    "00127A,11,2023-04-01 10:58:53,0.123,мг/л,21,2022-12-28,\"Иванов; \"\"старший\"\"\"\r\n"
                    "00127A,12,2023-04-02 08:00:00,Обнаружен,,-3,,\r\n"
                    "001300,14,,,,21,,\r\n"},
    };
    for (const Case& c : cases) {
        const std::string path = dir_.file(std::string("export") + c.decimal + ".csv");
        WriteCsvSheet(*query_, rows({11, 12, 14}), columns_, path, common::FormatSettings{c.decimal});
        // Read as raw bytes, so the byte order mark and the "\r\n" line ends are compared too.
        const auto bytes = ReadBytes(path);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.expected) << c.decimal;
    }
}

TEST_F(SheetExport, AFileThatCannotBeWrittenIsAnErrorInRussian) {
    // The folder is never created, so neither writer can make its file there.
    const std::string path = dir_.file("нет такой папки/export");
    // Both writers have the same signature, so one loop covers them, and the pointer also picks
    // the extension.
    for (auto write : {&WriteXlsxSheet, &WriteCsvSheet}) {
        try {
            write(*query_, rows({11}), columns_, path + (write == &WriteCsvSheet ? ".csv" : ".xlsx"),
                  common::FormatSettings{','});
            ADD_FAILURE() << "written";
        } catch (const Error& e) {
            // The path is compared without its extension, so the same prefix fits both writers.
            EXPECT_EQ(std::string(e.what()).rfind("Не удалось записать файл «" + path, 0), 0u) << e.what();
        }
    }
}

}  // namespace
