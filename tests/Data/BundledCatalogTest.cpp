// The generated catalog resource as a new user meets it: what a few keywords offer, the
// symbol-like emoji, and the mixed-tone pairs whose plain form is another code point.
// Regenerating the resource must keep every row of these tables true.
#include "Data/EmojiCatalog.h"
#include "Data/LibraryNavigation.h"

#include "Foundation/Text.h"

#include "DataTestSupport.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace pictokey;
using namespace Qt::StringLiterals;
using namespace pictokey::testing;

namespace {

bool isToneModifier(char32_t c)
{
    return c >= 0x1F3FB && c <= 0x1F3FF;
}

// Two people of different tones whose toneless form is no item: 🫱🏻‍🫲🏼,
// 🧑🏻‍❤️‍💋‍🧑🏼
// ...
bool isMixedTonePair(const EmojiCatalog& catalog, const EmojiItem& item)
{
    QSet<char32_t> tones;
    for (char32_t c : Text::scalars(item.value)) {
        if (isToneModifier(c))
            tones.insert(c);
    }
    if (tones.size() < 2)
        return false;
    for (const EmojiItem& member : catalog.toneFamily(EmojiCatalog::toneFamilyKey(item.value))) {
        if (!member.isVariant)
            return false;
    }
    return true;
}

qsizetype placeOf(const QList<EmojiItem>& items, const QString& value)
{
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (items[i].value == value)
            return i;
    }
    return -1;
}

class BundledCatalogTest : public CatalogFixture {
protected:
    void SetUp() override { ASSERT_GT(catalog.builtInItems().size(), 3000) << "the bundled catalog did not load"; }

    QList<EmojiItem> mixedTonePairs() const
    {
        QList<EmojiItem> pairs;
        for (const EmojiItem& item : catalog.builtInItems()) {
            if (item.kind == EmojiItem::Kind::Emoji && isMixedTonePair(catalog, item))
                pairs.append(item);
        }
        return pairs;
    }

    EmojiCatalog catalog{*library, preferences};
};

TEST_F(BundledCatalogTest, EverydayKeywordsOfferTheExpectedEmojiNearTheTop)
{
    struct Case {
        QString query;
        QString value;
        int within;
    };
    const Case cases[] = {
        {u":x"_s, scalars({0x274C}), 5},                // ❌, whose keyword is exactly "x"
        {u"check"_s, scalars({0x2705}), 3},             // ✅ before 🛫 and 🏁
        {u"handshake"_s, scalars({0x1F91D}), 1},        // 🤝
        {u"copyright"_s, scalars({0x00A9, 0xFE0F}), 1}, // the emoji ©️ before the text-style ©︎
    };
    for (const Case& c : cases) {
        const QList<EmojiItem> items = catalog.search(c.query, 5).items;
        const qsizetype place = placeOf(items, c.value);
        EXPECT_GE(place, 0) << c.query.toStdString() << " does not offer it among five";
        EXPECT_LT(place, c.within) << c.query.toStdString();
    }
}

TEST_F(BundledCatalogTest, SymbolLikeItemsAreEmojiOfTheSymbolCategory)
{
    int filed = 0;
    for (const EmojiItem& item : catalog.builtInItems()) {
        if (!SymbolLibraryCategory::bundledEmojiGroups().contains(item.id))
            continue;
        ++filed;
        EXPECT_EQ(item.kind, EmojiItem::Kind::Emoji) << item.id.toStdString();
        EXPECT_EQ(item.category, LibraryNavigation::symbolCategory) << item.id.toStdString();
    }
    EXPECT_GT(filed, 200);

    const QList<EmojiItem> emojiSymbols =
        LibraryNavigation::results(catalog, LibrarySection::Emoji, QString(), LibraryNavigation::symbolCategory);
    EXPECT_GE(emojiSymbols.size(), filed);
}

