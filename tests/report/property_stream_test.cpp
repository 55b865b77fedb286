// The Delphi property streams of PropData: every kind of value as Delphi writes it, a component
// with its children, and streams cut short or nested without end, which give what they hold
// before the fault and never read past their bytes.

#include <gtest/gtest.h>

#include "delphi_stream.h"
#include "report/property_stream.h"

using namespace testing_support::delphi;
using namespace report;

namespace {

QByteArray Bytes(std::initializer_list<int> b) {
    QByteArray out;
    for (int v : b) out += char(v);
    return out;
}

TEST(PropertyStream, EveryKindOfValueReadsAsWritten) {
    const QByteArray stream = Props({
        {"I8", Bytes({0x02, 0xF7})},                                     // -9
        {"I16", Bytes({0x03, 0x34, 0x12})},                              // 0x1234
        {"I32", Int32(-100000)},
        {"I64", Bytes({0x13, 0, 0, 0, 0, 1, 0, 0, 0})},                  // 2^32
        {"Ext", Bytes({0x05, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0x3F})},   // 1.5 in 80 bits
        {"Sgl", Bytes({0x0F, 0, 0, 0x20, 0x40})},                        // 2.5f
        {"Dbl", Bytes({0x15, 0, 0, 0, 0, 0, 0, 0x10, 0xC0})},            // -4.0
        {"Cur", Bytes({0x10, 0x10, 0x27, 0, 0, 0, 0, 0, 0})},            // 10000 / 10000
        {"Str", Bytes({0x06, 0x03}) + QByteArray("\xCF\xF0\xE8", 3)},    // "При" in Windows-1251
        {"WStr", Text(QStringLiteral("Серия"))},
        {"U8", Bytes({0x14, 4, 0, 0, 0}) + QStringLiteral("Ёж").toUtf8()},
        {"Id", Ident("clRed")},
        {"T", Bool(true)},
        {"Set", Bytes({0x0B}) + Short("fsBold") + Short("fsItalic") + Bytes({0})},
        {"Lst", List({Text(QStringLiteral("а")), Text(QStringLiteral("б"))})},
        {"Bin", Binary("xyz")},
        {"Col", Bytes({0x0E, 0x01}) + Props({{"Width", Int32(5)}}) + Bytes({0, 0x02, 0x07, 0x01}) + Props({{"Width", Int32(6)}}) +
                    Bytes({0, 0})},
    }) + '\0' + QByteArray("trailing bytes after the end marker");
    const std::vector<StreamProperty> p = ReadPropertyStream(stream);
    ASSERT_EQ(p.size(), 17u);
    auto number = [&](const char* name) { return FindProperty(p, QString::fromLatin1(name))->number; };
    EXPECT_EQ(number("I8"), -9);
    EXPECT_EQ(number("I16"), 0x1234);
    EXPECT_EQ(number("I32"), -100000);
    EXPECT_EQ(number("I64"), 4294967296.0);
    EXPECT_EQ(number("Ext"), 1.5);
    EXPECT_EQ(number("Sgl"), 2.5);
    EXPECT_EQ(number("Dbl"), -4.0);
    EXPECT_EQ(number("Cur"), 1.0);
    EXPECT_EQ(number("t"), 1);  // names without letter case
    EXPECT_EQ(FindProperty(p, QStringLiteral("Str"))->text, QStringLiteral("При"));
    EXPECT_EQ(FindProperty(p, QStringLiteral("WStr"))->text, QStringLiteral("Серия"));
    EXPECT_EQ(FindProperty(p, QStringLiteral("U8"))->text, QStringLiteral("Ёж"));
    EXPECT_EQ(FindProperty(p, QStringLiteral("Id"))->kind, StreamValue::Kind::Identifier);
    EXPECT_EQ(FindProperty(p, QStringLiteral("Set"))->names, QStringList({"fsBold", "fsItalic"}));
    EXPECT_EQ(FindProperty(p, QStringLiteral("Lst"))->texts(), QStringList({QStringLiteral("а"), QStringLiteral("б")}));
    EXPECT_EQ(FindProperty(p, QStringLiteral("Bin"))->bytes, QByteArray("xyz"));
    const StreamValue* collection = FindProperty(p, QStringLiteral("Col"));
    ASSERT_EQ(collection->entries.size(), 2u);
    EXPECT_EQ(FindProperty(collection->entries[1], QStringLiteral("Width"))->number, 6);
}

TEST(PropertyStream, AComponentKeepsItsPropertiesAndChildren) {
    const QByteArray stream =
        "TPF0" + Component("TChart", "Chart", {{"Legend.Visible", Bool(false)}},
                           {Component("TBarSeries", "S1", {{"Title", Text(QStringLiteral("Всего"))}}),
                            // A child written with filer flags and its position first.
                            Bytes({0xF2, 0x02, 0x01}) + Component("TPieSeries", "S2", {})});
    StreamComponent c;
    ASSERT_TRUE(ReadComponentStream(stream, c));
    EXPECT_EQ(c.className, QStringLiteral("TChart"));
    EXPECT_EQ(c.find(QStringLiteral("legend.visible"))->number, 0);
    ASSERT_EQ(c.children.size(), 2u);
    EXPECT_EQ(c.children[0].find(QStringLiteral("Title"))->text, QStringLiteral("Всего"));
    EXPECT_EQ(c.children[1].className, QStringLiteral("TPieSeries"));
    StreamComponent none;
    EXPECT_FALSE(ReadComponentStream("TPF1", none));
}

TEST(PropertyStream, CutOrEndlesslyNestedStreamsGiveWhatCameBefore) {
    const QByteArray whole = Props({{"A", Int32(7)}, {"B", Binary("0123456789")}, {"C", List({Text(QStringLiteral("x"))})}}) + '\0';
    // Cut at every length: the whole properties before the cut, never a value read past it.
    for (qsizetype n = 0; n < whole.size(); ++n) {
        const std::vector<StreamProperty> p = ReadPropertyStream(whole.left(n));
        ASSERT_LE(p.size(), 3u) << n;
        if (!p.empty()) {
            EXPECT_EQ(p[0].value.number, 7) << n;
        }
        if (p.size() >= 2) {
            EXPECT_EQ(p[1].value.bytes, QByteArray("0123456789")) << n;
        }
    }
    // Lengths past the end, negative ones, an unknown tag.
    for (const QByteArray& bad : {Short("B") + Bytes({0x0A, 0xFF, 0xFF, 0xFF, 0x7F}), Short("B") + Bytes({0x0C, 0xFF, 0xFF, 0xFF, 0xFF}),
                                  Short("B") + Bytes({0x12, 0, 0, 0, 0x40}), Short("B") + Bytes({0x42})})
        EXPECT_TRUE(ReadPropertyStream(Props({{"A", Int32(7)}}) + bad).size() == 1u) << bad.toHex().toStdString();
    // Lists inside lists a hundred thousand deep stop at the nesting limit.
    const QByteArray deep = Short("D") + QByteArray(100000, '\x01');
    EXPECT_TRUE(ReadPropertyStream(Props({{"A", Int32(7)}}) + deep).size() == 1u);
}

}  // namespace
