// Library sections, symbol tabs and the section lists.
#include "Data/AppLocalization.h"
#include "Data/L10n.h"
#include "Data/AppPreferences.h"
#include "Data/EmojiCatalog.h"
#include "Data/LibraryNavigation.h"
#include "Data/LibraryStore.h"
#include "Data/SupplementalSymbols.h"

#include "Foundation/Bundle.h"
#include "Foundation/KeyValueStore.h"
#include "Support/TempDir.h"

#include "DataTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using namespace pictokey;
using namespace Qt::StringLiterals;
using pictokey::testing::idsOf;
using pictokey::testing::scalars;

namespace {

using Section = LibrarySection;
using Tab = SymbolLibraryCategory;

EmojiItem item(const QString& id, const QString& value, EmojiItem::Kind kind, const QString& category,
               QList<QString> keywords = {})
{
    return EmojiItem{id, value, u"標題"_s, u"name"_s, kind, category, std::move(keywords), false};
}

// One full catalog for the tests that only read; its library stays empty.
class LibraryNavigationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        defaults = new MemoryKeyValueStore;
        library = new LibraryStore(*defaults);
        preferences = new AppPreferences(*defaults);
        catalog = new EmojiCatalog(*library, *preferences);
    }
    static void TearDownTestSuite()
    {
        delete catalog;
        delete preferences;
        delete library;
        delete defaults;
    }

    static QList<EmojiItem> results(Section section, const QString& query = {},
                                    const QString& emojiCategory = LibraryNavigation::allEmojiCategory,
                                    Tab tab = Tab::All)
    {
        return LibraryNavigation::results(*catalog, section, query, emojiCategory, tab);
    }

    static const EmojiItem* builtIn(const QString& id)
    {
        for (const EmojiItem& i : catalog->builtInItems()) {
            if (i.id == id)
                return &i;
        }
        return nullptr;
    }

    static inline MemoryKeyValueStore* defaults = nullptr;
    static inline LibraryStore* library = nullptr;
    static inline AppPreferences* preferences = nullptr;
    static inline EmojiCatalog* catalog = nullptr;
};

// --- Sections and tabs -------------------------------------------------------------------

