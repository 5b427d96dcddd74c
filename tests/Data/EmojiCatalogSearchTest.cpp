// Search, scoring and ranking, the empty query and the browsing lists.
#include "Data/AppPreferences.h"
#include "Data/EmojiCatalog.h"
#include "Data/LibraryStore.h"

#include "Foundation/Clock.h"
#include "Foundation/KeyValueStore.h"

#include "DataTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

using namespace pictokey;
using namespace Qt::StringLiterals;
using namespace pictokey::testing;

namespace {

EmojiItem emoji(const QString& id, const QString& value, QList<QString> keywords, const QString& englishName = {},
                bool isVariant = false, const QString& category = u"表情與情緒"_s)
{
    return EmojiItem{
        id, value, u"標題 "_s + id, englishName, EmojiItem::Kind::Emoji, category, std::move(keywords), isVariant};
}

const QString thumbsUp = scalars({0x1F44D});
const QString thumbsUpMedium = scalars({0x1F44D, 0x1F3FD});

class EmojiCatalogSearchTest : public CatalogFixture {
protected:
    EmojiCatalog& catalogWith(QList<EmojiItem> resource)
    {
        catalog = std::make_unique<EmojiCatalog>(*library, preferences, std::move(resource));
        return *catalog;
    }

    void use(const QString& id, int times)
    {
        for (int i = 0; i < times; ++i)
            library->record(id, true);
    }

    std::optional<EmojiCatalog::ScoredCandidate> candidate(const QString& query, const QString& id,
                                                           std::optional<EmojiItem::Kind> kind = std::nullopt)
    {
        for (const EmojiCatalog::ScoredCandidate& c : catalog->scoredCandidates(query, kind)) {
            if (c.item.id == id)
                return c;
        }
        return std::nullopt;
    }

