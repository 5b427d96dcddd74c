// The library and the preferences on one defaults file that another copy of the program (a
// library-only window, a second display) or another process writes too, and on stored values
// this version cannot read.
#include "Data/AppPreferences.h"
#include "Data/EmojiCatalog.h"
#include "Data/LibraryStore.h"
#include "Data/StoredDocument.h"

#include "Foundation/Clock.h"
#include "Foundation/IniText.h"
#include "Foundation/Json.h"
#include "Foundation/KeyValueStore.h"

#include "DataTestSupport.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <map>

using namespace pictokey;
using namespace Qt::StringLiterals;
using pictokey::testing::makeLibraryStore;
using pictokey::testing::TempDir;
using Kind = EmojiItem::Kind;

namespace {

QStringList titlesOf(const LibraryStore& library)
{
    QStringList titles;
    for (const CustomExpression& expression : library.state().expressions)
        titles << expression.title;
    return titles;
}

std::map<QString, QByteArray> fileValues(const QString& path)
{
    QFile file(path);
    std::map<QString, QByteArray> values;
    if (!file.open(QIODevice::ReadOnly))
        return values;
    for (const IniText::Entry& entry : IniText::parse(file.readAll()).entries)
        values[entry.key] = entry.rawValue;
    return values;
}

// One copy of the program: its own view of the file, its library and its catalog.
struct Copy {
    Copy(const QString& path, Clock& clock, AppPreferences& preferences)
        : defaults(path), library(makeLibraryStore(defaults, clock)), catalog(*library, preferences, {})
    { }
    void addFace(const QString& title, const QString& value)
    {
        library->saveExpression(std::nullopt, title, value, Kind::Kaomoji, catalog);
    }

    SettingsKeyValueStore defaults;
    std::unique_ptr<LibraryStore> library;
    EmojiCatalog catalog;
};

class SharedDefaultsTest : public ::testing::Test {
protected:
    TempDir dir;
    QString path = dir.file(u"config/defaults.ini"_s);
    ManualClock clock{1000.0, 1797393672.0}; // 2026-12-16T04:01:12Z
    MemoryKeyValueStore preferenceDefaults;
    AppPreferences preferences{preferenceDefaults};
};

} // namespace

TEST_F(SharedDefaultsTest, TwoCopiesEachAddingAnOwnFaceBothKeepBoth)
{
    Copy tray(path, clock, preferences);
    Copy window(path, clock, preferences);

    tray.addFace(u"tray face"_s, u"(=^･ω･^=)"_s);
    tray.library->addAlias(u"kitty"_s, u"1f431"_s, {});
    // The second copy read the file before the first one wrote: it takes in the first one's
    // face before adding its own, and keeps its keyword too.
    window.addFace(u"window face"_s, u"(^o^)/~~window~~"_s);
    window.library->addCombo(u"party"_s, u"🎉🥳"_s);
    EXPECT_EQ(titlesOf(*window.library), (QStringList{u"tray face"_s, u"window face"_s}));
    EXPECT_EQ(window.library->aliases(u"1f431"_s), QList<QString>{u"kitty"_s});

    // The first copy hears of it when it reads the file again, as its watcher has it do.
    QSignalSpy stateChanges(tray.library.get(), &LibraryStore::stateChanged);
    QSignalSpy keywordChanges(tray.library.get(), &LibraryStore::keywordsDidChange);
    const qint64 revision = tray.library->keywordRevision();
    EXPECT_TRUE(tray.defaults.refresh());
    EXPECT_EQ(stateChanges.count(), 1);
    EXPECT_EQ(keywordChanges.count(), 1); // the combo is a new keyword
    EXPECT_EQ(tray.library->keywordRevision(), revision + 1);
    EXPECT_EQ(titlesOf(*tray.library), (QStringList{u"tray face"_s, u"window face"_s}));
    EXPECT_EQ(tray.library->savedCombos().size(), 1);

    // One more change in the first copy, then a restart: everything is there.
    tray.library->record(u"1f431"_s, false);
    Copy restarted(path, clock, preferences);
    EXPECT_EQ(titlesOf(*restarted.library), (QStringList{u"tray face"_s, u"window face"_s}));
    EXPECT_EQ(restarted.library->aliases(u"1f431"_s), QList<QString>{u"kitty"_s});
    EXPECT_EQ(restarted.library->savedCombos().size(), 1);
    EXPECT_EQ(restarted.library->usage(u"1f431"_s).copies, 1);
}

