#include "Data/AppLocalization.h"
#include "Data/AppPreferences.h"
#include "Data/L10n.h"
#include "Data/EmojiCatalog.h"
#include "Data/LibraryStore.h"

#include "Foundation/Clock.h"
#include "Foundation/Json.h"
#include "Foundation/KeyValueStore.h"
#include "Foundation/Log.h"

#include "DataTestSupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>

using namespace pictokey;
using namespace Qt::StringLiterals;

namespace {

class LibraryStoreTest : public pictokey::testing::LibraryStoreFixture {
protected:
    QString storedText(const QString& key) const { return QString::fromUtf8(defaults.data(key).value_or("")); }
    JsonValue storedJson(const QString& key) const
    {
        return Json::parse(defaults.data(key).value_or("")).value_or(JsonValue());
    }
};

// --- Loading and saving ----------------------------------------------------------------

TEST_F(LibraryStoreTest, StartsEmptyAndWritesNothingUntilTheFirstChange)
{
    auto store = makeStore();
    EXPECT_EQ(store->state(), LibraryStore::State{});
    EXPECT_TRUE(store->savedCombos().isEmpty());
    EXPECT_EQ(store->keywordRevision(), 0);
    EXPECT_EQ(defaults.writeCount(), 0);

    store->record(u"1F600"_s, true);
    EXPECT_TRUE(defaults.contains(LibraryStore::stateKey));
    EXPECT_FALSE(defaults.contains(LibraryStore::comboKey)); // only the changed document is written
}

TEST_F(LibraryStoreTest, DocumentWithOnlyAliasesLoadsAndIsWrittenBackWithAllFiveKeys)
{
    defaults.setData(LibraryStore::stateKey, R"({"aliases":{"1F431":["貓咪","neko"]}})");
    auto store = makeStore();
    EXPECT_EQ(store->aliases(u"1F431"_s), (QList<QString>{u"貓咪"_s, u"neko"_s}));
    EXPECT_TRUE(store->state().removedDefaultKeywords.isEmpty());
    EXPECT_TRUE(store->state().usage.isEmpty());
    EXPECT_TRUE(store->state().gifs.isEmpty());
    EXPECT_TRUE(store->state().expressions.isEmpty());

    store->record(u"x"_s, false);
    const QByteArray written = *defaults.data(LibraryStore::stateKey);
    EXPECT_FALSE(written.contains(' ')) << "compact JSON";
    EXPECT_FALSE(written.contains('\n'));
    const JsonValue json = storedJson(LibraryStore::stateKey);
    ASSERT_TRUE(json.is_object());
    for (const char* key : {"aliases", "removedDefaultKeywords", "usage", "gifs", "expressions"})
        EXPECT_TRUE(json.contains(key)) << key;
    EXPECT_EQ(json.size(), 5u);
    EXPECT_EQ(json["aliases"]["1F431"], JsonValue({"貓咪", "neko"}));
}

TEST_F(LibraryStoreTest, EveryRecordRoundTripsThroughTheDocument)
{
    defaults.setData(LibraryStore::stateKey, R"({
        "aliases": {"a": ["x"], "b": []},
        "removedDefaultKeywords": {"c": ["Shrug"]},
        "usage": {"u1": {"insertions": 3, "copies": 2, "lastUsed": 12.625}, "u2": {"insertions": 0, "copies": 1}},
        "gifs": [{"id": "gif-1", "title": "cat.v2", "fileName": "gif-1.gif"}],
        "expressions": [{"id": "custom-1", "title": "t", "value": "v", "kind": "ascii"},
                        {"id": "custom-2", "title": "t2", "value": "v2", "kind": "symbol"}],
        "futureKey": true
    })");
    defaults.setData(LibraryStore::comboKey, R"([{"id":"combo-1","title":"party","value":"🎉🥳"}])");
    auto first = makeStore();
    const LibraryStore::State loaded = first->state();
    EXPECT_EQ(loaded.aliases.value(u"b"_s), QList<QString>{});
    EXPECT_TRUE(loaded.aliases.contains(u"b"_s));
    EXPECT_EQ(loaded.usage.value(u"u1"_s), (ItemUsage{3, 2, 12.625}));
    EXPECT_EQ(loaded.gifs, (QList<LocalGIF>{{u"gif-1"_s, u"cat.v2"_s, u"gif-1.gif"_s}}));
    ASSERT_EQ(loaded.expressions.size(), 2);
    EXPECT_EQ(loaded.expressions[1].kind, EmojiItem::Kind::Symbol);

