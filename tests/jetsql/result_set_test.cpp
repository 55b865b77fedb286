// The compact cell store behind result sets: every kind of value comes back as it went in,
// across chunk boundaries and after leading nulls, and the typed readers agree with the values.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jetsql/result_set.h"
#include "jetsql/values.h"

using jet::Value;
using jetsql::RowStore;

namespace {

std::vector<Value> sampleValues() {
    jet::Guid g;
    for (std::size_t i = 0; i < g.bytes.size(); ++i) g.bytes[i] = static_cast<std::uint8_t>(i * 7);
    jet::Decimal d;
    d.negative = true;
    d.scale = 2;
    d.magnitude = {12345, 0, 0};
    return {Value{},
            Value{true},
            Value{false},
            Value{std::int64_t{-2147483648LL}},
            Value{std::int64_t{9007199254740993LL}},
            Value{-0.5},
            Value{jet::Currency{-123456789}},
            Value{jet::DateTime{-1.25}},
            Value{std::string{}},
            Value{std::string("Алкотестер 10A007")},
            Value{std::string(300, 'x')},
            Value{jet::Bytes{}},
            Value{jet::Bytes{0, 1, 255, 0}},
            Value{g},
            Value{d}};
}

// Row r, column c holds a value picked so that each column sees every kind, nulls included,
// at different rows, and runs of nulls before the first value of a chunk.
Value cellFor(const std::vector<Value>& samples, std::size_t r, std::size_t c) {
    if (c == 2) return r < 5000 ? Value{} : samples[(r * 3) % samples.size()];  // late first value
    if (c == 3) return Value{std::string("row ") + std::to_string(r)};
    return samples[(r + c * 5) % samples.size()];
}

TEST(RowStore, EveryKindRoundTripsAcrossChunks) {
    const auto samples = sampleValues();
    constexpr std::size_t kWidth = 4, kRows = 9000;  // more than two chunks
    RowStore store(kWidth);
    for (std::size_t r = 0; r < kRows; ++r)
        store.appendRowFrom([&](std::size_t c) { return cellFor(samples, r, c); });
    ASSERT_EQ(store.size(), kRows);
    for (std::size_t r = 0; r < kRows; ++r) {
        for (std::size_t c = 0; c < kWidth; ++c) {
            const Value want = cellFor(samples, r, c);
            const Value got = store.value(r, c);
            ASSERT_EQ(got, want) << "row " << r << " column " << c;
            EXPECT_EQ(store.kind(r, c), want.index());
            EXPECT_EQ(store.isNull(r, c), jet::isNull(want));
            EXPECT_EQ(store.number(r, c), jetsql::numericValue(want)) << "row " << r << " column " << c;
            const auto* s = std::get_if<std::string>(&want);
            EXPECT_EQ(store.text(r, c), s ? std::string_view(*s) : std::string_view{});
        }
        EXPECT_EQ(store.row(r).size(), kWidth);
    }
}

// A column's cells are kept small while every one fits and moved to wide form when one does
// not, in the middle of a chunk: the cells before and after must come back unchanged.
Value widenedCell(std::size_t r, std::size_t c) {
    switch (c) {
    case 0:  // whole numbers at the ends of 32 bits, then one beyond
        if (r == 3000) return Value{std::int64_t{(std::int64_t{1} << 32) + 7}};
        if (r % 3 == 0) return Value{std::int64_t{-2147483647LL - 1 + static_cast<std::int64_t>(r)}};
        return r % 3 == 1 ? Value{std::int64_t{2147483647LL - static_cast<std::int64_t>(r)}} : Value{};
    case 1:  // short texts, then one of 256 bytes
        return r == 2000 ? Value{std::string(256, 'y')} : Value{"т" + std::to_string(r)};
    case 2:  // texts that push the chunk's arena past 16 MB
        return Value{std::string(5000, static_cast<char>('a' + r % 26)) + std::to_string(r)};
    default:  // booleans and nulls only: never wide
        return r % 5 == 0 ? Value{} : Value{r % 2 == 0};
    }
}

TEST(RowStore, ColumnsTurningWideMidChunkKeepEveryCell) {
    constexpr std::size_t kWidth = 4, kRows = 4096 + 100;
    RowStore store(kWidth);
    for (std::size_t r = 0; r < kRows; ++r) store.appendRowFrom([&](std::size_t c) { return widenedCell(r, c); });
    for (std::size_t r = 0; r < kRows; ++r) {
        for (std::size_t c = 0; c < kWidth; ++c) {
            const Value want = widenedCell(r, c);
            ASSERT_EQ(store.value(r, c), want) << "row " << r << " column " << c;
            EXPECT_EQ(store.number(r, c), jetsql::numericValue(want)) << "row " << r << " column " << c;
        }
    }
}

TEST(RowStore, NarrowKeepsTheLeadingCells) {
    RowStore store(3);
    for (std::size_t r = 0; r < 5000; ++r) {
        const std::vector<Value> row{Value{static_cast<std::int64_t>(r)}, Value{std::to_string(r)},
                                     Value{static_cast<double>(r) / 4}};
        store.appendRow(row);
    }
    store.narrow(2);
    ASSERT_EQ(store.width(), 2u);
    for (std::size_t r : {std::size_t{0}, std::size_t{4095}, std::size_t{4096}, std::size_t{4999}}) {
        const auto row = store.row(r);
        ASSERT_EQ(row.size(), 2u);
        EXPECT_EQ(row[0], Value{static_cast<std::int64_t>(r)});
        EXPECT_EQ(row[1], Value{std::to_string(r)});
    }
}

}  // namespace
