#include "Data/EmojiCatalog.h"
#include "Data/SupplementalSymbols.h"
#include "Foundation/Text.h"

#include <QSet>
#include <gtest/gtest.h>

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
    const QList<QString> expectedNames{u"箭頭"_s, u"鍵盤"_s, u"勾叉與清單"_s, u"星號與幾何"_s, u"數學"_s,
                                       u"貨幣"_s, u"單位"_s, u"括號與排版"_s, u"圈號數字"_s, u"括號數字"_s,
                                       u"黑圈數字"_s, u"零號圈號"_s, u"上標與下標"_s, u"分數"_s, u"制表線"_s,
                                       u"區塊"_s, u"常用文書"_s};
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
        EXPECT_EQ(item.kind, EmojiItem::Kind::symbol) << label;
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
        {"symbol-u2190", u"向左箭頭"_s, u"leftwards arrow"_s,
         {u"箭頭"_s, u"箭頭"_s, u"方向"_s, u"arrow"_s, u"direction"_s, u"左"_s, u"left"_s}},
        {"symbol-u2318", u"Command 鍵"_s, u"place of interest sign"_s,
         {u"鍵盤"_s, u"鍵盤"_s, u"快捷鍵"_s, u"keyboard"_s, u"key"_s, u"shortcut"_s, u"命令鍵"_s, u"蘋果鍵"_s,
          u"command"_s, u"cmd"_s}},
        {"symbol-ubd", u"二分之一"_s, u"vulgar fraction one half"_s,
         {u"分數"_s, u"分數"_s, u"fraction"_s, u"一半"_s, u"one half"_s, u"1/2"_s}},
        {"symbol-u215a", u"六分之五"_s, u"vulgar fraction five sixths"_s,
         {u"分數"_s, u"分數"_s, u"fraction"_s, u"five sixths"_s, u"5/6"_s}},
        {"symbol-u2500", u"細水平線"_s, u"box drawings light horizontal"_s,
         {u"制表線"_s, u"制表線"_s, u"框線"_s, u"表格"_s, u"box drawing"_s, u"border"_s, u"line"_s, u"橫線"_s,
          u"horizontal"_s}},
        {"symbol-u2473", u"圈號數字 20"_s, u"circled number twenty"_s,
         {u"圈號數字"_s, u"圈號"_s, u"數字"_s, u"帶圈數字"_s, u"circled number"_s, u"number"_s, u"20"_s}},
        {"symbol-u2474", u"括號數字 1"_s, u"parenthesized digit one"_s,
         {u"括號數字"_s, u"括號數字"_s, u"數字"_s, u"parenthesized number"_s, u"number"_s, u"1"_s}},
        {"symbol-u277f", u"黑圈數字 10"_s, u"dingbat negative circled number ten"_s,
         {u"黑圈數字"_s, u"黑圈"_s, u"圈號"_s, u"數字"_s, u"negative circled number"_s, u"number"_s, u"10"_s}},
        {"symbol-u24ff", u"黑圈數字 0"_s, u"negative circled digit zero"_s,
         {u"零號圈號"_s, u"圈號"_s, u"數字"_s, u"number"_s, u"circled number"_s, u"0"_s, u"零"_s}},
        {"symbol-ub2", u"上標數字 2"_s, u"superscript two"_s,
         {u"上標與下標"_s, u"上標"_s, u"下標"_s, u"指數"_s, u"superscript"_s, u"subscript"_s, u"平方"_s,
          u"squared"_s, u"superscript 2"_s}},
        {"symbol-u208b", u"下標減號"_s, u"subscript minus"_s,
         {u"上標與下標"_s, u"上標"_s, u"下標"_s, u"指數"_s, u"superscript"_s, u"subscript"_s, u"負號"_s,
          u"subscript minus"_s}},
        {"symbol-u20a1", u"科朗符號"_s, u"colon sign"_s,
         {u"貨幣"_s, u"貨幣"_s, u"錢幣"_s, u"幣別"_s, u"currency"_s, u"money"_s, u"哥斯大黎加"_s, u"colon"_s,
          u"crc"_s}},
        {"symbol-u212a", u"克氏溫度"_s, u"kelvin sign"_s,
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