TEST_F(SharedDefaultsTest, AnEditOfTheFileBehindTheStoresBackIsKept)
{
    Copy copy(path, clock, preferences);
    copy.addFace(u"mine"_s, u"(^_^)b"_s);

    // Another process rewrites the library document with a face of its own.
    {
        SettingsKeyValueStore editor(path);
        auto document = Json::parse(*editor.data(LibraryStore::stateKey));
        ASSERT_TRUE(document);
        (*document)["expressions"].push_back({{"id", "custom-5E1B2C6A-0B6F-4C5D-9C11-2A4C1F0E7B10"},
                                              {"title", "edited"},
                                              {"value", "(o_o)"},
                                              {"kind", "kaomoji"}});
        ASSERT_EQ(editor.setData(LibraryStore::stateKey, Json::compact(*document)), KeyValueStore::WriteStatus::Ok);
        ASSERT_EQ(editor.setString(u"someoneElse"_s, u"kept"_s), KeyValueStore::WriteStatus::Ok);
    }
    copy.library->record(u"1f600"_s, true);

    SettingsKeyValueStore reread(path);
    const auto restarted = makeLibraryStore(reread, clock);
    EXPECT_EQ(titlesOf(*restarted), (QStringList{u"mine"_s, u"edited"_s}));
    EXPECT_EQ(restarted->usage(u"1f600"_s).insertions, 1);
    EXPECT_EQ(reread.string(u"someoneElse"_s), u"kept"_s);
}

// A library stored in a form this version does not read is kept as written, under a side key the
// library names, before the first change writes over it.
TEST_F(SharedDefaultsTest, EachWrongTypedLibraryIsSetAsideAsWritten)
{
    QByteArray faces;
    for (int i = 0; i < 20; ++i) {
        const QByteArray n = QByteArray::number(i);
        faces += QByteArray(i ? "," : "") + "{\"id\":\"custom-" + n + "\",\"title\":\"face " + n + "\",\"value\":\"(^"
            + n + ")\",\"kind\":\"kaomoji\"}";
    }
    const QByteArray json = R"({"expressions":[)" + faces + "]}";
    struct Case {
        const char* form;
        QByteArray raw;
    };
    const Case cases[] = {
        {"untagged JSON", json},
        {"a list", IniText::value(u"list:"_s + QString::fromUtf8(json))},
        {"a byte array", "@ByteArray(" + json + ")"},
        {"a string", IniText::value(u"string:"_s + QString::fromUtf8(json))},
        {"a number", "double:3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form);
        QDir(dir.file(u"config"_s)).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(dir.file(u"config"_s)));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[General]\npersonalLibraryV1=" + c.raw + "\n");
        file.close();

        Copy copy(path, clock, preferences);
        EXPECT_TRUE(copy.library->state().expressions.isEmpty());
        QSignalSpy setAside(copy.library.get(), &LibraryStore::setAsideKeysChanged);
        copy.library->record(u"1f600"_s, false);

        const QString sideKey = u"personalLibraryV1.unreadable-2026-12-16T04:01:12Z"_s;
        const auto values = fileValues(path);
        ASSERT_EQ(values.count(sideKey), 1u);
        EXPECT_EQ(values.at(sideKey), c.raw);
        EXPECT_EQ(copy.library->setAsideKeys(), QStringList{sideKey});
        EXPECT_EQ(copy.library->storageLocation(), path);
        EXPECT_EQ(setAside.count(), 1);
        EXPECT_TRUE(copy.library->unsavedKeys().isEmpty());
        EXPECT_EQ(Copy(path, clock, preferences).library->usage(u"1f600"_s).copies, 1);
    }
}

