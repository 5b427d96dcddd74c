#include "Data/AppLocalization.h"
#include "Data/L10n.h"
#include "Data/AppPreferences.h"
#include "Data/EmojiCatalog.h"
#include "Data/LibraryStore.h"

#include "Foundation/Clock.h"
#include "Foundation/Json.h"
#include "Foundation/KeyValueStore.h"
#include "Foundation/Uuid.h"

#include "DataTestSupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace pictokey;
using namespace Qt::StringLiterals;

namespace {

using Kind = EmojiItem::Kind;

QString message(const QString& key)
{
    return L10n::tr(key);
}

const QString kindMessage = u"自己的表情請選顏文字或 ASCII 表情。"_s;
const QString titleMessage = u"名稱請填 1–64 個字，不能包含換行或控制字元。"_s;
const QString valueMessage = u"表情不可空白；最多 1,024 個字元、16 行，每行 160 字，不能包含控制字元。"_s;
const QString asciiMessage = u"ASCII 表情只能包含半形英文字母、數字、標點、空格與換行；Unicode 表情請選顏文字。"_s;
const QString symbolMessage = u"表情需要包含符號，名稱請填在上方。"_s;
const QString duplicateMessage = u"這個表情已經在資料庫中，請搜尋或編輯原有表情。"_s;
const QString keywordMessage = u"請輸入 1–64 個字的關鍵字，不含空白或冒號。"_s;
const QString comboMessage = u"組合需包含 2–8 個有效 Emoji。"_s;
const QString savedMessage = u"這個關鍵字或表情組合已經收藏。"_s;

class LibraryStoreCustomItemsTest : public pictokey::testing::LibraryStoreFixture {
protected:
    // The message a failing operation throws, or "" when it succeeds.
    template <typename Operation> static QString failure(Operation operation)
    {
        try {
            operation();
        } catch (const ExpressionValidationError& error) {
            EXPECT_EQ(QString::fromStdString(error.what()), error.message);
            return error.message;
        }
        return QString();
    }

    static QString saveFailure(LibraryStore& store, const EmojiCatalog& catalog, const QString& title,
                               const QString& value, Kind kind)
    {
        return failure([&] { store.saveExpression(std::nullopt, title, value, kind, catalog); });
    }

    // A document with `count` valid own expressions, loaded without validating each one.
    void storeExpressions(int count)
    {
        JsonValue expressions = JsonValue::array();
        for (int i = 0; i < count; ++i)
            expressions.push_back({{"id", "custom-" + std::to_string(i)},
                                   {"title", "t" + std::to_string(i)},
                                   {"value", "(" + std::to_string(i) + ")"},
                                   {"kind", "ascii"}});
        defaults.setData(LibraryStore::stateKey, Json::compact(JsonValue{{"expressions", expressions}}));
    }

