/*
 * Turns one QLocale after another into format settings and compares the separators and short date
 * pattern that come out, then checks the fallback for a decimal point that does not fit in one
 * char.
 */
#include "ui/format_settings_from_locale.h"

#include <gtest/gtest.h>

namespace {

TEST(FormatSettingsFromLocale, TakesSeparatorsAndShortDateFromTheLocale) {
    struct Case {
        QLocale locale;
        char decimal;
        // The pattern has '/' wherever the date separator goes, whatever the locale writes: German
        // dates with points give "dd/mm/yy" here and '.' in dateSeparator.
        const char* shortDate;
        char dateSeparator;
        char timeSeparator;
    };
    const Case cases[] = {
        {QLocale(QLocale::Russian, QLocale::Russia), ',', "dd/mm/yyyy", '.', ':'},
        {QLocale(QLocale::English, QLocale::UnitedStates), '.', "m/d/yy", '/', ':'},
        {QLocale(QLocale::German, QLocale::Germany), ',', "dd/mm/yy", '.', ':'},
        {QLocale(QLocale::Swedish, QLocale::Sweden), ',', "yyyy/mm/dd", '-', ':'},
        {QLocale(QLocale::Finnish, QLocale::Finland), ',', "d/m/yyyy", '.', '.'},
        // "d MMM yyyy" names the month: the numeric default stays.
        {QLocale::c(), '.', "dd/mm/yyyy", '.', ':'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale.name().toStdString());
        const auto fmt = ui::FormatSettingsFromLocale(c.locale);
        EXPECT_EQ(fmt.decimalSeparator, c.decimal);
        EXPECT_EQ(fmt.shortDateFormat, c.shortDate);
        EXPECT_EQ(fmt.dateSeparator, c.dateSeparator);
        EXPECT_EQ(fmt.timeSeparator, c.timeSeparator);
    }
}

TEST(FormatSettingsFromLocale, NonAsciiDecimalPointFallsBackToThePoint) {
    // Arabic (Egypt) writes U+066B, which our single-byte formats cannot hold.
    const QLocale arabic(QLocale::Arabic, QLocale::Egypt);
    // Guards the premise: if the locale data already gave a plain point, the check below would
    // pass without the fallback being used.
    ASSERT_NE(arabic.decimalPoint(), ".");
    EXPECT_EQ(ui::FormatSettingsFromLocale(arabic).decimalSeparator, '.');
}

}  // namespace