    first->rememberRecent(u"r"_s);
    first->record(u"u3"_s, true); // forces a save
    auto second = makeStore();
    LibraryStore::State expected = loaded;
    expected.usage.insert(u"u3"_s, ItemUsage{1, 0, clock.wallSeconds() - referenceDateUnixSeconds});
    EXPECT_EQ(second->state(), expected);
    EXPECT_EQ(second->savedCombos(), (QList<EmojiCombo>{{u"combo-1"_s, u"party"_s, u"🎉🥳"_s}}));
}

TEST_F(LibraryStoreTest, UsageWithoutLastUseRoundTripsWithoutTheKeyAndZeroIsTheReferenceDate)
{
    defaults.setData(LibraryStore::stateKey,
                     R"({"usage":{"a":{"insertions":1,"copies":0},"b":{"insertions":0,"copies":1,"lastUsed":0}}})");
    auto store = makeStore();
    EXPECT_EQ(store->usage(u"a"_s).lastUsed, std::nullopt);
    ASSERT_TRUE(store->usage(u"b"_s).lastUsedDate());
    EXPECT_EQ(*store->usage(u"b"_s).lastUsedDate(), QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC));

    store->record(u"c"_s, true);
    const JsonValue usage = storedJson(LibraryStore::stateKey)["usage"];
    EXPECT_EQ(usage["a"], JsonValue({{"insertions", 1}, {"copies", 0}}));
    EXPECT_TRUE(usage["b"].contains("lastUsed"));
    EXPECT_TRUE(usage["c"]["lastUsed"].is_number());
}

TEST_F(LibraryStoreTest, ALastUseNoDateCanHoldReadsAsAbsent)
{
    struct Case {
        const char* stored;
        bool present;
    };
    const Case cases[] = {
        {"1e300", false}, {"-1e300", false}, {"9.3e15", false}, // beyond 292 million years
        {"-1e9", true},   {"1e12", true},    {"800000000.5", true},
    };
    for (const Case& c : cases) {
        defaults.setData(LibraryStore::stateKey,
                         QByteArray(R"({"usage":{"a":{"insertions":2,"copies":1,"lastUsed":)") + c.stored + "}}}");
        auto store = makeStore();
        const ItemUsage usage = store->usage(u"a"_s);
        EXPECT_EQ(usage.insertions, 2) << c.stored;
        EXPECT_EQ(usage.lastUsed.has_value(), c.present) << c.stored;
        EXPECT_EQ(usage.lastUsedDate().has_value(), c.present) << c.stored;
    }
    EXPECT_FALSE(dateFromReferenceSeconds(1e300).isValid());
    EXPECT_FALSE((ItemUsage{1, 0, 1e300}).lastUsedDate().has_value());
}

TEST_F(LibraryStoreTest, AnyDecodingFailureGivesTheEmptyLibraryWhileCombosStillLoad)
{
    const char* unreadable[] = {
        R"({"aliases":)",           // malformed
        R"([])",                    // not an object
        R"({"aliases":{"a":"x"}})", // list expected
        R"({"aliases":{"a":[1]}})",
        R"({"removedDefaultKeywords":[]})",
        R"({"usage":{"a":{"copies":1}}})",     // insertions missing
        R"({"usage":{"a":{"insertions":1}}})", // copies missing
        R"({"usage":{"a":{"insertions":1.5,"copies":0}}})",
        R"({"usage":{"a":{"insertions":1,"copies":0,"lastUsed":"2020-01-01"}}})",
        R"({"gifs":[{"id":"gif-1","title":"t"}]})", // fileName missing
        R"({"expressions":[{"id":"custom-1","title":"t","value":"v","kind":"emoji2"}]})",
        R"({"expressions":[{"id":"custom-1","title":"t","kind":"ascii"}]})",
    };
    for (const char* document : unreadable) {
        MemoryKeyValueStore store;
        store.setData(LibraryStore::stateKey, document);
        store.setData(LibraryStore::comboKey, R"([{"id":"combo-1","title":"party","value":"🎉🥳"}])");
        LibraryStore library(store);
        EXPECT_EQ(library.state(), LibraryStore::State{}) << document;
        EXPECT_EQ(library.savedCombos().size(), 1) << document;
    }
}

