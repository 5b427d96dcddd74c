#include "Data/AppPreferences.h"
#include "Data/LibraryStore.h"
#include "Data/StoredDocument.h"

#include "Foundation/Clock.h"
#include "Foundation/KeyValueStore.h"
#include "Foundation/Log.h"

#include "DataTestSupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>

using namespace pictokey;
using namespace Qt::StringLiterals;

namespace {

// 2026-12-16T04:01:12Z
constexpr double wallStart = 1797393672.0;

// A store, a clock, a log and a sink that catches what the log writes.
class StoredDocumentTest : public ::testing::Test {
protected:
    MemoryKeyValueStore store;
    ManualClock clock{1000.0, wallStart};
    Log log{u"preferences"_s};
    CapturingLogSink sink;
};

TEST_F(StoredDocumentTest, MovesTheBytesToADatedSideKeyAndLogsNoContents)
{
    const QByteArray secret = R"({"skinTone":"purple","customTrigger":"private-text"})";
    store.setData(u"appPreferencesV1"_s, secret);

    const auto sideKey = StoredDocument::setAside(store, u"appPreferencesV1"_s, clock, log);

    ASSERT_EQ(sideKey, u"appPreferencesV1.unreadable-2026-12-16T04:01:12Z"_s);
    EXPECT_EQ(store.data(*sideKey), secret);
    EXPECT_FALSE(store.contains(u"appPreferencesV1"_s));
    ASSERT_EQ(sink.records().size(), 1);
    const QString line = sink.lines().constFirst();
    EXPECT_TRUE(line.contains(*sideKey)) << line.toStdString();
    EXPECT_FALSE(line.contains(u"purple"_s) || line.contains(u"private-text"_s)) << line.toStdString();
}

TEST_F(StoredDocumentTest, NeverOverwritesAnEarlierSideKey)
{
    const QString base = u"doc.unreadable-2026-12-16T04:01:12Z"_s;

    store.setData(u"doc"_s, "first");
    EXPECT_EQ(StoredDocument::setAside(store, u"doc"_s, clock, log), base);
    store.setData(u"doc"_s, "second");
    EXPECT_EQ(StoredDocument::setAside(store, u"doc"_s, clock, log), base + u"-2"_s);
    store.setData(u"doc"_s, "third");
    EXPECT_EQ(StoredDocument::setAside(store, u"doc"_s, clock, log), base + u"-3"_s);

    EXPECT_EQ(store.data(base), QByteArray("first"));
    EXPECT_EQ(store.data(base + u"-2"_s), QByteArray("second"));
    EXPECT_EQ(store.data(base + u"-3"_s), QByteArray("third"));
}

TEST_F(StoredDocumentTest, KeepsTheTypeOfAValueThatIsNotData)
{
    store.setString(u"doc"_s, u"not bytes"_s);

    const auto sideKey = StoredDocument::setAside(store, u"doc"_s, clock, log);
    ASSERT_TRUE(sideKey);
    EXPECT_EQ(store.string(*sideKey), u"not bytes"_s);
    EXPECT_FALSE(store.contains(u"doc"_s));
}

TEST_F(StoredDocumentTest, NothingStoredMovesNothing)
{
    EXPECT_EQ(StoredDocument::setAside(store, u"doc"_s, clock, log), std::nullopt);
    EXPECT_EQ(store.writeCount(), 0);
    EXPECT_TRUE(sink.records().isEmpty());
}

TEST_F(StoredDocumentTest, ACopyTheStoreRefusesLeavesTheOriginalInPlace)
{
    store.setData(u"doc"_s, "only copy");
    store.setRefusesWrites(true);

    EXPECT_EQ(StoredDocument::setAside(store, u"doc"_s, clock, log), std::nullopt);
    EXPECT_EQ(store.data(u"doc"_s), QByteArray("only copy"));
    ASSERT_EQ(sink.lines().size(), 1);
    EXPECT_TRUE(sink.lines().constFirst().contains(u"documentNotSetAside"_s))
        << sink.lines().constFirst().toStdString();
}

// The owners of the stored documents learn of refused writes: each failing key once per streak
// in the log (never the contents), and in their list of unsaved keys until a write succeeds.
TEST_F(StoredDocumentTest, OwnersListRefusedWritesAndLogOneLinePerStreak)
{
    struct Owner {
        const char* name;
        QString key;
        // Makes the owner on the store, then returns a change that writes its document.
        std::function<std::function<void()>(std::unique_ptr<QObject>&)> make;
        std::function<QStringList(QObject&)> unsavedKeys;
        const char* changed;
    };
    const QString secret = u"private-words"_s;
    const Owner owners[] = {
        {"library", LibraryStore::stateKey,
         [&](std::unique_ptr<QObject>& owner) -> std::function<void()> {
             auto library = pictokey::testing::makeLibraryStore(store, clock);
             LibraryStore* raw = library.get();
             owner = std::move(library);
             return [raw, secret] { raw->addAlias(secret + QString::number(raw->keywordRevision()), u"1f600"_s, {}); };
         },
         [](QObject& owner) { return static_cast<LibraryStore&>(owner).unsavedKeys(); }, SIGNAL(unsavedKeysChanged())},
        {"preferences", AppPreferences::storageKey,
         [&](std::unique_ptr<QObject>& owner) -> std::function<void()> {
             auto preferences = std::make_unique<AppPreferences>(store);
             AppPreferences* raw = preferences.get();
             owner = std::move(preferences);
             return [raw, secret] {
                 AppPreferences::State state = raw->state();
                 state.customTrigger = secret;
                 state.fullWidthTrigger = !state.fullWidthTrigger;
                 raw->setState(state);
                 raw->save();
             };
         },
         [](QObject& owner) { return static_cast<AppPreferences&>(owner).unsavedKeys(); },
         SIGNAL(unsavedKeysChanged())},
    };
    for (const Owner& o : owners) {
        SCOPED_TRACE(o.name);
        store.setRefusesWrites(false);
        std::unique_ptr<QObject> owner;
        const std::function<void()> change = o.make(owner);
        QSignalSpy changes(owner.get(), o.changed);
        const auto before = sink.lines().size();

        store.setRefusesWrites(true);
        change();
        change();
        EXPECT_EQ(o.unsavedKeys(*owner), QStringList{o.key});
        EXPECT_EQ(changes.count(), 1);
        const QStringList lines = sink.lines().mid(before);
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines.constFirst().contains(u"documentNotStored"_s) && lines.constFirst().contains(o.key)
                    && lines.constFirst().contains(u"accessError"_s))
            << lines.constFirst().toStdString();
        EXPECT_FALSE(lines.constFirst().contains(secret)) << lines.constFirst().toStdString();

        store.setRefusesWrites(false);
        change();
        EXPECT_TRUE(o.unsavedKeys(*owner).isEmpty());
        EXPECT_EQ(changes.count(), 2);
        EXPECT_EQ(sink.lines().size(), before + 1);
    }
}

} // namespace
