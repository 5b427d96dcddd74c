#include "Data/Feedback/FeedbackArchiveStaging.h"

#include "Data/Feedback/FeedbackReport.h"
#include "Data/Feedback/FeedbackTestReports.h"
#include "Foundation/Files.h"
#include "Support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace pictokey;
using namespace Qt::StringLiterals;
using pictokey::testing::sampleReport;
using pictokey::testing::TempDir;

namespace {

// Sets an environment variable for the life of the object.
class Variable {
public:
    Variable(const char* name, const QByteArray& value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), previous_(qgetenv(name))
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~Variable()
    {
        if (had_)
            qputenv(name_, previous_);
        else
            qunsetenv(name_);
    }
    Variable(const Variable&) = delete;
    Variable& operator=(const Variable&) = delete;

private:
    const char* name_;
    bool had_;
    QByteArray previous_;
};

QStringList stages(const QString& folder)
{
    return QDir(folder).entryList({FeedbackArchiveStaging::namePrefix() + u'*'}, QDir::Dirs | QDir::Files);
}

} // namespace

TEST(FeedbackArchiveStagingTest, ArchivesAreStagedInThePrivateRuntimeFolderElseTheTemporaryOne)
{
    TempDir runtime;
    ASSERT_EQ(::chmod(QFile::encodeName(runtime.path()).constData(), 0700), 0);
    {
        Variable set("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        EXPECT_EQ(FeedbackArchiveStaging::folder(), runtime.path());
        ASSERT_EQ(::chmod(QFile::encodeName(runtime.path()).constData(), 0755), 0);
        EXPECT_EQ(FeedbackArchiveStaging::folder(), Files::temporaryFolder()) << "not private";
    }
    {
        Variable unset("XDG_RUNTIME_DIR", QByteArray());
        EXPECT_EQ(FeedbackArchiveStaging::folder(), Files::temporaryFolder());
    }
    {
        Variable relative("XDG_RUNTIME_DIR", "run/user");
        EXPECT_EQ(FeedbackArchiveStaging::folder(), Files::temporaryFolder());
    }
}

TEST(FeedbackArchiveStagingTest, ASweepRemovesOnlyStagingFoldersNoRunningCopyHolds)
{
    TempDir dir;
    const QString zip = sampleReport().archive(dir.path());
    const QString mine = QFileInfo(zip).absolutePath();
    const QString leftOver = dir.file(FeedbackArchiveStaging::namePrefix() + u"left-over"_s);
    ASSERT_TRUE(Files::createDirectory(leftOver));
    ASSERT_TRUE(Files::writePrivateFile(leftOver + u"/report.json"_s, "{}"));
    const QString otherCopy = dir.file(FeedbackArchiveStaging::namePrefix() + u"other-copy"_s);
    ASSERT_TRUE(Files::createDirectory(otherCopy));
    ASSERT_TRUE(Files::writePrivateFile(dir.file(FeedbackArchiveStaging::namePrefix() + u"a-file"_s), "x"));
    ASSERT_TRUE(Files::createDirectory(dir.file(u"Unrelated"_s)));

    // Another running copy holds its folder the same way, until it ends (here: until its input closes).
    QProcess holder;
    holder.start(u"flock"_s, {u"--shared"_s, u"--close"_s, otherCopy, u"sh"_s, u"-c"_s, u"echo held; exec cat"_s});
    ASSERT_TRUE(holder.waitForStarted(10000));
    ASSERT_TRUE(holder.waitForReadyRead(10000));
    ASSERT_EQ(holder.readAllStandardOutput(), "held\n");

    EXPECT_EQ(FeedbackArchiveStaging::sweep(dir.path()), 1);
    EXPECT_FALSE(QFileInfo::exists(leftOver));
    EXPECT_TRUE(QFileInfo::exists(zip)) << "this process still holds its own";
    EXPECT_TRUE(QFileInfo::exists(otherCopy)) << "a running copy still holds it";
    EXPECT_TRUE(QFileInfo::exists(dir.file(FeedbackArchiveStaging::namePrefix() + u"a-file"_s)));
    EXPECT_TRUE(QFileInfo::exists(dir.file(u"Unrelated"_s)));

    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(10000));
    EXPECT_EQ(FeedbackArchiveStaging::sweep(dir.path()), 1) << "its lock ended with it";
    EXPECT_FALSE(QFileInfo::exists(otherCopy));

    EXPECT_TRUE(FeedbackArchiveStaging::remove(mine));
    EXPECT_FALSE(QFileInfo::exists(mine));
    EXPECT_EQ(stages(dir.path()), QStringList{FeedbackArchiveStaging::namePrefix() + u"a-file"_s});
}