TEST_F(LibraryStoreTest, ComboDocumentThatIsNotAnArrayGivesNoCombosWhileTheLibraryLoads)
{
    defaults.setData(LibraryStore::stateKey, R"({"aliases":{"a":["x"]}})");
    for (const QByteArray& combos :
         {QByteArray(R"({"id":"combo-1"})"), QByteArray(R"([{"id":"combo-1","title":"t"}])"), QByteArray("not json")}) {
        defaults.setData(LibraryStore::comboKey, combos);
        auto store = makeStore();
        EXPECT_TRUE(store->savedCombos().isEmpty()) << combos.toStdString();
        EXPECT_EQ(store->aliases(u"a"_s), QList<QString>{u"x"_s});
    }
}

// A newer version's expression kind must not cost the person their whole library.
TEST_F(LibraryStoreTest, UnreadableDocumentIsSetAsideBeforeTheFirstSaveReplacesIt)
{
    const QByteArray original =
        R"({"aliases":{"a":["secret"]},"expressions":[{"id":"custom-1","title":"t","value":"v","kind":"emoji2"}]})";
    defaults.setData(LibraryStore::stateKey, original);
    const int writesBefore = defaults.writeCount();
    CapturingLogSink logs;

    auto store = makeStore();
    EXPECT_EQ(store->state(), LibraryStore::State{});
    EXPECT_EQ(defaults.writeCount(), writesBefore) << "loading writes nothing";
    EXPECT_EQ(*defaults.data(LibraryStore::stateKey), original);

    store->record(u"x"_s, true);
    const QString sideKey = u"personalLibraryV1.unreadable-2027-01-15T08:00:00Z"_s;
    EXPECT_EQ(defaults.data(sideKey), original);
    EXPECT_NE(*defaults.data(LibraryStore::stateKey), original);
    ASSERT_EQ(logs.lines().size(), 1);
    EXPECT_TRUE(logs.lines().first().contains(LibraryStore::stateKey));
    EXPECT_FALSE(logs.lines().first().contains(u"secret"_s));

    // Set aside once: later saves leave the side key alone.
    store->record(u"y"_s, true);
    EXPECT_EQ(defaults.data(sideKey), original);
    EXPECT_EQ(logs.lines().size(), 1);

    // A second unreadable document at the same moment never overwrites the first side key.
    defaults.setData(LibraryStore::stateKey, "garbage");
    auto again = makeStore();
    again->record(u"z"_s, true);
    EXPECT_EQ(defaults.data(sideKey), original);
    EXPECT_EQ(defaults.data(sideKey + u"-2"_s), QByteArray("garbage"));
}

TEST_F(LibraryStoreTest, UnreadableComboDocumentIsSetAsideOnItsOwn)
{
    defaults.setData(LibraryStore::comboKey, "{broken");
    auto store = makeStore();
    store->record(u"x"_s, true); // a library save does not touch the combo document
    EXPECT_EQ(defaults.data(LibraryStore::comboKey), QByteArray("{broken"));

    store->addCombo(u"party"_s, u"🎉🥳"_s);
    EXPECT_EQ(defaults.data(u"emojiCombosV1.unreadable-2027-01-15T08:00:00Z"_s), QByteArray("{broken"));
    EXPECT_EQ(storedJson(LibraryStore::comboKey).size(), 1u);
}

TEST_F(LibraryStoreTest, ValueOfAnotherTypeCountsAsAbsentButIsKeptAside)
{
    defaults.setString(LibraryStore::stateKey, u"old text"_s);
    auto store = makeStore();
    EXPECT_EQ(store->state(), LibraryStore::State{});
    store->record(u"x"_s, true);
    EXPECT_EQ(defaults.string(u"personalLibraryV1.unreadable-2027-01-15T08:00:00Z"_s), u"old text"_s);
}

// --- Keyword change signal -------------------------------------------------------------