    // The catalogs here hold the built-in faces and the symbols; no emoji resource.
    MemoryKeyValueStore preferenceDefaults;
    AppPreferences preferences{preferenceDefaults};
};

// --- Own expressions -------------------------------------------------------------------

TEST_F(LibraryStoreCustomItemsTest, ValueLineEndsAreNormalisedAndOnlyLineFeedsTrimmed)
{
    auto store = makeStore();
    EmojiCatalog catalog(*store, preferences, {});
    const CustomExpression saved =
        store->saveExpression(std::nullopt, u"  \n bear \t"_s, u"\r\n\n ʕ•ᴥ•ʔ\r\n(  )\r\n\n"_s, Kind::Kaomoji, catalog);
    EXPECT_EQ(saved.title, u"bear"_s);
    EXPECT_EQ(saved.value, u" ʕ•ᴥ•ʔ\n(  )"_s);
    EXPECT_EQ(saved.kind, Kind::Kaomoji);
    EXPECT_TRUE(saved.id.startsWith(u"custom-"_s));
    EXPECT_EQ(saved.id.size(), 7 + 36);
    EXPECT_EQ(saved.id.mid(7), saved.id.mid(7).toUpper());
    EXPECT_EQ(store->state().expressions, QList<CustomExpression>{saved});
    EXPECT_TRUE(store->isCustom(saved.id));
    EXPECT_EQ(store->expression(saved.id), saved);
    // Stored at once.
    EXPECT_EQ(LibraryStore(defaults).state().expressions, QList<CustomExpression>{saved});
}

TEST_F(LibraryStoreCustomItemsTest, ValidationRulesHoldAtTheirBoundaries)
{
    const QString line160 = u"-"_s.repeated(159) + u"e\u0301"_s; // 160 characters, 161 scalars
    const QString sixteenLines = QStringList(16, u"(:"_s).join(u'\n');
    // 1,024 scalars in eight lines: seven of 127 and one of 128 characters.
    const QString scalars1024 = QStringList(7, u"!"_s.repeated(127)).join(u'\n') + u'\n' + u"!"_s.repeated(128);
    const QString withEmptyLines = u"(:\n\n"_s + QStringList(15, u"(:"_s).join(u'\n'); // 17 lines
    struct Case {
        QString title;
        QString value;
        Kind kind;
        QString expected; // "" = accepted
    };
    const Case cases[] = {
        {u"ok"_s, sixteenLines, Kind::ASCII, {}},
        {u"ok"_s, sixteenLines + u"\n(:"_s, Kind::ASCII, valueMessage},
        {u"ok"_s, withEmptyLines, Kind::ASCII, valueMessage},
        {u"ok"_s, line160, Kind::Kaomoji, {}},
        {u"ok"_s, line160 + u"-"_s, Kind::Kaomoji, valueMessage},
        {u"ok"_s, scalars1024, Kind::ASCII, {}},
        {u"ok"_s, scalars1024 + u"!"_s, Kind::ASCII, valueMessage},
        {u"ok"_s, u"a\tb!"_s, Kind::ASCII, valueMessage},
        {u"ok"_s, u"a\rb!"_s, Kind::ASCII, valueMessage},
        {u"ok"_s, u"a\u2028b!"_s, Kind::Kaomoji, valueMessage},
        {u"ok"_s, u"a\u200Bb!"_s, Kind::Kaomoji, valueMessage},
        {u"ok"_s, u" \n "_s, Kind::ASCII, valueMessage},
        {u"ok"_s, u"\u0301\u0301"_s, Kind::Kaomoji, valueMessage},
        {u"two\nlines"_s, u"(!)"_s, Kind::ASCII, titleMessage},
        {u"\nfine\r\n"_s, u"(!)"_s, Kind::ASCII, {}},
        {u"👨\u200D👩\u200D👧"_s, u"(!!)"_s, Kind::ASCII, {}},
        {u"\u0301\u0302"_s, u"(!!!)"_s, Kind::ASCII, titleMessage},
        {u"\u200B\u200D"_s, u"(!!!)"_s, Kind::ASCII, titleMessage},
        {u"x\u0007"_s, u"(!!!)"_s, Kind::ASCII, titleMessage},
        {u""_s, u"(!!!)"_s, Kind::ASCII, titleMessage},
        {u"t"_s.repeated(64), u"(?)"_s, Kind::ASCII, {}},
        {u"t"_s.repeated(65), u"(?)"_s, Kind::ASCII, titleMessage},
        {u"ok"_s, u"ツ"_s, Kind::Kaomoji, {}},
        {u"ok"_s, u"ツ"_s, Kind::ASCII, asciiMessage},
        {u"ok"_s, u"abc"_s, Kind::Kaomoji, symbolMessage},
        {u"ok"_s, u"abc 123"_s, Kind::ASCII, symbolMessage},
        {u"ok"_s, u":-)"_s, Kind::ASCII, duplicateMessage},
        {u"ok"_s, u"(:"_s, Kind::Emoji, kindMessage},
        {u"ok"_s, u"(:"_s, Kind::Symbol, kindMessage},
    };
    for (const Case& c : cases) {
        MemoryKeyValueStore store;
        LibraryStore library(store);
        EmojiCatalog catalog(library, preferences, {});
        const QString expected = c.expected.isEmpty() ? QString() : message(c.expected);
        EXPECT_EQ(saveFailure(library, catalog, c.title, c.value, c.kind), expected)
            << c.title.toStdString() << " / " << c.value.left(40).toStdString();
        EXPECT_EQ(library.state().expressions.size(), expected.isEmpty() ? 1 : 0);
    }
}

TEST_F(LibraryStoreCustomItemsTest, DuplicatesAreFoundInComposedFormAcrossBuiltInsOwnItemsAndCombos)
{
    auto store = makeStore();
    EmojiCatalog catalog(*store, preferences, {});
    store->saveExpression(std::nullopt, u"café"_s, u"(caf\u00E9)"_s, Kind::Kaomoji, catalog);
    EXPECT_EQ(saveFailure(*store, catalog, u"again"_s, u"(cafe\u0301)"_s, Kind::Kaomoji), message(duplicateMessage));
    // The built-in shrug, typed with its pieces.
    EXPECT_EQ(saveFailure(*store, catalog, u"shrug"_s, u"¯\\_(ツ)_/¯"_s, Kind::Kaomoji), message(duplicateMessage));
}

// The catalog's built-in items hold emoji and symbols too, not only the faces.
TEST_F(LibraryStoreCustomItemsTest, CatalogsEmojiAndSymbolsCountAsDuplicates)
{
    auto store = makeStore();
    const EmojiItem grinning{u"1F600"_s, u"😀"_s, u"笑臉"_s, u"grinning face"_s, Kind::Emoji, u"表情"_s, {}, false};
    EmojiCatalog catalog(*store, preferences, {grinning});

    for (const QString& value : {u"😀"_s, u"★"_s, u":-)"_s, u"¯\\_(ツ)_/¯"_s}) {
        EXPECT_EQ(failure([&] { store->saveExpression(std::nullopt, u"t"_s, value, Kind::Kaomoji, catalog); }),
                  message(duplicateMessage))
            << value.toStdString();
    }
    const CustomExpression star{u"custom-1"_s, u"star"_s, u"★"_s, Kind::Kaomoji};
    EXPECT_EQ(failure([&] { store->restoreExpression(star, catalog); }), message(duplicateMessage));
    EXPECT_TRUE(store->state().expressions.isEmpty());

    store->saveExpression(std::nullopt, u"t"_s, u"(★)"_s, Kind::Kaomoji, catalog);
    store->restoreExpression({u"custom-2"_s, u"stars"_s, u"★★"_s, Kind::Kaomoji}, catalog);
    EXPECT_EQ(store->state().expressions.size(), 2);
}

// Editing must not find the expression being edited as its own duplicate.
TEST_F(LibraryStoreCustomItemsTest, EditingKeepsThePlaceAndSkipsItsOwnValue)
{
    auto store = makeStore();
    EmojiCatalog catalog(*store, preferences, {});
    const CustomExpression first = store->saveExpression(std::nullopt, u"one"_s, u"(1)"_s, Kind::ASCII, catalog);
    const CustomExpression second = store->saveExpression(std::nullopt, u"two"_s, u"(2)"_s, Kind::ASCII, catalog);

    const CustomExpression edited = store->saveExpression(first, u"uno"_s, u"(1)"_s, Kind::Kaomoji, catalog);
    EXPECT_EQ(edited, (CustomExpression{first.id, u"uno"_s, u"(1)"_s, Kind::Kaomoji}));
    EXPECT_EQ(store->state().expressions, (QList<CustomExpression>{edited, second}));

    EXPECT_EQ(failure([&] { store->saveExpression(first, u"uno"_s, u"(2)"_s, Kind::ASCII, catalog); }),
              message(duplicateMessage));
    const CustomExpression gone{u"custom-gone"_s, u"x"_s, u"(x)"_s, Kind::ASCII};
    EXPECT_EQ(failure([&] { store->saveExpression(gone, u"x"_s, u"(y)"_s, Kind::ASCII, catalog); }),
              message(u"只能編輯自己新增的表情。"_s));
    EXPECT_EQ(store->state().expressions, (QList<CustomExpression>{edited, second}));
}

TEST_F(LibraryStoreCustomItemsTest, AtFiveHundredAddingFailsWhileEditingWorks)
{
    storeExpressions(500);
    auto store = makeStore();
    EmojiCatalog catalog(*store, preferences, {});
    ASSERT_EQ(store->state().expressions.size(), 500);
    EXPECT_EQ(saveFailure(*store, catalog, u"new"_s, u"(new)"_s, Kind::ASCII),
              message(u"最多可儲存 500 個自己的表情。"_s));
    const CustomExpression edited =
        store->saveExpression(store->state().expressions[7], u"seven"_s, u"(7)"_s, Kind::ASCII, catalog);
    EXPECT_EQ(store->state().expressions[7], edited);
    EXPECT_EQ(store->state().expressions.size(), 500);
    // A deleted one cannot come back while the list is full again.
    const CustomExpression removed = store->deleteExpression(u"custom-3"_s);
    store->saveExpression(std::nullopt, u"filler"_s, u"(filler)"_s, Kind::ASCII, catalog);
    EXPECT_EQ(failure([&] { store->restoreExpression(removed, catalog); }), message(u"無法復原這個表情。"_s));
}

TEST_F(LibraryStoreCustomItemsTest, DeleteThenRestoreKeepsAliasesAndUsageAndGoesLast)
{
    auto store = makeStore();
    EmojiCatalog catalog(*store, preferences, {});
    const CustomExpression a = store->saveExpression(std::nullopt, u"a"_s, u"(a)"_s, Kind::ASCII, catalog);
    const CustomExpression b = store->saveExpression(std::nullopt, u"b"_s, u"(b)"_s, Kind::ASCII, catalog);
    store->addAlias(u"alpha"_s, a.id, {u"a"_s});
    store->record(a.id, true);
    QSignalSpy events(store.get(), &LibraryStore::keywordsDidChange);

    EXPECT_EQ(store->deleteExpression(a.id), a);
    EXPECT_FALSE(store->isCustom(a.id));
    EXPECT_EQ(store->aliases(a.id), QList<QString>{u"alpha"_s});
    EXPECT_EQ(failure([&] { store->deleteExpression(a.id); }), message(u"只能刪除自己新增的表情。"_s));

    store->restoreExpression(a, catalog);
    EXPECT_EQ(store->state().expressions, (QList<CustomExpression>{b, a}));
    EXPECT_EQ(store->aliases(a.id), QList<QString>{u"alpha"_s});
    EXPECT_EQ(store->usage(a.id).insertions, 1);
    EXPECT_EQ(failure([&] { store->restoreExpression(a, catalog); }), message(u"無法復原這個表情。"_s));
    EXPECT_EQ(events.count(), 0);
    EXPECT_EQ(LibraryStore(defaults).state().expressions, (QList<CustomExpression>{b, a}));
}

TEST_F(LibraryStoreCustomItemsTest, RestoreValidatesAgain)
{
    auto store = makeStore();
    EmojiCatalog catalog(*store, preferences, {});
    const CustomExpression bad{u"custom-1"_s, u"t"_s, u"\tx!"_s, Kind::ASCII};
    EXPECT_EQ(failure([&] { store->restoreExpression(bad, catalog); }), message(valueMessage));
    const CustomExpression padded{u"custom-2"_s, u" t "_s, u"\n(t)\n"_s, Kind::ASCII};
    store->restoreExpression(padded, catalog);
    EXPECT_EQ(store->state().expressions, (QList<CustomExpression>{{u"custom-2"_s, u"t"_s, u"(t)"_s, Kind::ASCII}}));
}

// --- Saved combos ----------------------------------------------------------------------

TEST_F(LibraryStoreCustomItemsTest, ComboKeywordIsCleanedAndTheComboStoredBeforeItsEvent)
{
    auto store = makeStore();
    QList<QByteArray> storedAtEvent;
    QObject::connect(store.get(), &LibraryStore::keywordsDidChange,
                     [&] { storedAtEvent.append(defaults.data(LibraryStore::comboKey).value_or("")); });
    const EmojiCombo combo = store->addCombo(u" ：abc： "_s, u"🎉🥳"_s);
    EXPECT_EQ(combo.title, u"abc"_s);
    EXPECT_EQ(combo.value, u"🎉🥳"_s);
    EXPECT_TRUE(combo.id.startsWith(u"combo-"_s));
    EXPECT_EQ(Uuid::canonical(combo.id.mid(6)), combo.id.mid(6)) << "an upper-case UUID";
    EXPECT_EQ(store->savedCombos(), QList<EmojiCombo>{combo});
    EXPECT_EQ(store->keywordRevision(), 1);
    ASSERT_EQ(storedAtEvent.size(), 1);
    EXPECT_TRUE(storedAtEvent[0].contains("abc"));
    EXPECT_EQ(LibraryStore(defaults).savedCombos(), QList<EmojiCombo>{combo});
}

TEST_F(LibraryStoreCustomItemsTest, ComboRejectionsCarryTheirMessages)
{
    auto store = makeStore();
    store->addCombo(u"party"_s, u"🎉🥳"_s);
    const std::tuple<QString, QString, QString> cases[] = {
        {u""_s, u"🐱🐶"_s, keywordMessage},
        {u"：："_s, u"🐱🐶"_s, keywordMessage},
        {u"a b"_s, u"🐱🐶"_s, keywordMessage},
        {u"a:b"_s, u"🐱🐶"_s, keywordMessage},
        {u"a\u200Bb"_s, u"🐱🐶"_s, keywordMessage},
        {u"___"_s, u"🐱🐶"_s, keywordMessage},
        {u"k"_s.repeated(65), u"🐱🐶"_s, keywordMessage},
        {u"pets"_s, u"🐱"_s, comboMessage},
        {u"pets"_s, u" 🐱🐶"_s, comboMessage}, // not trimmed
        {u"pets"_s, u"🐱🐶🐱🐶🐱🐶🐱🐶🐱"_s, comboMessage},
        {u"PARTY"_s, u"🐱🐶"_s, savedMessage},
        {u"Par-ty"_s, u"🐱🐶"_s, savedMessage},
        {u"other"_s, u"🎉🥳"_s, savedMessage},
    };
    for (const auto& [title, value, key] : cases)
        EXPECT_EQ(failure([&] { store->addCombo(title, value); }), message(key)) << title.toStdString();
    EXPECT_EQ(store->savedCombos().size(), 1);
    EXPECT_EQ(store->keywordRevision(), 1);
    store->addCombo(u"k"_s.repeated(64), u"🐱🐶🐱🐶🐱🐶🐱🐶"_s);
    EXPECT_EQ(store->savedCombos().size(), 2);
}

TEST_F(LibraryStoreCustomItemsTest, AtFiveHundredCombosNoMoreAreSaved)
{
    JsonValue combos = JsonValue::array();
    for (int i = 0; i < 500; ++i)
        combos.push_back({{"id", "combo-" + std::to_string(i)}, {"title", "k" + std::to_string(i)}, {"value", "x"}});
    defaults.setData(LibraryStore::comboKey, Json::compact(combos));
    auto store = makeStore();
    ASSERT_EQ(store->savedCombos().size(), 500);
    EXPECT_EQ(failure([&] { store->addCombo(u"new"_s, u"🐱🐶"_s); }), message(u"最多收藏 500 組 Emoji 暗號。"_s));
}

TEST_F(LibraryStoreCustomItemsTest, DeletingAComboDropsItsAliasesKeepsUsageAndSignalsOnce)
{
    auto store = makeStore();
    const EmojiCombo party = store->addCombo(u"party"_s, u"🎉🥳"_s);
    const EmojiCombo pets = store->addCombo(u"pets"_s, u"🐱🐶"_s);
    store->addAlias(u"fiesta"_s, party.id, {party.title});
    store->record(party.id, true);
    QSignalSpy events(store.get(), &LibraryStore::keywordsDidChange);

    store->deleteCombo(u"combo-unknown"_s);
    EXPECT_EQ(events.count(), 0);

    store->deleteCombo(party.id);
    EXPECT_EQ(events.count(), 1);
    EXPECT_EQ(store->savedCombos(), QList<EmojiCombo>{pets});
    EXPECT_FALSE(store->state().aliases.contains(party.id));
    EXPECT_EQ(store->usage(party.id).insertions, 1);

    LibraryStore reloaded(defaults);
    EXPECT_EQ(reloaded.savedCombos(), QList<EmojiCombo>{pets});
    EXPECT_FALSE(reloaded.state().aliases.contains(party.id));
}

} // namespace
