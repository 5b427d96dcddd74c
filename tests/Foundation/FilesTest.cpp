#include "Foundation/Files.h"
#include "Support/TempDir.h"

#include <QFile>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace pictokey;
using pictokey::testing::TempDir;

namespace {

int modeOf(const QString& path)
{
    struct stat st { };
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    return static_cast<int>(st.st_mode & 07777);
}

// Runs the body with a given umask and puts the old one back.
template <typename F> void withUmask(mode_t mask, F body)
{
    const mode_t old = ::umask(mask);
    body();
    ::umask(old);
}

void writeBytes(const QString& path, qint64 size)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(static_cast<qsizetype>(size), 'x'));
}

} // namespace

TEST(Files, CreatedFolderAndPrivateFileHaveExactModesWhateverTheUmask)
{
    TempDir dir;
    withUmask(0, [&] {
        ASSERT_TRUE(Files::createDirectory(dir.file("media"), 0700));
        ASSERT_TRUE(Files::writePrivateFile(dir.file("media/a.bin"), "abc"));
    });
    EXPECT_EQ(modeOf(dir.file("media")), 0700);
    EXPECT_EQ(modeOf(dir.file("media/a.bin")), 0600);
    // One folder only, and never over an existing one.
    QString error;
    EXPECT_FALSE(Files::createDirectory(dir.file("media"), 0700, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(Files::createDirectory(dir.file("x/y"), 0700));
    EXPECT_TRUE(Files::ensureDirectory(dir.file("x/y")));
}

TEST(Files, AtomicWriteReplacesWholeFile)
{
    TempDir dir;
    const QString path = dir.file("doc.json");
    ASSERT_TRUE(Files::writeAtomically(path, "first version, longer"));
    ASSERT_TRUE(Files::writeAtomically(path, "second", 0640));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("second"));
    EXPECT_EQ(modeOf(path), 0640);
    EXPECT_FALSE(Files::writeAtomically(dir.file("missing/doc.json"), "x"));
}

TEST(Files, BoundedReadAcceptsOnlyRegularFilesWithinTheLimit)
{
    TempDir dir;
    const qint64 limit = 4096;
    writeBytes(dir.file("exact"), limit);
    writeBytes(dir.file("over"), limit + 1);
    ASSERT_EQ(
        ::symlink(QFile::encodeName(dir.file("exact")).constData(), QFile::encodeName(dir.file("link")).constData()),
        0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.file("fifo")).constData(), 0600), 0);

    const auto exact = Files::readBounded(dir.file("exact"), limit);
    ASSERT_TRUE(exact.data.has_value());
    EXPECT_EQ(exact.data->size(), limit);

    struct Case {
        const char* name;
        Files::ReadError expected;
    };
    const Case refused[] = {
        {"over", Files::ReadError::TooLarge},       {"link", Files::ReadError::SymbolicLink},
        {"fifo", Files::ReadError::NotRegularFile}, // returns at once: opened non-blocking, no writer needed
        {".", Files::ReadError::NotRegularFile},    {"absent", Files::ReadError::NotFound},
    };
    for (const auto& c : refused) {
        const auto result = Files::readBounded(dir.file(c.name), limit);
        EXPECT_FALSE(result.data.has_value()) << c.name;
        EXPECT_EQ(result.error, c.expected) << c.name;
    }
    EXPECT_EQ(Files::regularFileSize(dir.file("over")), limit + 1);
    EXPECT_FALSE(Files::regularFileSize(dir.file("link")).has_value());
}

TEST(Files, ListGivesNamesDatesAndKinds)
{
    TempDir dir;
    writeBytes(dir.file("b.txt"), 3);
    ASSERT_TRUE(Files::createDirectory(dir.file("a")));
    const auto entries = Files::list(dir.path());
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].name, "a");
    EXPECT_TRUE(entries[0].isDirectory);
    EXPECT_EQ(entries[1].name, "b.txt");
    EXPECT_EQ(entries[1].size, 3);
    EXPECT_TRUE(entries[1].modified.isValid());
    EXPECT_TRUE(Files::list(dir.file("none")).isEmpty());
}

TEST(Files, XdgFoldersFollowTheEnvironment)
{
    qputenv("XDG_DATA_HOME", "/data/home");
    qputenv("XDG_STATE_HOME", "/state/home");
    EXPECT_EQ(Files::applicationSupportFolder("app.id"), "/data/home/app.id");
    EXPECT_EQ(Files::logsFolder("app.id"), "/state/home/app.id/Logs");
    qputenv("XDG_DATA_HOME", "relative/ignored");
    EXPECT_TRUE(Files::applicationSupportFolder("app.id").endsWith("/.local/share/app.id"));
    qunsetenv("XDG_DATA_HOME");
    qunsetenv("XDG_STATE_HOME");
}