TEST_F(BundledCatalogTest, TheSymbolSectionShowsNoTwinOfAnotherValue)
{
    // Twins differ only by the text or emoji presentation selector: ↔️ and ↔︎, ©️ and ©︎.
    auto twinKey = [](const QString& value) {
        QString key = Text::nfc(value);
        key.remove(QChar(0xFE0E));
        key.remove(QChar(0xFE0F));
        return key;
    };
    const QList<EmojiItem> emoji = LibraryNavigation::results(catalog, LibrarySection::Emoji, QString());
    QSet<QString> emojiKeys;
    for (const EmojiItem& item : emoji)
        emojiKeys.insert(twinKey(item.value));

    const QList<EmojiItem> symbols = LibraryNavigation::results(catalog, LibrarySection::Symbols, QString());
    EXPECT_GT(symbols.size(), 400);
    QHash<QString, QString> seen;
    for (const EmojiItem& item : symbols) {
        const QString key = twinKey(item.value);
        EXPECT_FALSE(seen.contains(key)) << item.id.toStdString() << " twins " << seen.value(key).toStdString();
        EXPECT_FALSE(emojiKeys.contains(key)) << item.id.toStdString() << " twins an emoji";
        seen.insert(key, item.id);
    }
}

TEST_F(BundledCatalogTest, MixedTonePairsAreVariantsWithoutABaseInTheirFamily)
{
    const QList<EmojiItem> pairs = mixedTonePairs();
    EXPECT_EQ(pairs.size(), 120);
    const QList<EmojiItem> browsing = catalog.browsingItems();
    QSet<QString> browsingIds;
    for (const EmojiItem& item : browsing)
        browsingIds.insert(item.id);

    for (SkinTone tone : allSkinTones) {
        setTone(tone);
        for (const EmojiItem& pair : pairs) {
            EXPECT_TRUE(pair.isVariant) << pair.id.toStdString();
            EXPECT_EQ(catalog.baseItem(pair), std::nullopt) << pair.id.toStdString();
            EXPECT_EQ(catalog.preferredItem(pair), pair) << pair.id.toStdString();
            EXPECT_FALSE(browsingIds.contains(pair.id)) << pair.id.toStdString();
        }
    }
    // Every other item of the resource is browsable or has its base there.
    for (const EmojiItem& item : catalog.builtInItems()) {
        if (!item.isVariant) {
            EXPECT_TRUE(browsingIds.contains(item.id)) << item.id.toStdString();
        } else if (!isMixedTonePair(catalog, item)) {
            EXPECT_NE(catalog.baseItem(item), std::nullopt) << item.id.toStdString();
        }
    }
}

TEST_F(BundledCatalogTest, MixedTonePairsAreFoundAfterTheirPlainItem)
{
    const QList<EmojiItem> pairs = mixedTonePairs();
    ASSERT_FALSE(pairs.isEmpty());
    const int everything = int(catalog.builtInItems().size());
    for (const EmojiItem& pair : pairs) {
        // "handshake: light skin tone, medium-light skin tone" is found by its own name ...
        const QList<EmojiItem> own = catalog.search(pair.englishName, 5).items;
        ASSERT_FALSE(own.isEmpty()) << pair.id.toStdString();
        EXPECT_EQ(own.first().id, pair.id);

        // ... and by the plain item's name, after it.
        const QString plainName = pair.englishName.section(u':', 0, 0);
        const QList<EmojiItem> found = catalog.search(plainName, everything).items;
        ASSERT_FALSE(found.isEmpty()) << plainName.toStdString();
        EXPECT_EQ(found.first().englishName, plainName);
        EXPECT_GT(placeOf(found, pair.value), 0) << pair.id.toStdString();
    }

    // The plain item's own tones come before any mixed pair.
    for (SkinTone tone : {SkinTone::Standard, SkinTone::Medium}) {
        setTone(tone);
        const QList<EmojiItem> top = catalog.search(u"handshake"_s, 3).items;
        ASSERT_EQ(top.size(), 3);
        EXPECT_EQ(top.first().id, u"1f91d"_s);
        EXPECT_EQ(top.first().value, scalars({0x1F91D}) + toneModifier(tone));
        for (const EmojiItem& item : top)
            EXPECT_FALSE(isMixedTonePair(catalog, item)) << item.id.toStdString();
    }
}

} // namespace