TEST_F(LibraryStoreTest, KeywordEventArrivesAfterTheDocumentIsStoredAndRaisesTheRevisionOnce)
{
    auto store = makeStore();
    QList<QString> storedAtEvent;
    QList<qint64> revisionAtEvent;
    QObject::connect(store.get(), &LibraryStore::keywordsDidChange, [&] {
        storedAtEvent.append(storedText(LibraryStore::stateKey));
        revisionAtEvent.append(store->keywordRevision());
    });

    EXPECT_EQ(store->addAlias(u"喵"_s, u"1F431"_s, {u"貓"_s}), std::nullopt);
    ASSERT_EQ(storedAtEvent.size(), 1);
    EXPECT_TRUE(storedAtEvent[0].contains(u"喵"_s));
    EXPECT_EQ(revisionAtEvent, QList<qint64>{1});

    store->removeAlias(u"喵"_s, u"1F431"_s);
    ASSERT_EQ(storedAtEvent.size(), 2);
    EXPECT_FALSE(storedAtEvent[1].contains(u"喵"_s));
    EXPECT_EQ(revisionAtEvent, (QList<qint64>{1, 2}));
}

// A subscriber that reloads at the event must find both documents as the store holds them.
TEST_F(LibraryStoreTest, EveryKeywordEventFindsBothDocumentsAlreadyStored)
{
    const QList<QString> shrugDefaults{u"聳肩"_s, u"shrug"_s};
    auto store = makeStore();
    const EmojiCombo party = store->addCombo(u"party"_s, u"🎉🥳"_s);
    store->addAlias(u"fiesta"_s, party.id, {party.title});
    int events = 0;
    QObject::connect(store.get(), &LibraryStore::keywordsDidChange, [&] {
        ++events;
        const LibraryStore reloaded(defaults);
        EXPECT_EQ(reloaded.state(), store->state());
        EXPECT_EQ(reloaded.savedCombos(), store->savedCombos());
    });

    const std::pair<const char*, std::function<void()>> operations[] = {
        {"addAlias", [&] { store->addAlias(u"喵"_s, u"1F431"_s, {u"貓"_s}); }},
        {"removeAlias", [&] { store->removeAlias(u"喵"_s, u"1F431"_s); }},
        {"removeDefaultKeyword", [&] { store->removeDefaultKeyword(u"shrug"_s, u"kaomoji-shrug"_s, shrugDefaults); }},
        {"addAlias restoring", [&] { store->addAlias(u"Shrug"_s, u"kaomoji-shrug"_s, shrugDefaults); }},
        {"restoreDefaultKeyword", [&] { store->restoreDefaultKeyword(u"聳肩"_s, u"kaomoji-shrug"_s); }},
        {"addCombo", [&] { store->addCombo(u"pets"_s, u"🐱🐶"_s); }},
        {"deleteCombo", [&] { store->deleteCombo(party.id); }},
    };
    for (const auto& [name, operation] : operations) {
        const qint64 revision = store->keywordRevision();
        const int before = events;
        operation();
        EXPECT_EQ(events, before + 1) << name;
        EXPECT_EQ(store->keywordRevision(), revision + 1) << name;
    }
    EXPECT_FALSE(store->state().aliases.contains(party.id));
}

TEST_F(LibraryStoreTest, UsageRecentsExpressionsAndNoOpsSendNoKeywordEvent)
{
    auto store = makeStore();
    QSignalSpy events(store.get(), &LibraryStore::keywordsDidChange);
    QSignalSpy stateChanges(store.get(), &LibraryStore::stateChanged);
    store->record(u"a"_s, true);
    store->rememberRecent(u"a"_s);
    MemoryKeyValueStore preferenceDefaults;
    AppPreferences preferences(preferenceDefaults);
    const EmojiCatalog catalog(*store, preferences, {});
    const CustomExpression made =
        store->saveExpression(std::nullopt, u"wave"_s, u"o/~"_s, EmojiItem::Kind::ASCII, catalog);
    store->deleteExpression(made.id);
    store->removeDefaultKeyword(u"SMILE"_s, u"x"_s, {u"smile"_s}); // not exactly a default
    store->deleteCombo(u"combo-unknown"_s);
    EXPECT_EQ(events.count(), 0);
    EXPECT_EQ(store->keywordRevision(), 0);
    EXPECT_EQ(stateChanges.count(), 3);
}

