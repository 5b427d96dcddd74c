#include "Foundation/Bundle.h"
#include "Foundation/CrashReporter.h"
#include "Foundation/Files.h"
#include "Support/TempDir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace pictokey {
namespace {

using namespace Qt::StringLiterals;

void touch(const QString& path, const QDateTime& modified)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{}");
    file.flush();
    ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
}

TEST(CrashReporter, ListsReportsNewestFirst)
{
    testing::TempDir dir;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    touch(dir.file(u"Pictokey-b.ips"_s), now.addSecs(-10));
    touch(dir.file(u"Pictokey-a.ips"_s), now.addSecs(-10)); // same date: name order
    touch(dir.file(u"Pictokey-new.IPS"_s), now);
    touch(dir.file(u"pictokey-lower.ips"_s), now);
    touch(dir.file(u"Pictokey-text.txt"_s), now);
    touch(dir.file(u"Other.ips"_s), now);

    const auto names = [](const QList<Files::Entry>& entries) {
        QStringList result;
        for (const Files::Entry& entry : entries)
            result.append(entry.name);
        return result;
    };
    EXPECT_EQ(names(CrashReporter::reports(dir.path(), Qt::CaseInsensitive)),
              (QStringList{u"Pictokey-new.IPS"_s, u"Pictokey-a.ips"_s, u"Pictokey-b.ips"_s}));
    EXPECT_EQ(names(CrashReporter::reports(dir.path(), Qt::CaseSensitive)),
              (QStringList{u"Pictokey-a.ips"_s, u"Pictokey-b.ips"_s}));
    EXPECT_TRUE(CrashReporter::reports(dir.file(u"missing"_s), Qt::CaseSensitive).isEmpty());
}

TEST(CrashReporter, PruningKeepsTheNewestThirtyReports)
{
    testing::TempDir dir;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < 35; ++i)
        touch(dir.file(u"Pictokey-%1.ips"_s.arg(i, 2, 10, QChar(u'0'))), now.addSecs(qint64(-60) * i));
    touch(dir.file(u"notes.txt"_s), now.addDays(-100));

    EXPECT_EQ(CrashReporter::prune(dir.path()), 5);
    const QStringList left = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(left.size(), 31);
    EXPECT_EQ(left.first(), u"Pictokey-00.ips"_s);
    EXPECT_TRUE(left.contains(u"Pictokey-29.ips"_s));
    EXPECT_FALSE(left.contains(u"Pictokey-30.ips"_s));
    EXPECT_TRUE(left.contains(u"notes.txt"_s));
    EXPECT_EQ(CrashReporter::prune(dir.path()), 0);
}

TEST(CrashReporter, TheIdentityComesFromTheBundle)
{
    testing::TempDir dir;
    QFile info(dir.file(u"Info.json"_s));
    ASSERT_TRUE(info.open(QIODevice::WriteOnly));
    info.write(R"({"CFBundleIdentifier":"app.pictokey.Pictokey.team-test","CFBundleShortVersionString":"2.1",)"
               R"("CFBundleVersion":"310"})");
    info.close();
    const auto identity = CrashReporter::Identity::of(Bundle(dir.path()));
    EXPECT_EQ(identity.shortVersion, u"2.1"_s);
    EXPECT_EQ(identity.build, u"310"_s);
    EXPECT_EQ(identity.bundleIdentifier, Bundle(dir.path()).bundleIdentifier());
}

} // namespace
} // namespace pictokey
