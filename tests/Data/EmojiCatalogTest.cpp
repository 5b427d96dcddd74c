// Catalog construction, skin tones, search records and their refresh, the Han-Latin table
// and the resource reader.
#include "Data/AppPreferences.h"
#include "Data/EmojiCatalog.h"
#include "Data/EmojiCatalogTransliteration.h"
#include "Data/LibraryStore.h"
#include "Data/SupplementalSymbols.h"

#include "Foundation/Bundle.h"
#include "Foundation/Clock.h"
#include "Foundation/Json.h"
#include "Foundation/KeyValueStore.h"
#include "Foundation/Text.h"

#include "DataTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using namespace pictokey;
using namespace Qt::StringLiterals;
using namespace pictokey::testing;

namespace {

EmojiItem emoji(const QString& id, const QString& value, const QString& title, const QString& englishName,
                QList<QString> keywords, bool isVariant = false, const QString& category = u"人物與手勢"_s)
{
    return EmojiItem{id, value, title, englishName, EmojiItem::Kind::Emoji, category, std::move(keywords), isVariant};
}

EmojiItem symbol(const QString& id, const QString& value, const QString& group = u"數學"_s)
{
    return EmojiItem{id, value, u"符號 "_s + id, u"symbol "_s + id, EmojiItem::Kind::Symbol, u"符號"_s, {group}, false};
}

const QString thumbsUp = scalars({0x1F44D});
QString thumbsUpIn(char32_t modifier)
{
    return scalars({0x1F44D, modifier});
}

// A base thumbs-up with its five tones, and a two-person emoji whose variants mix tones.
QList<EmojiItem> toneItems()
{
    QList<EmojiItem> items{emoji(u"1f44d"_s, thumbsUp, u"讚"_s, u"thumbs up"_s, {u"讚"_s, u"thumbs up"_s, u"+1"_s})};
    const char* const names[] = {"light", "medium-light", "medium", "medium-dark", "dark"};
    for (char32_t tone = 0x1F3FB; tone <= 0x1F3FF; ++tone) {
        const QString name = QString::fromLatin1(names[tone - 0x1F3FB]);
        const QString englishName = u"thumbs up: "_s + name + u" skin tone"_s;
        items.append(emoji(u"1f44d-"_s + QString::number(tone, 16), thumbsUpIn(tone), u"讚: "_s + name, englishName,
                           {u"讚"_s, u"thumbs up"_s, englishName}, true));
    }
    const QString holding = scalars({0x1F9D1, 0x200D, 0x1F91D, 0x200D, 0x1F9D1});
    items.append(emoji(u"hold"_s, holding, u"牽手"_s, u"people holding hands"_s, {u"牽手"_s}));
    // Mixed tones first: only a member with the chosen tone alone may be offered.
    items.append(emoji(u"hold-mixed"_s, scalars({0x1F9D1, 0x1F3FD, 0x200D, 0x1F91D, 0x200D, 0x1F9D1, 0x1F3FB}),
                       u"牽手: 混合"_s, u"people holding hands: mixed"_s, {u"牽手"_s}, true));
    items.append(emoji(u"hold-medium"_s, scalars({0x1F9D1, 0x1F3FD, 0x200D, 0x1F91D, 0x200D, 0x1F9D1, 0x1F3FD}),
                       u"牽手: 淺褐"_s, u"people holding hands: medium"_s, {u"牽手"_s}, true));
    items.append(emoji(u"1f600"_s, scalars({0x1F600}), u"笑臉"_s, u"grinning face"_s, {u"笑臉"_s, u"grinning face"_s},
                       false, u"表情與情緒"_s));
    return items;
}

class EmojiCatalogTest : public CatalogFixture {
protected:
    const EmojiItem& itemWithId(const EmojiCatalog& catalog, const QString& id)
    {
        for (const EmojiItem& item : catalog.builtInItems()) {
            if (item.id == id)
                return item;
        }
        ADD_FAILURE() << "no item " << id.toStdString();
        static const EmojiItem none;
        return none;
    }
};

// --- Built-in items ----------------------------------------------------------------------

TEST_F(EmojiCatalogTest, WithoutTheResourceTheBuiltInsAreKaomojiThenAsciiFacesThenSymbols)
{
    EmojiCatalog catalog(*library, preferences, {});
    QList<EmojiItem> expected = EmojiCatalog::builtInKaomoji();
    expected << EmojiCatalog::builtInAsciiFaces() << SupplementalSymbols::supplementalItems();
    EXPECT_EQ(catalog.builtInItems(), expected);

    // Search works all the same.
    const EmojiSearchResult shrug = catalog.search(u"shrug"_s, 5);
    ASSERT_FALSE(shrug.items.isEmpty());
    EXPECT_EQ(shrug.items.first().id, u"kaomoji-shrug"_s);
    EXPECT_FALSE(catalog.search(u"箭頭"_s, 5).items.isEmpty());
}

TEST_F(EmojiCatalogTest, SymbolsRepeatingATakenIdOrComposedValueAreLeftOut)
{
    const QList<EmojiItem> resource{emoji(u"omega"_s, scalars({0x03A9}), u"歐米茄"_s, u"omega"_s, {u"歐米茄"_s})};
    const QList<EmojiItem> symbols{
        symbol(u"symbol-u2126"_s, scalars({0x2126})), // composes to the emoji's Ω
        symbol(u"first-arrow"_s, u"→"_s),
        symbol(u"second-arrow"_s, u"→"_s), // same value as an accepted symbol
        symbol(u"omega"_s, u"@"_s),        // an id already taken
        symbol(u"e-composed"_s, scalars({0x00E9})),
        symbol(u"e-decomposed"_s, scalars({0x0065, 0x0301})), // composes to the one before
        symbol(u"kept"_s, u"∑"_s),
    };
    EmojiCatalog catalog(*library, preferences, resource, symbols);

    QList<QString> symbolIds;
    for (const EmojiItem& item : catalog.builtInItems()) {
        if (item.kind == EmojiItem::Kind::Symbol)
            symbolIds.append(item.id);
    }
    EXPECT_EQ(symbolIds, (QList<QString>{u"first-arrow"_s, u"e-composed"_s, u"kept"_s}));
    // The three built-in sources themselves keep their repeats.
    EXPECT_EQ(catalog.builtInItems().size(), 1 + 12 + 12 + 3);
}

// --- Skin tones ----------------------------------------------------------------------------

TEST_F(EmojiCatalogTest, PreferredItemTakesTheValueOfTheChosenToneAndKeepsEverythingElse)
{
    EmojiCatalog catalog(*library, preferences, toneItems());
    const EmojiItem& base = itemWithId(catalog, u"1f44d"_s);

    EXPECT_EQ(catalog.preferredItem(base), base); // standard tone
    setTone(SkinTone::Medium);
    EmojiItem expected = base;
    expected.value = thumbsUpIn(0x1F3FD);
    EXPECT_EQ(catalog.preferredItem(base), expected);
    setTone(SkinTone::Dark);
    EXPECT_EQ(catalog.preferredItem(base).value, thumbsUpIn(0x1F3FF));

    // Two people: the member with that tone alone, never the mixed one before it.
    setTone(SkinTone::Medium);
    const EmojiItem& holding = itemWithId(catalog, u"hold"_s);
    EXPECT_EQ(catalog.preferredItem(holding).value, itemWithId(catalog, u"hold-medium"_s).value);
    setTone(SkinTone::Light);
    EXPECT_EQ(catalog.preferredItem(holding), holding); // no member in that tone alone

    // Unchanged: a kaomoji, a variant, an emoji without variants.
    setTone(SkinTone::Medium);
    const EmojiItem& shrug = itemWithId(catalog, u"kaomoji-shrug"_s);
    EXPECT_EQ(catalog.preferredItem(shrug), shrug);
    const EmojiItem& lightVariant = itemWithId(catalog, u"1f44d-1f3fb"_s);
    EXPECT_EQ(catalog.preferredItem(lightVariant), lightVariant);
    const EmojiItem& grin = itemWithId(catalog, u"1f600"_s);
    EXPECT_EQ(catalog.preferredItem(grin), grin);
}

TEST_F(EmojiCatalogTest, BaseItemOfAVariantIsTheNonVariantMemberOfItsFamily)
{
    EmojiCatalog catalog(*library, preferences, toneItems());
    EXPECT_EQ(catalog.baseItem(itemWithId(catalog, u"1f44d-1f3fd"_s)), itemWithId(catalog, u"1f44d"_s));
    EXPECT_EQ(catalog.baseItem(itemWithId(catalog, u"hold-mixed"_s)), itemWithId(catalog, u"hold"_s));
    EXPECT_EQ(catalog.baseItem(itemWithId(catalog, u"1f44d"_s)), std::nullopt);
    EmojiItem orphan = emoji(u"x"_s, scalars({0x1F590, 0x1F3FD}), u"手"_s, u"hand"_s, {}, true);
    EXPECT_EQ(catalog.baseItem(orphan), std::nullopt); // no family in the catalog
    EXPECT_EQ(EmojiCatalog::toneFamilyKey(scalars({0x2764, 0xFE0F, 0x1F3FD})), scalars({0x2764}));
}

TEST_F(EmojiCatalogTest, BundledThumbsUpInMediumIsOfferedOnceUnderTheBaseItem)
{
    setTone(SkinTone::Medium);
    EmojiCatalog catalog(*library, preferences);
    const EmojiItem& base = itemWithId(catalog, u"1f44d"_s);
    EXPECT_EQ(catalog.baseItem(itemWithId(catalog, u"1f44d-1f3fd"_s)), base);

    const EmojiSearchResult result = catalog.search(u"thumbsup"_s, 1000);
    int offered = 0;
    for (const EmojiItem& item : result.items) {
        if (item.value == thumbsUpIn(0x1F3FD)) {
            ++offered;
            EXPECT_EQ(item.id, base.id);
            EXPECT_EQ(item.title, base.title);
            EXPECT_FALSE(item.isVariant);
        }
        EXPECT_NE(item.value, thumbsUp);
    }
    EXPECT_EQ(offered, 1);
}

// --- Keywords and records ------------------------------------------------------------------

TEST_F(EmojiCatalogTest, EffectiveKeywordsFollowRemovalsInheritedFromTheBaseAndAppendAliases)
{
    EmojiCatalog catalog(*library, preferences, toneItems());
    const EmojiItem& base = itemWithId(catalog, u"1f44d"_s);
    const EmojiItem& variant = itemWithId(catalog, u"1f44d-1f3fd"_s);
    EXPECT_EQ(catalog.effectiveSearchKeywords(variant), variant.defaultSearchKeywords());

    library->removeDefaultKeyword(u"thumbs up"_s, base.id, base.defaultSearchKeywords());
    ASSERT_EQ(library->addAlias(u"good"_s, variant.id, variant.defaultSearchKeywords()), std::nullopt);
    // "thumbs up: medium skin tone" contains the removed keyword and goes as well.
    EXPECT_EQ(catalog.effectiveSearchKeywords(variant), (QList<QString>{u"讚"_s, u"good"_s}));
    EXPECT_EQ(catalog.effectiveSearchKeywords(base), (QList<QString>{u"讚"_s, u"+1"_s}));
}

TEST_F(EmojiCatalogTest, AnAliasChangeRebuildsExactlyTheRecordOfThatItem)
{
    EmojiCatalog catalog(*library, preferences);
    const int built = catalog.statistics().recordsMade;
    EXPECT_EQ(built, catalog.builtInItems().size());
    EXPECT_EQ(catalog.keywordRevision(), -1);

    // The first search always refreshes; no default list needs a change.
    EXPECT_TRUE(catalog.search(u"nekochan"_s, 5).items.isEmpty());
    EXPECT_EQ(catalog.statistics().refreshes, 1);
    EXPECT_EQ(catalog.statistics().recordsMade, built);
    EXPECT_EQ(catalog.keywordRevision(), library->keywordRevision());

    const EmojiItem& cat = itemWithId(catalog, u"1f431"_s);
    ASSERT_EQ(library->addAlias(u"nekochan"_s, cat.id, cat.defaultSearchKeywords()), std::nullopt);
    const EmojiSearchResult found = catalog.search(u"nekochan"_s, 5);
    ASSERT_EQ(found.items.size(), 1);
    EXPECT_EQ(found.items.first().id, cat.id);
    EXPECT_EQ(catalog.statistics().recordsMade, built + 1);
    EXPECT_EQ(catalog.statistics().refreshes, 2);

    // Usage, recents and the skin tone leave the records alone.
    library->record(cat.id, true);
    library->rememberRecent(cat.id);
    setTone(SkinTone::Dark);
    catalog.search(u"nekochan"_s, 5);
    EXPECT_EQ(catalog.statistics().recordsMade, built + 1);
    EXPECT_EQ(catalog.statistics().refreshes, 2);

    // Removing the alias again restores the old terms.
    library->removeAlias(u"nekochan"_s, cat.id);
    EXPECT_TRUE(catalog.search(u"nekochan"_s, 5).items.isEmpty());
    EXPECT_EQ(catalog.statistics().recordsMade, built + 2);
    EXPECT_EQ(catalog.search(u"cat face"_s, 5).items.first().id, cat.id);
}

TEST_F(EmojiCatalogTest, ARemovalOnTheBaseRebuildsTheBaseAndTheVariantsItReaches)
{
    EmojiCatalog catalog(*library, preferences, toneItems());
    catalog.search(u"x"_s, 5);
    const int built = catalog.statistics().recordsMade;
    const EmojiItem& base = itemWithId(catalog, u"1f44d"_s);
    library->removeDefaultKeyword(u"+1"_s, base.id, base.defaultSearchKeywords());
    catalog.search(u"x"_s, 5);
    EXPECT_EQ(catalog.statistics().recordsMade, built + 1); // no variant has "+1"

    library->removeDefaultKeyword(u"thumbs up"_s, base.id, base.defaultSearchKeywords());
    catalog.search(u"x"_s, 5);
    EXPECT_EQ(catalog.statistics().recordsMade, built + 1 + 6);
    EXPECT_TRUE(catalog.search(u"thumbs"_s, 5).items.isEmpty());
    EXPECT_EQ(catalog.search(u"讚"_s, 10).totalCount, 6);
}

TEST_F(EmojiCatalogTest, OwnItemsGetRecordsAgainOnlyWhenTheyOrTheirKeywordsChange)
{
    EmojiCatalog catalog(*library, preferences, {});
    library->saveExpression(std::nullopt, u"小熊"_s, u"ʕ•ᴥ•ʔ"_s, EmojiItem::Kind::Kaomoji, catalog);
    catalog.search(u"xiaoxiong"_s, 5);
    const int built = catalog.statistics().recordsMade;
    EXPECT_EQ(catalog.search(u"xiaoxiong"_s, 5).items.first().title, u"小熊"_s);
    EXPECT_EQ(catalog.statistics().recordsMade, built);

    library->addCombo(u"party"_s, u"🎉🎊"_s);
    catalog.search(u"party"_s, 5);
    EXPECT_EQ(catalog.statistics().recordsMade, built + 1); // the combo's record only

    const QString bear = library->state().expressions.first().id;
    ASSERT_EQ(library->addAlias(u"bear"_s, bear, {u"小熊"_s}), std::nullopt);
    EXPECT_EQ(catalog.search(u"bear"_s, 5).items.first().id, bear);
    EXPECT_EQ(catalog.statistics().recordsMade, built + 2);
}

// --- Han-Latin -----------------------------------------------------------------------------

TEST_F(EmojiCatalogTest, ThePinyinLettersOfAHanKeywordFindTheItem)
{
    EmojiCatalog catalog(*library, preferences, {});
    const EmojiSearchResult result = catalog.search(u"maomi"_s, 5);
    ASSERT_FALSE(result.items.isEmpty());
    EXPECT_EQ(result.items.first().id, u"kaomoji-cat"_s); // its title 貓咪
    EXPECT_EQ(catalog.search(u"MaoM"_s, 5).items.first().id, u"kaomoji-cat"_s);
}

TEST(HanLatinTable, GivesICUsTermForEveryKeywordOfTheCatalogWithoutAskingICU)
{
    MemoryKeyValueStore defaults;
    LibraryStore library(defaults);
    AppPreferences preferences(defaults);
    EmojiCatalog catalog(library, preferences);
    const HanLatinTable table = HanLatinTable::fromBundle(Bundle::main());
    ASSERT_GT(table.coveredCount(), 20000);

    const Text::Regex han(u"[\\p{Han}]"_s);
    int hanKeywords = 0;
    QSet<QString> seen;
    for (const EmojiItem& item : catalog.builtInItems()) {
        for (const QString& keyword : item.defaultSearchKeywords()) {
            if (seen.contains(keyword))
                continue;
            seen.insert(keyword);
            ASSERT_EQ(table.containsHan(keyword), han.contains(keyword)) << keyword.toStdString();
            if (!han.contains(keyword))
                continue;
            ++hanKeywords;
            ASSERT_EQ(EmojiCatalog::normalize(table.transliterate(keyword)),
                      EmojiCatalog::normalize(Text::transliterateToLatin(keyword)))
                << keyword.toStdString();
        }
    }
    EXPECT_GT(hanKeywords, 4000);
    EXPECT_EQ(table.icuFallbacks(), 0);
}

TEST(HanLatinTable, AsksICUOnlyAboutTextTheTableDoesNotCover)
{
    const HanLatinTable table = HanLatinTable::fromBundle(Bundle::main());
    EXPECT_EQ(EmojiCatalog::normalize(table.transliterate(u"貓咪 cat"_s)),
              EmojiCatalog::normalize(Text::transliterateToLatin(u"貓咪 cat"_s)));
    EXPECT_EQ(table.icuFallbacks(), 0);

    // An ideograph beyond the table (extension B) and a script the table leaves out.
    for (const QString& text : {scalars({0x20000, 0x732B}), u"貓Ж"_s}) {
        EXPECT_EQ(table.transliterate(text), Text::transliterateToLatin(text));
    }
    EXPECT_EQ(table.icuFallbacks(), 2);
    EXPECT_TRUE(table.containsHan(scalars({0x20000})));
    EXPECT_FALSE(table.containsHan(u"ア abc →"_s));

    // A damaged table covers nothing, so every answer is ICU's.
    const HanLatinTable damaged(QByteArray("@4E00-9FFF\n8C93\tmao\nzz\n"));
    EXPECT_EQ(damaged.coveredCount(), 0);
    EXPECT_EQ(damaged.transliterate(u"貓"_s), Text::transliterateToLatin(u"貓"_s));
    EXPECT_TRUE(damaged.containsHan(u"貓"_s));
    const HanLatinTable tiny(QByteArray("# two characters\n@8C93-8C94\n=8C93-8C94\n8C93\tmiao\n"));
    EXPECT_EQ(tiny.transliterate(u"a貓"_s), u"amiao"_s); // the table's word, not ICU's
    EXPECT_EQ(tiny.transliterate(u"貔"_s), u"貔"_s);     // covered without a line: itself
}

// --- Catalog resource reader -----------------------------------------------------------------

// The reference decoding: a document tree, then EmojiItem::fromJson per element.
std::optional<QList<EmojiItem>> decodedByTree(const QByteArray& document)
{
    const auto tree = Json::parse(document);
    if (!tree || !tree->is_array())
        return std::nullopt;
    QList<EmojiItem> items;
    for (const JsonValue& element : *tree) {
        auto item = EmojiItem::fromJson(element);
        if (!item)
            return std::nullopt;
        items.append(*item);
    }
    return items;
}

TEST(EmojiCatalogResourceReader, DecodesExactlyAsTheDocumentTreeDoes)
{
    const QByteArray valid = R"({"id":"1f600","value":"😀","title":"笑臉","englishName":"grinning face","kind":"emoji",)"
                             R"("category":"表情與情緒","keywords":["笑臉","grin"],"isVariant":false})";
    auto element = [&](const char* replace, const char* with) {
        QByteArray e = valid;
        e.replace(replace, with);
        return e;
    };
    const QList<QByteArray> documents{
        "[" + valid + "," + valid + "]",
        "[]",
        "[" + element(R"("id":"1f600")", R"("id":7,"id":"again")") + "]", // the last of a repeated key
        "[" + element(R"("id":"1f600")", R"("id":"a","id":7)") + "]",
        "[" + element(R"("isVariant":false)", R"("isVariant":false,"extra":{"keywords":[1,{"a":[[]]}]})") + "]",
        "[" + element(R"("isVariant":false)", R"("isVariant":true,"more":[["x"],"y",null])") + "]",
        "[" + element(R"(["笑臉","grin"])", R"(["笑臉",3])") + "]",
        "[" + element(R"(["笑臉","grin"])", R"(["笑臉",["grin"]])") + "]",
        "[" + element(R"(["笑臉","grin"])", R"(["笑臉",{"a":"b"}])") + "]",
        "[" + element(R"(["笑臉","grin"])", R"("grin")") + "]",
        "[" + element(R"(["笑臉","grin"])", "[]") + "]",
        "[" + element(R"("kind":"emoji")", R"("kind":"sticker")") + "]",
        "[" + element(R"("kind":"emoji")", R"("kind":"symbol")") + "]",
        "[" + element(R"("isVariant":false)", R"("isVariant":"no")") + "]",
        "[" + element(R"("title":"笑臉",)", "") + "]",
        "[" + element(R"("value":"😀")", R"("value":null)") + "]",
        "[" + element(R"("category":"表情與情緒")", R"("category":{"x":1})") + "]",
        "[" + valid + ",3]",
        "[" + valid + ",[" + valid + "]]",
        "{" + valid.mid(1),
        "\"text\"",
        "[" + valid + "] trailing",
        "[" + valid,
        "[\"\xff\"]",
        "[" + element("笑臉\",\"grin", "\xe7\xac\x91\xff") + "]",
        "["
            + element(R"("isVariant":false)",
                      R"("isVariant":false,"deep":)" + QByteArray(600, '[') + QByteArray(600, ']'))
            + "]",
    };
    for (const QByteArray& document : documents) {
        const auto expected = decodedByTree(document);
        EXPECT_EQ(EmojiCatalog::readCatalogResource(document), expected.value_or(QList<EmojiItem>()))
            << document.left(200).constData();
    }
    // The documents above include both outcomes.
    EXPECT_TRUE(decodedByTree(documents[2]).has_value());
    EXPECT_FALSE(decodedByTree(documents[3]).has_value());
}

TEST(EmojiCatalogResourceReader, ReadsTheBundledCatalogAsTheDocumentTreeDoes)
{
    const QByteArray data = Bundle::main().resourceData(u"emoji-catalog"_s, u"json"_s).value_or(QByteArray());
    const QList<EmojiItem> items = EmojiCatalog::readCatalogResource(data);
    ASSERT_GT(items.size(), 3000);
    EXPECT_EQ(items, decodedByTree(data).value_or(QList<EmojiItem>()));
}

} // namespace
