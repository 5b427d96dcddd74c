#include "Data/EmojiCatalog.h"
#include "Data/EmojiItem.h"
#include "Foundation/Bundle.h"
#include "Foundation/Json.h"
#include "Support/TempDir.h"

#include "DataTestSupport.h"

#include <QFile>
#include <QHash>
#include <QSet>
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <iterator>
#include <unordered_set>

using namespace Qt::StringLiterals;
using pictokey::Bundle;
using pictokey::EmojiCatalog;
using pictokey::EmojiItem;
using pictokey::JsonValue;
using pictokey::testing::scalars;

namespace {

EmojiItem emojiWithKeywords(QList<QString> keywords)
{
    return EmojiItem{u"1f431"_s,          u"🐱"_s, u"貓臉"_s, u"cat face"_s, EmojiItem::Kind::Emoji, u"動物與自然"_s,
                     std::move(keywords), false};
}

const EmojiItem* findById(const QList<EmojiItem>& items, const QString& id)
{
    for (const EmojiItem& item : items) {
        if (item.id == id)
            return &item;
    }
    return nullptr;
}

EmojiItem builtInKaomoji(const QString& id)
{
    const EmojiItem* item = findById(EmojiCatalog::builtInKaomoji(), id);
    if (!item) {
        ADD_FAILURE() << "no kaomoji " << id.toStdString();
        return {};
    }
    return *item;
}

// ---------------------------------------------------------------------------------------
// Normalisation

struct NormalizeCase {
    const char* label;
    QString input;
    QString expected;
};

TEST(EmojiCatalogNormalize, FoldsCaseWidthAndAccentsAndDropsSeparators)
{
    const NormalizeCase cases[] = {
        {"two words", u"table flip"_s, u"tableflip"_s},
        {"capitals and blank", u"Grinning Face"_s, u"grinningface"_s},
        {"full-width letters", u"ＨＥＬＬＯ ｗｏｒｌｄ"_s, u"helloworld"_s},
        {"full-width colon and digits", u"：ｓｍｉｌｅ１２"_s, u"smile12"_s},
        {"accents", u"Crème Brûlée Ñandú"_s, u"cremebruleenandu"_s},
        {"decomposed accent", u"cafe\u0301"_s, u"cafe"_s},
        {"only dropped characters", u"  _-:\t\r\n\u3000：＿\u00A0"_s, u""_s},
        {"empty", u""_s, u""_s},
        {"separators inside", u"thumbs_up-sign:ok"_s, u"thumbsupsignok"_s},
        {"Han kept whole", u"貓咪 Cat"_s, u"貓咪cat"_s},
        {"emoji kept", u"🐱 Cat"_s, u"🐱cat"_s},
        {"other punctuation kept", u"1/2 <3 :-)"_s, u"1/2<3)"_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EmojiCatalog::normalize(c.input), c.expected) << c.label;
}

// Plain ASCII and Han text take a shortcut; it must agree with the full Unicode route,
// which a trailing accented letter forces on the same text.
TEST(EmojiCatalogNormalize, ShortcutAgreesWithFullRoute)
{
    const QString samples[] = {
        u"Hello World"_s, u"a_b-c:d"_s, u"\r\n tab\tX"_s, u"貓咪 Happy"_s, u"ABC-xyz_123"_s,
        u"Song Jian"_s,   u"(x_x)"_s,   u"不知道"_s,      u"m(_ _)m"_s,    u"\u3400\u9FA5 Q"_s,
    };
    for (const QString& sample : samples) {
        EXPECT_EQ(EmojiCatalog::normalize(sample + u"É"_s), EmojiCatalog::normalize(sample) + u"e"_s)
            << sample.toStdString();
    }
}

// ---------------------------------------------------------------------------------------
// Default search keywords

struct KeywordCase {
    const char* label;
    EmojiItem item;
    QList<QString> expected;
};

TEST(EmojiItemDefaultSearchKeywords, FollowsSourceOrderAndDropsRepeats)
{
    const EmojiItem ownExpression{u"custom-1"_s, u"(^_^)"_s, u"我的臉"_s, u""_s, EmojiItem::Kind::Kaomoji,
                                  u"顏文字"_s,   {},         false};
    const EmojiItem emojiIgnoresNames{
        u"1f600"_s,      u"😀"_s,       u"笑臉"_s, u"grinning face"_s, EmojiItem::Kind::Emoji,
        u"表情與情緒"_s, {u"smile"_s}, false};
    const KeywordCase cases[] = {
        {"title and English name first, for other kinds",
         builtInKaomoji(u"kaomoji-shrug"_s),
         {u"聳肩"_s, u"shrug"_s, u"不知道"_s, u"無所謂"_s, u"song jian"_s}},
        {"keyword repeating the English name once normalised",
         builtInKaomoji(u"kaomoji-tableflip"_s),
         {u"掀桌"_s, u"table flip"_s, u"崩潰"_s, u"生氣"_s}},
        {"own expression: empty English name skipped", ownExpression, {u"我的臉"_s}},
        {"emoji: keywords only", emojiIgnoresNames, {u"smile"_s}},
        {"first spelling kept untrimmed", emojiWithKeywords({u" Word"_s, u"word"_s, u""_s}), {u" Word"_s}},
        {"blank entries skipped", emojiWithKeywords({u" \n"_s, u"\u3000"_s, u"cat"_s, u"CAT "_s}), {u"cat"_s}},
        {"a lone hyphen kept once", emojiWithKeywords({u"-"_s, u"-"_s}), {u"-"_s}},
        {"underscore and hyphen differ", emojiWithKeywords({u"_"_s, u"-"_s}), {u"_"_s, u"-"_s}},
        {"hyphen inside a word is no separate key",
         emojiWithKeywords({u"cat-face"_s, u"catface"_s, u"-"_s}),
         {u"cat-face"_s, u"-"_s}},
        {"composed key for dropped-only text",
         emojiWithKeywords({u"-\u0301"_s, u"-\u0301"_s, u"_"_s}),
         {u"-\u0301"_s, u"_"_s}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.item.defaultSearchKeywords(), c.expected) << c.label;
}

// ---------------------------------------------------------------------------------------
// Kind, equality and hash

TEST(EmojiItemKind, StoredStringsRoundTrip)
{
    for (auto kind :
         {EmojiItem::Kind::Emoji, EmojiItem::Kind::Kaomoji, EmojiItem::Kind::ASCII, EmojiItem::Kind::Symbol}) {
        EXPECT_EQ(pictokey::kindFromString(pictokey::toString(kind)), kind);
    }
    EXPECT_EQ(pictokey::toString(EmojiItem::Kind::ASCII), u"ascii"_s);
    EXPECT_FALSE(pictokey::kindFromString(u"Emoji"_s));
    EXPECT_FALSE(pictokey::kindFromString(u"sticker"_s));
    EXPECT_FALSE(pictokey::kindFromString(u""_s));
}

TEST(EmojiItemIdentity, EveryFieldTakesPartInEqualityAndHash)
{
    const EmojiItem base = emojiWithKeywords({u"ab"_s});
    QList<EmojiItem> changed(8, base);
    changed[0].id = u"other"_s;
    changed[1].value = u"🐈"_s;
    changed[2].title = u"貓"_s;
    changed[3].englishName = u"cat"_s;
    changed[4].kind = EmojiItem::Kind::Symbol;
    changed[5].category = u"符號"_s;
    changed[6].keywords = {u"a"_s, u"b"_s};
    changed[7].isVariant = true;

    std::unordered_set<EmojiItem> set{base};
    QSet<EmojiItem> qset{base};
    for (qsizetype i = 0; i < changed.size(); ++i) {
        EXPECT_NE(changed[i], base) << i;
        EXPECT_NE(std::hash<EmojiItem>{}(changed[i]), std::hash<EmojiItem>{}(base)) << i;
        set.insert(changed[i]);
        qset.insert(changed[i]);
    }
    // The copy is what this test is about.
    const EmojiItem copy = base; // NOLINT(performance-unnecessary-copy-initialization)
    EXPECT_EQ(copy, base);
    EXPECT_EQ(std::hash<EmojiItem>{}(copy), std::hash<EmojiItem>{}(base));
    set.insert(copy);
    qset.insert(copy);
    EXPECT_EQ(set.size(), 9u);
    EXPECT_EQ(qset.size(), 9);
}

// ---------------------------------------------------------------------------------------
// Built-in tables

TEST(EmojiCatalogBuiltIns, KaomojiAndAsciiFacesInTheirOrder)
{
    const auto& kaomoji = EmojiCatalog::builtInKaomoji();
    const auto& ascii = EmojiCatalog::builtInAsciiFaces();
    const QList<QString> kaomojiIds{u"kaomoji-shrug"_s, u"kaomoji-tableflip"_s, u"kaomoji-happy"_s, u"kaomoji-cry"_s,
                                    u"kaomoji-dance"_s, u"kaomoji-cute"_s,      u"kaomoji-sorry"_s, u"kaomoji-angry"_s,
                                    u"kaomoji-kiss"_s,  u"kaomoji-cat"_s,       u"kaomoji-lurk"_s,  u"kaomoji-dead"_s};
    const QList<QString> asciiIds{u"ascii-smile"_s, u"ascii-grin"_s,    u"ascii-wink"_s,     u"ascii-sad"_s,
                                  u"ascii-cry"_s,   u"ascii-tongue"_s,  u"ascii-surprise"_s, u"ascii-heart"_s,
                                  u"ascii-cool"_s,  u"ascii-neutral"_s, u"ascii-kiss"_s,     u"ascii-confused"_s};
    ASSERT_EQ(kaomoji.size(), 12);
    ASSERT_EQ(ascii.size(), 12);
    QSet<QString> values;
    for (qsizetype i = 0; i < 12; ++i) {
        EXPECT_EQ(kaomoji[i].id, kaomojiIds[i]);
        EXPECT_EQ(kaomoji[i].kind, EmojiItem::Kind::Kaomoji);
        EXPECT_EQ(kaomoji[i].category, u"顏文字"_s);
        EXPECT_FALSE(kaomoji[i].isVariant);
        EXPECT_FALSE(kaomoji[i].title.isEmpty());
        EXPECT_FALSE(kaomoji[i].englishName.isEmpty());

        EXPECT_EQ(ascii[i].id, asciiIds[i]);
        EXPECT_EQ(ascii[i].kind, EmojiItem::Kind::ASCII);
        EXPECT_EQ(ascii[i].category, u"ASCII"_s);
        EXPECT_FALSE(ascii[i].isVariant);
        for (QChar c : ascii[i].value)
            EXPECT_TRUE(c.unicode() >= 0x20 && c.unicode() < 0x7F) << ascii[i].id.toStdString();
        values << kaomoji[i].value << ascii[i].value;
    }
    EXPECT_EQ(values.size(), 24);
    // Look-alikes: the shrug's arm is U+30C4 KATAKANA TU, the cat's cheeks U+0E05.
    EXPECT_EQ(kaomoji[0].value, u"\u00AF\\_(\u30C4)_/\u00AF"_s);
    EXPECT_EQ(kaomoji[9].value, u"\u0E05^\u2022\uFECC\u2022^\u0E05"_s);
    EXPECT_EQ(ascii[9].value, u":-|"_s);
}

// The rows as listed, values by code point: several characters have look-alikes that a
// retyped table would silently swap in.
TEST(EmojiCatalogBuiltIns, RowsHoldTheListedValuesNamesAndKeywords)
{
    struct Row {
        const char* id;
        QString value;
        QString title;
        QString englishName;
        QList<QString> keywords;
    };
    const Row rows[] = {
        {"kaomoji-shrug",
         scalars({0x00AF, 0x005C, 0x005F, 0x0028, 0x30C4, 0x0029, 0x005F, 0x002F, 0x00AF}),
         u"聳肩"_s,
         u"shrug"_s,
         {u"不知道"_s, u"無所謂"_s, u"song jian"_s}},
        {"kaomoji-tableflip",
         scalars({0x0028, 0x256F, 0x00B0, 0x25A1, 0x00B0, 0x0029, 0x256F, 0xFE35, 0x0020, 0x253B, 0x2501, 0x253B}),
         u"掀桌"_s,
         u"table flip"_s,
         {u"崩潰"_s, u"生氣"_s, u"tableflip"_s}},
        {"kaomoji-happy",
         scalars({0x0028, 0xFF89, 0x25D5, 0x30EE, 0x25D5, 0x0029, 0xFF89, 0x002A, 0x003A, 0xFF65, 0xFF9F, 0x2727}),
         u"開心撒花"_s,
         u"happy"_s,
         {u"撒花"_s, u"歡呼"_s}},
        {"kaomoji-cry",
         scalars({0xFF61, 0xFF9F, 0x0028, 0xFF9F, 0x00B4, 0x0414, 0xFF40, 0xFF9F, 0x0029, 0xFF9F, 0xFF61}),
         u"哭哭"_s,
         u"cry"_s,
         {u"大哭"_s, u"難過"_s}},
        {"kaomoji-dance",
         scalars({0x250C, 0x0028, 0x30FB, 0x3002, 0x30FB, 0x0029, 0x2518, 0x266A}),
         u"跳舞"_s,
         u"dance"_s,
         {u"音樂"_s, u"開心"_s}},
        {"kaomoji-cute",
         scalars({0x0028, 0xFF61, 0x2022, 0x0300, 0x1D17, 0x002D, 0x0029, 0x2727}),
         u"俏皮"_s,
         u"cute"_s,
         {u"可愛"_s, u"wink"_s}},
        {"kaomoji-sorry",
         scalars({0x006D, 0x0028, 0x005F, 0x0020, 0x005F, 0x0029, 0x006D}),
         u"抱歉"_s,
         u"sorry"_s,
         {u"道歉"_s, u"拜託"_s}},
        {"kaomoji-angry",
         scalars({0x0028, 0x256C, 0x0020, 0x00D2, 0xFE4F, 0x00D3, 0x0029}),
         u"生氣"_s,
         u"angry"_s,
         {u"火大"_s, u"不爽"_s}},
        {"kaomoji-kiss",
         scalars({0x0028, 0x0020, 0x02D8, 0x0020, 0x00B3, 0x02D8, 0x0029, 0x2665}),
         u"親親"_s,
         u"kiss"_s,
         {u"愛你"_s, u"撒嬌"_s}},
        {"kaomoji-cat",
         scalars({0x0E05, 0x005E, 0x2022, 0xFECC, 0x2022, 0x005E, 0x0E05}),
         u"貓咪"_s,
         u"cat"_s,
         {u"貓"_s, u"喵"_s}},
        {"kaomoji-lurk", scalars({0x007C, 0x0434, 0xFF65, 0x0029}), u"探頭"_s, u"lurk"_s, {u"偷看"_s, u"peek"_s}},
        {"kaomoji-dead", scalars({0x0028, 0x0078, 0x005F, 0x0078, 0x0029}), u"昏倒"_s, u"dead"_s, {u"暈"_s, u"累"_s}},
        {"ascii-smile", u":-)"_s, u"微笑"_s, u"smile"_s, {u"開心"_s, u"happy"_s}},
        {"ascii-grin", u":-D"_s, u"大笑"_s, u"grin"_s, {u"笑死"_s, u"laugh"_s}},
        {"ascii-wink", u";-)"_s, u"眨眼"_s, u"wink"_s, {u"俏皮"_s}},
        {"ascii-sad", u":-("_s, u"難過"_s, u"sad"_s, {u"傷心"_s}},
        {"ascii-cry", u":'("_s, u"哭哭"_s, u"cry"_s, {u"流淚"_s}},
        {"ascii-tongue", u":-P"_s, u"吐舌"_s, u"tongue"_s, {u"調皮"_s}},
        {"ascii-surprise", u":-O"_s, u"驚訝"_s, u"surprised"_s, {u"傻眼"_s}},
        {"ascii-heart", u"<3"_s, u"愛心"_s, u"heart"_s, {u"愛你"_s, u"love"_s}},
        {"ascii-cool", u"B-)"_s, u"酷"_s, u"cool"_s, {u"墨鏡"_s}},
        {"ascii-neutral", scalars({0x003A, 0x002D, 0x007C}), u"無言"_s, u"neutral"_s, {u"無表情"_s}},
        {"ascii-kiss", u":-*"_s, u"親親"_s, u"kiss"_s, {u"親吻"_s}},
        {"ascii-confused", u":-/"_s, u"困惑"_s, u"confused"_s, {u"疑惑"_s}},
    };
    QList<EmojiItem> items = EmojiCatalog::builtInKaomoji();
    items << EmojiCatalog::builtInAsciiFaces();
    ASSERT_EQ(items.size(), static_cast<qsizetype>(std::size(rows)));
    for (qsizetype i = 0; i < items.size(); ++i) {
        const Row& row = rows[i];
        EXPECT_EQ(items[i].id, QString::fromLatin1(row.id));
        EXPECT_EQ(items[i].value, row.value) << row.id;
        EXPECT_EQ(items[i].title, row.title) << row.id;
        EXPECT_EQ(items[i].englishName, row.englishName) << row.id;
        EXPECT_EQ(items[i].keywords, row.keywords) << row.id;
    }
}

// ---------------------------------------------------------------------------------------
// Catalog resource reader

JsonValue validElement(const char* id = "1f44d")
{
    return JsonValue{{"id", id},
                     {"value", "👍"},
                     {"title", "讚"},
                     {"englishName", "thumbs up"},
                     {"kind", "emoji"},
                     {"category", "人物與手勢"},
                     {"keywords", {"讚", "thumbs up", "+1"}},
                     {"isVariant", false}};
}

QByteArray arrayOf(std::initializer_list<JsonValue> elements)
{
    return pictokey::Json::compact(JsonValue::array_t(elements));
}

TEST(EmojiCatalogResource, DecodesEveryField)
{
    JsonValue variant = validElement("1f44d-1f3fd");
    variant["value"] = "👍🏽";
    variant["isVariant"] = true;
    variant["kind"] = "symbol";
    variant["extra"] = 1; // unknown keys are ignored

    const auto items = EmojiCatalog::readCatalogResource(arrayOf({validElement(), variant}));
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0],
              (EmojiItem{u"1f44d"_s,
                         u"👍"_s,
                         u"讚"_s,
                         u"thumbs up"_s,
                         EmojiItem::Kind::Emoji,
                         u"人物與手勢"_s,
                         {u"讚"_s, u"thumbs up"_s, u"+1"_s},
                         false}));
    EXPECT_EQ(items[1].id, u"1f44d-1f3fd"_s);
    EXPECT_EQ(items[1].kind, EmojiItem::Kind::Symbol);
    EXPECT_TRUE(items[1].isVariant);
    EXPECT_TRUE(EmojiCatalog::readCatalogResource(QByteArray("[]")).isEmpty());
}

TEST(EmojiCatalogResource, OneBadElementDiscardsEverything)
{
    struct Fault {
        const char* label;
        std::function<void(JsonValue&)> apply;
    };
    const Fault faults[] = {
        {"unknown kind", [](JsonValue& e) { e["kind"] = "sticker"; }},
        {"kind in capitals", [](JsonValue& e) { e["kind"] = "Emoji"; }},
        {"missing id", [](JsonValue& e) { e.erase("id"); }},
        {"missing value", [](JsonValue& e) { e.erase("value"); }},
        {"missing title", [](JsonValue& e) { e.erase("title"); }},
        {"missing englishName", [](JsonValue& e) { e.erase("englishName"); }},
        {"missing kind", [](JsonValue& e) { e.erase("kind"); }},
        {"missing category", [](JsonValue& e) { e.erase("category"); }},
        {"missing keywords", [](JsonValue& e) { e.erase("keywords"); }},
        {"missing isVariant", [](JsonValue& e) { e.erase("isVariant"); }},
        {"numeric id", [](JsonValue& e) { e["id"] = 128077; }},
        {"null title", [](JsonValue& e) { e["title"] = nullptr; }},
        {"keywords as text", [](JsonValue& e) { e["keywords"] = "讚"; }},
        {"number among keywords",
         [](JsonValue& e) {
             e["keywords"] = JsonValue::array({"讚", 1});
         }},
        {"flag as text", [](JsonValue& e) { e["isVariant"] = "false"; }},
        {"flag as number", [](JsonValue& e) { e["isVariant"] = 0; }},
        {"element not an object", [](JsonValue& e) { e = JsonValue::array({"1f44d"}); }},
    };
    for (const auto& fault : faults) {
        JsonValue bad = validElement("2764-fe0f");
        fault.apply(bad);
        const auto items = EmojiCatalog::readCatalogResource(arrayOf({validElement(), bad, validElement("1f600")}));
        EXPECT_TRUE(items.isEmpty()) << fault.label;
    }
}

TEST(EmojiCatalogResource, UnusableDocumentsGiveNothing)
{
    const QByteArray documents[] = {
        QByteArray(),
        QByteArray("not json"),
        QByteArray("[{\"id\":"),
        pictokey::Json::compact(validElement()), // an object, not an array
        QByteArray("null"),
    };
    for (const QByteArray& document : documents)
        EXPECT_TRUE(EmojiCatalog::readCatalogResource(document).isEmpty()) << document.constData();
}

TEST(EmojiCatalogResource, ReadsThroughABundle)
{
    pictokey::testing::TempDir dir;
    ASSERT_TRUE(dir.isValid());
    const Bundle bundle(dir.path());
    EXPECT_TRUE(EmojiCatalog::readCatalogResource(bundle).isEmpty()); // no resource at all

    QFile file(dir.file(u"emoji-catalog.json"_s));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(arrayOf({validElement(), validElement("1f600")}));
    file.close();
    const auto items = EmojiCatalog::readCatalogResource(bundle);
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[1].id, u"1f600"_s);
}