namespace {

// Defaults that refuse to store a side key: the value that could not be set aside must stay.
class NoSideKeys final : public KeyValueStore {
public:
    std::optional<QByteArray> rawValue(const QString& key) const override { return memory.rawValue(key); }
    WriteStatus setRawValue(const QString& key, const QByteArray& raw) override
    {
        if (key.contains(u".unreadable-"_s))
            return WriteStatus::AccessError;
        return memory.setRawValue(key, raw);
    }
    WriteStatus remove(const QString& key) override { return memory.remove(key); }
    bool contains(const QString& key) const override { return memory.contains(key); }
    QStringList keys() const override { return memory.keys(); }

    MemoryKeyValueStore memory;
};

} // namespace

TEST_F(SharedDefaultsTest, NothingIsWrittenOverAValueThatCouldNotBeSetAside)
{
    NoSideKeys defaults;
    defaults.memory.setRawValue(LibraryStore::stateKey, "{\"expressions\":[{\"only\":\"copy\"}]}");
    defaults.memory.setRawValue(AppPreferences::storageKey, "{not json");
    const auto library = makeLibraryStore(defaults, clock);
    QSignalSpy unsaved(library.get(), &LibraryStore::unsavedKeysChanged);
    library->record(u"1f600"_s, true);
    library->record(u"1f600"_s, true);

    EXPECT_EQ(defaults.rawValue(LibraryStore::stateKey), QByteArray("{\"expressions\":[{\"only\":\"copy\"}]}"));
    EXPECT_EQ(library->unsavedKeys(), QStringList{LibraryStore::stateKey});
    EXPECT_EQ(unsaved.count(), 1);
    EXPECT_TRUE(library->setAsideKeys().isEmpty());

    const AppPreferences settings(defaults);
    EXPECT_EQ(defaults.rawValue(AppPreferences::storageKey), QByteArray("{not json"));
    EXPECT_EQ(settings.unsavedKeys(), QStringList{AppPreferences::storageKey});
}

TEST_F(SharedDefaultsTest, TwoCopiesChangingDifferentChoicesKeepBoth)
{
    SettingsKeyValueStore trayFile(path);
    SettingsKeyValueStore windowFile(path);
    AppPreferences tray(trayFile);
    AppPreferences window(windowFile);

    ASSERT_EQ(tray.setTriggerSymbol(u";"_s), std::nullopt);
    AppPreferences::State state = window.state();
    state.skinTone = SkinTone::Dark;
    window.setState(state);
    window.save();
    EXPECT_EQ(window.state().triggerSymbol, u";"_s); // taken in before its own change was written

    QSignalSpy languages(&tray, &AppPreferences::languageChanged);
    QSignalSpy changes(&tray, &AppPreferences::stateChanged);
    window.setLanguage(AppLanguage::English);
    EXPECT_TRUE(trayFile.refresh());
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(languages.count(), 1);
    EXPECT_EQ(tray.state().skinTone, SkinTone::Dark);
    EXPECT_EQ(tray.language(), AppLanguage::English);

    SettingsKeyValueStore reread(path);
    const AppPreferences restarted(reread);
    EXPECT_EQ(restarted.state().triggerSymbol, u";"_s);
    EXPECT_EQ(restarted.state().skinTone, SkinTone::Dark);
    EXPECT_EQ(restarted.state().language, AppLanguage::English);
}

TEST(AppPreferencesMerge, EachFieldComesFromTheCopyThatChangedIt)
{
    AppPreferences::State base;
    AppPreferences::State mine = base;
    mine.triggerSymbol = u";"_s;
    mine.apps.removeFirst();
    AppPreferences::State theirs = base;
    theirs.skinTone = SkinTone::Light;
    theirs.triggerSymbol = u"/"_s; // both changed it: this copy's change is the later one
    theirs.websites.clear();

    const AppPreferences::State merged = AppPreferences::merged(base, mine, theirs);
    EXPECT_EQ(merged.triggerSymbol, u";"_s);
    EXPECT_EQ(merged.apps, mine.apps);
    EXPECT_EQ(merged.skinTone, SkinTone::Light);
    EXPECT_TRUE(merged.websites.isEmpty());
    EXPECT_EQ(merged.language, base.language);
}
