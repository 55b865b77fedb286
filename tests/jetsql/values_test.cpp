// Jet's value rules: comparisons, the date line, conversions on insert.

#include <gtest/gtest.h>

#include <limits>

#include "jetsql/error.h"
#include "jetsql/values.h"

using namespace jetsql;
using jet::Value;

namespace {

TEST(Values, DateNumbersMatchJet) {
    EXPECT_EQ(makeDateTime(1899, 12, 30).days, 0.0);
    EXPECT_EQ(makeDateTime(1900, 1, 1).days, 2.0);
    EXPECT_EQ(makeDateTime(2023, 4, 3).days, 45019.0);
    EXPECT_DOUBLE_EQ(makeDateTime(2023, 4, 3, 18, 0, 0).days, 45019.75);
    // Before day zero the time is a positive fraction taken off a negative day.
    EXPECT_DOUBLE_EQ(makeDateTime(1899, 12, 29, 6, 0, 0).days, -1.25);
    EXPECT_LT(dateOrdinal(makeDateTime(1899, 12, 29, 6, 0, 0)),
              dateOrdinal(makeDateTime(1899, 12, 29, 18, 0, 0)));
    EXPECT_LT(dateOrdinal(makeDateTime(1899, 12, 29, 18, 0, 0)), dateOrdinal(makeDateTime(1899, 12, 30)));
}

TEST(Values, Comparisons) {
    struct Case {
        Value a, b;
        std::optional<int> expected;
    };
    const jet::DateTime day = makeDateTime(2023, 4, 10);
    const jet::DateTime oneSecondLater = makeDateTime(2023, 4, 10, 0, 0, 1);
    const auto decimal = [](bool negative, std::uint8_t scale, std::array<std::uint32_t, 3> magnitude) {
        jet::Decimal d;
        d.negative = negative;
        d.scale = scale;
        d.magnitude = magnitude;
        return Value{d};
    };
    const Case cases[] = {
        {std::string("abc"), std::string("ABC"), 0},
        {std::string("Привет"), std::string("пРИВЕТ"), 0},
        {std::string("Ёлка"), std::string("ёлка"), 0},
        {std::string("a"), std::string("B"), -1},
        {std::string("ab"), std::string("a"), 1},
        {std::string("abc "), std::string("abc"), 1},
        {std::int64_t{2}, 2.0, 0},
        {std::int64_t{2}, 2.5, -1},
        {jet::Currency{25000}, 2.5, 0},
        {true, std::int64_t{-1}, 0},
        // Decimal and Currency exactly where a double would take two values for one.
        {decimal(false, 0, {1, 2097152, 0}), std::int64_t{9007199254740992}, 1},  // 2^53 + 1
        {decimal(false, 1, {2788225863, 28744523, 0}), decimal(false, 1, {2788225864, 28744523, 0}), -1},
        {decimal(false, 1, {10, 0, 0}), decimal(false, 0, {1, 0, 0}), 0},
        {decimal(false, 1, {10, 0, 0}), std::int64_t{1}, 0},
        {decimal(false, 1, {25, 0, 0}), 2.5, 0},
        {decimal(true, 1, {5, 0, 0}), 0.0, -1},
        {decimal(true, 0, {0, 0, 0}), std::int64_t{0}, 0},
        {decimal(true, 0, {268435455, 1042612833, 542101086}), decimal(false, 28, {1, 0, 0}), -1},
        {jet::Currency{9223372036854770001}, std::int64_t{922337203685477}, 1},
        {jet::Currency{std::numeric_limits<std::int64_t>::max()}, std::numeric_limits<std::int64_t>::max(), -1},
        {jet::Currency{-10000}, true, 0},
        {day, day, 0},
        {day, oneSecondLater, -1},
        {makeDateTime(1899, 12, 29, 6), makeDateTime(1899, 12, 29, 18), -1},
        {std::string("4/10/2023"), day, 0},
        {Value{}, Value{}, std::nullopt},
        {Value{}, std::string("x"), std::nullopt},
        {std::int64_t{1}, Value{}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto r = compareValues(c.a, c.b);
        EXPECT_EQ(r, c.expected) << valueToText(c.a) << " vs " << valueToText(c.b);
        if (c.expected) {
            EXPECT_EQ(compareValues(c.b, c.a), -*c.expected);
        }
    }
    EXPECT_THROW(compareValues(std::string("12"), std::int64_t{12}), Error);
    EXPECT_THROW(compareValues(jet::Bytes{1}, std::int64_t{1}), Error);
}

TEST(Values, CoercionOnInsert) {
    auto column = [](jet::ColumnType t, int length = 0) {
        jet::Column c;
        c.name = "c";
        c.type = t;
        c.length = length;
        return c;
    };
    using T = jet::ColumnType;
    EXPECT_EQ(coerceToColumn(2.5, column(T::Long)), Value{std::int64_t{2}});  // half to even
    EXPECT_EQ(coerceToColumn(3.5, column(T::Long)), Value{std::int64_t{4}});
    EXPECT_EQ(coerceToColumn(std::string(" 42 "), column(T::Integer)), Value{std::int64_t{42}});
    EXPECT_EQ(coerceToColumn(std::int64_t{7}, column(T::Text, 10)), Value{std::string("7")});
    EXPECT_EQ(coerceToColumn(std::string("Да"), column(T::Text, 2)), Value{std::string("Да")});
    EXPECT_EQ(coerceToColumn(std::string("04/10/2023"), column(T::DateTime)),
              Value{makeDateTime(2023, 4, 10)});
    EXPECT_EQ(coerceToColumn(1.23456, column(T::Currency)), Value{jet::Currency{12346}});
    EXPECT_EQ(coerceToColumn(std::int64_t{0}, column(T::Boolean)), Value{false});
    EXPECT_TRUE(jet::isNull(coerceToColumn(Value{}, column(T::Long))));

    struct Bad {
        Value v;
        jet::Column c;
    };
    const Bad bad[] = {
        {std::int64_t{256}, column(T::Byte)},
        {std::int64_t{-1}, column(T::Byte)},
        {std::int64_t{40000}, column(T::Integer)},
        {3e9, column(T::Long)},
        {std::string("abc"), column(T::Long)},
        {std::string("Длинно"), column(T::Text, 5)},
        {std::string("not a date"), column(T::DateTime)},
        {jet::Bytes{1, 2}, column(T::Text, 10)},
        {std::string("x"), column(T::Binary)},
    };
    for (const auto& b : bad) {
        EXPECT_THROW(coerceToColumn(b.v, b.c), Error) << valueToText(b.v) << " into " << columnTypeName(b.c);
    }
}

// Decimal and Currency take the exact digits of what they are given, rounded half to even at
// the column's scale; nothing passes through a double on the way.
TEST(Values, DecimalAndCurrencyConversionsAreExact) {
    auto numeric = [](int precision, int scale) {
        jet::Column c;
        c.name = "n";
        c.type = jet::ColumnType::Numeric;
        c.precision = precision;
        c.scale = scale;
        return c;
    };
    jet::Column money;
    money.name = "m";
    money.type = jet::ColumnType::Currency;
    struct Case {
        Value v;
        jet::Column c;
        const char* text;
    };
    const Case cases[] = {
        {std::string("99999999999999.99"), numeric(18, 4), "99999999999999.9900"},
        {std::string(" -0.00005 "), numeric(18, 4), "0.0000"},   // half to even, and no negative zero
        {std::string("0.00015"), numeric(18, 4), "0.0002"},
        {std::string("1.5e3"), numeric(10, 1), "1500.0"},
        {std::int64_t{9007199254740993}, numeric(28, 0), "9007199254740993"},
        {std::int64_t{INT64_MIN}, numeric(28, 2), "-9223372036854775808.00"},
        {jet::Currency{INT64_MAX}, numeric(28, 4), "922337203685477.5807"},
        {0.1, numeric(28, 20), "0.10000000000000000000"},  // the double as it reads, not its binary expansion
        {std::string("922337203685.4775"), money, "922337203685.4775"},
        {std::string("-922337203685477.5808"), money, "-922337203685477.5808"},
        {std::string("0.00005"), money, "0"},
        {std::string("0.00015"), money, "0.0002"},
        {[] { jet::Decimal d; d.scale = 6; d.magnitude = {123456789, 0, 0}; return Value{d}; }(), money, "123.4568"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(valueToText(coerceToColumn(c.v, c.c)), c.text) << valueToText(c.v) << " into " << columnTypeName(c.c);

    const Case overflow[] = {
        {std::string("100000000000000"), numeric(18, 4), ""},
        {std::string("1000"), numeric(5, 2), ""},
        {std::string("922337203685477.5808"), money, ""},
        {1e15, money, ""},
        {std::int64_t{INT64_MAX}, money, ""},
    };
    for (const auto& c : overflow) {
        try {
            coerceToColumn(c.v, c.c);
            ADD_FAILURE() << valueToText(c.v) << " into " << columnTypeName(c.c) << " was taken";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find("Overflow"), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(coerceToColumn(std::numeric_limits<double>::quiet_NaN(), money), Error);
    EXPECT_THROW(coerceToColumn(std::string("12,5"), numeric(18, 4)), Error);
}

TEST(Values, TextForms) {
    EXPECT_EQ(valueToText(makeDateTime(2023, 4, 10, 13, 5, 9)), "2023-04-10 13:05:09");
    EXPECT_EQ(valueToText(makeDateTime(1899, 12, 29, 6)), "1899-12-29 06:00:00");
    EXPECT_EQ(valueToText(jet::Currency{-12345}), "-1.2345");
    jet::Decimal d;
    d.negative = true;
    d.scale = 2;
    d.magnitude = {5, 0, 0};
    EXPECT_EQ(valueToText(d), "-0.05");
    d.negative = false;
    d.scale = 0;
    d.magnitude = {0, 0, 1};  // 2^64
    EXPECT_EQ(valueToText(d), "18446744073709551616");
    EXPECT_EQ(foldCase("AbЯЁÀ"), "abяёà");
}

}  // namespace