TEST_F(LibraryStoreTest, CustomItemsListExpressionsThenCombosAsCatalogItems)
{
    defaults.setData(LibraryStore::stateKey, R"({"expressions":[
        {"id":"custom-A","title":"wave","value":"o/","kind":"ascii"},
        {"id":"custom-B","title":"bear","value":"ʕ•ᴥ•ʔ","kind":"kaomoji"}]})");
    defaults.setData(LibraryStore::comboKey, R"([{"id":"combo-C","title":"party","value":"🎉🥳"}])");
    auto store = makeStore();
    const QList<EmojiItem> items = store->customItems();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0],
              (EmojiItem{u"custom-A"_s, u"o/"_s, u"wave"_s, QString(), EmojiItem::Kind::ASCII, u"ASCII"_s, {}, false}));
    EXPECT_EQ(items[1].category, u"顏文字"_s);
    EXPECT_EQ(items[1].kind, EmojiItem::Kind::Kaomoji);
    EXPECT_EQ(items[2],
              (EmojiItem{u"combo-C"_s,
                         u"🎉🥳"_s,
                         u"party"_s,
                         QString(),
                         EmojiItem::Kind::Emoji,
                         u"Emoji 暗號"_s,
                         {u"party"_s},
                         false}));
    EXPECT_EQ(items[2], store->savedCombos()[0].item());
}

// --- Search keywords -------------------------------------------------------------------

// The built-in shrug kaomoji's default keywords: "聳肩", "shrug", "不知道", "無所謂", "song jian".
QList<QString> shrugDefaultKeywords()
{
    for (const EmojiItem& item : EmojiCatalog::builtInKaomoji()) {
        if (item.id == u"kaomoji-shrug")
            return item.defaultSearchKeywords();
    }
    ADD_FAILURE() << "no kaomoji-shrug";
    return {};
}

TEST_F(LibraryStoreTest, AliasIsTrimmedOfBlanksThenColons)
{
    auto store = makeStore();
    EXPECT_EQ(store->addAlias(u" :貓咪: "_s, u"1F431"_s, {}), std::nullopt);
    EXPECT_EQ(store->addAlias(u"\n：：neko：\t"_s, u"1F431"_s, {}), std::nullopt);
    EXPECT_EQ(store->aliases(u"1F431"_s), (QList<QString>{u"貓咪"_s, u"neko"_s}));
}

TEST_F(LibraryStoreTest, AliasRejectionsCarryTheirMessages)
{
    const QString shape = L10n::tr(u"請輸入 1–64 個字的關鍵字，不含空白或冒號。"_s);
    const QString searchable = L10n::tr(u"關鍵字需要包含可搜尋的文字。"_s);
    const QString e = u"e\u0301"_s; // one character of two scalars
    // ": abc": the blank after the trimmed colon is inside.
    const std::pair<QString, QString> cases[] = {
        {u""_s, shape},         {u" : ： "_s, shape},   {u": abc"_s, shape},    {u"two words"_s, shape},
        {u"a：b"_s, shape},     {u"a:b"_s, shape},      {u"a\u3000b"_s, shape}, {e.repeated(65), shape},
        {u"___"_s, searchable}, {u"-_-"_s, searchable},
    };
    auto store = makeStore();
    for (const auto& [typed, message] : cases)
        EXPECT_EQ(store->addAlias(typed, u"id"_s, {}), message) << typed.toStdString();
    EXPECT_EQ(store->addAlias(e.repeated(64), u"id"_s, {}), std::nullopt);
    EXPECT_EQ(store->aliases(u"id"_s), QList<QString>{e.repeated(64)});
    EXPECT_EQ(store->keywordRevision(), 1);
}

TEST_F(LibraryStoreTest, AliasEqualToADefaultOrAnAliasIsRefused)
{
    const QList<QString> shrugDefaults = shrugDefaultKeywords();
    auto store = makeStore();
    const QString exists = L10n::tr(u"這個關鍵字已經存在。"_s);
    EXPECT_EQ(store->addAlias(u"SHRUG"_s, u"kaomoji-shrug"_s, shrugDefaults), exists);
    EXPECT_EQ(store->addAlias(u"songjian"_s, u"kaomoji-shrug"_s, shrugDefaults), exists);
    EXPECT_EQ(store->addAlias(u"meh"_s, u"kaomoji-shrug"_s, shrugDefaults), std::nullopt);
    EXPECT_EQ(store->addAlias(u"MEH"_s, u"kaomoji-shrug"_s, shrugDefaults), exists);
    // Active defaults the caller computed take the place of the item's own.
    EXPECT_EQ(store->addAlias(u"shrug"_s, u"kaomoji-shrug"_s, shrugDefaults, QList<QString>{u"聳肩"_s}), std::nullopt);
    EXPECT_EQ(store->aliases(u"kaomoji-shrug"_s), (QList<QString>{u"meh"_s, u"shrug"_s}));
}

