// The user defaults' file as it meets a second writer, odd files and failed writes. Links and
// special files are made inside the test's own temporary folder, pointing into it.
#include "Foundation/Clock.h"
#include "Foundation/IniText.h"
#include "Foundation/KeyValueStore.h"
#include "Support/DefaultsFileCases.h"
#include "Support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QSettings>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace pictokey;
using namespace Qt::StringLiterals;
using pictokey::testing::TempDir;
using Status = KeyValueStore::WriteStatus;
using Reason = KeyValueStore::Refusal::Reason;

namespace {

using namespace pictokey::testing;

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

class SettingsFileTest : public ::testing::Test {
protected:
    DefaultsFolder files;
    const QString& folder = files.folder;
    const QString& path = files.path;
    TempDir& dir = files.dir;
};

} // namespace

// Every way the file can refuse a write leaves it exactly as it was, and the store reports the
// write as not stored while it still answers with the value.
TEST_F(SettingsFileTest, EveryRefusedWriteLeavesTheFileUntouched)
{
    for (const DefaultsFileCase& c : failingDefaultsFiles()) {
        SCOPED_TRACE(c.name);
        files.reset();
        c.make(files);
        const PathSnapshot before(path);
        const QStringList folderBefore = files.entries();

        SettingsKeyValueStore store(path, c.options);
        EXPECT_EQ(store.refusal().has_value(), c.refusal.has_value());
        if (c.refusal && store.refusal()) {
            EXPECT_EQ(store.refusal()->reason, *c.refusal);
            EXPECT_EQ(store.refusal()->path, path);
        }
        EXPECT_EQ(store.setString(u"new"_s, u"value"_s), c.status);
        EXPECT_EQ(store.remove(u"kept"_s), c.status);
        EXPECT_EQ(store.string(u"new"_s), u"value"_s);

        EXPECT_TRUE(PathSnapshot(path) == before);
        EXPECT_EQ(files.entries(), folderBefore) << files.entries().join(u' ').toStdString();
        EXPECT_FALSE(QFileInfo::exists(dir.file(u"gone.ini"_s)));
    }
}