// The generated resource compiled into the program.
TEST(EmojiCatalogResource, BundledCatalogHasThumbsUpWithFiveTones)
{
    const auto items = EmojiCatalog::readCatalogResource();
    ASSERT_FALSE(items.isEmpty()) << "emoji-catalog.json is missing or does not decode";

    const EmojiItem* thumbsUp = findById(items, u"1f44d"_s);
    ASSERT_NE(thumbsUp, nullptr);
    EXPECT_FALSE(thumbsUp->isVariant);
    EXPECT_EQ(thumbsUp->kind, EmojiItem::Kind::Emoji);

    QHash<QString, const EmojiItem*> nonVariantByValue;
    for (const EmojiItem& item : items) {
        if (!item.isVariant)
            nonVariantByValue.insert(item.value, &item);
    }
    const auto baseValue = [](const QString& value) {
        QString key;
        for (char32_t c : value.toUcs4()) {
            if ((c >= 0x1F3FB && c <= 0x1F3FF) || c == 0xFE0F)
                continue;
            key.append(QString::fromUcs4(&c, 1));
        }
        return key;
    };

    const char* tones[] = {"1f3fb", "1f3fc", "1f3fd", "1f3fe", "1f3ff"};
    for (const char* tone : tones) {
        const EmojiItem* variant = findById(items, u"1f44d-"_s + QString::fromLatin1(tone));
        ASSERT_NE(variant, nullptr) << tone;
        EXPECT_TRUE(variant->isVariant) << tone;
        EXPECT_EQ(nonVariantByValue.value(baseValue(variant->value)), thumbsUp) << tone;
    }
}

} // namespace