TEST_F(LibraryStoreTest, TypingARemovedDefaultRestoresItWithOneEventAfterTheSave)
{
    const QList<QString> shrugDefaults = shrugDefaultKeywords();
    auto store = makeStore();
    store->removeDefaultKeyword(u"shrug"_s, u"kaomoji-shrug"_s, shrugDefaults);
    EXPECT_EQ(store->removedKeywords(u"kaomoji-shrug"_s), QList<QString>{u"shrug"_s});
    EXPECT_EQ(store->activeDefaultKeywords(u"kaomoji-shrug"_s, shrugDefaults, {}),
              (QList<QString>{u"聳肩"_s, u"不知道"_s, u"無所謂"_s, u"song jian"_s}));

    int events = 0;
    bool storedBeforeEvent = false;
    QObject::connect(store.get(), &LibraryStore::keywordsDidChange, [&] {
        ++events;
        storedBeforeEvent = storedJson(LibraryStore::stateKey)["removedDefaultKeywords"]["kaomoji-shrug"].empty();
    });
    EXPECT_EQ(store->addAlias(u"SHRUG"_s, u"kaomoji-shrug"_s, shrugDefaults), std::nullopt);
    EXPECT_EQ(events, 1);
    EXPECT_TRUE(storedBeforeEvent);
    EXPECT_TRUE(store->aliases(u"kaomoji-shrug"_s).isEmpty());
    EXPECT_TRUE(store->state().removedDefaultKeywords.contains(u"kaomoji-shrug"_s)); // kept, empty
    EXPECT_TRUE(store->removedKeywords(u"kaomoji-shrug"_s).isEmpty());
    EXPECT_EQ(store->activeDefaultKeywords(u"kaomoji-shrug"_s, shrugDefaults, {}), shrugDefaults);
}

TEST_F(LibraryStoreTest, RemovalOnTheBaseReachesVariantsWhileAVariantsOwnRemovalIsExact)
{
    auto store = makeStore();
    const QList<QString> variantDefaults{u"thumbs up"_s, u"thumbs up: medium skin tone"_s, u"讚"_s, u"好"_s};
    store->removeDefaultKeyword(u"thumbs up"_s, u"base"_s, {u"thumbs up"_s, u"讚"_s});

    // Inherited: "thumbsup" is contained in "thumbsupmediumskintone" as well.
    EXPECT_EQ(store->activeDefaultKeywords(u"variant"_s, variantDefaults, store->removedKeywords(u"base"_s)),
              (QList<QString>{u"讚"_s, u"好"_s}));
    // The same removal made on the variant itself drops only exact matches.
    store->removeDefaultKeyword(u"thumbs up"_s, u"variant"_s, variantDefaults);
    EXPECT_EQ(store->activeDefaultKeywords(u"variant"_s, variantDefaults, {}),
              (QList<QString>{u"thumbs up: medium skin tone"_s, u"讚"_s, u"好"_s}));
    // An inherited removal that normalises to nothing is contained in nothing.
    EXPECT_EQ(store->activeDefaultKeywords(u"other"_s, variantDefaults, {u"__"_s}), variantDefaults);
    // Repeated defaults stay repeated.
    EXPECT_EQ(store->activeDefaultKeywords(u"other"_s, {u"a"_s, u"b"_s, u"a"_s}, {}),
              (QList<QString>{u"a"_s, u"b"_s, u"a"_s}));
}

TEST_F(LibraryStoreTest, RemoveDefaultKeywordIgnoresNonDefaultsAndRepeats)
{
    const QList<QString> shrugDefaults = shrugDefaultKeywords();
    auto store = makeStore();
    QSignalSpy events(store.get(), &LibraryStore::keywordsDidChange);
    store->removeDefaultKeyword(u"Shrug"_s, u"kaomoji-shrug"_s, shrugDefaults);
    EXPECT_EQ(defaults.writeCount(), 0);
    store->removeDefaultKeyword(u"song jian"_s, u"kaomoji-shrug"_s, shrugDefaults);
    store->removeDefaultKeyword(u"song jian"_s, u"kaomoji-shrug"_s, shrugDefaults);
    EXPECT_EQ(store->removedKeywords(u"kaomoji-shrug"_s), QList<QString>{u"song jian"_s});
    EXPECT_EQ(events.count(), 1);
}

