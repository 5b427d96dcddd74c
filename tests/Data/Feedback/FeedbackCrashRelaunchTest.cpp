#include "Data/Feedback/FeedbackCrashRelaunch.h"
#include "Data/Feedback/FeedbackCrashFixtures.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

namespace pictokey {
namespace {

using namespace Qt::StringLiterals;
using namespace pictokey::testing;
namespace Scanner = FeedbackCrashRelaunchScanner;

class CrashRelaunchScanner : public ::testing::Test {
protected:
    // Writes a report dated `secondsAgo` before now (negative: in the future); returns its bytes.
    QByteArray write(const QString& name, qint64 secondsAgo, const JsonValue& body = crashBody())
    {
        QByteArray bytes = crashReport(body);
        writeFile(dir.file(name), bytes, now.addSecs(-secondsAgo));
        return bytes;
    }
    std::optional<FeedbackCrashOffer> offer(const QSet<QString>& seen = {},
                                            const QString& bundleID = teamTestBundleID()) const
    {
        return Scanner::offer(dir.path(), bundleID, seen, now);
    }

    TempDir dir;
    QDateTime now = QDateTime::currentDateTimeUtc();
};

TEST_F(CrashRelaunchScanner, OffersTheNewestQualifyingReportWithItsFingerprint)
{
    write(u"Pictokey-older.ips"_s, 600);
    const QByteArray newest =
        write(u"Pictokey-newest.ips"_s, 60, crashBody(teamTestBundleID(), "EXC_CRASH", "SIGABRT"));
    const auto found = offer();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->fingerprint, Scanner::fingerprint(newest));
    EXPECT_EQ(found->fingerprint.size(), 64);
    EXPECT_EQ(found->fingerprint, found->fingerprint.toLower());
    EXPECT_EQ(found->summary.exceptionType, u"EXC_CRASH"_s);
    EXPECT_EQ(found->summary.bundleID, teamTestBundleID());
}

TEST_F(CrashRelaunchScanner, OnlyThisProgramsReportsOfTheLastWeekCount)
{
    write(u"Other-1.ips"_s, 60);
    write(u"Pictokey-unrelated.ips"_s, 60, crashBody(u"org.example.Other"_s));
    write(u"Pictokey-old.ips"_s, 604801);
    write(u"pictokey-lower.ips"_s, 60);
    write(u"Pictokey-far-future.ips"_s, -360);
    EXPECT_EQ(offer(), std::nullopt);

    write(u"Pictokey-week.ips"_s, 604800);
    EXPECT_TRUE(offer());
    const QByteArray future = write(u"Pictokey-future.IPS"_s, -300);
    ASSERT_TRUE(offer());
    EXPECT_EQ(offer()->fingerprint, Scanner::fingerprint(future));
}

TEST_F(CrashRelaunchScanner, UninterestingCrashesAreNotOffered)
{
    JsonValue killed = crashBody();
    killed["exception"]["signal"] = "SIGKILL";
    JsonValue otherType = crashBody(teamTestBundleID(), "EXC_RESOURCE", "SIGSEGV");
    JsonValue noThread = crashBody();
    noThread.erase("faultingThread");
    JsonValue noFrames = crashBody();
    noFrames["threads"][0]["frames"] = JsonValue::array();
    JsonValue noType = crashBody();
    noType["exception"].erase("type");
    int age = 10;
    for (const JsonValue& body : {killed, otherType, noThread, noFrames, noType}) {
        SCOPED_TRACE(body.dump());
        write(u"Pictokey-%1.ips"_s.arg(age), age, body);
        ++age;
        EXPECT_EQ(offer(), std::nullopt);
    }
    // A qualifying report older than all of them is still found.
    write(u"Pictokey-good.ips"_s, 1000);
    EXPECT_TRUE(offer());
}

TEST_F(CrashRelaunchScanner, TheNewestQualifyingReportOnceSeenHidesOlderOnes)
{
    write(u"Pictokey-older.ips"_s, 600);
    const QByteArray newest = write(u"Pictokey-newest.ips"_s, 60);
    EXPECT_EQ(offer({Scanner::fingerprint(newest)}), std::nullopt);
}

TEST_F(CrashRelaunchScanner, OneChangedByteChangesTheFingerprint)
{
    const QByteArray bytes = crashReport();
    QByteArray changed = bytes;
    changed[changed.size() - 2] = changed[changed.size() - 2] == ' ' ? '\t' : ' ';
    EXPECT_EQ(Scanner::fingerprint(bytes), Scanner::fingerprint(QByteArray(bytes)));
    EXPECT_NE(Scanner::fingerprint(bytes), Scanner::fingerprint(changed));
}

TEST_F(CrashRelaunchScanner, OnlyTheTeamTestBuildScans)
{
    write(u"Pictokey-newest.ips"_s, 60);
    ASSERT_TRUE(offer());
    const QString release = Bundle::releaseBundleIdentifier();
    for (const QString& bundleID :
         {release, release + u".internal"_s, release + u".library-review"_s, release + u".team-test.extra"_s}) {
        SCOPED_TRACE(bundleID.toStdString());
        EXPECT_EQ(offer({}, bundleID), std::nullopt);
    }
}

QString print(int n)
{
    return u"%1"_s.arg(n, 64, 16, QChar(u'0'));
}

TEST(CrashPromptHistory, KeepsTheNewestSixtyFourFingerprints)
{
    MemoryKeyValueStore store;
    const FeedbackCrashPromptHistory history{&store};
    EXPECT_EQ(history.key, u"feedbackCrashPromptFingerprintsV1"_s);
    EXPECT_TRUE(history.fingerprints().isEmpty());

    for (int i = 0; i < 64; ++i)
        history.markPrompted(print(i));
    EXPECT_EQ(history.fingerprints().size(), 64);
    history.markPrompted(print(0)); // moves to the newest end
    history.markPrompted(print(64));
    const QStringList stored = store.stringList(history.key).value();
    ASSERT_EQ(stored.size(), 64);
    EXPECT_FALSE(stored.contains(print(1)));
    EXPECT_EQ(stored.first(), print(2));
    EXPECT_EQ(stored.last(2), (QStringList{print(0), print(64)}));
}

TEST(CrashPromptHistory, IgnoresAnythingButLowerCaseFingerprints)
{
    MemoryKeyValueStore store;
    const FeedbackCrashPromptHistory history{&store};
    for (const QString& invalid :
         {print(1).toUpper().replace(u'0', u'A'), print(1).left(63), print(1) + u'0', QString(64, u'g')})
        history.markPrompted(invalid);
    EXPECT_EQ(store.writeCount(), 0);

    store.setStringList(history.key, {u"junk"_s, print(1), print(2).toUpper().replace(u'0', u'F'), print(3)});
    EXPECT_EQ(history.fingerprints(), (QSet<QString>{print(1), print(3)}));
    history.markPrompted(print(4));
    EXPECT_EQ(store.stringList(history.key), (QStringList{print(1), print(3), print(4)}));

    store.setString(history.key, print(5)); // a value of another type reads as empty
    EXPECT_TRUE(history.fingerprints().isEmpty());
}

TEST(CrashPromptHistory, OnlyTheLastSixtyFourStoredEntriesAreRead)
{
    MemoryKeyValueStore store;
    QStringList stored;
    for (int i = 0; i < 70; ++i)
        stored.append(print(i));
    store.setStringList(FeedbackCrashPromptHistory::standardKey, stored);
    const QSet<QString> read = FeedbackCrashPromptHistory{&store}.fingerprints();
    EXPECT_EQ(read.size(), 64);
    EXPECT_FALSE(read.contains(print(5)));
    EXPECT_TRUE(read.contains(print(6)));
}

} // namespace
} // namespace pictokey
