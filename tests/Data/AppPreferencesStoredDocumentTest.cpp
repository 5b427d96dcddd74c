#include "Data/StoredDocument.h"

#include "Foundation/Clock.h"
#include "Foundation/KeyValueStore.h"
#include "Foundation/Log.h"

#include <gtest/gtest.h>

using namespace pictokey;
using namespace Qt::StringLiterals;

namespace {

// 2026-12-16T04:01:12Z
constexpr double kWall = 1797393672.0;

// A store, a clock, a log and a sink that catches what the log writes.
class StoredDocumentTest : public ::testing::Test {
protected:
    MemoryKeyValueStore store;
    ManualClock clock{1000.0, kWall};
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

} // namespace
