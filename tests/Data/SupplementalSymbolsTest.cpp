#include "Data/EmojiCatalog.h"
#include "Data/SupplementalSymbols.h"
#include "Foundation/Text.h"

#include <QSet>
#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

using namespace Qt::StringLiterals;
using pictokey::EmojiItem;
using pictokey::SupplementalSymbols;

namespace {

const EmojiItem* findById(const QString& id)
{
    for (const EmojiItem& item : SupplementalSymbols::supplementalItems()) {
        if (item.id == id)
            return &item;
    }
    return nullptr;
}

TEST(SupplementalSymbols, SeventeenGroupsInTableOrder)
{
    const auto& items = SupplementalSymbols::supplementalItems();
    ASSERT_EQ(items.size(), 461);

    // Consecutive runs of the first keyword (the group name).
    QList<QString> groupNames;
    QList<int> groupSizes;
    for (const EmojiItem& item : items) {
        ASSERT_FALSE(item.keywords.isEmpty());
        if (groupNames.isEmpty() || groupNames.last() != item.keywords.first()) {
            groupNames.append(item.keywords.first());
            groupSizes.append(0);
        }
        ++groupSizes.last();
    }
    const QList<QString> expectedNames{u"箭頭"_s,     u"鍵盤"_s,     u"勾叉與清單"_s, u"星號與幾何"_s, u"數學"_s,
                                       u"貨幣"_s,     u"單位"_s,     u"括號與排版"_s, u"圈號數字"_s,   u"括號數字"_s,
                                       u"黑圈數字"_s, u"零號圈號"_s, u"上標與下標"_s, u"分數"_s,       u"制表線"_s,
                                       u"區塊"_s,     u"常用文書"_s};
    EXPECT_EQ(groupNames, expectedNames);
    EXPECT_EQ(groupSizes, (QList<int>{72, 18, 16, 48, 74, 22, 28, 33, 20, 20, 10, 2, 24, 15, 42, 8, 9}));
}

TEST(SupplementalSymbols, EveryRowIsAWellFormedSymbol)
{
    QSet<QString> ids;
    QSet<QString> values;
    int textPresentation = 0;
    for (const EmojiItem& item : SupplementalSymbols::supplementalItems()) {
        const auto label = item.id.toStdString();
        ids.insert(item.id);
        values.insert(item.value);

        const auto scalars = pictokey::Text::scalars(item.value);
        ASSERT_TRUE(scalars.size() == 1 || (scalars.size() == 2 && scalars[1] == 0xFE0E)) << label;
        if (scalars.size() == 2)
            ++textPresentation;

        EXPECT_EQ(item.id, u"symbol-u"_s + SupplementalSymbols::identifierCode(item.value)) << label;
        EXPECT_EQ(item.kind, EmojiItem::Kind::Symbol) << label;
        EXPECT_EQ(item.category, u"符號"_s) << label;
        EXPECT_FALSE(item.isVariant) << label;
        EXPECT_EQ(item.englishName, pictokey::Text::characterName(scalars[0]).toLower()) << label;
        EXPECT_FALSE(item.englishName.isEmpty()) << label;
        EXPECT_FALSE(item.title.trimmed().isEmpty()) << label;
        // Group name and keywords, then at least one row keyword of its own.
        EXPECT_GE(item.keywords.size(), 3) << label;
        for (const QString& keyword : item.keywords)
            EXPECT_FALSE(pictokey::EmojiCatalog::normalize(keyword).isEmpty()) << label;
    }
    EXPECT_EQ(ids.size(), 461);
    EXPECT_EQ(values.size(), 461);
    EXPECT_EQ(textPresentation, 21);
}

TEST(SupplementalSymbols, IdentifierCodes)
{
    EXPECT_EQ(SupplementalSymbols::identifierCode(u"\u2190"_s), u"2190"_s);
    EXPECT_EQ(SupplementalSymbols::identifierCode(u"\u00A2"_s), u"a2"_s);
    EXPECT_EQ(SupplementalSymbols::identifierCode(u"\u00A9\uFE0E"_s), u"a9-fe0e"_s);
    EXPECT_EQ(SupplementalSymbols::identifierCode(u"$"_s), u"24"_s);

    const EmojiItem* trademark = findById(u"symbol-u2122-fe0e"_s);
    ASSERT_NE(trademark, nullptr);
    EXPECT_EQ(trademark->value, u"\u2122\uFE0E"_s);
    ASSERT_NE(findById(u"symbol-ua2"_s), nullptr);
    ASSERT_NE(findById(u"symbol-ua9-fe0e"_s), nullptr);
}

TEST(SupplementalSymbols, ListedRowsAndRules)
{
    struct Expected {
        const char* id;
        QString title;
        QString englishName;
        QList<QString> keywords;
    };
    const Expected rows[] = {
        {"symbol-u2190",
         u"向左箭頭"_s,
         u"leftwards arrow"_s,
         {u"箭頭"_s, u"箭頭"_s, u"方向"_s, u"arrow"_s, u"direction"_s, u"左"_s, u"left"_s}},
        {"symbol-u2318",
         u"Command 鍵"_s,
         u"place of interest sign"_s,
         {u"鍵盤"_s, u"鍵盤"_s, u"快捷鍵"_s, u"keyboard"_s, u"key"_s, u"shortcut"_s, u"命令鍵"_s, u"蘋果鍵"_s,
          u"command"_s, u"cmd"_s}},
        {"symbol-ubd",
         u"二分之一"_s,
         u"vulgar fraction one half"_s,
         {u"分數"_s, u"分數"_s, u"fraction"_s, u"一半"_s, u"one half"_s, u"1/2"_s}},
        {"symbol-u215a",
         u"六分之五"_s,
         u"vulgar fraction five sixths"_s,
         {u"分數"_s, u"分數"_s, u"fraction"_s, u"five sixths"_s, u"5/6"_s}},
        {"symbol-u2500",
         u"細水平線"_s,
         u"box drawings light horizontal"_s,
         {u"制表線"_s, u"制表線"_s, u"框線"_s, u"表格"_s, u"box drawing"_s, u"border"_s, u"line"_s, u"橫線"_s,
          u"horizontal"_s}},
        {"symbol-u2473",
         u"圈號數字 20"_s,
         u"circled number twenty"_s,
         {u"圈號數字"_s, u"圈號"_s, u"數字"_s, u"帶圈數字"_s, u"circled number"_s, u"number"_s, u"20"_s}},
        {"symbol-u2474",
         u"括號數字 1"_s,
         u"parenthesized digit one"_s,
         {u"括號數字"_s, u"括號數字"_s, u"數字"_s, u"parenthesized number"_s, u"number"_s, u"1"_s}},
        {"symbol-u277f",
         u"黑圈數字 10"_s,
         u"dingbat negative circled number ten"_s,
         {u"黑圈數字"_s, u"黑圈"_s, u"圈號"_s, u"數字"_s, u"negative circled number"_s, u"number"_s, u"10"_s}},
        {"symbol-u24ff",
         u"黑圈數字 0"_s,
         u"negative circled digit zero"_s,
         {u"零號圈號"_s, u"圈號"_s, u"數字"_s, u"number"_s, u"circled number"_s, u"0"_s, u"零"_s}},
        {"symbol-ub2",
         u"上標數字 2"_s,
         u"superscript two"_s,
         {u"上標與下標"_s, u"上標"_s, u"下標"_s, u"指數"_s, u"superscript"_s, u"subscript"_s, u"平方"_s, u"squared"_s,
          u"superscript 2"_s}},
        {"symbol-u208b",
         u"下標減號"_s,
         u"subscript minus"_s,
         {u"上標與下標"_s, u"上標"_s, u"下標"_s, u"指數"_s, u"superscript"_s, u"subscript"_s, u"負號"_s,
          u"subscript minus"_s}},
        {"symbol-u20a1",
         u"科朗符號"_s,
         u"colon sign"_s,
         {u"貨幣"_s, u"貨幣"_s, u"錢幣"_s, u"幣別"_s, u"currency"_s, u"money"_s, u"哥斯大黎加"_s, u"colon"_s,
          u"crc"_s}},
        {"symbol-u212a",
         u"克氏溫度"_s,
         u"kelvin sign"_s,
         {u"單位"_s, u"單位"_s, u"測量"_s, u"unit"_s, u"measurement"_s, u"絕對溫度"_s, u"開爾文"_s, u"kelvin"_s}},
    };
    for (const auto& expected : rows) {
        const EmojiItem* item = findById(QString::fromLatin1(expected.id));
        ASSERT_NE(item, nullptr) << expected.id;
        EXPECT_EQ(item->title, expected.title) << expected.id;
        EXPECT_EQ(item->englishName, expected.englishName) << expected.id;
        EXPECT_EQ(item->keywords, expected.keywords) << expected.id;
    }
}

// Every value, group by group in row order, as the table lists it: a mistyped scalar or a
// missing text-presentation selector changes what is inserted.
constexpr char32_t t = 0x1000000; // the value carries U+FE0E after its scalar

QList<QString> values(std::initializer_list<char32_t> scalars)
{
    QList<QString> result;
    for (char32_t scalar : scalars) {
        const char32_t base = scalar & ~t;
        QString value = QString::fromUcs4(&base, 1);
        if (scalar & t)
            value.append(QChar(0xFE0E));
        result.append(value);
    }
    return result;
}

QList<QString> run(char32_t first, char32_t last)
{
    QList<QString> result;
    for (char32_t scalar = first; scalar <= last; ++scalar)
        result.append(QString::fromUcs4(&scalar, 1));
    return result;
}

TEST(SupplementalSymbols, ValuesAreTheTableRowsInOrder)
{
    const std::pair<QString, QList<QString>> groups[] = {
        {u"箭頭"_s,
         values({0x2190,     0x2191, 0x2192,     0x2193,     0x2194 | t, 0x2195 | t, 0x2196 | t, 0x2197 | t, 0x2198 | t,
                 0x2199 | t, 0x219A, 0x219B,     0x219C,     0x219D,     0x219E,     0x21A0,     0x21A2,     0x21A3,
                 0x21A4,     0x21A6, 0x21A9 | t, 0x21AA | t, 0x21AB,     0x21AC,     0x21AD,     0x21AE,     0x21B0,
                 0x21B1,     0x21B2, 0x21B3,     0x21B4,     0x21B5,     0x21B6,     0x21B7,     0x21BA,     0x21BB,
                 0x21BC,     0x21BD, 0x21C0,     0x21C1,     0x21C4,     0x21C5,     0x21C6,     0x21CB,     0x21CC,
                 0x21D0,     0x21D1, 0x21D2,     0x21D3,     0x21D4,     0x21D5,     0x21D6,     0x21D7,     0x21D8,
                 0x21D9,     0x21E0, 0x21E1,     0x21E2,     0x21E3,     0x21E4,     0x21E5,     0x21E6,     0x21E8,
                 0x21E9,     0x21EA, 0x27F5,     0x27F6,     0x27F7,     0x27F8,     0x27F9,     0x27FA,     0x27FC})},
        {u"鍵盤"_s,
         values({0x2318, 0x2325, 0x2303, 0x21E7, 0x238B, 0x232B, 0x2326, 0x23CE, 0x2324, 0x2423, 0x23CF | t, 0x23FB,
                 0x23FC, 0x23FD, 0x23FE, 0x2327, 0x2302, 0x2328 | t})},
        {u"勾叉與清單"_s,
         values({0x2713, 0x2714 | t, 0x2717, 0x2718, 0x2610, 0x2611 | t, 0x2612, 0x2022, 0x25E6, 0x2023, 0x2043, 0x203B,
                 0x2020, 0x2021, 0x00A7, 0x00B6})},
        {u"星號與幾何"_s,
         values({0x2605,     0x2606, 0x2726,     0x2727,     0x2729,     0x272A, 0x272B, 0x272C, 0x272D,     0x272E,
                 0x272F,     0x2730, 0x2731,     0x2733 | t, 0x2734 | t, 0x273B, 0x273D, 0x2756, 0x25CF,     0x25CB,
                 0x25CE,     0x25C9, 0x25CC,     0x25D0,     0x25D1,     0x25D2, 0x25D3, 0x25D4, 0x25D5,     0x25A0,
                 0x25A1,     0x25A3, 0x25AA | t, 0x25AB | t, 0x25B2,     0x25B3, 0x25BC, 0x25BD, 0x25C0 | t, 0x25C1,
                 0x25B6 | t, 0x25B7, 0x25C6,     0x25C7,     0x25C8,     0x2B1F, 0x2B20, 0x2B21})},
        {u"數學"_s,
         values({0x00B1, 0x2213, 0x00D7, 0x00F7, 0x2212, 0x2217, 0x22C5, 0x2219, 0x221A, 0x221B, 0x221C, 0x221E, 0x221D,
                 0x2260, 0x2248, 0x2243, 0x2245, 0x2261, 0x2262, 0x2264, 0x2265, 0x226A, 0x226B, 0x226E, 0x226F, 0x2272,
                 0x2273, 0x2211, 0x220F, 0x2210, 0x222B, 0x222C, 0x222D, 0x222E, 0x2202, 0x2207, 0x2206, 0x2208, 0x2209,
                 0x220B, 0x220C, 0x2205, 0x2229, 0x222A, 0x2282, 0x2283, 0x2286, 0x2287, 0x2284, 0x2285, 0x228A, 0x228B,
                 0x2200, 0x2203, 0x2204, 0x00AC, 0x2227, 0x2228, 0x2295, 0x2297, 0x22A5, 0x2225, 0x2226, 0x2220, 0x2221,
                 0x2234, 0x2235, 0x2236, 0x2237, 0x2026, 0x22EE, 0x22EF, 0x22F0, 0x22F1})},
        {u"貨幣"_s, values({0x0024, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x20AC, 0x20A9, 0x0E3F, 0x20AB, 0x20B9, 0x20B1,
                            0x20BD, 0x20BA, 0x20B4, 0x20AA, 0x20A6, 0x20A1, 0x20BF, 0x20AD, 0x20AE, 0x20B2, 0x20B5})},
        {u"單位"_s, values({0x00B0, 0x2103, 0x2109, 0x212A, 0x00B5, 0x2030, 0x2031, 0x2113, 0x210F, 0x2126,
                            0x212B, 0x339C, 0x339D, 0x339E, 0x33A1, 0x33A5, 0x338E, 0x338F, 0x3396, 0x3397,
                            0x3390, 0x3391, 0x3392, 0x3393, 0x33A7, 0x33A8, 0x33BE, 0x33AA})},
        {u"括號與排版"_s,
         values({0xFF08, 0xFF09, 0xFF3B, 0xFF3D, 0xFF5B, 0xFF5D, 0x300C, 0x300D, 0x300E, 0x300F, 0x3010,
                 0x3011, 0x3014, 0x3015, 0x3008, 0x3009, 0x300A, 0x300B, 0x201C, 0x201D, 0x2018, 0x2019,
                 0x00AB, 0x00BB, 0x2039, 0x203A, 0x2013, 0x2014, 0x2027, 0x00B7, 0x2025, 0x203E, 0xFF3F})},
        {u"圈號數字"_s, run(0x2460, 0x2473)},
        {u"括號數字"_s, run(0x2474, 0x2487)},
        {u"黑圈數字"_s, run(0x2776, 0x277F)},
        {u"零號圈號"_s, values({0x24EA, 0x24FF})},
        {u"上標與下標"_s,
         values({0x2070, 0x00B9, 0x00B2, 0x00B3, 0x2074, 0x2075, 0x2076, 0x2077, 0x2078, 0x2079, 0x207A, 0x207B,
                 0x2080, 0x2081, 0x2082, 0x2083, 0x2084, 0x2085, 0x2086, 0x2087, 0x2088, 0x2089, 0x208A, 0x208B})},
        {u"分數"_s,
         values({0x00BD, 0x2153, 0x2154, 0x00BC, 0x00BE, 0x2155, 0x2156, 0x2157, 0x2158, 0x2159, 0x215A, 0x215B, 0x215C,
                 0x215D, 0x215E})},
        {u"制表線"_s, values({0x2500, 0x2502, 0x250C, 0x2510, 0x2514, 0x2518, 0x251C, 0x2524, 0x252C, 0x2534, 0x253C,
                              0x2501, 0x2503, 0x250F, 0x2513, 0x2517, 0x251B, 0x2523, 0x252B, 0x2533, 0x253B, 0x254B,
                              0x2550, 0x2551, 0x2554, 0x2557, 0x255A, 0x255D, 0x2560, 0x2563, 0x2566, 0x2569, 0x256C,
                              0x256D, 0x256E, 0x2570, 0x256F, 0x2571, 0x2572, 0x2573, 0x2504, 0x2506})},
        {u"區塊"_s, values({0x2580, 0x2584, 0x2588, 0x258C, 0x2590, 0x2591, 0x2592, 0x2593})},
        {u"常用文書"_s, values({0x00A9 | t, 0x00AE | t, 0x2122 | t, 0x2120, 0x2117, 0x2116, 0x2105, 0x211E, 0x2121})},
    };
    QList<QString> expected;
    for (const auto& [name, groupValues] : groups) {
        QList<QString> actual;
        for (const EmojiItem& item : SupplementalSymbols::supplementalItems()) {
            if (item.keywords.value(0) == name)
                actual.append(item.value);
        }
        EXPECT_EQ(actual, groupValues) << name.toStdString();
        expected << groupValues;
    }
    QList<QString> all;
    for (const EmojiItem& item : SupplementalSymbols::supplementalItems())
        all.append(item.value);
    EXPECT_EQ(all, expected);
}

// Three values are compatibility letters, not in composed form: the catalog compares
// composed values, so the table must keep them as they are.
TEST(SupplementalSymbols, KeepsCompatibilityLettersUncomposed)
{
    for (const char* id : {"symbol-u212a", "symbol-u2126", "symbol-u212b"}) {
        const EmojiItem* item = findById(QString::fromLatin1(id));
        ASSERT_NE(item, nullptr) << id;
        EXPECT_NE(pictokey::Text::nfc(item->value), item->value) << id;
    }
}

} // namespace