    std::unique_ptr<EmojiCatalog> catalog;
};

// --- Scoring -------------------------------------------------------------------------------

TEST_F(EmojiCatalogSearchTest, ShrugScoresExactTermMinusExactNameMinusFirstNameWord)
{
    catalogWith({});
    const auto shrug = candidate(u"shrug"_s, u"kaomoji-shrug"_s);
    ASSERT_TRUE(shrug);
    EXPECT_EQ(shrug->score, 0 - 2 - 2);
    EXPECT_EQ(shrug->order, 0);
    EXPECT_EQ(shrug->uses, 0);
    EXPECT_EQ(shrug->recency, std::numeric_limits<int>::max());
    EXPECT_EQ(shrug->symbolTier, 1);
    EXPECT_FALSE(shrug->inComboSet);

    // The same kaomoji found by a prefix of its keyword, or inside one.
    EXPECT_EQ(candidate(u"shr"_s, u"kaomoji-shrug"_s)->score, 10);
    EXPECT_EQ(candidate(u"rug"_s, u"kaomoji-shrug"_s)->score, 20);
}

TEST_F(EmojiCatalogSearchTest, AdjustmentsForVariantsAliasesValuesAndTitles)
{
    catalogWith({
        emoji(u"1f44d"_s, thumbsUp, {u"讚"_s, u"thumbs up"_s}, u"thumbs up"_s),
        emoji(u"1f44d-1f3fd"_s, thumbsUpMedium, {u"讚"_s, u"thumbs up"_s}, u"thumbs up: medium skin tone"_s, true),
    });
    EXPECT_EQ(candidate(u"thumbs"_s, u"1f44d"_s)->score, 10 - 2);       // first name word
    EXPECT_EQ(candidate(u"thumbs"_s, u"1f44d-1f3fd"_s)->score, 10 + 3); // a variant, its name no keyword
    EXPECT_EQ(candidate(thumbsUp, u"1f44d"_s)->score, 0 - 2);           // the value itself
    EXPECT_EQ(candidate(thumbsUp, u"1f44d-1f3fd"_s)->score, 10 + 3);

    ASSERT_EQ(library->addAlias(u"Good"_s, u"1f44d"_s, {u"讚"_s, u"thumbs up"_s}), std::nullopt);
    EXPECT_EQ(candidate(u"good"_s, u"1f44d"_s)->score, 0 - 4);
    // An emoji's title is no keyword of it; a kaomoji's is, and counts as its exact name.
    EXPECT_EQ(candidate(u"標題1f44d"_s, u"1f44d"_s), std::nullopt);
    EXPECT_EQ(candidate(u"聳肩"_s, u"kaomoji-shrug"_s)->score, 0 - 2);
    const EmojiItem shrug = EmojiCatalog::builtInKaomoji().first();
    library->removeDefaultKeyword(u"shrug"_s, shrug.id, shrug.defaultSearchKeywords());
    EXPECT_EQ(candidate(u"shrug"_s, u"kaomoji-shrug"_s), std::nullopt);
}

// --- Ranking -------------------------------------------------------------------------------

TEST_F(EmojiCatalogSearchTest, UseOutranksAnExactMatchAndRecencyOutranksItAmongTheUnused)
{
    catalogWith({
        emoji(u"exact"_s, u"🦊"_s, {u"fox"_s}, u"fox"_s),
        emoji(u"prefix"_s, u"🌸"_s, {u"foxglove"_s}),
        emoji(u"inside"_s, u"🥈"_s, {u"silverfox"_s}),
    });
    EXPECT_EQ(idsOf(catalog->search(u"fox"_s, 5).items), (QList<QString>{u"exact"_s, u"prefix"_s, u"inside"_s}));

    use(u"inside"_s, 1);
    EXPECT_EQ(idsOf(catalog->search(u"fox"_s, 5).items), (QList<QString>{u"inside"_s, u"exact"_s, u"prefix"_s}));

    library->rememberRecent(u"prefix"_s);
    EXPECT_EQ(idsOf(catalog->search(u"fox"_s, 5).items), (QList<QString>{u"inside"_s, u"prefix"_s, u"exact"_s}));
    EXPECT_EQ(candidate(u"fox"_s, u"prefix"_s)->recency, 0);

    // More uses win over fewer; the more recent of two recent items comes first.
    use(u"exact"_s, 2);
    library->rememberRecent(u"inside"_s);
    EXPECT_EQ(idsOf(catalog->search(u"fox"_s, 5).items), (QList<QString>{u"exact"_s, u"inside"_s, u"prefix"_s}));
}

TEST_F(EmojiCatalogSearchTest, ASavedComboWhoseKeywordIsTheQueryComesFirstOfAll)
{
    catalogWith({emoji(u"party-popper"_s, u"🎉"_s, {u"party"_s}, u"party"_s)});
    use(u"party-popper"_s, 10);
    const EmojiCombo combo = library->addCombo(u"Party"_s, u"🎉🎊"_s);

    const EmojiSearchResult result = catalog->search(u"party"_s, 5);
    EXPECT_EQ(idsOf(result.items), (QList<QString>{combo.id, u"party-popper"_s}));
    EXPECT_TRUE(candidate(u"party"_s, combo.id)->inComboSet);

    // Its aliases count too; a query the keyword only starts with does not.
    ASSERT_EQ(library->addAlias(u"fiesta"_s, combo.id, {u"Party"_s}), std::nullopt);
    EXPECT_TRUE(candidate(u"fiesta"_s, combo.id)->inComboSet);
    EXPECT_FALSE(candidate(u"part"_s, combo.id)->inComboSet);
    EXPECT_EQ(idsOf(catalog->search(u"part"_s, 2).items), (QList<QString>{u"party-popper"_s, combo.id}));
}

TEST_F(EmojiCatalogSearchTest, EmojiComeBeforeOtherKindsUnlessOneKindIsSearched)
{
    catalogWith({emoji(u"cat-face"_s, u"🐱"_s, {u"cat face"_s, u"cat"_s}, u"cat face"_s)});
    // The kaomoji matches better (-4 against 0) and still follows the emoji.
    EXPECT_EQ(idsOf(catalog->search(u"cat"_s, 2).items), (QList<QString>{u"cat-face"_s, u"kaomoji-cat"_s}));
    EXPECT_EQ(candidate(u"cat"_s, u"kaomoji-cat"_s)->symbolTier, 1);

    const EmojiSearchResult kaomoji = catalog->search(u"cat"_s, 5, EmojiItem::Kind::Kaomoji);
    EXPECT_EQ(idsOf(kaomoji.items), (QList<QString>{u"kaomoji-cat"_s}));
    EXPECT_EQ(candidate(u"cat"_s, u"kaomoji-cat"_s, EmojiItem::Kind::Kaomoji)->symbolTier, 0);
    EXPECT_EQ(idsOf(catalog->search(u"cat"_s, 5, EmojiItem::Kind::Emoji).items), (QList<QString>{u"cat-face"_s}));
    EXPECT_EQ(catalog->search(u"cat"_s, 5, std::nullopt, u"顏文字"_s).items.size(), 1);
    EXPECT_TRUE(catalog->search(u"cat"_s, 5, std::nullopt, u"顏文"_s).items.isEmpty()); // categories match exactly
}

TEST_F(EmojiCatalogSearchTest, TwelveMatchesAtLimitFiveGiveFiveItemsAndATotalOfTwelve)
{
    QList<EmojiItem> zebras;
    for (int i = 1; i <= 12; ++i)
        zebras.append(emoji(u"zebra-%1"_s.arg(i), scalars({0x1F993}) + QString::number(i), {u"zebra%1"_s.arg(i)}));
    catalogWith(zebras);
    const EmojiSearchResult result = catalog->search(u"zebra"_s, 5);
    EXPECT_EQ(result.totalCount, 12);
    EXPECT_EQ(idsOf(result.items),
              (QList<QString>{u"zebra-1"_s, u"zebra-2"_s, u"zebra-3"_s, u"zebra-4"_s, u"zebra-5"_s}));
    EXPECT_EQ(catalog->search(u"zebra"_s, 100).items.size(), 12);
    EXPECT_EQ(catalog->search(u"zebra"_s, -1).items.size(), 0); // a negative limit counts as none
    EXPECT_EQ(catalog->search(u"zebra"_s, -1).totalCount, 12);
    EXPECT_EQ(catalog->search(u"nothing-like-it"_s, 5), EmojiSearchResult{});
}

// --- Skin tone and repeated values ---------------------------------------------------------

TEST_F(EmojiCatalogSearchTest, TheBaseInTheUsersToneAndThatVariantAreOfferedOnce)
{
    const EmojiItem base = emoji(u"1f44d"_s, thumbsUp, {u"thumbs up"_s});
    const EmojiItem medium = emoji(u"1f44d-1f3fd"_s, thumbsUpMedium, {u"thumbs up"_s}, {}, true);
    const EmojiItem dark = emoji(u"1f44d-1f3ff"_s, scalars({0x1F44D, 0x1F3FF}), {u"thumbs up"_s}, {}, true);
    catalogWith({base, medium, dark});

    EXPECT_EQ(catalog->search(u"thumbsup"_s, 5).totalCount, 3);
    setTone(SkinTone::Medium);
    const EmojiSearchResult result = catalog->search(u"thumbsup"_s, 5);
    EXPECT_EQ(result.totalCount, 2);
    ASSERT_EQ(result.items.size(), 2);
    EmojiItem offered = base;
    offered.value = thumbsUpMedium;
    EXPECT_EQ(result.items[0], offered);
    EXPECT_EQ(result.items[1], dark);

    // When the variant ranks better, the variant stays and the base gives way.
    use(medium.id, 1);
    EXPECT_EQ(catalog->search(u"thumbsup"_s, 5).items, (QList<EmojiItem>{medium, dark}));
}

// --- The empty query ---------------------------------------------------------------------

TEST_F(EmojiCatalogSearchTest, AnEmptyQueryOffersRecentItemsThenTheFeaturedEmoji)
{
    catalogWith({
        emoji(u"1f525"_s, scalars({0x1F525}), {u"fire"_s}),
        emoji(u"1f44d"_s, thumbsUp, {u"thumbs up"_s}),
        emoji(u"1f44d-1f3fd"_s, thumbsUpMedium, {u"thumbs up"_s}, {}, true),
        emoji(u"2764-fe0f"_s, scalars({0x2764, 0xFE0F}), {u"heart"_s}),
        emoji(u"1f642"_s, scalars({0x1F642}), {u"smile"_s}),
        emoji(u"not-featured"_s, u"🦊"_s, {u"fox"_s}),
    });
    library->rememberRecent(u"1f525"_s);
    library->rememberRecent(u"kaomoji-cat"_s);
    library->rememberRecent(u"no-such-item"_s);
    setTone(SkinTone::Medium);

    const QList<QString> expected{u"kaomoji-cat"_s, u"1f525"_s, u"1f642"_s, u"1f44d"_s, u"2764-fe0f"_s};
    for (const QString& query : {u""_s, u" :: "_s, u"_-\n"_s}) {
        const EmojiSearchResult result = catalog->search(query, 10);
        EXPECT_EQ(idsOf(result.items), expected);
        EXPECT_EQ(result.totalCount, 5);
        ASSERT_EQ(result.items.size(), 5);
        EXPECT_EQ(result.items[3].value, thumbsUpMedium); // in the user's tone
    }
    const EmojiSearchResult limited = catalog->search(u""_s, 2);
    EXPECT_EQ(idsOf(limited.items), expected.first(2));
    EXPECT_EQ(limited.totalCount, 5);
    const EmojiSearchResult emojiOnly = catalog->search(u""_s, 2, EmojiItem::Kind::Emoji);
    EXPECT_EQ(idsOf(emojiOnly.items), (QList<QString>{u"1f525"_s, u"1f642"_s}));
    EXPECT_EQ(emojiOnly.totalCount, 4);
    EXPECT_EQ(catalog->items(EmojiCatalog::featuredCategory, 3).size(), 3);
}

TEST_F(EmojiCatalogSearchTest, AnOwnFaceMadeOfSeparatorsIsFoundByTypingItExactly)
{
    catalogWith({});
    const CustomExpression face =
        library->saveExpression(std::nullopt, u"無奈"_s, u"-_-"_s, EmojiItem::Kind::ASCII, *catalog);
    const EmojiSearchResult result = catalog->search(u"-_-"_s, 5);
    EXPECT_EQ(result.totalCount, 1);
    ASSERT_EQ(result.items.size(), 1);
    EXPECT_EQ(result.items.first().id, face.id);
    // Filters apply; without a match the featured list answers.
    EXPECT_NE(idsOf(catalog->search(u"-_-"_s, 5, EmojiItem::Kind::Kaomoji).items), QList<QString>{face.id});
    // Its title is an ordinary query.
    EXPECT_EQ(catalog->search(u"無奈"_s, 5).items.first().id, face.id);
    EXPECT_EQ(catalog->search(u"wunai"_s, 5).items.first().id, face.id);
}

// --- Own items, aliases and lists ----------------------------------------------------------

TEST_F(EmojiCatalogSearchTest, OwnItemsFollowTheBuiltInsAndAliasesTakeEffectAtTheNextSearch)
{
    catalogWith({emoji(u"1f431"_s, u"🐱"_s, {u"貓頭"_s, u"cat face"_s}, u"cat face"_s, false, u"動物與自然"_s)});
    const CustomExpression bear =
        library->saveExpression(std::nullopt, u"小熊"_s, u"ʕ•ᴥ•ʔ"_s, EmojiItem::Kind::Kaomoji, *catalog);
    EXPECT_EQ(candidate(u"小熊"_s, bear.id)->order, catalog->builtInItems().size());

    EXPECT_TRUE(catalog->search(u"neko"_s, 5).items.isEmpty());
    ASSERT_EQ(library->addAlias(u"neko"_s, u"1f431"_s, {u"貓頭"_s, u"cat face"_s}), std::nullopt);
    EXPECT_EQ(idsOf(catalog->search(u"neko"_s, 5).items), QList<QString>{u"1f431"_s});
    ASSERT_EQ(library->addAlias(u"nekobear"_s, bear.id, {u"小熊"_s}), std::nullopt);
    EXPECT_EQ(idsOf(catalog->search(u"neko"_s, 5).items), (QList<QString>{u"1f431"_s, bear.id}));
    library->deleteExpression(bear.id);
    EXPECT_EQ(idsOf(catalog->search(u"neko"_s, 5).items), QList<QString>{u"1f431"_s});
}

TEST_F(EmojiCatalogSearchTest, BrowsingListsLeaveVariantsOutAndApplyTheSkinTone)
{
    catalogWith({
        emoji(u"1f44d"_s, thumbsUp, {u"thumbs up"_s}, {}, false, u"人物與手勢"_s),
        emoji(u"1f44d-1f3fd"_s, thumbsUpMedium, {u"thumbs up"_s}, {}, true, u"人物與手勢"_s),
        emoji(u"1f44b"_s, scalars({0x1F44B}), {u"wave"_s}, {}, false, u"人物與手勢"_s),
    });
    const CustomExpression bear =
        library->saveExpression(std::nullopt, u"小熊"_s, u"ʕ•ᴥ•ʔ"_s, EmojiItem::Kind::Kaomoji, *catalog);
    setTone(SkinTone::Medium);

    const QList<EmojiItem> people = catalog->items(u"人物與手勢"_s, 10);
    EXPECT_EQ(idsOf(people), (QList<QString>{u"1f44d"_s, u"1f44b"_s}));
    EXPECT_EQ(people.first().value, thumbsUpMedium);
    EXPECT_EQ(idsOf(catalog->items(u"人物與手勢"_s, 1)), QList<QString>{u"1f44d"_s});
    EXPECT_TRUE(catalog->items(u"旗幟"_s, 10).isEmpty());

    const QList<EmojiItem> kaomoji = catalog->items(u"顏文字"_s, 100);
    EXPECT_EQ(kaomoji.size(), 13);
    EXPECT_EQ(kaomoji.last().id, bear.id);

    const QList<EmojiItem> all = catalog->browsingItems();
    EXPECT_EQ(all.size(), catalog->builtInItems().size() - 1 + 1);
    EXPECT_EQ(all.first().value, thumbsUpMedium);
    EXPECT_EQ(all.last().id, bear.id);
}

} // namespace
