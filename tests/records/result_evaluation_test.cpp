#include "records/result_evaluation.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <locale>

using records::GetResultText;
using records::GetResultValue;

namespace {

common::FormatSettings withSeparator(char separator) {
    common::FormatSettings fmt;
    fmt.decimalSeparator = separator;
    return fmt;
}

struct Case {
    const char* stored;
    double value;
    const char* underComma;  // display text with the user's separator ","
    const char* underPoint;  // and with "."
};

// The display text "as stored" is the stored text itself, so it is spelled out here too.
const Case kCases[] = {
    // empty and unreadable texts
    {"", -1, "", ""},
    {"abc", -1, "", ""},
    {"1,234.5", -1, "", ""},  // a point is present, so the comma is not accepted
    {"0,15,2", -1, "", ""},
    {"1.2.3", -1, "", ""},
    {".", -1, "", ""},
    {",", -1, "", ""},
    {"-", -1, "", ""},
    {"1e", -1, "", ""},
    {"0x1A", -1, "", ""},
    {"inf", -1, "", ""},
    {"nan", -1, "", ""},
    {"1e999", -1, "", ""},
    {"0.15abc", -1, "", ""},
    {"0.1 5", -1, "", ""},
    // either separator, shown exactly as stored
    {"0,150", 0.15, "0,150", "0,150"},
    {"0.150", 0.15, "0.150", "0.150"},
    {"0", 0, "0", "0"},
    {"0.000", 0, "0.000", "0.000"},
    {"0,000", 0, "0,000", "0,000"},
    {".5", 0.5, ".5", ".5"},
    {"1.", 1, "1.", "1."},
    {"+1.0", 1, "+1.0", "+1.0"},
    {"2.5e-1", 0.25, "2.5e-1", "2.5e-1"},
    {"25E-1", 2.5, "25E-1", "25E-1"},
    {" 0.150 ", 0.15, " 0.150 ", " 0.150 "},
    // negative values show as an empty cell
    {"-0.100", -0.1, "", ""},
    {"-5", -5, "", ""},
    // the cap
    {"2.500", 2.5, "2.500", "2.500"},
    {"2,5", 2.5, "2,5", "2,5"},
    {"2.501", 2.501, ">2,500", ">2.500"},
    {"3.000", 3, ">2,500", ">2.500"},
    {"12.9", 12.9, ">2,500", ">2.500"},
    {"13.5", 13.5, ">2,500", ">2.500"},
    {"13,0004", 13.0004, ">2,500", ">2.500"},
    {"50.0", 50, ">2,500", ">2.500"},
    {"045,6", 45.6, ">2,500", ">2.500"},
    {"100", 100, ">2,500", ">2.500"},
    // the qualitative codes, matched exactly
    {"13", 13, "Обнаружен", "Обнаружен"},
    {"13.000", 13, "Обнаружен", "Обнаружен"},
    {"13,000", 13, "Обнаружен", "Обнаружен"},
    {"1.3e1", 13, "Обнаружен", "Обнаружен"},
    {"14,000", 14, "Не обнаружен", "Не обнаружен"},
    {"14.000", 14, "Не обнаружен", "Не обнаружен"},
};

TEST(ResultEvaluation, ValueAndTextOfEveryStoredForm) {
    const auto comma = withSeparator(',');
    const auto point = withSeparator('.');
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string("stored \"") + c.stored + "\"");
        EXPECT_DOUBLE_EQ(GetResultValue(c.stored), c.value);
        EXPECT_EQ(GetResultText(c.stored, comma), c.underComma);
        EXPECT_EQ(GetResultText(c.stored, point), c.underPoint);
    }
}

TEST(ResultEvaluation, LeavesProcessWideNumberFormattingAlone) {
    // Whatever locale the process runs under, evaluation neither depends on it nor changes it.
    const char* german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    const std::locale globalBefore;

    EXPECT_DOUBLE_EQ(GetResultValue("0.150"), 0.15);
    EXPECT_DOUBLE_EQ(GetResultValue("0,150"), 0.15);
    EXPECT_EQ(GetResultText("3.000", withSeparator(',')), ">2,500");

    EXPECT_EQ(std::setlocale(LC_NUMERIC, nullptr), before);
    EXPECT_EQ(std::locale().name(), globalBefore.name());
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", 1.5);
    EXPECT_EQ(std::string(buffer), german ? "1,5" : "1.5");
    std::setlocale(LC_NUMERIC, "C");
}

}  // namespace