// A link to a regular file is followed: the file it names is rewritten, the link stays a link.
TEST_F(SettingsFileTest, ALinkToARegularFileIsWrittenThrough)
{
    const QString real = dir.file(u"elsewhere/real.ini"_s);
    ASSERT_TRUE(QDir().mkpath(dir.file(u"elsewhere"_s)));
    ASSERT_TRUE(writeWholeFile(real, storedDefaults()));
    ASSERT_EQ(::chmod(native(real).constData(), 0640), 0);
    ASSERT_EQ(::symlink("../elsewhere/real.ini", native(path).constData()), 0);

    SettingsKeyValueStore store(path);
    EXPECT_FALSE(store.refusal());
    EXPECT_EQ(store.string(u"kept"_s), u"as it was"_s);
    EXPECT_EQ(store.setString(u"new"_s, u"value"_s), Status::Ok);

    EXPECT_TRUE(QFileInfo(path).isSymLink());
    EXPECT_EQ(QFile::symLinkTarget(path), real);
    QSettings reader(real, QSettings::IniFormat);
    EXPECT_EQ(reader.value(u"kept"_s).toString(), u"string:as it was"_s);
    EXPECT_EQ(reader.value(u"new"_s).toString(), u"string:value"_s);
    struct stat st { };
    ASSERT_EQ(::stat(native(real).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(files.entries(), QStringList{u"defaults.ini"_s});
}

// Lines that are not settings are dropped when the file is written again, so the file as found is
// kept beside it first, once.
TEST_F(SettingsFileTest, AFileWithFormatErrorsIsCopiedBeforeItIsRewritten)
{
    const QByteArray broken = "[General]\nkept=\"string:as it was\"\nsomeone typed this here\n";
    ASSERT_TRUE(writeWholeFile(path, broken));
    ManualClock clock(1000.0, 1797393672.0); // 2026-12-16T04:01:12Z
    SettingsKeyValueStore::Options options;
    options.clock = &clock;

    SettingsKeyValueStore store(path, options);
    EXPECT_EQ(store.setString(u"new"_s, u"value"_s), Status::Ok);
    const QString copy = path + u".bad-20261216T040112Z"_s;
    EXPECT_EQ(store.formatErrorCopy(), copy);
    EXPECT_EQ(readWholeFile(copy), broken);
    EXPECT_EQ(IniText::parse(readWholeFile(path)).unreadableLines, 0);
    EXPECT_EQ(SettingsKeyValueStore(path).string(u"kept"_s), u"as it was"_s);

    EXPECT_EQ(store.setString(u"again"_s, u"value"_s), Status::Ok);
    EXPECT_EQ(files.entries(), (QStringList{u"defaults.ini"_s, u"defaults.ini.bad-20261216T040112Z"_s}));

    // A second broken file the same second gets a copy of its own.
    ASSERT_TRUE(writeWholeFile(path, broken + "and again\n"));
    EXPECT_EQ(store.setString(u"third"_s, u"value"_s), Status::Ok);
    EXPECT_EQ(readWholeFile(copy + u"-2"_s), broken + "and again\n");
}

// Two stores on one file (two copies of the program) and an edit by another process: every key
// each of them stored is in the file, and a store that reads it again hears of the change.
TEST_F(SettingsFileTest, KeysStoredByAnotherWriterAreKeptAndSeen)
{
    SettingsKeyValueStore first(path);
    SettingsKeyValueStore second(path);
    int changes = 0;
    first.addChangeObserver([&] { ++changes; });

    EXPECT_EQ(first.setString(u"first"_s, u"1"_s), Status::Ok);
    EXPECT_EQ(second.setString(u"second"_s, u"2"_s), Status::Ok);
    {
        QSettings other(path, QSettings::IniFormat);
        other.setValue(u"other"_s, u"string:3"_s);
    }
    EXPECT_EQ(first.setString(u"first"_s, u"4"_s), Status::Ok);
    EXPECT_EQ(changes, 1); // read again before the write
    EXPECT_EQ(first.string(u"second"_s), u"2"_s);

    EXPECT_TRUE(second.refresh());
    EXPECT_EQ(second.string(u"first"_s), u"4"_s);
    EXPECT_EQ(second.string(u"other"_s), u"3"_s);
    const SettingsKeyValueStore reopened(path);
    EXPECT_EQ(reopened.keys(), (QStringList{u"first"_s, u"other"_s, u"second"_s}));
    EXPECT_FALSE(first.refresh());
}

// Values of a form this version does not write keep their exact text through writes of other keys.
TEST_F(SettingsFileTest, ValuesOfAnotherFormKeepTheirTextThroughOtherWrites)
{
    const QByteArray foreign[] = {R"({"aliases":{"x":["a","b"]}})", "@ByteArray({\"gifs\":[]})", "list:not a list",
                                  "\"quoted, \\\"escaped\\\"\""};
    QByteArray text = "[General]\n";
    for (int i = 0; i < 4; ++i)
        text += "foreign" + QByteArray::number(i) + '=' + foreign[i] + '\n';
    ASSERT_TRUE(writeWholeFile(path, text));

    SettingsKeyValueStore store(path);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(store.rawValue(u"foreign"_s + QString::number(i)), foreign[i]);
    EXPECT_EQ(store.setRawValue(u"copy"_s, *store.rawValue(u"foreign0"_s)), Status::Ok);
    EXPECT_EQ(store.setString(u"other"_s, u"value"_s), Status::Ok);

    const IniText::Parsed parsed = IniText::parse(readWholeFile(path));
    std::map<QString, QByteArray> read;
    for (const IniText::Entry& entry : parsed.entries)
        read[entry.key] = entry.rawValue;
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(read[u"foreign"_s + QString::number(i)], foreign[i]) << i;
    EXPECT_EQ(read[u"copy"_s], foreign[0]);
}