TEST_F(LibraryStoreTest, RestoreAndRemoveAliasAlwaysSaveAndSignal)
{
    auto store = makeStore();
    QSignalSpy events(store.get(), &LibraryStore::keywordsDidChange);
    store->restoreDefaultKeyword(u"never removed"_s, u"x"_s);
    EXPECT_EQ(events.count(), 1);
    EXPECT_TRUE(defaults.contains(LibraryStore::stateKey));
    EXPECT_FALSE(store->state().removedDefaultKeywords.contains(u"x"_s));

    store->removeAlias(u"missing"_s, u"y"_s);
    EXPECT_EQ(events.count(), 2);
    EXPECT_FALSE(store->state().aliases.contains(u"y"_s)); // no entry is made

    store->addAlias(u"dup"_s, u"z"_s, {});
    store->removeAlias(u"dup"_s, u"z"_s);
    EXPECT_TRUE(store->state().aliases.contains(u"z"_s)); // the emptied entry stays
    EXPECT_EQ(store->keywordRevision(), 4);
}

// --- Usage and recents -----------------------------------------------------------------

TEST_F(LibraryStoreTest, InsertionThenCopyCountsBothWithTheLastUseAtTheCopy)
{
    auto store = makeStore();
    EXPECT_EQ(store->usage(u"a"_s), ItemUsage{});
    store->record(u"a"_s, true);
    clock.advance(90.5);
    store->record(u"a"_s, false);
    const ItemUsage usage = store->usage(u"a"_s);
    EXPECT_EQ(usage.insertions, 1);
    EXPECT_EQ(usage.copies, 1);
    EXPECT_EQ(usage.lastUsed, 1'800'000'090.5 - referenceDateUnixSeconds);
    EXPECT_EQ(storedJson(LibraryStore::stateKey)["usage"]["a"]["lastUsed"].get<double>(), *usage.lastUsed);
}

TEST_F(LibraryStoreTest, TotalsCountEveryEntryAndUsedItemsOnlyThoseUsed)
{
    defaults.setData(LibraryStore::stateKey, R"({"usage":{"a":{"insertions":3,"copies":1},
        "b":{"insertions":0,"copies":2},"c":{"insertions":0,"copies":0}}})");
    auto store = makeStore();
    EXPECT_EQ(store->totalInsertions(), 3);
    EXPECT_EQ(store->totalCopies(), 3);
    EXPECT_EQ(store->usedItemCount(), 2);
}

TEST_F(LibraryStoreTest, RecentListKeepsFortyDistinctIdsMostRecentFirst)
{
    auto store = makeStore();
    for (int i = 1; i <= 40; ++i)
        store->rememberRecent(QString::number(i));
    QStringList recent = store->recentIDs();
    ASSERT_EQ(recent.size(), 40);
    EXPECT_EQ(recent.first(), u"40"_s);
    EXPECT_EQ(recent.last(), u"1"_s);

    store->rememberRecent(u"41"_s);
    recent = defaults.stringList(LibraryStore::recentKey).value();
    EXPECT_EQ(recent.size(), 40);
    EXPECT_EQ(recent.first(), u"41"_s);
    EXPECT_FALSE(recent.contains(u"1"_s));

    store->rememberRecent(u"39"_s); // third: moves to the front
    recent = store->recentIDs();
    EXPECT_EQ(recent.size(), 40);
    EXPECT_EQ(recent.mid(0, 4), (QStringList{u"39"_s, u"41"_s, u"40"_s, u"38"_s}));
    EXPECT_EQ(recent.count(u"39"_s), 1);

    store->rememberRecent(u"39"_s);
    EXPECT_EQ(store->recentIDs(), recent);
}

TEST_F(LibraryStoreTest, RecentListOfAnotherTypeCountsAsEmpty)
{
    defaults.setString(LibraryStore::recentKey, u"1F600"_s);
    auto store = makeStore();
    EXPECT_TRUE(store->recentIDs().isEmpty());
    store->rememberRecent(u"a"_s);
    EXPECT_EQ(store->recentIDs(), QStringList{u"a"_s});
}

} // namespace
