#include "Data/Feedback/FeedbackReport.h"

#include "Foundation/DomainError.h"
#include "Data/Feedback/FeedbackTestReports.h"
#include "Support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <zip.h>

#include <gtest/gtest.h>

using namespace pictokey;
using namespace Qt::StringLiterals;
using pictokey::testing::sampleReport;

namespace {

int modeOf(const QString& path)
{
    struct stat st { };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

// The zip's entries by name, with their contents.
std::map<std::string, QByteArray> unpack(const QString& archive)
{
    std::map<std::string, QByteArray> entries;
    int error = 0;
    zip_t* zip = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!zip)
        return entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        zip_stat_index(zip, zip_uint64_t(i), 0, &st);
        QByteArray data(qsizetype(st.size), '\0');
        if (zip_file_t* file = zip_fopen_index(zip, zip_uint64_t(i), 0)) {
            data.resize(qsizetype(zip_fread(file, data.data(), st.size)));
            zip_fclose(file);
        }
        entries[st.name] = data;
    }
    zip_close(zip);
    return entries;
}

// The process's umask for the life of the object.
class Umask {
public:
    explicit Umask(mode_t mask) : previous_(::umask(mask)) { }
    ~Umask() { ::umask(previous_); }

private:
    mode_t previous_;
};

} // namespace

TEST(FeedbackArchiveTest, ZipHoldsExactlyTheReportFolderAndItsDocumentWithPrivateModes)
{
    const Umask open(0);
    pictokey::testing::TempDir temp;
    const FeedbackReport report = sampleReport();
    const QString name = u"Pictokey-Feedback-0F8B2C4E-1A2B-4C3D-8E9F-A0B1C2D3E4F5"_s;

    const QString archive = report.archive(temp.path());

    const QFileInfo info(archive);
    EXPECT_EQ(info.fileName(), name + u".zip"_s);
    const QString stage = info.absolutePath();
    EXPECT_TRUE(QFileInfo(stage).fileName().startsWith(u"Pictokey-Feedback-Stage-"_s));
    EXPECT_EQ(QFileInfo(stage).absolutePath(), QFileInfo(temp.path()).absoluteFilePath());

    const auto entries = unpack(archive);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries.count((name + u"/"_s).toStdString()));
    const auto document = entries.find((name + u"/report.json"_s).toStdString());
    ASSERT_NE(document, entries.end());
    EXPECT_EQ(document->second, report.encoded());

    EXPECT_EQ(modeOf(stage), 0700);
    EXPECT_EQ(modeOf(stage + u'/' + name), 0700);
    EXPECT_EQ(modeOf(stage + u'/' + name + u"/report.json"_s), 0600);
    EXPECT_EQ(modeOf(archive), 0600);

    // Each call stages afresh, with the same inner names.
    const QString again = report.archive(temp.path());
    EXPECT_NE(QFileInfo(again).absolutePath(), stage);
    EXPECT_EQ(QFileInfo(again).fileName(), name + u".zip"_s);
}

TEST(FeedbackArchiveTest, MissingFolderFailsAndMakesNothing)
{
    pictokey::testing::TempDir temp;
    const QString missing = temp.file(u"absent"_s);
    EXPECT_THROW(sampleReport().archive(missing), DomainError);
    EXPECT_FALSE(QFileInfo::exists(missing));
    EXPECT_TRUE(QDir(temp.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

TEST(FeedbackArchiveTest, WriterFailureIsPackagingAndLeavesTheStagedFiles)
{
    pictokey::testing::TempDir temp;
    QString givenFolder, givenArchive;
    const auto failing = [&](const QString& folder, const QString& archive) {
        givenFolder = folder;
        givenArchive = archive;
        return false;
    };
    try {
        sampleReport().archive(temp.path(), failing);
        FAIL() << "archiving succeeded";
    } catch (const FeedbackReportError& error) {
        EXPECT_EQ(error.code(), FeedbackReportError::Code::Packaging);
    }
    EXPECT_TRUE(QFileInfo(givenFolder).isDir());
    EXPECT_EQ(QFile(givenFolder + u"/report.json"_s).size(), sampleReport().encoded().size());
    EXPECT_FALSE(QFileInfo::exists(givenArchive));
}

TEST(FeedbackArchiveTest, ZipWriterRefusesToReplaceAnExistingArchive)
{
    pictokey::testing::TempDir temp;
    QDir(temp.path()).mkdir(u"folder"_s);
    QFile existing(temp.file(u"out.zip"_s));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("not a zip");
    existing.close();
    EXPECT_FALSE(FeedbackReport::writeZipArchive(temp.file(u"folder"_s), temp.file(u"out.zip"_s)));
}