TEST(LibrarySection, SidebarOrderStoredValuesIconsAndFlags)
{
    EXPECT_EQ(Section::allCases(),
              (QList<Section>{Section::Recent, Section::Emoji, Section::GIF, Section::Kaomoji, Section::Symbols,
                              Section::Combo, Section::Statistics, Section::Settings}));
    struct Row {
        Section section;
        const char16_t* value;
        const char16_t* icon;
        bool showsLibrary;
        bool isExpression;
    };
    const Row rows[] = {
        {Section::Recent, u"常用與最近", u"clock", true, false},
        {Section::Emoji, u"Emoji", u"face.smiling", true, false},
        {Section::GIF, u"GIF", u"photo.on.rectangle.angled", true, false},
        {Section::ASCII, u"ASCII 表情", u"text.bubble", true, true},
        {Section::Kaomoji, u"顏文字", u"text.bubble", true, true},
        {Section::Symbols, u"符號", u"number", true, false},
        {Section::Combo, u"Emoji 暗號", u"sparkles", false, false},
        {Section::Statistics, u"使用統計", u"chart.bar", false, false},
        {Section::Settings, u"設定", u"gearshape", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(QString::fromUtf16(row.value).toStdString());
        EXPECT_EQ(row.section.rawValue(), QString::fromUtf16(row.value));
        EXPECT_EQ(row.section.id(), row.section.rawValue());
        EXPECT_EQ(row.section.icon(), QString::fromUtf16(row.icon));
        EXPECT_EQ(row.section.showsLibrary(), row.showsLibrary);
        EXPECT_EQ(row.section.isExpression(), row.isExpression);
        EXPECT_EQ(Section::fromRawValue(row.section.rawValue()), row.section);
    }
    EXPECT_EQ(Section::fromRawValue(u"表情"_s), std::nullopt);
}

TEST(SymbolLibraryCategory, TabsInOrderWithLabelsAndIds)
{
    QList<QString> labels;
    QList<QString> ids;
    for (Tab tab : Tab::allCases()) {
        labels.append(tab.rawValue());
        ids.append(tab.id());
        EXPECT_EQ(Tab::fromRawValue(tab.rawValue()), tab);
    }
    EXPECT_EQ(labels,
              (QList<QString>{u"全部符號"_s, u"箭頭"_s, u"數學"_s, u"貨幣"_s, u"標點"_s, u"幾何裝飾"_s, u"單位與技術"_s,
                              u"字母序號"_s, u"標記與文書"_s, u"標誌圖示"_s, u"其他"_s}));
    EXPECT_EQ(ids,
              (QList<QString>{u"all"_s, u"arrows"_s, u"mathematics"_s, u"currency"_s, u"punctuation"_s, u"geometry"_s,
                              u"technical"_s, u"alphanumerics"_s, u"marks"_s, u"pictographs"_s, u"other"_s}));
}

TEST(SymbolLibraryCategory, LabelsHaveEnglishTexts)
{
    pictokey::testing::TempDir empty;
    L10n::configure(u"en"_s, Bundle::main());
    EXPECT_EQ(Section(Section::Recent).title(), u"Frequent & Recent"_s);
    EXPECT_EQ(Tab(Tab::Geometry).title(), u"Geometric & Decorative"_s);
    for (Section section : Section::allCases())
        EXPECT_TRUE(section.title() != section.rawValue() || section.rawValue().at(0).unicode() < 0x80);
    for (Tab tab : Tab::allCases())
        EXPECT_NE(tab.title(), tab.rawValue());
    EXPECT_NE(L10n::tr(Section(Section::ASCII).rawValue()), Section(Section::ASCII).rawValue());
    EXPECT_NE(L10n::tr(LibraryNavigation::allEmojiCategory), LibraryNavigation::allEmojiCategory);
    L10n::configure(u"zh-Hant"_s, Bundle(empty.path()));
}

TEST(SymbolLibraryCategory, FilesSymbolsByGroupAndResourceItemsById)
{
    EXPECT_EQ(Tab::textGroups().size(), 17);
    EXPECT_EQ(Tab::bundledEmojiGroups().size(), 224); // no id twice among the nine rows
    EXPECT_EQ(Tab::bundledEmojiGroups().value(u"0023-fe0f-20e3"_s), Tab::Alphanumerics);
    EXPECT_EQ(Tab::bundledEmojiGroups().value(u"1f530"_s), Tab::Pictographs);

    // Every supplemental symbol is filed by its group.
    for (const EmojiItem& symbol : SupplementalSymbols::supplementalItems())
        ASSERT_NE(Tab::category(symbol), Tab::Other) << symbol.id.toStdString();

    using Kind = EmojiItem::Kind;
    struct Case {
        EmojiItem item;
        Tab expected;
    };
    const Case cases[] = {
        {item(u"s1"_s, u"→"_s, Kind::Symbol, u"符號"_s, {u"箭頭"_s, u"方向"_s}), Tab::Arrows},
        {item(u"s2"_s, u"∑"_s, Kind::Symbol, u"符號"_s, {u"分數"_s}), Tab::Mathematics},
        {item(u"1f3e7"_s, u"🏧"_s, Kind::Symbol, u"符號"_s, {u"提款機"_s}), Tab::Pictographs},
        {item(u"2194-fe0f"_s, u"↔️"_s, Kind::Emoji, u"符號"_s, {u"左右箭頭"_s}), Tab::Arrows},
        {item(u"s3"_s, u"⌘"_s, Kind::Symbol, u"符號"_s, {u"不是群組"_s}), Tab::Other},
        {item(u"s4"_s, u"⌘"_s, Kind::Symbol, u"符號"_s), Tab::Other},
        {item(u"s5"_s, u"→"_s, Kind::Emoji, u"符號"_s, {u"箭頭"_s}), Tab::Other}, // groups file symbols only
    };
    for (const Case& c : cases)
        EXPECT_EQ(Tab::category(c.item), c.expected) << c.item.id.toStdString();
}

TEST(SymbolLibraryCategory, VisibleTabsAndCountsLookAtSymbolItemsOnly)
{
    EXPECT_EQ(Tab::visibleCategories({}), QList<Tab>{Tab::All});
    const QMap<Tab, int> none = Tab::counts({});
    EXPECT_EQ(none.size(), 11);
    for (Tab tab : Tab::allCases())
        EXPECT_EQ(none.value(tab, -1), 0);

    using Kind = EmojiItem::Kind;
    const QList<EmojiItem> others{item(u"e"_s, u"😀"_s, Kind::Emoji, u"表情與情緒"_s),
                                  item(u"k"_s, u"(x_x)"_s, Kind::Kaomoji, u"顏文字"_s, {u"箭頭"_s})};
    EXPECT_EQ(Tab::visibleCategories(others), QList<Tab>{Tab::All});
    EXPECT_EQ(Tab::counts(others), none);

    const QList<EmojiItem> symbols = others
        + QList<EmojiItem>{
            item(u"s1"_s, u"∑"_s, Kind::Symbol, u"符號"_s, {u"數學"_s}),
            item(u"s2"_s, u"→"_s, Kind::Symbol, u"符號"_s, {u"箭頭"_s}),
            item(u"s3"_s, u"←"_s, Kind::Symbol, u"符號"_s, {u"箭頭"_s}),
            item(u"s4"_s, u"⌘"_s, Kind::Symbol, u"符號"_s),
        };
    EXPECT_EQ(Tab::visibleCategories(symbols), (QList<Tab>{Tab::All, Tab::Arrows, Tab::Mathematics, Tab::Other}));
    const QMap<Tab, int> counts = Tab::counts(symbols);
    EXPECT_EQ(counts.value(Tab::All), 4);
    EXPECT_EQ(counts.value(Tab::Arrows), 2);
    EXPECT_EQ(counts.value(Tab::Mathematics), 1);
    EXPECT_EQ(counts.value(Tab::Other), 1);
    EXPECT_EQ(counts.value(Tab::Currency), 0);
}

TEST(LibraryNavigationSymbols, EmojiRepeatsAreComparedComposedWithoutPresentationSelectors)
{
    using Kind = EmojiItem::Kind;
    const QList<EmojiItem> emoji{item(u"2194-fe0f"_s, scalars({0x2194, 0xFE0F}), Kind::Emoji, u"符號"_s),
                                 item(u"c5"_s, scalars({0x00C5}), Kind::Emoji, u"符號"_s)};
    const QList<EmojiItem> symbols{
        item(u"text-arrow"_s, scalars({0x2194, 0xFE0E}), Kind::Symbol, u"符號"_s),
        item(u"plain-arrow"_s, scalars({0x2194}), Kind::Symbol, u"符號"_s),
        item(u"ring"_s, scalars({0x0041, 0x030A}), Kind::Symbol, u"符號"_s),
        item(u"angstrom"_s, scalars({0x212B}), Kind::Symbol, u"符號"_s),
        item(u"kept"_s, scalars({0x2195, 0xFE0E}), Kind::Symbol, u"符號"_s),
    };
    EXPECT_EQ(idsOf(LibraryNavigation::symbolsExcludingEmoji(symbols, emoji)), QList<QString>{u"kept"_s});
    EXPECT_EQ(LibraryNavigation::symbolsExcludingEmoji(symbols, {}), symbols);
}

// --- Section lists -------------------------------------------------------------------------

TEST_F(LibraryNavigationTest, AsciiAndKaomojiGiveTheSameListAndBlankQueriesCountAsEmpty)
{
    const QList<EmojiItem> faces = results(Section::Kaomoji);
    EXPECT_EQ(faces.size(), 24);
    EXPECT_EQ(faces, results(Section::ASCII));
    EXPECT_EQ(results(Section::Kaomoji, u"cry"_s), results(Section::ASCII, u"cry"_s));
    EXPECT_EQ(idsOf(results(Section::Kaomoji, u"cry"_s)), (QList<QString>{u"kaomoji-cry"_s, u"ascii-cry"_s}));

    for (Section section : {Section::Recent, Section::Emoji, Section::Kaomoji, Section::Symbols})
        EXPECT_EQ(results(section, u" \n\t "_s), results(section)) << section.rawValue().toStdString();
    EXPECT_EQ(results(Section::Emoji, u"  cat \n"_s), results(Section::Emoji, u"cat"_s));
}

TEST_F(LibraryNavigationTest, RecentSearchesEveryKindAndScreensOfTheirOwnListNothing)
{
    const QList<EmojiItem> found = results(Section::Recent, u"cat"_s);
    QSet<EmojiItem::Kind> kinds;
    for (const EmojiItem& i : found)
        kinds.insert(i.kind);
    EXPECT_TRUE(kinds.contains(EmojiItem::Kind::Emoji));
    EXPECT_TRUE(kinds.contains(EmojiItem::Kind::Kaomoji));
    EXPECT_EQ(found, catalog->search(u"cat"_s, 100000).items);
    EXPECT_EQ(results(Section::Recent), catalog->items(EmojiCatalog::featuredCategory, 100000));

    for (Section section : {Section::GIF, Section::Combo, Section::Statistics, Section::Settings}) {
        EXPECT_TRUE(results(section).isEmpty());
        EXPECT_TRUE(results(section, u"cat"_s).isEmpty());
    }
}

TEST_F(LibraryNavigationTest, TheEmojiSectionKeepsEmojiOfTheChosenCategory)
{
    const QList<EmojiItem> all = results(Section::Emoji);
    ASSERT_GT(all.size(), 1000);
    for (const EmojiItem& i : all) {
        ASSERT_EQ(i.kind, EmojiItem::Kind::Emoji);
        ASSERT_FALSE(i.isVariant);
    }
    const QList<EmojiItem> animals = results(Section::Emoji, {}, u"動物與自然"_s);
    ASSERT_FALSE(animals.isEmpty());
    for (const EmojiItem& i : animals)
        EXPECT_EQ(i.category, u"動物與自然"_s);
    EXPECT_TRUE(results(Section::Emoji, {}, u"沒有這個分類"_s).isEmpty());
    EXPECT_TRUE(results(Section::Emoji, u"cat"_s, u"沒有這個分類"_s).isEmpty());

    const QList<EmojiItem> cats = results(Section::Emoji, u"cat"_s, u"動物與自然"_s);
    ASSERT_FALSE(cats.isEmpty());
    for (const EmojiItem& i : cats)
        EXPECT_EQ(i.category, u"動物與自然"_s);
    EXPECT_LT(cats.size(), results(Section::Emoji, u"cat"_s).size());
}

TEST_F(LibraryNavigationTest, TheSymbolSectionListsSymbolsByTab)
{
    const QList<EmojiItem> symbols = results(Section::Symbols);
    ASSERT_GT(symbols.size(), 400);
    for (const EmojiItem& i : symbols) {
        EXPECT_EQ(i.category, u"符號"_s);
        EXPECT_EQ(i.kind, EmojiItem::Kind::Symbol);
    }
    // The symbol-like items of the resource are emoji: the emoji section shows them.
    EXPECT_FALSE(idsOf(symbols).contains(u"1f3e7"_s));
    EXPECT_TRUE(idsOf(results(Section::Emoji, {}, u"符號"_s)).contains(u"1f3e7"_s));

    const QList<EmojiItem> arrows = results(Section::Symbols, {}, LibraryNavigation::allEmojiCategory, Tab::Arrows);
    ASSERT_FALSE(arrows.isEmpty());
    for (const EmojiItem& i : arrows)
        EXPECT_EQ(Tab::category(i), Tab::Arrows);
    EXPECT_EQ(Tab::counts(symbols).value(Tab::Arrows), arrows.size());
    EXPECT_EQ(Tab::counts(symbols).value(Tab::All), symbols.size());

    const QList<EmojiItem> found = results(Section::Symbols, u"箭頭"_s);
    ASSERT_FALSE(found.isEmpty());
    for (const EmojiItem& i : found)
        EXPECT_EQ(i.category, u"符號"_s);
}

TEST(LibraryNavigationSymbolSection, HidesSymbolsRepeatingAnEmojiAndEmojiFiledUnderSymbols)
{
    MemoryKeyValueStore defaults;
    LibraryStore library(defaults);
    AppPreferences preferences(defaults);
    using Kind = EmojiItem::Kind;
    // ↔️ as an emoji of the catalog; the supplemental ↔︎ differs only by its selector.
    EmojiCatalog catalog(library, preferences,
                         {item(u"2194-fe0f"_s, scalars({0x2194, 0xFE0F}), Kind::Emoji, u"符號"_s, {u"左右箭頭"_s}),
                          item(u"1f3e7"_s, scalars({0x1F3E7}), Kind::Symbol, u"符號"_s, {u"提款機"_s})});
    const QString textArrow = scalars({0x2194, 0xFE0E});
    bool textArrowIsBuiltIn = false;
    for (const EmojiItem& i : catalog.builtInItems())
        textArrowIsBuiltIn = textArrowIsBuiltIn || i.value == textArrow;
    ASSERT_TRUE(textArrowIsBuiltIn);

    for (const QString& query : {QString(), u"箭頭"_s, u"arrow"_s}) {
        const QList<EmojiItem> symbols = LibraryNavigation::results(catalog, Section::Symbols, query);
        ASSERT_FALSE(symbols.isEmpty());
        for (const EmojiItem& i : symbols) {
            EXPECT_NE(i.value, textArrow);
            EXPECT_NE(i.id, u"2194-fe0f"_s);
        }
    }
    const QList<EmojiItem> pictographs = LibraryNavigation::results(
        catalog, Section::Symbols, {}, LibraryNavigation::allEmojiCategory, Tab::Pictographs);
    EXPECT_EQ(idsOf(pictographs), QList<QString>{u"1f3e7"_s});
    EXPECT_EQ(idsOf(LibraryNavigation::results(catalog, Section::Emoji, u"左右"_s)), QList<QString>{u"2194-fe0f"_s});
}

TEST(LibraryNavigationOwnItems, TheKaomojiSectionListsOwnFacesAfterTheBuiltInOnes)
{
    MemoryKeyValueStore defaults;
    LibraryStore library(defaults);
    AppPreferences preferences(defaults);
    EmojiCatalog catalog(library, preferences, {});
    const CustomExpression bear =
        library.saveExpression(std::nullopt, u"小熊"_s, u"ʕ•ᴥ•ʔ"_s, EmojiItem::Kind::Kaomoji, catalog);
    const CustomExpression face =
        library.saveExpression(std::nullopt, u"無奈"_s, u"-_-"_s, EmojiItem::Kind::ASCII, catalog);
    library.addCombo(u"party"_s, u"🎉🎊"_s);

    const QList<EmojiItem> faces = LibraryNavigation::results(catalog, Section::Kaomoji, {});
    ASSERT_EQ(faces.size(), 26);
    EXPECT_EQ(faces[24].id, bear.id);
    EXPECT_EQ(faces[25].id, face.id);
    EXPECT_EQ(idsOf(LibraryNavigation::results(catalog, Section::ASCII, u"小熊"_s)), QList<QString>{bear.id});
    // A combo is an emoji of its own category, outside every face and symbol list.
    EXPECT_TRUE(LibraryNavigation::results(catalog, Section::Kaomoji, u"party"_s).isEmpty());
    EXPECT_EQ(idsOf(LibraryNavigation::results(catalog, Section::Emoji, u"party"_s)).size(), 1);
}

} // namespace
